/*
 * Pads, runs and unpads single RSA blocks in the PKCS#1 type 1 and type 2 layouts, and builds
 * signatures over a DigestInfo on top of them. A PKCS#1 handler collects its input in one block
 * buffer, and its final call pads or unpads there around one run of the RSA method. The signature
 * handler digests its data, then either has the private handler sign the encoded DigestInfo or
 * compares the block the public handler recovered with one it rebuilds. Init has to come first,
 * because it allocates the buffer that update and the finals refuse to work without.
 */
#include "cryptocore/pubkey/cc_pkcs1.h"

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_mem.h"

namespace {

// PS holds at least 8 bytes: data of at most k - 11 bytes.
constexpr uint32_t overhead = 11;
// The smallest block a PKCS#1 handler runs on.
constexpr uint32_t smallest_block = 12;
// The DigestInfo buffer and the digest buffer of the signature handler.
constexpr uint32_t digestinfo_capacity = 512;
constexpr uint32_t digest_capacity = 64;

// The cast holds as long as the generic head sits at offset 0 of the record, so cipher must stay
// its first member.
cc_pkcs1_handler* as_pkcs1(cc_handler* handler) { return reinterpret_cast<cc_pkcs1_handler*>(handler); }

// ---- constant-time masks: all ones or all zeros

uint32_t mask_if_zero(uint32_t x) { return 0u - uint32_t((uint64_t(x) - 1) >> 63); }
// The borrow of a - b decides: 7 below 10 gives all ones, 10 below 10 gives zero, so equality does
// not count as below.
uint32_t mask_if_below(uint32_t a, uint32_t b) { return 0u - uint32_t((uint64_t(a) - b) >> 63); }

// Writes 00 01 FF..FF 00 D into a k-byte block (k >= length + 3); D may lie inside the block.
void type1_block(uint8_t* block, uint32_t k, const uint8_t* data, uint32_t length) {
    // The data moves first, since it may start at block[0], where the header is about to be
    // written. With k = 128 and length = 51 it lands at index 77, FF fills indexes 2 to 75 and the
    // separator goes to 76.
    cc_mem_move(block + k - length, data, length);
    block[0] = 0x00;
    block[1] = 0x01;
    // Callers check k >= length + 3 beforehand; otherwise this unsigned count would wrap to a huge
    // value.
    cc_mem_set(block + 2, 0xFF, k - length - 3);
    block[k - length - 1] = 0x00;
}

// ---- buffer sizing after an init

int size_buffer(cc_pkcs1_handler* handler, bool encrypting) {
    // The block size is known once the cipher init has taken the key, so this runs after it. For k
    // = 128 an encryption accepts 117 bytes and a decryption the full 128.
    uint32_t k = 0;
    const int status = cc_cipher_handler_block_size(&handler->cipher.head, &k);
    if (status != cc_ok) return status;
    // Also keeps k - overhead from reaching zero or wrapping: the smallest block, 12, leaves room
    // for one byte.
    if (k < smallest_block) return cc_err_not_available;
    handler->maximum_input = encrypting ? k - overhead : k;
    handler->buffered = 0;
    // Wiped before the resize, because a reallocation may move the buffer and leave the old bytes
    // behind.
    if (handler->block) cc_mem_wipe(handler->block, handler->block_size);
    handler->block = static_cast<uint8_t*>(cc_mem_realloc(handler->block, k));
    if (!handler->block) {
        // With block null and its size zero, update and the finals answer cc_err_not_initialised
        // until an init succeeds.
        handler->block_size = 0;
        return cc_err_memory;
    }
    handler->block_size = k;
    return cc_ok;
}

// Runs the RSA method on the buffered bytes into output (capacity bytes); its length in *length.
int run_method(cc_pkcs1_handler* handler, uint8_t* output, uint32_t* length, uint32_t capacity,
               cc_algorithm* random, cc_caller_context* caller) {
    cc_handler* head = &handler->cipher.head;
    *length = 0;
    // The whole result has to come out of this one update, since the final below gets no output
    // space. In cc_pkcs1_final_decrypt output is the block buffer itself, so the method must also
    // cope with working in place.
    int status = cc_cipher_handler_update(head, output, length, capacity, handler->block,
                                          handler->buffered, random, caller);
    uint32_t none = 0;
    if (status == cc_ok) status = cc_cipher_handler_final(head, nullptr, &none, 0, random, caller);
    // Reset on failure too, so the next message starts at the beginning of the block.
    handler->buffered = 0;
    return status;
}

// The decrypt finals after the raw block lies in the block buffer: unpad, check, copy out.
int unpad_to_output(cc_pkcs1_handler* handler, uint32_t decrypted, uint8_t* output,
                    uint32_t* output_length, uint32_t capacity) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int status = handler->padding->unpad(handler, &data, &length, decrypted);
    if (status != cc_ok) return status;
    // Sets the minimum padding for type 1, whose unpad accepts any run of FF. In a full block a
    // separator at index i leaves k - i - 1 bytes, so at most k - 11 bytes means i >= 10, that is
    // 8 or more padding bytes.
    if (length > handler->block_size - overhead) return cc_err_malformed;
    *output_length = length;
    // The length is stored before this test, so a caller whose buffer is too small still learns
    // the size needed.
    if (capacity < length) return cc_err_output_small;
    cc_mem_move(output, data, length);
    return cc_ok;
}

