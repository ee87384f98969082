// Handshake message framing: messages read across records and interrupted reads, size limits and
// types, the change cipher spec and Finished exchange between two connections (constant-time
// comparison, wrong length, missing change cipher spec), and the certificate-list message.
#include "tests/ssl/record/record_support.h"

#include "common/buffer/buf_mem.h"
#include "common/err/err.h"
#include "ssl/ssl_err.h"

namespace {

using namespace record_test;

// Empties the error queue and returns the reason of the newest entry, or 0 if there was none.
// Because it drains the queue, each check starts afresh for the next step of the test.
uint32_t last_reason() {
    uint32_t code = 0, c;
    while ((c = ERR_take_error()) != 0) code = c;
    return code ? uint32_t(ERR_GET_REASON(code)) : 0;
}

constexpr int kFirst = SSL3_ST_CR_SRVR_HELLO_A;
constexpr int kNext = SSL3_ST_CR_SRVR_HELLO_B;

// Drives SSL3_GET_MESSAGE on a client whose incoming records are written by hand. The two states
// stand for waiting for the header and waiting for the body, so a test can tell from ssl_->state
// how far a read got.
class Framing : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        reset(0x301);
    }
    // A client in the middle of a handshake, reading in the clear.
    void reset(int version) {
        // Replaces the whole connection, so a test can start again after a fatal alert. ssl_ only
        // borrows from conn_ and has to be fetched again each time.
        conn_ = make(version, "RC4-SHA", false);
        ssl_ = conn_->ssl();
        ssl_->state = kFirst;
        ssl_->in_handshake = 1;
        ssl_->init_buf = BUF_MEM_new();
        ASSERT_TRUE(BUF_MEM_grow(ssl_->init_buf, SSL3_HANDSHAKE_BUFFER_START));
        // The running handshake digests have to exist before the first message is read, because
        // reading a message adds its bytes to them.
        ASSERT_EQ(SSL3_INIT_FINISHED_MAC(ssl_), 1);
    }
    // Each call makes exactly one record, so splitting a message over several calls splits it over
    // several records.
    void feed_handshake(const Bytes& bytes) { conn_->feed(record_bytes(SSL3_RT_HANDSHAKE, ssl_->version, bytes)); }
    // Returns the body length with ok set to 1, or -1 with ok set to 0.
    int32_t get(int type, int32_t max, int* ok) { return SSL3_GET_MESSAGE(ssl_, kFirst, kNext, type, max, ok); }
    // After a read the buffer starts with the body, as the four header bytes are not kept in front
    // of it. SSL3_OUTPUT_CERT_CHAIN writes its header there too, so for that message these bytes
    // include it.
    Bytes body(int32_t n) const {
        const auto* p = reinterpret_cast<const uint8_t*>(ssl_->init_buf->data);
        return Bytes(p, p + n);
    }

    std::unique_ptr<Conn> conn_;
    SSL* ssl_ = nullptr;
};

TEST_F(Framing, HeaderSplitOverRecordsWithAnInterruptedRead) {
    // Just two of the four header bytes: the type and the top byte of the length.
    feed_handshake({2, 0});
    int ok = 1;
    EXPECT_EQ(get(2, 1024, &ok), -1);  // the memory BIO has nothing more: retry
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(ssl_->state, kFirst);
    // Completes the header as 2, 0 0 5, which announces a five-byte body, and brings the first two
    // of those bytes.
    feed_handshake({0, 5, 'h', 'e'});
    EXPECT_EQ(get(2, 1024, &ok), -1);
    EXPECT_EQ(ssl_->state, kNext);  // header complete, body awaited
    feed_handshake({'l', 'l', 'o'});
    EXPECT_EQ(get(2, 1024, &ok), 5);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(body(5), crypto_test::text("hello"));
    EXPECT_EQ(conn_->s3()->message_type, 2);
}

TEST_F(Framing, EmptyMessageNeedsNoBody) {
    feed_handshake({SSL3_MT_SERVER_DONE, 0, 0, 0});
    int ok = 0;
    // A length of 0 is a valid result, so callers have to look at ok to tell an empty message from
    // a failure.
    EXPECT_EQ(get(SSL3_MT_SERVER_DONE, 30, &ok), 0);
    EXPECT_EQ(ok, 1);
}

TEST_F(Framing, SeveralMessagesInOneRecord) {
    // Eleven bytes hold two messages: type 2 with one body byte (4 + 1) and type 11 with two (4 +
    // 2).
    feed_handshake({2, 0, 0, 1, 'a', 11, 0, 0, 2, 'b', 'c'});
    int ok = 0;
    EXPECT_EQ(get(2, 1024, &ok), 1);
    EXPECT_EQ(body(1), crypto_test::text("a"));
    // Back to the header state with nothing collected. The second read must then be served from
    // the rest of the record, as nothing more is fed.
    ssl_->state = kFirst;
    ssl_->init_num = 0;
    EXPECT_EQ(get(11, 1024, &ok), 2);
    EXPECT_EQ(body(2), crypto_test::text("bc"));
}

