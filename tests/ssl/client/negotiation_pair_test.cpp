// Both ends of this engine negotiating over a socket pair: the SSLv23 client's SSLv2-format hello
// meets the SSLv23 server, which rewrites it into an SSLv3 client hello and hands over to the
// version both allow (TLSv1, SSLv3, or SSLv2 when the hello offers nothing else), or an SSLv2
// server, whose answer hands the client over to the SSLv2 engine.
#include <gtest/gtest.h>

#include "tests/ssl/client/client_peers.h"

namespace {

using namespace client_peers;

struct NegotiationCase {
    const char* name;
    bool sslv2_server;        // else the SSLv23 server
    uint32_t client_options;
    uint32_t server_options;
    const char* ciphers;
    int version;              // both ends agree on it
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, BothEndsAgreeAndExchangeData) {
    const NegotiationCase& c = GetParam();
    ssl_test::ConnectedPair pair(SSLV23_CLIENT_TABLE(), c.sslv2_server ? SSLV2_SERVER_TABLE() : SSLV23_SERVER_TABLE());
    ASSERT_TRUE(pair.ok());
    pair.client->options |= c.client_options;
    pair.server->options |= c.server_options;
    ASSERT_EQ(SSL_CTX_SET_CIPHER_STRING(pair.client_ctx, c.ciphers), 1);
    ASSERT_TRUE(pair.pump_handshakes()) << ::testing::PrintToString(drain_reasons());
    EXPECT_EQ(pair.client->version, c.version);
    EXPECT_EQ(pair.server->version, c.version);
    const std::string message = "negotiated";
    ASSERT_EQ(SSL_WRITE(pair.client, message.data(), int(message.size())), int(message.size()));
    char buffer[64] = {};
    int got = -1;
    for (int i = 0; i < 100 && got <= 0; ++i) got = SSL_READ_DATA(pair.server, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, size_t(std::max(got, 0))), message);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, Negotiation,
    ::testing::Values(
        // The agent's own settings: SSLv2 off on both ends, TLSv1 chosen from the SSLv2-format hello.
        NegotiationCase{"agent_tls1", false, SSL_OP_NO_SSLv2, SSL_OP_NO_SSLv2, "RC4:3DES:!EXP", 0x301},
        NegotiationCase{"sslv3_when_tls1_is_off", false, SSL_OP_NO_SSLv2 | SSL_OP_NO_TLSv1, 0, "DES-CBC3-SHA", 0x300},
        NegotiationCase{"sslv3_when_the_server_refuses_tls1", false, SSL_OP_NO_SSLv2, SSL_OP_NO_TLSv1, "RC4-SHA", 0x300},
        NegotiationCase{"sslv2_hello_only", false, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1, 0, "RC4:!EXP", 2},
        NegotiationCase{"sslv2_server_answers", true, 0, 0, "RC4:!EXP", 2},
        // A hello announcing TLSv1 whose strong suites are all SSLv2 ones, to a server that then
        // prefers SSLv2.
        NegotiationCase{"all_sslv2_suites_answered_in_sslv2", false, 0, SSL_OP_V2_ONLY_WHEN_ALL_V2, "SSLv2:!EXP", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The agent switches SSLv2 off: an SSLv2 server's answer ends the handshake.
TEST(Negotiation, Sslv2AnswerRefusedWhenSslv2IsOff) {
    ssl_test::ConnectedPair pair(SSLV23_CLIENT_TABLE(), SSLV2_SERVER_TABLE());
    ASSERT_TRUE(pair.ok());
    pair.client->options |= SSL_OP_NO_SSLv2;
    SSL_CTX_SET_CIPHER_STRING(pair.client_ctx, "RC4:3DES");
    EXPECT_FALSE(pair.pump_handshakes());
    EXPECT_TRUE(contains(drain_reasons(), SSL_R_UNSUPPORTED_PROTOCOL));
}

}  // namespace
