// The classic 64-bit token-code algorithm.
#include "cryptocore/tokencode/tcode_classic.h"

#include "base/bytes.h"
#include "base/wipe.h"
#include "cryptocore/tokencode/date.h"
#include "cryptocore/tokencode/tcode_constants.h"

namespace {

// Must equal classic_rounds in the engine, or tcode_classic_code_at and tcode_get_code would give
// different codes for the same key and time.
constexpr int rounds_per_hash = 4;

// Nibble i of a block (0 is the top nibble), and the same with a new value.
unsigned nibble(uint64_t block, int i) { return unsigned(block >> (60 - 4 * i)) & 0xF; }
uint64_t with_nibble(uint64_t block, int i, unsigned value) {
    const int shift = 60 - 4 * i;
    return (block & ~(uint64_t(0xF) << shift)) | (uint64_t(value & 0xF) << shift);
}

uint8_t byte0(uint64_t block) { return uint8_t(block >> 56); }
uint8_t byte4(uint64_t block) { return uint8_t(block >> 24); }
uint64_t with_bytes_0_and_4(uint64_t block, uint8_t b0, uint8_t b4) {
    return (block & 0x00FFFFFF00FFFFFFull) | uint64_t(b0) << 56 | uint64_t(b4) << 24;
}

uint8_t rotate_right8(uint8_t x) { return uint8_t(x >> 1 | x << 7); }

// The key is passed by reference because the second permutation and the decimal step need it as
// the rounds left it, so the order of these calls is part of the algorithm.
void mix(uint64_t& data, uint64_t& key, int rounds, int hex_flag) {
    data = tcode_classic_permute(data, key);
    tcode_classic_rounds(data, key, rounds);
    data = tcode_classic_permute(data, key);
    if (hex_flag == 0) data = tcode_classic_decimalize(data, key);
}

}  // namespace

uint64_t tcode_classic_time_block(int64_t period_count) {
    // Only the low 24 bits of the count enter: b2 b1 b0 b0 b2 b1 b0 b0.
    const uint64_t b0 = uint8_t(period_count), b1 = uint8_t(period_count >> 8), b2 = uint8_t(period_count >> 16);
    // A count of 0x123456 gives the half 12 34 56 56, which then fills both halves of the block.
    const uint64_t half = b2 << 24 | b1 << 16 | b0 << 8 | b0;
    return half << 32 | half;
}

// Step i rotates the leading 16 - i nibbles (as one bit string) left by key nibble i; the nibbles
// behind them stay where they are.
uint64_t tcode_classic_permute(uint64_t data, uint64_t key) {
    for (int i = 0; i < 16; ++i) {
        const int width = 4 * (16 - i);
        // The remainder matters in the last steps, where a key nibble can reach the width: nibble
        // 13 on a width of 4 rotates by 1.
        const int count = int(nibble(key, i)) % width;
        if (count == 0) continue;
        // A shift by 64 is undefined in C++, so the full width is handled apart here and in the
        // lines below.
        const uint64_t mask = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
        const uint64_t lead = (width == 64 ? data : data >> (64 - width)) & mask;
        const uint64_t rotated = ((lead << count) | (lead >> (width - count))) & mask;
        data = width == 64 ? rotated : rotated << (64 - width) | (data & ((uint64_t(1) << (64 - width)) - 1));
    }
    return data;
}

void tcode_classic_rounds(uint64_t& data, uint64_t& key, int rounds) {
    for (int r = 0; r < rounds; ++r) {
        for (int bit = 0; bit < 64; ++bit) {
            // The top bits of data and key choose the step: equal bits take step a, different bits
            // step b. Rotating both afterwards brings the next key bit to the top.
            data = ((data ^ key) >> 63) == 0 ? tcode_classic_step_a(data) : tcode_classic_step_b(data);
            data = tcode_rotate_left64(data);
            key = tcode_rotate_left64(key);
        }
        // After 64 single-bit rotations the key is back in its starting position, so the finished
        // data is folded into an unrotated key for the next round.
        key ^= data;
    }
}

