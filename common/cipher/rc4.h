// RC4 in three interchangeable implementations (the processor decides which one a descriptor
// uses): two over a state of 32-bit words, one over a state of bytes. All give the same key stream.
#pragma once

#include <cstddef>
#include <cstdint>

struct RC4_WORD_STATE {
    uint32_t x, y;  // only the low byte is used
    uint32_t S[256];
};

struct RC4_BYTE_STATE {
    uint8_t x, y;
    uint8_t S[256];
};

// The published key schedule; x = y = 0. Returns 1, or 0 (nothing built) for a key length
// outside 1..256.
int RC4_SET_KEY_WORDS(RC4_WORD_STATE* st, int key_length, const uint8_t* key);
int RC4_SET_KEY_BYTES(RC4_BYTE_STATE* st, int key_length, const uint8_t* key);

// XOR the input with the key stream into the output (which may be the input); the state carries
// across calls.
void RC4_STREAM_GENERIC(RC4_WORD_STATE* st, size_t length, const uint8_t* in, uint8_t* out);
void RC4_STREAM_WORDS_ALT(RC4_WORD_STATE* st, size_t length, const uint8_t* in, uint8_t* out);
void RC4_STREAM_BYTES(RC4_BYTE_STATE* st, size_t length, const uint8_t* in, uint8_t* out);
