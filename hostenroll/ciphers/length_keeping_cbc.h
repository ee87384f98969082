// The length-keeping CBC chaining of the agent's 64-bit block ciphers, over any block function.
// Full 8-byte blocks are chained from an IV; a tail of 1-7 bytes is XORed with the encryption of
// the last full ciphertext block (of the IV when there is none), so the output always has the
// input's length. The tail is undone by enciphering again, never by deciphering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/wipe.h"

namespace hostenroll::ciphers {

inline void xor_block_into(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

// encrypt(uint8_t block[8]) enciphers one block in place.
template <class Encrypt>
void cbc_encipher_keeping_length(std::span<uint8_t> data, const uint8_t iv[8], Encrypt encrypt) {
    uint8_t chain[8];
    std::memcpy(chain, iv, 8);
    const size_t full = data.size() / 8 * 8;
    for (size_t off = 0; off < full; off += 8) {
        uint8_t* block = data.data() + off;
        xor_block_into(block, chain, 8);
        encrypt(block);
        std::memcpy(chain, block, 8);
    }
    if (full < data.size()) {
        encrypt(chain);
        xor_block_into(data.data() + full, chain, data.size() - full);
    }
    base::secure_wipe(chain, sizeof chain);
}

// decrypt(uint8_t block[8]) deciphers one block in place; encrypt serves the tail.
template <class Encrypt, class Decrypt>
void cbc_decipher_keeping_length(std::span<uint8_t> data, const uint8_t iv[8], Encrypt encrypt,
                                 Decrypt decrypt) {
    uint8_t chain[8], cipher_block[8];
    std::memcpy(chain, iv, 8);
    const size_t full = data.size() / 8 * 8;
    for (size_t off = 0; off < full; off += 8) {
        uint8_t* block = data.data() + off;
        std::memcpy(cipher_block, block, 8);
        decrypt(block);
        xor_block_into(block, chain, 8);
        std::memcpy(chain, cipher_block, 8);
    }
    if (full < data.size()) {
        encrypt(chain);
        xor_block_into(data.data() + full, chain, data.size() - full);
    }
    base::secure_wipe(chain, sizeof chain);
    base::secure_wipe(cipher_block, sizeof cipher_block);
}

}  // namespace hostenroll::ciphers
