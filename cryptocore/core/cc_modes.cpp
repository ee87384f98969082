/*
 * Runs block ciphers over data of any length in two separate ways. The CBC functions work on
 * 8-byte blocks with a plain block function and its key schedule, and need cc_cbc_start before the
 * first update. The block-mode handler takes its block size at run time: init selects a cipher and
 * a mode and checks that their block sizes agree, update passes whole blocks to the mode, which
 * calls the cipher, and final checks that nothing is left over. Both keep an incomplete block
 * between calls, and neither adds padding.
 */
#include "cryptocore/core/cc_modes.h"

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_mem.h"

// ---- CBC engine

namespace {

void xor8(uint8_t* block, const uint8_t* with) {
    for (int i = 0; i < 8; ++i) block[i] ^= with[i];
}

}  // namespace

// The IV is stored apart from the chain, so cc_cbc_reset can start another message with the same
// IV after the chain has moved on.
void cc_cbc_start(cc_cbc_ctx* context, const uint8_t iv[8]) {
    cc_mem_copy(context->iv, iv, 8);
    cc_cbc_reset(context);
}

void cc_cbc_reset(cc_cbc_ctx* context) {
    cc_mem_copy(context->chain, context->iv, 8);
    cc_mem_wipe(context->hold, 8);
    context->held = 0;
}

// Takes the held bytes first and keeps fewer than 8 for the next call. With 3 held and 14 new
// bytes, total is 17 and whole is 16: 5 bytes complete the first block, 8 make the second and 1 is
// held.
int cc_cbc_encrypt_update(cc_cbc_ctx* context, const void* schedule, cc_block_op encrypt,
                          uint8_t* output, uint32_t* output_length, uint32_t capacity,
                          const uint8_t* input, uint32_t input_length) {
    // Added in 64 bits, because held plus a length near UINT32_MAX would wrap.
    const uint64_t total = uint64_t(context->held) + input_length;
    const uint64_t whole = total & ~uint64_t(7);
    *output_length = uint32_t(whole);
    // Nothing has been consumed yet and *output_length carries the size needed, so the caller can
    // repeat the call with a larger buffer.
    if (whole > capacity) return cc_int_output_small;
    if (total < 8) {
        cc_mem_copy(context->hold + context->held, input, input_length);
        context->held = uint32_t(total);
        return cc_int_ok;
    }
    uint8_t block[8];
    // total is at least 8 here, so the input has enough bytes to fill the block. With nothing
    // held, fill is 8 and the block comes from the input alone.
    const uint32_t fill = 8 - context->held;
    cc_mem_copy(block, context->hold, context->held);
    cc_mem_copy(block + context->held, input, fill);
    input += fill;
    input_length -= fill;
    for (;;) {
        // The chain is mixed in before the cipher runs, and the resulting ciphertext becomes the
        // chain for the next block, including the first block of a later update.
        xor8(block, context->chain);
        encrypt(schedule, block, block);
        cc_mem_copy(context->chain, block, 8);
        cc_mem_copy(output, block, 8);
        output += 8;
        if (input_length < 8) break;
        cc_mem_copy(block, input, 8);
        input += 8;
        input_length -= 8;
    }
    cc_mem_copy(context->hold, input, input_length);
    context->held = input_length;
    cc_mem_wipe(block, sizeof block);
    return cc_int_ok;
}

// Leftover bytes are a length error because nothing pads them. The reset runs in both cases, so
// the context is ready for a new message from the stored IV.
int cc_cbc_encrypt_final(cc_cbc_ctx* context) {
    const int status = context->held ? cc_int_length : cc_int_ok;
    cc_cbc_reset(context);
    return status;
}

namespace {

// Deciphers the ciphertext block `cipher` to output and moves the chain on to it.
void cbc_decrypt_block(cc_cbc_ctx* context, const void* schedule, cc_block_op decrypt,
                       uint8_t* output, const uint8_t* cipher) {
    uint8_t saved[8], plain[8];
    // The ciphertext is saved first because output may be the same memory as cipher, and it is
    // still needed as the next chain value once the plaintext is written.
    cc_mem_copy(saved, cipher, 8);
    decrypt(schedule, plain, saved);
    xor8(plain, context->chain);
    cc_mem_copy(output, plain, 8);
    cc_mem_copy(context->chain, saved, 8);
    cc_mem_wipe(plain, sizeof plain);
}

}  // namespace

