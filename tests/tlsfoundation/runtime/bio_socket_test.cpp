// The socket kind over a socketpair and over loopback TCP.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/win32/winsock.h"
#include "test_support.h"

namespace {

using runtime_test::RuntimeTest;

// The verdict depends on the result and the error together. A result of 0 with SIO_ERR_AGAIN is
// retried, while 0 without an error is a close. Results 5 and -2 are refused even with
// SIO_ERR_AGAIN, so a stale error code after a successful call cannot cause a retry.
TEST(SocketRetry, OnlyWouldBlockAndInterruptedCallsAreRetried) {
    struct Case {
        int result, error;
        bool retry;
    };
    const Case cases[] = {
        {-1, WSAEWOULDBLOCK, true}, {-1, SIO_ERR_AGAIN, true}, {-1, SIO_ERR_INTR, true},
        {-1, WSAEINTR, true},       {0, SIO_ERR_AGAIN, true},  {-1, 0, true},  // -1 with no error
        {0, 0, false},              // orderly close
        {-1, WSAECONNRESET, false}, {-1, WSAESHUTDOWN, false}, {-1, ECONNRESET, false},
        {5, SIO_ERR_AGAIN, false},      {-2, SIO_ERR_AGAIN, false},
    };
    for (const Case& c : cases) EXPECT_EQ(SIO_is_retryable(c.result, c.error), c.retry) << c.result << " " << c.error;
}

// Waits at most 5 seconds. poll returns 1 when the descriptor has an event, 0 on timeout and -1 on
// failure. Hang-ups and errors are reported even though just POLLIN is asked for, so this also
// returns true once a reset arrives.
bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
}

class SocketBio : public RuntimeTest {
protected:
    // Tests that release b themselves set it to null first, so that this does not release it
    // twice.
    void TearDown() override {
        BIO_release(b);
        for (int fd : {peer, listener})
            if (fd >= 0) ::close(fd);
        RuntimeTest::TearDown();
    }
    // b over one end of a socketpair; peer is the other end.
    void make_pair() {
        // BIO_CLOSE hands fds[0] to the BIO, which closes it on release. The fixture therefore
        // keeps and closes just the other end.
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer = fds[1];
        b = BIO_new(BIO_socket_method());
        ASSERT_EQ(BIO_ctrl(b, BIO_CTRL_SET_SOCKET, BIO_CLOSE, &fds[0]), 1);
    }
    // b over a loopback TCP client; peer is the accepted server side.
    void make_tcp() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one.
        // getsockname then writes the chosen port back into addr, and connect uses it.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        int client = ::socket(AF_INET, SOCK_STREAM, 0);
        // One thread can connect before it accepts because the kernel completes the handshake into
        // the listen backlog.
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        b = BIO_new(BIO_socket_method());
        ASSERT_EQ(BIO_ctrl(b, BIO_CTRL_SET_SOCKET, BIO_CLOSE, &client), 1);
    }
    void close_peer() {
        ::close(peer);
        // With -1 here TearDown skips the descriptor. Closing the same number twice could hit an
        // unrelated descriptor that has since been given that number.
        peer = -1;
    }
    BIO* b = nullptr;
    // For both descriptors -1 means none.
    int peer = -1;
    int listener = -1;
};

TEST_F(SocketBio, WouldBlockSetsRetryAndDataFlowsBothWays) {
    for (bool tcp : {false, true}) {
        // b is still null on the first pass. On the second this drops the socketpair BIO, so the
        // byte counters checked below start again from zero.
        BIO_release(b);
        if (peer >= 0) close_peer();
        tcp ? make_tcp() : make_pair();
        EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_SET_NBIO, 1, nullptr), 1);
        char buf[16];
        // The peer has sent nothing yet, so the non-blocking read has to report would-block, with
        // the flags naming the direction to wait for.
        EXPECT_EQ(BIO_read(b, buf, sizeof buf), -1);
        EXPECT_EQ(b->flags, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
        EXPECT_EQ(BIO_write(b, "hello", 5), 5);
        // A successful call clears the retry flags that the failed read left behind.
        EXPECT_EQ(b->flags, 0);
        ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 5);
        ASSERT_EQ(::send(peer, "reply\n", 6, 0), 6);
        // Loopback TCP may deliver a moment after send returns. Without this wait the non-blocking
        // read could come too early and return -1.
        ASSERT_TRUE(wait_readable(BIO_ctrl(b, BIO_CTRL_GET_SOCKET, 0, nullptr)));
        EXPECT_EQ(BIO_read(b, buf, sizeof buf), 6);
        EXPECT_EQ(std::string(buf, 6), "reply\n");
        EXPECT_EQ(BIO_read(b, nullptr, 4), 0);  // a null buffer reads nothing
        EXPECT_EQ(BIO_puts(b, "put"), 3);
        // Five bytes of "hello" and three of "put" make 8. The would-block read and the
        // null-buffer read add nothing to num_read, which stays at the 6 bytes of the reply.
        EXPECT_EQ(b->num_write, 8u);
        EXPECT_EQ(b->num_read, 6u);
        // A would-block result is not an error, so it must leave the queue empty.
        EXPECT_EQ(ERR_peek_oldest(), 0u) << tcp;
    }
}

