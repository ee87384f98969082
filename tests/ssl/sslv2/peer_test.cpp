// This engine against an independent SSL 2.0 implementation (sslv2_peer.py, pycryptodome under
// Debian's /usr/bin/python3) in both roles: every usable suite with application data, resumption,
// client certificates, 3-byte headers, and a peer whose MAC is wrong.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "tests/ssl/sslv2/sslv2_fixture.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits the environment.
extern char** environ;

namespace {

using namespace sslv2_test;

// Limits a single wait, not a whole test: line() starts it afresh for each poll, and wait_exit()
// spends it in steps of 10 ms.
constexpr int kTimeoutMs = 30000;

// The Python peer as a child process whose standard output is read line by line; killed when done.
class Peer {
public:
    // Takes the arguments by value because the interpreter and script are put in front of them and
    // argv then points into these same strings.
    explicit Peer(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", source_path("tests/ssl/sslv2/sslv2_peer.py")});
        int pipe_fd[2];
        EXPECT_EQ(pipe(pipe_fd), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the write end becomes standard output, and the read end, which belongs to
        // the parent, is closed.
        posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
        std::vector<char*> argv;
        // The pointers stay valid because args is not changed after this loop. posix_spawn needs
        // the closing null pointer, and it does not search PATH, hence the full path to the
        // interpreter.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held its own copy of the write end, read() would not report the end of
        // output after the child exits.
        close(pipe_fd[1]);
        out_ = pipe_fd[0];
    }
    ~Peer() {
        // Skipped once wait_exit() has collected the child and set pid_ to -1; kill() with -1
        // would signal every process it may reach. The waitpid after the kill keeps the child from
        // staying behind as a zombie.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // The next line of output, or "" at the end or after the time limit.
    std::string line() {
        for (;;) {
            // The buffer is searched before any reading, since one read may bring several lines.
            // With "a\nb\n" buffered, two calls return "a" and "b" without touching the pipe.
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, kTimeoutMs) <= 0) return "";
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            // A last line without a newline is not returned; it stays in buffer_.
            if (n <= 0) return "";
            buffer_.append(chunk, size_t(n));
        }
    }
    // Gives the exit status, -1 if a signal ended the child, or -2 if it is still running after
    // 3000 tries of 10 ms, which is 30 seconds. After -2 pid_ is kept, so the destructor still
    // kills the child.
    int wait_exit() {
        int status = 0;
        for (int i = 0; i < kTimeoutMs / 10; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -2;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Returns -1 if the connection fails, with the socket already closed, so the caller has nothing to
// clean up.
int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // A peer that falls silent makes a read fail after 30 seconds, so the test fails and does not
    // hang.
    timeval t{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return fd;
}

// Waits for the peer to announce the port it listens on, so this must be the first line read from
// it. Returns 0 if the line has another form, which the callers' later steps cannot use.
int start_peer_server(Peer& peer) {
    const std::string l = peer.line();
    int port = 0;
    EXPECT_EQ(std::sscanf(l.c_str(), "PORT %d", &port), 1) << l;
    return port;
}

// One client connection against the peer server: handshake, a message, its echo.
struct ClientRun {
    int handshake = 0;
    // Stays -1 unless the handshake completes, so a failure cannot be taken for a full handshake,
    // which is 0.
    int hit = -1;
    std::string echo;
    std::vector<int> reasons;
};

ClientRun run_client(SSL_CTX* ctx, int port, SSL_SESSION* session, const std::string& message) {
    ClientRun run;
    const int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    SslPtr ssl(SSL_NEW(ctx));
    SSL_SET_FD(ssl.get(), fd);
    SSL_BECOME_CLIENT(ssl.get());
    // The session must be set before the handshake, because the client hello is where it is
    // offered. Null asks for a full handshake.
    if (session) SSL_SET_SESSION(ssl.get(), session);
    run.handshake = SSL_DO_HANDSHAKE(ssl.get());
    if (run.handshake == 1) {
        run.hit = ssl->hit;
        EXPECT_EQ(SSL_WRITE(ssl.get(), message.data(), int(message.size())), int(message.size()));
        const std::string want = "echo:" + message;
        // The echo may be spread over several records, so reading goes on until it is complete. An
        // error or the end stops the loop, and the short echo then fails the caller's comparison.
        while (run.echo.size() < want.size()) {
            char buf[20000];
            const int n = SSL_READ_DATA(ssl.get(), buf, sizeof buf);
            if (n <= 0) break;
            run.echo.append(buf, size_t(n));
        }
    }
    run.reasons = drain_reasons();
    // The descriptor is closed by hand here; the connection object itself goes when the function
    // returns.
    close(fd);
    return run;
}

class PeerSuites : public ::testing::TestWithParam<std::string> {};

TEST_P(PeerSuites, OurClientAgainstThePeerServerWithResumption) {
    Peer peer({"server", "--cert", fixture_path("server.cert.der"), "--key", fixture_path("server.key.der"),
               "--connections", "2", "--ciphers", GetParam()});
    const int port = start_peer_server(peer);
    ASSERT_GT(port, 0);
    CtxPtr ctx = make_ctx(SSLV2_CLIENT_TABLE(), GetParam().c_str(), nullptr);
    ASSERT_TRUE(ctx);
    // More than fits in one record, so both directions are cut and joined again.
    const std::string message(25000, 'm');
    // The first connection keeps its session for the second.
    SslPtr first(SSL_NEW(ctx.get()));
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    SSL_SET_FD(first.get(), fd);
    SSL_BECOME_CLIENT(first.get());
    ASSERT_EQ(SSL_DO_HANDSHAKE(first.get()), 1) << ::testing::PrintToString(drain_reasons());
    ASSERT_EQ(SSL_WRITE(first.get(), message.data(), int(message.size())), int(message.size()));
    std::string echo;
    // The 5 is the length of "echo:".
    while (echo.size() < message.size() + 5) {
        char buf[20000];
        const int n = SSL_READ_DATA(first.get(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        echo.append(buf, size_t(n));
    }
    EXPECT_EQ(echo, "echo:" + message);
    close(fd);
    EXPECT_EQ(peer.line(), "OK " + GetParam() + " hit=0");

    // The session still belongs to first, which is why this connection was not made through
    // run_client: there it would have gone with the connection on return.
    const ClientRun second = run_client(ctx.get(), port, first->session, "again");
    EXPECT_EQ(second.handshake, 1) << ::testing::PrintToString(second.reasons);
    EXPECT_EQ(second.hit, 1);
    EXPECT_EQ(second.echo, "echo:again");
    EXPECT_EQ(peer.line(), "OK " + GetParam() + " hit=1");
    // The peer was told to serve two connections and ends by itself after them.
    EXPECT_EQ(peer.wait_exit(), 0);
}

// Our server on a loopback port, serving one connection per call on a thread of its own.
class OurServer {
public:
    explicit OurServer(const char* ciphers) : ctx_(make_ctx(SSLV2_SERVER_TABLE(), ciphers, "server")) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing leaves the port at 0, so the system picks a free one and getsockname reads it
        // back. Tests running side by side therefore do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Connections queue from here on, so a peer started after the constructor may connect
        // before serve() is called.
        EXPECT_EQ(listen(listener_, 4), 0);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~OurServer() { close(listener_); }
    SSL_CTX* ctx() { return ctx_.get(); }
    int port() const { return port_; }

    // These defaults are also what serve() returns when nobody connects in time: a handshake of 0
    // and no reasons.
    struct Served {
        int handshake = 0;
        int hit = -1;
        bool peer_cert = false;
        std::string received;
        std::vector<int> reasons;
    };
    // Accepts one connection, runs the handshake, echoes one message.
    Served serve(int verify_mode = 0) {
        Served s;
        pollfd p{listener_, POLLIN, 0};
        // accept() alone would wait without limit if the peer failed to start.
        if (poll(&p, 1, kTimeoutMs) <= 0) return s;
        const int fd = accept(listener_, nullptr, nullptr);
        timeval t{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        SslPtr ssl(SSL_NEW(ctx_.get()));
        SSL_SET_FD(ssl.get(), fd);
        SSL_BECOME_SERVER(ssl.get());
        SSL_SET_VERIFY_MODE(ssl.get(), verify_mode);
        s.handshake = SSL_DO_HANDSHAKE(ssl.get());
        if (s.handshake == 1) {
            s.hit = ssl->hit;
            s.peer_cert = ssl->session->peer != nullptr;
            char buf[40000];
            // A single read, so the message has to fit in what one call delivers; the peer's
            // messages here go up to 3000 bytes.
            const int n = SSL_READ_DATA(ssl.get(), buf, sizeof buf);
            if (n > 0) {
                s.received.assign(buf, size_t(n));
                const std::string reply = "echo:" + s.received;
                SSL_WRITE(ssl.get(), reply.data(), int(reply.size()));
            }
        }
        s.reasons = drain_reasons();
        close(fd);
        return s;
    }

private:
    CtxPtr ctx_;
    int listener_ = -1;
    int port_ = 0;
};

TEST_P(PeerSuites, PeerClientAgainstOurServerWithResumption) {
    OurServer server("ALL");
    Peer peer({"client", "--port", std::to_string(server.port()), "--ciphers", GetParam(), "--resume", "--message",
               "from the peer"});
    // The peer connects twice because of --resume, so serve() must be called twice, in that order.
    // Its two lines can be read afterwards, as the pipe holds them.
    const auto first = server.serve();
    EXPECT_EQ(first.handshake, 1) << ::testing::PrintToString(first.reasons);
    EXPECT_EQ(first.hit, 0);
    EXPECT_EQ(first.received, "from the peer");
    const auto second = server.serve();
    EXPECT_EQ(second.handshake, 1) << ::testing::PrintToString(second.reasons);
    EXPECT_EQ(second.hit, 1);
    EXPECT_EQ(peer.line(), "OK " + GetParam() + " hit=0");
    EXPECT_EQ(peer.line(), "OK " + GetParam() + " hit=1");
    EXPECT_EQ(peer.wait_exit(), 0);
}

// Test names may hold letters, digits and underscores but no dashes: DES-CBC3-MD5 becomes
// DES_CBC3_MD5.
INSTANTIATE_TEST_SUITE_P(EverySuite, PeerSuites, ::testing::ValuesIn(usable_suites()), [](const auto& info) {
    std::string name = info.param;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
});

TEST(Peer, ClientCertificatesBothWays) {
    {
        // The peer server asks; our client answers with its certificate.
        Peer peer({"server", "--cert", fixture_path("server.cert.der"), "--key", fixture_path("server.key.der"),
                   "--request-cert"});
        const int port = start_peer_server(peer);
        CtxPtr ctx = make_ctx(SSLV2_CLIENT_TABLE(), "DES-CBC3-MD5", "client");
        // No session is given, so this is a full handshake, the kind in which the server can ask
        // for a certificate.
        const ClientRun run = run_client(ctx.get(), port, nullptr, "with certificate");
        EXPECT_EQ(run.handshake, 1) << ::testing::PrintToString(run.reasons);
        EXPECT_EQ(run.echo, "echo:with certificate");
        EXPECT_EQ(peer.line(), "OK DES-CBC3-MD5 hit=0 peer-cert");
    }
    {
        // Our server asks; the peer client answers with its certificate, then without one.
        OurServer server("ALL");
        Peer with({"client", "--port", std::to_string(server.port()), "--ciphers", "RC2-CBC-MD5", "--client-cert",
                   fixture_path("client.cert.der"), "--client-key", fixture_path("client.key.der")});
        const auto served = server.serve(SSL_VERIFY_PEER);
        EXPECT_EQ(served.handshake, 1) << ::testing::PrintToString(served.reasons);
        EXPECT_TRUE(served.peer_cert);
        EXPECT_EQ(with.line(), "OK RC2-CBC-MD5 hit=0 sent-cert");

        Peer without({"client", "--port", std::to_string(server.port()), "--ciphers", "RC4-MD5"});
        // SSL_VERIFY_PEER by itself lets a client go on without a certificate; the second flag
        // turns its absence into a failure.
        const auto refused = server.serve(SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
        EXPECT_LE(refused.handshake, 0);
        EXPECT_TRUE(has_reason(refused.reasons, SSL2_R_PEER_DID_NOT_RETURN_A_CERTIFICATE));
        EXPECT_EQ(without.wait_exit(), 1);
    }
}

TEST(Peer, ThreeByteHeadersAndLongChallengeFromThePeer) {
    OurServer server("ALL");
    // 32 is the longest challenge a server accepts; the hello tests show 33 being refused.
    Peer peer({"client", "--port", std::to_string(server.port()), "--ciphers", "DES-CBC-MD5", "--escape",
               "--challenge", "32", "--message", std::string(3000, 'e')});
    const auto served = server.serve();
    EXPECT_EQ(served.handshake, 1) << ::testing::PrintToString(served.reasons);
    EXPECT_EQ(served.received, std::string(3000, 'e'));
    EXPECT_EQ(peer.wait_exit(), 0);
}

TEST(Peer, WrongMacFromThePeerIsRefused) {
    {
        // The peer server's first protected record (server verify) carries a bad MAC.
        Peer peer({"server", "--cert", fixture_path("server.cert.der"), "--key", fixture_path("server.key.der"),
                   "--fault", "bad-mac"});
        const int port = start_peer_server(peer);
        CtxPtr ctx = make_ctx(SSLV2_CLIENT_TABLE(), "RC4-MD5", nullptr);
        // The message is not sent, since the handshake fails first.
        const ClientRun run = run_client(ctx.get(), port, nullptr, "x");
        EXPECT_LE(run.handshake, 0);
        EXPECT_TRUE(has_reason(run.reasons, SSL2_R_BAD_MAC_DECODE)) << ::testing::PrintToString(run.reasons);
    }
    {
        // The peer client's client finished carries a bad MAC.
        OurServer server("ALL");
        Peer peer({"client", "--port", std::to_string(server.port()), "--ciphers", "DES-CBC3-MD5", "--fault",
                   "bad-mac"});
        const auto served = server.serve();
        EXPECT_LE(served.handshake, 0);
        EXPECT_TRUE(has_reason(served.reasons, SSL2_R_BAD_MAC_DECODE)) << ::testing::PrintToString(served.reasons);
    }
}

}  // namespace