int cc_cbc_decrypt_update(cc_cbc_ctx* context, const void* schedule, cc_block_op decrypt,
                          uint8_t* output, uint32_t* output_length, uint32_t capacity,
                          const uint8_t* input, uint32_t input_length) {
    const uint64_t total = uint64_t(context->held) + input_length;
    const uint64_t whole = total & ~uint64_t(7);
    // Unlike encryption, a short buffer reports 0 and not the size needed; the held bytes and the
    // chain are unchanged.
    if (whole > capacity) {
        *output_length = 0;
        return cc_int_output_small;
    }
    *output_length = uint32_t(whole);
    if (input_length == 0) return cc_int_ok;
    // Completes the held block before the input is read block by block. With 5 held and 12 new
    // bytes, 3 complete the held block, the loop below deciphers 8 more and 1 is held.
    if (context->held && total >= 8) {
        const uint32_t fill = 8 - context->held;
        cc_mem_copy(context->hold + context->held, input, fill);
        input += fill;
        input_length -= fill;
        cbc_decrypt_block(context, schedule, decrypt, output, context->hold);
        output += 8;
        context->held = 0;
    }
    for (; input_length >= 8; input += 8, input_length -= 8, output += 8) {
        cbc_decrypt_block(context, schedule, decrypt, output, input);
    }
    // If the total stayed below 8, held is still set and the input is appended after it. Otherwise
    // held is 0 and the tail starts at the front of hold.
    cc_mem_copy(context->hold + context->held, input, input_length);
    context->held += input_length;
    return cc_int_ok;
}

int cc_cbc_decrypt_final(cc_cbc_ctx* context, const void*, cc_block_op, uint8_t*,
                         uint32_t* output_length, uint32_t capacity) {
    *output_length = 0;
    int status = cc_int_ok;
    // Held bytes fail in either case, and capacity only picks the code: 3 held bytes give
    // cc_int_output_small with capacity 2 and cc_int_length with capacity 8.
    if (context->held) status = context->held > capacity ? cc_int_output_small : cc_int_length;
    cc_cbc_reset(context);
    return status;
}

// Rounds up to a multiple of 8, which also covers up to 7 bytes held from earlier calls: 9 gives
// 16, just what 7 held and 9 new bytes release. Lengths above UINT32_MAX - 7 are refused because
// adding 7 would wrap.
int cc_cbc_output_size(void*, uint32_t input_length, uint32_t* out) {
    if (input_length > UINT32_MAX - 7) return cc_int_size;
    *out = (input_length + 7) & ~uint32_t(7);
    return cc_int_ok;
}

int cc_cbc_block_size(void*, uint32_t* out) {
    *out = 8;
    return cc_int_ok;
}

// ---- ECB mode methods

