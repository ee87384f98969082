// AES (FIPS 197) with 128-, 192- and 256-bit keys and the ECB, CBC, CFB-128 and OFB-128 loops
// (NIST SP 800-38A) behind the toolkit's AES descriptors, over the shared kernel of base/crypto:
// a full round is sixteen table lookups and XORs.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t AES_BLOCK_SIZE = 16;

struct AES_KEY_SCHEDULE {
    uint32_t rounds;     // 10, 12 or 14
    uint32_t key_words;  // 4, 6 or 8
    uint32_t rk[60];     // (rounds + 1) * 4 round-key words
};

// One block held as four big-endian words, transformed in place.
using AES_BLOCK_FN = void (*)(const AES_KEY_SCHEDULE* ks, uint32_t s[4]);

// Builds the encryption schedule: 0, or 1 (nothing built) for a length other than 16, 24 or 32.
int AES_SET_ENCRYPT_KEY(AES_KEY_SCHEDULE* ks, const uint8_t* key, size_t key_length);
// Turns an encryption schedule into the equivalent-inverse-cipher schedule in place.
void AES_SET_DECRYPT_KEY(AES_KEY_SCHEDULE* ks);

void AES_ENCRYPT_BLOCK(const AES_KEY_SCHEDULE* ks, uint32_t s[4]);
void AES_DECRYPT_BLOCK(const AES_KEY_SCHEDULE* ks, uint32_t s[4]);
// Loads 16 bytes big-endian, runs the block routine, stores the result (in and out may alias).
void AES_BLOCK(const AES_KEY_SCHEDULE* ks, uint8_t out[16], const uint8_t in[16], AES_BLOCK_FN fn);

// Mode loops. ECB and CBC work on whole 16-byte blocks and leave a shorter remainder untouched.
// The CBC IV is replaced by the last ciphertext block. CFB and OFB run a 16-byte register with
// a byte position kept across calls (0 at the start); they always use the encryption routine.
void AES_ECB_ENCRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, AES_BLOCK_FN fn);
void AES_CBC_ENCRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t iv[16]);
void AES_CBC_DECRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t iv[16]);
void AES_CFB_ENCRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t reg[16], int* position);
void AES_CFB_DECRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t reg[16], int* position);
void AES_OFB(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t reg[16], int* position);
