// The engine's SSLv3/TLSv1 server against GnuTLS as the client: each RSA suite of the agent, an
// ephemeral DH suite, session resumption from the cache, client certificates asked for, demanded and
// refused, and the gnutls-cli program itself; data goes both ways and the connection closes cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "crypto/pubkey/evp_pkey.h"
#include "crypto/x509/x509.h"
#include "ssl/ssl.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/support/ssl_test_support.h"
#include "tests/ssl/server/server_support.h"

namespace {

using namespace servertest;

// Lets a unique_ptr give the context back through SSL_CTX_RELEASE, even when an ASSERT leaves the
// test early. Locals are destroyed in reverse order, so a context declared before its Server
// outlives it; keep that order.
struct ContextDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_RELEASE(ctx); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextDeleter>;

// EXPECT rather than ASSERT, because gtest's fatal checks return without a value and cannot stand
// in a function that returns one. A null context is therefore reported here but still handed to
// the caller.
ContextPtr tls_server(const char* ciphers = nullptr) {
    ContextPtr ctx(make_server_context(TLSV1_SERVER_TABLE(), ciphers));
    EXPECT_NE(ctx, nullptr);
    return ctx;
}

// For failure messages: when the client's handshake failed the server may hold no result at all,
// so the index is checked before the error text is read.
std::string server_error_of(const std::vector<ServerResult>& seen, size_t i) {
    return i < seen.size() ? seen[i].error : std::string("no connection");
}

// The parameter is the engine's own name for a suite. It goes through gnutls_priority to limit the
// client, and is then compared with the cipher that the server reports.
class SuiteInterop : public ::testing::TestWithParam<const char*> {};

TEST_P(SuiteInterop, FullHandshakeAndDataBothWays) {
    const std::string suite = GetParam();
    ContextPtr ctx = tls_server();
    Server server(ctx.get(), 1);
    const GnutlsOutcome client = gnutls_talk(server.port(), {gnutls_priority(suite)});
    // Results are collected before the first ASSERT, so the server's side of the exchange is
    // complete before anything is judged.
    const std::vector<ServerResult> seen = server.finish();
    ASSERT_EQ(client.handshake, 0) << client.error;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].handshake, 1) << seen[0].error;
    EXPECT_EQ(seen[0].cipher, suite);
    EXPECT_EQ(seen[0].version, 0x301);
    EXPECT_EQ(seen[0].received, "ping\n");
    // The server answers with "pong " before the line it received, so this one string shows that
    // data arrived in both directions.
    EXPECT_EQ(client.received, "pong ping\n");
    EXPECT_EQ(seen[0].close_result, 1) << "the client's close-notify was not seen";
    EXPECT_FALSE(seen[0].reused);
}

INSTANTIATE_TEST_SUITE_P(AgentSuites, SuiteInterop,
                         ::testing::Values("RC4-MD5", "RC4-SHA", "DES-CBC3-SHA", "AES128-SHA",
                                           "AES256-SHA"),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in the name of a
                             // parameterized test, so "DES-CBC3-SHA" becomes "DES_CBC3_SHA". Names
                             // must also stay distinct after the change.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST(ServerInterop, VersionNegotiatingServerHandsATlsHelloOver) {
    ContextPtr ctx(make_server_context(SSLV23_SERVER_TABLE(), nullptr));
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_ADD_OPTIONS(ctx.get(), SSL_OP_NO_SSLv2);
    Server server(ctx.get(), 1);
    const GnutlsOutcome client = gnutls_talk(server.port(), {gnutls_priority("DES-CBC3-SHA")});
    const std::vector<ServerResult> seen = server.finish();
    ASSERT_EQ(client.handshake, 0) << client.error;
    // at() throws when the server recorded no connection, which gtest reports as a failure of this
    // test; plain indexing would read past the end of the vector.
    EXPECT_EQ(seen.at(0).version, 0x301);
    EXPECT_EQ(client.received, "pong ping\n");
}

TEST(ServerInterop, EphemeralDhSuiteSignsItsParameters) {
    ContextPtr ctx = tls_server("EDH-RSA-AES128-SHA:EDH-RSA-DES-CBC3-SHA");
    ASSERT_EQ(SSL_CTX_SET_TMP_KEYS(ctx.get(), SSL_TMP_DH_2048, 0), 1);
    for (const char* suite : {"EDH-RSA-AES128-SHA", "EDH-RSA-DES-CBC3-SHA"}) {
        // Each suite gets its own Server for one connection, finished within the round, while both
        // rounds share the context and its temporary DH keys.
        Server server(ctx.get(), 1);
        const GnutlsOutcome client = gnutls_talk(server.port(), {gnutls_priority(suite)});
        const std::vector<ServerResult> seen = server.finish();
        ASSERT_EQ(client.handshake, 0) << suite << ": " << client.error;
        EXPECT_EQ(seen.at(0).cipher, suite);
        EXPECT_EQ(client.received, "pong ping\n");
    }
}