namespace {

int ecb_context_size(uint32_t* out, const void*, const void*, const cc_method*,
                     cc_owner_context*) {
    *out = sizeof(cc_ecb_ctx);
    return cc_int_ok;
}

int ecb_init(void* context, const void*, const void* info_value, const void*, const cc_method*,
             cc_owner_context*, cc_caller_context*) {
    auto* ecb = static_cast<cc_ecb_ctx*>(context);
    // Set before the first failure return, so that ecb_destroy finds a null scratch and not
    // leftover memory if init stops early.
    ecb->scratch = nullptr;
    ecb->block_size = 0;
    if (!info_value) return cc_int_parameter;
    // The mode's info value is the block size itself, a uint32_t.
    const uint32_t size = *static_cast<const uint32_t*>(info_value);
    ecb->scratch = static_cast<uint8_t*>(cc_mem_alloc(size));
    if (!ecb->scratch) return cc_int_memory;
    // Stored only once scratch exists, so a non-zero block_size always has a buffer of that size
    // behind it.
    ecb->block_size = size;
    return cc_int_ok;
}

int ecb_parameter(void*) { return cc_int_not_supported; }

int ecb_final(void*) { return cc_int_ok; }

int ecb_block_size(void* context, uint32_t* out) {
    const auto* ecb = static_cast<const cc_ecb_ctx*>(context);
    // Zero means that init did not finish or was given size 0; the error makes blockmode_init
    // fail.
    if (ecb->block_size == 0) return cc_int_state;
    *out = ecb->block_size;
    return cc_int_ok;
}

// Clearing the fields makes a second call do nothing, as cc_mem_wipe_free ignores null.
void ecb_destroy(void* context) {
    auto* ecb = static_cast<cc_ecb_ctx*>(context);
    cc_mem_wipe_free(ecb->scratch, ecb->block_size);
    ecb->scratch = nullptr;
    ecb->block_size = 0;
}

int ecb_context_setup(cc_ctx_block* context) {
    // Registers ecb_destroy on the context, so that releasing the context block can also free
    // scratch, which is a separate allocation.
    context->destructor = ecb_destroy;
    return cc_int_ok;
}

// One loop serves both directions; the template flag picks the cipher routine.
template <bool Encrypt>
int ecb_blocks(void* context, const cc_block_cipher_method_ops* cipher, void* cipher_context,
               uint8_t* output, uint32_t* output_length, const uint8_t* input,
               uint32_t input_length) {
    auto* ecb = static_cast<cc_ecb_ctx*>(context);
    const uint32_t b = ecb->block_size;
    uint32_t done = 0;
    // Written as a subtraction so that done + b cannot wrap. With b = 8 and 20 input bytes it
    // stops at done = 16 and ignores the last 4, so callers must pass whole blocks and keep the
    // rest. A block size of 0 processes nothing.
    for (; b && input_length - done >= b; done += b) {
        // The cipher works in scratch, so output is written only after the block has succeeded.
        cc_mem_copy(ecb->scratch, input + done, b);
        const int status = (Encrypt ? cipher->encrypt_block : cipher->decrypt_block)(
            cipher_context, ecb->scratch, ecb->scratch);
        if (status != cc_int_ok) {
            // A refused block (a key the cipher cannot use) must not pass its input through as
            // output: nothing of it is written and the loop stops with the cipher's code.
            cc_mem_wipe(ecb->scratch, b);
            *output_length = done;
            return status;
        }
        cc_mem_copy(output + done, ecb->scratch, b);
    }
    *output_length = done;
    return cc_int_ok;
}

}  // namespace

int cc_ecb_encrypt_blocks(void* context, const cc_block_cipher_method_ops* cipher,
                          void* cipher_context, uint8_t* output, uint32_t* output_length,
                          const uint8_t* input, uint32_t input_length) {
    return ecb_blocks<true>(context, cipher, cipher_context, output, output_length, input,
                            input_length);
}

int cc_ecb_decrypt_blocks(void* context, const cc_block_cipher_method_ops* cipher,
                          void* cipher_context, uint8_t* output, uint32_t* output_length,
                          const uint8_t* input, uint32_t input_length) {
    return ecb_blocks<false>(context, cipher, cipher_context, output, output_length, input,
                             input_length);
}

// The two tables differ only in the blocks routine; ECB keeps no direction in its context.
const cc_mode_method_ops cc_ecb_encrypt_ops = {ecb_context_size, ecb_init,       ecb_parameter,
                                               cc_ecb_encrypt_blocks, ecb_final, ecb_block_size,
                                               ecb_context_setup};
const cc_mode_method_ops cc_ecb_decrypt_ops = {ecb_context_size, ecb_init,       ecb_parameter,
                                               cc_ecb_decrypt_blocks, ecb_final, ecb_block_size,
                                               ecb_context_setup};

// ---- block-mode handler

