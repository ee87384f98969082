// The RSA key-generation method: reads the request from the context's list, draws the primes and
// writes the whole key, CRT values included, as RSA items into an output list that the caller takes
// over with control code 256.
#include <cstring>

#include "common/mem/mem.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/rsa.h"

using namespace pubkey;

namespace {

// Initialising the context does the whole job: RSA_keygen_init reads the request, fills the sieve
// table, has generate draw the primes and write_key store the key in the record's output list.
// RSA_keygen_ctrl then hands that list over, and RSA_keygen_cleanup frees whatever was not
// collected, so the order is init, ctrl, cleanup. The record outlives a run, and another init on
// the same context drops an uncollected key before it starts again.
constexpr int32_t kTablePrimes = 4096;
constexpr int32_t kDefaultBits = 1024;
constexpr uint8_t kDefaultExponent[] = {0x01, 0x00, 0x01};

// The method's private record.
struct RSA_KEYGEN_DATA {
    int32_t reserved;
    int32_t bits;
    int32_t primes;
    // Owned by the record until RSA_keygen_ctrl gives it away; null after that and after a failed
    // generation.
    INFO_LIST* output;
};

RSA_KEYGEN_DATA* record_of(ALG_CTX* ctx) {
    return ctx ? static_cast<RSA_KEYGEN_DATA*>(ctx->method_data) : nullptr;
}

struct PrimeTableFree {
    void operator()(BN_PRIME_TABLE* t) const { BN_PRIME_TABLE_free(t); }
};

// The primes drawn so far; wiped when released.
struct Primes {
    BN_NUM* p[RSA_MAX_PRIMES] = {};
    int32_t count = 0;
    ~Primes() {
        for (BN_NUM* n : p) BN_NUM_wipe_free(n);
    }
};

// True when p - 1 is prime to e and p lies far enough from every earlier prime.
bool acceptable(const BN_NUM* p, const Primes& earlier, const BN_NUM* e, int32_t size,
                BN_CTX* scratch) {
    BnPtr t = bn_new(), g = bn_new();
    // A gcd of 1 for each p - 1 makes e invertible modulo phi, which write_key needs to find d.
    // With e = 3, p = 7 is refused because 3 divides 6, while p = 11 passes.
    if (!t || !g || !BN_NUM_copy(t.get(), p) || !BN_NUM_sub_word(t.get(), 1) ||
        !BN_NUM_gcd(g.get(), t.get(), e, scratch) || !BN_NUM_is_word(g.get(), 1))
        return false;
    for (int32_t i = 0; i < earlier.count; ++i) {
        if (!BN_NUM_sub(t.get(), p, earlier.p[i])) return false;
        // Primes too close together let the modulus be factored by a search near its root. For
        // 512-bit primes a difference of fewer than 256 bits is refused.
        if (BN_NUM_bit_count(t.get()) < size / 2) return false;
    }
    return true;
}

// Writes the key's items; 0 or 1.
int write_key(INFO_LIST* out, const Primes& primes, const BN_NUM* e, PRNG* generator,
              BN_CTX* scratch) {
    BnPtr n = bn_new(), phi = bn_new(), d = bn_new(), t = bn_new(), pm1 = bn_new(), di = bn_new(),
          product = bn_new(), coefficient = bn_new();
    if (!n || !phi || !d || !t || !pm1 || !di || !product || !coefficient) return 1;
    // Both running products start at 1. Results go through t and are then copied back. For primes
    // 3 and 11 the loop ends with n = 33 and phi = 2 * 10 = 20, and e = 3 then gives d = 7.
    if (!BN_NUM_set_word(n.get(), 1) || !BN_NUM_set_word(phi.get(), 1)) return 1;
    for (int32_t i = 0; i < primes.count; ++i) {
        if (!BN_NUM_mul(t.get(), n.get(), primes.p[i], scratch) || !BN_NUM_copy(n.get(), t.get()) ||
            !BN_NUM_copy(pm1.get(), primes.p[i]) || !BN_NUM_sub_word(pm1.get(), 1) ||
            !BN_NUM_mul(t.get(), phi.get(), pm1.get(), scratch) || !BN_NUM_copy(phi.get(), t.get()))
            return 1;
    }
    if (!BN_mod_inverse(d.get(), e, phi.get(), scratch)) return 1;
    if (set_number_item(out, ITEM_TYPE_RSA, RSA_ITEM_PRIME_COUNT, primes.count) ||
        set_bn_item(out, ITEM_TYPE_RSA, RSA_ITEM_N, n.get(), false) ||
        set_bn_item(out, ITEM_TYPE_RSA, RSA_ITEM_E, e, false) ||
        set_bn_item(out, ITEM_TYPE_RSA, RSA_ITEM_D, d.get(), false))
        return 1;
    // From here product holds the primes before index i, so it must be multiplied by p only after
    // the coefficient is taken. With primes 3 and 11 and d = 7 the exponents are 7 mod 2 = 1 and 7
    // mod 10 = 7, and coefficient 1 is the inverse of 3 modulo 11, which is 4. The first prime has
    // no coefficient.
    if (!BN_NUM_set_word(product.get(), 1)) return 1;
    for (int32_t i = 0; i < primes.count; ++i) {
        const BN_NUM* p = primes.p[i];
        if (!BN_NUM_copy(pm1.get(), p) || !BN_NUM_sub_word(pm1.get(), 1) ||
            !BN_NUM_nonneg_mod(di.get(), d.get(), pm1.get(), scratch) ||
            set_bn_item(out, ITEM_TYPE_RSA, RSA_ITEM_PRIME(i), p, false) ||
            set_bn_item(out, ITEM_TYPE_RSA, RSA_ITEM_EXPONENT(i), di.get(), false))
            return 1;
        if (i > 0 &&
            (!BN_mod_inverse(coefficient.get(), product.get(), p, scratch) ||
             set_bn_item(out, ITEM_TYPE_RSA, RSA_ITEM_COEFFICIENT(i), coefficient.get(), false)))
            return 1;
        if (!BN_NUM_mul(t.get(), product.get(), p, scratch) || !BN_NUM_copy(product.get(), t.get()))
            return 1;
    }
    // The generator travels with the key because set_up in the key method looks for it there when
    // blinding is wanted.
    return set_object_item(out, ITEM_TYPE_GENERAL, ITEM_GENERATOR, generator);
}

// Draws the primes and writes the key; 0, a failure code, or the callback's stop answer.
int generate(RSA_KEYGEN_DATA* record, const BN_NUM* e, PRNG* generator, BN_PROGRESS_CB* progress,
             BN_PRIME_TABLE* table, BN_CTX* scratch) {
    Primes primes;
    int32_t bits_left = record->bits, primes_left = record->primes;
    for (int32_t index = 0; index < record->primes; ++index) {
        // Dividing what is left by the primes still to come spreads the remainder and uses up the
        // exact bit count: 1024 bits over 3 primes gives 341, 341 and 342.
        const int32_t size = bits_left / primes_left;
        BN_NUM* p = nullptr;
        for (;;) {
            p = BN_generate_prime_sieved(table, nullptr, size);
            if (!p) return ALG_E_FAILURE;
            if (acceptable(p, primes, e, size, scratch)) break;
            // A refused candidate is not yet in primes, so it has to be wiped here; once stored,
            // the destructor wipes it on success, failure and stop alike.
            BN_NUM_wipe_free(p);
        }
        primes.p[primes.count++] = p;
        bits_left -= size;
        primes_left -= 1;
        // A non-zero answer ends generation before anything is written and reaches the caller
        // unchanged.
        if (const int stop = BN_progress(progress, BN_EVENT_ACCEPTED, index)) return stop;
    }
    return write_key(record->output, primes, e, generator, scratch);
}


// init, cleanup, generate, operate, export, reserved, ctrl
constexpr ALG_METHOD kKeygenMethod{RSA_keygen_init, RSA_keygen_cleanup, ALG_no_generate, ALG_no_operate,
                                   ALG_no_export,   ALG_no_reserved,    RSA_keygen_ctrl};

}  // namespace

