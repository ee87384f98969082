// The DSA handler (one DSA method chosen at each init, the digest collected, the per-signature
// random bytes drawn from the caller's random object) and the DSA-with-SHA-1 signature handler over
// it, which hashes the data and speaks the DER signature form.
#include "cryptocore/ber/cc_ber_templates.h"
#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_cipher_handler.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/pubkey/cc_dsa.h"

namespace {

// Signing rounds before the handler gives up. A sound key needs a second round with probability
// about 2^-159; only a degenerate key (one whose every s is zero, say) gets here, and it must not
// keep the caller forever.
constexpr int sign_round_limit = 64;

// The cast holds only while head is the first member of cc_dsa_handler, so that both pointers name
// the same address.
cc_dsa_handler* as_dsa(cc_handler* handler) { return reinterpret_cast<cc_dsa_handler*>(handler); }

// Null before the first init and after a failed method selection, which is how the final and size
// calls tell that there is no method to run.
const cc_dsa_method_ops* chosen_ops(const cc_dsa_handler* handler) {
    return static_cast<const cc_dsa_method_ops*>(handler->slot.method_ops);
}

// Wipes and frees a buffer, then gives it a fresh zeroed block of the new size (518 when memory
// runs out, the size then 0). A size of 0 leaves it empty.
int resize_buffer(cc_bytes* buffer, uint32_t size) {
    cc_mem_wipe_free(buffer->data, buffer->length);
    *buffer = {nullptr, 0};
    if (size == 0) return cc_ok;
    buffer->data = static_cast<uint8_t*>(cc_mem_alloc(size));
    if (!buffer->data) return cc_err_memory;
    cc_mem_set(buffer->data, 0, size);
    buffer->length = size;
    return cc_ok;
}

// Sizes the input buffer (and, when signing, the random buffer) to what the chosen method asks.
int size_buffers(cc_dsa_handler* dsa, bool with_random) {
    // Reset before the input buffer is replaced, so that collected never exceeds input.length even
    // when a step below fails; the update relies on this.
    dsa->collected = 0;
    const cc_dsa_method_ops* ops = chosen_ops(dsa);
    uint32_t size = 0;
    int status = cc_error_to_api(ops->input_size(dsa->slot.context.block, &size));
    if (status == cc_ok) status = resize_buffer(&dsa->input, size);
    if (status != cc_ok) return status;
    // When verifying, the size stays 0, and the resize below then drops any random buffer left
    // from an earlier signing init.
    size = 0;
    if (with_random) status = cc_error_to_api(ops->random_size(dsa->slot.context.block, &size));
    if (status == cc_ok) status = resize_buffer(&dsa->random, size);
    return status;
}

// Shared body of both inits: the chooser fills the slot with a method for the key and direction,
// then the buffers are sized by asking that method. Signing is the encrypt direction and verifying
// the decrypt direction. The chosen pointer is cleared first, so a failed selection leaves the
// handler with no method.
int init_direction(cc_handler* handler, uint32_t direction, cc_key* key, cc_chooser chooser,
                   cc_caller_context* caller) {
    cc_dsa_handler* dsa = as_dsa(handler);
    handler->chosen = nullptr;
    int status = cc_chooser_select(handler, &dsa->slot, direction, key, nullptr, chooser, caller);
    if (status != cc_ok) {
        dsa->slot.method_ops = nullptr;  // nothing runs on the state of an earlier init
        return status;
    }
    handler->chosen = &dsa->slot;
    return size_buffers(dsa, direction == cc_direction_encrypt);
}

// One update function fills two entries, since collecting the digest is the same for signing and
// verifying.
constexpr cc_signature_handler_ops dsa_handler_ops = {
    cc_dsa_handler_destroy,      cc_dsa_handler_sign_init,  cc_dsa_handler_verify_init,
    cc_dsa_handler_update,       cc_dsa_handler_update,     cc_dsa_handler_sign_final,
    cc_dsa_handler_verify_final};

}  // namespace

