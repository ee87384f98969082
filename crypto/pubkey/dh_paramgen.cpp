// DH parameter generation: safe primes p = 2q + 1 (generator 2 or 5), and primes p = 2qx + 1 with a
// prime-order subgroup and a generator of it. Both methods leave p and g as items (18,1) and (18,2)
// in an output list that control code 256 hands over.
#include <climits>
#include <cstring>

#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/key_common.h"

using namespace pubkey;

namespace {

// Generates Diffie-Hellman parameters inside the init step of two algorithm methods. Both inits
// call begin, which ties a record with an output list to the context and builds a prime table;
// that table then carries the random generator and the progress callback through the searches. The
// safe-prime path sieves and tests q and p = 2q + 1 together, while the subgroup path fixes q
// first and then looks for a p and a g that fit it. The finished list stays with the context until
// DH_paramgen_ctrl hands it over or DH_paramgen_cleanup frees it. Success is 1 from
// bn_safe_prime_candidate and DH_generate_parameters, but 0 from the search, the subgroup helpers
// and store.
constexpr int32_t kTablePrimes = 4096;
constexpr int32_t kDefaultBits = 1024;
constexpr uint32_t kDefaultGenerator = 5;
constexpr int kSafeRounds = 5;  // pairs of Miller-Rabin rounds on p and q
constexpr int kSubgroupRounds = 5;
constexpr int kSubgroupPrimes = 64;  // subgroup primes tried before the search gives up

struct PrimeTableFree {
    void operator()(BN_PRIME_TABLE* t) const { BN_PRIME_TABLE_free(t); }
};
using PrimeTablePtr = std::unique_ptr<BN_PRIME_TABLE, PrimeTableFree>;

// The method's private record: the output list until it is handed over.
struct DH_PARAMGEN_DATA {
    INFO_LIST* output;
};

DH_PARAMGEN_DATA* record_of(ALG_CTX* ctx) {
    return ctx ? static_cast<DH_PARAMGEN_DATA*>(ctx->method_data) : nullptr;
}

// The record with a fresh output list; null when memory runs out.
DH_PARAMGEN_DATA* prepare(ALG_CTX* ctx) {
    DH_PARAMGEN_DATA* record = record_of(ctx);
    if (!record) {
        if (!(record = static_cast<DH_PARAMGEN_DATA*>(MEM_alloc(sizeof(DH_PARAMGEN_DATA)))))
            return nullptr;
        // The list pointer must be set before the test below reads it. The record is attached to
        // the context straight away, so cleanup can free it even if no list can be made.
        record->output = nullptr;
        ctx->method_data = record;
    }
    // A list that was never handed over is used again; a new one is made only for a new record or
    // after DH_paramgen_ctrl has taken the last one.
    if (!record->output) record->output = INFO_LIST_new();
    return record->output ? record : nullptr;
}

PrimeTablePtr make_table(BN_PROGRESS_CB* progress, PRNG* generator) {
    PrimeTablePtr table(BN_PRIME_TABLE_new());
    // A failed fill drops the table, so callers see a null pointer for this just as for a failed
    // allocation.
    if (table && BN_PRIME_TABLE_fill(table.get(), progress, generator, kTablePrimes) != 0)
        table.reset();
    return table;
}

// What both generators read: the record with a fresh output list, the prime size, the progress
// callback and a prime table over the request's random generator.
struct Request {
    // Owned by the context, not by the request, so it outlives the init call; the table below is
    // released with the request.
    DH_PARAMGEN_DATA* record = nullptr;
    int32_t bits = 0;
    BN_PROGRESS_CB* progress = nullptr;
    PrimeTablePtr table;
};

// 0, or the generator's code: 2 without a context, 1 when memory runs out, 3 without a random
// generator.
int begin(ALG_CTX* ctx, const INFO_LIST* list, Request& request) {
    if (!ctx) return ALG_E_NOT_SUPPORTED;
    if (!(request.record = prepare(ctx))) return ALG_E_FAILURE;
    auto* generator = static_cast<PRNG*>(item_object(list, ITEM_TYPE_GENERAL, ITEM_GENERATOR));
    if (!generator) return ALG_E_KEY_STATE;
    request.bits = item_number(list, ITEM_TYPE_PARAMGEN, PARAMGEN_ITEM_BITS, kDefaultBits);
    request.progress =
        static_cast<BN_PROGRESS_CB*>(item_object(list, ITEM_TYPE_GENERAL, ITEM_PROGRESS));
    // A null table is not reported here: begin still returns ALG_OK, so each init has to test
    // request.table before using it.
    request.table = make_table(request.progress, generator);
    return ALG_OK;
}

// Nonzero means failure, and g is not stored once storing p has failed.
int store(DH_PARAMGEN_DATA* record, const BN_NUM* p, const BN_NUM* g) {
    return set_bn_item(record->output, ITEM_TYPE_DH, DH_ITEM_P, p, true) ||
           set_bn_item(record->output, ITEM_TYPE_DH, DH_ITEM_G, g, true);
}

// p = 2qx + 1 with x in (lo, hi], drawn at random; 0 found, 1 none among the tries, 2 failure.
int subgroup_prime(BN_NUM* p, const BN_NUM* q, int32_t bits, BN_PRIME_TABLE* table,
                   BN_CTX* scratch) {
    // Worked example with bits = 8 and q = 11: 2q = 22, 127 / 22 leaves a remainder so lo = 6, and
    // 254 / 22 gives hi = 11. x then runs over 7 to 11, and x = 9 gives the prime p = 199. Because
    // x lies above lo and at most at hi, p has exactly the requested number of bits.
    BnPtr two_q = bn_new(), lo = bn_new(), hi = bn_new(), t = bn_new(), rem = bn_new(),
          x = bn_new(), span = bn_new();
    if (!two_q || !lo || !hi || !t || !rem || !x || !span) return 2;
    // lo = ceil((2^(L-1) - 1) / 2q), hi = floor((2^L - 2) / 2q)
    if (!BN_NUM_shift_left1(two_q.get(), q) || !BN_NUM_set_word(t.get(), 0) ||
        !BN_NUM_set_bit(t.get(), bits - 1) || !BN_NUM_sub_word(t.get(), 1) ||
        !BN_div(lo.get(), rem.get(), t.get(), two_q.get(), scratch) ||
        (!BN_NUM_is_zero(rem.get()) && !BN_NUM_add_word(lo.get(), 1)) ||
        !BN_NUM_set_word(t.get(), 0) || !BN_NUM_set_bit(t.get(), bits) ||
        !BN_NUM_sub_word(t.get(), 2) ||
        !BN_div(hi.get(), rem.get(), t.get(), two_q.get(), scratch) ||
        !BN_NUM_sub(span.get(), hi.get(), lo.get()))
        return 2;
    // No x fits this q. Code 1 lets the caller go on with another subgroup prime, whereas 2 ends
    // the whole generation.
    if (span->negative || BN_NUM_is_zero(span.get())) return 1;
    const int32_t hi_bits = BN_NUM_bit_count(hi.get());
    // Twice as many draws as there are values of x, since draws can repeat. The limit of 29 bits
    // keeps the doubled span inside int32_t; a wider span gets INT_MAX tries.
    int32_t tries =
        BN_NUM_bit_count(span.get()) > 29 ? INT_MAX : int32_t(2 * BN_NUM_get_word(span.get()));
    for (int32_t attempt = 0; attempt < tries; ++attempt) {
        if (BN_progress(table->progress, BN_EVENT_SUBGROUP_CANDIDATE, attempt)) return 2;
        do {
            if (!BN_rand(x.get(), table->generator, hi_bits, 0, 0)) return 2;
            // A draw has no more bits than hi, so one halving is enough to bring a value above hi
            // below it. The result can land at or under lo, and then the loop draws again.
            if (BN_NUM_compare(x.get(), hi.get()) > 0 && !BN_NUM_shift_right1(x.get(), x.get()))
                return 2;
        } while (BN_NUM_compare(x.get(), lo.get()) <= 0);
        if (!BN_NUM_mul(p, two_q.get(), x.get(), scratch) || !BN_NUM_add_word(p, 1)) return 2;
        // Negative is an error, 0 composite and 1 probably prime, so the error must be told apart
        // from a mere composite.
        const int prime = BN_is_prime_rounds(table, p, kSubgroupRounds, scratch);
        if (prime < 0) return 2;
        if (prime == 1) return 0;
    }
    return 1;
}

// g = h^((p-1)/q) mod p for a random h, redrawn while g = 1; 0 or 2.
int subgroup_generator(BN_NUM* g, const BN_NUM* p, const BN_NUM* q, BN_PRIME_TABLE* table,
                       BN_CTX* scratch) {
    // p - 1 is a multiple of q, so the division is exact. By Fermat, g^q = h^(p-1) = 1 mod p, and
    // as q is prime, any g other than 1 has order exactly q. For p = 199 and q = 11 the exponent
    // is 18, and h = 2 gives g = 61.
    BnPtr j = bn_new(), pm1 = bn_new(), h = bn_new();
    if (!j || !pm1 || !h || !BN_NUM_copy(pm1.get(), p) || !BN_NUM_sub_word(pm1.get(), 1) ||
        !BN_div(j.get(), nullptr, pm1.get(), q, scratch))
        return 2;
    for (int draw = 0; draw < 64; ++draw) {
        // One bit fewer than p keeps h below p without a reduction.
        if (!BN_rand(h.get(), table->generator, BN_NUM_bit_count(p) - 1, 0, 0) ||
            !BN_mod_exp_mont(g, h.get(), j.get(), p, scratch, nullptr))
            return 2;
        if (BN_progress(table->progress, BN_EVENT_ACCEPTED, 0)) return 2;
        if (!BN_NUM_is_word(g, 1)) return 0;
    }
    return 2;
}

// init, cleanup, generate, operate, export, reserved, ctrl
constexpr ALG_METHOD kSafeMethod{DH_paramgen_safe_init, DH_paramgen_cleanup, ALG_no_generate,
                                 ALG_no_operate,        ALG_no_export,       ALG_no_reserved,
                                 DH_paramgen_ctrl};
// Differs from kSafeMethod only in its init. All the work is done there, so the generate, operate
// and export slots hold stubs.
constexpr ALG_METHOD kSubgroupMethod{
    DH_paramgen_subgroup_init, DH_paramgen_cleanup, ALG_no_generate, ALG_no_operate, ALG_no_export,
    ALG_no_reserved,           DH_paramgen_ctrl};

}  // namespace