// The public key encrypts with random type 2 padding and recovers type 1 signature blocks; the
// private key does the reverse, so the two tables mirror each other.
constexpr cc_pkcs1_padding public_padding = {cc_pkcs1_pad_type2, cc_pkcs1_unpad_type1};
constexpr cc_pkcs1_padding private_padding = {cc_pkcs1_pad_type1, cc_pkcs1_unpad_type2};

constexpr cc_cipher_handler_ops pkcs1_ops = {
    cc_pkcs1_destroy, cc_pkcs1_no_size,       cc_pkcs1_init_encrypt,  cc_pkcs1_init_decrypt,
    cc_pkcs1_update,  cc_pkcs1_update,        cc_pkcs1_final_encrypt, cc_pkcs1_final_decrypt};
// Differs from pkcs1_ops in the decrypt final alone, which here leaves the raw block in the
// buffer.
constexpr cc_cipher_handler_ops pkcs1_verify_ops = {
    cc_pkcs1_destroy, cc_pkcs1_no_size,       cc_pkcs1_init_encrypt,  cc_pkcs1_init_decrypt,
    cc_pkcs1_update,  cc_pkcs1_update,        cc_pkcs1_final_encrypt, cc_pkcs1_final_decrypt_copy};

cc_pkcs1_handler* pkcs1_create(cc_pkcs1_handler* handler, cc_owner_context* owner,
                               const cc_alginfo_type* type, const cc_pkcs1_padding* padding) {
    // A caller may pass storage of its own, as the signature handler does with its embedded
    // handlers; null asks for an allocation, and its failure is the one way to get null back.
    const bool allocated = !handler;
    if (allocated) handler = static_cast<cc_pkcs1_handler*>(cc_mem_alloc(sizeof(cc_pkcs1_handler)));
    if (!handler) return nullptr;
    cc_cipher_handler_init(&handler->cipher, owner, type, nullptr);
    // Set after cc_cipher_handler_init, so that the PKCS#1 table is the one that stays in the
    // head.
    handler->cipher.head.ops = &pkcs1_ops;
    // A null block marks a handler that has had no successful init, and lets the first size_buffer
    // call skip its wipe.
    handler->block = nullptr;
    handler->block_size = 0;
    handler->buffered = 0;
    handler->maximum_input = 0;
    handler->padding = padding;
    return handler;
}

}  // namespace

// ---- PKCS#1 handlers

