// The classic 64-bit token-code algorithm: each step on hand-worked blocks, the properties the
// algorithm promises, and the stand-alone code form with its argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/bytes.h"
#include "cryptocore/tokencode/tcode_classic.h"
#include "cryptocore/tokencode/tcode_constants.h"

namespace {

uint64_t block_of(uint8_t b0, uint8_t b4) { return uint64_t(b0) << 56 | uint64_t(b4) << 24 | 0x0011223300556677ull; }

TEST(TcodeClassicSteps, RotateLeft64) {
    struct {
        uint64_t in, out;
    } cases[] = {{0, 0},
                 {0x8000000000000000ull, 1},
                 {0x8000000000000001ull, 3},
                 {0x0123456789ABCDEFull, 0x02468ACF13579BDEull},
                 {~0ull, ~0ull}};
    for (auto c : cases) EXPECT_EQ(tcode_rotate_left64(c.in), c.out) << std::hex << c.in;
}

TEST(TcodeClassicSteps, StepA) {
    // Byte 0 is rotated right by one bit and decreased by one, twice, then XORed with byte 4;
    // byte 4 and every other byte stay.
    struct {
        uint8_t b0, b4, new_b0;
    } cases[] = {
        {0x01, 0x00, 0xBE},  // 0x01 -> 0x80 -> 0x7F -> 0xBF -> 0xBE
        {0x00, 0x00, 0xFE},  // 0x00 -> 0x00 -> 0xFF -> 0xFF -> 0xFE
        {0x00, 0xFF, 0x01},
        {0x02, 0x0F, 0xF0},  // 0x02 -> 0x01 -> 0x00 -> 0x00 -> 0xFF, XOR 0x0F
    };
    for (auto c : cases) EXPECT_EQ(tcode_classic_step_a(block_of(c.b0, c.b4)), block_of(c.new_b0, c.b4)) << int(c.b0);
}

TEST(TcodeClassicSteps, StepB) {
    // Byte 4 moves to byte 0; byte 4 becomes the step constant less the old byte 0, modulo 256.
    static_assert(tcode_step_constant == 100, "the constant both forms of the mixing use");
    struct {
        uint8_t b0, b4, new_b0, new_b4;
    } cases[] = {{0x10, 0x20, 0x20, 84}, {200, 7, 7, 156}, {100, 0, 0, 0}, {0, 0xAB, 0xAB, 100}};
    for (auto c : cases)
        EXPECT_EQ(tcode_classic_step_b(block_of(c.b0, c.b4)), block_of(c.new_b0, c.new_b4)) << int(c.b0);
}

TEST(TcodeClassicSteps, TimeBlockTakesTheLow24Bits) {
    EXPECT_EQ(tcode_classic_time_block(0x123456), 0x1234565612345656ull);
    EXPECT_EQ(tcode_classic_time_block(0x7F123456), 0x1234565612345656ull);
    EXPECT_EQ(tcode_classic_time_block(0x123456 + (int64_t(1) << 40)), 0x1234565612345656ull);
    EXPECT_EQ(tcode_classic_time_block(-1), ~0ull);
    EXPECT_EQ(tcode_classic_time_block(-2), 0xFFFFFEFEFFFFFEFEull);
}

TEST(TcodeClassicSteps, Permute) {
    // Step i rotates the leading 16 - i nibbles left by key nibble i.
    struct {
        uint64_t data, key, out;
    } cases[] = {
        {0x0123456789ABCDEFull, 0, 0x0123456789ABCDEFull},                      // nibbles of 0 do nothing
        {0x0123456789ABCDEFull, 0x1000000000000000ull, 0x02468ACF13579BDEull},  // step 0: 64 bits by 1
        {0x0123456789ABCDEFull, 0x4000000000000000ull, 0x123456789ABCDEF0ull},  // step 0: 64 bits by 4
        {0x0123456789ABCDEFull, 0x0400000000000000ull, 0x123456789ABCDE0Full},  // step 1: 60 bits by 4
        {0x0123456789ABCDEFull, 0x4400000000000000ull, 0x23456789ABCDEF10ull},  // steps 0 and 1
        {0x0123456789ABCDEFull, 0x0000000000000040ull, 0x1023456789ABCDEFull},  // step 14: 8 bits by 4
        {0x8123456789ABCDEFull, 0x000000000000000Full, 0x4123456789ABCDEFull},  // step 15: 4 bits by 15
    };
    for (auto c : cases) EXPECT_EQ(tcode_classic_permute(c.data, c.key), c.out) << std::hex << c.key;
}

TEST(TcodeClassicSteps, Decimalize) {
    struct {
        uint64_t data, key, out;
    } cases[] = {
        {0x0123456789012345ull, 0x0123456789ABCDEFull, 0x0123456789012345ull},  // digits stay
        {~0ull, 0, 0x3333333333333333ull},                                     // s stays 0: 15 - 2 = 13 -> 3
        {~0ull, 3, 0x7777777777777771ull},  // s starts at 3 (15 - 8 = 7); the last nibble brings s to 1
        {0xA000000000000000ull, 0x2000000000000000ull, 0x4000000000000000ull},  // s = 2: 10 - 4 - 2
    };
    for (auto c : cases) EXPECT_EQ(tcode_classic_decimalize(c.data, c.key), c.out) << std::hex << c.data;
}

TEST(TcodeClassic, HashIsTheMixOfTheTimeBlock) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        const int64_t periods = int64_t(rng() % 40000000) - 20000000;
        uint8_t key[8];
        base::store_be64(key, rng());
        uint8_t key_copy[8], hashed[8], mixed[8];
        std::memcpy(key_copy, key, 8);
        for (int hex = 0; hex < 2; ++hex) {
            tcode_classic_hash(hashed, periods, key, 4, hex);
            EXPECT_EQ(std::memcmp(key, key_copy, 8), 0) << "the caller's key is not changed";
            base::store_be64(mixed, tcode_classic_time_block(periods));
            uint8_t working_key[8];
            std::memcpy(working_key, key, 8);
            tcode_classic_mix(mixed, working_key, 4, hex);
            EXPECT_EQ(std::memcmp(hashed, mixed, 8), 0);
            EXPECT_NE(std::memcmp(working_key, key, 8), 0) << "the mix changes its key in place";
        }
        // Decimal form: every nibble a digit.
        tcode_classic_hash(hashed, periods, key, 4, 0);
        for (int n = 0; n < 16; ++n) EXPECT_LE(n % 2 ? hashed[n / 2] & 15 : hashed[n / 2] >> 4, 9);
    }
}

