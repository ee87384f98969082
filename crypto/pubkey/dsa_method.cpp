// The default DSA method: the key object's life, the signature size, the per-signature nonce and
// its inverse, signing a digest into DER SEQUENCE { r, s } and verifying one.
//
// Nonces are drawn uniformly from [1, q - 1] (64 extra random bits reduced modulo q - 1), and a
// draw that gives r = 0 or s = 0 is repeated. Verification refuses r and s outside (0, q), negative
// INTEGERs, any encoding that is not one definite-length SEQUENCE of two INTEGERs filling the
// signature exactly.
#include <cstring>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"
#include "common/rand/prng.h"
#include "crypto/asn1/asn1.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/pubkey_errors.h"

using namespace pubkey;

namespace {

// Implements the default DSA method behind the table: key life, nonce setup, signing and
// verification. Signing takes a pair of k^-1 and r, stored in the key or fresh from
// DSA_sign_setup, computes s and writes both numbers as DER. Verification parses that encoding
// strictly, checks the ranges and then recomputes r from the public key. Both exponentiation paths
// share the Montgomery state kept in the key. Installation starts with DSA_method_reset, because
// it clears the whole table.
constexpr unsigned kMaxDigest = 52;
constexpr int kMaxDraws =
    64;  // r = 0 or s = 0 has probability 1/q; more than a few means broken parameters

void dsa_error(int function, int reason) {
    ERR_add_error(ERR_LIB_DSA, function, reason);
}

struct AsnStringFree {
    void operator()(ASN1_STRING* s) const { ASN1_STRING_release(s); }
};
using AsnStringPtr = std::unique_ptr<ASN1_STRING, AsnStringFree>;

// The Montgomery state for p, made once and kept with the key.
BN_MONT_STATE* mont_for_p(DSA* dsa, BN_CTX* scratch) {
    // Null is also the answer when the state cannot be made; it is tried again on the next call,
    // and callers pass the null on. A cached state is not compared with p again, so code that
    // changes p must drop mont_p too.
    if (!(dsa->flags & DSA_FLAG_CACHE_MONT_P)) return nullptr;
    if (!dsa->mont_p) {
        BN_MONT_STATE* mont = BN_MONT_new();
        if (mont && !BN_MONT_set(mont, dsa->p, scratch)) {
            BN_MONT_free(mont);
            mont = nullptr;
        }
        dsa->mont_p = mont;
    }
    return dsa->mont_p;
}

// Montgomery arithmetic needs an odd p. More than two bits in q keeps q - 1, the modulus in
// draw_nonce, well away from zero.
bool has_parameters(const DSA* dsa) {
    return dsa && dsa->p && dsa->q && dsa->g && BN_NUM_is_odd(dsa->p) &&
           BN_NUM_bit_count(dsa->q) > 2;
}

// k uniform in [1, q - 1]: c of bits(q) + 64 random bits, k = c mod (q - 1) + 1.
bool draw_nonce(BN_NUM* k, const BN_NUM* q, BN_CTX* scratch) {
    const int32_t bits = BN_NUM_bit_count(q) + 64;
    BnPtr c = bn_new(), q1 = bn_new();
    // One bit too many is drawn and then cut off, so a fixed top bit in the random number cannot
    // skew c.
    if (!c || !q1 || !BN_rand(c.get(), PRNG_get_default(), bits + 1, 0, 0) ||
        !BN_NUM_keep_low_bits(c.get(), bits))
        return false;
    // The remainder lies in 0 to q - 2, and adding 1 moves it to 1 to q - 1, so k is never zero.
    // With q = 11 and c = 57, 57 mod 10 = 7 gives k = 8. The 64 surplus bits make the bias of the
    // reduction negligible.
    return BN_NUM_copy(q1.get(), q) && BN_NUM_sub_word(q1.get(), 1) &&
           BN_NUM_nonneg_mod(k, c.get(), q1.get(), scratch) && BN_NUM_add_word(k, 1);
}

// The DER INTEGER of a non-negative number: its bytes with a leading zero when the top bit is set.
int32_t integer_size(const BN_NUM* n) {
    const int32_t bytes = bn_byte_count(n);
    // A bit count that is a multiple of 8 means the top bit of the first byte is set, which DER
    // would read as negative. The value 128 needs content 00 80 and takes 4 bytes with its header;
    // zero needs a single 00.
    const int32_t content = bytes == 0 || BN_NUM_bit_count(n) % 8 == 0 ? bytes + 1 : bytes;
    return ASN1_header_size(0, content, ASN1_TAG_INTEGER);
}

void put_integer(uint8_t** cursor, const BN_NUM* n) {
    const int32_t bytes = bn_byte_count(n);
    // Must follow the same rule as integer_size, since the SEQUENCE length is written from those
    // sizes before the content.
    const bool pad = bytes == 0 || BN_NUM_bit_count(n) % 8 == 0;
    ASN1_put_header(cursor, 0, bytes + (pad ? 1 : 0), ASN1_TAG_INTEGER, ASN1_CLASS_UNIVERSAL);
    if (pad) *(*cursor)++ = 0;
    if (bytes) *cursor += BN_NUM_to_bytes(n, *cursor);
}

// Reads one INTEGER member that must be positive; null (and the context's error set) otherwise.
ASN1_STRING* read_member(ASN1_CTX* ctx) {
    ASN1_STRING* value = nullptr;
    if (!ASN1_CTX_member(ctx, &value, d2i_ASN1_INTEGER)) return nullptr;
    // Zero passes here and is refused later by in_open_range. The value is released first because
    // the caller gets only null.
    if (value->type == ASN1_TYPE_NEG_INTEGER) {
        ctx->error = ASN1_R_WRONG_TYPE;
        ASN1_STRING_release(value);
        return nullptr;
    }
    return value;
}

// Parses SEQUENCE { INTEGER r, INTEGER s } filling the signature exactly; 0 on success, else the
// reason to report.
int parse_signature(const uint8_t* signature, unsigned length, BN_NUM* r, BN_NUM* s) {
    // The upper limit protects the casts to int32_t below.
    if (length == 0 || length > INT32_MAX) return ERR_R_BAD_GET_ASN1_OBJECT_CALL;
    const uint8_t* cursor = signature;
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, &cursor, int32_t(length));
    int32_t max = int32_t(length);
    if (!ASN1_begin_sequence(&ctx, &max)) return ctx.error;
    if (ctx.header_flags & ASN1_HEADER_INDEFINITE) return ERR_R_ASN1_LENGTH_MISMATCH;
    AsnStringPtr r_value(read_member(&ctx));
    if (!r_value) return ctx.error;
    AsnStringPtr s_value(read_member(&ctx));
    if (!s_value) return ctx.error;
    if (!ASN1_finish_sequence(&ctx)) return ctx.error;
    // Bytes after the SEQUENCE are refused, so nothing can be appended to a valid signature.
    if (cursor != signature + length) return ERR_R_ASN1_LENGTH_MISMATCH;
    if (!BN_NUM_from_bytes(r_value->data, r_value->length, r) ||
        !BN_NUM_from_bytes(s_value->data, s_value->length, s))
        return ERR_R_MALLOC_FAILURE;
    return 0;
}

