// The socket wrappers and connect with a time-out, on loopback only.
#include "hostenroll/host/sockets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cstring>
#include <string>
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

// Winsock refuses a connect to 0.0.0.0 with WSAEADDRNOTAVAIL; the listener on 127.0.0.1, which a
// Linux socket would reach instead, sees no connection.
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

TEST(SocketWrappers, StartupAndCleanup) {
    EXPECT_EQ(QVSocketStartup(), 0);
    EXPECT_EQ(QVSocketCleanup(), 0);
}

}  // namespace
