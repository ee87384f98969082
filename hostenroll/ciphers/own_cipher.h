// The agent's own 64-bit block cipher (stored-secret cipher type 0): an eight-round Feistel
// network over two 4-byte halves, every round with the same 8-byte key.
#pragma once

#include <cstdint>

namespace hostenroll::ciphers {

void own_encrypt_block(const uint8_t key[8], uint8_t block[8]);
void own_decrypt_block(const uint8_t key[8], uint8_t block[8]);

// The two fixed tables, exposed so tests can check them against their derivation.
extern const uint8_t kOwnCipherT1[256];  // a permutation of 0-255
extern const uint8_t kOwnCipherT2[256];  // values 0-3

}  // namespace hostenroll::ciphers
