// DES (FIPS 46) for the DES-CBC cipher methods, with the odd-parity helpers of the DES key info.
// One block function serves both directions: the decryption schedule holds the round keys in
// reverse order.
#pragma once

#include <cstdint>

#include "base/crypto/des.h"
#include "cryptocore/core/cc_modes.h"

struct cc_des_schedule {
    base::des::Schedule rounds;  // 16 round keys of 8 bytes
};

struct cc_des_cbc_context {
    cc_cbc_ctx cbc;
    cc_des_schedule schedule;
};

int cc_des_encrypt_schedule(cc_des_schedule* schedule, const uint8_t key[8]);  // round keys 1-16
int cc_des_decrypt_schedule(cc_des_schedule* schedule, const uint8_t key[8]);  // round keys 16-1
// Encrypts under an encryption schedule, decrypts under a decryption one; in place is allowed.
void cc_des_block(const void* schedule, uint8_t* output, const uint8_t* input);

void cc_des_set_parity(uint8_t key[8]);
// 0 when every byte has odd parity, else 542.
int cc_des_check_parity(const uint8_t key[8]);

// Method inits: 8 key bytes, info the 8-byte IV.
int cc_des_encrypt_init(cc_des_cbc_context* context, const uint8_t key[8], const uint8_t* iv);
int cc_des_decrypt_init(cc_des_cbc_context* context, const uint8_t key[8], const uint8_t* iv);

extern const cc_cipher_method_ops cc_des_cbc_encrypt_ops;
extern const cc_cipher_method_ops cc_des_cbc_decrypt_ops;
