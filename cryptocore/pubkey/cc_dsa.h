// DSA over a 20-byte digest: the engine of the DSA sign and verify methods (key checks, the
// per-signature values k, k^-1 and r, the signature s, the verification equation), the DSA handler
// that collects the digest, draws the per-signature random bytes and signs again when r or s comes
// out zero, and the DSA-with-SHA-1 signature handler that hashes the data and writes the signature
// as DER SEQUENCE { INTEGER r, INTEGER s }. p has 512 to 4096 bits, q exactly 160; r and s are
// always 20 bytes each.
#pragma once

#include <cstdint>

#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/core/cc_handlers.h"
#include "cryptocore/core/cc_key_formats.h"

inline constexpr uint32_t cc_dsa_digest_length = 20;
inline constexpr uint32_t cc_dsa_value_length = 20;  // bytes of r and of s
inline constexpr uint32_t cc_dsa_signature_length = 2 * cc_dsa_value_length;

// ---- engine contexts (the method contexts of the verify and sign methods)

struct cc_dsa_verify_context {
    uint32_t state;  // 1 once the key was loaded
    cc_mp_number p, q, g, y;
    cc_arith_hooks hooks;
};

struct cc_dsa_sign_context {
    uint32_t state;  // 1 ready, 2 per-signature values prepared
    cc_mp_number p, q, g, x;
    cc_mp_number r;
    cc_mp_number xr;     // x * r mod q
    cc_mp_number k_inv;  // k^-1 mod q
    cc_arith_hooks hooks;
};

// Engine operations; internal codes.
int cc_dsa_verify_init(cc_dsa_verify_context* context, const cc_dsa_key_parts* key);
// Sets *valid to 1 or 0 when no error occurs. digest: 20 bytes; signature: r then s, 20 bytes each.
int cc_dsa_verify(cc_dsa_verify_context* context, int* valid, const uint8_t* digest,
                  const uint8_t* signature, cc_caller_context* caller);
int cc_dsa_sign_init(cc_dsa_sign_context* context, const cc_dsa_key_parts* key);
// k from the 20 random bytes, then k^-1, r and x * r; 8 when k has no inverse or r is zero.
int cc_dsa_sign_prepare(cc_dsa_sign_context* context, const uint8_t* random,
                        cc_caller_context* caller);
// s = k^-1 (h + x r) mod q; writes r and s as 20 bytes each; 8 when s is zero.
int cc_dsa_sign_finish(cc_dsa_sign_context* context, uint8_t* signature, const uint8_t* digest);
void cc_dsa_verify_release(void* context);
void cc_dsa_sign_release(void* context);

// ---- the DSA method class

struct cc_dsa_method_ops {
    int (*context_size)(uint32_t* out, const void* key_info, const void* info_value,
                        const cc_method* method, cc_owner_context* owner);
    int (*init)(void* context, const void* key_info, const void* info_value, const void* extra,
                const cc_method* method, cc_owner_context* owner, cc_caller_context* caller);
    int (*sign)(void* context, uint8_t* signature, uint32_t* signature_length, uint32_t capacity,
                const uint8_t* digest, uint32_t digest_length, const uint8_t* random,
                cc_caller_context* caller);
    int (*verify)(void* context, int* valid, const uint8_t* digest, uint32_t digest_length,
                  const uint8_t* signature, uint32_t signature_length, cc_caller_context* caller);
    int (*input_size)(void* context, uint32_t* out);
    int (*random_size)(void* context, uint32_t* out);
    int (*context_setup)(cc_ctx_block* context);  // installs the context's release
};

extern const cc_dsa_method_ops cc_dsa_verify_ops;
extern const cc_dsa_method_ops cc_dsa_sign_ops;

// ---- the DSA handler (made by cc_alginfo_dsa_op; embedded in the DSA-with-SHA-1 handler)

struct cc_dsa_handler {
    cc_handler head;
    cc_method_slot slot;
    cc_bytes input;   // sized to the method's input size (20)
    cc_bytes random;  // the method's random bytes per signature (20); empty for verification
    uint32_t collected;
};

// Fills a handler, or allocates one when given null (null when memory runs out).
cc_dsa_handler* cc_dsa_handler_create(cc_dsa_handler* handler, cc_owner_context* owner);
void cc_dsa_handler_destroy(cc_handler* handler);
int cc_dsa_handler_sign_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                             cc_caller_context* caller);
int cc_dsa_handler_verify_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                               cc_caller_context* caller);
int cc_dsa_handler_update(cc_handler* handler, const uint8_t* data, uint32_t length,
                          cc_caller_context* caller);
// Signs the collected digest with fresh random bytes from the random object, again and again until
// neither k^-1, r nor s fails.
int cc_dsa_handler_sign_final(cc_handler* handler, uint8_t* signature, uint32_t* signature_length,
                              uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);
// 0 when valid, 540 when not.
int cc_dsa_handler_verify_final(cc_handler* handler, const uint8_t* signature, uint32_t length,
                                cc_algorithm* random, cc_caller_context* caller);
int cc_dsa_handler_input_size(cc_handler* handler, uint32_t* out);
int cc_dsa_handler_setup(cc_method_slot* slot, const void* key_info, const void* extra,
                         const cc_method* method, cc_owner_context* owner,
                         cc_caller_context* caller, cc_chooser chooser);
cc_handler* cc_dsa_make_handler(const cc_alginfo_type* type, cc_algorithm* object);

// ---- the DSA-with-SHA-1 signature handler

struct cc_dsa_sha1_handler {
    cc_handler head;
    cc_bytes signature;     // r then s, value_length bytes each
    uint32_t value_length;  // as the chosen DSA method reports it
    cc_digest_handler digest;
    cc_dsa_handler dsa;
};

// The make-handler of cc_alginfo_dsa_sha1 and cc_alginfo_dsa_sha1_ber.
cc_handler* cc_dsa_sha1_handler_make(const cc_alginfo_type* type, cc_algorithm* object);
