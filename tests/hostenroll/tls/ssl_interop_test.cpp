// The TLS layer's client against GnuTLS on loopback: the handshake with the pinned server.cer, a
// server with another certificate of the same subject and key size, a server that shares no suite
// with the agent, and framed messages both ways through the message layer's TLS forms (split
// records, the peer closing in the length prefix, malformed prefixes).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hostenroll/nml/ssl_transport.h"
#include "hostenroll/tls/ssl_layer.h"
#include "tests/hostenroll/tls/gnutls_peer.h"
#include "tests/hostenroll/tls/tls_test_support.h"
#include "tests/platform/temp_root.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace {

using tls_test::GnutlsPeer;

// The agent's side of one connection, released at the end.
class AgentClient {
public:
    ~AgentClient() { close(); }
    // The layer's close: close-notify both ways, the socket closed, the connection released.
    void close() {
        if (ssl_) SslClose(ssl_, socket_);
        SslFreeContext(context_);
        ssl_ = nullptr;
        context_ = nullptr;
    }
    // Context, connection and the pin on cert_directory\server.cer. 0 or the layer's code.
    int open(const std::string& cert_directory) {
        if (int s = SslNewContext(&context_, kSslRoleClient)) return s;
        if (int s = SslNewConnection(context_, &ssl_)) return s;
        return SslTrustServerCert(ssl_, cert_directory.c_str());
    }
    // TCP connect (to the peer's address, or to a host looked up by name) and the handshake.
    int connect(const GnutlsPeer& peer) {
        if (int s = SslTcpConnect(nullptr, peer.port(), &socket_, peer.address(), 0)) return s;
        return SslHandshake(ssl_, socket_, kSslRoleClient);
    }
    int connect_by_name(const char* host, int32_t port) {
        if (int s = SslTcpConnect(host, port, &socket_, 0, 1)) return s;
        return SslHandshake(ssl_, socket_, kSslRoleClient);
    }
    SSL* ssl() const { return ssl_; }
    SOCKET socket() const { return socket_; }

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    SOCKET socket_ = INVALID_SOCKET;
};

struct ObjectFree {
    void operator()(ExternalObject* o) const { NmlFree(o); }
};
using ObjectPtr = std::unique_ptr<ExternalObject, ObjectFree>;

ObjectPtr request(int32_t type, const char* name) {
    ExternalObject* o = nullptr;
    EXPECT_EQ(NmlCreate(&o, "TOLV_ADM_SRV"), 0);
    EXPECT_EQ(NmlAddString(o, "client_name", name), 0);
    EXPECT_EQ(NmlAddInt(o, "adm_req_type", type), 0);
    return ObjectPtr(o);
}

std::string framed(const ExternalObject* o) {
    std::string text(1 << 16, '\0');
    size_t length = text.size();
    EXPECT_EQ(NmlSerialize(o, reinterpret_cast<uint8_t*>(text.data()), &length), 0);
    text.resize(length);
    return text;
}

class SslInterop : public ::testing::Test {
protected:
    void SetUp() override {
        pin_dir_ = root_.path() + "/certs";
        std::filesystem::create_directories(pin_dir_);
        tls_test::write_file(pin_dir_ + "/server.cer", tls_test::fixture("server.cer"));
    }
    static std::string pem(const char* name) { return tls_test::fixture_path(name); }

    TempAgentRoot root_;
    std::string pin_dir_;
};