TEST_F(SocketBio, AFullSendBufferSetsWriteRetry) {
    make_pair();
    BIO_ctrl(b, BIO_CTRL_SET_NBIO, 1, nullptr);
    const std::string chunk(65536, 'f');
    int result = 1;
    // The peer never reads, so the send buffer fills up. A partial write returns a positive count
    // and the loop goes on until a write returns -1. The bound of 1000 chunks, about 65 MB, keeps
    // the test finite if that never happens.
    for (int i = 0; i < 1000 && result > 0; ++i) result = BIO_write(b, chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(b->flags, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
}

TEST_F(SocketBio, AnOrderlyCloseReadsZeroWithoutRetry) {
    for (bool tcp : {false, true}) {
        BIO_release(b);
        tcp ? make_tcp() : make_pair();
        close_peer();
        char buf[8];
        // The socket is left in blocking mode, so the read itself waits for the close to arrive
        // and no poll is needed.
        EXPECT_EQ(BIO_read(b, buf, sizeof buf), 0) << tcp;
        EXPECT_EQ(b->flags, 0) << tcp;
    }
}

TEST_F(SocketBio, AResetIsNotRetried) {
    make_tcp();
    // Lingering switched on with a timeout of 0 makes close drop the connection with a reset
    // instead of the usual orderly shutdown.
    linger abortive{1, 0};
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    close_peer();  // sends a reset
    ASSERT_TRUE(wait_readable(BIO_ctrl(b, BIO_CTRL_GET_SOCKET, 0, nullptr)));
    char buf[8];
    EXPECT_EQ(BIO_read(b, buf, sizeof buf), -1);
    EXPECT_EQ(SIO_get_last_error(), WSAECONNRESET);
    EXPECT_EQ(b->flags, 0);
}

// Writing to a closed socket raises SIGPIPE by default, which would end the whole test program.
// Reaching the checks after the loop is therefore part of what is tested.
TEST_F(SocketBio, WritingAfterThePeerClosedFailsWithoutKillingTheProcess) {
    for (bool tcp : {false, true}) {
        BIO_release(b);
        tcp ? make_tcp() : make_pair();
        close_peer();
        // TCP may take the first write before the peer's reset arrives; the next ones fail.
        int result = 1;
        for (int i = 0; i < 50 && result > 0; ++i) {
            result = BIO_write(b, "after close", 11);
            // The pause gives the reset time to arrive. Fifty rounds of 10 ms bound the wait to
            // about half a second.
            if (result > 0) ::usleep(10000);
        }
        EXPECT_EQ(result, -1) << tcp;
        EXPECT_EQ(SIO_get_last_error(), WSAECONNRESET) << tcp;  // EPIPE and ECONNRESET alike
        EXPECT_EQ(b->flags, 0) << tcp;
    }
}

TEST_F(SocketBio, SocketControlsAndOwnership) {
    b = BIO_new(BIO_socket_method());
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_GET_SOCKET, 0, nullptr), -1);  // not initialised
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = fds[1];
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_SET_SOCKET, BIO_NOCLOSE, &fds[0]), 1);
    // The start value is neither a descriptor nor the -1 of an unset socket, so the check below
    // passes just when the call stores something.
    int got = -5;
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_GET_SOCKET, 0, &got), fds[0]);
    EXPECT_EQ(got, fds[0]);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_GET_CLOSE, 0, nullptr), BIO_NOCLOSE);
    struct Case {
        int cmd;
        int32_t result;
    };
    for (const Case c : {Case{BIO_CTRL_RESET, 1}, Case{BIO_CTRL_FLUSH, 1}, Case{BIO_CTRL_DUP, 1},
                         Case{BIO_CTRL_FILE_SEEK, 1}, Case{BIO_CTRL_PENDING, 0}, Case{BIO_CTRL_EOF, 0}})
        EXPECT_EQ(BIO_ctrl(b, c.cmd, 0, nullptr), c.result) << c.cmd;
    char c;
    EXPECT_EQ(BIO_gets(b, &c, 1), -2);  // the socket kind has no gets
    ERR_clear_queue();
    BIO_release(b);  // not owned: the socket stays open
    b = nullptr;
    // F_GETFD fails on a closed descriptor, which makes it a cheap test for whether the number is
    // still open.
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);

    // The same descriptor goes into a second BIO, this time with BIO_CLOSE, so the two releases
    // differ in ownership alone.
    b = BIO_new(BIO_socket_method());
    BIO_ctrl(b, BIO_CTRL_SET_SOCKET, BIO_CLOSE, &fds[0]);
    BIO_release(b);  // owned: shut and closed
    b = nullptr;
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
}

TEST_F(SocketBio, AFailedNonBlockingSwitchQueuesTheSystemError) {
    b = BIO_new(BIO_socket_method());
    // Duplicating and closing at once gives a descriptor number that is no longer open. Nothing
    // may open a file before the checks below, or the number could become valid again.
    int closed = ::dup(0);
    ::close(closed);
    BIO_ctrl(b, BIO_CTRL_SET_SOCKET, BIO_NOCLOSE, &closed);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_SET_NBIO, 1, nullptr), 0);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_SYS, SYS_F_IOCTLSOCKET, WSAEBADF));
    uint32_t on = 1;
    EXPECT_EQ(SIO_socket_ioctl(closed, SIO_nbio_command(), &on), SOCKET_ERROR);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_SYS, SYS_F_IOCTLSOCKET, WSAEBADF));
    // The descriptor is still closed here, so getting WSAEINVAL instead of WSAEBADF shows that the
    // command is judged before the descriptor matters.
    EXPECT_EQ(SIO_socket_ioctl(closed, 0x7fff, &on), SOCKET_ERROR);  // not a command the layer knows
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_SYS, SYS_F_IOCTLSOCKET, WSAEINVAL));
}

}  // namespace
