// The admin test server's engine back end: loading its credentials and settings, and a framed
// exchange with the agent's TLS client, so that both roles of the engine meet.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <unistd.h>

#include "hostenroll/nml/ssl_transport.h"
#include "hostenroll/tls/ssl_layer.h"
#include "ssl/ssl.h"

#include "tests/hostenroll/tls/tls_test_support.h"
#include "tests/platform/temp_root.h"
#include "tools/adminserver/engine_backend.h"

namespace {

// Checks which certificate, key and cipher string the back end accepts, then lets the agent's TLS
// client talk to it over loopback. The fixture gives each test a fresh root holding a certificate,
// its key and a key that does not belong to it, both keys wrapped by key_file_image. In the
// exchange the server runs on its own thread and the client on the test's thread; joining the
// server thread is what makes its results readable.
class EngineBackend : public ::testing::Test {
protected:
    void SetUp() override {
        tls_test::write_file(path("server.cer"), tls_test::fixture("server.cer"));
        tls_test::write_file(path("server.key"),
                             tls_test::key_file_image(tls_test::fixture("server.key.der")));
        tls_test::write_file(path("twin.key"),
                             tls_test::key_file_image(tls_test::fixture("twin.key.der")));
    }
    std::string path(const char* name) const { return root_.path() + "/" + name; }
    TempAgentRoot root_;
};

TEST_F(EngineBackend, LoadsMatchingCredentialsAndRefusesTheRest) {
    struct Case {
        const char* what;
        std::string cert;
        std::string key;
        std::string priority;
        bool loads;
    };
    // Each refused row differs from a loading row in one input, so a wrong result points at that
    // input. The twin key is a file that exists, which separates a mismatch from a missing file.
    const Case cases[] = {
        {"agent suites", path("server.cer"), path("server.key"), "", true},
        {"AES128-SHA", path("server.cer"), path("server.key"), "AES128-SHA", true},
        {"engine cipher string", path("server.cer"), path("server.key"), "RC4-MD5:DES-CBC3-SHA", true},
        {"a string naming no suite", path("server.cer"), path("server.key"), "NORMAL", false},
        {"key of another certificate", path("server.cer"), path("twin.key"), "", false},
        {"no certificate file", path("missing.cer"), path("server.key"), "", false},
        {"no key file", path("server.cer"), path("missing.key"), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<adminserver::TlsServerBackend> backend = adminserver::make_engine_backend();
        std::string error;
        EXPECT_EQ(backend->load({c.cert, c.key, c.priority}, error), c.loads) << error;
        // The error text must be empty exactly when loading succeeds, so a refusal without a
        // message fails here too.
        EXPECT_EQ(error.empty(), c.loads) << error;
    }
    std::string error;
    EXPECT_NE(adminserver::make_tls_backend("engine", error), nullptr) << error;
}

// The agent's client against the back end with each cipher string: its own suites are served (a
// framed object echoed), a string naming none of them ends the handshake on both sides.
TEST_F(EngineBackend, ServesTheAgentsClientWhenASuiteIsShared) {
    struct Case {
        const char* priority;
        bool served;
    };
    // AES128-SHA loads without error, as the test above shows, so its row fails only in the
    // handshake, where client and server find no common suite.
    for (const Case& c : {Case{"", true}, Case{"RC4-MD5", true}, Case{"AES128-SHA", false}}) {
        SCOPED_TRACE(c.priority);
        std::unique_ptr<adminserver::TlsServerBackend> backend = adminserver::make_engine_backend();
        std::string error;
        ASSERT_TRUE(backend->load({path("server.cer"), path("server.key"), c.priority}, error))
            << error;
        // Created before the thread and the client, so that the port is known and both can use it;
        // it has to outlive the thread, which holds it by reference.
        const tls_test::LoopbackListener listener;

        // The server thread writes both variables and the test reads them only after join, so they
        // need no lock. A status still at -1 means that no object was received or accepted for
        // exchange.
        std::string server_error;
        int server_status = -1;
        std::thread server([&] {
            const int s = listener.accept_one(15);
            if (s < 0) return;
            std::unique_ptr<adminserver::TlsServerSession> session =
                backend->accept(s, 10000, server_error);
            if (session) {
                ExternalObject* request = nullptr;
                server_status = NmlReceiveOver(session->transport(), &request, 10);
                if (server_status == 0) server_status = NmlSendOver(session->transport(), request);
                NmlFree(request);
                session->close();
            }
            ::close(s);
        });

        SSL_CTX* context = nullptr;
        SSL* ssl = nullptr;
        SOCKET s = INVALID_SOCKET;
        ASSERT_EQ(SslNewContext(&context, kSslRoleClient), 0);
        ASSERT_EQ(SslNewConnection(context, &ssl), 0);
        // The client is given the directory where SetUp wrote server.cer, the same certificate the
        // back end presents.
        ASSERT_EQ(SslTrustServerCert(ssl, root_.path().c_str()), 0);
        ASSERT_EQ(SslTcpConnect(nullptr, listener.port, &s, htonl(INADDR_LOOPBACK), 0), 0);
        if (!c.served) {
            EXPECT_EQ(SslHandshake(ssl, s, kSslRoleClient), kSslHandshakeFailed);
            // After a failed handshake the connection, socket and context are released one by one;
            // the served path hands the connection and socket to SslClose instead.
            SSL_RELEASE(ssl);
            ::close(s);
            SslFreeContext(context);
            server.join();
            EXPECT_EQ(server_error, "handshake failed (20023)");
            continue;
        }
        ASSERT_EQ(SslHandshake(ssl, s, kSslRoleClient), 0);
        ExternalObject* sent = nullptr;
        ASSERT_EQ(NmlCreate(&sent, "TOLV_ADM_SRV"), 0);
        ASSERT_EQ(NmlAddInt(sent, "adm_req_type", 2), 0);
        EXPECT_EQ(NmlSendSsl(ssl, s, sent), 0);
        ExternalObject* echoed = nullptr;
        EXPECT_EQ(NmlReceiveSsl(ssl, s, &echoed, 10), 0);
        // Starts at 0, so the 2 checked below can only come from the echoed object.
        int32_t type = 0;
        EXPECT_EQ(NmlGetInt(echoed, "adm_req_type", &type), 0);
        EXPECT_EQ(type, 2);
        NmlFree(sent);
        NmlFree(echoed);
        EXPECT_EQ(SslClose(ssl, s), 0);
        SslFreeContext(context);
        server.join();
        // Zero requires both steps on the server: the send runs only after a successful receive,
        // and its result replaces the receive's.
        EXPECT_EQ(server_status, 0) << server_error;
    }
}

}  // namespace