uint64_t tcode_classic_step_a(uint64_t data) {
    uint8_t x = byte0(data);
    // Arithmetic wraps within the byte. With byte 0 at 01 and byte 4 at 10 (hex), x goes 80, 7F,
    // BF, BE, and the new byte 0 is BE ^ 10 = AE.
    x = uint8_t(rotate_right8(x) - 1);
    x = uint8_t(rotate_right8(x) - 1);
    return with_bytes_0_and_4(data, uint8_t(x ^ byte4(data)), byte4(data));
}

uint64_t tcode_classic_step_b(uint64_t data) {
    // Byte 4 moves to byte 0, and the difference wraps modulo 256: an old byte 0 of 112 gives 100
    // - 112 = -12, stored as 244.
    return with_bytes_0_and_4(data, byte4(data), uint8_t(tcode_step_constant - byte0(data)));
}

uint64_t tcode_rotate_left64(uint64_t block) { return block << 1 | block >> 63; }

uint64_t tcode_classic_decimalize(uint64_t data, uint64_t key) {
    unsigned s = unsigned(key & 0xF) % 5;
    for (int i = 0; i < 16; ++i) {
        // s advances for every key nibble, even where the data nibble is already decimal. A data
        // nibble of 12 with s = 1 becomes 8, and 15 with s = 0 becomes 13 % 10 = 3.
        s = (s + nibble(key, i)) % 5;
        const unsigned d = nibble(data, i);
        if (d > 9) data = with_nibble(data, i, (d - 2 * s - 2) % 10);  // d - 2s - 2 is 0 to 13
    }
    return data;
}

void tcode_classic_mix(uint8_t block[8], uint8_t key[8], int rounds, int hex_flag) {
    uint64_t data = base::load_be64(block);
    uint64_t k = base::load_be64(key);
    mix(data, k, rounds, hex_flag);
    base::store_be64(block, data);
    base::store_be64(key, k);
    base::secure_wipe(&data, sizeof data);
    base::secure_wipe(&k, sizeof k);
}

void tcode_classic_hash(uint8_t data[8], int64_t period_count, const uint8_t key[8], int rounds, int hex_flag) {
    uint64_t block = tcode_classic_time_block(period_count);
    uint64_t working_key = base::load_be64(key);
    mix(block, working_key, rounds, hex_flag);
    base::store_be64(data, block);
    base::secure_wipe(&block, sizeof block);
    base::secure_wipe(&working_key, sizeof working_key);
}

int tcode_classic_code_at(char* text, int64_t time, const uint8_t* key, int digits, int interval, int hex_flag) {
    if (!text || !key) return -1;
    if (digits < 4 || digits > 8) return -2;
    if (interval < date_period_seconds || interval > 2880) return -3;
    const int64_t p = date_periods_of_time(time);
    const int64_t step = interval / date_period_seconds;
    // Six digits at 60 seconds give step 2 and a run of 4 periods. Period 7 then has base 4 and
    // first = 6, so its code is nibbles 6 to 11, and the last four nibbles stay unused.
    const int64_t run = step * (16 / digits);
    const int64_t base = date_floor_div(p, run) * run;
    const int first = int(digits * ((p - base) / step));
    uint8_t block[8];
    tcode_classic_hash(block, base, key, rounds_per_hash, hex_flag);
    tcode_nibbles_to_text(text, block, first, digits);
    base::secure_wipe(block, sizeof block);
    return 0;
}

char tcode_nibble_char(int nibble) { return "0123456789ABCDEF"[nibble & 0xF]; }

bool tcode_nibbles_to_text(char* output, const uint8_t nibbles[8], int first, int count) {
    // Comparing count with 16 - first avoids the sum first + count, which could overflow for large
    // arguments.
    if (first < 0 || count < 0 || first > 16 || count > 16 - first) {
        output[0] = '\0';
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        output[i] = tcode_nibble_char(n % 2 == 0 ? nibbles[n / 2] >> 4 : nibbles[n / 2] & 0xF);
    }
    output[count] = '\0';
    return true;
}
