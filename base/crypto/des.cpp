/*
 * Expands an 8-byte DES key into sixteen round keys of two words each, and sets or checks the
 * parity of key bytes. The reverse schedule reorders a finished forward one, so the bit selection
 * is written once. Expansion does not check parity: the first selection skips the lowest bit of
 * every key byte.
 */
#include "base/crypto/des.h"

#include "base/wipe.h"

namespace base::des {
namespace {

// Bit positions count from 1 at the most significant bit, as in FIPS 46-3.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43,
                              35, 27, 19, 11, 3, 60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7, 62, 54,
                              46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
                              26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so after the last round both registers are back at their starting
// values.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};


}  // namespace

void make_schedule(const uint8_t key[8], Schedule& ks) {
    using detail::kWindows;
    const uint64_t k = load_be64(key);
    auto key_bit = [k](int p) { return uint32_t(k >> (64 - p)) & 1; };
    uint32_t c = 0, d = 0;  // 28-bit registers, first bit highest
    for (int i = 0; i < 28; ++i) {
        c = c << 1 | key_bit(kPC1[i]);
        d = d << 1 | key_bit(kPC1[28 + i]);
    }
    for (int round = 0; round < 16; ++round) {
        const int s = kShifts[round];
        c = ((c << s) | (c >> (28 - s))) & 0x0fffffff;
        d = ((d << s) | (d >> (28 - s))) & 0x0fffffff;
        // Positions 1 to 28 lie in c and 29 to 56 in d: q = 29 reads d >> 27, its first bit.
        auto cd_bit = [c, d](int q) { return q <= 28 ? (c >> (28 - q)) & 1 : (d >> (56 - q)) & 1; };
        uint32_t words[2] = {0, 0};
        for (int group = 0; group < 8; ++group) {
            uint32_t v = 0;
            for (int j = 0; j < 6; ++j) v = v << 1 | cd_bit(kPC2[6 * group + j]);
            // The six bits are ORed in, so groups that share a word need windows that do not
            // overlap.
            words[kWindows[group].word] |= v << kWindows[group].shift;
        }
        ks.k[2 * round] = words[0];
        ks.k[2 * round + 1] = words[1];
    }
    secure_wipe(&c, sizeof c);
    secure_wipe(&d, sizeof d);
}

void make_reverse_schedule(const uint8_t key[8], Schedule& ks) {
    Schedule forward;
    make_schedule(key, forward);
    for (int round = 0; round < 16; ++round) {
        // Rounds swap but the two words within a round keep their order: round 0 takes forward
        // words 30 and 31.
        ks.k[2 * round] = forward.k[2 * (15 - round)];
        ks.k[2 * round + 1] = forward.k[2 * (15 - round) + 1];
    }
    secure_wipe(&forward, sizeof forward);
}

void set_odd_parity(uint8_t key[8]) {
    for (int i = 0; i < 8; ++i) key[i] = with_odd_parity(key[i]);
}

bool has_odd_parity(const uint8_t key[8]) {
    for (int i = 0; i < 8; ++i)
        if (key[i] != with_odd_parity(key[i])) return false;
    return true;
}

}  // namespace base::des