cc_pkcs1_handler* cc_pkcs1_public_create(cc_pkcs1_handler* handler, cc_owner_context* owner) {
    return pkcs1_create(handler, owner, &cc_alginfo_rsa_public_op, &public_padding);
}

cc_pkcs1_handler* cc_pkcs1_private_create(cc_pkcs1_handler* handler, cc_owner_context* owner) {
    return pkcs1_create(handler, owner, &cc_alginfo_rsa_private_op, &private_padding);
}

// Affects calls made through the ops table; cc_rsa_signature_verify_final calls the copying final
// directly.
void cc_pkcs1_set_verify_form(cc_pkcs1_handler* handler) { handler->cipher.head.ops = &pkcs1_verify_ops; }

void cc_pkcs1_destroy(cc_handler* handler) {
    cc_pkcs1_handler* pkcs1 = as_pkcs1(handler);
    // The wipe needs the old size, so pointer and size are cleared afterwards.
    cc_mem_wipe_free(pkcs1->block, pkcs1->block_size);
    pkcs1->block = nullptr;
    pkcs1->block_size = 0;
    cc_cipher_handler_destroy(handler);
}

int cc_pkcs1_no_size(cc_handler*, uint32_t*) { return cc_err_not_available; }

int cc_pkcs1_init_encrypt(cc_handler* handler, cc_key* key, cc_chooser chooser,
                          cc_caller_context* caller) {
    // The buffer is sized only after the key is accepted, because the key determines the block
    // size.
    const int status = cc_cipher_handler_init_encrypt(handler, key, chooser, caller);
    return status == cc_ok ? size_buffer(as_pkcs1(handler), true) : status;
}

int cc_pkcs1_init_decrypt(cc_handler* handler, cc_key* key, cc_chooser chooser,
                          cc_caller_context* caller) {
    const int status = cc_cipher_handler_init_decrypt(handler, key, chooser, caller);
    return status == cc_ok ? size_buffer(as_pkcs1(handler), false) : status;
}

// Only collects input and reports zero output bytes; all RSA work waits for the final call.
int cc_pkcs1_update(cc_handler* handler, uint8_t*, uint32_t* output_length, uint32_t,
                    const uint8_t* input, uint32_t input_length, cc_algorithm*, cc_caller_context*) {
    cc_pkcs1_handler* pkcs1 = as_pkcs1(handler);
    if (output_length) *output_length = 0;
    if (!pkcs1->block) return cc_err_not_initialised;
    // Summed in 64 bits: 100 buffered bytes plus a length of 0xFFFFFFF0 would wrap to 84 in 32
    // bits and pass. A refused call leaves the bytes collected so far as they were.
    if (uint64_t(pkcs1->buffered) + input_length > pkcs1->maximum_input) return cc_err_data_length;
    cc_mem_copy(pkcs1->block + pkcs1->buffered, input, input_length);
    pkcs1->buffered += input_length;
    return cc_ok;
}

int cc_pkcs1_final_encrypt(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                           uint32_t capacity, cc_algorithm* random, cc_caller_context* caller) {
    cc_pkcs1_handler* pkcs1 = as_pkcs1(handler);
    if (!pkcs1->block) return cc_err_not_initialised;
    int status = pkcs1->padding->pad(pkcs1, random, caller);
    if (status == cc_ok) {
        // Padding has filled the block from end to end, so the method must get all k bytes rather
        // than the message length.
        pkcs1->buffered = pkcs1->block_size;
        status = run_method(pkcs1, output, output_length, capacity, random, caller);
    }
    // The padded block holds the message: gone on every path.
    pkcs1->buffered = 0;
    cc_mem_wipe(pkcs1->block, pkcs1->block_size);
    return status;
}

