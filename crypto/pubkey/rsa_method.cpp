// The RSA key method: set-up from the key's items, the private operation by the Chinese remainder
// theorem over up to 12 primes (or by the private exponent) with optional blinding, and the public
// and private operations with PKCS#1 v1.5 padding. Every input not below the modulus is refused.
#include <cstring>

#include "base/wipe.h"
#include "common/mem/mem.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/rsa.h"

using namespace pubkey;

namespace {

// RSA_key_init builds a key record from the item list and puts it in the context; RSA_key_operate
// then pads or unpads around one modular exponentiation, and RSA_key_cleanup wipes the record.
// Private operations go through private_block to RSA_private_op, which picks the single-exponent
// engine or the CRT path; public ones go through public_block. Engines are prepared once at set-up
// and reused by later operations. The blinding state is the part of the record that operations
// themselves renew, so take_blinding gives an operation its own copy, under the key's lock when
// one is set and the mode renews the state.
RSA_KEY_DATA* key_of(ALG_CTX* ctx) {
    return ctx ? static_cast<RSA_KEY_DATA*>(ctx->method_data) : nullptr;
}

// Also accepts a half-built record from a failed set_up. That works because the record and its
// arrays start zeroed, and read_primes sets prime_count only once both arrays exist. The
// generator, progress and lock objects come from the caller's list and are not freed here.
void free_key_data(RSA_KEY_DATA* key) {
    if (!key) return;
    BN_NUM_wipe_free(key->n);
    BN_NUM_wipe_free(key->e);
    BN_NUM_wipe_free(key->d);
    for (int32_t i = 0; key->primes && i < key->prime_count; ++i) {
        BN_NUM_wipe_free(key->primes[i].p);
        BN_NUM_wipe_free(key->primes[i].d);
        BN_NUM_wipe_free(key->primes[i].t);
    }
    for (int32_t i = 0; key->prime_engines && i < key->prime_count; ++i)
        MODEXP_ctx_destroy(key->prime_engines[i]);
    MEM_free(key->primes);
    MEM_free(key->prime_engines);
    MODEXP_ctx_destroy(key->public_engine);
    MODEXP_ctx_destroy(key->private_engine);
    if (key->blinding.ops && key->blinding.ops->release) key->blinding.ops->release(&key->blinding);
    // The record is wiped as well as freed, since it is the last holder of the key's state.
    MEM_free_clean(key, sizeof(*key));
}

// An engine context for one modulus with its exponent stored; null on failure.
MODEXP_CTX* make_engine(const BN_NUM* modulus, const BN_NUM* exponent, BN_CTX* scratch) {
    // An even modulus, zero included, and a modulus of 1 are refused before an engine is created.
    // This applies to n and to each CRT prime.
    if (!BN_NUM_is_odd(modulus) || BN_NUM_is_word(modulus, 1)) return nullptr;
    MODEXP_CTX* engine = MODEXP_ctx_create(nullptr);
    if (!engine) return nullptr;
    // The exponent is stored in the engine, which is why later exponentiations pass null for it.
    if (MODEXP_ctx_control(engine, modulus, MODEXP_CTRL_SET_MODULUS, 0, scratch) != 0 ||
        MODEXP_ctx_control(engine, exponent, MODEXP_CTRL_SET_EXPONENT, 0, scratch) != 0) {
        MODEXP_ctx_destroy(engine);
        return nullptr;
    }
    return engine;
}

// Suits only types for which all-zero bytes are a valid empty value. The count must be positive
// and small, as the multiplication is not checked; callers pass 1 or a prime count already held to
// RSA_MAX_PRIMES.
template <class T>
T* zeroed_array(int32_t count) {
    auto* a = static_cast<T*>(MEM_alloc(sizeof(T) * static_cast<size_t>(count)));
    if (a) std::memset(a, 0, sizeof(T) * static_cast<size_t>(count));
    return a;
}

// Reads the CRT primes of the list; 0 or 1.
int read_primes(RSA_KEY_DATA* key, const INFO_LIST* list, BN_CTX* scratch) {
    int32_t count = item_number(list, ITEM_TYPE_RSA, RSA_ITEM_PRIME_COUNT, 0);
    // A list without a prime count, or with 0, is taken as an ordinary two-prime key.
    if (count == 0) count = 2;
    if (count < 2 || count > RSA_MAX_PRIMES) return 1;
    key->primes = zeroed_array<RSA_PRIME_RECORD>(count);
    key->prime_engines = zeroed_array<MODEXP_CTX*>(count);
    // On this and later failures nothing is released here; the caller's free_key_data frees what
    // has been stored so far.
    if (!key->primes || !key->prime_engines) return 1;
    key->prime_count = count;
    BnPtr p_minus_1 = bn_new();
    if (!p_minus_1) return 1;
    for (int32_t i = 0; i < count; ++i) {
        RSA_PRIME_RECORD& prime = key->primes[i];
        if (!(prime.p = item_bn(list, ITEM_TYPE_RSA, RSA_ITEM_PRIME(i)))) return 1;
        prime.d = item_bn(list, ITEM_TYPE_RSA, RSA_ITEM_EXPONENT(i));
        if (!prime.d) {
            // A missing CRT exponent is derived as d mod (p - 1), so key->d must be read before
            // this runs. For d = 7 and p = 11 that is 7 mod 10 = 7. The zero test stops a division
            // by zero when p is 1.
            if (!(prime.d = BN_new()) || !BN_NUM_copy(p_minus_1.get(), prime.p) ||
                !BN_NUM_sub_word(p_minus_1.get(), 1) || BN_NUM_is_zero(p_minus_1.get()) ||
                !BN_NUM_nonneg_mod(prime.d, key->d, p_minus_1.get(), scratch))
                return 1;
        }
        // The coefficient is the inverse of the product of all earlier primes modulo this one, so
        // the first prime has none. Unlike the exponent it is not derived when absent, and set-up
        // fails.
        if (i > 0 && !(prime.t = item_bn(list, ITEM_TYPE_RSA, RSA_ITEM_COEFFICIENT(i)))) return 1;
        if (!(key->prime_engines[i] = make_engine(prime.p, prime.d, scratch))) return 1;
    }
    return 0;
}

// Sets the key up from the list; the record is already in the context. 0 or a failure code.
int set_up(RSA_KEY_DATA* key, const INFO_LIST* list) {
    constexpr int32_t kCrtItems[] = {RSA_ITEM_N, RSA_ITEM_D, RSA_ITEM_PRIME(1), RSA_ITEM_PRIME(0),
                                     RSA_ITEM_COEFFICIENT(1)};
    // The fullest private form wins: with all five items present the key uses CRT, otherwise n and
    // d alone select the single-exponent engine. CRT exponents are not on the list because
    // read_primes can derive them. The public half is judged separately, so a key can be private,
    // public or both.
    bool crt = true;
    for (int32_t s : kCrtItems) crt = crt && has_bytes(list, ITEM_TYPE_RSA, s);
    const bool private_exponent = !crt && has_bytes(list, ITEM_TYPE_RSA, RSA_ITEM_N) &&
                                  has_bytes(list, ITEM_TYPE_RSA, RSA_ITEM_D);
    const bool is_public =
        has_bytes(list, ITEM_TYPE_RSA, RSA_ITEM_N) && has_bytes(list, ITEM_TYPE_RSA, RSA_ITEM_E);
    if (!crt && !private_exponent && !is_public) return ALG_E_MISSING_KEY;

    key->generator = static_cast<PRNG*>(item_object(list, ITEM_TYPE_GENERAL, ITEM_GENERATOR));
    key->progress =
        static_cast<BN_PROGRESS_CB*>(item_object(list, ITEM_TYPE_GENERAL, ITEM_PROGRESS));
    ScratchPtr scratch = scratch_new(key->progress);
    if (!scratch || !(key->n = item_bn(list, ITEM_TYPE_RSA, RSA_ITEM_N))) return ALG_E_FAILURE;
    // The CRT form needs d too, as the source for exponents that the list leaves out.
    if ((crt || private_exponent) && !(key->d = item_bn(list, ITEM_TYPE_RSA, RSA_ITEM_D)))
        return ALG_E_FAILURE;
    if (crt && read_primes(key, list, scratch.get())) return ALG_E_FAILURE;
    if (is_public && (!(key->e = item_bn(list, ITEM_TYPE_RSA, RSA_ITEM_E)) ||
                      !(key->public_engine = make_engine(key->n, key->e, scratch.get()))))
        return ALG_E_FAILURE;
    if (private_exponent && !(key->private_engine = make_engine(key->n, key->d, scratch.get())))
        return ALG_E_FAILURE;

    key->blinding_mode = item_number(list, ITEM_TYPE_RSA, RSA_ITEM_BLINDING, 1);
    // Called with 1 to take the lock and 0 to release it.
    key->lock = reinterpret_cast<RSA_LOCK_FN>(item_object(list, ITEM_TYPE_RSA, RSA_ITEM_LOCK));
    const RSA_BLINDING_OPS* ops = key->blinding.ops;
    // Blinding is set up only for a CRT key that also has e, and it needs the public engine built
    // above. Mode 0 turns it off; a list that names no mode gets 1, and such a key then requires a
    // generator.
    if (key->blinding_mode != 0 && is_public && crt && ops->create) {
        if (!key->generator) return ALG_E_NOT_SUPPORTED;
        key->state |= RSA_STATE_BLINDING;
        // A state that cannot be made stays invalid; operations then run unblinded.
        ops->create(&key->blinding, key->generator, key->e, key->n, key->public_engine,
                    scratch.get());
    }
    key->state |= (is_public ? RSA_STATE_PUBLIC : 0) | (crt ? RSA_STATE_CRT : 0) |
                  (private_exponent ? RSA_STATE_PRIVATE_EXPONENT : 0);
    return ALG_OK;
}

// The blinding state this operation uses: a copy of the shared one, which modes 2 and 3 then renew
// under the key's lock.
void take_blinding(RSA_KEY_DATA* key, RSA_BLINDING* local, BN_CTX* scratch) {
    const RSA_BLINDING_OPS* ops = key->blinding.ops;
    BN_progress(key->progress, BN_EVENT_EXP_STEP, key->blinding_mode);
    // Mode 1 leaves the shared state as it is, so its copy takes no lock. Modes 2 and 3 change it,
    // so where threads share a key they need the lock function to keep a copy from meeting a
    // renewal halfway.
    const bool locked = key->blinding_mode > 1 && key->lock;
    if (locked) key->lock(1);
    // The copy comes before the renewal and belongs to this operation, so the slow exponentiation
    // can run after the lock is released.
    if (ops->copy) ops->copy(local, &key->blinding);
    // Mode 3 advances the existing state in place, while mode 2 discards it and creates a new one
    // from the generator. Either way the change serves the next operation, not this one.
    if (key->blinding_mode == 3 && ops->update) {
        ops->update(&key->blinding, scratch);
    } else if (key->blinding_mode == 2 && ops->release && ops->create) {
        ops->release(
            &key->blinding);  // the state's operation table stays, so readers need no lock for it
        ops->create(&key->blinding, key->generator, key->e, key->n, key->public_engine, scratch);
    }
    if (locked) key->lock(0);
}

// result = x^d by the primes (Garner's form); 0 or 1.
int crt_exponentiate(BN_NUM* result, BN_NUM* x, RSA_KEY_DATA* key, BN_CTX* scratch) {
    if (key->prime_count < 2 || key->prime_count > RSA_MAX_PRIMES) return 1;
    // All engines are checked first, so a missing one fails before result is touched.
    for (int32_t i = 0; i < key->prime_count; ++i)
        if (!key->prime_engines[i]) return 1;
    BnPtr m = bn_new(), h = bn_new(), product = bn_new(), t = bn_new();
    if (!m || !h || !product || !t) return 1;
    // Start with result = x^d_0 mod p_0. Example with primes 3 and 11, exponents 1 and 7,
    // coefficient 4 and x = 2: result is 2, m is 2^7 mod 11 = 7, h is (7 - 2) * 4 mod 11 = 9, and
    // result becomes 2 + 9 * 3 = 29, which equals 2^7 mod 33.
    if (BN_NUM_mod_exp_engine(key->prime_engines[0], result, x, nullptr, nullptr, scratch) != 0 ||
        !BN_NUM_copy(product.get(), key->primes[0].p))
        return 1;
    // After step i, result lies below p_0 ... p_i, because h is at most p_i - 1; the final value
    // is therefore below n without another reduction. The difference m - result can be negative,
    // hence the non-negative remainder: -1 modulo 11 becomes 10.
    for (int32_t i = 1; i < key->prime_count; ++i) {
        const RSA_PRIME_RECORD& prime = key->primes[i];
        // h = ((x^d_i mod p_i) - result) * t_i mod p_i; result += h * (p_0 ... p_(i-1))
        if (BN_NUM_mod_exp_engine(key->prime_engines[i], m.get(), x, nullptr, nullptr, scratch) !=
                0 ||
            !BN_NUM_sub(t.get(), m.get(), result) ||
            !BN_NUM_nonneg_mod(h.get(), t.get(), prime.p, scratch) ||
            !BN_NUM_mod_mul(h.get(), h.get(), prime.t, prime.p, scratch) ||
            !BN_NUM_mul(t.get(), h.get(), product.get(), scratch) ||
            !BN_NUM_add(result, result, t.get()))
            return 1;
        // The product is extended only when another prime follows; after the last one it would be
        // n, which is not needed.
        if (i + 1 < key->prime_count && (!BN_NUM_mul(t.get(), product.get(), prime.p, scratch) ||
                                         !BN_NUM_copy(product.get(), t.get())))
            return 1;
    }
    return 0;
}

// Reads a big-endian input that must lie below the modulus; ALG_OK, ALG_E_FAILURE or
// ALG_E_BAD_INPUT.
int read_input(BN_NUM* x, const uint8_t* in, uint32_t length, const RSA_KEY_DATA* key) {
    // RSA_key_operate limits length to the modulus size before coming here, so the cast cannot
    // turn negative. Shorter inputs are accepted and read as if they had leading zeros.
    if (!BN_NUM_from_bytes(in, int32_t(length), x)) return ALG_E_FAILURE;
    // For n = 33 the value 32 passes and 33 is refused. Without this bound, x and x + n would give
    // the same result.
    return BN_NUM_compare(x, key->n) < 0 ? ALG_OK : ALG_E_BAD_INPUT;
}

// out = in^e mod n as a k-byte block.
int public_block(RSA_KEY_DATA* key, const uint8_t* in, uint32_t length, uint8_t* block, int32_t k) {
    // A key loaded without e has no public engine and fails here.
    if (!key->public_engine) return ALG_E_FAILURE;
    BnPtr x = bn_new(), r = bn_new();
    ScratchPtr scratch = scratch_new(key->progress);
    if (!x || !r || !scratch) return ALG_E_FAILURE;
    if (const int code = read_input(x.get(), in, length, key)) return code;
    if (BN_NUM_mod_exp_engine(key->public_engine, r.get(), x.get(), nullptr, nullptr,
                              scratch.get()) != 0 ||
        !bn_to_fixed(r.get(), block, k))
        return ALG_E_FAILURE;
    return ALG_OK;
}

// block = in^d mod n as a k-byte block.
int private_block(RSA_KEY_DATA* key, const uint8_t* in, uint32_t length, uint8_t* block,
                  int32_t k) {
    BnPtr x = bn_new(), r = bn_new();
    if (!x || !r) return ALG_E_FAILURE;
    // The number is checked before the private operation, so an input out of range does no
    // private-key work and draws no blinding state.
    if (const int code = read_input(x.get(), in, length, key)) return code;
    if (RSA_private_op(r.get(), x.get(), key) != 0 || !bn_to_fixed(r.get(), block, k))
        return ALG_E_FAILURE;
    return ALG_OK;
}

// Recovers a signature block and checks its type-1 padding; the message goes to out (k - 11 bytes
// of room).
int recover(RSA_KEY_DATA* key, uint8_t* out, int32_t* out_length, const uint8_t* in,
            uint32_t length, int32_t k) {
    SecretBlock block(static_cast<size_t>(k));
    if (!block) return ALG_E_FAILURE;
    if (const int code = public_block(key, in, length, block.data(), k)) return code;
    // The fixed k-byte width matters here: the block begins with 00, which a shortest-form
    // encoding would drop. The padding check gets the remaining k - 1 bytes and insists on that
    // length. For k = 128 the longest message is 117 bytes.
    if (block.data()[0] != 0 ||
        key->padding->check_type_1(out, out_length, block.data() + 1, k - 1, k) != 0)
        return ALG_E_FAILURE;
    return ALG_OK;
}


// init, cleanup, generate, operate, export, reserved, ctrl
constexpr ALG_METHOD kRsaKeyMethod{RSA_key_init,  RSA_key_cleanup, ALG_no_generate, RSA_key_operate,
                                   ALG_no_export, ALG_no_reserved, RSA_key_ctrl};

}  // namespace

