// RC2 (RFC 2268): key expansion through PITABLE, 16 mixing rounds with mashing after the fifth and
// the eleventh.
#include "common/cipher/rc2.h"

#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "common/cipher/block_modes.h"

namespace {

// PITABLE of RFC 2268, a permutation of 0..255 based on the digits of pi.
constexpr uint8_t kPiTable[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad,
};

// With 256 entries, no repeated value means that each byte value occurs once. A mistyped entry
// that duplicates another stops the build, but the order of the entries is not checked.
constexpr bool pitable_is_permutation() {
    bool seen[256] = {};
    for (uint8_t v : kPiTable) {
        if (seen[v]) return false;
        seen[v] = true;
    }
    return true;
}
static_assert(pitable_is_permutation());

// The operand is widened to int before shifting, so the cast drops the excess bits: 0x8001 rotated
// by 1 gives 0x10003, cut to 0x0003. The shift count must stay within 1 to 15.
inline uint16_t rotl16(uint16_t v, int s) { return uint16_t(v << s | v >> (16 - s)); }
inline uint16_t rotr16(uint16_t v, int s) { return uint16_t(v >> s | v << (16 - s)); }

// Each mix takes four key words in order, so the 16 mixes use k[0] to k[63] once each. Mashing
// picks its words by data and leaves j alone.
void encrypt_words(uint16_t r[4], const uint16_t* k) {
    int j = 0;
    auto mix = [&] {
        // The two masked terms select bits: where r[3] has a 1 the bit comes from r[2], elsewhere
        // from r[1]. Each line uses the words already updated above it, so the four lines cannot
        // be reordered.
        r[0] = rotl16(uint16_t(r[0] + k[j++] + (r[3] & r[2]) + (~r[3] & r[1])), 1);
        r[1] = rotl16(uint16_t(r[1] + k[j++] + (r[0] & r[3]) + (~r[0] & r[2])), 2);
        r[2] = rotl16(uint16_t(r[2] + k[j++] + (r[1] & r[0]) + (~r[1] & r[3])), 3);
        r[3] = rotl16(uint16_t(r[3] + k[j++] + (r[2] & r[1]) + (~r[2] & r[0])), 5);
    };
    auto mash = [&] {
        // The low six bits of the neighbouring word keep the index within 0 to 63; 0x1234 selects
        // k[52].
        r[0] = uint16_t(r[0] + k[r[3] & 63]);
        r[1] = uint16_t(r[1] + k[r[0] & 63]);
        r[2] = uint16_t(r[2] + k[r[1] & 63]);
        r[3] = uint16_t(r[3] + k[r[2] & 63]);
    };
    for (int i = 0; i < 5; ++i) mix();
    mash();
    for (int i = 0; i < 6; ++i) mix();
    mash();
    for (int i = 0; i < 5; ++i) mix();
}

// Runs the encryption backwards, with j going down from 63. The 5, 6, 5 grouping reads the same
// both ways, so the mashing steps fall in the right places.
void decrypt_words(uint16_t r[4], const uint16_t* k) {
    int j = 63;
    auto rmix = [&] {
        // The word mixed last is undone first, while the other three still hold the values that
        // were used to mix it. The rotation comes off before the subtractions, which wrap modulo
        // 65536.
        r[3] = uint16_t(rotr16(r[3], 5) - k[j--] - (r[2] & r[1]) - (~r[2] & r[0]));
        r[2] = uint16_t(rotr16(r[2], 3) - k[j--] - (r[1] & r[0]) - (~r[1] & r[3]));
        r[1] = uint16_t(rotr16(r[1], 2) - k[j--] - (r[0] & r[3]) - (~r[0] & r[2]));
        r[0] = uint16_t(rotr16(r[0], 1) - k[j--] - (r[3] & r[2]) - (~r[3] & r[1]));
    };
    auto rmash = [&] {
        // Starts from r[3] because its index came from the final r[2]; restoring r[2] first would
        // select a different key word.
        r[3] = uint16_t(r[3] - k[r[2] & 63]);
        r[2] = uint16_t(r[2] - k[r[1] & 63]);
        r[1] = uint16_t(r[1] - k[r[0] & 63]);
        r[0] = uint16_t(r[0] - k[r[3] & 63]);
    };
    for (int i = 0; i < 5; ++i) rmix();
    rmash();
    for (int i = 0; i < 6; ++i) rmix();
    rmash();
    for (int i = 0; i < 5; ++i) rmix();
}

struct Rc2 {
    // Borrowed pointer: the schedule must outlive this object.
    const RC2_KEY_SCHEDULE* ks;
    // Reads four little-endian words whatever the host's byte order, and store mirrors it.
    static void load(uint16_t r[4], const uint8_t* b) {
        for (int i = 0; i < 4; ++i) r[i] = base::load_le16(b + 2 * i);
    }
    static void store(uint8_t* b, const uint16_t r[4]) {
        for (int i = 0; i < 4; ++i) base::store_le16(b + 2 * i, r[i]);
    }
    void encrypt(uint8_t* b) const {
        uint16_t r[4];
        load(r, b);
        encrypt_words(r, ks->k);
        store(b, r);
    }
    void decrypt(uint8_t* b) const {
        uint16_t r[4];
        load(r, b);
        decrypt_words(r, ks->k);
        store(b, r);
    }
};

}  // namespace

