/*
 * Exercises the Winsock calls that the platform layer offers on a POSIX host: start-up counting,
 * the mapping of errno to WSA codes, stream sockets over loopback, and host and service look-ups
 * read from table files in an emulated Windows folder. The Loopback tests each get a fresh
 * listener on a port the kernel picks and play both ends of the connection from one thread. The
 * Hosts tests write their tables beneath a temporary root first, and the look-ups then read them
 * there. The last error and the resolver switch outlast the call that set them, so an error is
 * read straight after its call and a test that switches the resolver off switches it on again at
 * its end.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "platform/win32/machine.h"
#include "platform/win32/winsock.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

std::string dotted(const char* addr) {
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, addr, buf, sizeof buf);
}

// The refused 1.0 request must not count: two starts succeed, two cleanups match them, and the
// third cleanup finds nothing left to close. Had the refusal been counted, the third would
// succeed.
TEST(Winsock, StartupAndCleanupAreCounted) {
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(Winsock, LastErrorFollowsWinsockCodes) {
    WSASetLastError(WSAEWOULDBLOCK);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    WSASetLastError(WSAHOST_NOT_FOUND);  // a code with no errno of its own
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    errno = ECONNREFUSED;  // a later failing call answers instead
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    // Several errno values share one Winsock code. A pending connect is EINPROGRESS in POSIX but
    // WSAEWOULDBLOCK in Winsock, and EPIPE reads as a reset connection. Zero stays zero, so no
    // error is not turned into a code.
    struct Case {
        int err, wsa;
    } cases[] = {{EINPROGRESS, WSAEWOULDBLOCK}, {EAGAIN, WSAEWOULDBLOCK}, {ECONNRESET, WSAECONNRESET},
                 {EPIPE, WSAECONNRESET},        {ETIMEDOUT, WSAETIMEDOUT},  {EINTR, WSAEINTR},
                 {EBADF, WSAEBADF},             {ENOTSOCK, WSAENOTSOCK},    {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(win32::wsa_error_from_errno(c.err), c.wsa) << c.err;
}

// Whether a connection waits on the listener, within a tenth of a second.
bool has_pending_connection(SOCKET listener) {
    // select gives 0 only when the time runs out. An error, -1, therefore also reads as a pending
    // connection, which fails the callers' EXPECT_FALSE instead of letting it pass unnoticed.
    fd_set pending;
    FD_ZERO(&pending);
    FD_SET(listener, &pending);
    timeval tv = {0, 100000};
    return select(listener + 1, &pending, nullptr, nullptr, &tv) != 0;
}

// The kernel completes connections into the listen backlog, so a blocking connect returns before
// the test calls accept, and one thread can serve as both client and server.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(listener_, INVALID_SOCKET);
        // The port stays zero from the initialiser, which makes bind choose a free one, so test
        // runs side by side do not clash.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t len = sizeof addr_;
        // Reads back the port that bind chose; the tests connect to addr_ and would otherwise aim
        // at port zero.
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&addr_), &len), 0);
    }
    // The result is not checked, because RefusedConnection closes the listener itself and leaves
    // INVALID_SOCKET here.
    void TearDown() override { closesocket(listener_); }
    SOCKET listener_ = INVALID_SOCKET;
    sockaddr_in addr_{};
};

TEST_F(Loopback, NonBlockingConnectSelectAndData) {
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    // The argument is 32 bits wide, like the u_long of Winsock, while a long on 64-bit Linux has
    // 64 bits.
    uint32_t on = 1;
    ASSERT_EQ(ioctlsocket(c, FIONBIO, &on), 0);
    int rc = connect(c, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
    // A loopback connect may finish at once even on a non-blocking socket, so success is accepted
    // too and only the code of a failure is checked.
    if (rc == SOCKET_ERROR) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(c, &writable);
    timeval tv = {10, 0};
    // A connecting socket turns writable when the attempt ends, and select returns the number of
    // ready sockets, here one.
    ASSERT_EQ(select(c + 1, nullptr, &writable, nullptr, &tv), 1);
    SOCKET s = accept(listener_, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    const char msg[] = "27(TOLV_ADM_SRV)";
    // The terminator is not sent: sizeof msg is 17 and the text is 16 bytes, the count that
    // FIONREAD and recv must report below.
    EXPECT_EQ(send(c, msg, int(sizeof msg - 1), 0), int(sizeof msg - 1));
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // Linux select lowers tv to the time left, so this wait gets what remains of the ten seconds.
    // It must come before FIONREAD, which would otherwise count bytes that have not arrived yet.
    ASSERT_EQ(select(s + 1, &readable, nullptr, nullptr, &tv), 1);
    uint32_t waiting = 0;
    ASSERT_EQ(ioctlsocket(s, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, sizeof msg - 1);
    char buf[64];
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), ssize_t(sizeof msg - 1));
    // Nothing was sent towards c and it is still non-blocking, so recv fails at once; on a
    // blocking socket this line would hang.
    EXPECT_EQ(recv(c, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    uint32_t off = 0;
    EXPECT_EQ(ioctlsocket(c, FIONBIO, &off), 0);
    // An ioctl command that the call does not support is reported as WSAEINVAL, where a plain
    // Linux ioctl sets ENOTTY.
    EXPECT_EQ(ioctlsocket(c, 0x1234, &off), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    closesocket(s);
    closesocket(c);
}

TEST_F(Loopback, SendingToAClosedPeerFailsWithoutSigpipe) {
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0);
    SOCKET s = accept(listener_, nullptr, nullptr);
    closesocket(s);
    const std::string block(65536, 'x');
    const unsigned char bytes[4] = {1, 2, 3, 4};
    int rc = 0;
    // The first sends may succeed, since the kernel only queues the bytes and learns of the closed
    // peer when its reset comes back. The loop sends until one fails, with 100 rounds as the
    // limit.
    for (int i = 0; i < 100 && rc != SOCKET_ERROR; ++i) {
        rc = send(c, block.data(), int(block.size()), 0);
        if (rc != SOCKET_ERROR) rc = send(c, bytes, 4, 0);  // the byte-pointer form
    }
    ASSERT_EQ(rc, SOCKET_ERROR);
    // The kernel may report EPIPE or ECONNRESET, depending on when the reset arrives; both map to
    // this code.
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    // An unblocked SIGPIPE with its default action would have ended the process before this point.
    // The pending set also shows one that was raised while blocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    closesocket(c);
}

TEST_F(Loopback, RefusedConnection) {
    // The port was listening a moment ago, so after the close a connect to it is refused. Clearing
    // listener_ keeps TearDown from closing a descriptor number that the kernel may have handed
    // out again.
    sockaddr_in closed = addr_;
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&closed), sizeof closed), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(c);
}

// win32::connect refuses 0.0.0.0 as Winsock does, blocking or not, and never reaches the listener
// on 127.0.0.1 that the POSIX connect would take it to; other addresses connect as before.
TEST_F(Loopback, AConnectToTheUnspecifiedAddressIsRefused) {
    // Keeps the listener's port, so that only the address can be the cause of the refusal.
    sockaddr_in any = addr_;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    for (uint32_t non_blocking : {0u, 1u}) {
        SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
        SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(ioctlsocket(c, FIONBIO, &non_blocking), 0);
        EXPECT_EQ(win32::connect(c, reinterpret_cast<sockaddr*>(&any), sizeof any), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
        EXPECT_EQ(errno, EADDRNOTAVAIL);
        closesocket(c);
    }
    // Must run before the successful connect below, which itself leaves a connection waiting on
    // the listener.
    EXPECT_FALSE(has_pending_connection(listener_)) << "the listener was reached";
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(win32::connect(c, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0);
    closesocket(c);
}

// win32::connect refuses the IPv6 forms of the unspecified address, :: and ::ffff:0.0.0.0, as it
// refuses 0.0.0.0, at the full length and at the 24 bytes without the scope id that Linux takes as
// well: a listener bound to every address, which Linux would take them to, is never reached, and ::1
// connects as before. A shorter length is the kernel's to refuse.
TEST(Winsock, AConnectToAnIPv6UnspecifiedAddressIsRefused) {
    SOCKET listener = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 bound{};
    bound.sin6_family = AF_INET6;
    bound.sin6_addr = in6addr_any;
    // A host may lack IPv6 at either step, so the socket is closed only if it was created, and the
    // test is skipped rather than failed.
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        if (listener != INVALID_SOCKET) closesocket(listener);
        GTEST_SKIP() << "this host has no IPv6";
    }
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // The full structure has 28 bytes: 2 for the family, 2 for the port, 4 for the flow label, 16
    // for the address and 4 for the scope id. Without the scope id 24 remain, and 23 cuts into the
    // address.
    const struct {
        socklen_t length;
        int error;
    } lengths[] = {{sizeof(sockaddr_in6), WSAEADDRNOTAVAIL}, {24, WSAEADDRNOTAVAIL}, {23, WSAEINVAL}};
    for (const char* address : {"::", "::ffff:0.0.0.0"}) {
        for (const auto& l : lengths) {
            SCOPED_TRACE(std::string(address) + ", length " + std::to_string(l.length));
            sockaddr_in6 to = bound;
            ASSERT_EQ(inet_pton(AF_INET6, address, &to.sin6_addr), 1);
            SOCKET c = socket(AF_INET6, SOCK_STREAM, 0);
            EXPECT_EQ(win32::connect(c, reinterpret_cast<sockaddr*>(&to), l.length), SOCKET_ERROR);
            EXPECT_EQ(WSAGetLastError(), l.error);
            closesocket(c);
        }
    }
    EXPECT_FALSE(has_pending_connection(listener)) << "the listener was reached";
    sockaddr_in6 loopback = bound;
    loopback.sin6_addr = in6addr_loopback;
    SOCKET c = socket(AF_INET6, SOCK_STREAM, 0);
    EXPECT_EQ(win32::connect(c, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
    closesocket(c);
    closesocket(listener);
}

// root_ is declared before etc_, so the temporary root exists when its path is read.
// ensure_machine runs before the tables are written because std::ofstream creates no folders, and
// each stream closes at the end of its statement, leaving the text on disk for the look-ups.
class Hosts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::ensure_machine());
        for (const auto& [file, text] : kTables) std::ofstream(etc_ + file) << text;
    }
    // The rows mix good and bad input: comments, a tab as separator, a name repeated in another
    // case, an IPv6 address, a line without a name and a port above 65535.
    // AHostileTableFileHasNoEntries uses the same names and texts again.
    static constexpr std::pair<const char*, const char*> kTables[] = {
        {"hosts",
         "# agent hosts\n"
         "10.1.2.3   agenthost.example.com agenthost   # the agent\n"
         "10.1.2.4\tAgentHost\n"
         "::1 agenthost\n"
         "bad-line\n"
         "10.9.9.9 adminserver\n"},
        {"services",
         "qeladmin   5510/tcp   adminsvc   # admin service\n"
         "qeladmin   5511/udp\n"
         "broken     99999/tcp\n"},
    };
    TempAgentRoot root_;
    const std::string etc_ = root_.path() + "/c/WINDOWS/system32/drivers/etc/";
};

// Names match in any case, and the lines for one host merge: the first gives the official name and
// alias, and both IPv4 addresses follow in file order. The ::1 line adds nothing to an AF_INET
// answer, and the second line's AgentHost does not repeat the alias.
TEST_F(Hosts, ForwardAndReverseLookUpsReadTheEmulatedFile) {
    hostent* h = win32::gethostbyname("AGENTHOST");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "agenthost.example.com");
    ASSERT_NE(h->h_aliases[0], nullptr);
    EXPECT_STREQ(h->h_aliases[0], "agenthost");
    EXPECT_EQ(h->h_aliases[1], nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[1], nullptr);
    EXPECT_EQ(dotted(h->h_addr_list[0]), "10.1.2.3");
    EXPECT_EQ(dotted(h->h_addr_list[1]), "10.1.2.4");
    EXPECT_EQ(h->h_addr_list[2], nullptr);

    in_addr a;
    inet_pton(AF_INET, "10.9.9.9", &a);
    hostent* r = win32::gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->h_name, "adminserver");
    // An AF_INET6 reverse look-up is refused as a bad argument, not answered as an unknown host.
    EXPECT_EQ(win32::gethostbyaddr(reinterpret_cast<const char*>(&a), 16, AF_INET6), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

// With fewer than four parts the last one fills the remaining bytes: in 1.2.3 the 3 covers two
// bytes and gives 0.3, and in 127.1 the 1 covers three and gives 0.0.1. The host name is the text
// as passed.
TEST_F(Hosts, DottedTextIsAnAddress) {
    struct Case {
        const char* text;
        const char* address;
    } cases[] = {{"10.1.2.3", "10.1.2.3"}, {"1.2.3", "1.2.0.3"}, {"127.1", "127.0.0.1"}};
    for (const Case& c : cases) {
        hostent* h = win32::gethostbyname(c.text);
        ASSERT_NE(h, nullptr) << c.text;
        EXPECT_STREQ(h->h_name, c.text);
        EXPECT_EQ(dotted(h->h_addr_list[0]), c.address);
    }
    char name[256];
    ASSERT_EQ(win32::gethostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    // One byte has room for the terminator alone, and the name was just shown not to be empty.
    EXPECT_EQ(win32::gethostname(name, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

// The checks are all EXPECT, so a failed one still reaches the last line, which turns the resolver
// on again for the tests that follow.
TEST_F(Hosts, WithoutTheSystemResolverOnlyTheHostsFileAnswers) {
    win32::set_system_resolver(false);
    EXPECT_EQ(win32::gethostbyname("localhost"), nullptr);  // not in the emulated hosts file
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    in_addr a;
    inet_pton(AF_INET, "127.0.0.1", &a);
    EXPECT_EQ(win32::gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_NE(win32::gethostbyname("adminserver"), nullptr);
    EXPECT_NE(win32::gethostbyname("10.7.7.7"), nullptr);  // a dotted address needs no resolver
    win32::set_system_resolver(true);
}

// The protocol picks between the two qeladmin lines, 5510 for tcp and 5511 for udp, and a null
// protocol accepts either. An alias finds the entry but s_name is the official name. s_port is an
// int holding the port in network order, hence the cast before ntohs.
TEST_F(Hosts, ServicesReadTheEmulatedFile) {
    servent* s = win32::getservbyname("QELADMIN", "tcp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ntohs(uint16_t(s->s_port)), 5510);
    EXPECT_STREQ(s->s_proto, "tcp");
    s = win32::getservbyname("adminsvc", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->s_name, "qeladmin");
    s = win32::getservbyname("qeladmin", "udp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ntohs(uint16_t(s->s_port)), 5511);
}

// A folder, FIFO, device or oversized file in the place of hosts or services has no entries: the
// look-up answers as without the file, at once.
TEST_F(Hosts, AHostileTableFileHasNoEntries) {
    alarm(60);  // a look-up that waited on the FIFO or read the device would not come back
    win32::set_system_resolver(false);
    in_addr a;
    inet_pton(AF_INET, "10.9.9.9", &a);
    for (const auto& kind : hostile::kKinds) {
        SCOPED_TRACE(kind.what);
        for (const auto& [file, text] : kTables) {
            // Clears what stands at the path, first the table from SetUp and later the object of
            // the previous round, so the next kind can be made there.
            hostile::remove(etc_ + file);
            ASSERT_TRUE(hostile::make(kind.kind, etc_ + file, text));
        }
        EXPECT_EQ(win32::gethostbyname("agenthost"), nullptr);
        EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
        EXPECT_EQ(win32::gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET), nullptr);
        EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
        EXPECT_EQ(win32::getservbyname("qeladmin", "tcp"), nullptr);  // nor in the system's file
        EXPECT_EQ(WSAGetLastError(), WSANO_DATA);
        // The look-ups must leave the object in place, neither removing it nor writing a fresh
        // table over it.
        for (const auto& [file, text] : kTables)
            EXPECT_TRUE(hostile::still_there(kind.kind, etc_ + file));
    }
    win32::set_system_resolver(true);
    // Cancels the timer, which would otherwise end the process during a later test.
    alarm(0);
}

}  // namespace
