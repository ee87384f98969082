// The RSA engine: raw RSA on whole blocks of the modulus size. The public operation is x^e mod n;
// the private operation runs by the Chinese remainder theorem over two or more primes, blinded by
// a pair (A = r^e, A^-1 = r^-1 mod n) that the key derives once from its primes. No padding here:
// PKCS#1 v1.5 formatting is cc_pkcs1. Integers cross the edges as big-endian byte strings; the
// operations return internal codes (0-20), number-layer codes translated.
#pragma once

#include <cstdint>

#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/core/cc_handlers.h"
#include "cryptocore/core/cc_key_formats.h"

// The key info the private methods ask for: the private components and the blinding pair, each
// value exactly as long as the stored modulus. Only ever derived from the private components (set
// refuses with 527; a pair that cannot be derived gives 527); the key caches it, so a key derives
// its pair once.
struct cc_rsa_blinded_key {
    const cc_rsa_private_parts* components;
    cc_bytes blinding;          // A
    cc_bytes blinding_inverse;  // A^-1 mod n
};
extern const cc_keyinfo_type cc_keyinfo_rsa_blinded;

// Moduli above this many bits are refused when a context is sized (internal 7).
inline constexpr uint32_t cc_rsa_max_modulus_bits = 4096;

struct cc_rsa_public_context {
    uint32_t block_size;  // k, the modulus length in bytes
    uint8_t* block;       // k owned bytes: a partial block carried between updates
    uint32_t buffered;
    cc_mp_number n;
    cc_mp_number e;
    cc_arith_hooks hooks;
};

// The per-prime arrays lie in the same context block, after the fixed fields.
struct cc_rsa_private_context {
    uint32_t block_size;
    uint8_t* block;
    uint32_t buffered;
    uint32_t prime_count;
    cc_mp_number blinding;
    cc_mp_number blinding_inverse;
    cc_mp_number n;
    cc_mp_number* primes;        // prime_count entries
    cc_mp_number* exponents;     // prime_count entries
    cc_mp_number* coefficients;  // prime_count - 1 entries
    cc_arith_hooks hooks;
};

int cc_rsa_public_init(cc_rsa_public_context* context, const cc_rsa_public_parts* key);
// Runs every whole block (a buffered partial block completed first, then blocks straight from the
// input) and keeps what is left; a block's error stops the update at once.
int cc_rsa_public_update(cc_rsa_public_context* context, uint8_t* output, uint32_t* output_length,
                         uint32_t capacity, const uint8_t* input, uint32_t input_length,
                         cc_caller_context* caller);
// 6 when a partial block is left over, else 0.
int cc_rsa_public_final(cc_rsa_public_context* context);
void cc_rsa_public_release(void* context);

int cc_rsa_private_init(cc_rsa_private_context* context, const cc_rsa_blinded_key* key);
int cc_rsa_private_update(cc_rsa_private_context* context, uint8_t* output,
                          uint32_t* output_length, uint32_t capacity, const uint8_t* input,
                          uint32_t input_length, cc_caller_context* caller);
int cc_rsa_private_final(cc_rsa_private_context* context);
void cc_rsa_private_release(void* context);

// The operation tables of the RSA methods (both directions of a method use the same table).
extern const cc_cipher_method_ops cc_rsa_public_ops;
extern const cc_cipher_method_ops cc_rsa_private_ops;