const ALG_METHOD* RSA_key_method_get() {
    return &kRsaKeyMethod;
}

int RSA_key_init(ALG_CTX* ctx, INFO_LIST* list, int32_t, int32_t) {
    if (!ctx) return ALG_E_NOT_SUPPORTED;
    // Any earlier key is released first, so a context can be set up again; if the new set-up
    // fails, the context is left with no key.
    RSA_key_cleanup(ctx);
    auto* key = zeroed_array<RSA_KEY_DATA>(1);
    if (!key) return ALG_E_FAILURE;
    key->blinding.ops = RSA_blinding_ops();
    key->blinding_mode = 1;
    key->padding = RSA_padding_table();
    // The blinding numbers are initialised before set_up, because its failure path releases them
    // through free_key_data.
    BN_NUM_init(&key->blinding.A);
    BN_NUM_init(&key->blinding.Ai);
    BN_NUM_init(&key->blinding.n);
    const int code = set_up(key, list);
    if (code != ALG_OK) {
        free_key_data(key);
        return code;
    }
    // The context receives the record only once set_up has succeeded, so operations find a
    // complete key or none.
    ctx->method_data = key;
    return ALG_OK;
}

int RSA_key_cleanup(ALG_CTX* ctx) {
    if (!ctx) return ALG_OK;
    free_key_data(key_of(ctx));
    ctx->method_data = nullptr;
    return ALG_OK;
}

