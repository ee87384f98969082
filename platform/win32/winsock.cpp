#include "platform/win32/winsock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

namespace {

std::atomic<int> g_started{0};
std::atomic<bool> g_system_resolver{true};

// The code of this thread's last WSASetLastError and the errno it left; the code answers as long
// as errno still holds that value.
thread_local bool t_wsa_set = false;
thread_local int t_wsa_error = 0;
thread_local int t_wsa_errno = 0;

// The errno that stands for a Winsock code (0 for codes without one).
int errno_for(int wsa) {
    static const int kPairs[][2] = {
        {WSAEINTR, EINTR}, {WSAEBADF, EBADF}, {WSAEACCES, EACCES}, {WSAEFAULT, EFAULT},
        {WSAEINVAL, EINVAL}, {WSAEMFILE, EMFILE}, {WSAEWOULDBLOCK, EWOULDBLOCK},
        {WSAEINPROGRESS, EINPROGRESS}, {WSAEALREADY, EALREADY}, {WSAENOTSOCK, ENOTSOCK},
        {WSAECONNRESET, ECONNRESET}, {WSAECONNREFUSED, ECONNREFUSED}, {WSAETIMEDOUT, ETIMEDOUT},
        {WSAENOTCONN, ENOTCONN}, {WSAECONNABORTED, ECONNABORTED}, {WSAEHOSTUNREACH, EHOSTUNREACH},
        {WSAEADDRNOTAVAIL, EADDRNOTAVAIL}, {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    };
    for (const auto& p : kPairs)
        if (p[0] == wsa) return p[1];
    return 0;
}

// What the layer knows of a socket from its own calls, by descriptor, with the socket's identity
// (device and inode), so that a descriptor closed elsewhere and given to another socket is not taken
// for the one recorded. closesocket forgets its socket.
using SocketIdentity = std::pair<dev_t, ino_t>;

struct SocketRecord {
    SocketIdentity identity{};
    bool shut_for_sending = false;  // shut down for sending through win32::shutdown
    // win32::connect answered EINPROGRESS, and no failed send has found a connection made since.
    bool connecting = false;
};

std::mutex g_records_mutex;
std::unordered_map<SOCKET, SocketRecord> g_records;

bool socket_identity(SOCKET s, SocketIdentity& identity) {
    struct stat st;
    if (fstat(s, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    identity = {st.st_dev, st.st_ino};
    return true;
}

// Sets one fact of the record of socket s, starting a new record when the descriptor has none or
// has one of another socket.
void remember(SOCKET s, bool SocketRecord::*fact, bool value) {
    SocketIdentity identity;
    if (!socket_identity(s, identity)) return;
    std::lock_guard<std::mutex> lock(g_records_mutex);
    SocketRecord& record = g_records[s];
    if (record.identity != identity) record = SocketRecord{identity};
    record.*fact = value;
}

// The record of socket s; an empty one when the descriptor has none (found without a system call)
// or has one of another socket.
SocketRecord record_of(SOCKET s) {
    SocketRecord record;
    {
        std::lock_guard<std::mutex> lock(g_records_mutex);
        const auto it = g_records.find(s);
        if (it == g_records.end()) return {};
        record = it->second;
    }
    SocketIdentity identity;
    if (!socket_identity(s, identity) || identity != record.identity) return {};
    return record;
}

void forget_socket(SOCKET s) {
    std::lock_guard<std::mutex> lock(g_records_mutex);
    g_records.erase(s);
}

// The socket's type (SOCK_STREAM, SOCK_DGRAM, ...); 0 when it cannot be read.
int socket_type(SOCKET s) {
    int type = 0;
    socklen_t type_size = sizeof type;
    return getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 ? type : 0;
}

// TCP_INFO as the kernel gives it, to tcpi_bytes_acked: glibc's struct tcp_info ends at
// tcpi_total_retrans, and the kernel's goes on with the two pacing rates, then tcpi_bytes_acked.
struct TcpInfo {
    tcp_info known;
    uint64_t pacing_rate;
    uint64_t max_pacing_rate;
    uint64_t bytes_acked;
};
static_assert(offsetof(TcpInfo, bytes_acked) == 120, "the kernel's tcpi_bytes_acked");

// TCP_INFO of socket s; false for a socket that is no TCP socket, or on a kernel whose TCP_INFO
// ends before tcpi_bytes_acked.
bool read_tcp_info(SOCKET s, TcpInfo& info) {
    socklen_t size = sizeof info;
    return getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && size >= socklen_t(sizeof info);
}

// Whether socket s has a peer, as getpeername tells; errno says why not.
bool has_peer(SOCKET s) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    return getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// Whether a stream socket has never had a connection, as far as the kernel shows it: it has no peer
// now, and its receiving side is not marked shut (POLLRDHUP), which a connection reset or closed by
// its peer leaves for good. The kernel leaves the same mark on two sockets that never had a
// connection, which are taken here for reset ones: one whose non-blocking connect failed (tcp_done
// shuts both sides; the disconnect that follows a failed blocking connect clears them), and one whose
// shutdown failed with ENOTCONN (the kernel marks the sides it names first). The layer's own calls
// avoid both: a non-blocking connect through win32::connect is in the record, and win32::shutdown
// does not shut down a TCP socket that has no connection.
bool never_connected(SOCKET s) {
    if (has_peer(s)) return false;
    pollfd p{s, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLRDHUP) == 0;
}

// Whether the connect recorded for TCP socket s has not established a connection: it is still in
// progress (SYN_SENT), or it failed (closed without its SYN ever acknowledged). Where it did establish
// one, whatever became of it since, the record's connect is cleared, so that later failed sends skip
// this.
bool connect_unfinished(SOCKET s) {
    TcpInfo info{};
    if (!read_tcp_info(s, info)) return false;
    const int state = info.known.tcpi_state;
    // tcpi_bytes_acked counts the SYN of a connect that the peer acknowledged: it is 0 until a
    // connect establishes a connection.
    if (state == TCP_SYN_SENT || (state == TCP_CLOSE && info.bytes_acked == 0)) return true;
    remember(s, &SocketRecord::connecting, false);
    return false;
}

// Whether a send's error tells of the socket's connection or of its want of one: EPIPE (the socket
// cannot send), an error that the connection's end or a report of the network left pending (Linux
// answers it once, before EPIPE), and the refusals of a socket with no peer (EDESTADDRREQ,
// ENOTCONN).
bool connection_error(int error) {
    switch (error) {
        case EPIPE: case ECONNRESET: case ECONNREFUSED: case ECONNABORTED: case ETIMEDOUT:
        case EHOSTUNREACH: case ENETUNREACH: case EHOSTDOWN: case ENETDOWN: case EDESTADDRREQ:
        case ENOTCONN:
            return true;
        default:
            return false;
    }
}

// After a failed send on a socket: Linux answers EPIPE for a stream socket that cannot send,
// whatever the reason (EAGAIN, or the connect's own error, while a connect has made no connection),
// and for a datagram socket shut down for sending (or first an error left pending, or EDESTADDRREQ
// when it has no peer), where Winsock tells the reasons apart. errno becomes, in this order:
//  - ESHUTDOWN (WSAESHUTDOWN) for an error of its connection or of its want of one
//    (connection_error) on a socket of any type shut down for sending through win32::shutdown;
//  - ENOTCONN (WSAENOTCONN), whatever the error, on a TCP socket whose connect through
//    win32::connect is still in progress or failed;
//  - ENOTCONN for EPIPE on a stream socket that never had a connection (never_connected);
// and stays as it was otherwise: EPIPE and ECONNRESET (WSAECONNRESET) for a connection reset or
// closed by its peer.
void explain_send_failure(SOCKET s) {
    const int error = errno;
    const SocketRecord record = record_of(s);
    int explained = error;
    if (record.shut_for_sending && connection_error(error))
        explained = ESHUTDOWN;
    else if (record.connecting && connect_unfinished(s))
        explained = ENOTCONN;
    else if (error == EPIPE && socket_type(s) == SOCK_STREAM && never_connected(s))
        explained = ENOTCONN;
    errno = explained;  // the calls above may have changed it
}

}  // namespace

int WSAStartup(WORD version, LPWSADATA data) {
    if (!data) return WSAEFAULT;
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = MAKEWORD(2, 2);
    data->wVersion = version;
    std::strcpy(data->szDescription, "WinSock 2.0 over POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 0;
    data->iMaxUdpDg = 0;
    const BYTE major = BYTE(version), minor = BYTE(version >> 8);
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    ++g_started;
    return 0;
}

int WSACleanup() {
    int n = g_started.load();
    while (n > 0 && !g_started.compare_exchange_weak(n, n - 1)) {}
    if (n <= 0) {
        WSASetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

int closesocket(SOCKET s) {
    forget_socket(s);
    return close(s) == 0 ? 0 : SOCKET_ERROR;
}

int ioctlsocket(SOCKET s, int32_t command, uint32_t* argument) {
    if (!argument) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (command == int32_t(FIONBIO)) {
        int fl = fcntl(s, F_GETFL);
        if (fl < 0) return SOCKET_ERROR;
        fl = *argument ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
        return fcntl(s, F_SETFL, fl) == 0 ? 0 : SOCKET_ERROR;
    }
    if (command == int32_t(FIONREAD)) {
        int n = 0;
        if (ioctl(s, FIONREAD, &n) != 0) return SOCKET_ERROR;
        *argument = uint32_t(n);
        return 0;
    }
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
}

int WSAGetLastError() {
    if (t_wsa_set && errno == t_wsa_errno) return t_wsa_error;
    return win32::wsa_error_from_errno(errno);
}

void WSASetLastError(int error) {
    t_wsa_set = true;
    t_wsa_error = error;
    t_wsa_errno = errno_for(error);
    errno = t_wsa_errno;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
    return send(s, static_cast<const void*>(buffer), length, flags);
}

int send(SOCKET s, const void* buffer, int length, int flags) {
    if (length < 0) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    const ssize_t n = ::send(s, buffer, size_t(length), flags | MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    explain_send_failure(s);
    return SOCKET_ERROR;
}

namespace win32 {

int wsa_error_from_errno(int err) {
    switch (err) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES: case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE: case ENFILE: return WSAEMFILE;
        case EAGAIN: case EINPROGRESS: return WSAEWOULDBLOCK;
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENETRESET: return WSAENETRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET: case EPIPE: return WSAECONNRESET;
        case ENOBUFS: case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETOOMANYREFS: return WSAETOOMANYREFS;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case ELOOP: return WSAELOOP;
        case ENAMETOOLONG: return WSAENAMETOOLONG;
        case EHOSTDOWN: return WSAEHOSTDOWN;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        default: return WSAEINVAL;
    }
}

namespace {

// Storage of a host entry for one thread, valid until its next look-up.
struct HostStore {
    hostent entry{};
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char*> alias_ptrs;
    std::vector<in_addr> addresses;
    std::vector<char*> address_ptrs;

    hostent* fill(std::string official, std::vector<std::string> alias_list, std::vector<in_addr> addrs) {
        name = std::move(official);
        aliases = std::move(alias_list);
        addresses = std::move(addrs);
        alias_ptrs.clear();
        for (auto& a : aliases) alias_ptrs.push_back(a.data());
        alias_ptrs.push_back(nullptr);
        address_ptrs.clear();
        for (auto& a : addresses) address_ptrs.push_back(reinterpret_cast<char*>(&a));
        address_ptrs.push_back(nullptr);
        entry.h_name = name.data();
        entry.h_aliases = alias_ptrs.data();
        entry.h_addrtype = AF_INET;
        entry.h_length = sizeof(in_addr);
        entry.h_addr_list = address_ptrs.data();
        return &entry;
    }
};

thread_local HostStore t_host;

struct ServStore {
    servent entry{};
    std::string name, proto;
    std::vector<std::string> aliases;
    std::vector<char*> alias_ptrs;

    // `port` in network order, as servent keeps it.
    servent* fill(std::string n, std::string p, std::vector<std::string> alias_list, int port) {
        name = std::move(n);
        proto = std::move(p);
        aliases = std::move(alias_list);
        alias_ptrs.clear();
        for (auto& a : aliases) alias_ptrs.push_back(a.data());
        alias_ptrs.push_back(nullptr);
        entry.s_name = name.data();
        entry.s_aliases = alias_ptrs.data();
        entry.s_port = port;
        entry.s_proto = proto.data();
        return &entry;
    }
};

thread_local ServStore t_serv;

// The largest hosts or services file read; hosts files that block many names run to a few MiB.
constexpr size_t kMaxTableBytes = size_t(16) << 20;

// The lines of an emulated file below the system directory, without comments, split in words. A
// file that cannot be read (missing, no regular file, over kMaxTableBytes) has no lines.
std::vector<std::vector<std::string>> table_lines(const char* file) {
    std::vector<std::vector<std::string>> out;
    std::string text;
    read_host_file(host_path(std::string(kSystemDirectory) + "\\drivers\\etc\\" + file),
                   kMaxTableBytes, text);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (!w.empty()) out.push_back(std::move(w));
    }
    return out;
}

}  // namespace

hostent* gethostbyname(const char* name) {
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    std::string wanted = name;
    if (wanted.empty()) {
        char local[256];
        if (::gethostname(local, sizeof local) != 0) {
            WSASetLastError(WSANO_RECOVERY);
            return nullptr;
        }
        local[sizeof local - 1] = 0;
        wanted = local;
    }
    in_addr numeric;
    if (inet_aton(wanted.c_str(), &numeric)) return t_host.fill(wanted, {}, {numeric});

    // The emulated hosts file: every line that names the host adds its address.
    std::string official;
    std::vector<std::string> aliases;
    std::vector<in_addr> addrs;
    for (const auto& w : table_lines("hosts")) {
        in_addr a;
        if (w.size() < 2 || inet_pton(AF_INET, w[0].c_str(), &a) != 1) continue;
        bool match = false;
        for (size_t i = 1; i < w.size(); ++i) match |= equal_ignore_case(w[i], wanted);
        if (!match) continue;
        if (official.empty()) {
            official = w[1];
            aliases.assign(w.begin() + 2, w.end());
        }
        addrs.push_back(a);
    }
    if (!addrs.empty()) return t_host.fill(official, aliases, addrs);
    if (!g_system_resolver) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }

    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    int rc = getaddrinfo(wanted.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        WSASetLastError(rc == EAI_AGAIN ? WSATRY_AGAIN : rc == EAI_NODATA ? WSANO_DATA : WSAHOST_NOT_FOUND);
        return nullptr;
    }
    official = res->ai_canonname ? res->ai_canonname : wanted;
    for (addrinfo* p = res; p; p = p->ai_next) {
        in_addr a = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr;
        bool seen = false;
        for (auto& x : addrs) seen |= x.s_addr == a.s_addr;
        if (!seen) addrs.push_back(a);
    }
    freeaddrinfo(res);
    return t_host.fill(official, {}, addrs);
}

hostent* gethostbyaddr(const char* address, int length, int family) {
    if (!address || length != int(sizeof(in_addr)) || family != AF_INET) {
        WSASetLastError(address ? WSAEINVAL : WSAEFAULT);
        return nullptr;
    }
    in_addr a;
    std::memcpy(&a, address, sizeof a);
    for (const auto& w : table_lines("hosts")) {
        in_addr line_addr;
        if (w.size() < 2 || inet_pton(AF_INET, w[0].c_str(), &line_addr) != 1) continue;
        if (line_addr.s_addr == a.s_addr)
            return t_host.fill(w[1], std::vector<std::string>(w.begin() + 2, w.end()), {a});
    }
    if (!g_system_resolver) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = a;
    char host[NI_MAXHOST];
    int rc = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        WSASetLastError(rc == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND);
        return nullptr;
    }
    return t_host.fill(host, {}, {a});
}

void set_system_resolver(bool enabled) { g_system_resolver = enabled; }

int gethostname(char* name, int length) {
    char local[256] = {};
    if (!name || length <= 0 || ::gethostname(local, sizeof local - 1) != 0 ||
        std::strlen(local) >= size_t(length)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::strcpy(name, local);
    return 0;
}

namespace {

// Whether a destination is one that Winsock refuses and a Linux socket would take somewhere else;
// the refusal's code is set here.
//  - An address whose family is not the socket's (WSAEAFNOSUPPORT). Linux takes AF_UNSPEC on a
//    connect as "dissolve the association", which reports success and connects nothing, and on an
//    IPv4 datagram as AF_INET, 0.0.0.0; an IPv6 datagram socket sends to an IPv4 address. A length
//    too short to hold a family, and a descriptor that is no socket, are left to the kernel's refusal.
//  - The unspecified address, IPv4 0.0.0.0, IPv6 :: or ::ffff:0.0.0.0 (the IPv4 one mapped into IPv6)
//    (WSAEADDRNOTAVAIL), which Linux takes to the local host. An IPv6 address is looked at from the
//    shortest length the kernel takes for one, that of RFC 2133's structure without the scope id
//    (24 bytes); a shorter one is left to the kernel, which refuses it.
bool refused_destination(SOCKET s, const sockaddr* address, socklen_t length) {
    if (!address || length < socklen_t(sizeof address->sa_family)) return false;
    int family = AF_UNSPEC;
    socklen_t family_size = sizeof family;
    if (getsockopt(s, SOL_SOCKET, SO_DOMAIN, &family, &family_size) != 0) return false;
    if (address->sa_family != family) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return true;
    }
    constexpr socklen_t kShortestIPv6Length = offsetof(sockaddr_in6, sin6_scope_id);
    bool unspecified = false;
    if (family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const in_addr& a = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        unspecified = a.s_addr == htonl(INADDR_ANY);
    } else if (family == AF_INET6 && length >= kShortestIPv6Length) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        unspecified =
            IN6_IS_ADDR_UNSPECIFIED(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr32[3] == 0);
    }
    if (unspecified) WSASetLastError(WSAEADDRNOTAVAIL);
    return unspecified;
}

// Whether a connection-oriented socket has no connection: a TCP socket never connected, whose
// connect failed or whose connection is over (TCP_CLOSE), whose connect is not yet answered
// (SYN_SENT), or listening; a stream or sequenced-packet socket of another family (AF_UNIX among
// them) that getpeername finds no peer of (an AF_UNIX one never connected, or listening).
bool without_connection(SOCKET s) {
    TcpInfo info{};
    if (read_tcp_info(s, info)) {
        const int state = info.known.tcpi_state;
        return state == TCP_CLOSE || state == TCP_SYN_SENT || state == TCP_LISTEN;
    }
    const int type = socket_type(s);
    return (type == SOCK_STREAM || type == SOCK_SEQPACKET) && !has_peer(s) && errno == ENOTCONN;
}

}  // namespace

int connect(SOCKET s, const sockaddr* address, socklen_t length) {
    if (refused_destination(s, address, length)) return SOCKET_ERROR;
    const int result = ::connect(s, address, length);
    if (result != 0 && errno == EINPROGRESS) {
        remember(s, &SocketRecord::connecting, true);
        errno = EINPROGRESS;
    }
    return result;
}

ssize_t sendto(SOCKET s, const void* data, size_t size, int flags, const sockaddr* to,
               socklen_t to_length) {
    // A connection-oriented socket sends to its connection's peer, whatever the destination says,
    // as on Winsock: the destination is not handed to the kernel, where an AF_UNIX stream socket
    // would refuse it (EISCONN). With MSG_FASTOPEN, which Winsock has not, the call connects a TCP
    // socket to the destination, which is refused or handed on as a connect's (the kernel refuses
    // the flag on a connected socket with EISCONN, destination or none).
    const int type = socket_type(s);
    if ((type == SOCK_STREAM || type == SOCK_SEQPACKET) && !(flags & MSG_FASTOPEN)) {
        to = nullptr;
        to_length = 0;
    } else if (refused_destination(s, to, to_length)) {
        return SOCKET_ERROR;
    }
    const ssize_t n = ::sendto(s, data, size, flags | MSG_NOSIGNAL, to, to_length);
    if (n < 0) explain_send_failure(s);
    return n;
}

int shutdown(SOCKET s, int how) {
    // A connection-oriented socket without a connection (without_connection). For a TCP socket,
    // Linux marks the sides it names shut before it answers ENOTCONN for the first, which a socket
    // that never had a connection would keep (a failed send would take it for a reset one, and a
    // connection made later would keep the marks: its sends would fail, its receives would not wait
    // for data); it abandons the connect in progress, and stops the listener when the receiving side
    // is named, and answers success for both; and it shuts an AF_UNIX one down with success.
    // Winsock answers WSAENOTCONN and leaves the socket as it is, and so does this.
    if ((how == SD_RECEIVE || how == SD_SEND || how == SD_BOTH) && without_connection(s)) {
        errno = ENOTCONN;
        return SOCKET_ERROR;
    }
    // An unconnected datagram socket: Linux marks the sides it names shut, as Winsock does, but then
    // answers ENOTCONN, where Winsock answers success.
    if (::shutdown(s, how) != 0 && (errno != ENOTCONN || socket_type(s) != SOCK_DGRAM))
        return SOCKET_ERROR;
    if (how == SD_SEND || how == SD_BOTH) remember(s, &SocketRecord::shut_for_sending, true);
    return 0;
}

servent* getservbyname(const char* name, const char* protocol) {
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    for (const auto& w : table_lines("services")) {
        size_t slash = w.size() >= 2 ? w[1].find('/') : std::string::npos;
        if (slash == std::string::npos) continue;
        std::string proto = w[1].substr(slash + 1);
        bool match = equal_ignore_case(w[0], name);
        for (size_t i = 2; i < w.size(); ++i) match |= equal_ignore_case(w[i], name);
        if (!match || (protocol && !equal_ignore_case(proto, protocol))) continue;
        char* end = nullptr;
        unsigned long port = std::strtoul(w[1].c_str(), &end, 10);
        if (end != w[1].c_str() + slash || port > 65535) continue;
        return t_serv.fill(w[0], proto, std::vector<std::string>(w.begin() + 2, w.end()),
                           int(htons(uint16_t(port))));
    }
    servent result, *found = nullptr;
    char buf[4096];
    if (getservbyname_r(name, protocol, &result, buf, sizeof buf, &found) != 0 || !found) {
        WSASetLastError(WSANO_DATA);
        return nullptr;
    }
    std::vector<std::string> aliases;
    for (char** a = found->s_aliases; a && *a; ++a) aliases.push_back(*a);
    return t_serv.fill(found->s_name, found->s_proto, aliases, found->s_port);
}

}  // namespace win32
