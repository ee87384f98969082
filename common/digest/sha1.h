// SHA-1 (FIPS 180-1) for the TLS toolkit. The compression routine exists in three variants, tuned
// for a generic 32-bit processor, the Pentium Pro class and the Pentium 4 class; all give the same
// result. A state records the routine it uses; init picks one by processor class when none is set.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t SHA1_DIGEST_LENGTH = 20;
inline constexpr size_t SHA1_BLOCK_LENGTH = 64;

// Processes `blocks` consecutive 64-byte blocks of `data` into the chaining words.
using SHA1_COMPRESS_FN = void (*)(uint32_t h[5], const uint8_t* data, size_t blocks);

struct SHA1_STATE {
    uint32_t h[5];
    uint32_t count_lo;  // bit count, low word
    uint32_t count_hi;  // bit count, high word
    uint8_t buffer[SHA1_BLOCK_LENGTH];
    uint32_t buffered;  // bytes held in buffer
    SHA1_COMPRESS_FN compress;  // null until chosen
};

void SHA1_compress_generic(uint32_t h[5], const uint8_t* data, size_t blocks);
void SHA1_compress_ppro(uint32_t h[5], const uint8_t* data, size_t blocks);
void SHA1_compress_p4(uint32_t h[5], const uint8_t* data, size_t blocks);

// The variant the processor class asks for (Pentium 4 class, else Pentium Pro class, else generic).
SHA1_COMPRESS_FN SHA1_compress_for_cpu();

// Stores the compression routine before init (the descriptors' bind hook).
void SHA1_bind(SHA1_STATE* s, SHA1_COMPRESS_FN compress);
void SHA1_init(SHA1_STATE* s);
void SHA1_update(SHA1_STATE* s, const void* data, size_t length);
void SHA1_final(uint8_t out[SHA1_DIGEST_LENGTH], SHA1_STATE* s);
