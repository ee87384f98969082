/*
 * Runs modular exponentiation over a stream of bytes, cut into blocks as long as the modulus. The
 * adapters in the two operation tables cast an untyped context and pass it on: the size operation
 * comes first, then init loads the key numbers, update transforms full blocks, and final only
 * reports a leftover. Both sides share one buffering routine and differ in the block function
 * plugged into it. The private side also needs a record holding a blinding pair, which is built
 * from the key's private components and stored with the key. Release frees what init acquired
 * inside a context, not the context itself.
 */
#include "cryptocore/pubkey/cc_rsa.h"

#include "cryptocore/bignum/cc_mp_local.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/digest/cc_digest_random.h"

namespace {

int from_bytes(const cc_bytes& bytes, cc_mp_number* number) {
    return cc_bignum_error_to_internal(cc_mp_from_octets(bytes.data, bytes.length, number));
}

// Writes y as exactly k bytes, left-padded with zeros.
int write_block(const cc_mp_number* y, uint32_t k, uint8_t* output, uint32_t capacity) {
    uint32_t written = 0;
    return cc_bignum_error_to_internal(cc_mp_to_octets_fixed(y, k, capacity, &written, output));
}

// Allocates the k-byte block buffer.
int alloc_block(uint8_t** block, uint32_t* block_size, const cc_mp_number* n) {
    // Rounds the bit length up to whole bytes: 2048 bits give (2048 + 7) / 8 = 256, and 1025 bits
    // give 129.
    const uint32_t k = uint32_t(cc_mp_bit_length(n) + 7) / 8;
    *block = static_cast<uint8_t*>(cc_mem_alloc(k));
    // On failure the size keeps the zero set by init, so a null buffer is never paired with a
    // non-zero length at release.
    if (!*block) return cc_int_memory;
    *block_size = k;
    return cc_int_ok;
}

// Takes the pointer by reference so that the context's own field becomes null. The buffer is wiped
// because it can still hold input bytes, and k must be the length it was allocated with.
void release_block(uint8_t*& block, uint32_t k) {
    cc_mem_wipe_free(block, k);
    block = nullptr;
}

// The update of both sides: whole blocks go to the block operation, a partial block is kept.
template <class Context, int (*Block)(Context*, const uint8_t*, uint8_t*, uint32_t,
                                      cc_caller_context*)>
int run_blocks(Context* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
               const uint8_t* input, uint32_t input_length, cc_caller_context* caller) {
    // Example with k = 256, 100 bytes buffered and 500 bytes of input: 156 bytes complete the
    // buffered block, one block of 256 is taken straight from the input, and 88 bytes are kept.
    // The output length is then 512.
    const uint32_t k = context->block_size;
    *output_length = 0;
    // The sum is widened to 64 bits so that a large input length cannot wrap and look like a short
    // one. Passing this test also guarantees that the input holds enough bytes to fill the
    // buffered block below.
    if (uint64_t(context->buffered) + input_length < k) {
        cc_mem_copy(context->block + context->buffered, input, input_length);
        context->buffered += input_length;
        return cc_int_ok;
    }
    auto one_block = [&](const uint8_t* block) -> int {
        // Both block functions refuse a capacity below k before writing, so the subtraction below
        // cannot wrap. When a block fails, the output length still counts the blocks finished
        // before it.
        const int status = Block(context, block, output, capacity, caller);
        if (status != cc_int_ok) return status;
        *output_length += k;
        output += k;
        capacity -= k;
        return cc_int_ok;
    };
    if (context->buffered) {
        const uint32_t fill = k - context->buffered;
        cc_mem_copy(context->block + context->buffered, input, fill);
        input += fill;
        input_length -= fill;
        if (const int status = one_block(context->block)) return status;
    }
    for (; input_length >= k; input += k, input_length -= k) {
        if (const int status = one_block(input)) return status;
    }
    // Fewer than k bytes remain here, possibly none, so they fit the buffer. Setting the count
    // afresh also drops the carried block that was just processed, and keeps the rule that fewer
    // than k bytes are buffered between updates.
    cc_mem_copy(context->block, input, input_length);
    context->buffered = input_length;
    return cc_int_ok;
}

// ---- public side

int public_block(cc_rsa_public_context* context, const uint8_t* block, uint8_t* output,
                 uint32_t capacity, cc_caller_context* caller) {
    const uint32_t k = context->block_size;
    // Tested before any arithmetic, so a short output buffer costs no exponentiation and receives
    // no partial block.
    if (k > capacity) return cc_int_output_small;
    Temp x, y;
    int status = cc_mp_from_octets(block, k, &x.n);
    // An input not below n makes the exponentiation refuse it (264).
    if (status == cc_mp_ok) status = context->hooks.mod_exp(&x.n, &context->e, &context->n, &y.n, caller);
    // Up to this point the status is a number-layer code; it has to be translated before it
    // leaves, since callers compare against the internal codes.
    if (status != cc_mp_ok) return cc_bignum_error_to_internal(status);
    return write_block(&y.n, k, output, capacity);
}

// ---- private side

int private_block(cc_rsa_private_context* context, const uint8_t* block, uint8_t* output,
                  uint32_t capacity, cc_caller_context* caller) {
    const uint32_t k = context->block_size;
    if (k > capacity) return cc_int_output_small;
    Temp x, blinded, y;
    int status = cc_mp_from_octets(block, k, &x.n);
    if (status != cc_mp_ok) return cc_bignum_error_to_internal(status);
    // The range check has to come before blinding: the product is reduced mod n, so an input of n
    // or more would no longer be noticeable afterwards.
    if (cc_mp_compare(&x.n, &context->n) >= 0) return cc_int_range;
    // Multiplying by A = r^e turns the private power into r * x^d, and multiplying by r^-1 leaves
    // x^d. With n = 33, e = 3, d = 7, r = 2 the pair is 8 and 17; x = 4 becomes 32, 32^7 mod 33 =
    // 32, and 32 * 17 mod 33 = 16, which equals 4^7 mod 33.
    status = context->hooks.mod_mul(&context->blinding, &x.n, &context->n, &blinded.n);
    if (status == cc_mp_ok) {
        status = context->hooks.crt_exp(&blinded.n, int(context->prime_count), context->primes,
                                        context->exponents, context->coefficients, &y.n, caller);
    }
    // Unblinding: the one operation that does not go through the hooks.
    if (status == cc_mp_ok) status = cc_mp_mod_mul(&y.n, &context->blinding_inverse, &context->n, &y.n);
    if (status != cc_mp_ok) return cc_bignum_error_to_internal(status);
    return write_block(&y.n, k, output, capacity);
}

// ---- method operations

int public_context_size(uint32_t* out, const void* key_info, const void*, const cc_method*,
                        cc_owner_context*) {
    const auto* key = static_cast<const cc_rsa_public_parts*>(key_info);
    if (cc_bytes_bit_length(key->modulus.data, key->modulus.length) > cc_rsa_max_modulus_bits) {
        return cc_int_size;
    }
    *out = sizeof(cc_rsa_public_context);
    return cc_int_ok;
}

// Besides the fixed fields, this reserves three numbers per prime behind the context, the layout
// that the private init carves up. Two primes need six extra numbers.
int private_context_size(uint32_t* out, const void* key_info, const void*, const cc_method*,
                         cc_owner_context*) {
    const auto* parts = static_cast<const cc_rsa_blinded_key*>(key_info)->components;
    if (cc_bytes_bit_length(parts->modulus.data, parts->modulus.length) > cc_rsa_max_modulus_bits) {
        return cc_int_size;
    }
    *out = uint32_t(sizeof(cc_rsa_private_context) +
                    3 * parts->prime_count * sizeof(cc_mp_number));
    return cc_int_ok;
}

int public_init(void* context, const void* key_info, const void*, const void*, const cc_method*,
                cc_owner_context*, cc_caller_context*) {
    auto* c = static_cast<cc_rsa_public_context*>(context);
    // The block function calls through these hooks, and the init below does not touch them, so
    // they have to be set here before any update.
    cc_arith_hooks_set(&c->hooks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return cc_rsa_public_init(c, static_cast<const cc_rsa_public_parts*>(key_info));
}

int private_init(void* context, const void* key_info, const void*, const void*, const cc_method*,
                 cc_owner_context*, cc_caller_context*) {
    auto* c = static_cast<cc_rsa_private_context*>(context);
    cc_arith_hooks_set(&c->hooks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return cc_rsa_private_init(c, static_cast<const cc_rsa_blinded_key*>(key_info));
}

int public_update(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                  const uint8_t* input, uint32_t input_length, cc_caller_context* caller) {
    return cc_rsa_public_update(static_cast<cc_rsa_public_context*>(context), output,
                                output_length, capacity, input, input_length, caller);
}

int private_update(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                   const uint8_t* input, uint32_t input_length, cc_caller_context* caller) {
    return cc_rsa_private_update(static_cast<cc_rsa_private_context*>(context), output,
                                 output_length, capacity, input, input_length, caller);
}

// Writes no output, because update already transforms a block as soon as its last byte arrives.
// What is left can only be an incomplete block, which is an error.
int public_final(void* context, uint8_t*, uint32_t* output_length, uint32_t, cc_caller_context*) {
    *output_length = 0;
    return cc_rsa_public_final(static_cast<cc_rsa_public_context*>(context));
}

int private_final(void* context, uint8_t*, uint32_t* output_length, uint32_t, cc_caller_context*) {
    *output_length = 0;
    return cc_rsa_private_final(static_cast<cc_rsa_private_context*>(context));
}

// Both contexts start with the block size: the output size and block size read it alone.
uint32_t block_size_of(void* context) { return *static_cast<const uint32_t*>(context); }

// Rounds the input up to whole blocks: with k = 256, 300 bytes give 512. The carried bytes need no
// extra term, since fewer than k of them can add at most the block that rounding up already
// counts. A zero block size gives 0 and avoids the division.
int output_size(void* context, uint32_t input_length, uint32_t* out) {
    const uint32_t k = block_size_of(context);
    *out = k ? (input_length + k - 1) / k * k : 0;
    return cc_int_ok;
}

int block_size(void* context, uint32_t* out) {
    *out = block_size_of(context);
    return cc_int_ok;
}

// Registers the release routine on the context block, so that destroying the block also frees the
// numbers and the buffer that the context points to.
int public_setup(cc_ctx_block* context) {
    context->destructor = cc_rsa_public_release;
    return cc_int_ok;
}

int private_setup(cc_ctx_block* context) {
    context->destructor = cc_rsa_private_release;
    return cc_int_ok;
}

// ---- the blinded key info type

int blinded_set(cc_key*, const void*) { return cc_err_no_conversion; }

// Unlike the method operations, this returns API codes. The output pointer is set only after the
// pair has been derived.
int blinded_get(void** out, cc_key* key) {
    void* info = nullptr;
    int status = cc_key_info_get_core(key, &info, &cc_keyinfo_rsa_private_parts);
    if (status != cc_ok) return status;
    const auto* parts = static_cast<const cc_rsa_private_parts*>(info);
    const uint32_t size = parts->modulus.length;
    void* block = nullptr;
    // One allocation from the key's own block list holds the record, then A, then its inverse. For
    // a 256-byte modulus that is the record plus 512 bytes. The key's list owns it, so nothing is
    // freed here, even on the failure path below.
    status = cc_reslist_alloc(&key->blocks, &block, uint32_t(sizeof(cc_rsa_blinded_key)) + 2 * size);
    if (status != cc_ok) return status;
    cc_mem_set(block, 0, uint32_t(sizeof(cc_rsa_blinded_key)) + 2 * size);
    auto* record = static_cast<cc_rsa_blinded_key*>(block);
    auto* values = reinterpret_cast<uint8_t*>(record + 1);
    // Only the pointer is kept, so the record depends on the component info obtained from the same
    // key.
    record->components = parts;
    record->blinding = {values, size};
    record->blinding_inverse = {values + size, size};
    // The prime count is tested first, so no derivation is attempted with fewer than two primes.
    if (parts->prime_count < 2 || cc_rsa_blinding_pair(parts, &record->blinding,
                                                       &record->blinding_inverse) != 0) {
        return cc_err_no_conversion;
    }
    *out = record;
    return cc_ok;
}

}  // namespace

const cc_keyinfo_type cc_keyinfo_rsa_blinded = {blinded_set, blinded_get};

int cc_rsa_public_init(cc_rsa_public_context* context, const cc_rsa_public_parts* key) {
    // Every field that release reads is given a defined value before the first step that can fail,
    // so a half-initialised context can still be released.
    cc_mp_init(&context->n);
    cc_mp_init(&context->e);
    context->block = nullptr;
    context->block_size = 0;
    context->buffered = 0;
    int status = from_bytes(key->modulus, &context->n);
    if (status == cc_int_ok) status = from_bytes(key->exponent, &context->e);
    if (status != cc_int_ok) return status;
    // An exponent of 1 is refused because x^1 mod n would return each block unchanged.
    if (context->e.length == 1 && context->e.words[0] == 1) return cc_int_key_value;
    return alloc_block(&context->block, &context->block_size, &context->n);
}

int cc_rsa_public_update(cc_rsa_public_context* context, uint8_t* output, uint32_t* output_length,
                         uint32_t capacity, const uint8_t* input, uint32_t input_length,
                         cc_caller_context* caller) {
    return run_blocks<cc_rsa_public_context, public_block>(context, output, output_length, capacity,
                                                           input, input_length, caller);
}

int cc_rsa_public_final(cc_rsa_public_context* context) {
    return context->buffered ? cc_int_length : cc_int_ok;
}

void cc_rsa_public_release(void* block) {
    auto* context = static_cast<cc_rsa_public_context*>(block);
    cc_mp_free(&context->n);
    cc_mp_free(&context->e);
    release_block(context->block, context->block_size);
}

int cc_rsa_private_init(cc_rsa_private_context* context, const cc_rsa_blinded_key* key) {
    const cc_rsa_private_parts* parts = key->components;
    const uint32_t count = parts->prime_count;
    // The context must lie in a block of the size computed by the private size operation, as these
    // arrays start directly behind the fixed fields.
    auto* arrays = reinterpret_cast<cc_mp_number*>(context + 1);
    context->primes = arrays;
    context->exponents = arrays + count;
    context->coefficients = arrays + 2 * count;
    // Covers the unused last coefficient slot as well, because release frees all 3 * count
    // entries.
    for (uint32_t i = 0; i < 3 * count; ++i) cc_mp_init(&arrays[i]);
    cc_mp_init(&context->blinding);
    cc_mp_init(&context->blinding_inverse);
    cc_mp_init(&context->n);
    context->block = nullptr;
    context->block_size = 0;
    context->buffered = 0;
    context->prime_count = count;
    int status = from_bytes(key->blinding, &context->blinding);
    if (status == cc_int_ok) status = from_bytes(key->blinding_inverse, &context->blinding_inverse);
    if (status == cc_int_ok) status = from_bytes(parts->modulus, &context->n);
    // The modulus has to be loaded by now, since the buffer length is taken from it.
    if (status == cc_int_ok) status = alloc_block(&context->block, &context->block_size, &context->n);
    for (uint32_t i = 0; i < count && status == cc_int_ok; ++i) {
        status = from_bytes(parts->primes[i], &context->primes[i]);
        if (status == cc_int_ok) status = from_bytes(parts->exponents[i], &context->exponents[i]);
        // There is one coefficient fewer than there are primes: with two primes only index 0 is
        // read from the key.
        if (status == cc_int_ok && i + 1 < count) {
            status = from_bytes(parts->coefficients[i], &context->coefficients[i]);
        }
    }
    return status;
}

int cc_rsa_private_update(cc_rsa_private_context* context, uint8_t* output,
                          uint32_t* output_length, uint32_t capacity, const uint8_t* input,
                          uint32_t input_length, cc_caller_context* caller) {
    return run_blocks<cc_rsa_private_context, private_block>(context, output, output_length,
                                                             capacity, input, input_length, caller);
}

int cc_rsa_private_final(cc_rsa_private_context* context) {
    return context->buffered ? cc_int_length : cc_int_ok;
}

void cc_rsa_private_release(void* block) {
    auto* context = static_cast<cc_rsa_private_context*>(block);
    if (context->primes) {
        // The three arrays are contiguous, so one loop from the first prime also frees the
        // exponents and coefficients.
        for (uint32_t i = 0; i < 3 * context->prime_count; ++i) cc_mp_free(&context->primes[i]);
    }
    // With the pointers and the count cleared, a repeated release skips the loop above.
    context->primes = context->exponents = context->coefficients = nullptr;
    context->prime_count = 0;
    cc_mp_free(&context->blinding);
    cc_mp_free(&context->blinding_inverse);
    cc_mp_free(&context->n);
    release_block(context->block, context->block_size);
}

const cc_cipher_method_ops cc_rsa_public_ops = {public_context_size, public_init,  public_update,
                                                public_final,        output_size,  block_size,
                                                public_setup};
const cc_cipher_method_ops cc_rsa_private_ops = {private_context_size, private_init, private_update,
                                                 private_final,        output_size,  block_size,
                                                 private_setup};
