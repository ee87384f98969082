// MD2, MD5 and SHA-1 through the envelope by name: the published test vectors (RFC 1319, RFC 1321,
// FIPS 180-1 / RFC 3174), every SHA-1 variant chosen through the processor class, inputs split at
// every block boundary and fed from misaligned addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/digest/block_count.h"
#include "common/digest/sha1.h"
#include "common/evp/descriptors.h"
#include "common/evp/evp.h"
#include "crypto/pubkey/evp_pkey.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

// Digest of the pieces, in order, through a fresh context.
Bytes digest_pieces(const EVP_MD* md, const std::vector<std::pair<const uint8_t*, size_t>>& pieces) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    // The checks are EXPECT, not ASSERT, because ASSERT returns without a value and so cannot be
    // used in a function that returns Bytes.
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(EVP_DIGESTINIT(ctx, md), 1);
    for (const auto& [p, n] : pieces) EVP_DIGESTADD(ctx, p, n);
    // 64 bytes leave ample room for the longest digest used here, the 20 bytes of SHA-1; the
    // length that finish reports then cuts the buffer to size.
    Bytes out(64);
    unsigned n = 0;
    EXPECT_EQ(EVP_DIGESTFINISH(ctx, out.data(), &n), 1);
    out.resize(n);
    EVP_MD_CTX_RELEASE(ctx);
    return out;
}

Bytes digest(const EVP_MD* md, const Bytes& data) { return digest_pieces(md, {{data.data(), data.size()}}); }

// One published case: the message is input written repeat times, and expected is lower-case hex
// because it is compared with the text that to_hex produces.
struct Vector {
    const char* name;
    std::string input;
    int repeat;
    const char* expected;
};

