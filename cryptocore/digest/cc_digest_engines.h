// The crypto core's digest engines: MD5 (RFC 1321), MD2 (RFC 1319) and SHA-1 (FIPS 180-1) over
// caller-owned contexts. The MD5 and SHA-1 contexts remember the compression routine chosen for
// the processor class at init; every routine of a digest computes the same function.
//
// A context in progress is carried to another object or process in its plain state form, never as
// the raw record (which holds a code address): a version byte (cc_digest_state_version), then
//   MD5:   the message length in bits (8 bytes) and A, B, C, D, little-endian as MD5 writes them;
//   SHA-1: the message length in bits (8 bytes) and H0-H4, big-endian as SHA-1 writes them;
//   MD2:   the buffered count (1 byte, 0-15), the state X and the checksum C (16 bytes each);
// and last the buffered bytes: for MD5 and SHA-1 the length in bytes modulo 64 of them, for MD2
// the buffered count of them. A form is read only when all of it is consistent, and it loads
// into a context that keeps the compression routine its own init chose.
#pragma once

#include <cstdint>

#include "base/bytes.h"

// Block routines. Range form: the blocks starting at first, first + 64, ..., last (inclusive).
// Length form: the whole 64-byte blocks of data[0..length).
using cc_md5_block_fn = void (*)(uint32_t state[4], const uint8_t* first, const uint8_t* last);
using cc_sha1_block_fn = void (*)(uint32_t state[5], const uint8_t* first, const uint8_t* last);

struct cc_md5_context {
    cc_md5_block_fn compress;
    int32_t buffered;       // bytes waiting in the buffer, 0-63
    uint32_t state[4];      // A, B, C, D
    uint32_t bits_low;      // message length in bits, modulo 2^64
    uint32_t bits_high;
    uint8_t buffer[64];
};

struct cc_sha1_context {
    uint32_t state[5];      // H0-H4
    uint32_t bytes_high;    // message length in bytes; the buffered bytes are bytes_low mod 64
    uint32_t bytes_low;
    uint8_t buffer[64];
    cc_sha1_block_fn compress;
};

struct cc_md2_context {
    uint8_t state[16];
    uint8_t checksum[16];
    uint32_t buffered;      // 0-15
    uint8_t buffer[16];
};

inline constexpr uint8_t cc_digest_state_version = 1;
// The longest state form of each digest.
inline constexpr uint32_t cc_md5_state_max = 1 + 8 + 16 + 63;
inline constexpr uint32_t cc_sha1_state_max = 1 + 8 + 20 + 63;
inline constexpr uint32_t cc_md2_state_max = 1 + 1 + 32 + 15;

// MD5. Each returns 0; final writes 16 bytes and initialises the context again.
int cc_md5_init(cc_md5_context* context);
int cc_md5_update(cc_md5_context* context, const uint8_t* data, uint32_t length);
int cc_md5_final(cc_md5_context* context, uint8_t output[16]);
void cc_md5_compress(uint32_t state[4], const uint8_t* first, const uint8_t* last);
void cc_md5_compress_len(uint32_t state[4], const uint8_t* data, uint32_t length);
void cc_md5_compress_len_adapter(uint32_t state[4], const uint8_t* first, const uint8_t* last);
// Writes the words as little-endian bytes, byte_count rounded up to whole words.
void cc_md5_encode_le(uint8_t* output, const uint32_t* words, uint32_t byte_count);
// The state form: written (false when the writer has no room for it), or read (false, and the
// context untouched, unless the reader holds exactly one consistent form).
bool cc_md5_state_write(const cc_md5_context* context, base::ByteWriter& out);
bool cc_md5_state_read(cc_md5_context* context, base::ByteReader& in);

// MD2. Init zeroes the context; final writes 16 bytes and zeroes it.
int cc_md2_init(cc_md2_context* context);
int cc_md2_update(cc_md2_context* context, const uint8_t* data, uint32_t length);
int cc_md2_final(cc_md2_context* context, uint8_t output[16]);
void cc_md2_compress(cc_md2_context* context, uint8_t checksum[16], const uint8_t block[16]);
bool cc_md2_state_write(const cc_md2_context* context, base::ByteWriter& out);
bool cc_md2_state_read(cc_md2_context* context, base::ByteReader& in);

// SHA-1. Each returns 0; final writes 20 bytes and resets the context.
int cc_sha1_init(cc_sha1_context* context);
void cc_sha1_reset(cc_sha1_context* context);
int cc_sha1_update(cc_sha1_context* context, const uint8_t* data, uint32_t length);
int cc_sha1_final(cc_sha1_context* context, uint8_t output[20]);
void cc_sha1_update_with(cc_sha1_context* context, const uint8_t* data, uint32_t length,
                         cc_sha1_block_fn routine);
void cc_sha1_final_with(cc_sha1_context* context, uint8_t output[20], cc_sha1_block_fn routine);
void cc_sha1_compress(uint32_t state[5], const uint8_t* first, const uint8_t* last);
void cc_sha1_compress_fam6(uint32_t state[5], const uint8_t* first, const uint8_t* last);
void cc_sha1_compress_noswap(uint32_t state[5], const uint8_t* first, const uint8_t* last);
void cc_sha1_compress_len(uint32_t state[5], const uint8_t* data, uint32_t length);
void cc_sha1_compress_len_adapter(uint32_t state[5], const uint8_t* first, const uint8_t* last);
void cc_sha1_encode_be(uint8_t* output, const uint32_t* words, uint32_t word_count);
bool cc_sha1_state_write(const cc_sha1_context* context, base::ByteWriter& out);
bool cc_sha1_state_read(cc_sha1_context* context, base::ByteReader& in);