TEST(TcodeClassic, PropertiesOfTheHash) {
    const uint8_t key[8] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};
    uint8_t a[8], b[8];
    // Period counts that differ only above bit 23 give the same block.
    tcode_classic_hash(a, 0x00ABCDEF, key, 4, 0);
    tcode_classic_hash(b, 0x7FABCDEF, key, 4, 0);
    EXPECT_EQ(std::memcmp(a, b, 8), 0);
    // A key of zero bytes still mixes the data through the rounds.
    const uint8_t zero_key[8] = {};
    tcode_classic_hash(a, 0x123456, zero_key, 4, 1);
    EXPECT_NE(base::load_be64(a), tcode_classic_time_block(0x123456));
    // The hex form can hold nibbles above 9 somewhere among a few periods.
    bool saw_letter = false;
    for (int p = 0; p < 16 && !saw_letter; ++p) {
        tcode_classic_hash(a, p, key, 4, 1);
        for (int i = 0; i < 8; ++i) saw_letter |= (a[i] >> 4) > 9 || (a[i] & 15) > 9;
    }
    EXPECT_TRUE(saw_letter);
}

TEST(TcodeClassic, NibblesToText) {
    const uint8_t nibbles[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    char text[17];
    EXPECT_TRUE(tcode_nibbles_to_text(text, nibbles, 0, 16));
    EXPECT_STREQ(text, "0123456789ABCDEF");
    EXPECT_TRUE(tcode_nibbles_to_text(text, nibbles, 5, 5));
    EXPECT_STREQ(text, "56789");
    EXPECT_TRUE(tcode_nibbles_to_text(text, nibbles, 16, 0));
    EXPECT_STREQ(text, "");
    for (auto [first, count] : {std::pair{12, 5}, {-1, 4}, {0, -1}, {17, 0}, {0, 17}}) {
        std::memset(text, 'x', sizeof text);
        EXPECT_FALSE(tcode_nibbles_to_text(text, nibbles, first, count));
        EXPECT_EQ(text[0], '\0');
        EXPECT_EQ(text[1], 'x');
    }
}

TEST(TcodeClassic, CodeAtCutsTheRun) {
    const uint8_t key[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
    struct {
        int digits, interval;
    } cases[] = {{8, 60}, {6, 30}, {5, 30}, {4, 90}, {7, 120}, {8, 2880}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.digits << " digits, " << c.interval << " s");
        const int64_t step = c.interval / 30, per_run = 16 / c.digits, run = step * per_run;
        for (int64_t t : {int64_t(0), int64_t(504921600), int64_t(1234567890), int64_t(4102444799), int64_t(-95)}) {
            const int64_t p = (t >= 0 ? t / 30 : (t - 29) / 30) - 16830720;
            const int64_t base = (p >= 0 ? p / run : (p - run + 1) / run) * run;
            uint8_t block[8];
            tcode_classic_hash(block, base, key, 4, 0);
            char all[17], expected[9], text[9];
            tcode_nibbles_to_text(all, block, 0, 16);
            const int64_t code = (p - base) / step;
            ASSERT_LT(code, per_run);
            std::memcpy(expected, all + code * c.digits, size_t(c.digits));
            expected[c.digits] = '\0';
            ASSERT_EQ(tcode_classic_code_at(text, t, key, c.digits, c.interval, 0), 0);
            EXPECT_STREQ(text, expected) << t;
        }
    }
}

TEST(TcodeClassic, CodeAtArguments) {
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char text[9];
    EXPECT_EQ(tcode_classic_code_at(nullptr, 0, key, 8, 60, 0), -1);
    EXPECT_EQ(tcode_classic_code_at(text, 0, nullptr, 8, 60, 0), -1);
    for (int digits : {3, 9, -1}) EXPECT_EQ(tcode_classic_code_at(text, 0, key, digits, 60, 0), -2);
    // Below one 30-second period no run can be formed: refused rather than divided by zero.
    for (int interval : {0, 1, 29, 2881, -30}) EXPECT_EQ(tcode_classic_code_at(text, 0, key, 8, interval, 0), -3);
    EXPECT_EQ(tcode_classic_code_at(text, 1234567890, key, 4, 30, 1), 0);
    EXPECT_EQ(std::strlen(text), 4u);
}

}  // namespace
