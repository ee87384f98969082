// DES. The half-blocks run through the rounds rotated right by three bits, so that each S-box's
// six expanded input bits sit at a byte-aligned window of either the half-block or the half-block
// rotated by four more bits; the round subkeys are stored in the same two windows and the eight
// S-box/permutation tables (computed at compile time from FIPS 46-3) give rotated output.
#include "common/cipher/des.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <utility>

#include "base/bytes.h"
#include "base/wipe.h"
#include "common/cipher/block_modes.h"

namespace {

constexpr uint8_t kSboxes[8][64] = {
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

// Bit positions count from 1 at the most significant bit, as in FIPS 46-3.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43,
                              35, 27, 19, 11, 3, 60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7, 62, 54,
                              46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
                              26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Where S-box i finds its six input bits: word 0 is the rotated half-block, word 1 that word
// rotated right by 4 more bits; the window starts at `shift`, first expanded bit highest.
struct Window {
    int word;
    int shift;
};
constexpr Window kWindows[8] = {{0, 24}, {1, 16}, {0, 16}, {1, 8}, {0, 8}, {1, 0}, {0, 0}, {1, 24}};
constexpr int kRotation = 3;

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
constexpr SpTables kSP = make_sp();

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
inline void rounds(uint32_t& l, uint32_t& r, const DES_KEY_SCHEDULE* ks, bool encrypt) {
    const uint32_t* k = ks->k;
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

inline void des_block(uint32_t& l, uint32_t& r, const DES_KEY_SCHEDULE* ks, bool encrypt) {
    initial_permutation(l, r);
    rounds(l, r, ks, encrypt);
    final_permutation(l, r);
}

inline void ede3_block(uint32_t& l, uint32_t& r, const DES_KEY_SCHEDULE* k1, const DES_KEY_SCHEDULE* k2,
                       const DES_KEY_SCHEDULE* k3, bool encrypt) {
    initial_permutation(l, r);
    if (encrypt) {
        rounds(l, r, k1, true);
        rounds(l, r, k2, false);
        rounds(l, r, k3, true);
    } else {
        rounds(l, r, k3, false);
        rounds(l, r, k2, true);
        rounds(l, r, k1, false);
    }
    final_permutation(l, r);
}

// Block objects for the shared mode loops (8 bytes in place, big-endian halves).
struct SingleDes {
    const DES_KEY_SCHEDULE* ks;
    void run(uint8_t* b, bool encrypt) const {
        uint32_t l = base::load_be32(b), r = base::load_be32(b + 4);
        des_block(l, r, ks, encrypt);
        base::store_be32(b, l);
        base::store_be32(b + 4, r);
    }
    void encrypt(uint8_t* b) const { run(b, true); }
    void decrypt(uint8_t* b) const { run(b, false); }
};

struct TripleDes {
    const DES_KEY_SCHEDULE *k1, *k2, *k3;
    void run(uint8_t* b, bool encrypt) const {
        uint32_t l = base::load_be32(b), r = base::load_be32(b + 4);
        ede3_block(l, r, k1, k2, k3, encrypt);
        base::store_be32(b, l);
        base::store_be32(b + 4, r);
    }
    void encrypt(uint8_t* b) const { run(b, true); }
    void decrypt(uint8_t* b) const { run(b, false); }
};

struct Desx {
    SingleDes des;
    uint64_t in_white, out_white;
    void encrypt(uint8_t* b) const {
        cipher_detail::store64(b, cipher_detail::load64(b) ^ in_white);
        des.encrypt(b);
        cipher_detail::store64(b, cipher_detail::load64(b) ^ out_white);
    }
    void decrypt(uint8_t* b) const {
        cipher_detail::store64(b, cipher_detail::load64(b) ^ out_white);
        des.decrypt(b);
        cipher_detail::store64(b, cipher_detail::load64(b) ^ in_white);
    }
};

constexpr uint8_t odd_parity(uint8_t b) {
    uint8_t high = b & 0xfe;
    return uint8_t(high | ((std::popcount(unsigned(high)) & 1) ? 0 : 1));
}

constexpr uint8_t kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe},
    {0x1f, 0x1f, 0x1f, 0x1f, 0x0e, 0x0e, 0x0e, 0x0e}, {0xe0, 0xe0, 0xe0, 0xe0, 0xf1, 0xf1, 0xf1, 0xf1},
    {0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe}, {0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01},
    {0x1f, 0xe0, 0x1f, 0xe0, 0x0e, 0xf1, 0x0e, 0xf1}, {0xe0, 0x1f, 0xe0, 0x1f, 0xf1, 0x0e, 0xf1, 0x0e},
    {0x01, 0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1}, {0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1, 0x01},
    {0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e, 0xfe}, {0xfe, 0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e},
    {0x01, 0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e}, {0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e, 0x01},
    {0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1, 0xfe}, {0xfe, 0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1},
};

std::atomic<bool> key_checking{false};

uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

void DES_set_key_checking(bool on) { key_checking.store(on, std::memory_order_relaxed); }
bool DES_key_checking() { return key_checking.load(std::memory_order_relaxed); }

int DES_CHECK_KEY_PARITY(const uint8_t key[8]) {
    for (int i = 0; i < 8; ++i)
        if (key[i] != odd_parity(key[i])) return 0;
    return 1;
}

void DES_SET_ODD_PARITY(uint8_t key[8]) {
    for (int i = 0; i < 8; ++i) key[i] = odd_parity(key[i]);
}

int DES_IS_WEAK_KEY(const uint8_t key[8]) {
    for (const auto& weak : kWeakKeys)
        if (std::equal(weak, weak + 8, key)) return 1;
    return 0;
}

int DES_SET_KEY(const uint8_t key[8], DES_KEY_SCHEDULE* ks) {
    if (DES_key_checking()) {
        if (!DES_CHECK_KEY_PARITY(key)) return -1;
        if (DES_IS_WEAK_KEY(key)) return -2;
    }
    const uint64_t k = base::load_be64(key);
    auto key_bit = [k](int p) { return uint32_t(k >> (64 - p)) & 1; };
    uint32_t c = 0, d = 0;  // 28-bit registers, first bit highest
    for (int i = 0; i < 28; ++i) {
        c = c << 1 | key_bit(kPC1[i]);
        d = d << 1 | key_bit(kPC1[28 + i]);
    }
    for (int round = 0; round < 16; ++round) {
        int s = kShifts[round];
        c = ((c << s) | (c >> (28 - s))) & 0x0fffffff;
        d = ((d << s) | (d >> (28 - s))) & 0x0fffffff;
        auto cd_bit = [c, d](int q) { return q <= 28 ? (c >> (28 - q)) & 1 : (d >> (56 - q)) & 1; };
        uint32_t words[2] = {0, 0};
        for (int group = 0; group < 8; ++group) {
            uint32_t v = 0;
            for (int j = 0; j < 6; ++j) v = v << 1 | cd_bit(kPC2[6 * group + j]);
            words[kWindows[group].word] |= v << kWindows[group].shift;
        }
        ks->k[2 * round] = words[0];
        ks->k[2 * round + 1] = words[1];
    }
    base::secure_wipe(&c, sizeof c);
    base::secure_wipe(&d, sizeof d);
    return 0;
}

void DES_ENCRYPT1(uint32_t data[2], const DES_KEY_SCHEDULE* ks, int encrypt) {
    uint32_t l = bswap(data[0]), r = bswap(data[1]);
    des_block(l, r, ks, encrypt != 0);
    data[0] = bswap(l);
    data[1] = bswap(r);
}

void DES_ENCRYPT2(uint32_t data[2], const DES_KEY_SCHEDULE* ks, int encrypt) {
    uint32_t l = std::rotr(bswap(data[0]), kRotation), r = std::rotr(bswap(data[1]), kRotation);
    rounds(l, r, ks, encrypt != 0);
    data[0] = bswap(std::rotl(l, kRotation));
    data[1] = bswap(std::rotl(r, kRotation));
}

void DES_ENCRYPT3(uint32_t data[2], const DES_KEY_SCHEDULE* ks1, const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3) {
    uint32_t l = bswap(data[0]), r = bswap(data[1]);
    ede3_block(l, r, ks1, ks2, ks3, true);
    data[0] = bswap(l);
    data[1] = bswap(r);
}

void DES_DECRYPT3(uint32_t data[2], const DES_KEY_SCHEDULE* ks1, const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3) {
    uint32_t l = bswap(data[0]), r = bswap(data[1]);
    ede3_block(l, r, ks1, ks2, ks3, false);
    data[0] = bswap(l);
    data[1] = bswap(r);
}

void DES_ECB_ENCRYPT(const uint8_t in[8], uint8_t out[8], const DES_KEY_SCHEDULE* ks, int encrypt) {
    if (out != in) std::memcpy(out, in, 8);
    SingleDes{ks}.run(out, encrypt != 0);
}

void DES_CBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t iv[8], int encrypt) {
    cipher_detail::cbc64(SingleDes{ks}, in, out, length, iv, encrypt != 0);
}