namespace {

// Relies on head being at the start of cc_blockmode_handler, since cc_blockmode_handler_make gives
// out &h->head.
cc_blockmode_handler* as_blockmode(cc_handler* handler) {
    return reinterpret_cast<cc_blockmode_handler*>(handler);
}

const cc_mode_method_ops* mode_ops(const cc_blockmode_handler* h) {
    return static_cast<const cc_mode_method_ops*>(h->mode.method_ops);
}
const cc_block_cipher_method_ops* block_ops(const cc_blockmode_handler* h) {
    return static_cast<const cc_block_cipher_method_ops*>(h->cipher.method_ops);
}

// Fits cc_keyed_method_setup to the setup routine signature of a slot; the chooser argument is not
// needed. block_cipher_setup does the same with the cipher's method table.
int mode_setup(cc_method_slot* slot, const void* key_info, const void* extra,
               const cc_method* method, cc_owner_context* owner, cc_caller_context* caller,
               cc_chooser) {
    return cc_keyed_method_setup<cc_mode_method_ops>(slot, key_info, extra, method, owner, caller);
}

int block_cipher_setup(cc_method_slot* slot, const void* key_info, const void* extra,
                       const cc_method* method, cc_owner_context* owner,
                       cc_caller_context* caller, cc_chooser) {
    return cc_keyed_method_setup<cc_block_cipher_method_ops>(slot, key_info, extra, method, owner,
                                                             caller);
}

// The wipe length comes from block_size, so that field must still describe this buffer.
// blockmode_init therefore calls this first and stores a new size only after the new buffer
// exists.
void free_buffer(cc_blockmode_handler* h) {
    cc_mem_wipe_free(h->buffer, 2 * h->block_size);
    h->buffer = nullptr;
    h->held = 0;
}

void blockmode_destroy(cc_handler* handler) {
    cc_blockmode_handler* h = as_blockmode(handler);
    cc_ctx_block_release(&h->mode.context);
    cc_ctx_block_release(&h->cipher.context);
    free_buffer(h);
}

int blockmode_block_size(cc_handler* handler, uint32_t* out) {
    cc_blockmode_handler* h = as_blockmode(handler);
    // The buffer exists only after a successful init, so it serves as the initialised flag.
    if (!h->buffer) return cc_err_not_initialised;
    *out = h->block_size;
    return cc_ok;
}

int blockmode_init(cc_handler* handler, uint32_t direction, cc_key* key, cc_chooser chooser,
                   cc_caller_context* caller) {
    cc_blockmode_handler* h = as_blockmode(handler);
    handler->chosen = nullptr;
    // A failed init leaves nothing to run on.
    free_buffer(h);
    h->mode.method_ops = nullptr;
    // The cipher is selected first, with the key, because its block size is what the mode is
    // checked against; the mode is selected without a key.
    int status = cc_chooser_select(handler, &h->cipher, direction, key, nullptr, chooser, caller);
    if (status != cc_ok) return status;
    uint32_t cipher_size = 0, mode_size = 0;
    status = cc_error_to_api(block_ops(h)->block_size(h->cipher.context.block, &cipher_size));
    if (status == cc_ok) {
        status = cc_chooser_select(handler, &h->mode, direction, nullptr, nullptr, chooser, caller);
    }
    if (status == cc_ok) {
        status = cc_error_to_api(mode_ops(h)->block_size(h->mode.context.block, &mode_size));
    }
    // The mode's size comes from the algorithm's info and the cipher's from its own method. If
    // they differed, update would cut blocks at the wrong places.
    if (status == cc_ok && mode_size != cipher_size) status = cc_err_malformed;
    // Keeps the 32-bit product 2 * cipher_size from wrapping, both in the allocation below and in
    // free_buffer.
    if (status == cc_ok && uint64_t(cipher_size) * 2 > UINT32_MAX) status = cc_err_malformed;
    if (status == cc_ok) {
        h->buffer = static_cast<uint8_t*>(cc_mem_alloc(2 * cipher_size));
        if (!h->buffer) status = cc_err_memory;
    }
    if (status != cc_ok) {
        // Clearing both method tables makes update refuse to run after a failed init.
        h->mode.method_ops = nullptr;
        h->cipher.method_ops = nullptr;
        return status;
    }
    h->block_size = cipher_size;
    h->held = 0;
    // Published last, so handler->chosen is set only when init has fully succeeded.
    handler->chosen = &h->cipher;
    return cc_ok;
}

int blockmode_encrypt_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                           cc_caller_context* caller) {
    return blockmode_init(handler, cc_direction_encrypt, key, chooser, caller);
}

int blockmode_decrypt_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                           cc_caller_context* caller) {
    return blockmode_init(handler, cc_direction_decrypt, key, chooser, caller);
}

