// Mode 1 of the token-code engine: codes through AES-128 with the crypto core's algorithm and key
// objects, four codes per encrypted block, under the master key or the last link of a chain of keys
// derived per year, month, day and hour. tcode_get_code calls these two steps for every slot it does
// not find in its cache.
#pragma once

#include <cstdint>

#include "cryptocore/tokencode/date.h"
#include "cryptocore/tokencode/tcode.h"

struct cc_algorithm;
struct cc_key;

// Brings the master key and the key chain up to the slot date: 0, or tcode_err_mode (-2) when a
// derivation fails.
int tcode_update_time_keys(tcode_context* context, const date_record* slot_date);

// The four codes of the AES block that holds the slot date: 0, or tcode_err_compute (-6).
int tcode_compute_aes(tcode_context* context, const date_record* slot_date, tcode_code_run& run);

// The key derivations of the chain; each 0 or tcode_err_mode. The chain steps store their date part
// and mark the level below for derivation again (-1).
int tcode_derive_master_key(tcode_context* context);
int tcode_derive_year_key(tcode_context* context, int32_t year);
int tcode_derive_month_key(tcode_context* context, int32_t month);
int tcode_derive_day_key(tcode_context* context, int32_t day);
int tcode_derive_hour_key(tcode_context* context, int32_t hour);

// The crypto core objects of one AES-128 block; every block uses fresh objects.
struct tcode_aes_objects {
    cc_algorithm* algorithm = nullptr;
    cc_key* key = nullptr;
};
int tcode_aes_create(tcode_aes_objects* objects);                          // 0 or -6
int tcode_aes_set_key(tcode_aes_objects* objects, const uint8_t key[16]);  // 0 or -6
int tcode_aes_encrypt_block(tcode_aes_objects* objects, uint8_t block[16]);  // in place; 0 or -6
int tcode_aes_destroy(tcode_aes_objects* objects);                         // 0

// The four bytes as a big-endian number (wrapping modulo 2^32 before each reduction) modulo 10^8,
// written as 8 BCD digits, most significant first.
void tcode_bytes_to_bcd8(uint8_t output[4], const uint8_t input[4]);
// 0-99 as a BCD byte; 0xFF outside 0-255.
uint8_t tcode_to_bcd(int32_t value);