int RSA_private_op(BN_NUM* result, const BN_NUM* input, RSA_KEY_DATA* key) {
    const RSA_BLINDING_OPS* ops = key->blinding.ops;
    // The local state is initialised before anything can fail, since it is released at the end on
    // all paths.
    RSA_BLINDING local{};
    local.ops = ops;
    BN_NUM_init(&local.A);
    BN_NUM_init(&local.Ai);
    BN_NUM_init(&local.n);
    ScratchPtr scratch = scratch_new(key->progress);
    // Blinding changes the number in place, so the work is done on a copy and the caller's input
    // stays as it was.
    BnPtr x(BN_NUM_dup(input));
    // Failure is the starting value, so a key with only a public half falls through both branches
    // and is refused.
    int code = 1;
    if (scratch && x) {
        if (key->state & RSA_STATE_PRIVATE_EXPONENT) {
            code =
                key->private_engine && BN_NUM_mod_exp_engine(key->private_engine, result, x.get(),
                                                             nullptr, nullptr, scratch.get()) == 0
                    ? 0
                    : 1;
        } else if (key->state & RSA_STATE_CRT) {
            const bool blinded = key->state & RSA_STATE_BLINDING;
            if (blinded) take_blinding(key, &local, scratch.get());
            // The steps short-circuit in order: blind x, exponentiate, unblind the result. Both
            // blinding steps must use the same local copy, because a factor taken from the shared
            // state could have been renewed by another operation in between and would no longer
            // cancel.
            code = (blinded && ops->blind && !ops->blind(&local, x.get(), scratch.get())) ||
                           crt_exponentiate(result, x.get(), key, scratch.get()) != 0 ||
                           (blinded && ops->unblind && !ops->unblind(&local, result, scratch.get()))
                       ? 1
                       : 0;
        }
    }
    if (ops->release) {
        ops->release(&local);
    } else {
        BN_NUM_wipe_free(&local.A);
        BN_NUM_wipe_free(&local.Ai);
        BN_NUM_wipe_free(&local.n);
    }
    return code;
}

