// The client handshake against a TLS 1.0 server scripted in Python (scripted_server.py), which
// breaks one thing per scenario: each must end in its error and fatal alert, without a crash (the
// test build runs under AddressSanitizer and UndefinedBehaviorSanitizer). A few scenarios succeed:
// ephemeral DH over a 1024-bit group, an export suite with a temporary RSA key, and a hello
// request after the handshake, which the client ignores.
#include <gtest/gtest.h>

#include "ssl/s3_state.h"
#include "tests/ssl/client/client_peers.h"

#ifndef CLIENT_TEST_SOURCE_DIR
#define CLIENT_TEST_SOURCE_DIR "."
#endif

namespace {

using namespace client_peers;

constexpr int kNoAlert = -1;

class ScriptedPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { python_ok_ = run({"/usr/bin/python3", "-c", "import Cryptodome"}); }
    void SetUp() override {
        if (!python_ok_) GTEST_SKIP() << "python3-pycryptodome missing";
        ssl_test::start_engine();
        ERR_clear_queue();
    }

    // Starts the script for a scenario; its port, or 0.
    int start(const std::string& scenario) {
        server_.emplace(std::vector<std::string>{"/usr/bin/python3",
                                                 std::string(CLIENT_TEST_SOURCE_DIR) + "/scripted_server.py", scenario,
                                                 ssl_test::fixture_path("server1024.key.pem"),
                                                 ssl_test::fixture_path("server1024.cert.pem")});
        const auto line = server_->line();
        if (!line || line->rfind("PORT ", 0) != 0) return 0;
        return std::stoi(line->substr(5));
    }

    // What the script saw, once the client is gone.
    std::vector<std::string> events(Client& client) {
        client.release();
        return server_->rest();
    }