TEST_F(SslInterop, PinnedServerFramesBothWaysAndClosesCleanly) {
    GnutlsPeer peer(pem("server.pem"), pem("server.key.pem"));
    ASSERT_TRUE(peer.ok());
    const ObjectPtr sent = request(1, "agent.example");
    const ObjectPtr reply = request(7, std::string(40000, 'r').c_str());  // longer than one read
    const std::string sent_frame = framed(sent.get());
    const std::string reply_frame = framed(reply.get());
    std::string received, master_secret, session_id;
    peer.serve([&](GnutlsPeer::Session& s) {
        master_secret = s.master_secret();
        session_id = s.session_id();
        received = s.receive(sent_frame.size());
        // The reply in pieces: one prefix digit, the rest of the prefix with the parenthesis, then
        // the text in two records.
        const size_t digits = reply_frame.find('(');
        s.send(reply_frame.substr(0, 1));
        s.send(reply_frame.substr(1, digits));
        s.send(reply_frame.substr(digits + 1, 100));
        s.send(reply_frame.substr(digits + 101));
        s.bye();
        s.peer_closed();
    });
    AgentClient agent;
    ASSERT_EQ(agent.open(pin_dir_), 0);
    ASSERT_EQ(agent.connect(peer), 0);
    uint8_t key[kSslMasterKeyTextSize];
    uint8_t id[kSslSessionIdTextSize];
    ASSERT_EQ(SslGetMasterKey(agent.ssl(), key), 0);
    ASSERT_EQ(SslGetSessionId(agent.ssl(), id), 0);
    ASSERT_EQ(NmlSendSsl(agent.ssl(), agent.socket(), sent.get()), 0);
    ExternalObject* got = nullptr;
    ASSERT_EQ(NmlReceiveSsl(agent.ssl(), agent.socket(), &got, 10), 0);
    ObjectPtr hold(got);
    EXPECT_EQ(framed(got), reply_frame);
    uint8_t byte;
    int32_t n = 1;
    EXPECT_EQ(SslRead(agent.ssl(), &byte, &n), kSslResultPeerClosed);
    EXPECT_EQ(n, 0);
    agent.close();
    peer.join();
    EXPECT_EQ(received, sent_frame);
    // The session as both sides know it; each copy ends in a zero byte.
    ASSERT_EQ(master_secret.size(), 48u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), 48), master_secret);
    EXPECT_EQ(key[48], 0);
    ASSERT_FALSE(session_id.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id), session_id.size()), session_id);
    EXPECT_EQ(id[session_id.size()], 0);
    base::secure_wipe(key, sizeof key);
}

TEST_F(SslInterop, StepsAssembleAFrameAcrossCalls) {
    GnutlsPeer peer(pem("server.pem"), pem("server.key.pem"));
    const ObjectPtr reply = request(50, "x");
    const std::string frame = framed(reply.get());
    int go = 0;
    std::mutex m;
    std::condition_variable cv;
    peer.serve([&](GnutlsPeer::Session& s) {
        s.send(frame.substr(0, 5));
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return go == 1; });
        s.send(frame.substr(5));
        s.peer_closed();
    });
    AgentClient agent;
    ASSERT_EQ(agent.open(pin_dir_), 0);
    ASSERT_EQ(agent.connect(peer), 0);
    NmlReceiveState state;
    ExternalObject* got = nullptr;
    // The first piece arrives and is kept; the step then needs more.
    for (int i = 0; i < 50 && state.text.empty(); ++i) {
        ASSERT_EQ(NmlReceiveStepSsl(agent.ssl(), agent.socket(), &got, &state), 0);
        ASSERT_EQ(got, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(state.in_text);
    {
        std::lock_guard<std::mutex> lock(m);
        go = 1;
    }
    cv.notify_one();
    for (int i = 0; i < 250 && !got; ++i) {
        ASSERT_EQ(NmlReceiveStepSsl(agent.ssl(), agent.socket(), &got, &state), 0);
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ObjectPtr hold(got);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(framed(got), frame);
}

// What the agent reports for what the peer sends before its close-notify (or before it waits).
TEST_F(SslInterop, PrefixFailures) {
    struct Case {
        const char* what;
        std::string bytes;
        bool close_notify;
        int status;
    };
    const Case cases[] = {
        {"close-notify before any byte", "", true, kNmlClosedInPrefix},
        {"close-notify within the prefix", "12", true, kNmlClosedInPrefix},
        {"malformed prefix, connection left open", "12x(abc", false, kNmlBadPrefix},
        {"malformed prefix, then close-notify", "12x", true, kNmlClosedInPrefix},
        {"nine digits", "123456789(", false, kNmlBadPrefix},
        {"body that does not parse", "5(abcd", false, kNmlBadText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GnutlsPeer peer(pem("server.pem"), pem("server.key.pem"));
        peer.serve([&](GnutlsPeer::Session& s) {
            if (!c.bytes.empty()) s.send(c.bytes);
            if (c.close_notify) s.bye();
            s.peer_closed();  // until the agent closes
        });
        {
            AgentClient agent;
            ASSERT_EQ(agent.open(pin_dir_), 0);
            ASSERT_EQ(agent.connect(peer), 0);
            ExternalObject* got = nullptr;
            EXPECT_EQ(NmlReceiveSsl(agent.ssl(), agent.socket(), &got, 10), c.status);
            EXPECT_EQ(got, nullptr);
        }
        peer.join();
    }
}

TEST_F(SslInterop, PeerDroppingTheConnectionInThePrefixIsAReadFailure) {
    GnutlsPeer peer(pem("server.pem"), pem("server.key.pem"));
    peer.serve([](GnutlsPeer::Session& s) {
        s.send("12");
        ::shutdown(s.fd(), SHUT_RDWR);  // no close-notify
    });
    AgentClient agent;
    ASSERT_EQ(agent.open(pin_dir_), 0);
    ASSERT_EQ(agent.connect(peer), 0);
    ExternalObject* got = nullptr;
    EXPECT_EQ(NmlReceiveSsl(agent.ssl(), agent.socket(), &got, 10), kNmlTlsReadFailed);
    peer.join();
}

TEST_F(SslInterop, WritingToAClosedPeerFailsWithoutSigpipe) {
    GnutlsPeer peer(pem("server.pem"), pem("server.key.pem"));
    peer.serve([](GnutlsPeer::Session& s) { ::shutdown(s.fd(), SHUT_RDWR); });
    AgentClient agent;
    ASSERT_EQ(agent.open(pin_dir_), 0);
    ASSERT_EQ(agent.connect(peer), 0);
    peer.join();
    const ObjectPtr big = request(1, std::string(20000, 'w').c_str());
    int status = 0;
    for (int i = 0; i < 20 && status == 0; ++i) status = NmlSendSsl(agent.ssl(), agent.socket(), big.get());
    EXPECT_EQ(status, kNmlSendFailed);  // and the process is still here
}

// A peer that never answers the close-notify holds the close only for a bounded while.
TEST_F(SslInterop, CloseWaitsBoundedForASilentPeer) {
    GnutlsPeer peer(pem("server.pem"), pem("server.key.pem"));
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    peer.serve([&](GnutlsPeer::Session&) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return closed; });
    });
    AgentClient agent;
    ASSERT_EQ(agent.open(pin_dir_), 0);
    ASSERT_EQ(agent.connect(peer), 0);
    const auto start = std::chrono::steady_clock::now();
    agent.close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    {
        std::lock_guard<std::mutex> lock(m);
        closed = true;
    }
    cv.notify_one();
    peer.join();
}

