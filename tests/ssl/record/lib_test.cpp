// The SSLv3/TLSv1 protocol library on real contexts and connections: the state's life through
// SSL_NEW, SSL_CLEAR and SSL_RELEASE, the control entries, temporary keys, renegotiation requests,
// the server's suite choice and the certificate types of a request.
#include <gtest/gtest.h>

#include <cstring>

#include "common/buffer/buf_mem.h"
#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/stack/ptr_stack.h"
#include "crypto/pubkey/rsa.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "ssl/ssl.h"
#include "ssl/ssl_err.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace {

// Returns a pointer into the library's own table, not a copy, so the result needs no release. The
// match is exact, and an unknown name gives null, which the callers pass on unchecked.
const SSL_CIPHER* suite(const char* name) {
    for (const SSL_CIPHER& c : SSL3_CIPHERS)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// Empties the error queue and returns the reason of the last error taken from it, or 0 if there
// was none. Because it drains the queue, the next call reports only errors raised after this one.
uint32_t last_reason() {
    uint32_t code = 0, c;
    while ((c = ERR_take_error()) != 0) code = c;
    return code ? uint32_t(ERR_GET_REASON(code)) : 0;
}

// Gives each test a fresh TLSv1 server context and one connection made from it, so changes to
// flags, keys or state do not carry over.
class Library : public testing::Test {
protected:
    void SetUp() override {
        ssl_test::start_engine();
        // Errors left by an earlier test or by the engine's start would otherwise show up in
        // last_reason.
        ERR_clear_queue();
        ctx_ = SSL_CTX_NEW(TLSV1_SERVER_TABLE());
        ASSERT_NE(ctx_, nullptr);
        ssl_ = SSL_NEW(ctx_);
        ASSERT_NE(ssl_, nullptr);
    }
    void TearDown() override {
        // The connection goes first because it still refers to its context.
        SSL_RELEASE(ssl_);
        SSL_CTX_RELEASE(ctx_);
    }
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

TEST_F(Library, StateStartsWithRenegotiationForbiddenAndSurvivesClear) {
    ASSERT_NE(ssl_->s3, nullptr);
    EXPECT_EQ(ssl_->version, 0x301);
    // Command 11 returns the whole flags word; comparing for equality also shows that no other
    // flag is set at the start.
    EXPECT_EQ(SSL3_CTRL(ssl_, 11, 0, nullptr), int32_t(SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS));
    // Buffers made once are kept by a reset; their contents are wiped.
    ASSERT_EQ(SSL3_SETUP_BUFFERS(ssl_), 1);
    uint8_t* rbuf = ssl_->s3->rbuf.buf;
    // Marks the buffer so that the wipe can be told from a buffer that was zero all along.
    std::memset(rbuf, 0x5a, 16);
    ssl_->s3->warn_alert = 42;
    ASSERT_EQ(SSL_CLEAR(ssl_, 1), 1);
    EXPECT_EQ(ssl_->s3->rbuf.buf, rbuf);
    EXPECT_EQ(rbuf[0], 0);
    EXPECT_EQ(ssl_->s3->warn_alert, 0);
    EXPECT_EQ(ssl_->version, 0x301);
    EXPECT_NE(ssl_->s3->finish_dgst1, nullptr);
    // Called directly, the SSLv3 reset leaves the version at 0x300, whereas SSL_CLEAR above
    // brought this TLSv1 connection back to 0x301.
    SSL3_RESET_STATE(ssl_);
    EXPECT_EQ(ssl_->version, 0x300);
    EXPECT_EQ(SSL3_LAST_WARNING_ALERT(ssl_), 0);
}

TEST_F(Library, ConnectionControlCommands) {
    SSL3_CONN_STATE* st = ssl_->s3;
    st->num_renegotiations = 3;
    st->total_renegotiations = 5;
    // Command 8 reads the counter and 9 reads it and sets it to zero, hence 3, 3, 0. The total
    // behind command 10 is kept apart and still says 5.
    EXPECT_EQ(SSL3_CTRL(ssl_, 8, 0, nullptr), 3);
    EXPECT_EQ(SSL3_CTRL(ssl_, 9, 0, nullptr), 3);
    EXPECT_EQ(SSL3_CTRL(ssl_, 8, 0, nullptr), 0);
    EXPECT_EQ(SSL3_CTRL(ssl_, 10, 0, nullptr), 5);
    EXPECT_EQ(SSL3_CTRL(ssl_, 57, 4096, nullptr), 1);
    EXPECT_EQ(SSL3_CTRL(ssl_, 58, 64, nullptr), 1);
    EXPECT_EQ(ssl_->pkey_bounds[0], 4096);
    EXPECT_EQ(ssl_->pkey_bounds[1], 64);
    EXPECT_EQ(SSL3_CTRL(ssl_, 99, 0, nullptr), 0);
    // Succeeds although no extra chain has been added to this connection.
    EXPECT_EQ(SSL3_CTRL(ssl_, 18, 0, nullptr), 1);
    // The callbacks need the connection's own certificate set.
    if (ssl_->cert == ctx_->cert) {
        EXPECT_EQ(SSL3_CTRL(ssl_, 4, 0, nullptr), 0);
        EXPECT_EQ(last_reason(), uint32_t(SSL_R_SSL_CERT_IS_DEFAULT));
    }
}

TEST_F(Library, TemporaryRsaKeysFillTheSlotsBySize) {
    EXPECT_EQ(SSL3_CTX_CTRL(ctx_, 1, 0, nullptr), 1);  // no RSA key at all: an export key is needed
    EXPECT_EQ(SSL3_CTX_CTRL(ctx_, 14, 0, nullptr), 1);
    EXPECT_EQ(SSL3_CTX_CTRL(ctx_, 2, 0, nullptr), 0);
    EXPECT_EQ(last_reason(), uint32_t(ERR_R_PASSED_NULL_PARAMETER));

    // 512 bits is small enough for the export slot, so command 2 can fill both slots from this
    // key; the 1024-bit key serves to tell a later change of one slot from the other.
    RSA* small = RSA_generate_key(512, 2, 65537, nullptr);
    RSA* large = RSA_generate_key(1024, 2, 65537, nullptr);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    ASSERT_EQ(SSL3_CTX_CTRL(ctx_, 2, 0, small), 1);
    SSL_CERT* cert = ctx_->cert;
    ASSERT_NE(cert->rsa_tmp_512, nullptr);
    ASSERT_NE(cert->rsa_tmp, nullptr);
    EXPECT_NE(cert->rsa_tmp_512, small);  // copies
    // The size is in bytes: 512 / 8 = 64 here, and 1024 / 8 = 128 once command 15 has replaced the
    // key.
    EXPECT_EQ(RSA_modulus_size(cert->rsa_tmp), 64);
    EXPECT_EQ(SSL3_CTX_CTRL(ctx_, 13, 0, nullptr), 0);
    RSA* export_key = cert->rsa_tmp_512;
    ASSERT_EQ(SSL3_CTX_CTRL(ctx_, 15, 0, large), 1);
    EXPECT_EQ(cert->rsa_tmp_512, export_key);  // only the non-export slot changes
    EXPECT_EQ(RSA_modulus_size(cert->rsa_tmp), 128);
    ASSERT_EQ(SSL3_CTX_CTRL(ctx_, 16, 0, large), 1);
    EXPECT_EQ(SSL3_CTX_CTRL(ctx_, 14, 0, nullptr), 0);
    // Ownership of both keys stayed with the test throughout.
    RSA_release(small);
    RSA_release(large);
}

TEST_F(Library, RenegotiationIsStartedOnlyWhenAllowedAndNothingIsHalfDone) {
    // Together with the state below, this makes the connection look as if its handshake had
    // finished, without running one.
    ssl_->handshake_func = SSL_SERVER_HANDSHAKE;
    ssl_->state = SSL_ST_OK;
    EXPECT_EQ(SSL3_REQUEST_RENEGOTIATION(ssl_), 0);  // forbidden by default
    ssl_->s3->flags &= ~SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS;
    EXPECT_EQ(SSL3_REQUEST_RENEGOTIATION(ssl_), 1);
    ASSERT_EQ(SSL3_SETUP_BUFFERS(ssl_), 1);
    ssl_->s3->rbuf.left = 3;  // a record half read
    // The refusal leaves the request pending: the start two lines down succeeds without a new one.
    EXPECT_EQ(SSL3_START_RENEGOTIATION(ssl_), 0);
    ssl_->s3->rbuf.left = 0;
    EXPECT_EQ(SSL3_START_RENEGOTIATION(ssl_), 1);
    EXPECT_EQ(ssl_->state, SSL_ST_RENEGOTIATE);
    // Both counters rise by one when a renegotiation really starts; the refused attempt was not
    // counted.
    EXPECT_EQ(SSL3_CTRL(ssl_, 8, 0, nullptr), 1);
    EXPECT_EQ(SSL3_CTRL(ssl_, 10, 0, nullptr), 1);
    EXPECT_EQ(SSL3_START_RENEGOTIATION(ssl_), 0);  // the request was used up
}

TEST_F(Library, ServerTakesTheFirstSuiteOfTheClientsOrderThatItsKeysServe) {
    ASSERT_TRUE(ssl_test::use_fixture_credentials(ctx_, "server2048"));
    // The fixture's ssl_ dates from before the credentials were loaded, so the test uses a
    // connection made after them.
    SSL* ssl = SSL_NEW(ctx_);
    ASSERT_NE(ssl, nullptr);
    PTR_STACK* server_list = SSL_GET_CIPHERS_BY_ID(ssl);
    // The push order is the client's order of preference. The elements point into the library's
    // suite table, so freeing the stack concerns the list alone.
    PTR_STACK* client = PTR_STACK_new(nullptr);
    for (const char* name : {"EDH-DSS-DES-CBC3-SHA", "AES128-SHA", "RC4-SHA"})
        PTR_STACK_push(client, const_cast<SSL_CIPHER*>(suite(name)));
    const SSL_CIPHER* chosen = SSL3_CHOOSE_CIPHER(ssl, client, server_list);
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen->name, "AES128-SHA");  // no DSA key for the first
    PTR_STACK_free(client);
    client = PTR_STACK_new(nullptr);
    PTR_STACK_push(client, const_cast<SSL_CIPHER*>(suite("EDH-DSS-DES-CBC3-SHA")));
    // With no suite that the RSA key can serve, the choice is null rather than a fallback from the
    // server's list.
    EXPECT_EQ(SSL3_CHOOSE_CIPHER(ssl, client, server_list), nullptr);
    PTR_STACK_free(client);
    SSL_RELEASE(ssl);
}

TEST_F(Library, CertificateTypesOfARequest) {
    uint8_t types[7];
    // An all-ones mask reads every library flag; they are shared by the whole process, so they are
    // put back at the end.
    const uint32_t saved = LIB_FLAGS_test(0xffffffffu);
    LIB_FLAGS_clear();
    ssl_->s3->new_cipher = suite("EDH-RSA-DES-CBC3-SHA");
    ASSERT_EQ(SSL3_GET_REQ_CERT_TYPES(ssl_, types), 1);
    EXPECT_EQ(types[0], 1);
    LIB_FLAGS_set(LIB_FLAG_DH_METHODS | LIB_FLAG_DSA_METHODS);
    ssl_->version = 0x300;
    ASSERT_EQ(SSL3_GET_REQ_CERT_TYPES(ssl_, types), 6);
    // The ephemeral Diffie-Hellman suite under SSLv3 brings in 3 to 6, listed before the signing
    // types 1 (RSA) and 2 (DSA).
    EXPECT_EQ(std::vector<uint8_t>(types, types + 6), (std::vector<uint8_t>{3, 4, 5, 6, 1, 2}));
    ssl_->version = 0x301;
    ssl_->s3->new_cipher = suite("RC4-SHA");
    // RC4-SHA has no Diffie-Hellman exchange, so 3 to 6 are gone; the DSA flag is still set, so 2
    // stays.
    ASSERT_EQ(SSL3_GET_REQ_CERT_TYPES(ssl_, types), 2);
    EXPECT_EQ(std::vector<uint8_t>(types, types + 2), (std::vector<uint8_t>{1, 2}));
    // Clearing first removes the two flags added above, so that setting restores exactly the saved
    // ones.
    LIB_FLAGS_clear();
    LIB_FLAGS_set(saved);
}

TEST_F(Library, CertificateMessageCarriesTheSelfSignedCertificateAndTheExtraChain) {
    ASSERT_TRUE(ssl_test::use_fixture_credentials(ctx_, "server2048"));
    const std::vector<uint8_t> der = ssl_test::read_fixture("server2048.cert.der");
    SSL* ssl = SSL_NEW(ctx_);
    ASSERT_NE(ssl, nullptr);
    X509* x = ssl->cert->pkeys[SSL_PKEY_RSA_ENC].x509;
    ASSERT_NE(x, nullptr);
    // No handshake has run to create the message buffer, so the test supplies it.
    ssl->init_buf = BUF_MEM_new();
    // One list entry: the certificate's length in three bytes, high byte first, then its DER
    // bytes.
    auto entry = [&](size_t n) {
        std::vector<uint8_t> e = {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        e.insert(e.end(), der.begin(), der.end());
        return e;
    };
    // Builds the expected message: type 11, a 3-byte body length, a 3-byte list length, then the
    // entries. For an 800-byte certificate sent once, the list is 803, the body 806 and the whole
    // message 810 bytes.
    auto message = [&](int copies) {
        std::vector<uint8_t> list;
        for (int i = 0; i < copies; ++i) {
            const auto e = entry(der.size());
            list.insert(list.end(), e.begin(), e.end());
        }
        const size_t body = list.size() + 3;
        std::vector<uint8_t> m = {11, uint8_t(body >> 16), uint8_t(body >> 8), uint8_t(body),
                                  uint8_t(list.size() >> 16), uint8_t(list.size() >> 8), uint8_t(list.size())};
        m.insert(m.end(), list.begin(), list.end());
        return m;
    };
    // Looks up the buffer's data pointer at each call, since growing the buffer for a longer
    // message may move it. n counts the whole message, header included.
    auto built = [&](int32_t n) {
        const auto* p = reinterpret_cast<const uint8_t*>(ssl->init_buf->data);
        return std::vector<uint8_t>(p, p + n);
    };
    int32_t n = SSL3_OUTPUT_CERT_CHAIN(ssl, x);
    EXPECT_EQ(built(n), message(1));  // self-signed: sent alone
    ASSERT_EQ(SSL3_CTRL(ssl, 17, 0, x), 1);  // the connection's extra chain follows
    n = SSL3_OUTPUT_CERT_CHAIN(ssl, x);
    EXPECT_EQ(built(n), message(2));
    EXPECT_EQ(SSL3_CTRL(ssl, 18, 0, nullptr), 1);
    SSL_RELEASE(ssl);
}

TEST_F(Library, ClientCaListOfAServerIsItsOwnElseTheContexts) {
    EXPECT_EQ(SSL_GET_CLIENT_CA_LIST(ssl_), ctx_->client_CA);
    // Turning the same connection into a client switches the answer to the CA names held in its
    // SSLv3 state.
    ssl_->server = 0;
    EXPECT_EQ(SSL_GET_CLIENT_CA_LIST(ssl_), ssl_->s3->ca_names);
}

}  // namespace