// A DSA certificate (made by certtool for the test) signs the ephemeral DH parameters of a DSS suite.
TEST(ServerInterop, DssSuiteSignsWithADsaKey) {
    const std::vector<uint8_t>& cert = dsa_credentials().certificate;
    const std::vector<uint8_t>& key = dsa_credentials().key;
    ASSERT_FALSE(cert.empty() || key.empty());

    ssl_test::start_engine();
    // This context is put together step by step because it needs the DSA certificate and key. The
    // suite string then leaves the server only one suite, one that needs a DSA signature.
    ContextPtr ctx(SSL_CTX_NEW(TLSV1_SERVER_TABLE()));
    ASSERT_EQ(SSL_CTX_USE_CERTIFICATE_ASN1(ctx.get(), cert.data(), int32_t(cert.size())), 1);
    // The parser takes the address of a pointer and moves it past the bytes it has read, so it is
    // given a cursor of its own.
    const uint8_t* cursor = key.data();
    DSA* dsa = D2I_DSAPRIVATEKEY(nullptr, &cursor, int32_t(key.size()));
    ASSERT_NE(dsa, nullptr);
    EVP_PKEY* holder = EVP_PKEY_NEW();
    ASSERT_EQ(EVP_PKEY_PUT_KEY(holder, EVP_PKEY_DSA, dsa), 1);
    ASSERT_EQ(SSL_SET_PKEY(ctx.get()->cert, holder), 1);
    ASSERT_EQ(SSL_CTX_SET_CIPHER_STRING(ctx.get(), "EDH-DSS-AES128-SHA"), 1);
    ASSERT_EQ(SSL_CTX_SET_TMP_KEYS(ctx.get(), SSL_TMP_DH_2048, 0), 1);
    Server server(ctx.get(), 1);
    // Starting from NONE, the string adds a single version, cipher, MAC and key exchange, so the
    // client can offer only the suite that the engine calls EDH-DSS-AES128-SHA.
    const GnutlsOutcome client =
        gnutls_talk(server.port(), {"NONE:+VERS-TLS1.0:+COMP-NULL:+SIGN-ALL:+CTYPE-X509:+AES-128-CBC:+SHA1:+DHE-DSS"});
    const std::vector<ServerResult> seen = server.finish();
    ASSERT_EQ(client.handshake, 0) << client.error << " / server: " << server_error_of(seen, 0);
    EXPECT_EQ(seen.at(0).cipher, "EDH-DSS-AES128-SHA");
    EXPECT_EQ(client.received, "pong ping\n");
}

TEST(ServerInterop, SecondConnectionResumesTheCachedSession) {
    ContextPtr ctx = tls_server();
    // Both connections go to one Server on one context, since the second can resume only a session
    // that the first left in that context's cache.
    Server server(ctx.get(), 2);
    const std::string priority = gnutls_priority("AES128-SHA");
    const GnutlsOutcome first = gnutls_talk(server.port(), {priority});
    ASSERT_EQ(first.handshake, 0) << first.error;
    ASSERT_FALSE(first.session.empty());
    GnutlsOptions again{priority};
    // Only a pointer is stored, so the first outcome must stay alive until the second talk is
    // over. The different message below shows that the data checked belongs to the second
    // connection.
    again.session = &first.session;
    again.message = "again\n";
    const GnutlsOutcome second = gnutls_talk(server.port(), again);
    const std::vector<ServerResult> seen = server.finish();
    ASSERT_EQ(second.handshake, 0) << second.error;
    EXPECT_TRUE(second.resumed);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].reused);
    EXPECT_TRUE(seen[1].reused);
    EXPECT_EQ(seen[1].received, "again\n");
    EXPECT_EQ(second.received, "pong again\n");
    // The full handshake is no cache hit; only the resumed one counts, hence 1 after two
    // connections.
    EXPECT_EQ(SSL_CTX_COMMAND(ctx.get(), SSL_CTRL_SESS_HIT, 0, nullptr), 1);
}

