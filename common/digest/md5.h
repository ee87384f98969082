// MD5 (RFC 1321) for the TLS toolkit.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t MD5_DIGEST_LENGTH = 16;
inline constexpr size_t MD5_BLOCK_LENGTH = 64;

struct MD5_STATE {
    uint32_t h[4];
    uint32_t count_lo;  // bit count, low word
    uint32_t count_hi;  // bit count, high word
    uint8_t buffer[MD5_BLOCK_LENGTH];
    uint32_t buffered;
};

void MD5_compress(uint32_t h[4], const uint8_t* data, size_t blocks);
void MD5_init(MD5_STATE* s);
void MD5_update(MD5_STATE* s, const void* data, size_t length);
void MD5_final(uint8_t out[MD5_DIGEST_LENGTH], MD5_STATE* s);