// A server that sends its handshake one byte at a time, each well within the wait for one byte,
// holds the handshake no longer than the handshake time-out: the handshake fails before the
// server's first flight is out.
TEST_F(SslInterop, AHandshakeThatDripsEndsAtTheHandshakeTimeOut) {
    GnutlsPeer peer(pem("server.pem"), pem("server.key.pem"));
    ASSERT_TRUE(peer.ok());
    peer.drip(std::chrono::milliseconds(10), true);  // some 800 bytes: eight seconds or more
    peer.serve([](GnutlsPeer::Session&) {});
    SslSetHandshakeTimeout(1);
    {
        AgentClient agent;
        ASSERT_EQ(agent.open(pin_dir_), 0);
        EXPECT_EQ(agent.connect(peer), kSslHandshakeFailed);
    }
    SslSetHandshakeTimeout(kSslHandshakeSeconds);
    peer.join();
    EXPECT_FALSE(peer.handshake_done());
    EXPECT_GT(peer.dripped(), 0u);
}

// A reply sent as one record, one byte at a time, ends the receive at its time-out although every
// byte comes well within the wait for one byte; the close that follows is bounded as a whole too.
// Both end while the server is still dripping.
TEST_F(SslInterop, AReplyThatDripsEndsAtTheReceiveTimeOutAndTheCloseStaysBounded) {
    GnutlsPeer peer(pem("server.pem"), pem("server.key.pem"));
    ASSERT_TRUE(peer.ok());
    const ObjectPtr reply = request(7, std::string(12000, 'd').c_str());  // one record
    const std::string frame = framed(reply.get());
    peer.drip(std::chrono::milliseconds(1), false);  // more than twelve seconds
    bool all_sent = true;
    peer.serve([&](GnutlsPeer::Session& s) { all_sent = s.send(frame); });
    {
        AgentClient agent;
        ASSERT_EQ(agent.open(pin_dir_), 0);
        ASSERT_EQ(agent.connect(peer), 0);
        ExternalObject* got = nullptr;
        EXPECT_EQ(NmlReceiveSsl(agent.ssl(), agent.socket(), &got, 1), kNmlTimedOut);
        EXPECT_EQ(got, nullptr);
    }
    peer.join();
    EXPECT_FALSE(all_sent);
    EXPECT_GT(peer.dripped(), 0u);
    EXPECT_LT(peer.dripped(), frame.size());
}

// gnutls-servs the agent must refuse: one with another certificate of server.cer's subject,
// serial, dates and key size; one that shares no suite with the agent.
TEST_F(SslInterop, HandshakeRefusals) {
    ASSERT_TRUE(ssl_test::gnutls_tools_available());
    struct Case {
        const char* what;
        const char* cert;
        const char* key;
        const char* priority;
    };
    const Case cases[] = {
        {"twin certificate", "twin.pem", "twin.key.pem", tls_test::kAgentPriority},
        {"no shared suite", "server.pem", "server.key.pem",
         "NORMAL:-VERS-ALL:+VERS-TLS1.0:-CIPHER-ALL:+AES-256-CBC:-KX-ALL:+RSA:+SHA1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ssl_test::GnutlsServer server({"--echo", "--priority", c.priority, "--x509certfile",
                                       pem(c.cert), "--x509keyfile", pem(c.key)});
        ASSERT_TRUE(server.running());
        AgentClient agent;
        ASSERT_EQ(agent.open(pin_dir_), 0);
        EXPECT_EQ(agent.connect_by_name("127.0.0.1", server.port()), kSslHandshakeFailed);
    }
}