// Serves both directions, since init has already bound the mode and cipher methods. With b = 8, 3
// held and 14 new bytes, 5 complete the buffered block, 8 go straight from the input and 1 is
// held, giving 16 bytes of output.
int blockmode_update(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                     uint32_t capacity, const uint8_t* input, uint32_t input_length,
                     cc_algorithm*, cc_caller_context*) {
    cc_blockmode_handler* h = as_blockmode(handler);
    *output_length = 0;
    if (!h->buffer || !mode_ops(h) || !block_ops(h)) return cc_err_not_initialised;
    const uint32_t b = h->block_size;
    const uint64_t total = uint64_t(h->held) + input_length;
    if (total < b) {
        cc_mem_copy(h->buffer + h->held, input, input_length);
        h->held = uint32_t(total);
        return cc_ok;
    }
    const uint64_t whole = total - total % b;
    // Tested before any input is taken, so the call can be repeated with a larger buffer.
    // *output_length stays 0 here and on the errors below.
    if (whole > capacity) return cc_err_output_small;
    void* mode_context = h->mode.context.block;
    void* cipher_context = h->cipher.context.block;
    uint32_t produced = 0, part = 0;
    if (h->held) {
        // total is at least b, so the input has enough bytes to complete the held block.
        const uint32_t fill = b - h->held;
        cc_mem_copy(h->buffer + h->held, input, fill);
        input += fill;
        input_length -= fill;
        const int status = mode_ops(h)->update(mode_context, block_ops(h), cipher_context, output,
                                               &part, h->buffer, b);
        if (status != cc_int_ok) return cc_error_to_api(status);
        produced = part;
        h->held = 0;
    }
    // Whole blocks go to the mode directly from the input without passing through the buffer; rest
    // may be 0.
    const uint32_t rest = input_length - input_length % b;
    const int status = mode_ops(h)->update(mode_context, block_ops(h), cipher_context,
                                           output + produced, &part, input, rest);
    if (status != cc_int_ok) return cc_error_to_api(status);
    cc_mem_copy(h->buffer, input + rest, input_length - rest);
    h->held = input_length - rest;
    *output_length = produced + part;
    return cc_ok;
}

int blockmode_final(cc_handler* handler, uint8_t*, uint32_t* output_length, uint32_t,
                    cc_algorithm*, cc_caller_context*) {
    cc_blockmode_handler* h = as_blockmode(handler);
    if (!h->buffer || !mode_ops(h)) return cc_err_not_initialised;
    // Nothing pads an incomplete block, so the total input must be a multiple of the block size.
    if (h->held) return cc_err_data_length;
    *output_length = 0;
    return cc_error_to_api(mode_ops(h)->final(h->mode.context.block));
}

// Both directions share update and final; only the init routines differ, by the direction they
// pass to the chooser.
constexpr cc_cipher_handler_ops blockmode_handler_ops = {
    blockmode_destroy,      blockmode_block_size, blockmode_encrypt_init, blockmode_decrypt_init,
    blockmode_update,       blockmode_update,     blockmode_final,        blockmode_final};

// The handler's memory comes from cc_mem_alloc uncleared, so the slot must be filled before
// anything reads it. method_ops stays null until a method has been selected.
void slot_fill(cc_method_slot* slot, const cc_alginfo_type* type, const void* value,
               cc_setup_routine setup) {
    slot->method_ops = nullptr;
    slot->info_type = type;
    slot->info_value = value;
    slot->setup = setup;
    cc_ctx_block_reset(&slot->context);
}

}  // namespace

cc_handler* cc_blockmode_handler_make(const cc_alginfo_type* type, cc_algorithm* object) {
    void* parameter = nullptr;
    // A missing parameter is not an error here: the mode slot gets null, and ecb_init later
    // answers that with cc_int_parameter.
    if (cc_info_find(object, &parameter, type) != cc_ok) parameter = nullptr;
    auto* h = static_cast<cc_blockmode_handler*>(cc_mem_alloc(sizeof(cc_blockmode_handler)));
    if (!h) return nullptr;
    // The handler keeps the address of object->owner, so the algorithm object must outlive it.
    h->head = {cc_handler_release, &object->owner, nullptr, cc_handler_family::cipher,
               &blockmode_handler_ops};
    slot_fill(&h->mode, &cc_modeinfo_ecb, parameter, mode_setup);
    slot_fill(&h->cipher, type, nullptr, block_cipher_setup);
    h->held = 0;
    // A null buffer marks the handler as not initialised, and free_buffer can be called on it
    // before the first init.
    h->buffer = nullptr;
    h->block_size = 0;
    return &h->head;
}