int cc_pkcs1_final_decrypt(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                           uint32_t capacity, cc_algorithm* random, cc_caller_context* caller) {
    cc_pkcs1_handler* pkcs1 = as_pkcs1(handler);
    if (!pkcs1->block) return cc_err_not_initialised;
    uint32_t decrypted = 0;
    // Decrypts in place: the ciphertext in the block is replaced by the raw padded block, which
    // unpad_to_output then reads.
    int status = run_method(pkcs1, pkcs1->block, &decrypted, pkcs1->block_size, random, caller);
    if (status == cc_ok) status = unpad_to_output(pkcs1, decrypted, output, output_length, capacity);
    // Comes after the copy to output, since the unpadded data is a pointer into this block, and
    // runs on failure as well.
    cc_mem_wipe(pkcs1->block, pkcs1->block_size);
    return status;
}

int cc_pkcs1_final_decrypt_copy(cc_handler* handler, uint8_t* output, uint32_t* output_length,
                                uint32_t capacity, cc_algorithm* random,
                                cc_caller_context* caller) {
    cc_pkcs1_handler* pkcs1 = as_pkcs1(handler);
    if (!pkcs1->block) return cc_err_not_initialised;
    uint32_t decrypted = 0;
    // The raw block goes to output first, so capacity has to cover the padded block and not just
    // the data inside it.
    int status = run_method(pkcs1, output, &decrypted, capacity, random, caller);
    if (status != cc_ok) return status;
    // The raw block stays in the block buffer for a caller that checks it whole.
    cc_mem_copy(pkcs1->block, output, decrypted);
    return unpad_to_output(pkcs1, decrypted, output, output_length, capacity);
}

int cc_pkcs1_pad_type1(cc_pkcs1_handler* handler, cc_algorithm*, cc_caller_context*) {
    const uint32_t k = handler->block_size;
    const uint32_t length = handler->buffered;
    // The 3 bytes are 00, 01 and the separator. In a handler set up to encrypt, maximum_input
    // already keeps length at k - 11 or less.
    if (k < length + 3) return cc_err_data_length;
    type1_block(handler->block, k, handler->block, length);
    return cc_ok;
}

int cc_pkcs1_pad_type2(cc_pkcs1_handler* handler, cc_algorithm* random, cc_caller_context* caller) {
    const uint32_t k = handler->block_size;
    const uint32_t length = handler->buffered;
    uint8_t* block = handler->block;
    if (k < length + 3) return cc_err_data_length;
    // Moved before the padding is written, because the message starts at block[0]. With k = 128
    // and length = 16 the random bytes take indexes 2 to 110, the separator 111 and the message
    // 112 onwards.
    cc_mem_move(block + k - length, block, length);
    block[0] = 0x00;
    block[1] = 0x02;
    for (uint32_t i = 2; i < k - length - 1; ++i) {
        // A zero byte is drawn again, since unpadding takes the first zero after the header as the
        // separator and would cut the message in the wrong place.
        do {
            const int status = cc_random_generate(random, block + i, 1, caller);
            // Leaves a half-padded block behind; cc_pkcs1_final_encrypt wipes it.
            if (status != cc_ok) return status;
        } while (block[i] == 0);
    }
    block[k - length - 1] = 0x00;
    return cc_ok;
}

int cc_pkcs1_unpad_type1(cc_pkcs1_handler* handler, const uint8_t** data, uint32_t* data_length,
                         uint32_t length) {
    const uint8_t* block = handler->block;
    if (length < 2 || block[0] != 0x00 || block[1] != 0x01) return cc_err_malformed;
    uint32_t i = 2;
    while (i < length && block[i] == 0xFF) ++i;
    // Catches both a run of FF up to the end and a foreign byte within it. For a 128-byte block
    // with the separator at 76, the data starts at 77 and is 51 bytes long; a separator in the
    // last byte gives empty data.
    if (i >= length || block[i] != 0x00) return cc_err_malformed;
    *data = block + i + 1;
    *data_length = length - i - 1;
    return cc_ok;
}