int RSA_key_operate(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length,
                    uint32_t out_max, const uint8_t* in, uint32_t in_length, uint32_t flags) {
    RSA_KEY_DATA* key = key_of(ctx);
    // Reached when init has not succeeded or cleanup has already run.
    if (!key) return ALG_E_KEY_STATE;
    const int32_t k = bn_byte_count(key->n);
    const auto uk = static_cast<uint32_t>(k);
    switch (code) {
        case ALG_OP_PRIVATE_ENCRYPT:
        case ALG_OP_SIGN: {
            if (out_max < uk) return ALG_E_FAILURE;
            SecretBlock block(uk);
            if (!block) return ALG_E_FAILURE;
            // The length test comes before the cast to a signed type; add_type_1 then applies the
            // real limit of k - 11 bytes. The padded block starts with 00 while n fills k bytes,
            // so it is below the modulus and read_input accepts it.
            if (in_length > uk ||
                key->padding->add_type_1(nullptr, block.data(), k, in, int32_t(in_length)) != 0)
                return ALG_E_FAILURE;
            if (const int r = private_block(key, block.data(), uk, out, k)) return r;
            *out_length = uk;
            return ALG_OK;
        }
        case ALG_OP_PRIVATE_DECRYPT: {
            // The output must have room for k bytes although the message is at most k - 11.
            if (out_max < uk) return ALG_E_FAILURE;
            if (in_length > uk) return ALG_E_KEY_STATE;
            SecretBlock block(uk);
            if (!block) return ALG_E_FAILURE;
            if (const int r = private_block(key, in, in_length, block.data(), k)) return r;
            int32_t length = 0;
            // Any padding failure ends in the same code with a length of 0, so the reason is not
            // told apart. Bytes may already have been written to out by then, so the contents
            // count only when ALG_OK is returned.
            const int checked = RSA_padding_check_type_2_ct(out, &length, block.data(), k,
                                                            flags & ALG_FLAG_SSL_PADDING);
            *out_length = uint32_t(length);
            return checked == 0 ? ALG_OK : ALG_E_FAILURE;
        }
        case ALG_OP_PUBLIC_ENCRYPT: {
            if (out_max < uk || in_length > uk) return ALG_E_FAILURE;
            SecretBlock block(uk);
            if (!block) return ALG_E_FAILURE;
            // The flags choose between plain type 2 and the form with eight 03 bytes before the
            // zero. The padding function's own codes pass through unchanged, such as 2 for a key
            // without a generator.
            if (const int r = key->padding->add_sslv23(key->generator, block.data(), k, in,
                                                       int32_t(in_length), flags))
                return r;
            if (const int r = public_block(key, block.data(), uk, out, k)) return r;
            *out_length = uk;
            return ALG_OK;
        }
        case ALG_OP_PUBLIC_DECRYPT: {
            if (out_max < uk || in_length > uk) return ALG_E_FAILURE;
            int32_t length = 0;
            if (const int r = recover(key, out, &length, in, in_length, k)) return r;
            *out_length = uint32_t(length);
            return ALG_OK;
        }
        case ALG_OP_SIGNATURE_CHECK: {
            // out holds the signature and out_max its length; in holds the expected data.
            *out_length = 0;
            // The signature may be shorter than the modulus but not longer, which also bounds the
            // cast in read_input.
            if (out_max > uk) return ALG_E_FAILURE;
            SecretBlock recovered(uk);
            if (!recovered) return ALG_E_FAILURE;
            int32_t length = 0;
            // A signature that cannot be recovered returns a failure code, but one that recovers
            // to different data returns ALG_OK with a result of 0. Callers must therefore look at
            // the result as well as the code. The lengths are compared first, so the byte
            // comparison stays inside the recovered message.
            if (const int r = recover(key, recovered.data(), &length, out, out_max, k)) return r;
            *out_length =
                uint32_t(length) == in_length && base::ct_equal(recovered.data(), in, in_length)
                    ? 1
                    : 0;
            return ALG_OK;
        }
        default:
            return ALG_E_NOT_SUPPORTED;
    }
}

