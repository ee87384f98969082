/*
 * Supplies DES in CBC mode as two operation tables, one per direction, built on the base DES
 * routines and the shared CBC code. An init expands the 8-byte key into the context's schedule and
 * hands the IV to the CBC state; update and final then work on both. The order of the round keys
 * alone sets the direction of the block step, so init, update and final must come from the same
 * table. The parity helpers stand apart and touch no context.
 */
#include "cryptocore/core/cc_des.h"

#include "cryptocore/core/cc_mem.h"

int cc_des_encrypt_schedule(cc_des_schedule* schedule, const uint8_t key[8]) {
    base::des::make_schedule(key, schedule->rounds);
    return cc_int_ok;
}

int cc_des_decrypt_schedule(cc_des_schedule* schedule, const uint8_t key[8]) {
    base::des::make_reverse_schedule(key, schedule->rounds);
    return cc_int_ok;
}

// Takes the schedule as an untyped pointer so that it fits the block callback the CBC routines are
// given.
void cc_des_block(const void* schedule, uint8_t* output, const uint8_t* input) {
    base::des::crypt_block(static_cast<const cc_des_schedule*>(schedule)->rounds, output, input);
}

void cc_des_set_parity(uint8_t key[8]) { base::des::set_odd_parity(key); }

// Sets parity on a copy and compares it with the key, so the caller's key is never changed. A byte
// such as 0x03 has two bits set, is altered in the copy and gives cc_err_key_material; 0x01
// already has odd parity and stays equal.
int cc_des_check_parity(const uint8_t key[8]) {
    uint8_t copy[8];
    cc_mem_copy(copy, key, 8);
    cc_des_set_parity(copy);
    const int status = cc_mem_compare(copy, key, 8) == 0 ? cc_ok : cc_err_key_material;
    // The copy holds key bits, so it is wiped on both outcomes before the stack space is given up.
    cc_mem_wipe(copy, sizeof copy);
    return status;
}

int cc_des_encrypt_init(cc_des_cbc_context* context, const uint8_t key[8], const uint8_t* iv) {
    // The result is dropped because the schedule builder has no failing path.
    cc_des_encrypt_schedule(&context->schedule, key);
    cc_cbc_start(&context->cbc, iv);
    return cc_int_ok;
}

int cc_des_decrypt_init(cc_des_cbc_context* context, const uint8_t key[8], const uint8_t* iv) {
    cc_des_decrypt_schedule(&context->schedule, key);
    cc_cbc_start(&context->cbc, iv);
    return cc_int_ok;
}

namespace {

cc_des_cbc_context* as_context(void* context) { return static_cast<cc_des_cbc_context*>(context); }

// The size is fixed, so the key, info and method arguments are ignored.
int context_size(uint32_t* out, const void*, const void*, const cc_method*, cc_owner_context*) {
    *out = sizeof(cc_des_cbc_context);
    return cc_int_ok;
}

int encrypt_init(void* context, const void* key, const void* iv, const void*, const cc_method*,
                 cc_owner_context*, cc_caller_context*) {
    return cc_des_encrypt_init(as_context(context), static_cast<const uint8_t*>(key),
                               static_cast<const uint8_t*>(iv));
}

int decrypt_init(void* context, const void* key, const void* iv, const void*, const cc_method*,
                 cc_owner_context*, cc_caller_context*) {
    return cc_des_decrypt_init(as_context(context), static_cast<const uint8_t*>(key),
                               static_cast<const uint8_t*>(iv));
}

int encrypt_update(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                   const uint8_t* input, uint32_t input_length, cc_caller_context*) {
    cc_des_cbc_context* c = as_context(context);
    return cc_cbc_encrypt_update(&c->cbc, &c->schedule, cc_des_block, output, output_length,
                                 capacity, input, input_length);
}

int decrypt_update(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                   const uint8_t* input, uint32_t input_length, cc_caller_context*) {
    cc_des_cbc_context* c = as_context(context);
    return cc_cbc_decrypt_update(&c->cbc, &c->schedule, cc_des_block, output, output_length,
                                 capacity, input, input_length);
}

// Encryption writes nothing at the end, so the length is set to 0 whatever status the CBC check
// then returns.
int encrypt_final(void* context, uint8_t*, uint32_t* output_length, uint32_t, cc_caller_context*) {
    *output_length = 0;
    return cc_cbc_encrypt_final(&as_context(context)->cbc);
}

int decrypt_final(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                  cc_caller_context*) {
    cc_des_cbc_context* c = as_context(context);
    return cc_cbc_decrypt_final(&c->cbc, &c->schedule, cc_des_block, output, output_length,
                                capacity);
}

}  // namespace

// Entries are positional and must follow the member order of cc_cipher_method_ops. The closing
// null means there is no context_setup step.
const cc_cipher_method_ops cc_des_cbc_encrypt_ops = {context_size,  encrypt_init,       encrypt_update,
                                                     encrypt_final, cc_cbc_output_size, cc_cbc_block_size,
                                                     nullptr};
const cc_cipher_method_ops cc_des_cbc_decrypt_ops = {context_size,  decrypt_init,       decrypt_update,
                                                     decrypt_final, cc_cbc_output_size, cc_cbc_block_size,
                                                     nullptr};
