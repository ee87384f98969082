// The DSA engine and the operation tables of the DSA sign and verify methods.
#include "cryptocore/pubkey/cc_dsa.h"

#include <initializer_list>

#include "cryptocore/bignum/cc_mp_local.h"
#include "cryptocore/digest/cc_digest_random.h"

namespace {

// Finish asked of a context whose per-signature values were not prepared.
constexpr int cc_int_not_prepared = 14;

bool is_zero(const cc_mp_number& n) { return cc_mp_is_zero(&n); }

int internal(int number_code) { return cc_bignum_error_to_internal(number_code); }

// Loads one key integer; an empty one gives 5.
int load(const cc_bytes& bytes, cc_mp_number* number) {
    return internal(cc_mp_from_octets(bytes.data, bytes.length, number));
}

// p of 512 to 4096 bits, q of exactly 160 bits, g below p: the domain both contexts check first.
int load_domain(const cc_dsa_key_parts& key, cc_mp_number* p, cc_mp_number* q, cc_mp_number* g) {
    // p is judged before q is read, and q before g, so a key with several faults reports the first
    // in that order. Numbers loaded before a failure stay in the context, where its release
    // routine frees them.
    int status = load(key.p, p);
    if (status != cc_int_ok) return status;
    const int32_t p_bits = cc_mp_bit_length(p);
    if (p_bits < 512 || p_bits > 4096) return cc_int_size;
    status = load(key.q, q);
    if (status != cc_int_ok) return status;
    if (cc_mp_bit_length(q) != 160) return cc_int_size;
    status = load(key.g, g);
    if (status != cc_int_ok) return status;
    return cc_mp_compare(g, p) >= 0 ? cc_int_parameter : cc_int_ok;
}

// The 20 bytes of a value, in range [1, q): 5 when zero or not below q.
int load_signature_value(const uint8_t* bytes, const cc_mp_number& q, cc_mp_number* value) {
    const int status = internal(cc_mp_from_octets(bytes, cc_dsa_value_length, value));
    if (status != cc_int_ok) return status;
    // Both values are remainders modulo q, and a zero s would have no inverse.
    if (cc_mp_compare(value, &q) >= 0 || is_zero(*value)) return cc_int_range;
    return cc_int_ok;
}

}  // namespace

// ---- verification

int cc_dsa_verify_init(cc_dsa_verify_context* context, const cc_dsa_key_parts* key) {
    // The numbers are initialised before anything can fail, so release can run on the context even
    // after a bad key.
    cc_mp_init(&context->p);
    cc_mp_init(&context->q);
    cc_mp_init(&context->g);
    cc_mp_init(&context->y);
    int status = load_domain(*key, &context->p, &context->q, &context->g);
    if (status == cc_int_ok) status = load(key->value, &context->y);
    if (status == cc_int_ok && cc_mp_compare(&context->y, &context->p) >= 0) {
        status = cc_int_parameter;
    }
    context->state = 1;
    return status;
}

// With w = s^-1, u1 = h w and u2 = r w, all modulo q, the product g^u1 * y^u2 equals g^k for a
// genuine signature, and reducing it modulo p and then q gives r back. A toy case, far below the
// real sizes: p = 23, q = 11, g = 2, y = 8, h = 4, r = 9, s = 4. Then w = 3, u1 = 1, u2 = 5, 2 *
// 8^5 mod 23 = 9, and 9 mod 11 = 9 matches r.
int cc_dsa_verify(cc_dsa_verify_context* context, int* valid, const uint8_t* digest,
                  const uint8_t* signature, cc_caller_context* caller) {
    if (context->state != 1) return cc_int_state;
    const cc_arith_hooks& hooks = context->hooks;
    Temp h, r, s, w, u1, u2, a, b, v;
    int status = internal(cc_mp_from_octets(digest, cc_dsa_digest_length, &h.n));
    // An r or s out of range comes back as an error code with *valid unwritten; only a completed
    // calculation sets it to 0 or 1.
    if (status == cc_int_ok) status = load_signature_value(signature, context->q, &r.n);
    if (status == cc_int_ok) status = load_signature_value(signature + 20, context->q, &s.n);
    if (status == cc_int_ok) status = internal(hooks.mod_inverse(&s.n, &context->q, &w.n));
    if (status == cc_int_ok && cc_cancel_check(caller)) status = cc_int_cancelled;
    if (status == cc_int_ok) status = internal(hooks.mod_mul(&h.n, &w.n, &context->q, &u1.n));
    if (status == cc_int_ok) status = internal(hooks.mod_mul(&r.n, &w.n, &context->q, &u2.n));
    if (status == cc_int_ok) {
        status = internal(hooks.mod_exp(&context->g, &u1.n, &context->p, &a.n, caller));
    }
    if (status == cc_int_ok) {
        status = internal(hooks.mod_exp(&context->y, &u2.n, &context->p, &b.n, caller));
    }
    // w is no longer needed as the inverse, so it now holds the product modulo p.
    if (status == cc_int_ok) status = internal(hooks.mod_mul(&a.n, &b.n, &context->p, &w.n));
    if (status == cc_int_ok) status = internal(hooks.mod(&w.n, &context->q, &v.n));
    if (status == cc_int_ok) *valid = cc_mp_compare(&v.n, &r.n) == 0 ? 1 : 0;
    return status;
}

