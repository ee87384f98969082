// The crypto core's AES block engine (FIPS 197): keys of 16, 24 or 32 bytes, one 16-byte block at
// a time, encryption or decryption as the key was set up. The key setup picks the block core by
// processor class: the wide-table core for classes 0x17 and 0x28, the unrolled core otherwise;
// both give the same results.
#pragma once

#include <cstdint>

struct cc_aes_key;
using cc_aes_block_fn = int (*)(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]);

struct cc_aes_key {
    uint32_t rounds;            // Nr: 10, 12 or 14
    uint32_t key_length;        // bytes handed to the key setup
    uint32_t round_keys[60];    // (Nr + 1) round keys of four column words, read big-endian
    cc_aes_block_fn encrypt_block;
    cc_aes_block_fn decrypt_block;
};

inline constexpr uint32_t cc_aes_encrypt = 0;
inline constexpr uint32_t cc_aes_decrypt = 1;

// 0, or internal 12 for a key longer than 32 bytes (the key object untouched) or one whose word
// count is not 4, 6 or 8. A key of 13-15, 21-23 or 29-31 bytes sets up without error, but every
// block operation with it refuses (internal 11), as does the direction the key was not set up for.
int cc_aes_set_key(cc_aes_key* key, const uint8_t* data, uint32_t length, uint32_t direction);

// The block cores; every one may work in place and returns 0.
int cc_aes_encrypt_block(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]);
int cc_aes_decrypt_block(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]);
int cc_aes_encrypt_block_mmx(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]);
int cc_aes_decrypt_block_mmx(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]);
// Internal 11.
int cc_aes_refuse_block(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]);

// The AES method's operations (encryption only; the framework builds encryption keys alone):
// context size, init with the raw key bytes, encrypt one block (the key's own block operation,
// then the multimedia state is left clear), decrypt refused with internal 9, block size 16.
uint32_t cc_aes_method_context_size();
int cc_aes_method_init(cc_aes_key* key, const uint8_t* data, uint32_t length);
int cc_aes_method_encrypt_block(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]);
int cc_aes_method_decrypt_block(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]);
inline constexpr uint32_t cc_aes_block_size = 16;
