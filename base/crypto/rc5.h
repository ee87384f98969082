// RC5-32 (32-bit words, 8-byte blocks, RC5-32/r/b of the RC5 paper and RFC 2040): the key
// expansion for any number of rounds (0-255) and any key of up to 255 bytes, and the block
// operations. The forms with the round count or the key length fixed at compile time are the same
// computation written out by the compiler; every user of RC5 in the system runs on these.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/wipe.h"

namespace base::rc5 {

inline constexpr int kMaxRounds = 255;
inline constexpr size_t kMaxKeyBytes = 255;
inline constexpr uint32_t kP32 = 0xB7E15163;
inline constexpr uint32_t kQ32 = 0x9E3779B9;

// Words of the expanded key for r rounds.
constexpr size_t schedule_words(int rounds) { return 2 * size_t(rounds) + 2; }

// P32 + i * Q32 for i = 0 to 83: the initial expanded key for up to 41 rounds.
struct MagicTable {
    uint32_t words[84];
};
inline constexpr MagicTable kMagicTable = [] {
    MagicTable t{};
    for (uint32_t i = 0; i < 84; ++i) t.words[i] = kP32 + i * kQ32;
    return t;
}();

namespace detail {

// The mixing of the expansion: 3 * max(t, c) steps over S (t words) and L (c words).
template <size_t T, size_t C>
inline void mix_fixed(uint32_t* s, uint32_t* l) {
    uint32_t a = 0, b = 0;
    constexpr size_t steps = 3 * (T > C ? T : C);
#pragma GCC unroll 128
    for (size_t k = 0; k < steps; ++k) {
        a = s[k % T] = std::rotl(s[k % T] + a + b, 3);
        b = l[k % C] = std::rotl(l[k % C] + a + b, int((a + b) & 31));
    }
}

}  // namespace detail

// The expansion for R rounds and a key of exactly KeyBytes bytes (a multiple of 4): S is
// 2R + 2 words, taken from the magic table, the key words held in locals.
template <int R, size_t KeyBytes>
inline void expand_key_fixed(const uint8_t* key, uint32_t* s) {
    static_assert(KeyBytes % 4 == 0 && KeyBytes > 0 && 2 * R + 2 <= 84);
    constexpr size_t t = schedule_words(R), c = KeyBytes / 4;
    uint32_t l[c];
#pragma GCC unroll 8
    for (size_t i = 0; i < c; ++i) l[i] = load_le32(key + 4 * i);
#pragma GCC unroll 64
    for (size_t i = 0; i < t; ++i) s[i] = kMagicTable.words[i];
    detail::mix_fixed<t, c>(s, l);
    secure_wipe(l, sizeof l);
}

// The expansion for any r of 0-255 and a key of 0-255 bytes (an empty key acts as one zero
// word). False, with S untouched, outside those bounds. S holds schedule_words(r) words.
bool expand_key(const uint8_t* key, size_t key_length, int rounds, uint32_t* s);

// Blocks: A = bytes 0-3 and B = bytes 4-7, little-endian. In place is allowed.
inline void encrypt_words(const uint32_t* s, int rounds, uint32_t& a, uint32_t& b) {
    a += s[0];
    b += s[1];
    int i = 1;
    for (; i + 3 <= rounds; i += 3) {
        a = std::rotl(a ^ b, int(b & 31)) + s[2 * i];
        b = std::rotl(b ^ a, int(a & 31)) + s[2 * i + 1];
        a = std::rotl(a ^ b, int(b & 31)) + s[2 * i + 2];
        b = std::rotl(b ^ a, int(a & 31)) + s[2 * i + 3];
        a = std::rotl(a ^ b, int(b & 31)) + s[2 * i + 4];
        b = std::rotl(b ^ a, int(a & 31)) + s[2 * i + 5];
    }
    for (; i <= rounds; ++i) {
        a = std::rotl(a ^ b, int(b & 31)) + s[2 * i];
        b = std::rotl(b ^ a, int(a & 31)) + s[2 * i + 1];
    }
}

inline void decrypt_words(const uint32_t* s, int rounds, uint32_t& a, uint32_t& b) {
    for (int i = rounds; i >= 1; --i) {
        b = std::rotr(b - s[2 * i + 1], int(a & 31)) ^ a;
        a = std::rotr(a - s[2 * i], int(b & 31)) ^ b;
    }
    b -= s[1];
    a -= s[0];
}

template <int R>
inline void encrypt_words_fixed(const uint32_t* s, uint32_t& a, uint32_t& b) {
    a += s[0];
    b += s[1];
#pragma GCC unroll 32
    for (int i = 1; i <= R; ++i) {
        a = std::rotl(a ^ b, int(b & 31)) + s[2 * i];
        b = std::rotl(b ^ a, int(a & 31)) + s[2 * i + 1];
    }
}

template <int R>
inline void decrypt_words_fixed(const uint32_t* s, uint32_t& a, uint32_t& b) {
#pragma GCC unroll 32
    for (int i = R; i >= 1; --i) {
        b = std::rotr(b - s[2 * i + 1], int(a & 31)) ^ a;
        a = std::rotr(a - s[2 * i], int(b & 31)) ^ b;
    }
    b -= s[1];
    a -= s[0];
}

// One block from `in` to `out` (which may be the same).
template <class Op>
inline void on_block(uint8_t* out, const uint8_t* in, Op op) {
    uint32_t a = load_le32(in), b = load_le32(in + 4);
    op(a, b);
    store_le32(out, a);
    store_le32(out + 4, b);
}

inline void encrypt_block(const uint32_t* s, int rounds, uint8_t* out, const uint8_t* in) {
    on_block(out, in, [&](uint32_t& a, uint32_t& b) { encrypt_words(s, rounds, a, b); });
}
inline void decrypt_block(const uint32_t* s, int rounds, uint8_t* out, const uint8_t* in) {
    on_block(out, in, [&](uint32_t& a, uint32_t& b) { decrypt_words(s, rounds, a, b); });
}

}  // namespace base::rc5