TEST(ServerInterop, WithoutTheCacheNothingIsResumed) {
    ContextPtr ctx = tls_server();
    // Turned off before the Server starts, so that the first session is already not kept. The
    // client still offers it, and the server must answer with a full handshake, not with an error.
    SSL_CTX_COMMAND(ctx.get(), SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_OFF, nullptr);
    Server server(ctx.get(), 2);
    const std::string priority = gnutls_priority("RC4-SHA");
    const GnutlsOutcome first = gnutls_talk(server.port(), {priority});
    GnutlsOptions again{priority};
    again.session = &first.session;
    const GnutlsOutcome second = gnutls_talk(server.port(), again);
    server.finish();
    EXPECT_EQ(second.handshake, 0) << second.error;
    EXPECT_FALSE(second.resumed);
}

// The whole-chain callback of the context: accepts the client certificate when it is the one the
// test expects (the same check the agent makes of its admin server).
std::atomic<int> g_chain_checks{0};
// The answer that chain_check gives. It is atomic, like the counter, because handshakes run while
// the test body is driving the client. Tests share it, so each sets it before starting its Server.
std::atomic<bool> g_chain_accept{true};
// The verdict comes from g_chain_accept alone; neither argument is looked at. The counter shows
// how often the engine asked for one.
int chain_check(X509_STORE_CTX*, void*) {
    ++g_chain_checks;
    return g_chain_accept ? 1 : 0;
}

TEST(ServerInterop, ClientCertificateRequestedAndVerified) {
    ContextPtr ctx = tls_server();
    SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(ctx.get(), chain_check, nullptr);
    g_chain_checks = 0;
    g_chain_accept = true;
    Server server(ctx.get(), 2, [](SSL* ssl) { SSL_SET_VERIFY_MODE(ssl, SSL_VERIFY_PEER); });
    const GnutlsOutcome a = gnutls_talk(server.port(), with_client_certificate(gnutls_priority("RC4-SHA")));
    // Asked but not demanded: a TLS client without a certificate sends an empty list and goes on.
    const GnutlsOutcome b = gnutls_talk(server.port(), {gnutls_priority("RC4-SHA")});
    const std::vector<ServerResult> seen = server.finish();
    ASSERT_EQ(a.handshake, 0) << a.error;
    EXPECT_TRUE(seen.at(0).peer_certificate);
    EXPECT_EQ(a.received, "pong ping\n");
    // One check for two connections: the empty list from the second client gives no chain to
    // verify, so the callback is not called for it.
    EXPECT_EQ(g_chain_checks, 1);
    ASSERT_EQ(b.handshake, 0) << b.error;
    EXPECT_FALSE(seen.at(1).peer_certificate);
    EXPECT_EQ(b.received, "pong ping\n");
}

