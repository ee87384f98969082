// RC2 (RFC 2268) with its effective key bits, and the ECB, CBC, CFB-64 and OFB-64 loops behind the
// toolkit's RC2 descriptors (same conventions as the DES loops).
#pragma once

#include <cstddef>
#include <cstdint>

struct RC2_KEY_SCHEDULE {
    uint16_t k[64];  // K[0..63] of RFC 2268
};

// RFC 2268 key expansion with T = key_length and T1 = effective_bits (0 gives 1024; so does a
// value outside 1..1024). A key longer than 128 bytes is cut to its first 128 bytes. Returns 1, or
// 0 (nothing built) for a key length of 0 or less.
int RC2_SET_KEY(RC2_KEY_SCHEDULE* ks, int key_length, const uint8_t* key, int effective_bits);

// The block functions on two words loaded little-endian, each holding two of R[0..3], in place.
void RC2_ENCRYPT_BLOCK(uint32_t data[2], const RC2_KEY_SCHEDULE* ks);
void RC2_DECRYPT_BLOCK(uint32_t data[2], const RC2_KEY_SCHEDULE* ks);

void RC2_ECB_ENCRYPT(const uint8_t in[8], uint8_t out[8], const RC2_KEY_SCHEDULE* ks, int encrypt);
// A final partial block is zero-filled and written whole when encrypting (room for the length
// rounded up to 8), and written only for its remaining bytes when decrypting.
void RC2_CBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const RC2_KEY_SCHEDULE* ks, uint8_t iv[8], int encrypt);
void RC2_CFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const RC2_KEY_SCHEDULE* ks, uint8_t reg[8],
                       int* position, int encrypt);
void RC2_OFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const RC2_KEY_SCHEDULE* ks, uint8_t reg[8],
                       int* position);
