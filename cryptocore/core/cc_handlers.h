// The binding layer of the crypto core: info type descriptors, method descriptors and choosers,
// the handler head and method slot every handler shares, the chooser walk, and the digest and
// random handlers. An algorithm info type makes a handler for its object; each init walks the
// caller's chooser for the first method whose info type and direction match and whose key
// representation the key can supply, sizes a context for it and initialises it.
#pragma once

#include <cstdint>

#include "cryptocore/core/cc_objects.h"

struct cc_alginfo_class_ops {
    // Validates the caller's info, copies what must be kept into the object's blocks and appends
    // (type, stored info) to its info list.
    int (*add_info)(const cc_alginfo_type* type, cc_algorithm* object, const void* info);
    // A new handler for the object, null when memory runs out; the slot may be null (no handler).
    cc_handler* (*make_handler)(const cc_alginfo_type* type, cc_algorithm* object);
    // This type's info produced from what the object holds.
    int (*get_info)(const cc_alginfo_type* type, void** out, cc_algorithm* object);
};

using cc_chooser = const struct cc_method* const*;  // null-terminated; the first usable method wins

struct cc_alginfo_type {
    const cc_alginfo_class_ops* ops;
    int (*export_state)(cc_algorithm* object, cc_bytes* out);  // digest types only
    int (*import_state)(cc_algorithm* object, const void* ignored, const cc_bytes* state,
                        cc_chooser chooser);
    cc_bytes oid;                        // contents octets of the type's object identifier, if any
    const cc_alginfo_type* related;      // the non-BER type a BER type stands for
    const void* extra;                   // type-specific data
};

struct cc_keyinfo_type {
    int (*set)(cc_key* key, const void* info);
    int (*get)(void** out, cc_key* key);
};

inline constexpr uint32_t cc_direction_encrypt = 1;  // encrypt or sign
inline constexpr uint32_t cc_direction_decrypt = 0;  // decrypt, verify, digest, random

struct cc_method {
    const cc_alginfo_type* info_type;
    uint32_t direction;
    const cc_keyinfo_type* key_info_type;  // null: the method needs no key
    const void* ops;                       // the operation table of the method's class
};

// Operation tables of the method classes. Every operation returns an internal code (0-20).
struct cc_digest_method_ops {
    int (*context_size)(uint32_t* out, const void* info_value, const cc_method* method,
                        cc_owner_context* owner);
    int (*init)(void* context, const void* info_value, const cc_method* method,
                cc_owner_context* owner, cc_caller_context* caller);
    int (*update)(void* context, const uint8_t* data, uint32_t length, cc_caller_context* caller);
    int (*final)(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                 cc_caller_context* caller);
    int (*output_length)(void* context, uint32_t* out);
};

struct cc_random_method_ops {
    int (*context_size)(uint32_t* out, const void* info_value, const cc_method* method,
                        cc_owner_context* owner);
    int (*init)(void* context, const void* info_value, const cc_method* method,
                cc_owner_context* owner, cc_caller_context* caller);
    int (*seed)(void* context, const uint8_t* data, uint32_t length, cc_caller_context* caller);
    int (*generate)(void* context, uint8_t* output, uint32_t length, cc_caller_context* caller);
    void* unused;
    int (*context_setup)(cc_ctx_block* context);  // may install a destructor; null when not needed
};

struct cc_cipher_method_ops {
    int (*context_size)(uint32_t* out, const void* key_info, const void* info_value,
                        const cc_method* method, cc_owner_context* owner);
    int (*init)(void* context, const void* key_info, const void* info_value, const void* extra,
                const cc_method* method, cc_owner_context* owner, cc_caller_context* caller);
    int (*update)(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                  const uint8_t* input, uint32_t input_length, cc_caller_context* caller);
    int (*final)(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                 cc_caller_context* caller);
    int (*output_size)(void* context, uint32_t input_length, uint32_t* out);
    int (*block_size)(void* context, uint32_t* out);
    int (*context_setup)(cc_ctx_block* context);
};

struct cc_method_slot;

// Accepts a candidate method for a slot: sizes and initialises its context. API codes.
using cc_setup_routine = int (*)(cc_method_slot* slot, const void* key_info, const void* extra,
                                 const cc_method* method, cc_owner_context* owner,
                                 cc_caller_context* caller, cc_chooser chooser);

struct cc_method_slot {
    const void* method_ops;            // the chosen method's operations; null while empty
    const cc_alginfo_type* info_type;  // what candidate methods must carry
    const void* info_value;            // the info add info stored, or null
    cc_setup_routine setup;
    cc_ctx_block context;
};