TEST_F(Framing, WrongTypeAndExcessiveSizeAreRefusedWithTheirAlerts) {
    feed_handshake({11, 0, 0, 1, 0});
    int ok = 1;
    EXPECT_EQ(get(2, 1024, &ok), -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_UNEXPECTED_MESSAGE));
    // A plaintext alert record: type 21, version 3.1, length 2, then level 2 for fatal and the
    // description.
    EXPECT_EQ(conn_->take_output(), (Bytes{21, 3, 1, 0, 2, 2, SSL3_AD_UNEXPECTED_MESSAGE}));

    reset(0x301);
    // The length bytes 0 4 1 give 4 * 256 + 1 = 1025. No body is fed, so the refusal has to come
    // from the header alone.
    feed_handshake({2, 0, 4, 1});  // 1025 bytes announced, 1024 allowed
    EXPECT_EQ(get(2, 1024, &ok), -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_EXCESSIVE_MESSAGE_SIZE));
    EXPECT_EQ(conn_->take_output(), (Bytes{21, 3, 1, 0, 2, 2, SSL3_AD_ILLEGAL_PARAMETER}));
}

TEST_F(Framing, ReusedMessageIsReturnedAgainWhenTheTypeMatches) {
    conn_->s3()->reuse_message = 1;
    conn_->s3()->message_type = SSL3_MT_SERVER_KEY_EXCHANGE;
    conn_->s3()->message_size = 9;
    int ok = 0;
    // Type -1 accepts whatever message was kept. Nothing was fed, so the 9 can only be the stored
    // message_size.
    EXPECT_EQ(get(-1, 100, &ok), 9);
    EXPECT_EQ(ok, 1);
    conn_->s3()->reuse_message = 1;
    // The kept message is a server key exchange, so asking for a certificate fails even though its
    // size is allowed.
    EXPECT_EQ(get(SSL3_MT_CERTIFICATE, 100, &ok), -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_UNEXPECTED_MESSAGE));
}

TEST_F(Framing, MessageBytesFeedTheHandshakeDigests) {
    const Bytes message = {2, 0, 0, 3, 'x', 'y', 'z'};
    feed_handshake(message);
    int ok = 0;
    ASSERT_EQ(get(2, 100, &ok), 3);
    uint8_t ours[16], expected[16];
    unsigned n = 0;
    EVP_MD_CTX* copy = EVP_MD_CTX_NEW();
    // Finishing a digest ends it, so the work is done on a copy and the connection's own digest
    // keeps running.
    ASSERT_EQ(EVP_MD_CTX_CLONE(copy, conn_->s3()->finish_dgst1), 1);
    EVP_DIGESTFINISH(copy, ours, &n);
    ASSERT_EQ(EVP_DIGESTINIT(copy, ctx_.md5), 1);
    // The expected value covers all seven bytes, so the test fails if the four header bytes are
    // left out of the digest.
    EVP_DIGESTADD(copy, message.data(), message.size());
    EVP_DIGESTFINISH(copy, expected, &n);
    EVP_MD_CTX_RELEASE(copy);
    EXPECT_EQ(to_hex(ours, 16), to_hex(expected, 16));
}

// ---- Finished between two connections ----

class FinishedExchange : public RecordTest, public testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        randomise(31337);
    }
    // Client and server with keys; both digests fed with the given handshake transcripts.
    void start(const Bytes& client_transcript, const Bytes& server_transcript) {
        client_ = make(GetParam(), "AES128-SHA", false);
        server_ = make(GetParam(), "AES128-SHA", true);
        for (Conn* c : {client_.get(), server_.get()}) {
            c->ssl()->init_buf = BUF_MEM_new();
            ASSERT_TRUE(BUF_MEM_grow(c->ssl()->init_buf, SSL3_HANDSHAKE_BUFFER_START));
            ASSERT_EQ(SSL3_INIT_FINISHED_MAC(c->ssl()), 1);
            c->ssl()->in_handshake = 1;
        }
        // The transcripts must be in the digests before Finished is built, because its contents
        // are computed from them.
        SSL3_UPDATE_HANDSHAKE_DIGESTS(client_->ssl(), client_transcript.data(), int(client_transcript.size()));
        SSL3_UPDATE_HANDSHAKE_DIGESTS(server_->ssl(), server_transcript.data(), int(server_transcript.size()));
        SSL* c = client_->ssl();
        c->state = SSL3_ST_CW_CHANGE_A;
        // The order matters: change cipher spec leaves in the clear, then the write keys are
        // switched, and Finished is the first record under them. Switching earlier would encrypt a
        // record that the server still reads as plain.
        ASSERT_EQ(SSL3_SEND_CHANGE_CIPHER_SPEC(c, SSL3_ST_CW_CHANGE_A, SSL3_ST_CW_CHANGE_B), 1);
        ASSERT_EQ(c->method->enc->setup_key_block(c), 1);
        ASSERT_EQ(c->method->enc->change_cipher_state(c, SSL3_CHANGE_CIPHER_CLIENT_WRITE), 1);
        c->state = SSL3_ST_CW_FINISHED_A;
        ASSERT_EQ(SSL3_SEND_FINISHED(c, SSL3_ST_CW_FINISHED_A, SSL3_ST_CW_FINISHED_B,
                                     c->method->enc->client_finished_label,
                                     c->method->enc->client_finished_label_length),
                  1);
        server_->ssl()->state = SSL3_ST_SR_FINISHED_A;
        // Marks a change cipher spec as acceptable at this point of the handshake.
        server_->s3()->flags |= SSL3_FLAGS_CCS_OK;
        // Both records arrive together. The server's read keys are not switched in this helper;
        // that happens when it reads the change cipher spec on the way to Finished.
        server_->feed(client_->take_output());
    }
    int server_reads_finished() {
        return SSL3_GET_FINISHED(server_->ssl(), SSL3_ST_SR_FINISHED_A, SSL3_ST_SR_FINISHED_B);
    }
    std::unique_ptr<Conn> client_, server_;
};