// Without the upper bound, r + q would stand for the same residue as r and give a second form of
// one signature.
bool in_open_range(const BN_NUM* v, const BN_NUM* q) {
    return !BN_NUM_is_zero(v) && !v->negative && BN_NUM_compare(v, q) < 0;
}

}  // namespace

DSA* DSA_default_new() {
    auto* dsa = static_cast<DSA*>(MEM_alloc(sizeof(DSA)));
    if (!dsa) return nullptr;
    // Zeroing leaves all numbers and the Montgomery state null, so a partly filled key can be
    // released at any point.
    std::memset(dsa, 0, sizeof(*dsa));
    dsa->words[2] = 1;
    dsa->flags = DSA_FLAG_CACHE_MONT_P;
    dsa->references = 1;
    if (!(dsa->list = INFO_LIST_new())) {
        MEM_free(dsa);
        return nullptr;
    }
    // Runs last, so the hook sees a complete key.
    DSA_call_init_hook(dsa);
    return dsa;
}

int DSA_default_free(DSA* dsa) {
    if (!dsa) return 0;
    // Only the call that brings the count to 0 goes on. With two references the first release
    // returns 1 and leaves the key untouched.
    const int remaining = LOCK_add(&dsa->references, -1, LOCK_DSA);
    if (remaining != 0) return remaining;  // still referenced, or -1 when the lock failed
    // The hook comes before the wiping, while the key's contents can still be read.
    DSA_call_finish_hook(dsa);
    for (BN_NUM* n : {dsa->p, dsa->q, dsa->g, dsa->pub_key, dsa->priv_key, dsa->kinv, dsa->r})
        BN_NUM_wipe_free(n);
    BN_MONT_free(dsa->mont_p);
    INFO_LIST_free(dsa->list);
    MEM_free_clean(dsa, sizeof(*dsa));
    return 0;
}

