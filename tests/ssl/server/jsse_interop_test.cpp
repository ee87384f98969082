// The engine's server against Java's TLS implementation (JSSE) as the client, in TLS 1.0 and SSL 3.0
// (both are switched off in the JDK's default security settings; the test's own settings switch
// them back on for this client only).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ssl/ssl.h"
#include "ssl/ssl_local.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/ssl/server/server_support.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace {

using namespace servertest;

// Compiles the client on the first call and returns the same class directory afterwards, so javac
// runs once per test process. PROJECT_SOURCE_DIR must be set, because a std::string cannot be
// built from the null that getenv returns otherwise.
const std::string& java_classes() {
    static const std::string dir = [] {
        const std::string source = std::string(std::getenv("PROJECT_SOURCE_DIR")) + "/tests/ssl/server/JsseClient.java";
        const std::string out = scratch_dir() + "/java";
        testrun::run({"/usr/bin/javac", "-d", out, source}, "");
        return out;
    }();
    return dir;
}

// One row of the table: what the two sides are told to use and what they must report. Both suite
// names are needed because the same suite is TLS_RSA_WITH_AES_128_CBC_SHA to the client and
// AES128-SHA to the server.
struct JsseCase {
    const char* name;
    bool client_certificate;  // asked for by the server and offered by the client
    const SSL_METHOD* (*method)();
    const char* protocol;
    const char* suite;        // JSSE's name
    const char* engine_suite; // this engine's name
    // The version the server must report, in wire form: 0x301 for TLS 1.0, 0x300 for SSL 3.0.
    int version;
};


// The client's certificate and key (the 1024-bit fixture) as a PKCS#12 file, made by certtool.
const std::string& client_keystore() {
    // Built on first use, so certtool runs only if a client certificate row does. The password
    // must match the one the test passes to the client.
    static const std::string path = [] {
        const std::string out = scratch_dir() + "/client.p12";
        testrun::run({"/usr/bin/certtool", "--to-p12", "--load-privkey", ssl_test::fixture_path("server1024.key.pem"),
                      "--load-certificate", ssl_test::fixture_path("server1024.cert.pem"), "--outder", "--outfile",
                      out, "--password", "test", "--p12-name", "client"},
                     "");
        return out;
    }();
    return path;
}

// Accepts whatever chain the client presents, so the certificate rows test the exchange and not
// trust in the fixture.
int accept_chain(X509_STORE_CTX*, void*) { return 1; }

class JsseInterop : public ::testing::TestWithParam<JsseCase> {};

TEST_P(JsseInterop, HandshakeDataAndClose) {
    const JsseCase& c = GetParam();
    SSL_CTX* ctx = make_server_context(c.method(), nullptr);
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(ctx, accept_chain, nullptr);
    Server server(ctx, 1, [&c](SSL* ssl) {
        // The fail flag makes a client that sends no certificate lose the handshake instead of
        // continuing anonymously.
        if (c.client_certificate) SSL_SET_VERIFY_MODE(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    });
    std::vector<std::string> extra;
    if (c.client_certificate) extra = {client_keystore(), "test"};
    const std::string security = std::string(std::getenv("PROJECT_SOURCE_DIR")) + "/tests/ssl/server/jsse.security";
    // timeout ends a client still running after 60 seconds, so a stalled handshake becomes a
    // non-zero exit code instead of a hung test.
    std::vector<std::string> command = {"/usr/bin/timeout", "60", "/usr/bin/java",
                                        "-Djava.security.properties=" + security, "-cp", java_classes(),
                                        "JsseClient", std::to_string(server.port()), c.protocol, c.suite, "ping"};
    command.insert(command.end(), extra.begin(), extra.end());
    const testrun::Result out = testrun::run(command, "");
    const std::vector<ServerResult> seen = server.finish();
    // Released before the assertions below, since a failing ASSERT leaves the function at once.
    SSL_CTX_RELEASE(ctx);
    // Fatal, because the checks that follow index seen[0].
    ASSERT_EQ(seen.size(), 1u) << out.out;
    EXPECT_EQ(seen[0].handshake, 1) << seen[0].error << "\n" << out.out;
    EXPECT_EQ(seen[0].version, c.version);
    EXPECT_EQ(seen[0].cipher, c.engine_suite);
    EXPECT_EQ(seen[0].received, "ping\n");
    EXPECT_EQ(seen[0].peer_certificate, c.client_certificate);
    EXPECT_NE(out.out.find(std::string("HANDSHAKE ") + c.protocol + " " + c.suite), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("RECEIVED pong ping"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("CLOSED"), std::string::npos) << out.out;
    EXPECT_EQ(out.exit_code, 0) << out.out;
}

// Ssl3ToTlsServer differs from Tls10TripleDes only in the client's protocol, and that alone moves
// the expected version from 0x301 to 0x300. Row names become test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Jsse, JsseInterop,
    ::testing::Values(
        JsseCase{"Tls10Aes128", false, TLSV1_SERVER_TABLE, "TLSv1", "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", 0x301},
        JsseCase{"Tls10Rc4Sha", false, TLSV1_SERVER_TABLE, "TLSv1", "SSL_RSA_WITH_RC4_128_SHA", "RC4-SHA", 0x301},
        JsseCase{"Tls10TripleDes", false, TLSV1_SERVER_TABLE, "TLSv1", "SSL_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA", 0x301},
        // A TLSv1 server answers a 3.0 hello in SSLv3.
        JsseCase{"Ssl3ToTlsServer", false, TLSV1_SERVER_TABLE, "SSLv3", "SSL_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA", 0x300},
        JsseCase{"Ssl3Rc4Md5", false, SSLV3_SERVER_TABLE, "SSLv3", "SSL_RSA_WITH_RC4_128_MD5", "RC4-MD5", 0x300},
        JsseCase{"Ssl3Aes128", false, SSLV3_SERVER_TABLE, "SSLv3", "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", 0x300},
        // A client certificate and its certificate verify, under each version's hashes.
        JsseCase{"Tls10ClientCertificate", true, TLSV1_SERVER_TABLE, "TLSv1", "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", 0x301},
        JsseCase{"Ssl3ClientCertificate", true, SSLV3_SERVER_TABLE, "SSLv3", "SSL_RSA_WITH_RC4_128_SHA", "RC4-SHA", 0x300}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