int cc_pkcs1_unpad_type2(cc_pkcs1_handler* handler, const uint8_t** data, uint32_t* data_length,
                         uint32_t length) {
    const uint8_t* block = handler->block;
    if (length < overhead) return cc_err_malformed;  // the length is public: the block size
    // Both header bytes fold into one mask instead of returning early, so the time taken does not
    // show which check failed.
    uint32_t good = mask_if_zero(block[0]) & mask_if_zero(block[1] ^ 0x02u);
    uint32_t found = 0;
    uint32_t separator = 0;
    for (uint32_t i = 2; i < length; ++i) {
        const uint32_t zero = mask_if_zero(block[i]);
        // Only the first zero byte adds its index, as found is all ones from then on: zeros at 20
        // and 40 leave separator at 20. The loop runs to the end of the block wherever the
        // separator is.
        separator |= i & zero & ~found;
        found |= zero;
    }
    // A block without a zero byte leaves found at 0 and so fails.
    good &= found;
    // At least 8 padding bytes: the separator at index 10 or later.
    good &= ~mask_if_below(separator, 2 + 8);
    // Every failure gives the same answer, and the data never exceeds what the block can hold.
    *data = block + (separator & good) + (1 & good);
    *data_length = (length - separator - 1) & good;
    // Selects the status without a branch and relies on cc_ok being zero. In a good 128-byte block
    // with the separator at 111, the data starts at 112 and is 16 bytes long; a bad one yields the
    // block start and length 0.
    return int(uint32_t(cc_err_malformed) & ~good);
}

// ---- DigestInfo

namespace {

// The AlgorithmIdentifier SEQUENCE is taken and written whole, as one complete encoding.
const cc_ber_template_entry digestinfo_template[] = {
    {cc_ber_tag_sequence, nullptr, nullptr, 0, "DigestInfo"},
    {cc_ber_tag_sequence, nullptr, nullptr, 1, "digestAlgorithm"},
    {cc_ber_end, nullptr, nullptr, 0, nullptr},
    {cc_ber_tag_octet_string, cc_ber_get_contents, cc_ber_put_contents, 2, "digest"},
    {cc_ber_end, nullptr, nullptr, 0, nullptr},
};

}  // namespace

int cc_digestinfo_encode(uint8_t* buffer, uint32_t* length, uint32_t capacity,
                         const cc_bytes* algorithm_identifier, const cc_bytes* digest) {
    cc_bytes identifier = *algorithm_identifier;
    cc_bytes value = *digest;
    // The slots follow the index column of the template: 0 is the outer SEQUENCE, which takes no
    // value, 1 the identifier and 2 the digest.
    void* values[] = {nullptr, &identifier, &value};
    return cc_ber_error_to_api(
        cc_ber_encode_fixed(digestinfo_template, nullptr, values, buffer, capacity, length));
}

int cc_digestinfo_decode(cc_bytes* algorithm_identifier, cc_bytes* digest, const uint8_t* encoding,
                         uint32_t length) {
    void* fields[] = {nullptr, algorithm_identifier, digest};
    return cc_ber_error_to_api(
        cc_ber_decode(digestinfo_template, nullptr, encoding, length, nullptr, fields));
}

// ---- the RSA signature handler

namespace {

// Needs head to be the first member, since cc_rsa_signature_make hands out its address as the
// generic handler.
cc_rsa_signature_handler* as_signature(cc_handler* handler) {
    return reinterpret_cast<cc_rsa_signature_handler*>(handler);
}

const cc_digest_handler_ops* digest_ops(cc_rsa_signature_handler* handler) {
    return static_cast<const cc_digest_handler_ops*>(handler->digest.head.ops);
}

// Signing and verifying share one update, because both just digest the data.
constexpr cc_signature_handler_ops signature_ops = {
    cc_rsa_signature_destroy,    cc_rsa_signature_sign_init, cc_rsa_signature_verify_init,
    cc_rsa_signature_update,     cc_rsa_signature_update,    cc_rsa_signature_sign_final,
    cc_rsa_signature_verify_final};

// What both finals work with: the digest, the DigestInfo buffer and a temporary object that
// yields the digest's AlgorithmIdentifier. Everything is wiped and freed when it goes.
struct final_state {
    uint8_t digest[digest_capacity] = {};
    uint32_t digest_length = 0;
    uint8_t* buffer = nullptr;
    cc_algorithm* temporary = nullptr;