// Gives 1 with p set to a sieved candidate, or 0 on bad arguments or failure. The result is only
// free of small factors; bn_safe_prime_search does the primality tests. p keeps p = rem modulo add
// throughout, because q moves only in steps of add/2.
int bn_safe_prime_candidate(BN_NUM* p, int32_t bits, const BN_NUM* add, const BN_NUM* rem,
                            BN_CTX* scratch, BN_PRIME_TABLE* table) {
    if (!add || BN_NUM_is_zero(add) || bits < 3 || !table || table->count < 2) return 0;
    BN_CTX_scope scope(scratch);
    BN_NUM* q = scope.take();
    BN_NUM* qadd = scope.take();
    BN_NUM* t = scope.take();
    // Works on q with half the modulus. For add = 24 and rem = 11, q is brought to 5 modulo 12,
    // which makes p = 2q + 1 equal to 11 modulo 24.
    if (!t || !BN_NUM_shift_right1(qadd, add) || BN_NUM_is_zero(qadd)) return 0;
    // q: a random (bits - 1)-bit odd number, moved to rem/2 modulo add/2
    if (!BN_rand(q, table->generator, bits - 1, 0, 1) || !BN_NUM_nonneg_mod(t, q, qadd, scratch) ||
        !BN_NUM_sub(q, q, t))
        return 0;
    if (rem && !BN_NUM_is_zero(rem)) {
        if (!BN_NUM_shift_right1(t, rem) || !BN_NUM_add(q, q, t)) return 0;
    } else if (!BN_NUM_add_word(q, 1)) {
        // With no remainder given, q becomes 1 modulo add/2, which puts p at 3 modulo add.
        return 0;
    }
    if (!BN_NUM_shift_left1(p, q) || !BN_NUM_add_word(p, 1)) return 0;
    // Residues of q by every small odd prime, then steps of add/2 until neither q nor p = 2q + 1
    // has one of them as a factor.
    const int32_t count = table->count;
    SecretBlock residues(sizeof(uint32_t) * size_t(count)), steps(sizeof(uint32_t) * size_t(count));
    if (!residues || !steps) return 0;
    auto* residue = reinterpret_cast<uint32_t*>(residues.data());
    auto* step = reinterpret_cast<uint32_t*>(steps.data());
    // Index 0 is skipped because the sieve deals with odd primes only. Keeping residues lets each
    // step be tried with word arithmetic instead of big-number divisions.
    for (int32_t i = 1; i < count; ++i) {
        const uint32_t prime = table->primes[i];
        residue[size_t(i)] = BN_NUM_mod_word(q, prime);
        step[size_t(i)] = BN_NUM_mod_word(qadd, prime);
    }
    uint64_t moves = 0;
    for (;;) {
        bool clear = true;
        for (int32_t i = 1; i < count && clear; ++i) {
            const uint32_t prime = table->primes[i], r = residue[size_t(i)];
            // prime divides q, or p = 2q + 1 (2r + 1 = 0 mod prime); a prime equal to q or p itself
            // is fine
            clear = !(r == 0 || (2 * r + 1) % prime == 0) ||
                    (BN_NUM_bit_count(q) <= 16 &&
                     (BN_NUM_is_word(q, prime) || BN_NUM_is_word(p, prime)));
        }
        if (clear) break;
        for (int32_t i = 1; i < count; ++i) {
            const uint32_t prime = table->primes[i];
            // Example for the prime 7 with add/2 = 12: r = 3 is refused since 2 * 3 + 1 = 7 means
            // that 7 divides p. The step is 12 mod 7 = 5, so the next residue is (3 + 5) mod 7 =
            // 1, and neither q nor p is then divisible by 7.
            residue[size_t(i)] = (residue[size_t(i)] + step[size_t(i)]) % prime;
        }
        ++moves;
    }
    // The sieve moved only the residues, so q and p still hold the starting point and must catch
    // up here.
    if (moves) {
        // q += moves * add/2, p = 2q + 1
        for (uint64_t left = moves; left;) {
            // The multiplier is passed as a 32-bit word, so a larger number of moves is applied in
            // pieces.
            const uint32_t chunk = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(left);
            if (!BN_NUM_copy(t, qadd) || !BN_NUM_mul_word(t, chunk) || !BN_NUM_add(q, q, t))
                return 0;
            left -= chunk;
        }
        if (!BN_NUM_shift_left1(p, q) || !BN_NUM_add_word(p, 1)) return 0;
    }
    return 1;
}

