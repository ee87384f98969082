// The mode loops the block ciphers share: CBC for the 64-bit ciphers (DES, triple DES, DESX, RC2),
// and CFB and OFB with a register of one block consumed byte by byte for every block size (the
// 64-bit ciphers and AES). A block cipher is a small object with encrypt(b) and decrypt(b) that
// transform one block in place. Internal to the cipher folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/wipe.h"

namespace cipher_detail {

inline uint64_t load64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// CBC over whole 8-byte blocks; a final partial block is zero-filled and written whole when encrypting,
// and only its remaining bytes are written when decrypting (input is read only up to `length`).
template <class Cipher>
void cbc64(const Cipher& c, const uint8_t* in, uint8_t* out, size_t length, uint8_t iv[8], bool encrypt) {
    uint8_t b[8];
    uint64_t chain = load64(iv);
    if (encrypt) {
        for (; length >= 8; length -= 8, in += 8, out += 8) {
            store64(b, load64(in) ^ chain);
            c.encrypt(b);
            chain = load64(b);
            store64(out, chain);
        }
        if (length) {
            std::memset(b, 0, 8);
            std::memcpy(b, in, length);
            store64(b, load64(b) ^ chain);
            c.encrypt(b);
            chain = load64(b);
            store64(out, chain);
        }
    } else {
        for (; length >= 8; length -= 8, in += 8, out += 8) {
            uint64_t cipher = load64(in);
            store64(b, cipher);
            c.decrypt(b);
            store64(out, load64(b) ^ chain);
            chain = cipher;
        }
        if (length) {
            std::memset(b, 0, 8);
            std::memcpy(b, in, length);
            uint64_t cipher = load64(b);
            c.decrypt(b);
            store64(b, load64(b) ^ chain);
            std::memcpy(out, b, length);
            chain = cipher;
        }
    }
    store64(iv, chain);
    base::secure_wipe(b, sizeof b);
}

// CFB with a register of B bytes consumed byte by byte: the register is encrypted at position 0
// and each ciphertext byte goes back into it. The position (0..B-1) is kept by the caller.
template <size_t B, class Cipher>
void cfb(const Cipher& c, const uint8_t* in, uint8_t* out, size_t length, uint8_t reg[B], int* position,
         bool encrypt) {
    static_assert((B & (B - 1)) == 0, "a block is a power of two bytes");
    unsigned n = unsigned(*position) & (B - 1);
    for (size_t i = 0; i < length; ++i) {
        if (n == 0) c.encrypt(reg);
        const uint8_t x = in[i];
        if (encrypt) {
            out[i] = reg[n] ^= x;
        } else {
            out[i] = reg[n] ^ x;
            reg[n] = x;
        }
        n = (n + 1) & (B - 1);
    }
    *position = int(n);
}

// OFB with a register of B bytes re-encrypted at position 0; both directions are the same.
template <size_t B, class Cipher>
void ofb(const Cipher& c, const uint8_t* in, uint8_t* out, size_t length, uint8_t reg[B], int* position) {
    static_assert((B & (B - 1)) == 0, "a block is a power of two bytes");
    unsigned n = unsigned(*position) & (B - 1);
    for (size_t i = 0; i < length; ++i) {
        if (n == 0) c.encrypt(reg);
        out[i] = in[i] ^ reg[n];
        n = (n + 1) & (B - 1);
    }
    *position = int(n);
}

}  // namespace cipher_detail
