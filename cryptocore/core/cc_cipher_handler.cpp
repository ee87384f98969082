/*
 * Runs block cipher style operations through one method picked at init time. An init call hands
 * the slot to cc_chooser_select, and the slot carries cc_cipher_handler_setup as the routine that
 * prepares a candidate's context. Block size, update and final then go through the slot's
 * method_ops table to that context. A null method_ops is the shared sign that no init has
 * succeeded, so those three calls test it before they touch the context.
 */
#include "cryptocore/core/cc_cipher_handler.h"

#include "cryptocore/core/cc_mem.h"

namespace {

// The cast relies on head being the first member of cc_cipher_handler, so both pointers hold the
// same address. Moving head would break every operation here.
cc_cipher_handler* as_cipher(cc_handler* handler) {
    return reinterpret_cast<cc_cipher_handler*>(handler);
}

const cc_cipher_method_ops* chosen_ops(cc_cipher_handler* handler) {
    return static_cast<const cc_cipher_method_ops*>(handler->slot.method_ops);
}

// Both directions share this path and differ only in the direction value. chosen is cleared before
// the selection and set again only on cc_ok, so a failed re-init leaves the handler without a
// method even if an earlier init had worked.
int init_direction(cc_handler* handler, uint32_t direction, cc_key* key, cc_chooser chooser,
                   cc_caller_context* caller) {
    cc_cipher_handler* cipher = as_cipher(handler);
    handler->chosen = nullptr;
    const int status = cc_chooser_select(handler, &cipher->slot, direction, key, &cipher->extra,
                                         chooser, caller);
    if (status == cc_ok) handler->chosen = &cipher->slot;
    else cipher->slot.method_ops = nullptr;  // nothing runs on the state of an earlier init
    return status;
}

// Update and final each fill two entries, because the direction is settled at init and the same
// call then serves encryption and decryption.
constexpr cc_cipher_handler_ops cipher_handler_ops = {
    cc_cipher_handler_destroy,      cc_cipher_handler_block_size, cc_cipher_handler_init_encrypt,
    cc_cipher_handler_init_decrypt, cc_cipher_handler_update,     cc_cipher_handler_update,
    cc_cipher_handler_final,        cc_cipher_handler_final};

}  // namespace

cc_cipher_handler* cc_cipher_handler_init(cc_cipher_handler* handler, cc_owner_context* owner,
                                          const cc_alginfo_type* info_type, const void* info_value) {
    if (!handler) handler = static_cast<cc_cipher_handler*>(cc_mem_alloc(sizeof(cc_cipher_handler)));
    if (!handler) return nullptr;
    handler->head = {cc_handler_release, owner, nullptr, cc_handler_family::cipher,
                     &cipher_handler_ops};
    handler->slot.method_ops = nullptr;
    handler->slot.info_type = info_type;
    handler->slot.info_value = info_value;
    handler->slot.setup = cc_cipher_handler_setup;
    // The block must be put in a defined state here, since destroy releases it even when no init
    // ever ran.
    cc_ctx_block_reset(&handler->slot.context);
    handler->extra = 0;
    return handler;
}

cc_handler* cc_cipher_handler_make(const cc_alginfo_type* type, cc_algorithm* object) {
    void* info = nullptr;
    // Missing info is not an error at this point: the handler is still made, and the method's
    // context_size and init receive a null info value.
    if (cc_info_find(object, &info, type) != cc_ok) info = nullptr;
    cc_cipher_handler* handler = cc_cipher_handler_init(nullptr, &object->owner, type, info);
    return handler ? &handler->head : nullptr;
}

// Gives up only the slot's context; the handler's own memory is not freed here.
void cc_cipher_handler_destroy(cc_handler* handler) {
    cc_ctx_block_release(&as_cipher(handler)->slot.context);
}

int cc_cipher_handler_block_size(cc_handler* handler, uint32_t* out) {
    cc_cipher_handler* cipher = as_cipher(handler);
    if (!chosen_ops(cipher)) return cc_err_not_initialised;
    return cc_error_to_api(chosen_ops(cipher)->block_size(cipher->slot.context.block, out));
}

int cc_cipher_handler_init_encrypt(cc_handler* handler, cc_key* key, cc_chooser chooser,
                                   cc_caller_context* caller) {
    return init_direction(handler, cc_direction_encrypt, key, chooser, caller);
}

int cc_cipher_handler_init_decrypt(cc_handler* handler, cc_key* key, cc_chooser chooser,
                                   cc_caller_context* caller) {
    return init_direction(handler, cc_direction_decrypt, key, chooser, caller);
}

// The unnamed algorithm argument is ignored. The method's internal status is turned into an API
// code on the way out.
int cc_cipher_handler_update(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                             uint32_t capacity, const uint8_t* input, uint32_t input_length,
                             cc_algorithm*, cc_caller_context* caller) {
    cc_cipher_handler* cipher = as_cipher(handler);
    // A method whose set-up failed refuses to run.
    if (!chosen_ops(cipher)) return cc_err_not_initialised;
    return cc_error_to_api(chosen_ops(cipher)->update(cipher->slot.context.block, output,
                                                      output_length, capacity, input,
                                                      input_length, caller));
}

// method_ops stays set afterwards, so whether more data may follow without a new init is up to the
// method.
int cc_cipher_handler_final(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                            uint32_t capacity, cc_algorithm*, cc_caller_context* caller) {
    cc_cipher_handler* cipher = as_cipher(handler);
    if (!chosen_ops(cipher)) return cc_err_not_initialised;
    return cc_error_to_api(chosen_ops(cipher)->final(cipher->slot.context.block, output,
                                                     output_length, capacity, caller));
}

// Binds the shared template to the cipher operation table; the chooser argument is not needed for
// that.
int cc_cipher_handler_setup(cc_method_slot* slot, const void* key_info, const void* extra,
                            const cc_method* method, cc_owner_context* owner,
                            cc_caller_context* caller, cc_chooser) {
    return cc_keyed_method_setup<cc_cipher_method_ops>(slot, key_info, extra, method, owner, caller);
}
