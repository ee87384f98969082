// The operation entry points of the crypto core: digesting, random generation, encryption,
// decryption, signing and verification, each as init, update and final. Every entry point checks its
// object arguments, then forwards to the object's handler; the inits choose the method from the
// caller's chooser. API codes 512-551.
#pragma once

#include <cstdint>

#include "cryptocore/core/cc_handlers.h"

// Declares the calls that carry an algorithm object through one operation, with progress kept
// behind the object rather than passed between calls. A status of 0 means success. Where the size
// of a result can vary, the caller gives a buffer with its capacity and receives the length
// separately. Random generation differs in shape: after its init come seed and generate, and the
// caller states exactly how many bytes to generate.
int cc_digest_init(cc_algorithm* object, cc_key* key, cc_chooser chooser, cc_caller_context* caller);
// Null data is an error even with length 0.
int cc_digest_update(cc_algorithm* object, const uint8_t* data, uint32_t length,
                     cc_caller_context* caller);
int cc_digest_final(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                    uint32_t capacity, cc_caller_context* caller);

// Takes no key. An object that fails the algorithm check is reported as cc_err_bad_random here and
// in the two calls below.
int cc_random_init(cc_algorithm* object, cc_chooser chooser, cc_caller_context* caller);
int cc_random_seed(cc_algorithm* object, const uint8_t* data, uint32_t length,
                   cc_caller_context* caller);
int cc_random_generate(cc_algorithm* object, uint8_t* output, uint32_t length,
                       cc_caller_context* caller);

// Encryption and decryption use the same handler family, and each init that passes its checks
// discards the slot chosen by an earlier one.
int cc_encrypt_init(cc_algorithm* object, cc_key* key, cc_chooser chooser,
                    cc_caller_context* caller);
int cc_encrypt_update(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                      uint32_t capacity, const uint8_t* input, uint32_t input_length,
                      cc_algorithm* random, cc_caller_context* caller);
int cc_encrypt_final(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                     uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);
int cc_decrypt_init(cc_algorithm* object, cc_key* key, cc_chooser chooser,
                    cc_caller_context* caller);
int cc_decrypt_update(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                      uint32_t capacity, const uint8_t* input, uint32_t input_length,
                      cc_algorithm* random, cc_caller_context* caller);
int cc_decrypt_final(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                     uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);

// The object needs a handler of the signature family; a cipher or digest object gives
// cc_err_wrong_class.
int cc_sign_init(cc_algorithm* object, cc_key* key, cc_chooser chooser, cc_caller_context* caller);
int cc_sign_update(cc_algorithm* object, const uint8_t* data, uint32_t length,
                   cc_caller_context* caller);
int cc_sign_final(cc_algorithm* object, uint8_t* signature, uint32_t* signature_length,
                  uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);
int cc_verify_init(cc_algorithm* object, cc_key* key, cc_chooser chooser,
                   cc_caller_context* caller);
int cc_verify_update(cc_algorithm* object, const uint8_t* data, uint32_t length,
                     cc_caller_context* caller);
// 0 when the signature is valid.
int cc_verify_final(cc_algorithm* object, const uint8_t* signature, uint32_t signature_length,
                    cc_algorithm* random, cc_caller_context* caller);
