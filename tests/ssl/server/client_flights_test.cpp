// Client flights that ordinary clients never send, played by a small TLS 1.0 client written from
// the RFCs (tls10_client.py): wrong pre-master secrets of every kind, a renegotiation started by the
// client, a 3.0 hello to a TLSv1 server, suite lists the server cannot serve, and the flight of a
// server that asks for a certificate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "ssl/ssl.h"
#include "ssl/s3_state.h"
#include "ssl/ssl_local.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/ssl/server/server_support.h"

namespace {

using namespace servertest;

struct Played {
    std::string out;                 // the client's JSON line
    std::vector<ServerResult> seen;  // what the server saw
};

Played play(const char* mode, const char* ciphers = nullptr, Server::Hook setup = nullptr,
            const SSL_METHOD* method = TLSV1_SERVER_TABLE(), Server::Hook established = nullptr,
            const std::function<void(SSL_CTX*)>& configure = nullptr) {
    SSL_CTX* ctx = make_server_context(method, ciphers);
    EXPECT_NE(ctx, nullptr);
    if (configure) configure(ctx);
    Server server(ctx, 1, std::move(setup), std::move(established));
    const std::string script = std::string(std::getenv("PROJECT_SOURCE_DIR")) + "/tests/ssl/server/tls10_client.py";
    Played p;
    p.out = testrun::run({"/usr/bin/timeout", "30", "/usr/bin/python3", script, std::to_string(server.port()), mode}, "").out;
    p.seen = server.finish();
    SSL_CTX_RELEASE(ctx);
    return p;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ClientFlights, IndependentClientCompletesAFullHandshake) {
    const Played p = play("full");
    EXPECT_TRUE(has(p.out, "\"handshake\": true")) << p.out;
    EXPECT_TRUE(has(p.out, "\"received\": \"pong ping\\n\"")) << p.out;
    ASSERT_EQ(p.seen.size(), 1u);
    EXPECT_EQ(p.seen[0].handshake, 1) << p.seen[0].error;
}

// A version-negotiating server takes an SSLv2-format hello from a TLS-capable client, converts it
// and hands it to this handshake, which answers in TLS 1.0.
TEST(ClientFlights, SslV2FormatHelloIsAnsweredInTls) {
    const Played p = play("v2hello", nullptr, nullptr, SSLV23_SERVER_TABLE());
    EXPECT_TRUE(has(p.out, "\"handshake\": true")) << p.out;
    EXPECT_TRUE(has(p.out, "\"received\": \"pong ping\\n\"")) << p.out;
    ASSERT_EQ(p.seen.size(), 1u);
    EXPECT_EQ(p.seen[0].version, 0x301);
    EXPECT_EQ(p.seen[0].cipher, "RC4-SHA");
}

// An export suite: the 2048-bit certificate key may not carry the key exchange, so the server sends
// a temporary 512-bit RSA key signed with it, and the client encrypts its pre-master secret to that.
TEST(ClientFlights, ExportSuiteUsesASignedTemporaryRsaKey) {
    const Played plain = play("suite:RC4-MD5");
    EXPECT_TRUE(has(plain.out, "\"received\": \"pong ping\\n\"")) << plain.out;
    EXPECT_FALSE(has(plain.out, "server_key_exchange")) << plain.out;

    const Played exported = play("suite:EXP-RC4-MD5", "ALL:EXP", nullptr, TLSV1_SERVER_TABLE(), nullptr,
                                 [](SSL_CTX* ctx) { SSL_CTX_SET_TMP_KEYS(ctx, SSL_TMP_RSA_512, 1); });
    EXPECT_TRUE(has(exported.out, "{\"server_key_exchange\": 512}")) << exported.out;
    EXPECT_TRUE(has(exported.out, "\"received\": \"pong ping\\n\"")) << exported.out;
    ASSERT_EQ(exported.seen.size(), 1u);
    EXPECT_EQ(exported.seen[0].cipher, "EXP-RC4-MD5");
}

int accept_chain(X509_STORE_CTX*, void*) { return 1; }

// A client certificate must be followed by a certificate verify that signs the handshake with its key.
TEST(ClientFlights, CertificateVerifyIsChecked) {
    const auto ask = [](SSL* ssl) { SSL_SET_VERIFY_MODE(ssl, SSL_VERIFY_PEER); };
    const auto trust = [](SSL_CTX* ctx) { SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(ctx, accept_chain, nullptr); };
    const Played good = play("clientcert:good", nullptr, ask, TLSV1_SERVER_TABLE(), nullptr, trust);
    EXPECT_TRUE(has(good.out, "\"received\": \"pong ping\\n\"")) << good.out;
    ASSERT_EQ(good.seen.size(), 1u);
    EXPECT_TRUE(good.seen[0].peer_certificate);

    const Played bad = play("clientcert:bad", nullptr, ask, TLSV1_SERVER_TABLE(), nullptr, trust);
    EXPECT_TRUE(has(bad.out, "{\"alert\": [2, 51]}")) << bad.out;
    ASSERT_EQ(bad.seen.size(), 1u);
    EXPECT_TRUE(has(bad.seen[0].error, "bad rsa signature")) << bad.seen[0].error;

    // Without the certificate verify the client's change cipher spec comes too early.
    const Played none = play("clientcert:none", nullptr, ask, TLSV1_SERVER_TABLE(), nullptr, trust);
    EXPECT_TRUE(has(none.out, "\"handshake\": false")) << none.out;
    EXPECT_TRUE(has(none.out, "{\"alert\": [2, ")) << none.out;
}

// Every kind of bad pre-master secret takes the same road: no alert at the key exchange, one fatal
// bad_record_mac alert when the client's Finished arrives under keys that do not match.
TEST(ClientFlights, BadPreMasterSecretsAllFailAtTheClientsFinished) {
    std::string first_events;
    for (const char* kind : {"premaster:version", "premaster:length", "premaster:padding", "premaster:random"}) {
        const Played p = play(kind);
        EXPECT_TRUE(has(p.out, "\"handshake\": false")) << kind << ": " << p.out;
        const std::string events = p.out.substr(p.out.find("\"events\""));
        EXPECT_TRUE(has(events, "{\"alert\": [2, 20]}")) << kind << ": " << p.out;
        EXPECT_EQ(events.find("alert"), events.rfind("alert")) << kind << ": one alert only: " << p.out;
        if (first_events.empty()) first_events = events;
        EXPECT_EQ(events, first_events) << kind << " is told apart from the others";
        ASSERT_EQ(p.seen.size(), 1u);
        EXPECT_NE(p.seen[0].handshake, 1);
        EXPECT_FALSE(has(p.seen[0].error, "SSL3_GET_CLIENT_KEY_EXCHANGE")) << kind << ": " << p.seen[0].error;
    }
}

// A new hello from the client after the handshake: the record layer refuses it with a warning and
// the connection goes on under its keys; and should renegotiation ever be allowed on a connection,
// the server's handshake still refuses a hello that it did not ask for.
TEST(ClientFlights, ClientStartedRenegotiationIsRefused) {
    const Played p = play("renegotiate");
    EXPECT_TRUE(has(p.out, "\"handshake\": true")) << p.out;
    EXPECT_TRUE(has(p.out, "{\"alert\": [1, 100]}")) << p.out;
    EXPECT_TRUE(has(p.out, "\"received\": \"pong ping\\n\"")) << p.out;

    const Played allowed = play("renegotiate", nullptr, nullptr, TLSV1_SERVER_TABLE(),
                                [](SSL* ssl) { ssl->s3->flags &= ~SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS; });
    EXPECT_TRUE(has(allowed.out, "{\"alert\": [2, 40]}")) << allowed.out;
    ASSERT_EQ(allowed.seen.size(), 1u);
    EXPECT_TRUE(has(allowed.seen[0].error, "no renegotiation")) << allowed.seen[0].error;
}

TEST(ClientFlights, TlsServerAnswersAVersion30HelloInSslv3) {
    const Played v30 = play("hello:3.0");
    EXPECT_TRUE(has(v30.out, "{\"record\": 22, \"version\": \"0300\"")) << v30.out;
    const Played v31 = play("hello:3.1");
    EXPECT_TRUE(has(v31.out, "{\"record\": 22, \"version\": \"0301\"")) << v31.out;
}

TEST(ClientFlights, SuitesTheServerCannotServeGetAHandshakeFailure) {
    // RC4-SHA and DES-CBC3-SHA offered to a server that only takes AES128-SHA.
    const Played p = play("suites:0005000a", "AES128-SHA");
    EXPECT_TRUE(has(p.out, "{\"alert\": [2, 40]}")) << p.out;
    ASSERT_EQ(p.seen.size(), 1u);
    EXPECT_TRUE(has(p.seen[0].error, "no shared cipher")) << p.seen[0].error;
    // A list of odd length cannot be read at all.
    const Played odd = play("suites:00050a");
    EXPECT_TRUE(has(odd.out, "{\"alert\": [2, 50]}")) << odd.out;
}

TEST(ClientFlights, ClientsOrderDecidesAmongSharedSuites) {
    const Played p = play("suites:002f0005", "RC4-SHA:AES128-SHA");
    // The server prefers RC4-SHA but takes the client's first choice, AES128-SHA (0x002f).
    EXPECT_TRUE(has(p.out, "\"suite\": \"002f\"")) << p.out;
}

TEST(ClientFlights, CertificateRequestAndServerDoneTravelTogether) {
    const Played asked = play("hello:3.1", nullptr, [](SSL* ssl) { SSL_SET_VERIFY_MODE(ssl, SSL_VERIFY_PEER); });
    EXPECT_TRUE(has(asked.out, "\"messages\": [13, 14]")) << asked.out;
    const Played plain = play("hello:3.1");
    EXPECT_TRUE(has(plain.out, "\"messages\": [14]")) << plain.out;
    EXPECT_FALSE(has(plain.out, "\"messages\": [13")) << plain.out;
}

}  // namespace