void cc_dsa_verify_release(void* block) {
    auto* context = static_cast<cc_dsa_verify_context*>(block);
    for (cc_mp_number* n : {&context->p, &context->q, &context->g, &context->y}) cc_mp_free(n);
}

// ---- signing

int cc_dsa_sign_init(cc_dsa_sign_context* context, const cc_dsa_key_parts* key) {
    context->state = 0;  // a context used before is not ready until this key is loaded
    for (cc_mp_number* n : {&context->p, &context->q, &context->g, &context->x, &context->r,
                            &context->xr, &context->k_inv}) {
        cc_mp_init(n);
    }
    int status = load_domain(*key, &context->p, &context->q, &context->g);
    if (status == cc_int_ok) status = load(key->value, &context->x);
    if (status == cc_int_ok && cc_mp_compare(&context->x, &context->q) >= 0) {
        status = cc_int_parameter;
    }
    // Prepare refuses state 0, so a context whose key failed to load cannot sign.
    if (status == cc_int_ok) context->state = 1;
    return status;
}

// Does the part of a signature that needs no digest. In state 2 a new set replaces the unused one,
// while a failure leaves the state and the old set as they were. The retry code asks for another
// call with fresh random bytes.
int cc_dsa_sign_prepare(cc_dsa_sign_context* context, const uint8_t* random,
                        cc_caller_context* caller) {
    if (context->state != 1 && context->state != 2) return cc_int_state;
    if (cc_cancel_check(caller)) return cc_int_cancelled;
    const cc_arith_hooks& hooks = context->hooks;
    Temp k, k_inv, g_k, r, xr;
    int status = internal(cc_fips186_k(cc_fips186_k_t, random, 20, &context->q, &k.n));
    if (status != cc_int_ok) return status;
    if (is_zero(k.n)) return cc_int_retry;
    // The raw number-layer code is kept here so that a missing inverse can be told apart and
    // turned into a retry; other codes are translated below.
    status = hooks.mod_inverse(&k.n, &context->q, &k_inv.n);
    if (status == cc_mp_err_no_inverse) return cc_int_retry;
    if (status == cc_int_ok) status = internal(hooks.mod_exp(&context->g, &k.n, &context->p, &g_k.n, caller));
    else status = internal(status);
    if (status == cc_int_ok) status = internal(hooks.mod(&g_k.n, &context->q, &r.n));
    if (status != cc_int_ok) return status;
    if (is_zero(r.n)) return cc_int_retry;
    // Computing x r now leaves finish one addition and one multiplication. In the toy case of
    // cc_dsa_verify, x = 3 and k = 5 give g^k = 32 mod 23 = 9, r = 9 and x r = 27 mod 11 = 5.
    status = internal(hooks.mod_mul(&context->x, &r.n, &context->q, &xr.n));
    if (status != cc_int_ok) return status;
    // Only a complete set of per-signature values replaces the previous one.
    cc_mp_swap(&context->k_inv, &k_inv.n);
    cc_mp_swap(&context->r, &r.n);
    cc_mp_swap(&context->xr, &xr.n);
    context->state = 2;
    return cc_int_ok;
}

int cc_dsa_sign_finish(cc_dsa_sign_context* context, uint8_t* signature, const uint8_t* digest) {
    if (context->state != 2) return cc_int_not_prepared;
    // The prepared values are spent before any step can fail, so one k never serves two
    // signatures; two different digests signed with the same k would reveal x. Even after a failed
    // finish, prepare must run again.
    context->state = 1;
    Temp h, sum, s;
    int status = internal(cc_mp_from_octets(digest, cc_dsa_digest_length, &h.n));
    // The sum is left unreduced, since the multiplication below works modulo q. In the toy case
    // k^-1 = 9, so s = 9 * (4 + 5) = 81 mod 11 = 4.
    if (status == cc_int_ok) status = internal(cc_mp_add(&h.n, &context->xr, &sum.n));
    if (status == cc_int_ok) {
        status = internal(context->hooks.mod_mul(&context->k_inv, &sum.n, &context->q, &s.n));
    }
    if (status != cc_int_ok) return status;
    // Verification needs the inverse of s, so zero is unusable. The state is already back at 1, so
    // the caller starts over from prepare.
    if (is_zero(s.n)) return cc_int_retry;
    uint32_t written = 0;
    // r and s are below the 160-bit q, so each fits in 20 bytes. The fixed width keeps leading
    // zeros, and s then starts at byte 20.
    status = internal(cc_mp_to_octets_fixed(&context->r, cc_dsa_value_length, cc_dsa_value_length,
                                            &written, signature));
    if (status == cc_int_ok) {
        status = internal(cc_mp_to_octets_fixed(&s.n, cc_dsa_value_length, cc_dsa_value_length,
                                                &written, signature + cc_dsa_value_length));
    }
    return status;
}

