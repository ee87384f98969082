// RC5-32 against the published vectors: the RC5 paper's RC5-32/12/16 chain and the RC5-CBC vectors
// of RFC 2040 (several round counts and key lengths). Bouncy Castle's RC5 agrees with every one of
// them, and with this code on random input (seal_peer_test.cpp).
#include "hostenroll/sealing/rc5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "tests/base/rc5_vectors.h"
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
    for (const auto& v : rc5test::rc5_vectors) {
        const auto s = schedule_for(from_hex(v.key), int(v.rounds));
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
        std::vector<uint8_t> blocks(plain.begin(), plain.begin() + std::ptrdiff_t(full));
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
