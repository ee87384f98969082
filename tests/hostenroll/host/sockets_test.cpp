// The socket wrappers and connect with a time-out, on loopback only.
#include "hostenroll/host/sockets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <poll.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

sockaddr* as_address(sockaddr_in& a) {
    return reinterpret_cast<sockaddr*>(&a);
}

bool is_non_blocking(SOCKET s) {
    return (fcntl(s, F_GETFL) & O_NONBLOCK) != 0;
}

// A TCP listener on 127.0.0.1 with a port of the system's choice; with SOCK_DGRAM, a datagram
// socket bound there.
class Listener {
public:
    explicit Listener(int backlog, int type = SOCK_STREAM) {
        s_ = QVSocket(AF_INET, type, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(QVBind(s_, as_address(address_), sizeof address_), 0);
        if (type == SOCK_STREAM) {
            EXPECT_EQ(QVListen(s_, backlog), 0);
        }
        socklen_t length = sizeof address_;
        EXPECT_EQ(QVGetSockName(s_, as_address(address_), &length), 0);
    }
    ~Listener() { close(); }
    void close() {
        if (s_ != INVALID_SOCKET) QVCloseSocket(&s_);
    }
    SOCKET socket() const { return s_; }
    sockaddr_in address() const { return address_; }

private:
    SOCKET s_ = INVALID_SOCKET;
    sockaddr_in address_{};
};

// A port with nothing listening: one that was bound and listened on, then closed.
sockaddr_in closed_port() {
    Listener l(1);
    return l.address();
}

// An AF_UNIX stream listener at a name of its own in the abstract namespace (no file).
class LocalListener {
public:
    LocalListener() {
        static int count = 0;
        const std::string name = "agent-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        address_.sun_family = AF_UNIX;
        std::memcpy(address_.sun_path + 1, name.data(), name.size());
        length_ = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        s_ = QVSocket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(QVBind(s_, address(), length_), 0);
        EXPECT_EQ(QVListen(s_, 4), 0);
    }
    ~LocalListener() { QVCloseSocket(&s_); }
    SOCKET socket() const { return s_; }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t length() const { return length_; }

private:
    SOCKET s_ = INVALID_SOCKET;
    sockaddr_un address_{};
    socklen_t length_ = 0;
};

// Two stream listeners, a TCP one on 127.0.0.1 and an AF_UNIX one, each with the address its
// clients connect to.
class StreamListeners {
public:
    struct Entry {
        const char* what;
        int family;
        SOCKET socket;
        const sockaddr* to;
        socklen_t length;
    };
    StreamListeners() : tcp_address_(tcp_.address()) {}
    std::array<Entry, 2> entries() const {
        return {{{"TCP", AF_INET, tcp_.socket(), reinterpret_cast<const sockaddr*>(&tcp_address_),
                  sizeof tcp_address_},
                 {"AF_UNIX", AF_UNIX, local_.socket(), local_.address(), local_.length()}}};
    }

private:
    Listener tcp_{16};
    LocalListener local_;
    sockaddr_in tcp_address_;
};

TEST(ConnectWithTimeout, ListenerAcceptsAndTheSocketIsBlockingAgain) {
    Listener l(4);
    sockaddr_in a = l.address();
    SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(QVConnectWithTimeout(c, as_address(a), sizeof a, 10), 0);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_FALSE(is_non_blocking(c));
    SOCKET s = QVAccept(l.socket(), nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(QVSend(c, "ping", 4, 0), 4);
    char buffer[8];
    EXPECT_EQ(QVRecv(s, buffer, sizeof buffer, 0), 4);
    QVCloseSocket(&s);
    QVCloseSocket(&c);
}

TEST(ConnectWithTimeout, RefusedConnectionFailsAtOnceWithItsOwnError) {
    sockaddr_in a = closed_port();
    SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
    // A long time-out: had the refusal been taken for a pending connection, the call would end in
    // WSAETIMEDOUT; had it been taken for writability alone, in success.
    EXPECT_EQ(QVConnectWithTimeout(c, as_address(a), sizeof a, 60), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAECONNREFUSED));
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_FALSE(is_non_blocking(c));
    QVCloseSocket(&c);
}

TEST(ConnectWithTimeout, ListenerWithAFullBacklogTimesOut) {
    Listener l(0);  // nobody accepts: the queue fills after a connection or two
    sockaddr_in a = l.address();
    std::vector<SOCKET> clients;
    int last_error = 0;
    for (int i = 0; i < 8 && last_error == 0; ++i) {
        SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
        clients.push_back(c);
        if (QVConnectWithTimeout(c, as_address(a), sizeof a, 1) != 0)
            last_error = int(GetLastError());
    }
    EXPECT_EQ(last_error, WSAETIMEDOUT);
    EXPECT_FALSE(is_non_blocking(clients.back()));
    for (SOCKET& c : clients) QVCloseSocket(&c);
}

TEST(ConnectWithTimeout, NotASocket) {
    sockaddr_in a = closed_port();
    EXPECT_EQ(QVConnectWithTimeout(-1, as_address(a), sizeof a, 1), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAEBADF));
}