// An upper bound for the signature buffer. For a 160-bit q each INTEGER takes up to 2 + 21 = 23
// bytes, and the SEQUENCE around both 2 + 46 = 48. A key without q gives 0.
int DSA_default_size(const DSA* dsa) {
    if (!dsa || !dsa->q) return 0;
    // Two INTEGERs of q's length whose top byte is FF, so each takes a leading zero.
    const int32_t integer = ASN1_header_size(0, bn_byte_count(dsa->q) + 1, ASN1_TAG_INTEGER);
    return ASN1_header_size(1, 2 * integer, ASN1_TAG_SEQUENCE);
}

// The outputs are replaced only on success, and their old numbers are wiped and freed then. They
// must therefore hold null or a number the caller owns, never an unset pointer. A null scratch is
// replaced by a temporary one.
int DSA_default_sign_setup(DSA* dsa, BN_CTX* scratch_in, BN_NUM** kinv_out, BN_NUM** r_out) {
    ScratchPtr own;
    BN_CTX* scratch = scratch_in;
    if (!scratch) {
        own = scratch_new();
        scratch = own.get();
    }
    BnPtr k = bn_new(), gk = bn_new(), r = bn_new(), kinv = bn_new();
    bool done = false;
    if (scratch && k && gk && r && kinv && has_parameters(dsa)) {
        BN_MONT_STATE* mont = mont_for_p(dsa, scratch);
        for (int draw = 0; draw < kMaxDraws && !done; ++draw) {
            if (!draw_nonce(k.get(), dsa->q, scratch) ||
                !BN_mod_exp_mont(gk.get(), dsa->g, k.get(), dsa->p, scratch, mont) ||
                !BN_NUM_nonneg_mod(r.get(), gk.get(), dsa->q, scratch))
                break;
            // With r = 0 the private key would drop out of s, so a new k is drawn.
            if (BN_NUM_is_zero(r.get())) continue;
            done = BN_mod_inverse(kinv.get(), k.get(), dsa->q, scratch) != nullptr;
            if (!done) break;
        }
    }
    if (!done) {
        dsa_error(DSA_F_DSA_SIGN_SETUP, ERR_R_BN_LIB);
        return 0;
    }
    BN_NUM_wipe_free(*kinv_out);
    BN_NUM_wipe_free(*r_out);
    *kinv_out = kinv.release();
    *r_out = r.release();
    return 1;
}

