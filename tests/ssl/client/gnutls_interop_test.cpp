// The client handshake against GnuTLS's gnutls-serv (TLS 1.0, echo mode) on loopback: every suite
// the agent may negotiate, through the SSLv23 method (SSLv2-format hello announcing TLSv1) and the
// TLSv1 method, data both ways, a clean close, ephemeral DH, a certificate request answered
// without a certificate, and session resumption.
#include <gtest/gtest.h>

#include "tests/ssl/client/client_peers.h"
#include "tests/ssl/client/loopback_namespace.h"

namespace {

using namespace client_peers;

const bool isolated = enter_loopback_namespace();

const char* const kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.0:+ARCFOUR-128:+3DES-CBC:+AES-128-CBC:+RSA:+DHE-RSA:+SHA1:+MD5:%COMPAT";

class GnutlsPeer : public ::testing::Test {
protected:
    void SetUp() override {
        (void)isolated;
        if (!ssl_test::gnutls_tools_available()) GTEST_SKIP() << "gnutls-serv missing";
    }
};

struct SuiteCase {
    const char* suite;
    bool sslv23;
};

class GnutlsSuites : public GnutlsPeer, public ::testing::WithParamInterface<SuiteCase> {};

TEST_P(GnutlsSuites, HandshakeExchangeAndCleanClose) {
    const SuiteCase& c = GetParam();
    const auto server = gnutls_echo_server(kPriority, {"-a"});
    ASSERT_TRUE(server->running());
    Client client(c.sslv23 ? SSLV23_CLIENT_TABLE() : TLSV1_CLIENT_TABLE(), c.suite);
    ASSERT_TRUE(client.open(server->port()));
    ASSERT_EQ(client.handshake(), 1) << "reasons: " << ::testing::PrintToString(drain_reasons());
    EXPECT_EQ(client.ssl()->version, 0x301);
    EXPECT_EQ(client.ssl()->method, TLSV1_CLIENT_TABLE());
    ASSERT_NE(client.ssl()->session->cipher, nullptr);
    EXPECT_STREQ(client.ssl()->session->cipher->name, c.suite);
    for (size_t size : {size_t{1}, size_t{16384}, size_t{1} << 20})
        EXPECT_TRUE(client.echo(size)) << size << " " << ::testing::PrintToString(drain_reasons());
    EXPECT_TRUE(client.close_cleanly());
}

INSTANTIATE_TEST_SUITE_P(AgentSuites, GnutlsSuites,
                         ::testing::Values(SuiteCase{"RC4-MD5", true}, SuiteCase{"RC4-SHA", true},
                                           SuiteCase{"DES-CBC3-SHA", true}, SuiteCase{"AES128-SHA", true},
                                           SuiteCase{"RC4-MD5", false}, SuiteCase{"RC4-SHA", false},
                                           SuiteCase{"DES-CBC3-SHA", false}, SuiteCase{"AES128-SHA", false}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.suite) + (info.param.sslv23 ? "_v23" : "_tls1");
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// The agent's own settings: SSLv23 method, SSLv2 off, "RC4:3DES" without the export suites.
TEST_F(GnutlsPeer, AgentRoadNegotiatesTls1WithAStrongSuite) {
    const auto server = gnutls_echo_server(kPriority, {"-a"});
    ASSERT_TRUE(server->running());
    Client client(SSLV23_CLIENT_TABLE(), "RC4:3DES:!EXP");
    ASSERT_TRUE(client.open(server->port()));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    const SSL_CIPHER* cipher = client.ssl()->session->cipher;
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(cipher->algorithms & SSL_EXP, 0u);
    EXPECT_TRUE(client.echo(1000));
    EXPECT_TRUE(client.close_cleanly());
}

TEST_F(GnutlsPeer, EphemeralDiffieHellman) {
    const auto server = gnutls_echo_server(kPriority, {"-a"});
    ASSERT_TRUE(server->running());
    Client client(TLSV1_CLIENT_TABLE(), "EDH-RSA-DES-CBC3-SHA");
    ASSERT_TRUE(client.open(server->port()));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_STREQ(client.ssl()->session->cipher->name, "EDH-RSA-DES-CBC3-SHA");
    EXPECT_TRUE(client.echo(16384));
    EXPECT_TRUE(client.close_cleanly());
}

// gnutls-serv asks for a client certificate unless told not to; a TLSv1 client without one
// answers with an empty certificate list and goes on.
TEST_F(GnutlsPeer, CertificateRequestAnsweredWithoutCertificate) {
    const auto server = gnutls_echo_server(kPriority);
    ASSERT_TRUE(server->running());
    Client client(SSLV23_CLIENT_TABLE(), "RC4-SHA");
    ASSERT_TRUE(client.open(server->port()));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_TRUE(client.echo(100));
    EXPECT_TRUE(client.close_cleanly());
}

// With verification asked for, the server's self-signed certificate fails unless the context's
// whole-chain callback (the agent's own check) accepts it.
TEST_F(GnutlsPeer, VerificationOfTheServerCertificate) {
    const auto server = gnutls_echo_server(kPriority, {"-a"});
    ASSERT_TRUE(server->running());
    {
        Client client(SSLV23_CLIENT_TABLE(), "RC4-SHA");
        SSL_CTX_SET_VERIFY_MODE(client.ctx(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
        ASSERT_TRUE(client.open(server->port()));
        EXPECT_LE(client.handshake(), 0);
        EXPECT_TRUE(contains(drain_reasons(), SSL_R_CERTIFICATE_VERIFY_FAILED));
    }
    {
        Client client(SSLV23_CLIENT_TABLE(), "RC4-SHA");
        SSL_CTX_SET_VERIFY_MODE(client.ctx(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
        static int calls = 0;
        SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(client.ctx(), [](X509_STORE_CTX*, void*) { return ++calls, 1; }, nullptr);
        ASSERT_TRUE(client.open(server->port()));
        ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
        EXPECT_EQ(calls, 1);
        ASSERT_NE(client.ssl()->session->peer, nullptr);
        EXPECT_TRUE(client.echo(10));
        EXPECT_TRUE(client.close_cleanly());
    }
}

// A server that requires a client certificate gets the connection's certificate and a certificate
// verify signed with its RSA key (the context's pair, copied into each connection).
TEST_F(GnutlsPeer, ClientCertificateAndCertificateVerify) {
    const auto server = gnutls_echo_server(kPriority, {"--require-client-cert"});
    ASSERT_TRUE(server->running());
    for (const SSL_METHOD* method : {SSLV23_CLIENT_TABLE(), TLSV1_CLIENT_TABLE()}) {
        Client client(method, "RC4-SHA:AES128-SHA");
        ASSERT_TRUE(ssl_test::use_fixture_credentials(client.ctx(), "server1024"));
        ASSERT_TRUE(client.open(server->port()));
        ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
        EXPECT_TRUE(client.echo(100));
        EXPECT_TRUE(client.close_cleanly());
    }
}

// Full handshake, then a second connection that offers the session: the server resumes it.
TEST_F(GnutlsPeer, SessionResumption) {
    const auto server = gnutls_echo_server(kPriority, {"-a"});
    ASSERT_TRUE(server->running());
    Client client(TLSV1_CLIENT_TABLE(), "RC4-SHA:DES-CBC3-SHA");
    SSL_CTX_COMMAND(client.ctx(), SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT, nullptr);
    ASSERT_TRUE(client.open(server->port()));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_EQ(client.ssl()->hit, 0);
    EXPECT_TRUE(client.echo(10));
    EXPECT_TRUE(client.close_cleanly());
    SSL_SESSION* session = SSL_CURRENT_SESSION(client.ssl());
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(SSL_SESSION_GET_ID_LENGTH(session), 32);
    SSL_SESSION_REFERENCE_INC(session);
    const auto master = [session] {
        return std::vector<uint8_t>(SSL_SESSION_MASTER_KEY_BYTES(session),
                                    SSL_SESSION_MASTER_KEY_BYTES(session) + SSL_SESSION_MASTER_KEY_LENGTH(session));
    };
    const std::vector<uint8_t> first_master = master();

    ASSERT_TRUE(client.open(server->port(), session));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_EQ(client.ssl()->hit, 1);
    EXPECT_EQ(SSL_CURRENT_SESSION(client.ssl()), session);
    EXPECT_EQ(master(), first_master);
    EXPECT_TRUE(client.echo(16384));
    EXPECT_TRUE(client.close_cleanly());
    client.release();
    SSL_SESSION_RELEASE(session);
}

// gnutls-serv keeps no session made from an SSLv2-format hello: offered again, it is declined
// and the client falls back to a full handshake with a new session.
TEST_F(GnutlsPeer, DeclinedResumptionFallsBackToAFullHandshake) {
    const auto server = gnutls_echo_server(kPriority, {"-a"});
    ASSERT_TRUE(server->running());
    Client client(SSLV23_CLIENT_TABLE(), "RC4-SHA");
    SSL_CTX_COMMAND(client.ctx(), SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT, nullptr);
    ASSERT_TRUE(client.open(server->port()));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_TRUE(client.close_cleanly());
    SSL_SESSION* session = SSL_CURRENT_SESSION(client.ssl());
    ASSERT_NE(session, nullptr);
    SSL_SESSION_REFERENCE_INC(session);

    ASSERT_TRUE(client.open(server->port(), session));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_EQ(client.ssl()->hit, 0);
    EXPECT_NE(SSL_CURRENT_SESSION(client.ssl()), session);
    EXPECT_TRUE(client.echo(100));
    EXPECT_TRUE(client.close_cleanly());
    client.release();
    SSL_SESSION_RELEASE(session);
}

}  // namespace