    // Runs on every return from the finals, also when begin stopped halfway, hence the test on
    // temporary.
    ~final_state() {
        cc_mem_wipe(digest, sizeof digest);
        cc_mem_wipe_free(buffer, digestinfo_capacity);
        if (temporary) cc_algorithm_destroy(&temporary);
    }

    // Allocates, finishes the digest and sets the temporary object up for the digest type.
    int begin(cc_rsa_signature_handler* handler, cc_caller_context* caller) {
        // The buffer and the temporary object come before the digest is finished, so failing to
        // get them leaves the running digest untouched.
        buffer = static_cast<uint8_t*>(cc_mem_alloc(digestinfo_capacity));
        if (!buffer) return cc_err_memory;
        int status = cc_algorithm_create(&temporary);
        if (status != cc_ok) return status;
        status = digest_ops(handler)->final(&handler->digest.head, digest, &digest_length,
                                            sizeof digest, caller);
        if (status != cc_ok) return status;
        // The digest type comes from the identifier type, so the related entry of identifier_type
        // must describe the same digest as the digest_type given to cc_rsa_signature_create.
        const cc_alginfo_type* digest_type = handler->identifier->related;
        return digest_type->ops->add_info(digest_type, temporary, nullptr);
    }

    // The DER AlgorithmIdentifier of the digest (with NULL parameters).
    int identifier(cc_rsa_signature_handler* handler, cc_bytes** out) {
        // Needs a successful begin, which puts the digest type into temporary; the answer is read
        // back from that object, so use it while the state exists.
        void* info = nullptr;
        const int status = handler->identifier->ops->get_info(handler->identifier, &info, temporary);
        if (status == cc_ok) *out = static_cast<cc_bytes*>(info);
        return status;
    }
};

// Constant-time equality of two byte strings of the same length.
bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
    uint8_t difference = 0;
    // Differences are gathered without an early exit, so the time does not tell where the first
    // one lies. Callers must make sure both strings hold length bytes.
    for (uint32_t i = 0; i < length; ++i) difference |= uint8_t(a[i] ^ b[i]);
    return difference == 0;
}

// 1 when the block is the type-1 block of the DigestInfo over the identifier and the digest.
int block_matches(const uint8_t* block, uint32_t k, const cc_bytes& identifier,
                  const uint8_t* digest, uint32_t digest_length, uint8_t* scratch) {
    cc_bytes value{const_cast<uint8_t*>(digest), digest_length};
    uint32_t length = 0;
    // The scratch buffer first takes the DigestInfo and is then expanded in place to k bytes, so
    // it must hold digestinfo_capacity bytes and k bytes as well.
    int status = cc_digestinfo_encode(scratch, &length, digestinfo_capacity, &identifier, &value);
    if (status != cc_ok) return status;
    if (length + 3 > k) return cc_err_signature;
    type1_block(scratch, k, scratch, length);
    // A match gives cc_ok and a difference cc_err_signature, the status on which the verify final
    // tries its second form; encoding errors pass through unchanged.
    return same_bytes(scratch, block, k) ? cc_ok : cc_err_signature;
}

}  // namespace

