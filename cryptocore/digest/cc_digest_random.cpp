/*
 * Hashes a changing state V into a repeatable pseudo-random stream, and uses that stream to derive
 * an RSA blinding pair from a key's primes. The generator core reaches its digest only through the
 * update and final pointers, which the MD5 version binds to its own context. Setup comes first,
 * then seeding, then generation: seed data gathers in the open digest and becomes the new V at the
 * next generate call. The FIPS 186 G function shares no state with the generator.
 */
#include "cryptocore/digest/cc_digest_random.h"

#include <cstring>

#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/core/cc_key_formats.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/core/cc_status.h"

namespace {

// The state step before two seedings: the last byte goes up by one, and the byte before it too
// whenever the byte just raised was zero before (so an all-zero state becomes all ones).
void step_counter(uint8_t* v, int32_t length) {
    for (int32_t i = length - 1; i >= 0; --i) {
        if (v[i]++ != 0) break;
    }
}

// V = (V + M) mod 2^(8L), both big-endian.
void add_addend(uint8_t* v, const uint8_t* m, int32_t length) {
    // The carry never exceeds 1: 0xF0 + 0x20 is 0x110, so 0x10 stays and 1 moves on to the byte
    // before. A carry out of the first byte is dropped, which gives the modulo.
    uint32_t carry = 0;
    for (int32_t i = length - 1; i >= 0; --i) {
        carry += uint32_t(v[i]) + m[i];
        v[i] = uint8_t(carry);
        carry >>= 8;
    }
}

}  // namespace

// buffers must hold 3 * length bytes and outlive the state, which keeps pointers into it. The
// caller still has to set update and final before the first seeding.
void cc_digest_random_setup(cc_digest_random* state, int32_t length, uint8_t* buffers) {
    state->pending = 0;
    state->stage = 2;
    state->length = length;
    state->v = buffers;
    state->o = buffers + length;
    state->m = buffers + 2 * length;
    state->available = 0;
    std::memset(state->v, 0, size_t(length));
}

int cc_digest_random_seed(cc_digest_random* state, const uint8_t* data, uint32_t length) {
    int status = 0;
    if (state->stage == 2) {
        status = state->update(state, nullptr, 0);
        if (status == 0) status = state->final(state, state->m);
        if (status != 0) return status;
        // An odd addend shares no factor with 2^(8L), so adding M repeatedly runs through all
        // 2^(8L) values of V before one comes back.
        state->m[state->length - 1] |= 1;
    }
    if (state->stage > 0) --state->stage;
    // V goes in ahead of the data only when a new message starts and at least the second seeding
    // is reached, so later seeds mix with the old state instead of replacing it. With pending at 1
    // the data continues the open message.
    if (state->stage == 0 && state->pending == 0) {
        status = state->update(state, state->v, uint32_t(state->length));
        if (status != 0) return status;
    }
    status = state->update(state, data, length);
    if (status == 0) state->pending = 1;
    return status;
}

int cc_digest_random_generate(cc_digest_random* state, uint8_t* output, uint32_t length) {
    const uint32_t block = uint32_t(state->length);
    int status = 0;
    if (state->pending == 1) {
        // Closing the seed message gives the new V. Unread bytes of O are dropped, so output from
        // here on depends on the new seed.
        state->pending = 0;
        state->available = 0;
        status = state->final(state, state->v);
        if (status != 0) return status;
    }
    uint32_t available = uint32_t(state->available);
    if (length <= available) {
        if (length) std::memcpy(output, state->o + block - available, length);
        state->available = int32_t(available - length);
        return 0;
    }
    // Each pass hands out what is left of O, refills it as the digest of V, then moves V on. With
    // a block of 16 and nothing available, a request for 40 bytes refills three times, copies 16 +
    // 16 in the loop and 8 after it, and leaves 8 available.
    for (;;) {
        if (available) std::memcpy(output, state->o + block - available, available);
        output += available;
        length -= available;
        status = state->update(state, state->v, block);
        if (status == 0) status = state->final(state, state->o);
        if (status != 0) return status;
        available = block;
        if (state->stage != 0) {
            step_counter(state->v, state->length);
        } else {
            add_addend(state->v, state->m, state->length);
        }
        if (length <= block) break;
    }
    std::memcpy(output, state->o, length);
    state->available = int32_t(block - length);
    return 0;
}

int cc_md5_random_digest_update(cc_digest_random* state, const uint8_t* data, uint32_t length) {
    // The cast relies on generator being the first member of cc_md5_random, so that both share one
    // address.
    return cc_md5_update(&reinterpret_cast<cc_md5_random*>(state)->md5, data, length);
}

int cc_md5_random_digest_final(cc_digest_random* state, uint8_t* output) {
    // cc_md5_final leaves the context initialised again, so the next update starts a new message
    // without a separate init.
    return cc_md5_final(&reinterpret_cast<cc_md5_random*>(state)->md5, output);
}

int cc_md5_random_init(cc_md5_random* state) {
    cc_digest_random_setup(&state->generator, 16, state->buffers);
    cc_md5_init(&state->md5);
    state->generator.update = cc_md5_random_digest_update;
    state->generator.final = cc_md5_random_digest_final;
    return 0;
}

int cc_md5_random_seed(cc_md5_random* state, const uint8_t* data, uint32_t length) {
    return cc_digest_random_seed(&state->generator, data, length);
}

int cc_md5_random_generate(cc_md5_random* state, uint8_t* output, uint32_t length) {
    return cc_digest_random_generate(&state->generator, output, length);
}

// ---- FIPS 186

