// DES (FIPS 46-3): the key schedule and the block function every DES user in the system runs on
// (the TLS toolkit's DES forms, the stored-secret ciphers, the crypto core's DES-CBC). The
// half-blocks run through the rounds rotated right by three bits, so that each S-box's six
// expanded input bits sit at a byte-aligned window of either the half-block or the half-block
// rotated by four more bits; the round keys are stored in the same two windows and the eight
// S-box/permutation tables (computed at compile time from FIPS 46-3) give rotated output.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "base/bytes.h"

namespace base::des {

// 16 round keys of two words each, round i in k[2i] and k[2i + 1]: the even S-box inputs in the
// first word, the odd ones in the second, aligned to the rotated half-block.
struct Schedule {
    uint32_t k[32];
};

// Round keys 1 to 16 from the 8 key bytes (bit 1 = the top bit of byte 0); the least significant
// bit of each byte is its parity bit and takes no part.
void make_schedule(const uint8_t key[8], Schedule& ks);
// The same round keys in the order 16 to 1: running the rounds forward over it deciphers.
void make_reverse_schedule(const uint8_t key[8], Schedule& ks);

// Odd parity: an odd number of set bits in each byte.
constexpr uint8_t with_odd_parity(uint8_t b) {
    const uint8_t high = b & 0xfe;
    return uint8_t(high | ((std::popcount(unsigned(high)) & 1) ? 0 : 1));
}
void set_odd_parity(uint8_t key[8]);
bool has_odd_parity(const uint8_t key[8]);

namespace detail {

inline constexpr uint8_t kSboxes[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

inline constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};
// Where S-box i finds its six input bits: word 0 is the rotated half-block, word 1 that word
// rotated right by 4 more bits; the window starts at `shift`, first expanded bit highest.
struct Window {
    int word;
    int shift;
};
inline constexpr Window kWindows[8] = {{0, 24}, {1, 16}, {0, 16}, {1, 8}, {0, 8}, {1, 0}, {0, 0}, {1, 24}};
inline constexpr int kRotation = 3;

constexpr uint32_t permute_p(uint32_t x) {
    uint32_t y = 0;
    for (int j = 0; j < 32; ++j)
        if ((x >> (32 - kP[j])) & 1) y |= 1u << (31 - j);
    return y;
}

using SpTables = std::array<std::array<uint32_t, 64>, 8>;
constexpr SpTables make_sp() {
    SpTables sp{};
    for (int i = 0; i < 8; ++i) {
        for (int v = 0; v < 64; ++v) {
            int row = ((v >> 4) & 2) | (v & 1);
            int col = (v >> 1) & 15;
            uint32_t s = kSboxes[i][row * 16 + col];
            sp[size_t(i)][size_t(v)] = std::rotr(permute_p(s << (28 - 4 * i)), kRotation);
        }
    }
    return sp;
}
inline constexpr SpTables kSP = make_sp();

constexpr bool sboxes_are_permutations() {
    for (const auto& box : kSboxes)
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int col = 0; col < 16; ++col) seen |= 1u << box[row * 16 + col];
            if (seen != 0xffff) return false;
        }
    return true;
}
static_assert(sboxes_are_permutations());

inline uint32_t round_f(uint32_t r, const uint32_t* k) {
    uint32_t e = r ^ k[0];
    uint32_t o = std::rotr(r, 4) ^ k[1];
    return kSP[0][(e >> 24) & 63] ^ kSP[2][(e >> 16) & 63] ^ kSP[4][(e >> 8) & 63] ^ kSP[6][e & 63] ^
           kSP[7][(o >> 24) & 63] ^ kSP[1][(o >> 16) & 63] ^ kSP[3][(o >> 8) & 63] ^ kSP[5][o & 63];
}

// The 16 rounds on rotated halves, ending with the halves exchanged (the pre-output R16 L16).
inline void rounds(uint32_t& l, uint32_t& r, const uint32_t* k, bool encrypt) {
    if (encrypt) {
#pragma GCC unroll 8
        for (int i = 0; i < 32; i += 4) {
            l ^= round_f(r, k + i);
            r ^= round_f(l, k + i + 2);
        }
    } else {
#pragma GCC unroll 8
        for (int i = 30; i > 0; i -= 4) {
            l ^= round_f(r, k + i);
            r ^= round_f(l, k + i - 2);
        }
    }
    std::swap(l, r);
}

// Initial permutation on big-endian halves by swapping bit groups; each step is its own inverse,
// so the final permutation runs them backwards.
inline void swap_move(uint32_t& a, uint32_t& b, int shift, uint32_t mask) {
    uint32_t w = ((a >> shift) ^ b) & mask;
    b ^= w;
    a ^= w << shift;
}
inline void initial_permutation(uint32_t& l, uint32_t& r) {
    swap_move(l, r, 4, 0x0f0f0f0f);
    swap_move(l, r, 16, 0x0000ffff);
    swap_move(r, l, 2, 0x33333333);
    swap_move(r, l, 8, 0x00ff00ff);
    swap_move(l, r, 1, 0x55555555);
    l = std::rotr(l, kRotation);
    r = std::rotr(r, kRotation);
}
inline void final_permutation(uint32_t& l, uint32_t& r) {
    l = std::rotl(l, kRotation);
    r = std::rotl(r, kRotation);
    swap_move(l, r, 1, 0x55555555);
    swap_move(r, l, 8, 0x00ff00ff);
    swap_move(r, l, 2, 0x33333333);
    swap_move(l, r, 16, 0x0000ffff);
    swap_move(l, r, 4, 0x0f0f0f0f);
}

}  // namespace detail

using detail::final_permutation;
using detail::initial_permutation;
using detail::kRotation;
using detail::rounds;

// One DES operation on big-endian halves: forward rounds with a schedule from make_schedule
// encipher, with one from make_reverse_schedule decipher.
inline void crypt_halves(uint32_t& l, uint32_t& r, const Schedule& ks) {
    initial_permutation(l, r);
    rounds(l, r, ks.k, true);
    final_permutation(l, r);
}

// One block, out may be in.
inline void crypt_block(const Schedule& ks, uint8_t* out, const uint8_t* in) {
    uint32_t l = load_be32(in), r = load_be32(in + 4);
    crypt_halves(l, r, ks);
    store_be32(out, l);
    store_be32(out + 4, r);
}

}  // namespace base::des
