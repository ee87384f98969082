// RC5-32 with a variable number of rounds (0-255) and a variable-length key (0-255 bytes), and the
// RC5-CBC cipher methods built on it and on the CBC engine. The 12- and 16-round forms and the
// schedules for 8-, 12- and 16-byte keys are written out; the method init picks them.
#pragma once

#include <cstdint>

#include "cryptocore/core/cc_modes.h"
#include "cryptocore/core/cc_objects.h"

// The expanded key S[0..2r+1] follows the head directly (cc_rc5_words).
struct cc_rc5_schedule {
    uint32_t rounds;
    cc_block_op encrypt;  // set by the encrypt init
    cc_block_op decrypt;  // set by the decrypt init
};

struct cc_rc5_cbc_context {
    cc_cbc_ctx cbc;
    cc_rc5_schedule schedule;
};

uint32_t* cc_rc5_words(cc_rc5_schedule* schedule);
const uint32_t* cc_rc5_words(const cc_rc5_schedule* schedule);
// Bytes of a schedule (head and expanded key) for r rounds.
uint32_t cc_rc5_schedule_size(uint32_t rounds);

// P32 + i * Q32 for i = 0 to 83.
extern const uint32_t (&cc_rc5_magic_table)[84];

// Every schedule stores the rounds first, also when it then refuses. Internal 9 for a key of 256
// bytes or more or more than 255 rounds.
int cc_rc5_key_schedule(cc_rc5_schedule* schedule, const cc_bytes* key, uint32_t rounds);
int cc_rc5_key_schedule_12_64(cc_rc5_schedule* schedule, const cc_bytes* key, uint32_t rounds);
int cc_rc5_key_schedule_12_96(cc_rc5_schedule* schedule, const cc_bytes* key, uint32_t rounds);
int cc_rc5_key_schedule_12_128(cc_rc5_schedule* schedule, const cc_bytes* key, uint32_t rounds);
int cc_rc5_key_schedule_16_64(cc_rc5_schedule* schedule, const cc_bytes* key, uint32_t rounds);
int cc_rc5_key_schedule_16_96(cc_rc5_schedule* schedule, const cc_bytes* key, uint32_t rounds);
int cc_rc5_key_schedule_16_128(cc_rc5_schedule* schedule, const cc_bytes* key, uint32_t rounds);

// Block operations; the schedule is a cc_rc5_schedule. In place is allowed.
void cc_rc5_encrypt(const void* schedule, uint8_t* output, const uint8_t* input);
void cc_rc5_decrypt(const void* schedule, uint8_t* output, const uint8_t* input);
void cc_rc5_encrypt_12(const void* schedule, uint8_t* output, const uint8_t* input);
void cc_rc5_decrypt_12(const void* schedule, uint8_t* output, const uint8_t* input);
void cc_rc5_encrypt_16(const void* schedule, uint8_t* output, const uint8_t* input);
void cc_rc5_decrypt_16(const void* schedule, uint8_t* output, const uint8_t* input);

// Method inits: key as cc_bytes, info a cc_rc5_cbc_params; the schedule's code or 0.
int cc_rc5_encrypt_init(cc_rc5_cbc_context* context, const cc_bytes* key, const void* info);
int cc_rc5_decrypt_init(cc_rc5_cbc_context* context, const cc_bytes* key, const void* info);

extern const cc_cipher_method_ops cc_rc5_cbc_encrypt_ops;
extern const cc_cipher_method_ops cc_rc5_cbc_decrypt_ops;
