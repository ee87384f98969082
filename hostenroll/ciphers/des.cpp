#include "hostenroll/ciphers/des.h"

#include <cstring>
#include <mutex>

#include "base/bytes.h"
#include "base/wipe.h"

namespace hostenroll::ciphers {
namespace {

// The standard tables, bit positions counted from 1 at the most significant bit.
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};
constexpr uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25,
};
constexpr uint8_t kPermutationP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};
constexpr uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35, 27,
    19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};
constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
constexpr uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3, 14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2,  13, 12, 0,  5, 10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0,  14, 7,  11, 10, 4, 13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4,  2,  11, 6,  7,  12, 0, 5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6, 15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3, 14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4, 7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9, 12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5, 3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2, 3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Lookup tables made once from the standard ones: the two 64-bit permutations by input byte, and
// each S-box merged with P (the round function's output for one S-box and one 6-bit input).
struct Tables {
    uint64_t initial[8][256];
    uint64_t final[8][256];
    uint32_t sp[8][64];
};

uint64_t permute64(uint64_t in, const uint8_t table[64]) {
    uint64_t out = 0;
    for (int i = 0; i < 64; ++i) out = out << 1 | (in >> (64 - table[i]) & 1);
    return out;
}

void build(Tables& t) {
    for (int pos = 0; pos < 8; ++pos) {
        for (unsigned v = 0; v < 256; ++v) {
            const uint64_t in = uint64_t(v) << (56 - 8 * pos);
            t.initial[pos][v] = permute64(in, kInitialPermutation);
            t.final[pos][v] = permute64(in, kFinalPermutation);
        }
    }
    for (int box = 0; box < 8; ++box) {
        for (unsigned in = 0; in < 64; ++in) {
            // Row from the outer bits, column from the middle four.
            const unsigned row = (in >> 4 & 2) | (in & 1);
            const unsigned col = in >> 1 & 15;
            const uint32_t s_out = uint32_t(kSBoxes[box][row * 16 + col]) << (28 - 4 * box);
            uint32_t p = 0;
            for (int i = 0; i < 32; ++i) p = p << 1 | (s_out >> (32 - kPermutationP[i]) & 1);
            t.sp[box][in] = p;
        }
    }
}

const Tables& tables() {
    static Tables t;
    static std::once_flag once;
    std::call_once(once, [] { build(t); });
    return t;
}

uint64_t apply(const uint64_t table[8][256], uint64_t in) {
    uint64_t out = 0;
    for (int pos = 0; pos < 8; ++pos) out |= table[pos][in >> (56 - 8 * pos) & 0xff];
    return out;
}

inline uint32_t rotl32(uint32_t x, int s) { return x << s | x >> (32 - s); }

// f(R, K): E expands R into eight overlapping 6-bit groups (bits 4j..4j+5, cyclic, counted from 1
// at the top with 0 standing for 32), each is XORed with its key group and looked up.
inline uint32_t feistel(const Tables& t, uint32_t r, const uint8_t subkey[8]) {
    uint32_t out = 0;
    for (int j = 0; j < 8; ++j) out |= t.sp[j][(rotl32(r, (4 * j + 5) & 31) & 0x3f) ^ subkey[j]];
    return out;
}

void crypt(const DesSchedule& ks, uint8_t block[8], bool decrypt) {
    const Tables& t = tables();
    const uint64_t in = apply(t.initial, base::load_be64(block));
    uint32_t left = uint32_t(in >> 32), right = uint32_t(in);
    for (int round = 0; round < 16; ++round) {
        const uint32_t next = left ^ feistel(t, right, ks.subkey[decrypt ? 15 - round : round]);
        left = right;
        right = next;
    }
    // The halves are swapped once more before the final permutation.
    base::store_be64(block, apply(t.final, uint64_t(right) << 32 | left));
}

}  // namespace

void des_make_schedule(const uint8_t key[8], DesSchedule& schedule) {
    const uint64_t k = base::load_be64(key);
    uint32_t c = 0, d = 0;  // 28-bit halves
    for (int i = 0; i < 28; ++i) c = c << 1 | uint32_t(k >> (64 - kPermutedChoice1[i]) & 1);
    for (int i = 28; i < 56; ++i) d = d << 1 | uint32_t(k >> (64 - kPermutedChoice1[i]) & 1);
    for (int round = 0; round < 16; ++round) {
        const int s = kRotations[round];
        c = (c << s | c >> (28 - s)) & 0x0fffffff;
        d = (d << s | d >> (28 - s)) & 0x0fffffff;
        const uint64_t cd = uint64_t(c) << 28 | d;  // 56 bits, bit 1 of PC-2 at the top
        for (int g = 0; g < 8; ++g) {
            uint8_t v = 0;
            for (int i = 0; i < 6; ++i) v = uint8_t(v << 1 | (cd >> (56 - kPermutedChoice2[6 * g + i]) & 1));
            schedule.subkey[round][g] = v;
        }
    }
}

void des_encrypt_block(const DesSchedule& schedule, uint8_t block[8]) { crypt(schedule, block, false); }
void des_decrypt_block(const DesSchedule& schedule, uint8_t block[8]) { crypt(schedule, block, true); }

namespace {
struct CachedSchedule {
    bool made = false;
    uint8_t key[8] = {};
    DesSchedule schedule{};
    ~CachedSchedule() { base::secure_wipe(this, sizeof *this); }
};
}  // namespace

const DesSchedule& des_cached_schedule(const uint8_t key[8]) {
    thread_local CachedSchedule cache;
    if (!cache.made || std::memcmp(cache.key, key, 8) != 0) {
        des_make_schedule(key, cache.schedule);
        std::memcpy(cache.key, key, 8);
        cache.made = true;
    }
    return cache.schedule;
}

}  // namespace hostenroll::ciphers