std::string digits80() { return "12345678901234567890123456789012345678901234567890123456789012345678901234567890"; }
std::string alnum() { return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"; }

const std::vector<Vector>& vectors() {
    // The table is built once, on the first call. Its names vary in case and alias ("md5",
    // "ssl3-md5", "dss1"), so each row tests the name lookup together with the digest.
    static const std::vector<Vector> v = {
        // RFC 1319
        {"MD2", "", 1, "8350e5a3e24c153df2275c9f80692773"},
        {"MD2", "a", 1, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {"MD2", "abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
        {"MD2", "message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
        {"md2", "abcdefghijklmnopqrstuvwxyz", 1, "4e8ddff3650292ab5a4108c3aa47940b"},
        {"MD2", alnum(), 1, "da33def2a42df13975352846c30338cd"},
        {"MD2", digits80(), 1, "d5976f79d83d3a0dc9806c3c66f3efd8"},
        // RFC 1321
        {"MD5", "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {"MD5", "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
        {"MD5", "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"ssl3-md5", "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
        {"MD5", alnum(), 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"MD5", digits80(), 1, "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180-1 and RFC 3174
        {"SHA1", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"ssl3-sha1", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"RSA-SHA1", "0123456701234567012345670123456701234567012345670123456701234567", 10,
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {"DSA", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"dss1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    return v;
}

Bytes input_of(const Vector& v) {
    Bytes b;
    // For the row with "a" and 1000000 this builds a million bytes; for the 64-digit row with 10
    // it builds 640.
    for (int i = 0; i < v.repeat; ++i) b.insert(b.end(), v.input.begin(), v.input.end());
    return b;
}

// States which compression function start-up should have chosen for a capability word. Any class
// other than Pentium 4 and Pentium Pro falls to the generic function.
SHA1_COMPRESS_FN expected_variant(uint32_t capability) {
    switch (CPU_variant_for(capability)) {
        case CPU_VARIANT_P4: return SHA1_compress_p4;
        case CPU_VARIANT_PPRO: return SHA1_compress_ppro;
        default: return SHA1_compress_generic;
    }
}

// The parameter is a capability word, and every TEST_P below runs once for each entry of
// kCpuClasses.
class DigestVectors : public ToolkitTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    // The override stays in force through the test body, which matters for digests that choose
    // their variant at init; ToolkitTest::TearDown clears it again.
    void SetUp() override {
        // Start-up picks the SHA-1 variant for the processor class in force.
        CPU_override_capability(GetParam());
        ToolkitTest::SetUp();
    }
};

TEST_P(DigestVectors, PublishedVectorsByName) {
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(std::string(v.name) + " x" + std::to_string(v.repeat) + " " + v.input.substr(0, 20));
        const EVP_MD* md = EVP_find_digest_by_name(v.name);
        ASSERT_NE(md, nullptr);
        EXPECT_EQ(to_hex(digest(md, input_of(v))), v.expected);
    }
}

TEST_P(DigestVectors, StartUpRegistersTheVariantOfTheProcessorClass) {
    const EVP_MD* md = EVP_find_digest_by_name("SHA1");
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md, SHA1_DIGEST_signing());  // the signing descriptor replaces the plain one
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    ASSERT_EQ(EVP_DIGESTINIT(ctx, md), 1);
    // The cast relies on a SHA-1 init placing an SHA1_STATE in the context's state buffer, so it
    // is valid only after EVP_DIGESTINIT has succeeded.
    EXPECT_EQ(static_cast<SHA1_STATE*>(ctx->state)->compress, expected_variant(GetParam()));
    EVP_MD_CTX_RELEASE(ctx);

    // The DSA digest has no bind hook: its init chooses by class as well.
    ctx = EVP_MD_CTX_NEW();
    ASSERT_EQ(EVP_DIGESTINIT(ctx, EVP_find_digest_by_name("DSA-SHA1")), 1);
    EXPECT_EQ(static_cast<SHA1_STATE*>(ctx->state)->compress, expected_variant(GetParam()));
    EVP_MD_CTX_RELEASE(ctx);
}

// Every split of an input into two or three pieces at and around the block boundaries gives the
// digest of the whole.
TEST_P(DigestVectors, AnySplitGivesTheSameDigest) {
    std::mt19937_64 rng(7);
    const Bytes data = random_bytes(rng, 200);
    for (const char* name : {"MD2", "MD5", "SHA1"}) {
        SCOPED_TRACE(name);
        const EVP_MD* md = EVP_find_digest_by_name(name);
        // With 55 bytes the 0x80 byte and the 8-byte length just fill a 64-byte block (55 + 1 + 8
        // = 64); 56 needs a second block. 63, 64 and 65 straddle the block edge, and 200 is three
        // blocks and 8 bytes.
        for (size_t length : {size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(128), size_t(200)}) {
            const Bytes whole = digest_pieces(md, {{data.data(), length}});
            // Both ends are included, so at i = 0 the first piece is empty and at i = length the
            // second one is.
            for (size_t i = 0; i <= length; ++i) {
                ASSERT_EQ(digest_pieces(md, {{data.data(), i}, {data.data() + i, length - i}}), whole)
                    << "length " << length << " split " << i;
                // j halves what follows i: for length 55 and i = 10 it is 10 + 22 = 32, which
                // gives pieces of 10, 22 and 23 bytes.
                const size_t j = i + (length - i) / 2;
                ASSERT_EQ(digest_pieces(md, {{data.data(), i}, {data.data() + i, j - i}, {data.data() + j, length - j}}),
                          whole);
            }
        }
    }
}

TEST_P(DigestVectors, MisalignedInputGivesTheSameDigest) {
    std::mt19937_64 rng(11);
    const Bytes data = random_bytes(rng, 1000);
    // The alignment makes each offset a real misalignment, and 1008 bytes hold the 1000 of data at
    // the largest offset, 3.
    alignas(8) uint8_t buffer[1008];
    for (const char* name : {"MD5", "SHA1"}) {
        const EVP_MD* md = EVP_find_digest_by_name(name);
        const Bytes aligned = digest(md, data);
        // Offsets 1 to 3 are the ways to miss a 4-byte word boundary; 4 would be aligned again.
        for (size_t offset = 1; offset < 4; ++offset) {
            std::memcpy(buffer + offset, data.data(), data.size());
            // The 3-byte piece leaves a block part filled. It takes 61 bytes of the second piece
            // to complete it, so the next block of the message starts at buffer + offset + 64,
            // misaligned by offset again.
            EXPECT_EQ(digest_pieces(md, {{buffer + offset, 3}, {buffer + offset + 3, data.size() - 3}}), aligned)
                << name << " offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ProcessorClasses, DigestVectors, ::testing::ValuesIn(kCpuClasses));

// The SHA-1 functions are called directly, so neither names nor start-up are needed. A million
// bytes are exactly 15625 blocks of 64, so the padding takes a block of its own.
TEST(Sha1Variants, MillionAInOneCallPerVariant) {
    const Bytes million(1000000, 'a');
    for (SHA1_COMPRESS_FN fn : {SHA1_compress_generic, SHA1_compress_ppro, SHA1_compress_p4}) {
        SHA1_STATE s{};
        SHA1_bind(&s, fn);
        SHA1_init(&s);
        // SHA1_init must leave a function bound beforehand in place; otherwise the loop would not
        // test the variant it names.
        EXPECT_EQ(s.compress, fn);
        SHA1_update(&s, million.data(), million.size());
        uint8_t out[20];
        SHA1_final(out, &s);
        EXPECT_EQ(to_hex(out, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    }
}

class DigestContexts : public ToolkitTest {};

TEST_F(DigestContexts, CloneContinuesIndependently) {
    const EVP_MD* md = EVP_find_digest_by_name("SHA1");
    EVP_MD_CTX* a = EVP_MD_CTX_NEW();
    EVP_MD_CTX* b = EVP_MD_CTX_NEW();
    ASSERT_EQ(EVP_DIGESTINIT(a, md), 1);
    EVP_DIGESTADD(a, "ab", 2);
    // The clone is taken with "ab" still short of a block, so the buffered bytes have to be copied
    // along. If the two contexts shared a state, the "c" and "d" added next would spoil each
    // other's digest.
    ASSERT_EQ(EVP_MD_CTX_CLONE(b, a), 1);
    EVP_DIGESTADD(a, "c", 1);
    EVP_DIGESTADD(b, "d", 1);
    uint8_t out[20];
    // The length pointer may be null when the caller knows the digest size. The expected text is
    // the published value for "abc".
    EVP_DIGESTFINISH(a, out, nullptr);
    EXPECT_EQ(to_hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EVP_DIGESTFINISH(b, out, nullptr);
    EXPECT_EQ(Bytes(out, out + 20), digest(md, text("abd")));
    EVP_MD_CTX_RELEASE(a);
    EVP_MD_CTX_RELEASE(b);
}

TEST_F(DigestContexts, SmallerStateKeepsTheBufferAndFinishWipesIt) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    ASSERT_EQ(EVP_DIGESTINIT(ctx, EVP_find_digest_by_name("MD2")), 1);  // the largest state
    void* buffer = ctx->state;
    // state_size is the size of the buffer, not of the state in use: after the switch to MD5 it
    // still holds the MD2 figure.
    const size_t size = ctx->state_size;
    ASSERT_EQ(EVP_DIGESTINIT(ctx, EVP_find_digest_by_name("MD5")), 1);
    EXPECT_EQ(ctx->state, buffer);
    EXPECT_EQ(ctx->state_size, size);
    EVP_DIGESTADD(ctx, "secret", 6);
    uint8_t out[16];
    unsigned n = 0;
    ASSERT_EQ(EVP_DIGESTFINISH(ctx, out, &n), 1);
    EXPECT_EQ(n, 16u);
    // The zeros span the whole buffer as sized for MD2, so finish must also clear the tail that
    // MD5 does not use. The buffer itself stays allocated, or this comparison could not read it.
    const Bytes zeros(size, 0);
    EXPECT_EQ(std::memcmp(ctx->state, zeros.data(), size), 0);
    EVP_MD_CTX_RELEASE(ctx);
}

TEST_F(DigestContexts, InitWithoutAnyDigestFails) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    EXPECT_EQ(EVP_DIGESTINIT(ctx, nullptr), 0);
    // SetUp emptied the error queue, so the entry taken here comes from the failed init.
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_DIGESTINIT, EVP_R_NO_DIGEST_SPECIFIED));
    // Once a digest is bound, null takes it again.
    ASSERT_EQ(EVP_DIGESTINIT(ctx, EVP_find_digest_by_name("MD5")), 1);
    // This starts the bound digest afresh. No data is added afterwards, so the result is the MD5
    // of the empty message.
    ASSERT_EQ(EVP_DIGESTINIT(ctx, nullptr), 1);
    uint8_t out[16];
    EVP_DIGESTFINISH(ctx, out, nullptr);
    EXPECT_EQ(to_hex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
    EVP_MD_CTX_RELEASE(ctx);
}

// The block count sees every compression: a message of n bytes costs (n + 8) / 64 + 1 blocks (the
// 0x80 byte and the 8-byte length fill the last one, or spill into one more), whichever SHA-1
// variant runs.
TEST_F(DigestContexts, BlockCountFollowsTheMessageLength) {
    const Bytes data(200, 0x61);
    for (const char* name : {"MD5", "SHA1", "ssl3-sha1"}) {
        // The lengths sit on both sides of the steps: 55 gives 63 / 64 + 1 = 1 block and 56 gives
        // 2; 119 gives 127 / 64 + 1 = 2 and 120 gives 3; 200 gives 4.
        for (size_t n : {size_t(0), size_t(55), size_t(56), size_t(64), size_t(119), size_t(120), size_t(200)}) {
            // The counter is a running total that nothing here resets, so only the difference
            // across the call means anything.
            const uint64_t before = DIGEST_blocks_compressed();
            digest(EVP_find_digest_by_name(name), Bytes(data.begin(), data.begin() + std::ptrdiff_t(n)));
            EXPECT_EQ(DIGEST_blocks_compressed() - before, (n + 8) / 64 + 1) << name << " " << n;
        }
    }
    uint8_t blocks[3 * 64] = {};
    for (SHA1_COMPRESS_FN fn : {SHA1_compress_generic, SHA1_compress_ppro, SHA1_compress_p4}) {
        uint32_t h[5] = {};
        const uint64_t before = DIGEST_blocks_compressed();
        // One call handles three blocks, so the count has to grow by blocks and not by calls. The
        // zero chaining values do not matter, as the result is not looked at.
        fn(h, blocks, 3);
        EXPECT_EQ(DIGEST_blocks_compressed() - before, 3u);
    }
    // MD2 works on 16-byte blocks of its own and is not counted.
    const uint64_t before = DIGEST_blocks_compressed();
    digest(EVP_find_digest_by_name("MD2"), data);
    EXPECT_EQ(DIGEST_blocks_compressed(), before);
}

}  // namespace