void DES_CFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t reg[8],
                       int* position, int encrypt) {
    cipher_detail::cfb<8>(SingleDes{ks}, in, out, length, reg, position, encrypt != 0);
}

void DES_OFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t reg[8], int* position) {
    cipher_detail::ofb<8>(SingleDes{ks}, in, out, length, reg, position);
}

void DES_EDE3_ECB_ENCRYPT(const uint8_t in[8], uint8_t out[8], const DES_KEY_SCHEDULE* ks1, const DES_KEY_SCHEDULE* ks2,
                          const DES_KEY_SCHEDULE* ks3, int encrypt) {
    if (out != in) std::memcpy(out, in, 8);
    TripleDes{ks1, ks2, ks3}.run(out, encrypt != 0);
}

void DES_EDE3_CBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks1,
                          const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3, uint8_t iv[8], int encrypt) {
    cipher_detail::cbc64(TripleDes{ks1, ks2, ks3}, in, out, length, iv, encrypt != 0);
}

void DES_EDE3_CFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks1,
                            const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3, uint8_t reg[8], int* position,
                            int encrypt) {
    cipher_detail::cfb<8>(TripleDes{ks1, ks2, ks3}, in, out, length, reg, position, encrypt != 0);
}

void DES_EDE3_OFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks1,
                            const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3, uint8_t reg[8], int* position) {
    cipher_detail::ofb<8>(TripleDes{ks1, ks2, ks3}, in, out, length, reg, position);
}

void DES_XCBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t iv[8],
                      const uint8_t in_white[8], const uint8_t out_white[8], int encrypt) {
    Desx x{SingleDes{ks}, cipher_detail::load64(in_white), cipher_detail::load64(out_white)};
    cipher_detail::cbc64(x, in, out, length, iv, encrypt != 0);
    base::secure_wipe(&x, sizeof x);
}
