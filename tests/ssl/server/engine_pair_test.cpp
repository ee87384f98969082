// This engine's client against its server over a socket pair: both protocol versions, the client's
// test options that spoil its key exchange, a client without a certificate on each version, every
// export suite over certificates of 512, 1024 and 2048 bits, and the client's handshake messages
// after the handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/err/err.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/rsa.h"
#include "ssl/s3_state.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace {

using ssl_test::ConnectedPair;

const SSL_METHOD* client_method(int version) { return version == 0x300 ? SSLV3_CLIENT_TABLE() : TLSV1_CLIENT_TABLE(); }
const SSL_METHOD* server_method(int version) { return version == 0x300 ? SSLV3_SERVER_TABLE() : TLSV1_SERVER_TABLE(); }

class EnginePair : public ::testing::TestWithParam<int> {};

TEST_P(EnginePair, HandshakeAndDataBothWays) {
    ConnectedPair pair(client_method(GetParam()), server_method(GetParam()));
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(pair.pump_handshakes());
    EXPECT_EQ(pair.server->version, GetParam());
    ASSERT_EQ(SSL_WRITE(pair.client, "ping", 4), 4);
    char buffer[16] = {};
    int n = -1;
    for (int i = 0; i < 100 && n < 0; ++i) n = SSL_READ_DATA(pair.server, buffer, sizeof buffer);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
}

// A pre-master secret that the client spoils, in the encrypted value or in its own copy: the server
// takes no notice at the key exchange and refuses the client's Finished.
TEST_P(EnginePair, SpoiledKeyExchangeFailsAtTheClientsFinished) {
    for (const uint32_t option : {SSL_OP_TEST_ALTER_KEY_VALUE, SSL_OP_TEST_ALTER_KEY_MATERIAL}) {
        ConnectedPair pair(client_method(GetParam()), server_method(GetParam()));
        ASSERT_TRUE(pair.ok());
        pair.client->options |= option;
        SSL_CTX_SET_CIPHER_STRING(pair.client_ctx, "RC4-SHA");
        EXPECT_FALSE(pair.pump_handshakes()) << std::hex << option;
        // The server got past its key exchange and the client's change cipher spec.
        EXPECT_GE(pair.server->state, SSL3_ST_SR_FINISHED_A) << std::hex << pair.server->state;
        // The server's one fatal alert: for the Finished that did not open, or did not match.
        const uint8_t* alert = pair.server->s3->send_alert;
        EXPECT_EQ(alert[0], SSL3_AL_FATAL);
        EXPECT_TRUE(alert[1] == SSL3_AD_BAD_RECORD_MAC || alert[1] == SSL3_AD_DECRYPT_ERROR ||
                    (GetParam() == 0x300 && alert[1] == SSL3_AD_HANDSHAKE_FAILURE))
            << int(alert[1]);
        ERR_clear_queue();
    }
}