// Handler families: which entry points a handler serves.
enum class cc_handler_family : uint32_t { digest = 1, random, cipher, signature };

// The head every handler starts with. A handler is recognised by its check routine, which is the
// one cc_handler_release for every handler; calling it destroys the handler's state.
struct cc_handler {
    void (*check)(cc_handler* handler);
    cc_owner_context* owner;
    cc_method_slot* chosen;  // set by cipher and signature handlers at each successful init
    cc_handler_family family;
    const void* ops;         // the family's operation table below
};

void cc_handler_release(cc_handler* handler);

struct cc_digest_handler_ops {
    void (*destroy)(cc_handler* handler);
    int (*init)(cc_handler* handler, cc_key* key, cc_chooser chooser, cc_caller_context* caller);
    int (*update)(cc_handler* handler, const uint8_t* data, uint32_t length,
                  cc_caller_context* caller);
    int (*final)(cc_handler* handler, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                 cc_caller_context* caller);
};

struct cc_random_handler_ops {
    void (*destroy)(cc_handler* handler);
    int (*init)(cc_handler* handler, cc_chooser chooser, cc_caller_context* caller);
    int (*seed)(cc_handler* handler, const uint8_t* data, uint32_t length, cc_caller_context* caller);
    int (*generate)(cc_handler* handler, uint8_t* output, uint32_t length,
                    cc_caller_context* caller);
};

struct cc_cipher_handler_ops {
    void (*destroy)(cc_handler* handler);
    int (*block_size)(cc_handler* handler, uint32_t* out);
    int (*encrypt_init)(cc_handler* handler, cc_key* key, cc_chooser chooser,
                        cc_caller_context* caller);
    int (*decrypt_init)(cc_handler* handler, cc_key* key, cc_chooser chooser,
                        cc_caller_context* caller);
    int (*encrypt_update)(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                          uint32_t capacity, const uint8_t* input, uint32_t input_length,
                          cc_algorithm* random, cc_caller_context* caller);
    int (*decrypt_update)(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                          uint32_t capacity, const uint8_t* input, uint32_t input_length,
                          cc_algorithm* random, cc_caller_context* caller);
    int (*encrypt_final)(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                         uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);
    int (*decrypt_final)(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                         uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);
};

struct cc_signature_handler_ops {
    void (*destroy)(cc_handler* handler);
    int (*sign_init)(cc_handler* handler, cc_key* key, cc_chooser chooser, cc_caller_context* caller);
    int (*verify_init)(cc_handler* handler, cc_key* key, cc_chooser chooser,
                       cc_caller_context* caller);
    int (*sign_update)(cc_handler* handler, const uint8_t* data, uint32_t length,
                       cc_caller_context* caller);
    int (*verify_update)(cc_handler* handler, const uint8_t* data, uint32_t length,
                         cc_caller_context* caller);
    int (*sign_final)(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                      uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);
    int (*verify_final)(cc_handler* handler, const uint8_t* signature, uint32_t length,
                        cc_algorithm* random, cc_caller_context* caller);
};

// Handler checks of the entry points: 515 without a handler, 517 for a foreign one or one of
// another family; the initialised check adds 514 before a successful init.
int cc_handler_check(const cc_algorithm* object, cc_handler_family family);
int cc_initialised_check(const cc_algorithm* object, cc_handler_family family);

// The chooser walk.
int cc_chooser_select(cc_handler* handler, cc_method_slot* slot, uint32_t direction, cc_key* key,
                      const void* extra, cc_chooser chooser, cc_caller_context* caller);

// The digest and random handlers and their setup routines.
struct cc_digest_handler {
    cc_handler head;
    cc_method_slot slot;
};

struct cc_random_handler {
    cc_handler head;
    cc_method_slot slot;
};

int cc_digest_setup(cc_method_slot* slot, const void* key_info, const void* extra,
                    const cc_method* method, cc_owner_context* owner, cc_caller_context* caller,
                    cc_chooser chooser);
int cc_random_setup(cc_method_slot* slot, const void* key_info, const void* extra,
                    const cc_method* method, cc_owner_context* owner, cc_caller_context* caller,
                    cc_chooser chooser);

// Fills an embedded digest handler (the signature handlers carry one) for the given digest type.
void cc_digest_handler_fill(cc_digest_handler* handler, cc_owner_context* owner,
                            const cc_alginfo_type* digest_type);
cc_handler* cc_digest_handler_make(const cc_alginfo_type* type, cc_algorithm* object);
cc_handler* cc_random_handler_make(const cc_alginfo_type* type, cc_algorithm* object);
