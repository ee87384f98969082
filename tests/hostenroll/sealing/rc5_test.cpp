// RC5-32 against the published vectors: the RC5 paper's RC5-32/12/16 chain and the RC5-CBC vectors
// of RFC 2040 (several round counts and key lengths). Bouncy Castle's RC5 agrees with every one of
// them, and with this code on random input (seal_peer_test.cpp).
#include "hostenroll/sealing/rc5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "tests/hostenroll/support/hex.h"

namespace {

using namespace hostenroll::sealing;
using testhex::from_hex;
using testhex::hex;

std::vector<uint32_t> schedule_for(const std::vector<uint8_t>& key, int rounds) {
    std::vector<uint32_t> s(rc5_schedule_words(rounds));
    EXPECT_TRUE(rc5_expand_key(key, s));
    return s;
}

TEST(Rc5, PublishedVectors) {
    const struct {
        int rounds;
        const char *key, *iv, *plain, *cipher;
    } vectors[] = {
        // The RC5 paper: RC5-32/12/16, each ciphertext the next plaintext (ECB = CBC with a zero
        // IV).
        {12, "00000000000000000000000000000000", "0000000000000000", "0000000000000000",
         "21a5dbee154b8f6d"},
        {12, "915f4619be41b2516355a50110a9ce91", "0000000000000000", "21a5dbee154b8f6d",
         "f7c013ac5b2b8952"},
        {12, "783348e75aeb0f2fd7b169bb8dc16787", "0000000000000000", "f7c013ac5b2b8952",
         "2f42b3b70369fc92"},
        {12, "dc49db1375a5584f6485b413b5f12baf", "0000000000000000", "2f42b3b70369fc92",
         "65c178b284d197cc"},
        {12, "5269f149d41ba0152497574d7f153125", "0000000000000000", "65c178b284d197cc",
         "eb44e415da319824"},
        // RFC 2040, RC5-CBC.
        {0, "00", "0000000000000000", "0000000000000000", "7a7bba4d79111d1e"},
        {0, "00", "0000000000000000", "ffffffffffffffff", "797bba4d78111d1e"},
        {0, "00", "0000000000000001", "0000000000000000", "7a7bba4d79111d1f"},
        {0, "00", "0000000000000000", "0000000000000001", "7a7bba4d79111d1f"},
        {0, "00", "0102030405060708", "1020304050607080", "8b9ded91ce7794a6"},
        {1, "11", "0000000000000000", "0000000000000000", "2f759fe7ad86a378"},
        {2, "00", "0000000000000000", "0000000000000000", "dca2694bf40e0788"},
        {2, "00000000", "0000000000000000", "0000000000000000", "dca2694bf40e0788"},
        {8, "00", "0000000000000000", "0000000000000000", "dcfe098577eca5ff"},
        {8, "00", "0102030405060708", "1020304050607080", "9646fb77638f9ca8"},
        {12, "00", "0102030405060708", "1020304050607080", "b2b3209db6594da4"},
        {16, "00", "0102030405060708", "1020304050607080", "545f7f32a5fc3836"},
        {8, "01020304", "0000000000000000", "ffffffffffffffff", "8285e7c1b5bc7402"},
        {12, "01020304", "0000000000000000", "ffffffffffffffff", "fc586f92f7080934"},
        {16, "01020304", "0000000000000000", "ffffffffffffffff", "cf270ef9717ff7c4"},
        {12, "0102030405060708", "0000000000000000", "ffffffffffffffff", "e493f1c1bb4d6e8c"},
        {8, "0102030405060708", "0102030405060708", "1020304050607080", "5c4c041e0f217ac3"},
        {12, "0102030405060708", "0102030405060708", "1020304050607080", "921f12485373b4f7"},
        {16, "0102030405060708", "0102030405060708", "1020304050607080", "5ba0ca6bbe7f5fad"},
        {8, "01020304050607081020304050607080", "0102030405060708", "1020304050607080",
         "c533771cd0110e63"},
        {12, "01020304050607081020304050607080", "0102030405060708", "1020304050607080",
         "294ddb46b3278d60"},
        {16, "01020304050607081020304050607080", "0102030405060708", "1020304050607080",
         "dad6bda9dfe8f7e8"},
        {12, "0102030405", "0000000000000000", "ffffffffffffffff", "97e0787837ed317f"},
        {8, "0102030405", "7875dbf6738c6478", "0808080808080808", "8f34c3c681c99695"},
        {8, "0102030405", "0000000000000000", "0000000000000000", "7cb3f1df34f94811"},
        // RFC 2040, RC5-CBC-Pad of one block: the block and a block of padding, chained.
        {8, "0102030405", "0000000000000000", "ffffffffffffffff0808080808080808",
         "7875dbf6738c64788f34c3c681c99695"},
    };
    for (const auto& v : vectors) {
        const auto s = schedule_for(from_hex(v.key), v.rounds);
        const auto iv = from_hex(v.iv);
        auto data = from_hex(v.plain);
        rc5_cbc_encipher(s, iv.data(), data);
        EXPECT_EQ(hex(data), v.cipher) << v.rounds << " rounds, key " << v.key;
        rc5_cbc_decipher(s, iv.data(), data);
        EXPECT_EQ(hex(data), v.plain) << v.rounds << " rounds, key " << v.key;
    }
}

TEST(Rc5, KeyAndRoundLimits) {
    std::vector<uint32_t> s(rc5_schedule_words(255));
    EXPECT_TRUE(rc5_expand_key(std::vector<uint8_t>(255, 0xA5), s));
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    rc5_encrypt_block(s, block);
    rc5_decrypt_block(s, block);
    EXPECT_EQ(hex(block, 8), "0102030405060708");

    const std::vector<uint32_t> before = s;
    EXPECT_FALSE(rc5_expand_key(std::vector<uint8_t>(256, 0xA5), s));
    EXPECT_EQ(s, before);
    std::vector<uint32_t> too_many(rc5_schedule_words(256)), odd(5), none;
    EXPECT_FALSE(rc5_expand_key(std::vector<uint8_t>(16), too_many));
    EXPECT_FALSE(rc5_expand_key(std::vector<uint8_t>(16), odd));
    EXPECT_FALSE(rc5_expand_key(std::vector<uint8_t>(16), none));

    // An empty key is one zero word.
    EXPECT_EQ(schedule_for({}, 12), schedule_for({0, 0, 0, 0}, 12));
    // With 0 rounds a block only gets the first two words added.
    const auto zero_rounds = schedule_for(from_hex("0102"), 0);
    uint8_t b[8] = {};
    rc5_encrypt_block(zero_rounds, b);
    uint8_t expected[8];
    base::store_le32(expected, zero_rounds[0]);
    base::store_le32(expected + 4, zero_rounds[1]);
    EXPECT_EQ(hex(b, 8), hex(expected, 8));
}

TEST(Rc5, TailIsXoredWithTheEncryptionOfTheLastCipherBlock) {
    const auto s = schedule_for(from_hex("000102030405060708090a0b0c0d0e0f"), 16);
    const uint8_t iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    for (size_t n = 0; n <= 40; ++n) {
        std::vector<uint8_t> plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = uint8_t(i * 37 + 1);
        std::vector<uint8_t> data = plain;
        rc5_cbc_encipher(s, iv, data);
        const size_t full = n / 8 * 8;
        // The full blocks are plain CBC ...
        std::vector<uint8_t> blocks(plain.begin(), plain.begin() + long(full));
        rc5_cbc_encipher(s, iv, blocks);
        EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), data.begin())) << n;
        // ... and the tail keeps its length.
        uint8_t last[8];
        std::copy_n(full ? data.data() + full - 8 : iv, 8, last);
        rc5_encrypt_block(s, last);
        for (size_t i = full; i < n; ++i) EXPECT_EQ(data[i], plain[i] ^ last[i - full]) << n;
        rc5_cbc_decipher(s, iv, data);
        EXPECT_EQ(data, plain) << n;
    }
}

}  // namespace
