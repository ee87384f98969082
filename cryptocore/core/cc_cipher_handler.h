// The cipher handler: the common form of every handler that runs a keyed operation through one
// method chosen from the caller's chooser. It holds one method slot; each init walks the chooser
// and sets up the chosen method's context; block size, update and final go to that method.
// Handlers built on it keep it as their first member.
#pragma once

#include <cstdint>

#include "cryptocore/core/cc_handlers.h"

struct cc_cipher_handler {
    cc_handler head;
    cc_method_slot slot;
    uint32_t extra;  // handed to the method's init; 0 unless the maker sets it
};

// Fills a handler, or allocates one when given null (null when memory runs out).
cc_cipher_handler* cc_cipher_handler_init(cc_cipher_handler* handler, cc_owner_context* owner,
                                          const cc_alginfo_type* info_type, const void* info_value);
// The make-handler operation of the cipher info types: a cipher handler over the info the object
// keeps under the type.
cc_handler* cc_cipher_handler_make(const cc_alginfo_type* type, cc_algorithm* object);

void cc_cipher_handler_destroy(cc_handler* handler);
int cc_cipher_handler_block_size(cc_handler* handler, uint32_t* out);
int cc_cipher_handler_init_encrypt(cc_handler* handler, cc_key* key, cc_chooser chooser,
                                   cc_caller_context* caller);
int cc_cipher_handler_init_decrypt(cc_handler* handler, cc_key* key, cc_chooser chooser,
                                   cc_caller_context* caller);
int cc_cipher_handler_update(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                             uint32_t capacity, const uint8_t* input, uint32_t input_length,
                             cc_algorithm* random, cc_caller_context* caller);
int cc_cipher_handler_final(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                            uint32_t capacity, cc_algorithm* random, cc_caller_context* caller);

// Sets a candidate method up in its slot: sizes the context, lets the method install its
// destructor, runs its init. The method's codes leave as API codes; 518 when memory runs out. Any
// operation table with context_size, init and context_setup of the cipher shapes serves.
template <class Ops>
int cc_keyed_method_setup(cc_method_slot* slot, const void* key_info, const void* extra,
                          const cc_method* method, cc_owner_context* owner,
                          cc_caller_context* caller) {
    const auto* ops = static_cast<const Ops*>(method->ops);
    uint32_t size = 0;
    int status = ops->context_size(&size, key_info, slot->info_value, method, owner);
    if (status != cc_int_ok) return cc_error_to_api(status);
    // The state of the method chosen before is gone from here on: nothing may run on it.
    slot->method_ops = nullptr;
    if (cc_ctx_block_resize(&slot->context, size) != cc_ok) return cc_err_memory;
    if (ops->context_setup) {
        status = ops->context_setup(&slot->context);
        if (status != cc_int_ok) return cc_error_to_api(status);
    }
    return cc_error_to_api(ops->init(slot->context.block, key_info, slot->info_value, extra, method,
                                     owner, caller));
}

int cc_cipher_handler_setup(cc_method_slot* slot, const void* key_info, const void* extra,
                            const cc_method* method, cc_owner_context* owner,
                            cc_caller_context* caller, cc_chooser chooser);