// Returns 0 once p and q both pass, or 1 on failure or when the progress callback stops it. There
// is no limit on candidates, so the callback is the way to end a long search.
int bn_safe_prime_search(BN_NUM* p, int32_t bits, const BN_NUM* add, const BN_NUM* rem,
                         BN_CTX* scratch, BN_PRIME_TABLE* table) {
    BnPtr q = bn_new();
    if (!q) return 1;
    for (int32_t index = 0;; ++index) {
        if (!bn_safe_prime_candidate(p, bits, add, rem, scratch, table)) return 1;
        if (BN_progress(table->progress, BN_EVENT_PRIME_CANDIDATE, index)) return 1;
        // p is odd, so the shift gives exactly q = (p - 1) / 2.
        if (!BN_NUM_shift_right1(q.get(), p)) return 1;
        bool composite = false;
        // Single rounds alternate between p and q instead of finishing one number first, so a
        // composite in either is dropped before many costly rounds are spent on the other.
        for (int round = 0; round < kSafeRounds && !composite; ++round) {
            for (const BN_NUM* n :
                 {static_cast<const BN_NUM*>(p), static_cast<const BN_NUM*>(q.get())}) {
                const int prime = BN_is_prime_rounds(table, n, 1, scratch);
                if (prime < 0) return 1;
                if (prime == 0) {
                    composite = true;
                    break;
                }
            }
            if (!composite && BN_progress(table->progress, BN_EVENT_SAFE_PRIME_ROUND, index))
                return 1;
        }
        if (!composite) return 0;
    }
}