    static bool saw(const std::vector<std::string>& lines, const std::string& text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::optional<Process> server_;
    static bool python_ok_;
};
bool ScriptedPeer::python_ok_ = false;

struct FailureCase {
    const char* scenario;
    const char* ciphers;
    int reason;  // expected in the error queue
    int alert;   // the fatal alert the client sends, or kNoAlert
};

class ScriptedFailures : public ScriptedPeer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ScriptedFailures, EndsInItsErrorAndAlert) {
    const FailureCase& c = GetParam();
    const int port = start(c.scenario);
    ASSERT_GT(port, 0);
    Client client(SSLV23_CLIENT_TABLE(), c.ciphers);
    ASSERT_TRUE(client.open(port));
    EXPECT_LE(client.handshake(), 0);
    const auto reasons = drain_reasons();
    if (c.reason) {
        EXPECT_TRUE(contains(reasons, c.reason)) << ::testing::PrintToString(reasons);
    }
    const auto lines = events(client);
    if (c.alert == kNoAlert) {
        EXPECT_FALSE(saw(lines, "ALERT 2")) << ::testing::PrintToString(lines);
    } else {
        EXPECT_TRUE(saw(lines, "ALERT 2 " + std::to_string(c.alert))) << ::testing::PrintToString(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ScriptedFailures,
    ::testing::Values(
        FailureCase{"truncated", "RC4:3DES", 0, kNoAlert},
        FailureCase{"done_with_body", "RC4-SHA", SSL_R_LENGTH_MISMATCH, 50},
        FailureCase{"oversize_record", "RC4:3DES", SSL_R_PACKET_LENGTH_TOO_LONG, 22},
        FailureCase{"oversize_message", "RC4:3DES", SSL_R_EXCESSIVE_MESSAGE_SIZE, 47},
        FailureCase{"no_certificate", "RC4:3DES", SSL_R_BAD_MESSAGE_TYPE, 10},
        FailureCase{"wrong_suite", "RC4:3DES", SSL_R_WRONG_CIPHER_RETURNED, 47},
        FailureCase{"dh512", "EDH-RSA-DES-CBC3-SHA", SSL_R_DH_KEY_TOO_SMALL, 71},
        FailureCase{"dh_bad_y", "EDH-RSA-DES-CBC3-SHA", SSL_R_BAD_DH_VALUE, 47},
        FailureCase{"tmp_rsa", "RC4-SHA", SSL_R_NON_EXPORT_TEMPORARY_RSA_KEY, 10},
        FailureCase{"bad_finished", "RC4-SHA", SSL_R_DIGEST_CHECK_FAILED, 51},
        FailureCase{"flipped_mac", "RC4-SHA", SSL_R_BAD_MAC_DECODE, 20},
        FailureCase{"bad_padding", "DES-CBC3-SHA", SSL_R_BAD_MAC_DECODE, 20},
        FailureCase{"alert_mid", "RC4:3DES", SSL_R_ALERT_BASE + 40, kNoAlert}),
    [](const auto& info) { return std::string(info.param.scenario); });

struct SuccessCase {
    const char* scenario;
    const char* ciphers;
    const char* suite;
};

class ScriptedSuccesses : public ScriptedPeer, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(ScriptedSuccesses, CompletesAndEchoes) {
    const SuccessCase& c = GetParam();
    const int port = start(c.scenario);
    ASSERT_GT(port, 0);
    Client client(SSLV23_CLIENT_TABLE(), c.ciphers);
    ASSERT_TRUE(client.open(port));
    if (client.handshake() != 1) {
        const auto reasons = drain_reasons();
        FAIL() << ::testing::PrintToString(reasons) << ::testing::PrintToString(events(client));
    }
    EXPECT_STREQ(client.ssl()->session->cipher->name, c.suite);
    EXPECT_TRUE(client.echo(5000));
    EXPECT_TRUE(client.close_cleanly());
    const auto lines = events(client);
    EXPECT_TRUE(saw(lines, std::string("HANDSHAKE_DONE ") + c.suite)) << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScriptedSuccesses,
                         ::testing::Values(SuccessCase{"dhe", "EDH-RSA-DES-CBC3-SHA", "EDH-RSA-DES-CBC3-SHA"},
                                           SuccessCase{"export_rsa", "EXP-RC4-MD5", "EXP-RC4-MD5"},
                                           SuccessCase{"echo", "RC4-MD5", "RC4-MD5"}),
                         [](const auto& info) { return std::string(info.param.scenario); });

// A TLSv1 client answered in SSLv3 refuses with a protocol_version alert.
TEST_F(ScriptedPeer, Sslv3AnswerToATls1ClientIsRefused) {
    const int port = start("sslv3_answer");
    ASSERT_GT(port, 0);
    Client client(TLSV1_CLIENT_TABLE(), "RC4-SHA");
    ASSERT_TRUE(client.open(port));
    EXPECT_LE(client.handshake(), 0);
    drain_reasons();
    const auto lines = events(client);
    EXPECT_TRUE(saw(lines, "ALERT 2 70")) << ::testing::PrintToString(lines);
}

// A certificate request with nine certificate types: the client keeps the first seven and, on
// TLSv1 without a certificate of its own, answers with an empty certificate list.
TEST_F(ScriptedPeer, CertificateRequestWithNineTypes) {
    const int port = start("many_cert_types");
    ASSERT_GT(port, 0);
    Client client(SSLV23_CLIENT_TABLE(), "RC4-SHA");
    ASSERT_TRUE(client.open(port));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_EQ(client.ssl()->s3->ctype_num, 7);
    EXPECT_EQ(client.ssl()->s3->ctype[6], 20);
    EXPECT_TRUE(client.echo(10));
    EXPECT_TRUE(client.close_cleanly());
    const auto lines = events(client);
    EXPECT_TRUE(saw(lines, "CLIENT_CERTIFICATE 3")) << ::testing::PrintToString(lines);
}

// After the handshake the server sends a hello request and then data: the client goes on reading
// without starting a new handshake.
TEST_F(ScriptedPeer, HelloRequestAfterHandshakeIsIgnored) {
    const int port = start("hello_request");
    ASSERT_GT(port, 0);
    Client client(SSLV23_CLIENT_TABLE(), "RC4-SHA");
    ASSERT_TRUE(client.open(port));
    ASSERT_EQ(client.handshake(), 1) << ::testing::PrintToString(drain_reasons());
    char buffer[64] = {};
    const std::string expected = "after hello request";
    int got = 0;
    while (got < static_cast<int>(expected.size())) {
        const int n = SSL_READ_DATA(client.ssl(), buffer + got, static_cast<int>(sizeof buffer) - got);
        ASSERT_GT(n, 0) << ::testing::PrintToString(drain_reasons());
        got += n;
    }
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), expected);
    EXPECT_EQ(SSL_GET_STATE(client.ssl()), SSL_ST_OK);
    EXPECT_TRUE(client.echo(100));
    EXPECT_TRUE(client.close_cleanly());
    const auto lines = events(client);
    EXPECT_FALSE(saw(lines, "RENEGOTIATION")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(saw(lines, "APPDATA")) << ::testing::PrintToString(lines);
}

}  // namespace
