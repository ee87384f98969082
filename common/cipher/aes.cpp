// AES. The S-boxes and the four rotated round tables of each direction are computed at compile
// time from the field arithmetic of FIPS 197, so the constant data cannot carry a typing error.
#include "common/cipher/aes.h"

#include <array>
#include <bit>

#include "base/bytes.h"
#include "common/cipher/block_modes.h"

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


}  // namespace

int AES_SET_ENCRYPT_KEY(AES_KEY_SCHEDULE* ks, const uint8_t* key, size_t key_length) {
    if (!ks || !key || (key_length != 16 && key_length != 24 && key_length != 32)) return 1;
    const uint32_t nk = uint32_t(key_length / 4);
    ks->key_words = nk;
    ks->rounds = nk + 6;
    uint32_t* w = ks->rk;
    for (uint32_t i = 0; i < nk; ++i) w[i] = base::load_be32(key + 4 * i);
    uint8_t rcon = 1;
    const uint32_t total = (ks->rounds + 1) * 4;
    for (uint32_t i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = sub_word(std::rotl(t, 8)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    return 0;
}

void AES_SET_DECRYPT_KEY(AES_KEY_SCHEDULE* ks) {
    // Every round key but the first and the last goes through InvMixColumns; the decryption
    // routine walks the keys from the end.
    for (uint32_t i = 4; i < ks->rounds * 4; ++i) ks->rk[i] = inv_mix_column(ks->rk[i]);
}

namespace {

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
inline void encrypt_words(const AES_KEY_SCHEDULE* ks, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
    const uint32_t* rk = ks->rk;
    uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
    AES_ENC_ROUND(rk + 4);  AES_ENC_ROUND(rk + 8);  AES_ENC_ROUND(rk + 12);
    AES_ENC_ROUND(rk + 16); AES_ENC_ROUND(rk + 20); AES_ENC_ROUND(rk + 24);
    AES_ENC_ROUND(rk + 28); AES_ENC_ROUND(rk + 32); AES_ENC_ROUND(rk + 36);
    if (ks->rounds > 10) {
        AES_ENC_ROUND(rk + 40); AES_ENC_ROUND(rk + 44);
        if (ks->rounds > 12) { AES_ENC_ROUND(rk + 48); AES_ENC_ROUND(rk + 52); }
    }
    rk += 4 * ks->rounds;
    w0 = word(kSbox[b0(s0)], kSbox[b1(s1)], kSbox[b2(s2)], kSbox[b3(s3)]) ^ rk[0];
    w1 = word(kSbox[b0(s1)], kSbox[b1(s2)], kSbox[b2(s3)], kSbox[b3(s0)]) ^ rk[1];
    w2 = word(kSbox[b0(s2)], kSbox[b1(s3)], kSbox[b2(s0)], kSbox[b3(s1)]) ^ rk[2];
    w3 = word(kSbox[b0(s3)], kSbox[b1(s0)], kSbox[b2(s1)], kSbox[b3(s2)]) ^ rk[3];
}

// The equivalent inverse cipher, walking the round keys from the end.
inline void decrypt_words(const AES_KEY_SCHEDULE* ks, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
    const uint32_t* rk = ks->rk + 4 * ks->rounds;
    uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
    if (ks->rounds > 12) { AES_DEC_ROUND(rk - 4); AES_DEC_ROUND(rk - 8); rk -= 8; }
    if (ks->rounds > 10) { AES_DEC_ROUND(rk - 4); AES_DEC_ROUND(rk - 8); rk -= 8; }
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

struct Words {
    uint32_t w0, w1, w2, w3;
    static Words load(const uint8_t* p) {
        return {base::load_be32(p), base::load_be32(p + 4), base::load_be32(p + 8), base::load_be32(p + 12)};
    }
    void store(uint8_t* p) const {
        base::store_be32(p, w0);
        base::store_be32(p + 4, w1);
        base::store_be32(p + 8, w2);
        base::store_be32(p + 12, w3);
    }
    Words operator^(const Words& o) const { return {w0 ^ o.w0, w1 ^ o.w1, w2 ^ o.w2, w3 ^ o.w3}; }
};

// The encryption routine as a block object for the shared CFB and OFB loops.
struct Encryptor {
    const AES_KEY_SCHEDULE* ks;
    void encrypt(uint8_t* b) const {
        Words x = Words::load(b);
        encrypt_words(ks, x.w0, x.w1, x.w2, x.w3);
        x.store(b);
    }
};

}  // namespace

void AES_ENCRYPT_BLOCK(const AES_KEY_SCHEDULE* ks, uint32_t s[4]) { encrypt_words(ks, s[0], s[1], s[2], s[3]); }
void AES_DECRYPT_BLOCK(const AES_KEY_SCHEDULE* ks, uint32_t s[4]) { decrypt_words(ks, s[0], s[1], s[2], s[3]); }

void AES_BLOCK(const AES_KEY_SCHEDULE* ks, uint8_t out[16], const uint8_t in[16], AES_BLOCK_FN fn) {
    uint32_t s[4] = {base::load_be32(in), base::load_be32(in + 4), base::load_be32(in + 8),
                     base::load_be32(in + 12)};
    fn(ks, s);
    for (int i = 0; i < 4; ++i) base::store_be32(out + 4 * i, s[i]);
}

void AES_ECB_ENCRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, AES_BLOCK_FN fn) {
    for (size_t n = length / 16; n; --n, in += 16, out += 16) {
        Words x = Words::load(in);
        if (fn == AES_ENCRYPT_BLOCK) encrypt_words(ks, x.w0, x.w1, x.w2, x.w3);
        else if (fn == AES_DECRYPT_BLOCK) decrypt_words(ks, x.w0, x.w1, x.w2, x.w3);
        else {
            uint32_t s[4] = {x.w0, x.w1, x.w2, x.w3};
            fn(ks, s);
            x = {s[0], s[1], s[2], s[3]};
        }
        x.store(out);
    }
}

void AES_CBC_ENCRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t iv[16]) {
    Words chain = Words::load(iv);
    for (size_t n = length / 16; n; --n, in += 16, out += 16) {
        chain = Words::load(in) ^ chain;
        encrypt_words(ks, chain.w0, chain.w1, chain.w2, chain.w3);
        chain.store(out);
    }
    chain.store(iv);
}

void AES_CBC_DECRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t iv[16]) {
    Words chain = Words::load(iv);
    for (size_t n = length / 16; n; --n, in += 16, out += 16) {
        const Words cipher = Words::load(in);  // in and out may be the same buffer
        Words x = cipher;
        decrypt_words(ks, x.w0, x.w1, x.w2, x.w3);
        (x ^ chain).store(out);
        chain = cipher;
    }
    chain.store(iv);
}

void AES_CFB_ENCRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t reg[16], int* position) {
    cipher_detail::cfb<16>(Encryptor{ks}, in, out, length, reg, position, true);
}

void AES_CFB_DECRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t reg[16], int* position) {
    cipher_detail::cfb<16>(Encryptor{ks}, in, out, length, reg, position, false);
}

void AES_OFB(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t reg[16], int* position) {
    cipher_detail::ofb<16>(Encryptor{ks}, in, out, length, reg, position);
}