int DH_generate_parameters(BN_NUM* p, BN_NUM* g, int32_t bits, uint32_t generator,
                           BN_PRIME_TABLE* table) {
    ScratchPtr scratch = scratch_new(table ? table->progress : nullptr);
    BnPtr add = bn_new(), rem = bn_new();
    if (!scratch || !add || !rem || !table) return 0;
    // add stays zero for any generator other than 2 or 5. bn_safe_prime_candidate refuses a zero
    // add, so generator 3, for example, ends in failure and not in a p that does not suit it.
    BN_NUM_zero(add.get());
    BN_NUM_zero(rem.get());
    if (generator == 2) {
        // p = 11 modulo 24 means p = 3 modulo 8, where 2 is not a square. In a safe-prime group
        // that makes 2 generate all p - 1 elements.
        BN_NUM_set_word(add.get(), 24);
        BN_NUM_set_word(rem.get(), 11);
    } else if (generator == 5) {
        // p = 3 modulo 10 means p = 3 modulo 5, so 5 is not a square modulo p and generates the
        // whole group.
        BN_NUM_set_word(add.get(), 10);
        BN_NUM_set_word(rem.get(), 3);
    }
    if (bn_safe_prime_search(p, bits, add.get(), rem.get(), scratch.get(), table) != 0) return 0;
    if (BN_progress(table->progress, BN_EVENT_ACCEPTED, 0)) return 0;
    return BN_NUM_set_word(g, generator);
}