cc_rsa_signature_handler* cc_rsa_signature_create(cc_rsa_signature_handler* handler,
                                                  cc_owner_context* owner,
                                                  const cc_alginfo_type* digest_type,
                                                  const cc_alginfo_type* identifier_type) {
    if (!handler) {
        handler = static_cast<cc_rsa_signature_handler*>(cc_mem_alloc(sizeof(cc_rsa_signature_handler)));
    }
    if (!handler) return nullptr;
    handler->head = {cc_handler_release, owner, nullptr, cc_handler_family::signature, &signature_ops};
    cc_digest_handler_fill(&handler->digest, owner, digest_type);
    // Both PKCS#1 handlers are embedded in the record, so these calls allocate nothing and their
    // results need no check. The init call later picks the one to use.
    cc_pkcs1_public_create(&handler->public_handler, owner);
    cc_pkcs1_set_verify_form(&handler->public_handler);
    cc_pkcs1_private_create(&handler->private_handler, owner);
    handler->identifier = identifier_type;
    return handler;
}

cc_handler* cc_rsa_signature_make(const cc_alginfo_type* type, cc_algorithm* object) {
    const auto* digest = static_cast<const cc_rsa_signature_digest*>(type->extra);
    cc_rsa_signature_handler* handler =
        cc_rsa_signature_create(nullptr, &object->owner, digest->digest, digest->identifier);
    return handler ? &handler->head : nullptr;
}

void cc_rsa_signature_destroy(cc_handler* handler) {
    cc_rsa_signature_handler* signature = as_signature(handler);
    // Both PKCS#1 handlers are torn down whichever one was used; the record itself is not released
    // here.
    cc_ctx_block_release(&signature->digest.slot.context);
    cc_pkcs1_destroy(&signature->public_handler.cipher.head);
    cc_pkcs1_destroy(&signature->private_handler.cipher.head);
}

namespace {

// Digest init (a keyless digest method from the same chooser), then the PKCS#1 handler's init.
int signature_init(cc_handler* handler, cc_pkcs1_handler* pkcs1,
                   int (*init)(cc_handler*, cc_key*, cc_chooser, cc_caller_context*), cc_key* key,
                   cc_chooser chooser, cc_caller_context* caller) {
    cc_rsa_signature_handler* signature = as_signature(handler);
    // Cleared first and set again only after both inits succeed, so a failed init leaves no method
    // marked as chosen.
    handler->chosen = nullptr;
    int status = digest_ops(signature)->init(&signature->digest.head, nullptr, chooser, caller);
    if (status == cc_ok) status = init(&pkcs1->cipher.head, key, chooser, caller);
    if (status == cc_ok) handler->chosen = &pkcs1->cipher.slot;
    return status;
}

}  // namespace

int cc_rsa_signature_sign_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                               cc_caller_context* caller) {
    // Signing is an encryption with the private key: type 1 padding, with room for k - 11 bytes of
    // DigestInfo.
    return signature_init(handler, &as_signature(handler)->private_handler, cc_pkcs1_init_encrypt,
                          key, chooser, caller);
}

int cc_rsa_signature_verify_init(cc_handler* handler, cc_key* key, cc_chooser chooser,
                                 cc_caller_context* caller) {
    // Verifying is a decryption with the public key, whose input limit is k, so a full-length
    // signature fits.
    return signature_init(handler, &as_signature(handler)->public_handler, cc_pkcs1_init_decrypt,
                          key, chooser, caller);
}

int cc_rsa_signature_update(cc_handler* handler, const uint8_t* data, uint32_t length,
                            cc_caller_context* caller) {
    cc_rsa_signature_handler* signature = as_signature(handler);
    return digest_ops(signature)->update(&signature->digest.head, data, length, caller);
}

