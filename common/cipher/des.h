// DES (FIPS 46-3), the two- and three-key EDE forms, DESX, and the ECB, CBC (FIPS 81), CFB-64 and
// OFB-64 loops behind the toolkit's DES descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t DES_BLOCK_SIZE = 8;

// 16 round subkeys, two words each, in the form the round function uses: the even S-box inputs in
// the first word, the odd ones in the second, aligned to the rotated half-block.
struct DES_KEY_SCHEDULE {
    uint32_t k[32];
};

// Key checking is off for the whole process unless switched on (nothing in the system does).
void DES_set_key_checking(bool on);
bool DES_key_checking();

// Builds the schedule: 0; with key checking on, -1 for a byte of even parity and -2 for a weak or
// semi-weak key, and then nothing is built. Parity bits are otherwise ignored.
int DES_SET_KEY(const uint8_t key[8], DES_KEY_SCHEDULE* ks);
int DES_CHECK_KEY_PARITY(const uint8_t key[8]);  // 1 when every byte has odd parity
int DES_IS_WEAK_KEY(const uint8_t key[8]);       // 1 for one of the 16 weak and semi-weak keys
void DES_SET_ODD_PARITY(uint8_t key[8]);

// Block routines on two words loaded little-endian from bytes 0-3 and 4-7, in place.
// ENCRYPT1 is one DES operation with the initial and final permutations; ENCRYPT2 the 16 rounds
// alone; ENCRYPT3/DECRYPT3 the EDE operation with one pair of permutations around three passes.
void DES_ENCRYPT1(uint32_t data[2], const DES_KEY_SCHEDULE* ks, int encrypt);
void DES_ENCRYPT2(uint32_t data[2], const DES_KEY_SCHEDULE* ks, int encrypt);
void DES_ENCRYPT3(uint32_t data[2], const DES_KEY_SCHEDULE* ks1, const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3);
void DES_DECRYPT3(uint32_t data[2], const DES_KEY_SCHEDULE* ks1, const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3);

// Modes. CBC chains whole blocks and replaces the IV with the last ciphertext block; a final
// partial block is zero-filled and written whole when encrypting (the output needs room for the
// length rounded up to 8), and written only for the remaining bytes when decrypting. CFB-64 and
// OFB-64 run an 8-byte register with a byte position (0-7) kept across calls.
void DES_ECB_ENCRYPT(const uint8_t in[8], uint8_t out[8], const DES_KEY_SCHEDULE* ks, int encrypt);
void DES_CBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t iv[8], int encrypt);
void DES_CFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t reg[8], int* position, int encrypt);
void DES_OFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t reg[8], int* position);

void DES_EDE3_ECB_ENCRYPT(const uint8_t in[8], uint8_t out[8], const DES_KEY_SCHEDULE* ks1, const DES_KEY_SCHEDULE* ks2,
                          const DES_KEY_SCHEDULE* ks3, int encrypt);
void DES_EDE3_CBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks1,
                          const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3, uint8_t iv[8], int encrypt);
void DES_EDE3_CFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks1,
                            const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3, uint8_t reg[8], int* position,
                            int encrypt);
void DES_EDE3_OFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks1,
                            const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3, uint8_t reg[8], int* position);

// DESX in CBC mode: input whitening, chaining, DES, output whitening for each block.
void DES_XCBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t iv[8],
                      const uint8_t in_white[8], const uint8_t out_white[8], int encrypt);