const ALG_METHOD* DH_paramgen_safe_method_get() {
    return &kSafeMethod;
}
const ALG_METHOD* DH_paramgen_subgroup_method_get() {
    return &kSubgroupMethod;
}

int DH_paramgen_safe_init(ALG_CTX* ctx, INFO_LIST* list, int32_t, int32_t) {
    Request request;
    if (const int code = begin(ctx, list, request)) return code;
    const int32_t g_value =
        item_number(list, ITEM_TYPE_PARAMGEN, PARAMGEN_ITEM_GENERATOR, kDefaultGenerator);
    BnPtr p = bn_new(), g = bn_new();
    // The sign is tested before the cast, which would turn a negative generator into a large
    // unsigned one.
    if (!request.table || !p || !g || g_value < 0 ||
        !DH_generate_parameters(p.get(), g.get(), request.bits, uint32_t(g_value),
                                request.table.get()))
        return ALG_E_FAILURE;
    return store(request.record, p.get(), g.get()) ? ALG_E_FAILURE : ALG_OK;
}

int DH_paramgen_subgroup_init(ALG_CTX* ctx, INFO_LIST* list, int32_t, int32_t) {
    Request request;
    if (const int code = begin(ctx, list, request)) return code;
    const int32_t bits = request.bits;
    // Without an item, q gets seven eighths of the size of p: 896 bits for 1024. The product is
    // formed in 64 bits so that a large size cannot overflow.
    const int32_t subgroup_bits = item_number(list, ITEM_TYPE_PARAMGEN, PARAMGEN_ITEM_SUBGROUP_BITS,
                                              int32_t(int64_t(bits) * 7 / 8));
    // q must leave room for the factor 2x in p = 2qx + 1.
    if (subgroup_bits > bits - 2 || subgroup_bits < 2) return ALG_E_NOT_SUPPORTED;
    BN_PRIME_TABLE* table = request.table.get();
    ScratchPtr scratch = scratch_new(request.progress);
    BnPtr p = bn_new(), g = bn_new(), q;
    if (!table || !scratch || !p || !g) return ALG_E_NOT_SUPPORTED;
    int result = 1;
    // Only result 1, no p for this q, leads to another round; 0 and 2 both leave the loop. If all
    // rounds give 1, that code goes back to the caller.
    for (int attempt = 0; attempt < kSubgroupPrimes && result == 1; ++attempt) {
        q.reset(BN_generate_prime_sieved(table, nullptr, subgroup_bits));
        if (!q) return ALG_E_NOT_SUPPORTED;
        result = subgroup_prime(p.get(), q.get(), bits, table, scratch.get());
    }
    if (result == 0) result = subgroup_generator(g.get(), p.get(), q.get(), table, scratch.get());
    if (result != 0) return result;
    return store(request.record, p.get(), g.get()) ? ALG_E_NOT_SUPPORTED : ALG_OK;
}

int DH_paramgen_cleanup(ALG_CTX* ctx) {
    DH_PARAMGEN_DATA* record = record_of(ctx);
    if (!record) return ALG_OK;
    INFO_LIST_free(record->output);
    MEM_free(record);
    // Clearing the pointer makes a second cleanup a harmless ALG_OK and lets a later init build a
    // new record.
    ctx->method_data = nullptr;
    return ALG_OK;
}

int DH_paramgen_ctrl(ALG_CTX* ctx, int32_t code, void*, void* out) {
    DH_PARAMGEN_DATA* record = record_of(ctx);
    if (!record || code != ALG_CTRL_EXPORT_LIST || !out) return ALG_E_NOT_SUPPORTED;
    *static_cast<INFO_LIST**>(out) = record->output;
    // Ownership passes to the caller, and the null keeps cleanup from freeing the same list.
    // Another call before the next init hands over a null list, still with ALG_OK.
    record->output = nullptr;
    return ALG_OK;
}

int DH_startup_paramgen_method(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) {
    // Makes the subgroup method the registered one; the safe-prime method is reached through its
    // own getter.
    DH_set_paramgen_method(DH_paramgen_subgroup_method_get);
    return LIB_OK;
}