TEST_P(FinishedExchange, MatchingTranscriptsAreAccepted) {
    const Bytes transcript = crypto_test::text("client hello | server hello | certificate | done | key exchange");
    start(transcript, transcript);
    EXPECT_EQ(server_reads_finished(), 1);
    // The flag is used up by the accepted Finished, so it cannot vouch for a later one.
    EXPECT_EQ(server_->s3()->change_cipher_spec, 0);
}

TEST_P(FinishedExchange, DifferentTranscriptsFailTheDigestCheck) {
    start(crypto_test::text("what the client saw"), crypto_test::text("what the server saw"));
    EXPECT_EQ(server_reads_finished(), -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_DIGEST_CHECK_FAILED));
    // decrypt_error (SSLv3 sends handshake_failure in its place); the server still writes in the clear.
    const Bytes alert = server_->take_output();
    // Five header bytes and two alert bytes, which confirms that the alert is not encrypted; index
    // 6 is then its description.
    ASSERT_EQ(alert.size(), 7u);
    EXPECT_EQ(alert[6], GetParam() == 0x300 ? SSL3_AD_HANDSHAKE_FAILURE : SSL3_AD_DECRYPT_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Versions, FinishedExchange, testing::Values(0x300, 0x301));

TEST_F(Framing, FinishedBeforeChangeCipherSpecAndWrongLengthAreRefused) {
    ssl_->state = SSL3_ST_CR_FINISHED_A;
    // A correct TLS length, 4 header bytes and 12 of body, so the missing change cipher spec is
    // the one thing left to object to.
    Bytes fin = {SSL3_MT_FINISHED, 0, 0, 12};
    fin.resize(16, 0xab);
    feed_handshake(fin);
    EXPECT_EQ(SSL3_GET_FINISHED(ssl_, SSL3_ST_CR_FINISHED_A, SSL3_ST_CR_FINISHED_B), -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_GOT_A_FIN_BEFORE_A_CCS));

    reset(0x301);
    ssl_->state = SSL3_ST_CR_FINISHED_A;
    // Set by hand to get past the check tested above, so that the 13-byte body reaches the length
    // check.
    conn_->s3()->change_cipher_spec = 1;
    Bytes thirteen = {SSL3_MT_FINISHED, 0, 0, 13};
    thirteen.resize(17, 0xab);
    feed_handshake(thirteen);
    EXPECT_EQ(SSL3_GET_FINISHED(ssl_, SSL3_ST_CR_FINISHED_A, SSL3_ST_CR_FINISHED_B), -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_BAD_DIGEST_LENGTH));
    EXPECT_EQ(conn_->take_output(), (Bytes{21, 3, 1, 0, 2, 2, SSL3_AD_DECODE_ERROR}));
}

TEST_F(Framing, CertificateListWithoutCertificateIsEmpty) {
    // Four header bytes plus a three-byte list length: the body length is 3 and the list length 0.
    EXPECT_EQ(SSL3_OUTPUT_CERT_CHAIN(ssl_, nullptr), 7);
    EXPECT_EQ(body(7), (Bytes{11, 0, 0, 3, 0, 0, 0}));
}

TEST_F(Framing, BuffersFollowTheConnectionsLengths) {
    auto c = make(0x301, "RC4-SHA", false);
    c->ssl()->write_buffer_len = 100000;  // above the largest record: clamped
    c->ssl()->read_buffer_len = 0;        // none: the largest record
    ASSERT_EQ(SSL3_SETUP_BUFFERS(c->ssl()), 1);
    // The clamped value is written back to the connection, so later code sees 16384 and not the
    // 100000 asked for.
    EXPECT_EQ(c->ssl()->write_buffer_len, 16384);
    EXPECT_EQ(c->s3()->wbuf.len, 16384 + 101);
    EXPECT_EQ(c->s3()->rbuf.len, 18437);
    // Packet parsing starts at the beginning of the new read buffer.
    EXPECT_EQ(c->ssl()->packet, c->s3()->rbuf.buf);
}

}  // namespace
