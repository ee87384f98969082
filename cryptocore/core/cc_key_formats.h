// RSA and DSA key representations of the key object: the component records the engines read and
// the BER forms (SubjectPublicKeyInfo, PKCS#8 PrivateKeyInfo) with their conversions. Every integer
// a key holds is a big-endian cc_bytes without leading zero bytes in the key's owned (wiped) memory.
#pragma once

#include "cryptocore/core/cc_objects.h"

struct cc_keyinfo_type;

struct cc_rsa_public_parts {
    cc_bytes modulus;
    cc_bytes exponent;
};

struct cc_rsa_private_parts {
    cc_bytes modulus;
    cc_bytes public_exponent;   // may be empty
    cc_bytes private_exponent;  // may be empty
    uint32_t prime_count;       // 2 or more
    cc_bytes* primes;           // prime_count entries
    cc_bytes* exponents;        // prime_count entries: d mod (prime - 1)
    cc_bytes* coefficients;     // prime_count - 1 entries
};

// DSA public key (value y) or private key (value x) with its domain parameters.
struct cc_dsa_key_parts {
    cc_bytes value;
    cc_bytes p;
    cc_bytes q;
    cc_bytes g;
};

// Key info getters of the BER forms.
int cc_keyinfo_rsa_public_ber(const void** descriptor);
int cc_keyinfo_rsa_private_ber(const void** descriptor);
int cc_keyinfo_dsa_public_ber(const void** descriptor);

// Key info types without getters.
extern const cc_keyinfo_type cc_keyinfo_rsa_public_parts;
extern const cc_keyinfo_type cc_keyinfo_rsa_private_parts;
extern const cc_keyinfo_type cc_keyinfo_dsa_public_parts;
extern const cc_keyinfo_type cc_keyinfo_dsa_private_parts;

// The bit length of a big-endian unsigned value (0 for empty or all zeros).
uint32_t cc_bytes_bit_length(const uint8_t* data, uint32_t length);
// Copies count integers into the key's owned memory without their leading zero bytes; 518 when
// memory runs out.
int cc_copy_trimmed_integers(cc_bytes* destination, const cc_bytes* source, uint32_t count,
                             cc_key* owner);
