// AES (FIPS 197): the one kernel behind the TLS toolkit's AES and the crypto core's AES. The S-boxes
// and the four rotated round tables of each direction are computed at compile time from the field
// arithmetic of FIPS 197, so the constant data cannot carry a typing error. Two block cores: the
// unrolled one with four 32-bit tables per direction, and a looped one that takes every rotation
// of a table word from one 64-bit entry holding the word twice.
#include "base/crypto/aes.h"

#include <array>
#include <bit>
#include <cstddef>

namespace base::crypto {

namespace {

constexpr uint8_t xtime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

struct SBoxes {
    std::array<uint8_t, 256> fwd{}, inv{};
};

// Walks p over the powers of 3 and q over the powers of 1/3 together, so q is always the inverse
// of p; the S-box value is the affine transform of the inverse (0 maps to 0x63).
constexpr SBoxes make_sboxes() {
    SBoxes s;
    uint8_t p = 1, q = 1;
    do {
        p = uint8_t(p ^ (p << 1) ^ ((p & 0x80) ? 0x1b : 0));
        q = uint8_t(q ^ (q << 1));
        q = uint8_t(q ^ (q << 2));
        q = uint8_t(q ^ (q << 4));
        if (q & 0x80) q ^= 0x09;
        const uint8_t v = uint8_t(q ^ std::rotl(q, 1) ^ std::rotl(q, 2) ^ std::rotl(q, 3) ^ std::rotl(q, 4) ^ 0x63);
        s.fwd[p] = v;
        s.inv[v] = p;
    } while (p != 1);
    s.fwd[0] = 0x63;
    s.inv[0x63] = 0;
    return s;
}

constexpr SBoxes kS = make_sboxes();
constexpr const std::array<uint8_t, 256>& kSbox = kS.fwd;
constexpr const std::array<uint8_t, 256>& kInvSbox = kS.inv;

using Table = std::array<uint32_t, 256>;

constexpr uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

// Round table n of a direction is table 0 rotated right by 8n bits.
constexpr std::array<Table, 4> make_tables(bool forward) {
    std::array<Table, 4> t{};
    for (int x = 0; x < 256; ++x) {
        uint32_t w;
        if (forward) {
            uint8_t s = kSbox[size_t(x)];
            w = word(gmul(s, 2), s, s, gmul(s, 3));
        } else {
            uint8_t s = kInvSbox[size_t(x)];
            w = word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11));
        }
        for (int n = 0; n < 4; ++n) t[size_t(n)][size_t(x)] = std::rotr(w, 8 * n);
    }
    return t;
}

constexpr std::array<Table, 4> kTe = make_tables(true);
constexpr std::array<Table, 4> kTd = make_tables(false);

static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xed && kInvSbox[0x63] == 0x00);

inline uint32_t b0(uint32_t w) { return w >> 24; }
inline uint32_t b1(uint32_t w) { return (w >> 16) & 0xff; }
inline uint32_t b2(uint32_t w) { return (w >> 8) & 0xff; }
inline uint32_t b3(uint32_t w) { return w & 0xff; }

uint32_t sub_word(uint32_t w) {
    return word(kSbox[b0(w)], kSbox[b1(w)], kSbox[b2(w)], kSbox[b3(w)]);
}

// InvMixColumns of one round-key word: the inverse tables undo the S-box they include.
uint32_t inv_mix_column(uint32_t w) {
    return kTd[0][kSbox[b0(w)]] ^ kTd[1][kSbox[b1(w)]] ^ kTd[2][kSbox[b2(w)]] ^ kTd[3][kSbox[b3(w)]];
}

// 64-bit entries holding a table word twice: bits 8n..8n+31 are the word rotated right by 8n bits.
using WideTable = std::array<uint64_t, 256>;
constexpr WideTable make_wide(const Table& t) {
    WideTable w{};
    for (size_t x = 0; x < 256; ++x) w[x] = uint64_t(t[x]) << 32 | t[x];
    return w;
}
constexpr WideTable make_wide_last(const std::array<uint8_t, 256>& box) {
    WideTable w{};
    for (size_t x = 0; x < 256; ++x) {
        const uint32_t v = uint32_t(box[x]) << 24;
        w[x] = uint64_t(v) << 32 | v;
    }
    return w;
}
constexpr WideTable kTeWide = make_wide(kTe[0]);
constexpr WideTable kTdWide = make_wide(kTd[0]);
constexpr WideTable kSboxWide = make_wide_last(kSbox);
constexpr WideTable kInvSboxWide = make_wide_last(kInvSbox);

