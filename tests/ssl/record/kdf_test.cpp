// Known answers of the SSLv3 and TLSv1 key schedule against the independent model written from
// RFC 6101 and RFC 2246 (tls_model.py): the TLS PRF, master secrets, key blocks, Finished values,
// the SSLv3 certificate-verify hashes, and the alert mappings of both versions.
#include "tests/ssl/record/record_support.h"

namespace {

using namespace record_test;

// The suites differ in digest, cipher and key size, so the key blocks made from them differ in
// length; the two EXP suites add the export case. Names must match the library's suite table,
// because make looks them up by name.
const char* const kSuites[] = {"RC4-MD5", "RC4-SHA", "DES-CBC3-SHA", "AES128-SHA", "EXP-RC4-MD5", "EXP-DES-CBC-SHA"};

TEST_F(RecordTest, Tls1PrfMatchesModelForEverySecretShape) {
    // A fixed seed gives the same secrets and seeds on each run, so a mismatch can be repeated.
    std::mt19937_64 rng(5246);
    std::vector<std::string> requests;
    // Grows in step with requests: entry i here is our answer to request i, which the comparison
    // at the end relies on.
    std::vector<Bytes> ours;
    // Odd secrets share their middle byte between the halves; an empty secret has empty halves.
    for (size_t secret_length : {0, 1, 5, 16, 47, 48, 49, 64, 100}) {
        // The PRF XORs an MD5 stream of 16-byte blocks with a SHA-1 stream of 20-byte blocks, so
        // these lengths cut the streams in different places. For example, 48 bytes is three whole
        // MD5 blocks but ends 8 bytes into the third SHA-1 block, and 1 and 12 end inside the
        // first block of both.
        for (int length : {1, 12, 48, 104, 136}) {
            // With 47 bytes both halves are 24 long, bytes 0 to 23 and 23 to 46; with 48 they are
            // 0 to 23 and 24 to 47 and share nothing.
            const Bytes secret = crypto_test::random_bytes(rng, secret_length);
            const Bytes label = crypto_test::text("test label");
            const Bytes seed = crypto_test::random_bytes(rng, 64);
            // TLS1_PRF takes label and seed as one run of bytes, while the model gets them as
            // separate words and joins them itself.
            Bytes joined = label;
            joined.insert(joined.end(), seed.begin(), seed.end());
            Bytes out(static_cast<size_t>(length)), scratch(static_cast<size_t>(length));
            ASSERT_EQ(TLS1_PRF(nullptr, ctx_.md5, ctx_.sha1, joined.data(), int(joined.size()), secret.data(),
                               int(secret.size()), out.data(), scratch.data(), length),
                      1);
            ours.push_back(out);
            requests.push_back("tls1_prf " + hx(secret) + " " + hx(label) + " " + hx(seed) + " " +
                               std::to_string(length));
        }
    }
    const auto answers = run_model(requests);
    // Has to stop the test on a mismatch, since the loop below indexes answers by the size of
    // ours.
    ASSERT_EQ(answers.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(hx(ours[i]), answers[i]) << requests[i];
}

TEST_F(RecordTest, MasterSecretsMatchModel) {
    for (int version : {0x300, 0x301}) {
        for (uint64_t seed : {1u, 2u, 3u}) {
            // Must come before make, which hands the current master secret and randoms to the
            // connection it builds.
            randomise(seed);
            auto c = make(version, "RC4-MD5", false);
            std::mt19937_64 rng(seed * 77);
            const Bytes pre = crypto_test::random_bytes(rng, seed == 3 ? 128 : 48);  // DH secrets are longer
            uint8_t out[48] = {};
            // The version's method table selects the SSLv3 or TLSv1 derivation, so the test body
            // is the same for both.
            const SSL_ENC_TABLE* enc = c->ssl()->method->enc;
            ASSERT_EQ(enc->generate_master_secret(c->ssl(), out, pre.data(), int(pre.size())), 48);
            // TLSv1 writes the session's master key; SSLv3 the output.
            const uint8_t* got = version == 0x300 ? out : c->ssl()->session->master_key;
            const std::string op = version == 0x300 ? "ssl3_master " : "tls1_master ";
            EXPECT_EQ(to_hex(got, 48), run_model_one(op + hx(pre) + " " + hx(client_random_) + " " + hx(server_random_)))
                << version;
        }
    }
}

TEST_F(RecordTest, KeyBlocksMatchModelForEverySuite) {
    // Set once, outside the loops: every suite and version derives from the same master secret and
    // randoms, and only the construction and the length vary.
    randomise(42);
    std::vector<std::string> requests;
    std::vector<std::string> ours;
    for (int version : {0x300, 0x301}) {
        for (const char* name : kSuites) {
            auto c = make(version, name, false);
            ASSERT_EQ(c->ssl()->method->enc->setup_key_block(c->ssl()), 1) << name;
            const SSL3_CONN_STATE* st = c->s3();
            ours.push_back(to_hex(st->key_block, size_t(st->key_block_length)));
            // The model is asked for as many bytes as the connection produced, so no table of
            // lengths per suite is needed.
            const std::string n = std::to_string(st->key_block_length);
            // Key expansion takes the server random first, the reverse of the master secret's
            // order. For TLSv1 the two randoms are written without a space between them, so the
            // model reads one 64-byte seed.
            if (version == 0x300)
                requests.push_back("ssl3_key_block " + hx(master_) + " " + hx(server_random_) + " " +
                                   hx(client_random_) + " " + n);
            else
                requests.push_back("tls1_prf " + hx(master_) + " " + hx(crypto_test::text("key expansion")) + " " +
                                   hx(server_random_) + hx(client_random_) + " " + n);
            // A second set-up keeps the block it has.
            const uint8_t* block = st->key_block;
            ASSERT_EQ(c->ssl()->method->enc->setup_key_block(c->ssl()), 1);
            EXPECT_EQ(st->key_block, block);
        }
    }
    const auto answers = run_model(requests);
    ASSERT_EQ(answers.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], answers[i]) << requests[i];
}

TEST_F(RecordTest, FinishedValuesMatchModelForBothSenders) {
    randomise(7);
    std::mt19937_64 rng(99);
    const Bytes handshake = crypto_test::random_bytes(rng, 1234);
    for (int version : {0x300, 0x301}) {
        auto c = make(version, "DES-CBC3-SHA", false);
        SSL* ssl = c->ssl();
        // Starts the running digests, so it has to precede the updates that feed them.
        ASSERT_EQ(SSL3_INIT_FINISHED_MAC(ssl), 1);
        // Fed in uneven pieces, as records deliver them.
        SSL3_UPDATE_HANDSHAKE_DIGESTS(ssl, handshake.data(), 100);
        SSL3_UPDATE_HANDSHAKE_DIGESTS(ssl, handshake.data() + 100, int(handshake.size()) - 100);
        const SSL_ENC_TABLE* enc = ssl->method->enc;
        // The connection stays a client for both rounds; which sender the value belongs to is
        // decided by the label alone.
        for (bool server : {false, true}) {
            const char* label = server ? enc->server_finished_label : enc->client_finished_label;
            const int label_length = server ? enc->server_finished_label_length : enc->client_finished_label_length;
            uint8_t out[64] = {};
            const int n = enc->final_finish_mac(ssl, c->s3()->finish_dgst1, c->s3()->finish_dgst2, label, label_length,
                                                out);
            // SSLv3 gives an MD5 and a SHA-1 value, 16 + 20 = 36 bytes, and TLSv1 gives 12, so out
            // has room for either.
            ASSERT_EQ(n, enc->finish_mac_length);
            const Bytes label_bytes(label, label + label_length);
            const std::string op = version == 0x300 ? "ssl3_finished " : "tls1_finished ";
            EXPECT_EQ(to_hex(out, size_t(n)), run_model_one(op + hx(master_) + " " + hx(handshake) + " " + hx(label_bytes)))
                << version << " server " << server;
        }
        // The running digests are copied, never finished: a second computation gives the same.
        uint8_t again[64] = {}, first[64] = {};
        enc->final_finish_mac(ssl, c->s3()->finish_dgst1, c->s3()->finish_dgst2, enc->client_finished_label,
                              enc->client_finished_label_length, first);
        enc->final_finish_mac(ssl, c->s3()->finish_dgst1, c->s3()->finish_dgst2, enc->client_finished_label,
                              enc->client_finished_label_length, again);
        // 36 covers the whole SSLv3 value. For TLSv1 just the first 12 bytes are the result; both
        // arrays start as zeros, so the rest compares equal as long as it is left alone.
        EXPECT_EQ(to_hex(first, 36), to_hex(again, 36));
    }
}

TEST_F(RecordTest, Ssl3CertificateVerifyHashesAreTheFinishedConstructionWithoutLabel) {
    randomise(11);
    auto c = make(0x300, "RC4-SHA", false);
    SSL* ssl = c->ssl();
    ASSERT_EQ(SSL3_INIT_FINISHED_MAC(ssl), 1);
    const Bytes handshake = crypto_test::text("client hello, server hello, certificate, done, key exchange");
    SSL3_UPDATE_HANDSHAKE_DIGESTS(ssl, handshake.data(), int(handshake.size()));
    uint8_t md5_part[16], sha_part[20];
    // One call handles one digest, so the MD5 and SHA-1 parts are made separately and joined in
    // that order for the comparison.
    ASSERT_EQ(SSL3_CERT_VERIFY_MAC(ssl, c->s3()->finish_dgst1, md5_part), 16);
    ASSERT_EQ(SSL3_CERT_VERIFY_MAC(ssl, c->s3()->finish_dgst2, sha_part), 20);
    // The final "-" is the model's notation for an empty byte string, here the missing sender
    // label.
    EXPECT_EQ(to_hex(md5_part, 16) + to_hex(sha_part, 20),
              run_model_one("ssl3_finished " + hx(master_) + " " + hx(handshake) + " -"));
}

TEST(AlertMapping, EachVersionSendsOnlyItsOwnDescriptions) {
    struct Row {
        int description, ssl3, tls1;
    };
    // Each row gives a description and the code expected on the wire for SSLv3 and TLSv1, with -1
    // where that version has none to send. For example, 48 becomes 42 in SSLv3 but stays 48 in
    // TLSv1, 41 exists in SSLv3 alone and 100 in TLSv1 alone.
    const Row rows[] = {{0, 0, 0},     {10, 10, 10},  {20, 20, 20},  {21, 20, 21},  {22, 20, 22},  {30, 30, 30},
                        {40, 40, 40},  {41, 41, -1},  {42, 42, 42},  {43, 43, 43},  {46, 46, 46},  {47, 47, 47},
                        {48, 42, 48},  {49, 40, 49},  {50, 40, 50},  {51, 40, 51},  {60, 40, 60},  {70, 40, 70},
                        {71, 40, 71},  {80, 40, 80},  {90, 40, 90},  {100, -1, 100}, {1, -1, -1},  {255, -1, -1}};
    for (const Row& r : rows) {
        EXPECT_EQ(SSL3_ALERT_CODE(r.description), r.ssl3) << r.description;
        EXPECT_EQ(TLS1_ALERT_CODE(r.description), r.tls1) << r.description;
    }
}

}  // namespace
