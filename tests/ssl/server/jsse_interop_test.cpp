// The engine's server against Java's TLS implementation (JSSE) as the client, in TLS 1.0 and SSL 3.0
// (both are switched off in the JDK's default security settings; the test's own settings switch
// them back on for this client only).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ssl/ssl.h"
#include "ssl/ssl_local.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/ssl/server/server_support.h"

namespace {

using namespace servertest;

const std::string& java_classes() {
    static const std::string dir = [] {
        const std::string source = std::string(std::getenv("PROJECT_SOURCE_DIR")) + "/tests/ssl/server/JsseClient.java";
        const std::string out = scratch_dir() + "/java";
        testrun::run({"/usr/bin/javac", "-d", out, source}, "");
        return out;
    }();
    return dir;
}

struct JsseCase {
    const char* name;
    const SSL_METHOD* (*method)();
    const char* protocol;
    const char* suite;        // JSSE's name
    const char* engine_suite; // this engine's name
    int version;
};


class JsseInterop : public ::testing::TestWithParam<JsseCase> {};

TEST_P(JsseInterop, HandshakeDataAndClose) {
    const JsseCase& c = GetParam();
    SSL_CTX* ctx = make_server_context(c.method(), nullptr);
    ASSERT_NE(ctx, nullptr);
    Server server(ctx, 1);
    const std::string security = std::string(std::getenv("PROJECT_SOURCE_DIR")) + "/tests/ssl/server/jsse.security";
    const testrun::Result out = testrun::run(
        {"/usr/bin/timeout", "60", "/usr/bin/java", "-Djava.security.properties=" + security, "-cp",
         java_classes(), "JsseClient", std::to_string(server.port()), c.protocol, c.suite, "ping"},
        "");
    const std::vector<ServerResult> seen = server.finish();
    SSL_CTX_RELEASE(ctx);
    ASSERT_EQ(seen.size(), 1u) << out.out;
    EXPECT_EQ(seen[0].handshake, 1) << seen[0].error << "\n" << out.out;
    EXPECT_EQ(seen[0].version, c.version);
    EXPECT_EQ(seen[0].cipher, c.engine_suite);
    EXPECT_EQ(seen[0].received, "ping\n");
    EXPECT_NE(out.out.find(std::string("HANDSHAKE ") + c.protocol + " " + c.suite), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("RECEIVED pong ping"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("CLOSED"), std::string::npos) << out.out;
    EXPECT_EQ(out.exit_code, 0) << out.out;
}

INSTANTIATE_TEST_SUITE_P(
    Jsse, JsseInterop,
    ::testing::Values(
        JsseCase{"Tls10Aes128", TLSV1_SERVER_TABLE, "TLSv1", "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", 0x301},
        JsseCase{"Tls10Rc4Sha", TLSV1_SERVER_TABLE, "TLSv1", "SSL_RSA_WITH_RC4_128_SHA", "RC4-SHA", 0x301},
        JsseCase{"Tls10TripleDes", TLSV1_SERVER_TABLE, "TLSv1", "SSL_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA", 0x301},
        // A TLSv1 server answers a 3.0 hello in SSLv3.
        JsseCase{"Ssl3ToTlsServer", TLSV1_SERVER_TABLE, "SSLv3", "SSL_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA", 0x300},
        JsseCase{"Ssl3Rc4Md5", SSLV3_SERVER_TABLE, "SSLv3", "SSL_RSA_WITH_RC4_128_MD5", "RC4-MD5", 0x300},
        JsseCase{"Ssl3Aes128", SSLV3_SERVER_TABLE, "SSLv3", "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", 0x300}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