// Builds the handler in the memory given, or allocates it when handler is null. Null comes back
// only if that allocation fails, so a call with memory of its own cannot fail.
cc_dsa_handler* cc_dsa_handler_create(cc_dsa_handler* handler, cc_owner_context* owner) {
    if (!handler) handler = static_cast<cc_dsa_handler*>(cc_mem_alloc(sizeof(cc_dsa_handler)));
    if (!handler) return nullptr;
    handler->head = {cc_handler_release, owner, nullptr, cc_handler_family::signature,
                     &dsa_handler_ops};
    handler->slot.method_ops = nullptr;
    handler->slot.info_type = &cc_alginfo_dsa_op;
    handler->slot.info_value = nullptr;
    handler->slot.setup = cc_dsa_handler_setup;
    cc_ctx_block_reset(&handler->slot.context);
    // Both buffers must start out empty: the first init and the destroy call hand the old pointer
    // and length to the wipe-and-free.
    handler->input = {nullptr, 0};
    handler->random = {nullptr, 0};
    handler->collected = 0;
    return handler;
}

// Releases what hangs off the handler but not the handler's own memory, so it also serves a DSA
// part embedded in a larger handler.
void cc_dsa_handler_destroy(cc_handler* handler) {
    cc_dsa_handler* dsa = as_dsa(handler);
    resize_buffer(&dsa->input, 0);
    resize_buffer(&dsa->random, 0);
    cc_ctx_block_release(&dsa->slot.context);
}

int cc_dsa_handler_sign_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                             cc_caller_context* caller) {
    return init_direction(handler, cc_direction_encrypt, key, chooser, caller);
}

int cc_dsa_handler_verify_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                               cc_caller_context* caller) {
    return init_direction(handler, cc_direction_decrypt, key, chooser, caller);
}

// Appends to the digest; data may come in several pieces. Before an init the input buffer has
// length 0, so any nonempty piece is refused.
int cc_dsa_handler_update(cc_handler* handler, const uint8_t* data, uint32_t length,
                          cc_caller_context*) {
    cc_dsa_handler* dsa = as_dsa(handler);
    // Comparing with the room left avoids a sum that could wrap. With a 20-byte buffer and 15
    // bytes collected the room is 5, so a piece of 6 is refused whole and nothing is copied.
    if (length > dsa->input.length - dsa->collected) return cc_err_data_length;
    cc_mem_copy(dsa->input.data + dsa->collected, data, length);
    dsa->collected += length;
    return cc_ok;
}

// Signs the collected digest, running the method again for as long as it answers cc_int_retry. On
// success the collected count returns to 0, so another digest can be signed without a new init; on
// failure the digest stays collected.
int cc_dsa_handler_sign_final(cc_handler* handler, uint8_t* signature, uint32_t* signature_length,
                              uint32_t capacity, cc_algorithm* random, cc_caller_context* caller) {
    cc_dsa_handler* dsa = as_dsa(handler);
    const cc_dsa_method_ops* ops = chosen_ops(dsa);
    if (!ops) return cc_err_not_initialised;
    // Starting with the retry code lets the first round run; if the last round still ends with it,
    // it is translated to an API error like any other failure.
    int status = cc_int_retry;
    for (int round = 0; round < sign_round_limit && status == cc_int_retry; ++round) {
        // A method that asks for no random bytes leaves the length at 0, and the caller's random
        // object is then not used.
        if (dsa->random.length) {
            // Drawn anew in each round, because a DSA per-signature secret that gave an unusable r
            // or s has to be replaced, not tried again.
            const int drawn = cc_random_generate(random, dsa->random.data, dsa->random.length, caller);
            if (drawn != cc_ok) {
                // A failed draw may have filled part of the buffer, so it is wiped on this exit
                // too.
                cc_mem_wipe(dsa->random.data, dsa->random.length);
                return drawn;
            }
        }
        status = ops->sign(dsa->slot.context.block, signature, signature_length, capacity,
                           dsa->input.data, dsa->collected, dsa->random.data, caller);
    }
    // Whoever learns the per-signature secret of a DSA signature can compute the private key from
    // it, so the bytes do not outlive the call, whether it succeeded or not.
    cc_mem_wipe(dsa->random.data, dsa->random.length);
    if (status != cc_int_ok) return cc_error_to_api(status);
    dsa->collected = 0;
    return cc_ok;
}

