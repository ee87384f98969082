// PKCS#1 v1.5 (RFC 2313) around the raw RSA methods, and the RSA signature handler.
//
// A PKCS#1 handler is a cipher handler with a block buffer: updates collect the data, final pads it
// into one k-byte block (type 1: 00 01 FF.. 00 D; type 2: 00 02 non-zero random bytes 00 D) and runs
// the RSA method on it, or runs the RSA method and unpads. The public kind encrypts with type 2 and
// unpads type 1 (verification); the private kind signs with type 1 and unpads type 2 (decryption,
// in constant time with one result, 524, for every bad block).
//
// The RSA signature handler digests the data, wraps the digest in a DER DigestInfo and signs it
// with the private PKCS#1 handler; verification recovers the block with the public handler and
// accepts it only when the whole block equals the one expected for the computed digest.
#pragma once

#include <cstdint>

#include "cryptocore/core/cc_cipher_handler.h"

struct cc_pkcs1_handler;

// Pad: the buffered data D (at the start of the k-byte buffer) into a whole block.
using cc_pkcs1_pad_fn = int (*)(cc_pkcs1_handler* handler, cc_algorithm* random,
                                cc_caller_context* caller);
// Unpad: the data of a decrypted block of the given length (a pointer into the block buffer).
using cc_pkcs1_unpad_fn = int (*)(cc_pkcs1_handler* handler, const uint8_t** data,
                                  uint32_t* data_length, uint32_t length);

struct cc_pkcs1_padding {
    cc_pkcs1_pad_fn pad;
    cc_pkcs1_unpad_fn unpad;
};

struct cc_pkcs1_handler {
    cc_cipher_handler cipher;
    uint8_t* block;          // k owned bytes
    uint32_t block_size;     // k
    uint32_t buffered;
    uint32_t maximum_input;  // k - 11 after an encrypt init, k after a decrypt init
    const cc_pkcs1_padding* padding;
};

// Fill a handler, or allocate one when given null (null when memory runs out).
cc_pkcs1_handler* cc_pkcs1_public_create(cc_pkcs1_handler* handler, cc_owner_context* owner);
cc_pkcs1_handler* cc_pkcs1_private_create(cc_pkcs1_handler* handler, cc_owner_context* owner);
// The verify form: decrypt final writes the raw block into the caller's output (k bytes) first.
void cc_pkcs1_set_verify_form(cc_pkcs1_handler* handler);

// The operations of the handlers' table (API codes).
void cc_pkcs1_destroy(cc_handler* handler);
int cc_pkcs1_no_size(cc_handler* handler, uint32_t* out);
int cc_pkcs1_init_encrypt(cc_handler* handler, cc_key* key, cc_chooser chooser,
                          cc_caller_context* caller);
int cc_pkcs1_init_decrypt(cc_handler* handler, cc_key* key, cc_chooser chooser,
                          cc_caller_context* caller);
int cc_pkcs1_update(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                    uint32_t capacity, const uint8_t* input, uint32_t input_length,
                    cc_algorithm* random, cc_caller_context* caller);
int cc_pkcs1_final_encrypt(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                           uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);
int cc_pkcs1_final_decrypt(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                           uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);
int cc_pkcs1_final_decrypt_copy(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                                uint32_t capacity, cc_algorithm* random,
                                cc_caller_context* caller);

// The padding routines.
int cc_pkcs1_pad_type1(cc_pkcs1_handler* handler, cc_algorithm* random, cc_caller_context* caller);
int cc_pkcs1_pad_type2(cc_pkcs1_handler* handler, cc_algorithm* random, cc_caller_context* caller);
int cc_pkcs1_unpad_type1(cc_pkcs1_handler* handler, const uint8_t** data, uint32_t* data_length,
                         uint32_t length);
// Constant time: every bad block (type byte, no separator, fewer than 8 padding bytes) gives 524.
int cc_pkcs1_unpad_type2(cc_pkcs1_handler* handler, const uint8_t** data, uint32_t* data_length,
                         uint32_t length);

// DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }, DER.
int cc_digestinfo_encode(uint8_t* buffer, uint32_t* length, uint32_t capacity,
                         const cc_bytes* algorithm_identifier, const cc_bytes* digest);
int cc_digestinfo_decode(cc_bytes* algorithm_identifier, cc_bytes* digest, const uint8_t* encoding,
                         uint32_t length);

// What an RSA signature info type keeps in its descriptor's extra word: the digest info type and
// the info type of the digest's AlgorithmIdentifier.
struct cc_rsa_signature_digest {
    const cc_alginfo_type* digest;
    const cc_alginfo_type* identifier;
};

struct cc_rsa_signature_handler {
    cc_handler head;
    cc_digest_handler digest;
    cc_pkcs1_handler public_handler;   // verify form
    cc_pkcs1_handler private_handler;
    const cc_alginfo_type* identifier;
};

cc_rsa_signature_handler* cc_rsa_signature_create(cc_rsa_signature_handler* handler,
                                                  cc_owner_context* owner,
                                                  const cc_alginfo_type* digest_type,
                                                  const cc_alginfo_type* identifier_type);
// The make-handler operation of the RSA signature info types (extra: cc_rsa_signature_digest).
cc_handler* cc_rsa_signature_make(const cc_alginfo_type* type, cc_algorithm* object);

void cc_rsa_signature_destroy(cc_handler* handler);
int cc_rsa_signature_sign_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                               cc_caller_context* caller);
int cc_rsa_signature_verify_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                                 cc_caller_context* caller);
int cc_rsa_signature_update(cc_handler* handler, const uint8_t* data, uint32_t length,
                            cc_caller_context* caller);
int cc_rsa_signature_sign_final(cc_handler* handler, uint8_t* signature, uint32_t* signature_length,
                                uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);
// 0 when the signature is valid; 540 when it does not verify.
int cc_rsa_signature_verify_final(cc_handler* handler, const uint8_t* signature, uint32_t length,
                                  cc_algorithm* random, cc_caller_context* caller);
