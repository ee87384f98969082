// The info types of the crypto core: algorithm info getters (class 0) that tell an algorithm object
// what it computes and which handler it gets, key info getters (class 1) for the representations a
// key can hold, the methods the system holds and its choosers. The DSA signature handler, whose
// engine is not built yet, is stood in for by a handler whose every operation answers 535.
#pragma once

#include "cryptocore/core/cc_handlers.h"

// Algorithm info getters.
int cc_alginfo_md5(const void** descriptor);
int cc_alginfo_sha1(const void** descriptor);
int cc_alginfo_md2(const void** descriptor);
int cc_alginfo_md5_random(const void** descriptor);
int cc_alginfo_rc5_cbc(const void** descriptor);   // info: cc_rc5_cbc_params
int cc_alginfo_des_cbc(const void** descriptor);   // info: pointer to an 8-byte IV
int cc_alginfo_aes(const void** descriptor);       // info ignored
int cc_alginfo_dsa_sha1(const void** descriptor);
int cc_alginfo_dsa_sha1_ber(const void** descriptor);  // info: cc_bytes AlgorithmIdentifier
int cc_alginfo_sha1_rsa(const void** descriptor);
int cc_alginfo_md5_rsa(const void** descriptor);
int cc_alginfo_md2_rsa(const void** descriptor);
int cc_alginfo_sha1_rsa_ber(const void** descriptor);  // info: cc_bytes AlgorithmIdentifier
int cc_alginfo_md5_rsa_ber(const void** descriptor);
int cc_alginfo_md2_rsa_ber(const void** descriptor);

// Algorithm info types without getters, matched by methods inside the core.
extern const cc_alginfo_type cc_modeinfo_ecb;         // info: 32-bit block size
extern const cc_alginfo_type cc_alginfo_rsa_private_op;
extern const cc_alginfo_type cc_alginfo_rsa_public_op;
extern const cc_alginfo_type cc_alginfo_dsa_op;
extern const cc_alginfo_type cc_alginfo_sha1_ber;     // digest AlgorithmIdentifiers
extern const cc_alginfo_type cc_alginfo_md5_ber;
extern const cc_alginfo_type cc_alginfo_md2_ber;

// The parameter record of RC5-CBC: version at most 16, rounds at most 255, 32-bit words.
struct cc_rc5_cbc_params {
    uint32_t version;
    uint32_t rounds;
    uint32_t word_size;
    const uint8_t* iv;  // 8 bytes
};

// Key info getters.
int cc_keyinfo_bytes(const void** descriptor);  // raw key bytes: a cc_bytes of any length
int cc_keyinfo_des(const void** descriptor);    // one DES key: a pointer to 8 bytes

// Key info types without getters, asked for by methods.
extern const cc_keyinfo_type cc_keyinfo_des_raw;  // 8 raw bytes, parity not checked

// Class operations shared by the info types that record nothing but their type.
extern const cc_alginfo_class_ops cc_simple_digest_class;  // digest handler
extern const cc_alginfo_class_ops cc_simple_random_class;  // random handler

// Methods held by the system.
extern const cc_method cc_method_md5;
extern const cc_method cc_method_sha1;
extern const cc_method cc_method_md2;
extern const cc_method cc_method_md5_random;
extern const cc_method cc_method_rc5_cbc_encrypt;
extern const cc_method cc_method_rc5_cbc_decrypt;
extern const cc_method cc_method_des_cbc_encrypt;
extern const cc_method cc_method_des_cbc_decrypt;
extern const cc_method cc_method_aes_encrypt;
extern const cc_method cc_method_ecb_encrypt;
extern const cc_method cc_method_ecb_decrypt;
extern const cc_method cc_method_rsa_public;          // direction 0
extern const cc_method cc_method_rsa_public_encrypt;  // direction 1
extern const cc_method cc_method_rsa_private;         // direction 0
extern const cc_method cc_method_rsa_private_encrypt; // direction 1
extern const cc_method cc_method_dsa_verify;
extern const cc_method cc_method_dsa_sign;

// Choosers held by the system.
extern const cc_method* const cc_chooser_random[];
extern const cc_method* const cc_chooser_rc5[];
extern const cc_method* const cc_chooser_des[];
extern const cc_method* const defaultVerifyChooser[];
extern const cc_method* const defaultSignChooser[];