// A certificate asked for but not held: SSLv3 answers with a no_certificate warning, TLS with an
// empty list; either is accepted unless the server demands a certificate.
TEST_P(EnginePair, ClientWithoutCertificate) {
    {
        ConnectedPair pair(client_method(GetParam()), server_method(GetParam()));
        SSL_SET_VERIFY_MODE(pair.server, SSL_VERIFY_PEER);
        EXPECT_TRUE(pair.pump_handshakes());
        EXPECT_EQ(pair.server->session->peer, nullptr);
    }
    {
        ConnectedPair pair(client_method(GetParam()), server_method(GetParam()));
        SSL_SET_VERIFY_MODE(pair.server, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
        EXPECT_FALSE(pair.pump_handshakes());
        EXPECT_EQ(pair.server->s3->send_alert[0], SSL3_AL_FATAL);
        EXPECT_EQ(pair.server->s3->send_alert[1], SSL3_AD_HANDSHAKE_FAILURE);
        ERR_clear_queue();
    }
}

// A renegotiation that the server asks for (where the connection allows it): the hello request goes
// out, the accept call returns at once with the connection established, and this engine's client,
// which takes no part in renegotiation, ignores it; data goes on under the same keys.
TEST_P(EnginePair, HelloRequestGoesOutAndTheClientIgnoresIt) {
    ConnectedPair pair(client_method(GetParam()), server_method(GetParam()));
    ASSERT_TRUE(pair.pump_handshakes());
    pair.server->s3->flags &= ~SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS;
    ASSERT_EQ(pair.server->method->ssl_renegotiate(pair.server), 1);
    EXPECT_EQ(SSL_DO_HANDSHAKE(pair.server), 1);
    EXPECT_EQ(pair.server->state, SSL_ST_OK);
    EXPECT_EQ(SSL_CTX_COMMAND(pair.server_ctx, SSL_CTRL_SESS_ACCEPT_RENEGOTIATE, 0, nullptr), 1);
    ASSERT_EQ(SSL_WRITE(pair.server, "pong", 4), 4);
    char buffer[16] = {};
    int n = -1;
    for (int i = 0; i < 100 && n < 0; ++i) n = SSL_READ_DATA(pair.client, buffer, sizeof buffer);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
    EXPECT_EQ(pair.client->state, SSL_ST_OK);
}

// Reads on the connection until it gives something other than a retry.
int read_settled(SSL* ssl, char* buffer, int size) {
    int n = SSL_READ_DATA(ssl, buffer, size);
    for (int i = 0; i < 100 && n < 0 && SSL_CLASSIFY_RESULT(ssl, n) == SSL_ERROR_WANT_READ; ++i)
        n = SSL_READ_DATA(ssl, buffer, size);
    return n;
}

// A handshake message from the client once the handshake is done. Only a client hello asks for a new
// handshake, which the server refuses: with a no_renegotiation warning on TLS, after which data goes
// on, and with a fatal unexpected_message on SSLv3, which has no such warning. Any other message there
// is a fatal unexpected_message on both.
TEST_P(EnginePair, HandshakeMessagesAfterTheHandshake) {
    const bool tls = GetParam() == 0x301;
    struct Late {
        int type;
        std::vector<uint8_t> body;
    };
    std::vector<uint8_t> hello = {3, 1};
    hello.insert(hello.end(), 32, 7);
    hello.insert(hello.end(), {0, 0, 2, 0, 5, 1, 0});
    const Late messages[] = {{SSL3_MT_CLIENT_HELLO, hello},
                             {SSL3_MT_HELLO_REQUEST, {}},
                             {SSL3_MT_CERTIFICATE, {0, 0, 0}},
                             {SSL3_MT_CLIENT_KEY_EXCHANGE, std::vector<uint8_t>(130, 9)},
                             {SSL3_MT_FINISHED, std::vector<uint8_t>(12, 1)}};
    for (const Late& m : messages) {
        SCOPED_TRACE(m.type);
        ConnectedPair pair(client_method(GetParam()), server_method(GetParam()));
        ASSERT_TRUE(pair.pump_handshakes());
        std::vector<uint8_t> wire = {uint8_t(m.type), 0, uint8_t(m.body.size() >> 8), uint8_t(m.body.size())};
        wire.insert(wire.end(), m.body.begin(), m.body.end());
        ASSERT_EQ(SSL3_WRITE_BYTES(pair.client, SSL3_RT_HANDSHAKE, wire.data(), int(wire.size())), int(wire.size()));
        char buffer[16] = {};
        const int n = read_settled(pair.server, buffer, sizeof buffer);
        if (tls && m.type == SSL3_MT_CLIENT_HELLO) {
            EXPECT_EQ(SSL_CLASSIFY_RESULT(pair.server, n), SSL_ERROR_WANT_READ);
            EXPECT_EQ(pair.server->s3->send_alert[0], SSL3_AL_WARNING);
            EXPECT_EQ(pair.server->s3->send_alert[1], SSL3_AD_NO_RENEGOTIATION);
            // The client takes the warning and the connection carries data on.
            ASSERT_EQ(SSL_WRITE(pair.client, "ping", 4), 4);
            EXPECT_EQ(read_settled(pair.server, buffer, sizeof buffer), 4);
            EXPECT_EQ(std::string(buffer, 4), "ping");
            ASSERT_EQ(SSL_WRITE(pair.server, "pong", 4), 4);
            EXPECT_EQ(read_settled(pair.client, buffer, sizeof buffer), 4);
            EXPECT_EQ(pair.client->s3->warn_alert, SSL3_AD_NO_RENEGOTIATION);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(pair.server->s3->send_alert[0], SSL3_AL_FATAL);
            EXPECT_EQ(pair.server->s3->send_alert[1], SSL3_AD_UNEXPECTED_MESSAGE);
            EXPECT_EQ(read_settled(pair.client, buffer, sizeof buffer), 0);
            EXPECT_EQ(pair.client->s3->fatal_alert, SSL3_AD_UNEXPECTED_MESSAGE);
        }
        ERR_clear_queue();
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, EnginePair, ::testing::Values(0x300, 0x301),
                         [](const auto& info) { return info.param == 0x300 ? std::string("Ssl3") : std::string("Tls1"); });

// The export suites, engine to engine: an SSLv23 server with the agent's server keys (the temporary
// DH groups and the temporary-RSA callback) or with none, against an SSLv23 client limited to one
// export suite. A suite's key exchange may use at most 512 bits (40-bit suites) or 1024 bits (56-bit
// suites): the certificate's key when it is within that, else a temporary key of exactly that size.
// Both ends apply the same limit, so each case either completes with the key the rule gives or is
// refused by the server alone, with a handshake_failure alert that the client hears.
struct ExportCase {
    int certificate_bits;
    bool temporary_keys;
};

class ExportSuites : public ::testing::TestWithParam<ExportCase> {};

int limit_bits(const SSL_CIPHER& c) { return (c.strength & SSL_EXP56) ? 1024 : 512; }

TEST_P(ExportSuites, CompleteWithTheSuitesKeySizeOrAreRefusedByTheServer) {
    const ExportCase& param = GetParam();
    int tried = 0;
    for (const SSL_CIPHER& c : SSL3_CIPHERS) {
        if (!c.valid || !(c.algorithms & SSL_EXP) || (c.algorithms & SSL_aNULL)) continue;
        SCOPED_TRACE(c.name);
        ++tried;
        ConnectedPair pair(SSLV23_CLIENT_TABLE(), SSLV23_SERVER_TABLE(),
                           "server" + std::to_string(param.certificate_bits));
        ASSERT_TRUE(pair.ok());
        if (param.temporary_keys) {
            ASSERT_EQ(SSL_CTX_SET_TMP_KEYS(pair.server_ctx, 7, 1), 1);
        }
        pair.client->options |= SSL_OP_NO_SSLv2;
        ASSERT_EQ(SSL_CTX_SET_CIPHER_STRING(pair.client_ctx, c.name), 1);

        // What the rule gives: the bits of the key that carries the exchange, 0 for a refusal.
        const int limit = limit_bits(c);
        int expected_bits = 0;  // no DSA certificate on the server: the DSS suites are refused
        if (c.algorithms & SSL_aRSA) {
            if (c.algorithms & SSL_kEDH) expected_bits = param.temporary_keys ? 512 : 0;
            else if (param.certificate_bits <= limit) expected_bits = param.certificate_bits;
            else expected_bits = param.temporary_keys ? limit : 0;
        }

        ERR_clear_queue();
        const bool completed = pair.pump_handshakes();
        if (!completed) {
            // Refused by the server; the client then reads its alert.
            EXPECT_EQ(pair.server->s3->send_alert[0], SSL3_AL_FATAL);
            EXPECT_EQ(pair.server->s3->send_alert[1], SSL3_AD_HANDSHAKE_FAILURE);
            EXPECT_NE(pair.client->s3->send_alert[0], SSL3_AL_FATAL);
            ERR_clear_queue();
            EXPECT_LE(SSL_DO_HANDSHAKE(pair.client), 0);
            std::vector<int> reasons;
            while (const uint32_t code = ERR_take_error()) reasons.push_back(ERR_GET_REASON(code));
            EXPECT_NE(std::find(reasons.begin(), reasons.end(), SSL_R_ALERT_BASE + SSL3_AD_HANDSHAKE_FAILURE),
                      reasons.end())
                << ::testing::PrintToString(reasons);
        }
        ASSERT_EQ(completed, expected_bits != 0);
        if (!completed) continue;
        EXPECT_EQ(pair.client->version, 0x301);
        EXPECT_STREQ(pair.client->session->cipher->name, c.name);
        const SSL_CERT* seen = pair.client->session->sess_cert;
        ASSERT_NE(seen, nullptr);
        if (c.algorithms & SSL_kEDH) {
            ASSERT_NE(seen->dh_tmp_512, nullptr);
            EXPECT_EQ(DH_size(seen->dh_tmp_512) * 8, expected_bits);
            continue;
        }
        // The temporary key sits in the slot of the suite's class; none when the certificate's key
        // carries the exchange.
        const RSA* temporary = limit == 1024 ? seen->rsa_tmp_1024 : seen->rsa_tmp_512;
        EXPECT_EQ(limit == 1024 ? seen->rsa_tmp_512 : seen->rsa_tmp_1024, nullptr);
        if (param.certificate_bits <= limit) {
            EXPECT_EQ(temporary, nullptr);
        } else {
            ASSERT_NE(temporary, nullptr);
            EXPECT_EQ(RSA_modulus_size(temporary) * 8, expected_bits);
        }
    }
    EXPECT_EQ(tried, 9);
}

INSTANTIATE_TEST_SUITE_P(Certificates, ExportSuites,
                         ::testing::Values(ExportCase{512, true}, ExportCase{1024, true}, ExportCase{2048, true},
                                           ExportCase{512, false}, ExportCase{1024, false},
                                           ExportCase{2048, false}),
                         [](const auto& info) {
                             return "Rsa" + std::to_string(info.param.certificate_bits) +
                                    (info.param.temporary_keys ? "WithTemporaryKeys" : "WithoutTemporaryKeys");
                         });

}  // namespace
