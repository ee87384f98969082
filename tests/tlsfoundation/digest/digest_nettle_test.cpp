// Random differential tests of MD2, MD5, SHA-1 (each compression variant) and HMAC against nettle,
// an independent implementation: random lengths, fed in random pieces.
#include <gtest/gtest.h>
#include <nettle/hmac.h>
#include <nettle/md2.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include "common/digest/hmac.h"
#include "common/digest/md2.h"
#include "common/digest/md5.h"
#include "common/digest/sha1.h"
#include "common/evp/evp.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

// Splits [0, n) into up to four random pieces and calls feed(pointer, length) for each.
template <class Feed>
void feed_in_pieces(std::mt19937_64& rng, const Bytes& data, Feed feed) {
    size_t at = 0;
    for (int piece = 0; piece < 3 && at < data.size(); ++piece) {
        // The + 1 lets a piece be empty or take all that is left: with 10 bytes and at = 4 the
        // length runs from 0 to 6.
        size_t n = rng() % (data.size() - at + 1);
        feed(data.data() + at, n);
        at += n;
    }
    // This call takes whatever the loop left, so the lengths add up to data.size(). It runs even
    // when nothing is left, so updates of zero bytes are exercised too.
    feed(data.data() + at, data.size() - at);
}

// One draw in eight gives up to 4999 bytes, many blocks long; the others stay below 300, where
// padding and block edges come up often.
size_t random_length(std::mt19937_64& rng) { return rng() % 8 == 0 ? rng() % 5000 : rng() % 300; }

// NettleCtx cannot be deduced from the arguments, so callers spell out it and the types before it;
// the three nettle function types are deduced.
template <class State, class Init, class Update, class Final, class NettleCtx, class NInit, class NUpdate,
          class NDigest>
void compare(const char* name, size_t digest_size, Init init, Update update, Final final, NInit ninit,
             NUpdate nupdate, NDigest ndigest) {
    // The fixed seed gives each digest and each SHA-1 variant the same data and the same cuts, so
    // a failure repeats.
    std::mt19937_64 rng(0x5eed);
    for (int round = 0; round < 300; ++round) {
        const Bytes data = random_bytes(rng, random_length(rng));
        State s{};
        init(&s);
        feed_in_pieces(rng, data, [&](const uint8_t* p, size_t n) { update(&s, p, n); });
        Bytes ours(digest_size);
        final(ours.data(), &s);
        NettleCtx n;
        ninit(&n);
        nupdate(&n, data.size(), data.data());
        Bytes theirs(digest_size);
        ndigest(&n, digest_size, theirs.data());
        // ASSERT returns from compare alone, so after a mismatch the SHA-1 test still goes on to
        // its next variant.
        ASSERT_EQ(to_hex(ours), to_hex(theirs)) << name << " length " << data.size();
    }
}

TEST(DigestAgainstNettle, Md2) {
    compare<MD2_STATE, decltype(MD2_init)*, decltype(MD2_update)*, decltype(MD2_final)*, md2_ctx>(
        "MD2", 16, MD2_init, MD2_update, MD2_final, md2_init, md2_update, md2_digest);
}

TEST(DigestAgainstNettle, Md5) {
    compare<MD5_STATE, decltype(MD5_init)*, decltype(MD5_update)*, decltype(MD5_final)*, md5_ctx>(
        "MD5", 16, MD5_init, MD5_update, MD5_final, md5_init, md5_update, md5_digest);
}

TEST(DigestAgainstNettle, Sha1EveryVariant) {
    for (SHA1_COMPRESS_FN fn : {SHA1_compress_generic, SHA1_compress_ppro, SHA1_compress_p4}) {
        auto init = [fn](SHA1_STATE* s) {
            // Binding comes first and SHA1_init has to keep the bound function, or all three
            // passes would run the same variant.
            SHA1_bind(s, fn);
            SHA1_init(s);
        };
        compare<SHA1_STATE, decltype(init), decltype(SHA1_update)*, decltype(SHA1_final)*, sha1_ctx>(
            "SHA1", 20, init, SHA1_update, SHA1_final, sha1_init, sha1_update, sha1_digest);
    }
}

class HmacAgainstNettle : public ToolkitTest {};

TEST_F(HmacAgainstNettle, RandomKeysAndMessages) {
    std::mt19937_64 rng(0xac);
    // One context serves all rounds while the digest alternates, so loading a key must displace
    // the key and digest of the round before.
    HMAC_CTX* ctx = HMAC_CTX_create();
    for (int round = 0; round < 200; ++round) {
        const Bytes key = random_bytes(rng, rng() % 200);
        const Bytes data = random_bytes(rng, random_length(rng));
        const bool md5 = round % 2 == 0;
        ASSERT_EQ(HMAC_load_key(ctx, key.data(), key.size(), EVP_find_digest_by_name(md5 ? "MD5" : "SHA1")), 1);
        feed_in_pieces(rng, data, [&](const uint8_t* p, size_t n) { HMAC_add_data(ctx, p, n); });
        uint8_t ours[20], theirs[20];
        unsigned n = 0;
        ASSERT_EQ(HMAC_finish(ctx, ours, &n), 1);
        if (md5) {
            hmac_md5_ctx h;
            hmac_md5_set_key(&h, key.size(), key.data());
            hmac_md5_update(&h, data.size(), data.data());
            hmac_md5_digest(&h, 16, theirs);
        } else {
            hmac_sha1_ctx h;
            hmac_sha1_set_key(&h, key.size(), key.data());
            hmac_sha1_update(&h, data.size(), data.data());
            hmac_sha1_digest(&h, 20, theirs);
        }
        // The hex of ours is cut at the length HMAC_finish reported, so a wrong length shows as a
        // mismatch as well.
        ASSERT_EQ(to_hex(ours, n), to_hex(theirs, md5 ? 16 : 20)) << "key " << key.size() << " data " << data.size();
    }
    HMAC_CTX_release(ctx);
}

}  // namespace