inline uint32_t rot(const WideTable& t, uint32_t x, int n) { return uint32_t(t[x] >> (8 * n)); }

// One round of either direction on the wide tables; `order` picks the ShiftRows (1 forward, 3
// inverse) source word for each byte position.
inline void wide_round(const WideTable& t, uint32_t s[4], const uint32_t* rk, int order) {
    uint32_t r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = rot(t, b0(s[i]), 0) ^ rot(t, b1(s[(i + order) & 3]), 1) ^
               rot(t, b2(s[(i + 2 * order) & 3]), 2) ^ rot(t, b3(s[(i + 3 * order) & 3]), 3) ^ rk[i];
    }
    for (int i = 0; i < 4; ++i) s[i] = r[i];
}

// The whole cipher on the wide tables, round keys walked upward from rk.
void wide_cipher(const WideTable& round, const WideTable& last, const uint32_t* rk, uint32_t rounds,
                 uint32_t s[4], int order) {
    for (int i = 0; i < 4; ++i) s[i] ^= rk[i];
    for (uint32_t r = 1; r < rounds; ++r) wide_round(round, s, rk + 4 * r, order);
    wide_round(last, s, rk + 4 * rounds, order);
}

// One full round: sixteen lookups in the four round tables of a direction and the round key.
#define AES_ENC_ROUND(rk)                                                                   \
    do {                                                                                    \
        const uint32_t t0 = kTe[0][b0(s0)] ^ kTe[1][b1(s1)] ^ kTe[2][b2(s2)] ^ kTe[3][b3(s3)] ^ (rk)[0]; \
        const uint32_t t1 = kTe[0][b0(s1)] ^ kTe[1][b1(s2)] ^ kTe[2][b2(s3)] ^ kTe[3][b3(s0)] ^ (rk)[1]; \
        const uint32_t t2 = kTe[0][b0(s2)] ^ kTe[1][b1(s3)] ^ kTe[2][b2(s0)] ^ kTe[3][b3(s1)] ^ (rk)[2]; \
        const uint32_t t3 = kTe[0][b0(s3)] ^ kTe[1][b1(s0)] ^ kTe[2][b2(s1)] ^ kTe[3][b3(s2)] ^ (rk)[3]; \
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;                                                 \
    } while (0)

#define AES_DEC_ROUND(rk)                                                                   \
    do {                                                                                    \
        const uint32_t t0 = kTd[0][b0(s0)] ^ kTd[1][b1(s3)] ^ kTd[2][b2(s2)] ^ kTd[3][b3(s1)] ^ (rk)[0]; \
        const uint32_t t1 = kTd[0][b0(s1)] ^ kTd[1][b1(s0)] ^ kTd[2][b2(s3)] ^ kTd[3][b3(s2)] ^ (rk)[1]; \
        const uint32_t t2 = kTd[0][b0(s2)] ^ kTd[1][b1(s1)] ^ kTd[2][b2(s0)] ^ kTd[3][b3(s3)] ^ (rk)[2]; \
        const uint32_t t3 = kTd[0][b0(s3)] ^ kTd[1][b1(s2)] ^ kTd[2][b2(s1)] ^ kTd[3][b3(s0)] ^ (rk)[3]; \
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;                                                 \
    } while (0)

// Full rounds unrolled for every key size; the last round goes through the S-box bytes.
}  // namespace