int cc_dsa_handler_verify_final(cc_handler* handler, const uint8_t* signature, uint32_t length,
                                cc_algorithm*, cc_caller_context* caller) {
    cc_dsa_handler* dsa = as_dsa(handler);
    const cc_dsa_method_ops* ops = chosen_ops(dsa);
    if (!ops) return cc_err_not_initialised;
    // The method reports two things: its status says whether the check could be run, valid says
    // whether the signature matched.
    int valid = 0;
    const int status = ops->verify(dsa->slot.context.block, &valid, dsa->input.data, dsa->collected,
                                   signature, length, caller);
    if (status != cc_int_ok) return cc_error_to_api(status);
    // Cleared for a mismatch as well as a match; only an error from the method leaves the digest
    // collected.
    dsa->collected = 0;
    return valid ? cc_ok : cc_err_signature;
}

int cc_dsa_handler_input_size(cc_handler* handler, uint32_t* out) {
    cc_dsa_handler* dsa = as_dsa(handler);
    const cc_dsa_method_ops* ops = chosen_ops(dsa);
    if (!ops) return cc_err_not_initialised;
    return cc_error_to_api(ops->input_size(dsa->slot.context.block, out));
}

// Called through the setup pointer of the slot; it ties the generic keyed setup to the DSA
// operation table type and has no use for the chooser.
int cc_dsa_handler_setup(cc_method_slot* slot, const void* key_info, const void* extra,
                         const cc_method* method, cc_owner_context* owner,
                         cc_caller_context* caller, cc_chooser) {
    return cc_keyed_method_setup<cc_dsa_method_ops>(slot, key_info, extra, method, owner, caller);
}

cc_handler* cc_dsa_make_handler(const cc_alginfo_type*, cc_algorithm* object) {
    cc_dsa_handler* handler = cc_dsa_handler_create(nullptr, &object->owner);
    return handler ? &handler->head : nullptr;
}

// ---- DSA with SHA-1

namespace {

cc_dsa_sha1_handler* as_dsa_sha1(cc_handler* handler) {
    return reinterpret_cast<cc_dsa_sha1_handler*>(handler);
}

const cc_digest_handler_ops* digest_part(cc_dsa_sha1_handler* handler) {
    return static_cast<const cc_digest_handler_ops*>(handler->digest.head.ops);
}

// The digest and DSA parts are embedded in the one allocation, so only their contexts and buffers
// are released here.
void dsa_sha1_destroy(cc_handler* handler) {
    cc_dsa_sha1_handler* h = as_dsa_sha1(handler);
    resize_buffer(&h->signature, 0);
    cc_ctx_block_release(&h->digest.slot.context);
    cc_dsa_handler_destroy(&h->dsa.head);
}

// The DSA part's init, then the digest part's and the signature buffer for r and s.
int dsa_sha1_init(cc_handler* handler, cc_key* key, cc_chooser chooser, cc_caller_context* caller,
                  int (*dsa_init)(cc_handler*, cc_key*, cc_chooser, cc_caller_context*)) {
    cc_dsa_sha1_handler* h = as_dsa_sha1(handler);
    handler->chosen = nullptr;
    int status = dsa_init(&h->dsa.head, key, chooser, caller);
    if (status != cc_ok) return status;
    // The outer handler has no slot of its own for the signature method, so it shows the one
    // chosen by its DSA part.
    handler->chosen = &h->dsa.slot;
    status = digest_part(h)->init(&h->digest.head, nullptr, chooser, caller);
    // The method's input size doubles as the width of r and of s: with 20 bytes the buffer below
    // takes 40, r at offsets 0 to 19 and s at 20 to 39.
    if (status == cc_ok) status = cc_dsa_handler_input_size(&h->dsa.head, &h->value_length);
    if (status == cc_ok) status = resize_buffer(&h->signature, 2 * h->value_length);
    return status;
}

int dsa_sha1_sign_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                       cc_caller_context* caller) {
    return dsa_sha1_init(handler, key, chooser, caller, cc_dsa_handler_sign_init);
}

int dsa_sha1_verify_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                         cc_caller_context* caller) {
    return dsa_sha1_init(handler, key, chooser, caller, cc_dsa_handler_verify_init);
}

int dsa_sha1_update(cc_handler* handler, const uint8_t* data, uint32_t length,
                    cc_caller_context* caller) {
    cc_dsa_sha1_handler* h = as_dsa_sha1(handler);
    // Message data goes to the digest part alone; the DSA part sees nothing until the final call
    // hands it the finished digest.
    return digest_part(h)->update(&h->digest.head, data, length, caller);
}