// Returns 1 or 0 and ignores the type. The signature buffer must hold DSA_size bytes, as its
// length is not passed in. Small example with p = 23, q = 11, g = 4, x = 3, k = 5 and digest 6:
// 4^5 mod 23 = 12, so r = 1; k^-1 = 9, so s = 9 * (6 + 3) mod 11 = 4.
int DSA_default_sign(int, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                     unsigned* signature_length, DSA* dsa) {
    if (!has_parameters(dsa) || !dsa->priv_key || !signature || !signature_length) {
        dsa_error(DSA_F_DSA_SIGN, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    // A digest longer than q is refused, not cut: with a 160-bit q, 20 bytes pass and 32 do not.
    if (digest_length > unsigned(bn_byte_count(dsa->q)) || digest_length > kMaxDigest) {
        dsa_error(DSA_F_DSA_SIGN, DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
        return 0;
    }
    ScratchPtr scratch = scratch_new();
    BnPtr m = bn_new(), s = bn_new(), kinv, r;
    bool done = false;
    if (scratch && m && s && BN_NUM_from_bytes(digest, int32_t(digest_length), m.get())) {
        for (int draw = 0; draw < kMaxDraws && !done; ++draw) {
            if (dsa->kinv && dsa->r) {  // a precomputed pair serves one signature
                kinv.reset(dsa->kinv);
                r.reset(dsa->r);
                // The key gives up the pair before it is used, so no later signature can repeat
                // its nonce.
                dsa->kinv = dsa->r = nullptr;
            } else {
                BN_NUM *k = nullptr, *rr = nullptr;
                // Goes through the table, so a replaced setup is honoured. An empty slot returns
                // -1, hence the test against 1; the outputs are adopted before it so that they are
                // freed either way.
                const int ok = DSA_sign_setup(dsa, scratch.get(), &k, &rr);
                kinv.reset(k);
                r.reset(rr);
                if (ok != 1) break;
            }
            // s = k^-1 (m + x r) mod q
            if (!BN_NUM_mod_mul(s.get(), dsa->priv_key, r.get(), dsa->q, scratch.get()) ||
                !BN_NUM_add(s.get(), s.get(), m.get()))
                break;
            // This only trims the sum. The digest may exceed q although it has no more bytes, so s
            // can still be at or above q; the modular product below completes the reduction.
            if (BN_NUM_compare(s.get(), dsa->q) >= 0 && !BN_NUM_sub(s.get(), s.get(), dsa->q))
                break;
            if (!BN_NUM_mod_mul(s.get(), s.get(), kinv.get(), dsa->q, scratch.get())) break;
            // If s is 0 the loop goes round again, now with a fresh pair since any stored one is
            // spent.
            done = !BN_NUM_is_zero(s.get());
        }
    }
    if (!done) {
        dsa_error(DSA_F_DSA_SIGN, ERR_R_BN_LIB);
        return 0;
    }
    const int32_t content = integer_size(r.get()) + integer_size(s.get());
    uint8_t* cursor = signature;
    ASN1_put_header(&cursor, 1, content, ASN1_TAG_SEQUENCE, ASN1_CLASS_UNIVERSAL);
    put_integer(&cursor, r.get());
    put_integer(&cursor, s.get());
    *signature_length = unsigned(cursor - signature);
    return 1;
}

// Returns 1 only for a match. A mismatch and values out of range give 0 without a queued error;
// bad input and failures give 0 with one. For p = 23, q = 11, g = 4, y = 18, digest 6 and the
// signature (1, 4): w = 3, u1 = 7, u2 = 3, and 4^7 * 18^3 mod 23 = 12, which is 1 modulo 11 and
// equals r.
int DSA_default_verify(int, const uint8_t* digest, unsigned digest_length, const uint8_t* signature,
                       unsigned signature_length, DSA* dsa) {
    if (!has_parameters(dsa) || !dsa->pub_key || !signature || (!digest && digest_length)) {
        dsa_error(DSA_F_DSA_VERIFY, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    BnPtr r = bn_new(), s = bn_new(), w = bn_new(), m = bn_new(), u1 = bn_new(), u2 = bn_new(),
          v = bn_new();
    ScratchPtr scratch = scratch_new();
    if (!r || !s || !w || !m || !u1 || !u2 || !v || !scratch) {
        dsa_error(DSA_F_DSA_VERIFY, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (const int reason = parse_signature(signature, signature_length, r.get(), s.get())) {
        dsa_error(DSA_F_DSA_VERIFY, reason);
        return 0;
    }
    // Must come before the inversion, because s = 0 has no inverse.
    if (!in_open_range(r.get(), dsa->q) || !in_open_range(s.get(), dsa->q)) return 0;
    BN_MONT_STATE* mont = mont_for_p(dsa, scratch.get());
    // w first holds s^-1 and is reused in the last step for v mod q, the value compared with r.
    if (!BN_mod_inverse(w.get(), s.get(), dsa->q, scratch.get()) ||
        !BN_NUM_from_bytes(digest, int32_t(digest_length), m.get()) ||
        !BN_NUM_mod_mul(u1.get(), m.get(), w.get(), dsa->q, scratch.get()) ||
        !BN_NUM_mod_mul(u2.get(), r.get(), w.get(), dsa->q, scratch.get()) ||
        !BN_MOD_EXP2_MONT(v.get(), dsa->g, u1.get(), dsa->pub_key, u2.get(), dsa->p, scratch.get(),
                          mont) ||
        !BN_NUM_nonneg_mod(w.get(), v.get(), dsa->q, scratch.get())) {
        dsa_error(DSA_F_DSA_VERIFY, ERR_R_BN_LIB);
        return 0;
    }
    return BN_NUM_compare(w.get(), r.get()) == 0 ? 1 : 0;
}

// Copies p, q and g alone. The key pair stays behind, and the flags are those of a new key, not
// those of the source.
DSA* DSA_default_params_dup(const DSA* dsa) {
    if (!dsa) return nullptr;
    DSA* copy = DSA_new();
    if (!copy) return nullptr;
    if ((dsa->p && !(copy->p = BN_NUM_dup(dsa->p))) ||
        (dsa->q && !(copy->q = BN_NUM_dup(dsa->q))) ||
        (dsa->g && !(copy->g = BN_NUM_dup(dsa->g)))) {
        DSA_free(copy);
        ERR_add_error(ERR_LIB_DSA, DSA_F_DSA_PARAMS_DUP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    return copy;
}

DSA_METHOD_TABLE* DSA_method_reset() {
    DSA_METHOD_TABLE* table = DSA_method_table();
    *table = DSA_METHOD_TABLE{};
    table->create = DSA_default_new;
    table->release = DSA_default_free;
    return table;
}

// As with the other setters, a null function empties the slot, and calls to it then report "not
// supported".
DSA_METHOD_TABLE* DSA_method_set_size(int (*size)(const DSA*)) {
    DSA_method_table()->size = size;
    return DSA_method_table();
}

DSA_METHOD_TABLE* DSA_method_set_sign_setup(int (*sign_setup)(DSA*, BN_CTX*, BN_NUM**, BN_NUM**)) {
    DSA_method_table()->sign_setup = sign_setup;
    return DSA_method_table();
}

DSA_METHOD_TABLE* DSA_method_set_sign(int (*sign)(int, const uint8_t*, unsigned, uint8_t*,
                                                  unsigned*, DSA*)) {
    DSA_method_table()->sign = sign;
    return DSA_method_table();
}

DSA_METHOD_TABLE* DSA_method_set_verify(int (*verify)(int, const uint8_t*, unsigned, const uint8_t*,
                                                      unsigned, DSA*)) {
    DSA_method_table()->verify = verify;
    return DSA_method_table();
}

DSA_METHOD_TABLE* DSA_method_set_params_dup(DSA* (*params_dup)(const DSA*)) {
    DSA_method_table()->params_dup = params_dup;
    return DSA_method_table();
}

int DSA_install_default_method() {
    // Has to come first, since it clears every slot, the hooks included.
    DSA_method_reset();
    DSA_method_set_size(DSA_default_size);
    DSA_method_set_sign(DSA_default_sign);
    DSA_method_set_sign_setup(DSA_default_sign_setup);
    DSA_method_set_verify(DSA_default_verify);
    DSA_method_set_params_dup(DSA_default_params_dup);
    return 1;
}

int DSA_startup_install(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) {
    DSA_install_default_method();
    // Set only after the table is filled.
    LIB_FLAGS_set(LIB_FLAG_DSA_METHODS);
    return LIB_OK;
}