TEST(ServerInterop, DemandedCertificateMissingOrRefusedEndsWithAnAlert) {
    ContextPtr ctx = tls_server();
    SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(ctx.get(), chain_check, nullptr);
    g_chain_accept = false;
    // The clients run one after the other, so result 0 belongs to the one without a certificate
    // and result 1 to the one whose certificate chain_check turns down.
    Server server(ctx.get(), 2, [](SSL* ssl) {
        SSL_SET_VERIFY_MODE(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    });
    const GnutlsOutcome none = gnutls_talk(server.port(), {gnutls_priority("AES128-SHA")});
    const GnutlsOutcome refused =
        gnutls_talk(server.port(), with_client_certificate(gnutls_priority("AES128-SHA")));
    const std::vector<ServerResult> seen = server.finish();
    // Restored once no handshake can consult it any more, and before the checks, so that a check
    // that ends the test early cannot leave the refusal in force for later tests.
    g_chain_accept = true;
    EXPECT_NE(none.handshake, 0);
    EXPECT_NE(none.error.find("alert"), std::string::npos) << none.error;
    EXPECT_NE(seen.at(0).error.find("peer did not return a certificate"), std::string::npos)
        << seen.at(0).error;
    EXPECT_NE(refused.handshake, 0);
    EXPECT_NE(refused.error.find("alert"), std::string::npos) << refused.error;
    // Despite its wording, this is the error expected for a certificate that did arrive and was
    // refused by the callback; a missing one gives the text checked for result 0.
    EXPECT_NE(seen.at(1).error.find("no certificate returned"), std::string::npos) << seen.at(1).error;
    EXPECT_TRUE(none.received.empty() && refused.received.empty());
}

TEST(ServerInterop, NoSharedSuiteIsAHandshakeFailureAlert) {
    ContextPtr ctx = tls_server("RC4-MD5");
    Server server(ctx.get(), 1);
    const GnutlsOutcome client = gnutls_talk(server.port(), {gnutls_priority("AES128-SHA")});
    const std::vector<ServerResult> seen = server.finish();
    EXPECT_NE(client.handshake, 0);
    EXPECT_NE(client.error.find("alert"), std::string::npos) << client.error;
    EXPECT_NE(seen.at(0).error.find("no shared cipher"), std::string::npos) << seen.at(0).error;
}

// The information callback sees the handshake start, each step with the state it began in, the
// end of the handshake and the result with which the accept call returns.
std::vector<std::pair<int, int>> g_info;  // (where, state) or (where, value) for exits
// An exit event carries a result and is stored with it, as in (SSL_CB_ACCEPT_EXIT, 1); other
// events are stored with the connection's current state, as in (SSL_CB_ACCEPT_LOOP, 0x2110). The
// list has no lock: clear it before the Server starts and read it after finish.
void record_info(const SSL* ssl, int where, int value) {
    g_info.emplace_back(where, (where & SSL_CB_EXIT) ? value : ssl->state);
}

TEST(ServerInterop, InformationCallbackFollowsTheSteps) {
    ContextPtr ctx = tls_server();
    g_info.clear();
    Server server(ctx.get(), 1, [](SSL* ssl) { SSL_SET_INFO_CALLBACK(ssl, record_info); });
    const GnutlsOutcome client = gnutls_talk(server.port(), {gnutls_priority("RC4-SHA")});
    server.finish();
    ASSERT_EQ(client.handshake, 0) << client.error;
    const std::vector<std::pair<int, int>> steps(g_info.begin(), g_info.end());
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps.front().first, SSL_CB_HANDSHAKE_START);
    // Looks for the exact pair anywhere in the list, so the checks below prove that a step was
    // reported, not the order of the steps.
    auto seen = [&](int where, int state) {
        return std::find(steps.begin(), steps.end(), std::make_pair(where, state)) != steps.end();
    };
    // Steps are reported with the state they started in.
    EXPECT_TRUE(seen(SSL_CB_ACCEPT_LOOP, 0x2110));  // client hello read
    EXPECT_TRUE(seen(SSL_CB_ACCEPT_LOOP, 0x2130));  // server hello sent
    EXPECT_TRUE(seen(SSL_CB_ACCEPT_LOOP, 0x2140));  // certificate sent
    EXPECT_TRUE(seen(SSL_CB_ACCEPT_LOOP, 0x2190));  // client key exchange read
    EXPECT_TRUE(seen(SSL_CB_ACCEPT_LOOP, 0x21e0));  // finished sent
    EXPECT_FALSE(seen(SSL_CB_ACCEPT_LOOP, 0x2150)) << "no key exchange message for plain RSA";
    // The end of the handshake is not an exit event, so the 3 is the state at that moment and not
    // a result. The very next event must be the accept call returning 1.
    const auto done = std::find(steps.begin(), steps.end(), std::make_pair(SSL_CB_HANDSHAKE_DONE, 3));
    ASSERT_NE(done, steps.end());
    ASSERT_NE(done + 1, steps.end());
    EXPECT_EQ(*(done + 1), std::make_pair(SSL_CB_ACCEPT_EXIT, 1));
}

// The gnutls-cli program: it prints what the server sends, and resumes with --resume.
TEST(ServerInterop, GnutlsCliProgramTalksAndResumes) {
    ContextPtr ctx = tls_server();
    // With --resume the program connects, closes and connects again with the saved session, so a
    // single run uses up both connections.
    Server server(ctx.get(), 2);
    const ssl_test::RunResult out = ssl_test::run_gnutls_cli(
        {"--insecure", "--resume", "--priority", gnutls_priority("RC4-MD5"), "-p", std::to_string(server.port()),
         "127.0.0.1"},
        "ping\n", 30);
    const std::vector<ServerResult> seen = server.finish();
    ASSERT_EQ(seen.size(), 2u) << out.out;
    EXPECT_EQ(seen[0].handshake, 1) << seen[0].error;
    EXPECT_EQ(seen[1].handshake, 1) << seen[1].error;
    // Resumption is checked on both sides: here as the server saw it, and below in what the
    // program printed.
    EXPECT_TRUE(seen[1].reused) << out.out;
    EXPECT_NE(out.out.find("This is a resumed session"), std::string::npos) << out.out;
}

}  // namespace
