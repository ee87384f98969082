// TCP connect of the TLS layer on loopback: a listener, a closed port, a listener whose queue is
// full (silent: SYNs go unanswered), an unknown name; and the socket check before the close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "hostenroll/host/sockets.h"
#include "hostenroll/tls/ssl_layer.h"
#include "platform/win32/machine.h"
#include "tests/hostenroll/tls/tls_test_support.h"
#include "tests/platform/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

using Listener = tls_test::LoopbackListener;

// A port nobody listens on.
int32_t closed_port() {
    Listener l;
    return l.port;
}

class SslTcp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::ensure_machine());
        win32::set_system_resolver(false);
    }
    void TearDown() override {
        win32::set_system_resolver(true);
        SslSetConnectTimeout(2);
    }
    TempAgentRoot root_;
};

TEST_F(SslTcp, ConnectsAndLeavesABlockingSocket) {
    Listener listener;
    SOCKET s = 12345;
    ASSERT_EQ(SslTcpConnect(nullptr, listener.port, &s, kLoopback, 0), 0);
    EXPECT_EQ(::fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    linger l{};
    socklen_t n = sizeof l;
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &n), 0);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 10);
    ::close(s);

    ASSERT_EQ(SslTcpConnect("127.0.0.1", listener.port, &s, 0, 1), 0);  // by name
    ::close(s);
    ASSERT_EQ(SslTcpConnectBlocking("127.0.0.1", listener.port, &s), 0);
    ::close(s);
}

TEST_F(SslTcp, RefusedConnectionFailsAtOnceWithTheFailoverCode) {
    SslSetConnectTimeout(10);
    SOCKET s = 12345;
    const auto start = Clock::now();
    EXPECT_EQ(SslTcpConnect(nullptr, closed_port(), &s, kLoopback, 0), kSslConnectFailed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(SslTcpConnectBlocking("127.0.0.1", closed_port(), &s), kSslConnectFailed);
    EXPECT_EQ(s, INVALID_SOCKET);
}

TEST_F(SslTcp, SilentListenerTimesOut) {
    // With a backlog of 0 and its queue filled, the listener answers no further SYN.
    Listener listener(0);
    std::vector<SOCKET> queued;
    for (int i = 0; i < 4; ++i) {
        SOCKET q = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = kLoopback;
        a.sin_port = htons(uint16_t(listener.port));
        ::connect(q, reinterpret_cast<sockaddr*>(&a), sizeof a);
        queued.push_back(q);
    }
    SslSetConnectTimeout(1);
    SOCKET s = 12345;
    const auto start = Clock::now();
    EXPECT_EQ(SslTcpConnect(nullptr, listener.port, &s, kLoopback, 0), kSslConnectFailed);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(s, INVALID_SOCKET);
    for (SOCKET q : queued) ::close(q);
}

TEST_F(SslTcp, UnknownHostName) {
    SOCKET s = 12345;
    EXPECT_EQ(SslTcpConnect("no-such-host.invalid", 1, &s, 0, 1), kSslHostNotFound);
    EXPECT_EQ(SslTcpConnectBlocking("no-such-host.invalid", 1, &s), kSslHostNotFound);
    EXPECT_EQ(s, INVALID_SOCKET);
}

TEST_F(SslTcp, SocketUsableForAnOpenConnectionNotForAClosedSocket) {
    Listener listener;
    SOCKET s = INVALID_SOCKET;
    ASSERT_EQ(SslTcpConnect(nullptr, listener.port, &s, kLoopback, 0), 0);
    EXPECT_NE(SslSocketUsable(s), 0);
    // The peer closed: readable and writable, the peek succeeds; the close exchange may still run.
    const int peer = ::accept(listener.fd, nullptr, nullptr);
    ::close(peer);
    EXPECT_NE(SslSocketUsable(s), 0);
    ::close(s);
    EXPECT_EQ(SslSocketUsable(s), 0);
}

}  // namespace
