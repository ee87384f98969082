// The classic 64-bit token-code algorithm: a keyed mixing function that turns a count of 30-second
// periods (since 1986-01-01 00:00:00 UTC) and an 8-byte key into 16 nibbles, from which the codes of
// several consecutive slots are cut.
//
// A block is 8 bytes read as 16 nibbles, the high nibble of byte 0 first. Inside, the steps work on
// the block as one 64-bit big-endian value, so byte 0 is the top byte of the value.
#pragma once

#include <cstdint>

// The data block for a period count, mixed under the 8 key bytes with the given number of rounds;
// with hex_flag 0 every nibble ends as a decimal digit. The caller's key is not changed.
void tcode_classic_hash(uint8_t data[8], int64_t period_count, const uint8_t key[8], int rounds, int hex_flag);

// The mixing function itself on any 8-byte block: permute, rounds, permute again with the key as the
// rounds left it, and with hex_flag 0 the decimal fix-up. The key is changed in place. The credential
// keys of the caller check mix their blocks through here, so both share one implementation.
void tcode_classic_mix(uint8_t block[8], uint8_t key[8], int rounds, int hex_flag);

// One code of `digits` characters and a NUL (text must hold digits + 1 bytes) for a time in seconds
// since 1970-01-01 00:00:00 UTC. 0; -1 NULL text or key; -2 digits outside 4 to 8; -3 an interval
// outside 1 to 2880 seconds or below one 30-second period.
int tcode_classic_code_at(char* text, int64_t time, const uint8_t* key, int digits, int interval, int hex_flag);

// Writes `count` characters for the nibbles from `first` on, then a NUL. False, writing only the
// NUL, when the range does not lie within the 16 nibbles.
bool tcode_nibbles_to_text(char* output, const uint8_t nibbles[8], int first, int count);
char tcode_nibble_char(int nibble);  // 0-9 give '0'-'9', 10-15 give 'A'-'F'

// The steps of the mixing function, on blocks held as 64-bit big-endian values.
uint64_t tcode_classic_time_block(int64_t period_count);
uint64_t tcode_classic_permute(uint64_t data, uint64_t key);
void tcode_classic_rounds(uint64_t& data, uint64_t& key, int rounds);
uint64_t tcode_classic_step_a(uint64_t data);
uint64_t tcode_classic_step_b(uint64_t data);
uint64_t tcode_rotate_left64(uint64_t block);
uint64_t tcode_classic_decimalize(uint64_t data, uint64_t key);
