// The CBC, CFB-64 and OFB-64 loops that DES, triple DES, DESX and RC2 share. A block cipher is a
// small object with encrypt(b) and decrypt(b) that transform 8 bytes in place. Internal to the
// cipher folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/wipe.h"

namespace cipher_detail {

inline uint64_t load64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// CBC over whole blocks; a final partial block is zero-filled and written whole when encrypting,
// and only its remaining bytes are written when decrypting (input is read only up to `length`).
template <class Cipher>
void cbc(const Cipher& c, const uint8_t* in, uint8_t* out, size_t length, uint8_t iv[8], bool encrypt) {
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

// CFB with a 64-bit register consumed byte by byte: the register is encrypted at position 0 and
// each ciphertext byte goes back into it.
template <class Cipher>
void cfb64(const Cipher& c, const uint8_t* in, uint8_t* out, size_t length, uint8_t reg[8], int* position,
           bool encrypt) {
    unsigned n = unsigned(*position) & 7;
    for (size_t i = 0; i < length; ++i) {
        if (n == 0) c.encrypt(reg);
        uint8_t x = in[i];
        if (encrypt) {
            out[i] = reg[n] ^= x;
        } else {
            out[i] = reg[n] ^ x;
            reg[n] = x;
        }
        n = (n + 1) & 7;
    }
    *position = int(n);
}

// OFB with a 64-bit register re-encrypted at position 0; both directions are the same.
template <class Cipher>
void ofb64(const Cipher& c, const uint8_t* in, uint8_t* out, size_t length, uint8_t reg[8], int* position) {
    unsigned n = unsigned(*position) & 7;
    for (size_t i = 0; i < length; ++i) {
        if (n == 0) c.encrypt(reg);
        out[i] = in[i] ^ reg[n];
        n = (n + 1) & 7;
    }
    *position = int(n);
}

}  // namespace cipher_detail
