// HMAC-MD5 and HMAC-SHA-1: the RFC 2202 test cases (long keys included), key handling, restart
// with the same key, and clone.
#include <gtest/gtest.h>

#include <cstring>

#include "common/digest/hmac.h"
#include "common/evp/evp.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

Bytes hmac(const char* digest_name, const Bytes& key, const Bytes& data) {
    HMAC_CTX* ctx = HMAC_CTX_create();
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(HMAC_load_key(ctx, key.data(), key.size(), EVP_find_digest_by_name(digest_name)), 1);
    HMAC_add_data(ctx, data.data(), data.size());
    // The buffer is larger than either MAC; the length from HMAC_finish cuts it to 16 bytes for
    // MD5 or 20 for SHA-1.
    Bytes out(64);
    unsigned n = 0;
    EXPECT_EQ(HMAC_finish(ctx, out.data(), &n), 1);
    out.resize(n);
    HMAC_CTX_release(ctx);
    return out;
}

// The 25 bytes run from 0x01 to 0x19, since 0x19 is 25.
Bytes key_0102_to_19() {
    Bytes k;
    for (int i = 1; i <= 25; ++i) k.push_back(uint8_t(i));
    return k;
}

struct Rfc2202Case {
    const char* digest;
    Bytes key;
    Bytes data;
    // Lower-case hex of the full MAC, as to_hex prints it.
    const char* expected;
};

// This text is 54 bytes, shorter than a 64-byte block, while the next one is 73 bytes and crosses
// into a second. Together with the 80-byte key they cover a hashed key with short and with long
// data.
const char* const kLongKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";
const char* const kLongKeyLongData = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";

class Hmac : public ToolkitTest {};