const ALG_METHOD* RSA_keygen_method_get() {
    return &kKeygenMethod;
}

int RSA_keygen_init(ALG_CTX* ctx, INFO_LIST* request, int32_t code, int32_t) {
    if (code != ALG_OP_GENERATE) return 6;
    if (!ctx) return ALG_E_NOT_SUPPORTED;
    RSA_KEYGEN_DATA* record = record_of(ctx);
    if (!record) {
        record = static_cast<RSA_KEYGEN_DATA*>(MEM_alloc(sizeof(RSA_KEYGEN_DATA)));
        if (!record) return ALG_E_FAILURE;
        *record = RSA_KEYGEN_DATA{};
        ctx->method_data = record;
    }
    INFO_LIST_free(record->output);  // a fresh request makes a fresh key
    if (!(record->output = INFO_LIST_new())) return ALG_E_FAILURE;

    auto* generator = static_cast<PRNG*>(item_object(request, ITEM_TYPE_GENERAL, ITEM_GENERATOR));
    auto* progress =
        static_cast<BN_PROGRESS_CB*>(item_object(request, ITEM_TYPE_GENERAL, ITEM_PROGRESS));
    BnPtr e(item_bn(request, ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_EXPONENT));
    // The default 65537 applies only when the request has no exponent item. An item that is there
    // but yields no number leaves e null and fails below.
    if (!e && !find_item(request, ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_EXPONENT))
        e.reset(BN_NUM_from_bytes(kDefaultExponent, sizeof(kDefaultExponent), nullptr));
    record->bits = item_number(request, ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_BITS, kDefaultBits);
    // The range check further down asks for at least 128 bits per prime, so 1024 bits allow up to
    // 8 primes, and two primes need 256 bits.
    record->primes = item_number(request, ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_PRIMES, 2);
    if (record->primes < 2) record->primes = 2;
    if (!e || !generator) return ALG_E_FAILURE;
    // An even exponent (or one below 3) has no prime p with p - 1 prime to it: the search would
    // never end.
    if (record->primes > RSA_MAX_PRIMES || record->bits / 128 < record->primes ||
        !BN_NUM_is_odd(e.get()) || BN_NUM_is_word(e.get(), 1))
        return ALG_E_NOT_SUPPORTED;

    ScratchPtr scratch = scratch_new(progress);
    std::unique_ptr<BN_PRIME_TABLE, PrimeTableFree> table(BN_PRIME_TABLE_new());
    if (!scratch || !table ||
        BN_PRIME_TABLE_fill(table.get(), progress, generator, kTablePrimes) != 0)
        return ALG_E_FAILURE;
    const int result = generate(record, e.get(), generator, progress, table.get(), scratch.get());
    // Index -1 marks the end of the run, after failures too; the callback's answer is ignored
    // here.
    BN_progress(progress, BN_EVENT_ACCEPTED, -1);
    if (result != ALG_OK) {
        INFO_LIST_free(record->output);
        record->output = nullptr;
    }
    return result;
}

int RSA_keygen_cleanup(ALG_CTX* ctx) {
    RSA_KEYGEN_DATA* record = record_of(ctx);
    if (!record) return ALG_OK;
    INFO_LIST_free(record->output);
    MEM_free(record);
    ctx->method_data = nullptr;
    return ALG_OK;
}

int RSA_keygen_ctrl(ALG_CTX* ctx, int32_t code, void*, void* out) {
    RSA_KEYGEN_DATA* record = record_of(ctx);
    if (!record) return ALG_E_NOT_SUPPORTED;
    // Other codes, or a null out, succeed without doing anything, so ALG_OK alone does not mean a
    // list was delivered.
    if (code != ALG_CTRL_EXPORT_LIST || !out) return ALG_OK;
    *static_cast<INFO_LIST**>(out) = record->output;
    // Giving up the pointer keeps cleanup and a later init from freeing the caller's list. A
    // second request yields null.
    record->output = nullptr;
    return ALG_OK;
}