int cc_rsa_signature_sign_final(cc_handler* handler, uint8_t* signature_out,
                                uint32_t* signature_length, uint32_t capacity, cc_algorithm* random,
                                cc_caller_context* caller) {
    cc_rsa_signature_handler* signature = as_signature(handler);
    final_state state;
    int status = state.begin(signature, caller);
    cc_bytes* identifier = nullptr;
    if (status == cc_ok) status = state.identifier(signature, &identifier);
    uint32_t length = 0;
    if (status == cc_ok) {
        cc_bytes digest{state.digest, state.digest_length};
        // A 32-byte digest with a 15-byte identifier encodes to 2 + 15 + 2 + 32 = 51 bytes. The
        // update below refuses it with cc_err_data_length when k is under 62.
        status = cc_digestinfo_encode(state.buffer, &length, digestinfo_capacity, identifier, &digest);
    }
    cc_handler* pkcs1 = &signature->private_handler.cipher.head;
    if (status == cc_ok) {
        status = cc_pkcs1_update(pkcs1, nullptr, nullptr, 0, state.buffer, length, random, caller);
    }
    if (status == cc_ok) {
        status = cc_pkcs1_final_encrypt(pkcs1, signature_out, signature_length, capacity, random,
                                        caller);
    }
    return status;
}

int cc_rsa_signature_verify_final(cc_handler* handler, const uint8_t* signature_in, uint32_t length,
                                  cc_algorithm* random, cc_caller_context* caller) {
    cc_rsa_signature_handler* signature = as_signature(handler);
    cc_pkcs1_handler* pkcs1 = &signature->public_handler;
    final_state state;
    int status = state.begin(signature, caller);
    if (status == cc_ok) {
        // The signature is buffered like any ciphertext, so one longer than the key's block is
        // refused here.
        status = cc_pkcs1_update(&pkcs1->cipher.head, nullptr, nullptr, 0, signature_in, length,
                                 random, caller);
    }
    uint32_t data_length = 0;
    if (status == cc_ok) {
        status = cc_pkcs1_final_decrypt_copy(&pkcs1->cipher.head, state.buffer, &data_length,
                                             digestinfo_capacity, random, caller);
        // The buffer is internal and the caller of a verification has no output to enlarge, so the
        // status is turned into one about the signature.
        if (status == cc_err_output_small) status = cc_err_malformed;
    }
    cc_bytes found_identifier{}, found_digest{};
    if (status == cc_ok) {
        status = cc_digestinfo_decode(&found_identifier, &found_digest, state.buffer, data_length);
    }
    // The lengths are compared first, because same_bytes reads state.digest_length bytes from both
    // sides.
    if (status == cc_ok && (found_digest.length != state.digest_length ||
                            !same_bytes(found_digest.data, state.digest, state.digest_length))) {
        status = cc_err_signature;
    }
    // The identifier must name the digest computed here (parameters NULL or absent).
    if (status == cc_ok) {
        status = signature->identifier->ops->add_info(signature->identifier, state.temporary,
                                                      &found_identifier);
        // An identifier the type does not recognise counts as a signature that does not match.
        if (status == cc_err_unsupported) status = cc_err_signature;
    }
    // Nothing else may hide in the block: it must be exactly the block this digest signs, with
    // the identifier written with NULL parameters or without parameters.
    cc_bytes* expected = nullptr;
    if (status == cc_ok) status = state.identifier(signature, &expected);
    if (status == cc_ok) {
        const uint32_t k = pkcs1->block_size;
        // Rebuilding the block also checks the padding length and the exact encoding, which the
        // decoded fields do not show. It overwrites state.buffer, so the decoded fields must not
        // be used from here on.
        status = block_matches(pkcs1->block, k, *expected, state.digest, state.digest_length,
                               state.buffer);
        // Below 130 bytes the SEQUENCE has a one-byte length (2 header bytes and at most 127 of
        // content), so patching bare[1] is enough; 4 is the header plus the NULL. An identifier of
        // 15 bytes shrinks to 13 and its length byte goes from 0x0D to 0x0B.
        if (status == cc_err_signature && expected->length >= 4 && expected->length < 130) {
            uint8_t bare[130];
            const uint32_t bare_length = expected->length - 2;  // the trailing 05 00 dropped
            cc_mem_copy(bare, expected->data, bare_length);
            bare[1] = uint8_t(bare[1] - 2);
            status = block_matches(pkcs1->block, k, {bare, bare_length}, state.digest,
                                   state.digest_length, state.buffer);
        }
    }
    return status;
}