TEST_F(Hmac, Rfc2202) {
    // The "Test With Truncation" rows expect the full MAC, because the hmac helper returns
    // everything HMAC_finish writes and cuts nothing off.
    const Rfc2202Case cases[] = {
        {"MD5", repeat(0x0b, 16), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {"MD5", text("Jefe"), text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {"MD5", repeat(0xaa, 16), repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"MD5", key_0102_to_19(), repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        {"MD5", repeat(0x0c, 16), text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {"MD5", repeat(0xaa, 80), text(kLongKeyData), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"MD5", repeat(0xaa, 80), text(kLongKeyLongData), "6f630fad67cda0ee1fb1f562db3aa53e"},
        {"SHA1", repeat(0x0b, 20), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"SHA1", text("Jefe"), text("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"SHA1", repeat(0xaa, 20), repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"SHA1", key_0102_to_19(), repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {"SHA1", repeat(0x0c, 20), text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {"SHA1", repeat(0xaa, 80), text(kLongKeyData), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"SHA1", repeat(0xaa, 80), text(kLongKeyLongData), "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.digest) + " " + c.expected);
        EXPECT_EQ(to_hex(hmac(c.digest, c.key, c.data)), c.expected);
    }
}

TEST_F(Hmac, KeyLongerThanTheBlockIsDigestedFirst) {
    const EVP_MD* md5 = EVP_find_digest_by_name("MD5");
    const Bytes long_key = repeat(0x42, 100);
    // The reference digest of the key is made through the digest envelope alone, so it does not
    // depend on the HMAC code under test.
    EVP_MD_CTX* d = EVP_MD_CTX_NEW();
    EVP_DIGESTINIT(d, md5);
    EVP_DIGESTADD(d, long_key.data(), long_key.size());
    Bytes hashed(16);
    EVP_DIGESTFINISH(d, hashed.data(), nullptr);
    EVP_MD_CTX_RELEASE(d);

    HMAC_CTX* ctx = HMAC_CTX_create();
    ASSERT_EQ(HMAC_load_key(ctx, long_key.data(), long_key.size(), md5), 1);
    // 16 is the MD5 size: the context records the length of the digested key, not the 100 bytes
    // passed in.
    EXPECT_EQ(ctx->key_length, 16u);
    Bytes expected_block = hashed;
    // A key shorter than the block is filled up with zeros, here 16 digest bytes and 48 zeros, and
    // the context keeps that padded block.
    expected_block.resize(64, 0);
    EXPECT_EQ(Bytes(ctx->key, ctx->key + 64), expected_block);
    // A key of exactly one block is used as it is.
    const Bytes block_key = repeat(0x37, 64);
    // 64 is the edge of the rule: only a longer key is digested. The load reuses the context, so
    // it must also replace the whole earlier block, zero tail included.
    ASSERT_EQ(HMAC_load_key(ctx, block_key.data(), block_key.size(), md5), 1);
    EXPECT_EQ(ctx->key_length, 64u);
    EXPECT_EQ(Bytes(ctx->key, ctx->key + 64), block_key);
    HMAC_CTX_release(ctx);
    // Seen from outside, a long key and its digest are the same key, so both give the same MAC.
    EXPECT_EQ(hmac("MD5", long_key, text("data")), hmac("MD5", hashed, text("data")));
}

TEST_F(Hmac, RestartWithoutKeyOrDigestReusesTheKey) {
    HMAC_CTX* ctx = HMAC_CTX_create();
    const Bytes key = text("Jefe");
    ASSERT_EQ(HMAC_load_key(ctx, key.data(), key.size(), EVP_find_digest_by_name("SHA1")), 1);
    HMAC_add_data(ctx, "first message", 13);
    uint8_t out[20];
    ASSERT_EQ(HMAC_finish(ctx, out, nullptr), 1);
    // Null key, zero length and null digest mean "start again with what is loaded". This works
    // only if HMAC_finish has left the key and the digest in the context.
    ASSERT_EQ(HMAC_load_key(ctx, nullptr, 0, nullptr), 1);
    const Bytes data = text("what do ya want for nothing?");
    HMAC_add_data(ctx, data.data(), data.size());
    unsigned n = 0;
    ASSERT_EQ(HMAC_finish(ctx, out, &n), 1);
    // This is the published value for "Jefe", so nothing of "first message" has carried over into
    // the second MAC.
    EXPECT_EQ(to_hex(out, n), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    HMAC_CTX_release(ctx);
}

TEST_F(Hmac, CloneCarriesKeyAndProgress) {
    HMAC_CTX* a = HMAC_CTX_create();
    HMAC_CTX* b = HMAC_CTX_create();
    const Bytes key = repeat(0x0b, 16);
    ASSERT_EQ(HMAC_load_key(a, key.data(), key.size(), EVP_find_digest_by_name("MD5")), 1);
    HMAC_add_data(a, "Hi ", 3);
    // The clone is taken in the middle of a message, so it has to copy the three bytes already
    // added as well as the key.
    ASSERT_EQ(HMAC_CTX_clone(b, a), 1);
    EXPECT_EQ(STRUCT_first_word(b), STRUCT_first_word(a));
    // Both contexts now take the rest on their own. Had they shared a digest state, it would have
    // received "There" twice and neither MAC would match the published one for "Hi There".
    HMAC_add_data(a, "There", 5);
    HMAC_add_data(b, "There", 5);
    uint8_t out_a[16], out_b[16];
    ASSERT_EQ(HMAC_finish(a, out_a, nullptr), 1);
    ASSERT_EQ(HMAC_finish(b, out_b, nullptr), 1);
    EXPECT_EQ(to_hex(out_a, 16), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(to_hex(out_b, 16), "9294727a3638bb1c13f48ef8158bfc9d");
    HMAC_CTX_release(a);
    HMAC_CTX_release(b);
}

TEST_F(Hmac, WithoutADigestNothingIsKeyed) {
    HMAC_CTX* ctx = HMAC_CTX_create();
    const Bytes key = text("k");
    // A fresh context has no digest to fall back on, so the key is refused. HMAC_finish then fails
    // too instead of returning a MAC made without a key.
    EXPECT_EQ(HMAC_load_key(ctx, key.data(), key.size(), nullptr), 0);
    uint8_t out[64];
    EXPECT_EQ(HMAC_finish(ctx, out, nullptr), 0);
    HMAC_CTX_release(ctx);
}

}  // namespace