void cc_dsa_sign_release(void* block) {
    auto* context = static_cast<cc_dsa_sign_context*>(block);
    for (cc_mp_number* n : {&context->p, &context->q, &context->g, &context->x, &context->r,
                            &context->xr, &context->k_inv}) {
        cc_mp_free(n);
    }
}

// ---- the method operation tables

namespace {

template <class Context>
int context_size(uint32_t* out, const void*, const void*, const cc_method*, cc_owner_context*) {
    *out = sizeof(Context);
    return cc_int_ok;
}

template <class Context, int (*Init)(Context*, const cc_dsa_key_parts*)>
int init(void* context, const void* key_info, const void*, const void*, const cc_method*,
         cc_owner_context*, cc_caller_context*) {
    auto* c = static_cast<Context*>(context);
    // The hooks are set here because Init leaves them alone, and signing and verifying do their
    // modular arithmetic through them.
    cc_arith_hooks_set(&c->hooks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return Init(c, static_cast<const cc_dsa_key_parts*>(key_info));
}

int sign(void* context, uint8_t* signature, uint32_t* signature_length, uint32_t capacity,
         const uint8_t* digest, uint32_t digest_length, const uint8_t* random,
         cc_caller_context* caller) {
    auto* c = static_cast<cc_dsa_sign_context*>(context);
    // Prepare runs before the length checks, so a length error can leave a prepared set behind,
    // which the next call replaces. random must hold 20 bytes, the size the table reports.
    const int status = cc_dsa_sign_prepare(c, random, caller);
    if (status != cc_int_ok) return status;
    if (digest_length != cc_dsa_digest_length) return cc_int_length;
    if (capacity < cc_dsa_signature_length) return cc_int_output_small;
    *signature_length = cc_dsa_signature_length;
    return cc_dsa_sign_finish(c, signature, digest);
}

// Fills the sign slot of the verify table, so a caller gets an error code instead of meeting a
// null pointer.
int no_sign(void*, uint8_t*, uint32_t*, uint32_t, const uint8_t*, uint32_t, const uint8_t*,
            cc_caller_context*) {
    return cc_int_not_supported;
}

int verify(void* context, int* valid, const uint8_t* digest, uint32_t digest_length,
           const uint8_t* signature, uint32_t signature_length, cc_caller_context* caller) {
    // cc_dsa_verify takes bare pointers and reads 20 and 40 bytes from them, so the exact lengths
    // must be settled here.
    if (digest_length != cc_dsa_digest_length || signature_length != cc_dsa_signature_length) {
        return cc_int_length;
    }
    return cc_dsa_verify(static_cast<cc_dsa_verify_context*>(context), valid, digest, signature,
                         caller);
}

int no_verify(void*, int*, const uint8_t*, uint32_t, const uint8_t*, uint32_t, cc_caller_context*) {
    return cc_int_not_supported;
}

// Serves as both input_size and random_size in the two tables: a 20-byte digest and 20 random
// bytes.
int twenty(void*, uint32_t* out) {
    *out = 20;
    return cc_int_ok;
}

template <void (*Release)(void*)>
int set_release(cc_ctx_block* context) {
    // Taking the release as a template argument gives each table a plain function of the type its
    // context_setup slot expects.
    context->destructor = Release;
    return cc_int_ok;
}

}  // namespace

// Entries match the fields of cc_dsa_method_ops by position, so both tables must follow any change
// in that struct's order.
const cc_dsa_method_ops cc_dsa_verify_ops = {
    context_size<cc_dsa_verify_context>,
    init<cc_dsa_verify_context, cc_dsa_verify_init>,
    no_sign,
    verify,
    twenty,
    twenty,
    set_release<cc_dsa_verify_release>};

const cc_dsa_method_ops cc_dsa_sign_ops = {context_size<cc_dsa_sign_context>,
                                           init<cc_dsa_sign_context, cc_dsa_sign_init>,
                                           sign,
                                           no_verify,
                                           twenty,
                                           twenty,
                                           set_release<cc_dsa_sign_release>};