TEST_F(SslInterop, MissingServerCertificateStopsBeforeTheNetwork) {
    std::filesystem::remove(pin_dir_ + "/server.cer");
    AgentClient agent;
    EXPECT_EQ(agent.open(pin_dir_), kSslCertFileUnreadable);
}

// The agent against gnutls-serv, pinned to the shared engine fixture's certificate. gnutls-serv
// echoes whole lines, so lines (not frames) go through SslWrite and SslRead.
TEST_F(SslInterop, GnutlsServEchoesLines) {
    ASSERT_TRUE(ssl_test::gnutls_tools_available());
    tls_test::write_file(pin_dir_ + "/server.cer", ssl_test::read_fixture("server1024.cert.der"));
    ssl_test::GnutlsServer server({"--echo", "--priority", tls_test::kAgentPriority, "--x509certfile",
                                   ssl_test::fixture_path("server1024.cert.pem"), "--x509keyfile",
                                   ssl_test::fixture_path("server1024.key.pem")});
    ASSERT_TRUE(server.running());
    AgentClient agent;
    ASSERT_EQ(agent.open(pin_dir_), 0);
    ASSERT_EQ(agent.connect_by_name("127.0.0.1", server.port()), 0);
    const SOCKET s = agent.socket();
    for (const std::string& line : {std::string("hello\n"), std::string(5000, 'l') + "\n"}) {
        int32_t n = int32_t(line.size());
        ASSERT_EQ(SslWrite(agent.ssl(), line.data(), &n), 0);
        EXPECT_EQ(n, int32_t(line.size()));
        std::string echoed;
        NmlSslTransport tls(agent.ssl(), s);
        while (echoed.size() < line.size() && tls.wait_readable(10000) == NmlTransport::Wait::kReady) {
            char piece[8192];
            n = sizeof piece;
            ASSERT_EQ(SslRead(agent.ssl(), piece, &n), 0);
            echoed.append(piece, size_t(n));
        }
        EXPECT_EQ(echoed, line);
    }
}

// The server role: the layer's server with server.cer and its key answers gnutls-cli, which checks
// the certificate against server.cer and its name.
TEST_F(SslInterop, ServerRoleAnswersGnutlsCli) {
    ASSERT_TRUE(ssl_test::gnutls_tools_available());
    const tls_test::Bytes cert = tls_test::fixture("server.cer");
    const tls_test::Bytes key = tls_test::fixture("server.key.der");
    const tls_test::LoopbackListener listener;

    const ObjectPtr question = request(1, "agent.example");
    const ObjectPtr answer = request(0, "server");
    const std::string answer_frame = framed(answer.get());
    std::string question_received;
    int handshake = -1;
    std::thread agent_server([&] {
        SOCKET s = listener.accept_one(15);
        if (s < 0) return;
        SSL_CTX* context = nullptr;
        SSL* ssl = nullptr;
        if (SslNewContext(&context, kSslRoleServer) == 0 && SslNewConnection(context, &ssl) == 0 &&
            SslUseCredentials(ssl, cert.data(), int32_t(cert.size()), key.data(),
                              int32_t(key.size())) == 0) {
            handshake = SslHandshake(ssl, s, kSslRoleServer);
            ExternalObject* got = nullptr;
            if (handshake == 0 && NmlReceiveSsl(ssl, s, &got, 10) == 0) {
                question_received = framed(got);
                NmlFree(got);
                NmlSendSsl(ssl, s, answer.get());
            }
        }
        if (ssl) {
            SslClose(ssl, s);
        } else {
            ::close(s);
        }
        SslFreeContext(context);
    });
    const ssl_test::RunResult cli = ssl_test::run_gnutls_cli(
        {"--priority", tls_test::kAgentPriority, "--x509cafile", pem("server.pem"),
         "--verify-hostname", "admin.example", "--port", std::to_string(listener.port),
         "127.0.0.1"},
        framed(question.get()));
    agent_server.join();
    EXPECT_EQ(handshake, 0);
    EXPECT_EQ(question_received, framed(question.get()));
    EXPECT_NE(cli.out.find(answer_frame), std::string::npos) << cli.out;
}

}  // namespace