int RC2_SET_KEY(RC2_KEY_SCHEDULE* ks, int key_length, const uint8_t* key, int effective_bits) {
    if (!ks || !key || key_length <= 0) return 0;
    // Both limits are applied before the buffer is filled: l has 128 bytes, and the effective
    // length may not exceed its 1024 bits.
    if (key_length > 128) key_length = 128;
    if (effective_bits <= 0 || effective_bits > 1024) effective_bits = 1024;
    uint8_t l[128];
    std::memcpy(l, key, size_t(key_length));
    // Stretches the key to 128 bytes, each new byte drawn from the one before it and the one
    // key_length back. The sum wraps modulo 256 to stay inside the table. A 128-byte key skips the
    // loop.
    for (int i = key_length; i < 128; ++i) l[i] = kPiTable[uint8_t(l[i - 1] + l[i - key_length])];
    int t8 = (effective_bits + 7) / 8;
    // Keeps only the effective bits of the top byte. For 63 bits, t8 is 8 and the mask is 0xff >>
    // 1 = 0x7f; for 40 bits, t8 is 5 and the mask stays 0xff.
    uint8_t tm = uint8_t(0xff >> (8 * t8 - effective_bits));
    l[128 - t8] = kPiTable[l[128 - t8] & tm];
    // Rebuilds the lower bytes from the last t8 bytes alone, so the schedule carries no more than
    // the effective key bits. It must run downwards, since each byte needs the one above it. With
    // t8 = 5 it starts at l[122] from l[123] and l[127]; with 1024 bits it does not run.
    for (int i = 127 - t8; i >= 0; --i) l[i] = kPiTable[l[i + 1] ^ l[i + t8]];
    // Pairs bytes low first: 0x34 followed by 0x12 becomes 0x1234.
    for (int i = 0; i < 64; ++i) ks->k[i] = uint16_t(l[2 * i] | l[2 * i + 1] << 8);
    base::secure_wipe(l, sizeof l);
    return 1;
}

void RC2_ENCRYPT_BLOCK(uint32_t data[2], const RC2_KEY_SCHEDULE* ks) {
    // The low half of each word comes first, so 0x22221111 gives r[0] = 0x1111 and r[1] = 0x2222.
    // This matches Rc2::load when the caller loaded the words little-endian.
    uint16_t r[4] = {uint16_t(data[0]), uint16_t(data[0] >> 16), uint16_t(data[1]), uint16_t(data[1] >> 16)};
    encrypt_words(r, ks->k);
    data[0] = uint32_t(r[0]) | uint32_t(r[1]) << 16;
    data[1] = uint32_t(r[2]) | uint32_t(r[3]) << 16;
}

void RC2_DECRYPT_BLOCK(uint32_t data[2], const RC2_KEY_SCHEDULE* ks) {
    uint16_t r[4] = {uint16_t(data[0]), uint16_t(data[0] >> 16), uint16_t(data[1]), uint16_t(data[1] >> 16)};
    decrypt_words(r, ks->k);
    data[0] = uint32_t(r[0]) | uint32_t(r[1]) << 16;
    data[1] = uint32_t(r[2]) | uint32_t(r[3]) << 16;
}

void RC2_ECB_ENCRYPT(const uint8_t in[8], uint8_t out[8], const RC2_KEY_SCHEDULE* ks, int encrypt) {
    // An in-place call skips the copy, since memcpy does not allow overlap; the block is then
    // transformed in the output.
    if (out != in) std::memcpy(out, in, 8);
    if (encrypt) Rc2{ks}.encrypt(out);
    else Rc2{ks}.decrypt(out);
}

void RC2_CBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const RC2_KEY_SCHEDULE* ks, uint8_t iv[8], int encrypt) {
    cipher_detail::cbc64(Rc2{ks}, in, out, length, iv, encrypt != 0);
}

// The register is only ever encrypted, even when encrypt is 0. Keep reg and position together
// between calls, because a nonzero position means the rest of the register is still to be used.
void RC2_CFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const RC2_KEY_SCHEDULE* ks, uint8_t reg[8],
                       int* position, int encrypt) {
    cipher_detail::cfb<8>(Rc2{ks}, in, out, length, reg, position, encrypt != 0);
}

void RC2_OFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const RC2_KEY_SCHEDULE* ks, uint8_t reg[8],
                       int* position) {
    cipher_detail::ofb<8>(Rc2{ks}, in, out, length, reg, position);
}