int RSA_key_ctrl(ALG_CTX* ctx, int32_t code, void* argument, void* out) {
    RSA_KEY_DATA* key = key_of(ctx);
    if (!key || !out) return ALG_E_NOT_SUPPORTED;
    switch (code) {
        case ALG_CTRL_MODULUS_SIZE:
            *static_cast<uint32_t*>(out) = uint32_t(bn_byte_count(key->n));
            return ALG_OK;
        case ALG_CTRL_ENGINE_NAME: {
            const intptr_t which = ALG_arg_value(argument);
            const MODEXP_CTX* engine = key->public_engine;
            // Zero or less selects the public engine; 1 and up select the prime engines, with
            // larger values held to the last one. With two primes, 1 gives index 0, and 2 or 5
            // gives index 1. A key without CRT primes has a count of 0 and answers "-". The name
            // belongs to the engine's method and is not the caller's to free.
            if (which >= 1) {
                const intptr_t index = which < key->prime_count ? which : key->prime_count;
                engine = index >= 1 && key->prime_engines ? key->prime_engines[index - 1] : nullptr;
            }
            *static_cast<const char**>(out) = engine && engine->method ? engine->method->name : "-";
            return ALG_OK;
        }
        default:
            return ALG_E_NOT_SUPPORTED;
    }
}
