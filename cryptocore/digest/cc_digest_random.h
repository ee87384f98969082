// Generators built on the digest engines: the MD5 random generator behind the core's random method,
// and the FIPS 186 G function on SHA-1. They work on caller memory and hold no global state.
#pragma once

#include <cstdint>

#include "cryptocore/digest/cc_digest_engines.h"

// A generator over a digest of length L: the state V, the addend M (odd, the digest of the empty
// message) and the output block O, of which the last `available` bytes are still to be handed out.
struct cc_digest_random {
    int32_t pending;    // 1 when seed material went into the digest since the last output refill
    int32_t stage;      // 2 after setup, lowered by each of the first two seedings
    int32_t length;     // L
    uint8_t* v;
    uint8_t* m;
    uint8_t* o;
    int32_t available;
    int (*update)(cc_digest_random* state, const uint8_t* data, uint32_t length);
    int (*final)(cc_digest_random* state, uint8_t* output);
};

// The method context of the core's MD5 random generator.
struct cc_md5_random {
    cc_digest_random generator;
    uint8_t buffers[3 * 16];  // V, O, M
    cc_md5_context md5;
};

// Each returns 0 (the digest steps cannot fail).
int cc_md5_random_init(cc_md5_random* state);
int cc_md5_random_seed(cc_md5_random* state, const uint8_t* data, uint32_t length);
int cc_md5_random_generate(cc_md5_random* state, uint8_t* output, uint32_t length);
int cc_md5_random_digest_update(cc_digest_random* state, const uint8_t* data, uint32_t length);
int cc_md5_random_digest_final(cc_digest_random* state, uint8_t* output);

// V = buffers, O = buffers + L, M = buffers + 2L; V zeroed, stage 2, nothing pending or available.
void cc_digest_random_setup(cc_digest_random* state, int32_t length, uint8_t* buffers);
int cc_digest_random_seed(cc_digest_random* state, const uint8_t* data, uint32_t length);
int cc_digest_random_generate(cc_digest_random* state, uint8_t* output, uint32_t length);

// The 4 bytes as a big-endian word.
uint32_t cc_fips186_load_word(const uint8_t bytes[4]);
// G(t, c): one SHA-1 compression of the data padded with zeros to 64 bytes, from the state t (five
// big-endian words) or, when t is null, from the standard initial values. 0, or 6 for a length above
// 64 (nothing computed).
int cc_fips186_g(cc_sha1_context* context, const uint8_t* t, const uint8_t* data, uint32_t length,
                 uint8_t output[20]);

// ---- RSA blinding pair

struct cc_mp_number;
struct cc_rsa_private_parts;
struct cc_bytes;

// A pseudo-random r below n derived by MD5 from a, b and the extra data (null counts as length 0):
// A = r^e mod n and A_inverse = r^-1 mod n. The same inputs always give the same pair. 0, 518 when
// memory runs out, or the first failing number-layer code; 267 when no r with an inverse turns up
// within a bounded number of draws (a modulus with hardly any units, such as one below 256).
int cc_blinding_pair_derive(const cc_mp_number* a, const cc_mp_number* b, const uint8_t* extra,
                            uint32_t extra_length, const cc_mp_number* e, const cc_mp_number* n,
                            cc_mp_number* A, cc_mp_number* A_inverse);
// The pair of an RSA private key, derived from its first two primes with its e and n, written
// big-endian into first and second, each exactly as long as its length.
int cc_rsa_blinding_pair(const cc_rsa_private_parts* key, cc_bytes* first, cc_bytes* second);