uint32_t cc_fips186_load_word(const uint8_t bytes[4]) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

int cc_fips186_g(cc_sha1_context* context, const uint8_t* t, const uint8_t* data, uint32_t length,
                 uint8_t output[20]) {
    if (length > 64) return cc_int_length;
    cc_sha1_init(context);
    if (t) {
        for (int i = 0; i < 5; ++i) context->state[i] = cc_fips186_load_word(t + 4 * i);
    }
    static const uint8_t zeros[64] = {};
    // Data and zeros make exactly one 64-byte block, for example 20 + 44. cc_sha1_final is not
    // used because it would add SHA-1's own length padding; the result is read straight from the
    // state words.
    cc_sha1_update(context, data, length);
    cc_sha1_update(context, zeros, 64 - length);
    cc_sha1_encode_be(output, context->state, 5);
    cc_sha1_init(context);
    return 0;
}

// ---- RSA blinding pair

namespace {

// The most draws of r before giving up; for an RSA modulus the first draw almost always succeeds.
constexpr int blinding_draws = 64;

// MD5 over the size-byte buffer holding x's shortest octets then zeros, followed by the tail.
int digest_padded(const cc_mp_number* x, uint8_t* buffer, uint32_t size, const uint8_t* tail,
                  uint32_t tail_length, uint8_t digest[16]) {
    // The conversion writes only the shortest octets, so the rest of the buffer must already be
    // zero.
    cc_mem_set(buffer, 0, size);
    uint32_t written = 0;
    const int status = cc_mp_to_octets(x, size, &written, buffer);
    if (status != cc_mp_ok) return status;
    cc_md5_context md5;
    cc_md5_init(&md5);
    cc_md5_update(&md5, buffer, size);
    if (tail_length) cc_md5_update(&md5, tail, tail_length);
    cc_md5_final(&md5, digest);
    cc_mem_wipe(&md5, sizeof md5);
    return cc_mp_ok;
}

}  // namespace

int cc_blinding_pair_derive(const cc_mp_number* a, const cc_mp_number* b, const uint8_t* extra,
                            uint32_t extra_length, const cc_mp_number* e, const cc_mp_number* n,
                            cc_mp_number* A, cc_mp_number* A_inverse) {
    if (!extra) extra_length = 0;
    const uint32_t size = uint32_t(cc_mp_bit_length(n) + 7) / 8;
    auto* buffer = static_cast<uint8_t*>(cc_mem_alloc(size));
    if (!buffer) return cc_err_memory;
    uint8_t d1[16], d2[16];
    cc_md5_random generator;
    // The digests are chained: d1 covers b and the extra data, d2 covers a and d1. Swapping the
    // order would change the pair derived from the same inputs.
    int status = digest_padded(b, buffer, size, extra, extra_length, d1);
    if (status == cc_mp_ok) status = digest_padded(a, buffer, size, d1, 16, d2);
    if (status == cc_mp_ok) {
        cc_md5_random_init(&generator);
        cc_md5_random_seed(&generator, d2, 16);
        cc_mp_number r;
        cc_mp_init(&r);
        // The no-inverse code lets the loop start, and it is what remains when no draw gives an
        // invertible r. Any other error ends the loop at once.
        status = cc_mp_err_no_inverse;
        for (int draw = 0; draw < blinding_draws && status == cc_mp_err_no_inverse; ++draw) {
            cc_md5_random_generate(&generator, buffer, size);
            // n fills size bytes with a non-zero first byte, so a number whose first byte is zero
            // is smaller.
            buffer[0] = 0;  // r < n
            status = cc_mp_from_octets(buffer, size, &r);
            if (status == cc_mp_ok) status = cc_mp_mod_exp(&r, e, n, A, nullptr);
            if (status == cc_mp_ok) status = cc_mp_mod_inverse(&r, n, A_inverse);
        }
        cc_mp_free(&r);
    }
    cc_mem_wipe(&generator, sizeof generator);
    cc_mem_wipe(d1, sizeof d1);
    cc_mem_wipe(d2, sizeof d2);
    cc_mem_wipe_free(buffer, size);
    return status;
}

int cc_rsa_blinding_pair(const cc_rsa_private_parts* key, cc_bytes* first, cc_bytes* second) {
    cc_mp_number n, e, p, q, A, A_inverse;
    cc_mp_number* all[] = {&n, &e, &p, &q, &A, &A_inverse};
    // All are initialised before the first load, so the loop at the end can free them whichever
    // step failed.
    for (cc_mp_number* x : all) cc_mp_init(x);
    int status = cc_mp_from_octets(key->modulus.data, key->modulus.length, &n);
    if (status == cc_mp_ok) {
        status = cc_mp_from_octets(key->public_exponent.data, key->public_exponent.length, &e);
    }
    if (status == cc_mp_ok) status = cc_mp_from_octets(key->primes[0].data, key->primes[0].length, &p);
    if (status == cc_mp_ok) status = cc_mp_from_octets(key->primes[1].data, key->primes[1].length, &q);
    if (status == cc_mp_ok) status = cc_blinding_pair_derive(&p, &q, nullptr, 0, &e, &n, &A, &A_inverse);
    uint32_t written = 0;
    if (status == cc_mp_ok) {
        status = cc_mp_to_octets_fixed(&A, first->length, first->length, &written, first->data);
    }
    if (status == cc_mp_ok) {
        status = cc_mp_to_octets_fixed(&A_inverse, second->length, second->length, &written,
                                       second->data);
    }
    for (cc_mp_number* x : all) cc_mp_free(x);
    return status;
}