// Digest final into a local buffer, handed to the DSA part; the buffer is wiped by the caller.
int digest_into_dsa(cc_dsa_sha1_handler* h, uint8_t (&digest)[cc_dsa_digest_length],
                    cc_caller_context* caller) {
    uint32_t length = 0;
    const int status =
        digest_part(h)->final(&h->digest.head, digest, &length, sizeof digest, caller);
    // The DSA update still checks the room, so a digest longer than the method's input size ends
    // in cc_err_data_length.
    return status == cc_ok ? cc_dsa_handler_update(&h->dsa.head, digest, length, caller) : status;
}

// The DSA part writes r and s side by side into the handler's own buffer, and only the DER form
// made from them reaches the caller's output.
int dsa_sha1_sign_final(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                        uint32_t capacity, cc_algorithm* random, cc_caller_context* caller) {
    cc_dsa_sha1_handler* h = as_dsa_sha1(handler);
    uint8_t digest[cc_dsa_digest_length];
    int status = digest_into_dsa(h, digest, caller);
    uint32_t signed_length = 0;
    if (status == cc_ok) {
        status = cc_dsa_handler_sign_final(&h->dsa.head, h->signature.data, &signed_length,
                                           h->signature.length, random, caller);
    }
    if (status == cc_ok) {
        // Views into the signature buffer, not copies; both have the full fixed width.
        cc_bytes r{h->signature.data, h->value_length};
        cc_bytes s{h->signature.data + h->value_length, h->value_length};
        void* values[] = {nullptr, &r, &s};
        status = cc_ber_error_to_api(cc_ber_encode_fixed(cc_ber_tmpl_dsa_signature, nullptr, values,
                                                         output, capacity, output_length));
    }
    cc_mem_wipe(digest, sizeof digest);
    return status;
}

int dsa_sha1_verify_final(cc_handler* handler, const uint8_t* signature, uint32_t length,
                          cc_algorithm* random, cc_caller_context* caller) {
    cc_dsa_sha1_handler* h = as_dsa_sha1(handler);
    // The buffer exists only after an init has sized it, and the decoder is about to write into
    // it.
    if (!h->signature.data) return cc_err_not_initialised;
    // Here the two views are destinations: decoding fills the halves of the buffer, which the DSA
    // part then reads as one raw signature.
    cc_bytes r{h->signature.data, h->value_length};
    cc_bytes s{h->signature.data + h->value_length, h->value_length};
    void* fields[] = {nullptr, &r, &s};
    uint32_t consumed = 0;
    // Bytes after the SEQUENCE are refused too: one signature has one encoding.
    if (!signature ||
        cc_ber_decode(cc_ber_tmpl_dsa_signature, nullptr, signature, length, &consumed, fields) != 0 ||
        consumed != length) {
        // An encoding that does not parse gets the same status as a signature that does not match.
        return cc_err_signature;
    }
    uint8_t digest[cc_dsa_digest_length];
    int status = digest_into_dsa(h, digest, caller);
    if (status == cc_ok) {
        // The length passed is that of the raw r and s pair, not that of the DER input.
        status = cc_dsa_handler_verify_final(&h->dsa.head, h->signature.data, h->signature.length,
                                             random, caller);
    }
    cc_mem_wipe(digest, sizeof digest);
    return status;
}

constexpr cc_signature_handler_ops dsa_sha1_ops = {
    dsa_sha1_destroy, dsa_sha1_sign_init,  dsa_sha1_verify_init, dsa_sha1_update,
    dsa_sha1_update,  dsa_sha1_sign_final, dsa_sha1_verify_final};

}  // namespace

cc_handler* cc_dsa_sha1_handler_make(const cc_alginfo_type*, cc_algorithm* object) {
    auto* h = static_cast<cc_dsa_sha1_handler*>(cc_mem_alloc(sizeof(cc_dsa_sha1_handler)));
    if (!h) return nullptr;
    h->head = {cc_handler_release, &object->owner, nullptr, cc_handler_family::signature,
               &dsa_sha1_ops};
    h->signature = {nullptr, 0};
    h->value_length = 0;
    const void* sha1 = nullptr;
    cc_alginfo_sha1(&sha1);
    cc_digest_handler_fill(&h->digest, &object->owner, static_cast<const cc_alginfo_type*>(sha1));
    // Built in place inside this allocation, so the result needs no check.
    cc_dsa_handler_create(&h->dsa, &object->owner);
    return &h->head;
}
