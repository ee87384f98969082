// The client handshake against Java's JSSE over SSLv3 (switched back on for the test through the
// JVM's security properties): RC4-MD5 and AES128-SHA through the SSLv3 method and through the
// SSLv23 method (SSLv2-format hello answered in SSLv3), and an export suite whose server sends a
// temporary 512-bit RSA key. The Java server is compiled from source in the test.
#include <gtest/gtest.h>

#include "ssl/s3_state.h"
#include "tests/ssl/client/client_peers.h"

#ifndef CLIENT_TEST_SOURCE_DIR
#define CLIENT_TEST_SOURCE_DIR "."
#endif

namespace {

using namespace client_peers;

class JssePeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const std::string source = std::string(CLIENT_TEST_SOURCE_DIR) + "/JsseEchoServer.java";
        std::ofstream(dir_->file("security.properties"))
            << "jdk.tls.disabledAlgorithms=\njdk.certpath.disabledAlgorithms=\njdk.tls.legacyAlgorithms=\n";
        ready_ = have_program("javac") && have_program("keytool") &&
                 run({"javac", "-d", dir_->path.string(), source}) &&
                 run({"keytool", "-genkeypair", "-keyalg", "RSA", "-keysize", "2048", "-alias", "server", "-dname",
                      "CN=localhost", "-validity", "3", "-keystore", dir_->file("server.p12"), "-storetype",
                      "PKCS12", "-storepass", "changeit", "-keypass", "changeit"});
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "no JDK (javac, keytool) to build the JSSE peer";
    }

    // Starts the Java server for one suite; its port, or 0.
    static int start(std::optional<Process>& server, const std::string& protocols, const std::string& suite,
                     const std::string& option = "") {
        std::vector<std::string> args = {"java", "-Djava.security.properties=" + dir_->file("security.properties"),
                                         "-cp", dir_->path.string(), "JsseEchoServer", dir_->file("server.p12"),
                                         "changeit", protocols, suite};
        if (!option.empty()) args.push_back(option);
        server.emplace(args);
        const auto line = server->line(std::chrono::seconds(30));
        if (!line || line->rfind("PORT ", 0) != 0) return 0;
        return std::stoi(line->substr(5));
    }

    static TempDir* dir_;
    static bool ready_;
};
TempDir* JssePeer::dir_ = nullptr;
bool JssePeer::ready_ = false;

struct JsseCase {
    const char* suite;        // this engine's name
    const char* java_suite;   // JSSE's name
    bool sslv23;
};

class JsseSuites : public JssePeer, public ::testing::WithParamInterface<JsseCase> {};

TEST_P(JsseSuites, Sslv3HandshakeExchangeAndCleanClose) {
    const JsseCase& c = GetParam();
    std::optional<Process> server;
    const int port = start(server, c.sslv23 ? "SSLv3,SSLv2Hello" : "SSLv3", c.java_suite);
    ASSERT_GT(port, 0);
    Client client(c.sslv23 ? SSLV23_CLIENT_TABLE() : SSLV3_CLIENT_TABLE(), c.suite,
                  SSL_OP_NO_SSLv2 | (c.sslv23 ? SSL_OP_NO_TLSv1 : 0));
    ASSERT_TRUE(client.open(port));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_EQ(client.ssl()->version, 0x300);
    EXPECT_STREQ(client.ssl()->session->cipher->name, c.suite);
    for (size_t size : {size_t{1}, size_t{16384}, size_t{1} << 20}) EXPECT_TRUE(client.echo(size)) << size;
    EXPECT_TRUE(client.close_cleanly());
    client.release();
    const auto lines = server->rest();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("SESSION SSLv3"), std::string::npos) << lines.front();
}

INSTANTIATE_TEST_SUITE_P(
    Sslv3, JsseSuites,
    ::testing::Values(JsseCase{"RC4-MD5", "SSL_RSA_WITH_RC4_128_MD5", false},
                      JsseCase{"AES128-SHA", "TLS_RSA_WITH_AES_128_CBC_SHA", false},
                      JsseCase{"RC4-MD5", "SSL_RSA_WITH_RC4_128_MD5", true},
                      JsseCase{"AES128-SHA", "TLS_RSA_WITH_AES_128_CBC_SHA", true},
                      JsseCase{"EXP-RC4-MD5", "SSL_RSA_EXPORT_WITH_RC4_40_MD5", false}),
    [](const auto& info) {
        std::string name = std::string(info.param.suite) + (info.param.sslv23 ? "_v23" : "_ssl3");
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

// Asked for a certificate it does not have, an SSLv3 client answers with a warning no_certificate
// alert instead of a certificate message, and the server goes on without one.
TEST_F(JssePeer, Sslv3CertificateRequestAnsweredWithNoCertificateAlert) {
    std::optional<Process> server;
    const int port = start(server, "SSLv3", "SSL_RSA_WITH_RC4_128_MD5", "want-client-auth");
    ASSERT_GT(port, 0);
    Client client(SSLV3_CLIENT_TABLE(), "RC4-MD5");
    ASSERT_TRUE(client.open(port));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_GT(client.ssl()->s3->ctype_num, 0);  // the request came
    EXPECT_EQ(client.ssl()->s3->cert_req, 0);
    EXPECT_TRUE(client.echo(100));
    EXPECT_TRUE(client.close_cleanly());
}

}  // namespace