// Winsock refuses a connect to 0.0.0.0 with WSAEADDRNOTAVAIL, and the layer refuses a send-to with
// MSG_FASTOPEN, which connects, in the same way; the listener on 127.0.0.1, which a Linux socket would
// reach instead, sees no connection.
TEST(SocketWrappers, AConnectToTheUnspecifiedAddressIsRefusedWithoutConnecting) {
    Listener l(4);
    sockaddr_in a = l.address();
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const struct {
        const char* name;
        int (*connect)(SOCKET, sockaddr_in&);
    } calls[] = {
        {"QVConnect", [](SOCKET c, sockaddr_in& to) { return QVConnect(c, as_address(to), sizeof to); }},
        {"QVConnectWithTimeout",
         [](SOCKET c, sockaddr_in& to) { return QVConnectWithTimeout(c, as_address(to), sizeof to, 10); }},
        {"QVSendTo with MSG_FASTOPEN",
         [](SOCKET c, sockaddr_in& to) { return QVSendTo(c, "bytes", 5, MSG_FASTOPEN, as_address(to), sizeof to); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(call.connect(c, a), SOCKET_ERROR);
        EXPECT_EQ(GetLastError(), DWORD(WSAEADDRNOTAVAIL));
        EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
        EXPECT_FALSE(is_non_blocking(c));
        QVCloseSocket(&c);
        pollfd p{l.socket(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 100), 0) << "the listener was reached";
    }
}

// A datagram for 0.0.0.0 is refused as Winsock refuses it, and reaches no socket of this host.
TEST(SocketWrappers, ADatagramToTheUnspecifiedAddressIsRefused) {
    Listener receiver(0, SOCK_DGRAM);
    SOCKET sender = QVSocket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = receiver.address(), any = a;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(QVSendTo(sender, "datagram", 8, 0, as_address(any), sizeof any), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAEADDRNOTAVAIL));
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    pollfd p{receiver.socket(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "the datagram was delivered";
    EXPECT_EQ(QVSendTo(sender, "datagram", 8, 0, as_address(a), sizeof a), 8);
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    QVCloseSocket(&sender);
}

// The IPv6 forms of the unspecified address, :: and ::ffff:0.0.0.0, are refused as 0.0.0.0 is, at
// the full length and at the 24 bytes without the scope id that Linux takes as well: a socket of
// this host bound to every address, which Linux would take them to, receives nothing, and a datagram
// to ::1 still arrives. A shorter length is the kernel's to refuse.
TEST(SocketWrappers, ADatagramToAnIPv6UnspecifiedAddressIsRefused) {
    SOCKET receiver = QVSocket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 bound{};
    bound.sin6_family = AF_INET6;
    bound.sin6_addr = in6addr_any;
    if (receiver == INVALID_SOCKET || QVBind(receiver, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        QVCloseSocket(&receiver);
        GTEST_SKIP() << "this host has no IPv6";
    }
    socklen_t length = sizeof bound;
    ASSERT_EQ(QVGetSockName(receiver, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    SOCKET sender = QVSocket(AF_INET6, SOCK_DGRAM, 0);
    pollfd p{receiver, POLLIN, 0};
    const struct {
        socklen_t length;
        int error;
    } lengths[] = {{sizeof(sockaddr_in6), WSAEADDRNOTAVAIL}, {24, WSAEADDRNOTAVAIL}, {23, WSAEINVAL}};
    for (const char* address : {"::", "::ffff:0.0.0.0"}) {
        for (const auto& l : lengths) {
            SCOPED_TRACE(std::string(address) + ", length " + std::to_string(l.length));
            sockaddr_in6 to = bound;
            ASSERT_EQ(inet_pton(AF_INET6, address, &to.sin6_addr), 1);
            EXPECT_EQ(QVSendTo(sender, "datagram", 8, 0, reinterpret_cast<sockaddr*>(&to), l.length), SOCKET_ERROR);
            EXPECT_EQ(GetLastError(), DWORD(l.error));
            EXPECT_EQ(::poll(&p, 1, 100), 0) << "the datagram was delivered";
        }
    }
    sockaddr_in6 loopback = bound;
    loopback.sin6_addr = in6addr_loopback;
    EXPECT_EQ(QVSendTo(sender, "datagram", 8, 0, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 8);
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    QVCloseSocket(&sender);
    QVCloseSocket(&receiver);
}

// A socket of this host that takes whatever reaches its port: TCP connections or datagrams, on every
// IPv4 and IPv6 address (one socket for both) when the host has IPv6, else on every IPv4 address.
class Catcher {
public:
    explicit Catcher(int type) {
        s_ = ::socket(AF_INET6, type, 0);
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        const int both = 0;
        ipv6_ = s_ >= 0 && setsockopt(s_, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both) == 0 &&
                ::bind(s_, reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0;
        if (!ipv6_) {
            if (s_ >= 0) ::close(s_);
            s_ = ::socket(AF_INET, type, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            EXPECT_EQ(::bind(s_, as_address(any), sizeof any), 0);
        }
        if (type == SOCK_STREAM) {
            EXPECT_EQ(::listen(s_, 8), 0);
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        EXPECT_EQ(::getsockname(s_, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        port_ = ipv6_ ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                      : reinterpret_cast<sockaddr_in&>(bound).sin_port;
    }
    ~Catcher() { ::close(s_); }
    bool ipv6() const { return ipv6_; }
    in_port_t port() const { return port_; }  // in network order
    // Whether a connection or a datagram came, within a tenth of a second.
    bool reached() const {
        pollfd p{s_, POLLIN, 0};
        return ::poll(&p, 1, 100) != 0;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
    bool ipv6_ = false;
    in_port_t port_ = 0;
};

// A destination of `family` on this host at `port` (network order), and its length: 127.0.0.1 for
// IPv4, ::1 for IPv6, a path for AF_UNIX, and for AF_UNSPEC a zeroed IPv4 structure with only the
// port set, as a caller that forgot the family leaves it.
socklen_t destination(int family, in_port_t port, sockaddr_storage& to) {
    to = {};
    if (family == AF_INET6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(to);
        a.sin6_family = AF_INET6;
        a.sin6_port = port;
        a.sin6_addr = in6addr_loopback;
        return sizeof a;
    }
    if (family == AF_UNIX) {
        auto& a = reinterpret_cast<sockaddr_un&>(to);
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, "/nonexistent/agent.socket");
        return sizeof a;
    }
    auto& a = reinterpret_cast<sockaddr_in&>(to);
    a.sin_family = sa_family_t(family);
    a.sin_port = port;
    if (family == AF_INET) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof a;
}

using DestinationCall = int (*)(SOCKET, const sockaddr*, socklen_t);

// The calls for which a destination counts: connects, a send-to on a datagram socket, and a send-to
// with MSG_FASTOPEN, which connects a TCP socket. `type` is the type of the socket through which they
// reach a destination, and `result` what they answer once through.
const struct {
    const char* name;
    DestinationCall call;
    int type;
    int result;
} kDestinationCalls[] = {
    {"QVConnect", [](SOCKET s, const sockaddr* to, socklen_t n) { return QVConnect(s, to, n); }, SOCK_STREAM, 0},
    {"QVConnectWithTimeout",
     [](SOCKET s, const sockaddr* to, socklen_t n) { return QVConnectWithTimeout(s, to, n, 10); }, SOCK_STREAM, 0},
    {"QVSendTo",
     [](SOCKET s, const sockaddr* to, socklen_t n) { return QVSendTo(s, "datagram", 8, 0, to, n); }, SOCK_DGRAM, 8},
    {"QVSendTo with MSG_FASTOPEN",
     [](SOCKET s, const sockaddr* to, socklen_t n) { return QVSendTo(s, "datagram", 8, MSG_FASTOPEN, to, n); },
     SOCK_STREAM, 8},
};

const char* family_name(int family) {
    return family == AF_INET ? "IPv4" : family == AF_INET6 ? "IPv6" : family == AF_UNIX ? "AF_UNIX" : "AF_UNSPEC";
}

// An address whose family is not the socket's is refused as Winsock refuses it, with
// WSAEAFNOSUPPORT, by every call for which the destination counts (connects on TCP and UDP sockets
// of either family, send-to on UDP sockets, a send-to with MSG_FASTOPEN on either): nothing is
// connected, nothing sent. Linux takes AF_UNSPEC on a connect as "dissolve the association", which
// reports success and connects nothing, and on an IPv4 datagram as 0.0.0.0, which reaches a socket
// of this host; an IPv6 datagram socket connects and sends to an IPv4 address.
TEST(SocketWrappers, ADestinationOfAnotherFamilyIsRefused) {
    Catcher connections(SOCK_STREAM), datagrams(SOCK_DGRAM);
    for (int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET6 && !connections.ipv6()) continue;  // this host has no IPv6
        const int other_family = family == AF_INET ? AF_INET6 : AF_INET;
        for (int to_family : {AF_UNSPEC, other_family, AF_UNIX}) {
            for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
                sockaddr_storage to;
                const socklen_t length = destination(
                    to_family, type == SOCK_STREAM ? connections.port() : datagrams.port(), to);
                for (const auto& call : kDestinationCalls) {
                    if (type == SOCK_STREAM && call.type == SOCK_DGRAM) continue;
                    SCOPED_TRACE(std::string(call.name) + " on an " + family_name(family) +
                                 (type == SOCK_STREAM ? " TCP" : " UDP") + " socket to " +
                                 family_name(to_family));
                    SOCKET s = QVSocket(family, type, 0);
                    ASSERT_NE(s, INVALID_SOCKET);
                    EXPECT_EQ(call.call(s, reinterpret_cast<sockaddr*>(&to), length), SOCKET_ERROR);
                    EXPECT_EQ(GetLastError(), DWORD(WSAEAFNOSUPPORT));
                    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
                    sockaddr_storage peer;
                    socklen_t peer_length = sizeof peer;
                    EXPECT_NE(::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_length), 0)
                        << "the socket was connected";
                    EXPECT_FALSE(is_non_blocking(s));
                    QVCloseSocket(&s);
                }
            }
        }
    }
    EXPECT_FALSE(connections.reached()) << "a connection reached this host";
    EXPECT_FALSE(datagrams.reached()) << "a datagram reached this host";
}

// The address of this host's first link-local IPv6 address, with its scope; false when it has none.
bool link_local_address(sockaddr_in6& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
        const auto& a = *reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&a.sin6_addr)) {
            out = a;
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

// A socket of `type` bound to `at` with a port of the system's choice, whose address (port
// included) is left in `at`; INVALID_SOCKET when this host has no such address.
SOCKET bound_socket(int type, sockaddr_storage& at, socklen_t length) {
    SOCKET s = ::socket(at.ss_family, type, 0);
    if (s == INVALID_SOCKET) return s;
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
        (type == SOCK_STREAM && ::listen(s, 4) != 0) ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        ::close(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Destinations of the socket's own family connect and take datagrams through every call as before:
// IPv4, IPv6, an IPv4 address mapped into IPv6, and a link-local address with its scope (where this
// host has one).
TEST(SocketWrappers, DestinationsOfTheSocketsFamilyStillConnectAndSend) {
    std::vector<std::pair<std::string, sockaddr_storage>> rows;
    for (const char* text : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
        sockaddr_storage at{};
        if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(at).sin_addr) == 1) {
            at.ss_family = AF_INET;
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(at).sin6_addr), 1);
            at.ss_family = AF_INET6;
        }
        rows.emplace_back(text, at);
    }
    sockaddr_in6 link_local;
    if (link_local_address(link_local)) {
        link_local.sin6_port = 0;
        sockaddr_storage at{};
        std::memcpy(&at, &link_local, sizeof link_local);
        rows.emplace_back("link-local, scope " + std::to_string(link_local.sin6_scope_id), at);
    }
    for (auto& [name, address] : rows) {
        const socklen_t length =
            address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        sockaddr_storage listening = address, receiving = address;
        SOCKET listener = bound_socket(SOCK_STREAM, listening, length);
        SOCKET receiver = bound_socket(SOCK_DGRAM, receiving, length);
        if (listener == INVALID_SOCKET || receiver == INVALID_SOCKET) {
            std::printf("skipped %s: this host has no such address\n", name.c_str());
            if (listener != INVALID_SOCKET) ::close(listener);
            if (receiver != INVALID_SOCKET) ::close(receiver);
            continue;
        }
        for (const auto& call : kDestinationCalls) {
            SCOPED_TRACE(std::string(call.name) + " to " + name);
            const bool datagram = call.type == SOCK_DGRAM;
            SOCKET s = QVSocket(address.ss_family, call.type, 0);
            sockaddr_storage& to = datagram ? receiving : listening;
            EXPECT_EQ(call.call(s, reinterpret_cast<sockaddr*>(&to), length), call.result);
            EXPECT_EQ(GetLastError(), 0u);
            pollfd p{datagram ? receiver : listener, POLLIN, 0};
            const bool arrived = ::poll(&p, 1, 5000) == 1;
            EXPECT_TRUE(arrived) << "nothing arrived";
            if (arrived && datagram) {
                char buffer[16];
                EXPECT_EQ(::recv(receiver, buffer, sizeof buffer, 0), 8);
            } else if (arrived) {
                SOCKET accepted = ::accept(listener, nullptr, nullptr);
                EXPECT_NE(accepted, INVALID_SOCKET);
                if (accepted != INVALID_SOCKET) ::close(accepted);
            }
            QVCloseSocket(&s);
        }
        ::close(listener);
        ::close(receiver);
    }
}

// A send-to on a connected stream socket sends to the connection's peer whatever its destination
// says, as Winsock does: no family check and no refusal of the unspecified address, on a TCP socket
// and on an AF_UNIX one (whose own sendto Linux refuses with EISCONN).
TEST(SocketWrappers, ASendToOnAStreamSocketGoesToItsPeer) {
    Listener l(4);
    const sockaddr_in listening = l.address();
    SOCKET tcp = QVSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(QVConnect(tcp, reinterpret_cast<const sockaddr*>(&listening), sizeof listening), 0);
    SOCKET tcp_peer = ::accept(l.socket(), nullptr, nullptr);
    ASSERT_NE(tcp_peer, INVALID_SOCKET);
    int local_pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, local_pair), 0);
    struct Row {
        const char* what;
        sockaddr_storage to{};
        socklen_t length = sizeof(sockaddr_in);
    };
    std::vector<Row> rows(4);
    rows[0].what = "a zeroed destination (family 0)";
    rows[1].what = "0.0.0.0";
    auto& unspecified = reinterpret_cast<sockaddr_in&>(rows[1].to);
    unspecified.sin_family = AF_INET;
    unspecified.sin_port = listening.sin_port;
    rows[2].what = "IPv6 ::1";
    rows[2].length = destination(AF_INET6, listening.sin_port, rows[2].to);
    rows[3].what = "AF_UNIX";
    rows[3].length = destination(AF_UNIX, 0, rows[3].to);
    const struct {
        const char* what;
        SOCKET s, peer;
    } sockets[] = {{"TCP", tcp, tcp_peer}, {"AF_UNIX", local_pair[0], local_pair[1]}};
    for (const auto& socket : sockets) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(socket.what) + ", " + row.what);
            const sockaddr* to = reinterpret_cast<const sockaddr*>(&row.to);
            EXPECT_EQ(QVSendTo(socket.s, "datagram", 8, 0, to, row.length), 8);
            EXPECT_EQ(GetLastError(), 0u);
            char buffer[16] = {};
            pollfd p{socket.peer, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1) << "nothing arrived";
            EXPECT_EQ(::recv(socket.peer, buffer, sizeof buffer, 0), 8);
            EXPECT_EQ(std::string(buffer), "datagram");
        }
    }
    ::close(tcp_peer);
    QVCloseSocket(&tcp);
    ::close(local_pair[0]);
    ::close(local_pair[1]);
}

TEST(SocketWrappers, ErrorsGoToTheThreadsLastError) {
    sockaddr_in a = closed_port();
    SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(c, INVALID_SOCKET);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(QVConnect(c, as_address(a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAECONNREFUSED));
    char buffer[4];
    EXPECT_EQ(QVRecv(c, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAENOTCONN));
    EXPECT_EQ(QVSocket(12345, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(GetLastError(), DWORD(WSAEAFNOSUPPORT));

    // The close sets the caller's socket to invalid whatever it returned.
    EXPECT_EQ(QVCloseSocket(&c), 0);
    EXPECT_EQ(c, INVALID_SOCKET);
    EXPECT_EQ(QVCloseSocket(&c), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAEBADF));
    EXPECT_EQ(c, INVALID_SOCKET);
}

TEST(SocketWrappers, BlockingModeSwitches) {
    SOCKET s = QVSocket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(QVSetNonBlocking(s), 1);
    EXPECT_TRUE(is_non_blocking(s));
    EXPECT_EQ(QVSetBlocking(s), 1);
    EXPECT_FALSE(is_non_blocking(s));
    QVCloseSocket(&s);
    EXPECT_EQ(QVSetNonBlocking(s), 0);
    EXPECT_EQ(QVSetBlocking(s), 0);
}

TEST(SocketWrappers, SelectWatchesEverySocketWhateverTheCount) {
    Listener l(4);
    sockaddr_in a = l.address();
    SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(QVConnect(c, as_address(a), sizeof a), 0);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(l.socket(), &readable);
    const timeval wait = {10, 0};
    EXPECT_EQ(QVSelect(0, &readable, nullptr, nullptr, &wait), 1);  // Winsock ignores the count
    EXPECT_TRUE(FD_ISSET(l.socket(), &readable));
    EXPECT_EQ(wait.tv_sec, 10);  // the caller's time-out is left as it was
    const timeval none = {0, 0};
    EXPECT_EQ(QVSelectSleep(&none), 0);
    QVCloseSocket(&c);
}

TEST(SocketWrappers, DatagramsAndPeerAddresses) {
    SOCKET receiver = QVSocket(AF_INET, SOCK_DGRAM, 0), sender = QVSocket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(QVBind(receiver, as_address(a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(QVGetSockName(receiver, as_address(a), &length), 0);
    EXPECT_EQ(QVSendTo(sender, "datagram", 8, 0, as_address(a), sizeof a), 8);
    char buffer[16];
    sockaddr_in from;
    std::memset(&from, 0xA5, sizeof from);
    socklen_t from_length = sizeof from;
    EXPECT_EQ(QVRecvFrom(receiver, buffer, sizeof buffer, 0, as_address(from), &from_length), 8);
    EXPECT_EQ(std::string(buffer, 8), "datagram");
    sockaddr_in sender_address{};
    length = sizeof sender_address;
    ASSERT_EQ(QVGetSockName(sender, as_address(sender_address), &length), 0);
    EXPECT_EQ(from.sin_port, sender_address.sin_port);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    for (unsigned char b : from.sin_zero) EXPECT_EQ(b, 0);
    EXPECT_EQ(QVRecvFrom(receiver, buffer, -1, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAEINVAL));

    int size = 0;
    socklen_t size_length = sizeof size;
    EXPECT_EQ(
        QVGetSockOpt(receiver, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &size_length),
        0);
    EXPECT_GT(size, 0);
    const int on = 1;
    EXPECT_EQ(QVSetSockOpt(receiver, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                           sizeof on),
              0);
    EXPECT_EQ(QVGetPeerName(receiver, as_address(from), &from_length), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAENOTCONN));
    QVCloseSocket(&sender);
    QVCloseSocket(&receiver);
}

TEST(SocketWrappers, SendingToAClosedPeerFailsWithoutSigpipe) {
    Listener l(4);
    sockaddr_in a = l.address();
    SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(QVConnect(c, as_address(a), sizeof a), 0);
    SOCKET s = QVAccept(l.socket(), nullptr, nullptr);
    EXPECT_EQ(QVShutdown(s, SD_BOTH), 0);
    QVCloseSocket(&s);
    const std::string block(65536, 'x');
    int rc = 0;
    for (int i = 0; i < 100 && rc != SOCKET_ERROR; ++i)
        rc = QVSend(c, block.data(), int(block.size()), 0);
    ASSERT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAECONNRESET));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    QVCloseSocket(&c);
}

// Sends on `s` until a send fails or `tries` sends went through, a hundredth of a second apart, with
// QVSend or, given a destination, QVSendTo; the result of the last.
int send_until_refused(SOCKET s, const sockaddr* to, socklen_t to_length, int tries = 1) {
    int result = 0;
    for (int i = 0; i < tries; ++i) {
        result = to || to_length ? QVSendTo(s, "bytes", 5, 0, to, to_length) : QVSend(s, "bytes", 5, 0);
        if (result == SOCKET_ERROR) break;
        ::usleep(10000);
    }
    return result;
}

// send_until_refused through win32::sendto itself, with flags 0, in a child, which a SIGPIPE would
// kill: the Winsock code of the last send's failure, 0 when every send went through, -1 when the
// child did not end by itself. The child's exit status carries the code less WSABASEERR.
int platform_sendto_in_child(SOCKET s, const sockaddr* to, socklen_t to_length, int tries) {
    const pid_t child = ::fork();
    if (child == 0) {
        ssize_t result = 0;
        for (int i = 0; i < tries && result >= 0; ++i) {
            result = win32::sendto(s, "bytes", 5, 0, to, to_length);
            if (result >= 0) ::usleep(10000);
        }
        ::_exit(result < 0 ? WSAGetLastError() - WSABASEERR : 0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 0 ? 0 : WSABASEERR + WEXITSTATUS(status);
}

// Waits until the peer's close or reset has reached `s`, for at most five seconds.
bool peer_gone(SOCKET s) {
    pollfd p{s, POLLRDHUP, 0};
    return ::poll(&p, 1, 5000) == 1;
}

// A TCP socket made non-blocking whose connect through QVConnect to `to` answered WSAEWOULDBLOCK.
SOCKET connect_without_blocking(sockaddr_in to) {
    SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(QVSetNonBlocking(c), 1);
    EXPECT_EQ(QVConnect(c, as_address(to), sizeof to), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAEWOULDBLOCK));
    return c;
}

// A stream socket of `family` (TCP by default) that never connected, whose shutdown of `how` failed
// with WSAENOTCONN as Winsock's does.
SOCKET shutdown_failed(int how, int family = AF_INET) {
    SOCKET c = QVSocket(family, SOCK_STREAM, 0);
    EXPECT_EQ(QVShutdown(c, how), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAENOTCONN));
    return c;
}

// A non-blocking TCP socket whose connect through QVConnect to `listener` is still in progress. The
// listener (backlog 0, nobody accepts) queues one connection, then drops the SYNs of the next ones,
// which go on trying for a minute or more; the sockets whose connection went through are added to
// `queued`. INVALID_SOCKET when none of eight stayed unconnected for a fifth of a second.
SOCKET connect_in_progress(const Listener& listener, std::vector<SOCKET>& queued) {
    for (int i = 0; i < 8; ++i) {
        SOCKET c = connect_without_blocking(listener.address());
        pollfd p{c, POLLOUT, 0};
        if (::poll(&p, 1, 200) == 0) return c;
        queued.push_back(c);
    }
    return INVALID_SOCKET;
}

// A stream socket that cannot send fails with Winsock's code for the reason, where Linux answers
// EPIPE for most (EAGAIN, or the refusal, for a connect not made): never connected (also once its
// connect was refused, blocking or not, while its connect without blocking is in progress, and once
// its shutdown failed for want of a connection, whatever destination a send-to names), shut down for
// sending (also once the peer has closed too), and reset or closed by the peer; a TCP socket, and an
// AF_UNIX one. A descriptor given to a new socket after one shut down was closed with close(2) is the
// new socket's. win32::sendto itself, called without MSG_NOSIGNAL, raises no SIGPIPE either.
TEST(SocketWrappers, AStreamSocketThatCannotSendAnswersWithWinsocksCode) {
    Listener l(16), full(0);
    std::vector<SOCKET> queued;
    const sockaddr_in listening = l.address();
    const sockaddr_in refusing = closed_port();
    // Each row makes a TCP client socket as it says, with the accepted end in `peer` where there is one.
    const auto connected = [&](SOCKET& peer) {
        SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(QVConnect(c, reinterpret_cast<const sockaddr*>(&listening), sizeof listening), 0);
        peer = QVAccept(l.socket(), nullptr, nullptr);
        EXPECT_NE(peer, INVALID_SOCKET);
        return c;
    };
    const struct {
        const char* what;
        std::function<SOCKET(SOCKET& peer)> make;
        int sends;  // how many sends may still go through: a closed peer's reset answers the first
        DWORD code;
    } rows[] = {
        {"never connected", [](SOCKET&) { return QVSocket(AF_INET, SOCK_STREAM, 0); }, 0, WSAENOTCONN},
        {"whose connect was refused",
         [&](SOCKET&) {
             SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
             EXPECT_EQ(QVConnect(c, reinterpret_cast<const sockaddr*>(&refusing), sizeof refusing), SOCKET_ERROR);
             return c;
         },
         0, WSAENOTCONN},
        {"whose connect with a time-out was refused",
         [&](SOCKET&) {
             SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
             EXPECT_EQ(QVConnectWithTimeout(c, reinterpret_cast<const sockaddr*>(&refusing), sizeof refusing, 10),
                       SOCKET_ERROR);
             EXPECT_EQ(GetLastError(), DWORD(WSAECONNREFUSED));
             return c;
         },
         0, WSAENOTCONN},
        {"whose connect without blocking was refused (the first send meets the refusal)",
         [&](SOCKET&) {
             SOCKET c = connect_without_blocking(refusing);
             pollfd p{c, POLLOUT, 0};
             EXPECT_EQ(::poll(&p, 1, 5000), 1) << "the refusal did not come";
             return c;
         },
         0, WSAENOTCONN},
        {"whose connect without blocking is in progress",
         [&](SOCKET&) { return connect_in_progress(full, queued); }, 0, WSAENOTCONN},
        {"never connected, whose shutdown of both sides failed",
         [](SOCKET&) { return shutdown_failed(SD_BOTH); }, 0, WSAENOTCONN},
        {"never connected, whose shutdown of the receiving side failed",
         [](SOCKET&) { return shutdown_failed(SD_RECEIVE); }, 0, WSAENOTCONN},
        {"on the descriptor of a socket shut down and closed with close(2)",
         [&](SOCKET& peer) {
             SOCKET shut = connected(peer);
             EXPECT_EQ(QVShutdown(shut, SD_SEND), 0);
             ::close(shut);
             SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
             EXPECT_EQ(c, shut) << "the descriptor was not given again";
             return c;
         },
         0, WSAENOTCONN},
        {"shut down for sending",
         [&](SOCKET& peer) {
             SOCKET c = connected(peer);
             EXPECT_EQ(QVShutdown(c, SD_SEND), 0);
             return c;
         },
         0, WSAESHUTDOWN},
        {"shut down both ways",
         [&](SOCKET& peer) {
             SOCKET c = connected(peer);
             EXPECT_EQ(QVShutdown(c, SD_BOTH), 0);
             return c;
         },
         0, WSAESHUTDOWN},
        {"shut down for sending, then closed by the peer",
         [&](SOCKET& peer) {
             SOCKET c = connected(peer);
             EXPECT_EQ(QVShutdown(c, SD_SEND), 0);
             QVCloseSocket(&peer);
             EXPECT_TRUE(peer_gone(c));
             return c;
         },
         0, WSAESHUTDOWN},
        {"reset by the peer",
         [&](SOCKET& peer) {
             SOCKET c = connected(peer);
             const linger abortive{1, 0};
             EXPECT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
             QVCloseSocket(&peer);
             EXPECT_TRUE(peer_gone(c));
             return c;
         },
         0, WSAECONNRESET},
        {"closed by the peer",
         [&](SOCKET& peer) {
             SOCKET c = connected(peer);
             QVCloseSocket(&peer);
             EXPECT_TRUE(peer_gone(c));
             return c;
         },
         50, WSAECONNRESET},
        {"AF_UNIX, never connected, whose shutdown for sending failed",
         [](SOCKET&) { return shutdown_failed(SD_SEND, AF_UNIX); }, 0, WSAENOTCONN},
        {"AF_UNIX, closed by the peer",
         [](SOCKET&) {
             int pair[2];
             EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
             ::close(pair[1]);
             return pair[0];
         },
         0, WSAECONNRESET},
    };
    sockaddr_storage unspecified{}, ipv6{}, local{};
    const socklen_t unspecified_length = destination(AF_INET, 0, unspecified);
    reinterpret_cast<sockaddr_in&>(unspecified).sin_addr.s_addr = htonl(INADDR_ANY);
    const socklen_t ipv6_length = destination(AF_INET6, listening.sin_port, ipv6);
    const socklen_t local_length = destination(AF_UNIX, 0, local);
    const struct {
        const char* what;
        const sockaddr* to;
        socklen_t length;
        bool in_child = false;  // through platform_sendto_in_child
    } calls[] = {
        {"QVSend", nullptr, 0},
        {"QVSendTo the listener", reinterpret_cast<const sockaddr*>(&listening), sizeof listening},
        {"QVSendTo 0.0.0.0", reinterpret_cast<const sockaddr*>(&unspecified), unspecified_length},
        {"QVSendTo ::1", reinterpret_cast<const sockaddr*>(&ipv6), ipv6_length},
        {"QVSendTo AF_UNIX", reinterpret_cast<const sockaddr*>(&local), local_length},
        {"win32::sendto AF_UNIX, without MSG_NOSIGNAL", reinterpret_cast<const sockaddr*>(&local), local_length,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SOCKET peer = INVALID_SOCKET;
        SOCKET c = row.make(peer);
        ASSERT_NE(c, INVALID_SOCKET);
        for (const auto& call : calls) {
            SCOPED_TRACE(call.what);
            if (call.in_child) {
                EXPECT_EQ(platform_sendto_in_child(c, call.to, call.length, row.sends + 1), int(row.code))
                    << "-1: the child was killed";
                continue;
            }
            EXPECT_EQ(send_until_refused(c, call.to, call.length, row.sends + 1), SOCKET_ERROR);
            EXPECT_EQ(GetLastError(), row.code);
        }
        if (peer != INVALID_SOCKET) QVCloseSocket(&peer);
        QVCloseSocket(&c);
    }
    for (SOCKET& q : queued) QVCloseSocket(&q);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// A connection made without blocking through the layer, whose connect the layer saw in progress,
// still answers WSAECONNRESET once reset or closed by its peer (it had a connection), and so does an
// accepted socket given the descriptor of a socket closed with close(2) while its connect was in
// progress (it is another socket).
TEST(SocketWrappers, AConnectionMadeWithoutBlockingAnswersResetOnceItsPeerIsGone) {
    Listener l(16), full(0);
    std::vector<SOCKET> queued;
    sockaddr_in listening = l.address();
    const struct {
        const char* what;
        std::function<SOCKET()> connect;
    } connects[] = {
        {"QVConnect without blocking",
         [&] {
             SOCKET c = connect_without_blocking(listening);
             pollfd p{c, POLLOUT, 0};
             EXPECT_EQ(::poll(&p, 1, 5000), 1) << "the connection was not made";
             return c;
         }},
        {"QVConnectWithTimeout",
         [&] {
             SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
             EXPECT_EQ(QVConnectWithTimeout(c, as_address(listening), sizeof listening, 10), 0);
             return c;
         }},
    };
    const struct {
        const char* what;
        linger on_close;
        int sends;  // how many sends may still go through: a closed peer's reset answers the first
    } ends[] = {{"reset by the peer", {1, 0}, 0}, {"closed by the peer", {0, 0}, 50}};
    for (const auto& connect : connects) {
        for (const auto& end : ends) {
            SCOPED_TRACE(std::string(connect.what) + ", " + end.what);
            SOCKET c = connect.connect();
            SOCKET peer = QVAccept(l.socket(), nullptr, nullptr);
            ASSERT_NE(peer, INVALID_SOCKET);
            EXPECT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &end.on_close, sizeof end.on_close), 0);
            QVCloseSocket(&peer);
            EXPECT_TRUE(peer_gone(c));
            EXPECT_EQ(send_until_refused(c, nullptr, 0, end.sends + 1), SOCKET_ERROR);
            EXPECT_EQ(GetLastError(), DWORD(WSAECONNRESET));
            QVCloseSocket(&c);
        }
    }

    SCOPED_TRACE("an accepted socket on the descriptor of a socket closed while connecting, reset");
    SOCKET client = QVSocket(AF_INET, SOCK_STREAM, 0);
    SOCKET connecting = connect_in_progress(full, queued);
    ASSERT_NE(connecting, INVALID_SOCKET);
    ::close(connecting);
    ASSERT_EQ(QVConnect(client, as_address(listening), sizeof listening), 0);
    SOCKET accepted = QVAccept(l.socket(), nullptr, nullptr);
    EXPECT_EQ(accepted, connecting) << "the descriptor was not given again";
    const linger abortive{1, 0};
    EXPECT_EQ(::setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    QVCloseSocket(&client);
    EXPECT_TRUE(peer_gone(accepted));
    EXPECT_EQ(send_until_refused(accepted, nullptr, 0), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAECONNRESET));
    QVCloseSocket(&accepted);
    for (SOCKET& q : queued) QVCloseSocket(&q);
}

// A stream socket that never had a connection, TCP or AF_UNIX, whose shutdown failed with
// WSAENOTCONN as on Winsock, connects later and then sends, and waits for data to receive: the failed
// shutdown shut neither side.
TEST(SocketWrappers, AStreamSocketWhoseShutdownFailedConnectsLater) {
    const StreamListeners listening;
    for (const auto& listener : listening.entries()) {
        for (int how : {SD_RECEIVE, SD_SEND, SD_BOTH}) {
            SCOPED_TRACE(std::string(listener.what) + ", shutdown " + std::to_string(how));
            SOCKET c = shutdown_failed(how, listener.family);
            ASSERT_EQ(QVConnect(c, listener.to, listener.length), 0);
            SOCKET peer = QVAccept(listener.socket, nullptr, nullptr);
            ASSERT_NE(peer, INVALID_SOCKET);
            pollfd p{c, POLLIN | POLLRDHUP, 0};
            EXPECT_EQ(::poll(&p, 1, 0), 0) << "a receive would not wait for data";
            char buffer[8] = {};
            ASSERT_EQ(QVSend(c, "bytes", 5, 0), 5);  // a receive would wait for ever for a send that failed
            EXPECT_EQ(QVRecv(peer, buffer, sizeof buffer, 0), 5);
            ASSERT_EQ(QVSend(peer, "reply", 5, 0), 5);
            EXPECT_EQ(QVRecv(c, buffer, sizeof buffer, 0), 5);
            EXPECT_EQ(std::string(buffer, 5), "reply");
            QVCloseSocket(&peer);
            QVCloseSocket(&c);
        }
    }
}

// The shutdown of a stream socket that has no connection fails with WSAENOTCONN, as on Winsock, and
// leaves the socket as it was: a listener, TCP or AF_UNIX, goes on listening (Linux stops it when the
// receiving side is named), and a TCP connect in progress goes on (Linux abandons it), its sends
// answering WSAENOTCONN meanwhile.
TEST(SocketWrappers, TheShutdownOfASocketWithoutAConnectionLeavesItAsItWas) {
    Listener full(0);
    std::vector<SOCKET> queued;
    for (int how : {SD_RECEIVE, SD_SEND, SD_BOTH}) {
        SCOPED_TRACE("shutdown " + std::to_string(how));
        const StreamListeners listening;
        for (const auto& listener : listening.entries()) {
            SCOPED_TRACE(listener.what);
            EXPECT_EQ(QVShutdown(listener.socket, how), SOCKET_ERROR);
            EXPECT_EQ(GetLastError(), DWORD(WSAENOTCONN));
            int accepting = 0;
            socklen_t size = sizeof accepting;
            EXPECT_EQ(::getsockopt(listener.socket, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size), 0);
            EXPECT_EQ(accepting, 1) << "the listener stopped";
            SOCKET client = QVSocket(listener.family, SOCK_STREAM, 0);
            EXPECT_EQ(QVConnectWithTimeout(client, listener.to, listener.length, 10), 0);
            SOCKET accepted = QVAccept(listener.socket, nullptr, nullptr);
            EXPECT_NE(accepted, INVALID_SOCKET);
            QVCloseSocket(&accepted);
            QVCloseSocket(&client);
        }

        SOCKET connecting = connect_in_progress(full, queued);
        ASSERT_NE(connecting, INVALID_SOCKET);
        EXPECT_EQ(QVShutdown(connecting, how), SOCKET_ERROR);
        EXPECT_EQ(GetLastError(), DWORD(WSAENOTCONN));
        tcp_info info{};
        socklen_t size = sizeof info;
        EXPECT_EQ(::getsockopt(connecting, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
        EXPECT_EQ(info.tcpi_state, TCP_SYN_SENT) << "the connect was abandoned";
        EXPECT_EQ(QVSend(connecting, "bytes", 5, 0), SOCKET_ERROR);
        EXPECT_EQ(GetLastError(), DWORD(WSAENOTCONN));
        QVCloseSocket(&connecting);
    }
    for (SOCKET& q : queued) QVCloseSocket(&q);
}

// The shutdown of a TCP connection reset by its peer answers WSAENOTCONN, and leaves the reset to
// the next receive, which answers WSAECONNRESET: Linux keeps the reset only as an error waiting to
// be read, which the shutdown does not take.
TEST(SocketWrappers, TheShutdownOfAResetConnectionLeavesTheResetToTheNextReceive) {
    Listener l(4);
    const sockaddr_in to = l.address();
    SOCKET c = QVSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(QVConnect(c, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    SOCKET peer = QVAccept(l.socket(), nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);
    const linger abortive{1, 0};
    EXPECT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    QVCloseSocket(&peer);
    EXPECT_TRUE(peer_gone(c));
    EXPECT_EQ(QVShutdown(c, SD_SEND), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAENOTCONN));
    char buffer[8];
    EXPECT_EQ(QVRecv(c, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), DWORD(WSAECONNRESET));
    QVCloseSocket(&c);
}

// A datagram socket shut down for sending answers WSAESHUTDOWN to a send and a send-to, connected
// or not, where Linux answers EPIPE, EDESTADDRREQ for a send with no peer, or first a refusal the
// network left pending; the shutdown of an unconnected one succeeds as on Winsock (Linux shuts it
// down, then answers ENOTCONN), and leaves a side it does not name working.
TEST(SocketWrappers, ADatagramSocketShutDownForSendingAnswersWinsocksCode) {
    Listener receiver(0, SOCK_DGRAM);
    sockaddr_in to = receiver.address();
    sockaddr_in refusing = closed_port();
    // refused: connected to a port nobody holds, with the refusal of a datagram pending.
    enum Peer { none, connected, refused };
    const struct {
        Peer peer;
        int how;
        DWORD code;  // 0: the datagrams go through
    } rows[] = {
        {connected, SD_SEND, WSAESHUTDOWN}, {connected, SD_BOTH, WSAESHUTDOWN},
        {none, SD_SEND, WSAESHUTDOWN},      {none, SD_BOTH, WSAESHUTDOWN},
        {refused, SD_SEND, WSAESHUTDOWN},   {none, SD_RECEIVE, 0},
    };
    const char* peers[] = {"unconnected", "connected", "refused"};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(peers[row.peer]) + ", shutdown " + std::to_string(row.how));
        SOCKET s = QVSocket(AF_INET, SOCK_DGRAM, 0);
        if (row.peer == connected) {
            ASSERT_EQ(QVConnect(s, as_address(to), sizeof to), 0);
        } else if (row.peer == refused) {
            ASSERT_EQ(QVConnect(s, as_address(refusing), sizeof refusing), 0);
            ASSERT_EQ(QVSend(s, "datagram", 8, 0), 8);
            pollfd p{s, 0, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the refusal did not come";
        }
        EXPECT_EQ(QVShutdown(s, row.how), 0);
        EXPECT_EQ(GetLastError(), 0u);
        std::vector<std::function<int()>> sends;
        if (row.peer != none || row.code != 0)
            sends.push_back([&] { return QVSend(s, "datagram", 8, 0); });
        sends.push_back([&] { return QVSendTo(s, "datagram", 8, 0, as_address(to), sizeof to); });
        for (const auto& send : sends) {
            if (row.code == 0) {
                EXPECT_EQ(send(), 8);
                char buffer[16];
                pollfd p{receiver.socket(), POLLIN, 0};
                EXPECT_EQ(::poll(&p, 1, 5000), 1) << "nothing arrived";
                EXPECT_EQ(::recv(receiver.socket(), buffer, sizeof buffer, 0), 8);
            } else {
                EXPECT_EQ(send(), SOCKET_ERROR);
                EXPECT_EQ(GetLastError(), row.code);
            }
        }
        QVCloseSocket(&s);
    }
}

TEST(SocketWrappers, StartupAndCleanup) {
    EXPECT_EQ(QVSocketStartup(), 0);
    EXPECT_EQ(QVSocketCleanup(), 0);
}

}  // namespace