void aes_encrypt_words(const uint32_t* rk, uint32_t rounds, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
    uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
    AES_ENC_ROUND(rk + 4);  AES_ENC_ROUND(rk + 8);  AES_ENC_ROUND(rk + 12);
    AES_ENC_ROUND(rk + 16); AES_ENC_ROUND(rk + 20); AES_ENC_ROUND(rk + 24);
    AES_ENC_ROUND(rk + 28); AES_ENC_ROUND(rk + 32); AES_ENC_ROUND(rk + 36);
    if (rounds > 10) {
        AES_ENC_ROUND(rk + 40); AES_ENC_ROUND(rk + 44);
        if (rounds > 12) { AES_ENC_ROUND(rk + 48); AES_ENC_ROUND(rk + 52); }
    }
    rk += 4 * rounds;
    w0 = word(kSbox[b0(s0)], kSbox[b1(s1)], kSbox[b2(s2)], kSbox[b3(s3)]) ^ rk[0];
    w1 = word(kSbox[b0(s1)], kSbox[b1(s2)], kSbox[b2(s3)], kSbox[b3(s0)]) ^ rk[1];
    w2 = word(kSbox[b0(s2)], kSbox[b1(s3)], kSbox[b2(s0)], kSbox[b3(s1)]) ^ rk[2];
    w3 = word(kSbox[b0(s3)], kSbox[b1(s0)], kSbox[b2(s1)], kSbox[b3(s2)]) ^ rk[3];
}

// The equivalent inverse cipher, walking the round keys from the end.
void aes_decrypt_words(const uint32_t* rk, uint32_t rounds, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
    rk += 4 * rounds;
    uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
    if (rounds > 12) { AES_DEC_ROUND(rk - 4); AES_DEC_ROUND(rk - 8); rk -= 8; }
    if (rounds > 10) { AES_DEC_ROUND(rk - 4); AES_DEC_ROUND(rk - 8); rk -= 8; }
    AES_DEC_ROUND(rk - 4);  AES_DEC_ROUND(rk - 8);  AES_DEC_ROUND(rk - 12);
    AES_DEC_ROUND(rk - 16); AES_DEC_ROUND(rk - 20); AES_DEC_ROUND(rk - 24);
    AES_DEC_ROUND(rk - 28); AES_DEC_ROUND(rk - 32); AES_DEC_ROUND(rk - 36);
    rk -= 40;
    w0 = word(kInvSbox[b0(s0)], kInvSbox[b1(s3)], kInvSbox[b2(s2)], kInvSbox[b3(s1)]) ^ rk[0];
    w1 = word(kInvSbox[b0(s1)], kInvSbox[b1(s0)], kInvSbox[b2(s3)], kInvSbox[b3(s2)]) ^ rk[1];
    w2 = word(kInvSbox[b0(s2)], kInvSbox[b1(s1)], kInvSbox[b2(s0)], kInvSbox[b3(s3)]) ^ rk[2];
    w3 = word(kInvSbox[b0(s3)], kInvSbox[b1(s2)], kInvSbox[b2(s1)], kInvSbox[b3(s0)]) ^ rk[3];
}

#undef AES_ENC_ROUND
#undef AES_DEC_ROUND

uint32_t aes_expand_key(uint32_t* rk, const uint8_t* key, uint32_t key_words) {
    const uint32_t rounds = key_words + 6;
    for (uint32_t i = 0; i < key_words; ++i) {
        rk[i] = uint32_t(key[4 * i]) << 24 | uint32_t(key[4 * i + 1]) << 16 |
                uint32_t(key[4 * i + 2]) << 8 | key[4 * i + 3];
    }
    uint8_t rcon = 1;
    const uint32_t total = (rounds + 1) * 4;
    for (uint32_t i = key_words; i < total; ++i) {
        uint32_t t = rk[i - 1];
        if (i % key_words == 0) {
            t = sub_word(std::rotl(t, 8)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (key_words > 6 && i % key_words == 4) {
            t = sub_word(t);
        }
        rk[i] = rk[i - key_words] ^ t;
    }
    return rounds;
}

uint32_t aes_inv_mix_column(uint32_t w) { return inv_mix_column(w); }

void aes_encrypt_words_wide(const uint32_t* rk, uint32_t rounds, uint32_t s[4]) {
    wide_cipher(kTeWide, kSboxWide, rk, rounds, s, 1);
}

void aes_decrypt_words_wide(const uint32_t* reversed_rk, uint32_t rounds, uint32_t s[4]) {
    wide_cipher(kTdWide, kInvSboxWide, reversed_rk, rounds, s, 3);
}

}  // namespace base::crypto
