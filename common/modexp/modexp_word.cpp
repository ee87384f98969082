// The exponentiation of the seventeen word engines: one windowed Montgomery loop over 32-bit
// words with three kinds of arithmetic plugged in: the general kernels ("Word"), Karatsuba over
// fixed-size column kernels ("word 6r12" ... "word 16r256"), and the fixed-size column kernels
// themselves ("word c4" ... "word c16").
#include <cstring>

#include "common/bn/bn_word_exp.h"
#include "common/modexp/modexp.h"

namespace {

// Runs a windowed Montgomery exponentiation on W-word operands with the arithmetic that the
// context's method calls for. MODEXP_word_exp brings the base below the modulus, obtains the
// exponent's code, divides one scratch area into buffers and passes an arithmetic object to
// bn_word_exp, which drives the loop. The arithmetic objects form a double-length product in prod
// and reduce it into the output, so prod holds nothing from one operation to the next. The modulus
// must be set first, since width, minv and RR come from the context's Montgomery state.
struct KaratsubaArith {
    const uint32_t* N;
    int32_t W;
    uint32_t minv;
    uint32_t* prod;  // 2W
    uint32_t* work;  // 4W
    int32_t depth;
    const MODEXP_KERNELS* kernels;

    void reduce(uint32_t* out) { bn_words_mont_reduce(out, prod, N, W, minv); }
    // The output is written only by the final reduction, after both operands have been read, so
    // out may be a or b.
    void mul(uint32_t* out, const uint32_t* a, const uint32_t* b) {
        // For "word 6r24", W = 24 and depth = 1: the first halving gives 12 words, the one further
        // halving gives 6, the size of the kernel.
        BN_KARATSUBA_CTL ctl{depth, W, {}};
        ctl.base.mul = kernels->mul;
        bn_words_mul_recursive(prod, a, b, work, &ctl);
        reduce(out);
    }
    void sqr(uint32_t* out, const uint32_t* a) {
        BN_KARATSUBA_CTL ctl{depth, W, {}};
        ctl.base.sqr = kernels->sqr;
        bn_words_sqr_recursive(prod, a, work, &ctl);
        reduce(out);
    }
    // Leaves Montgomery form: with the upper half zero, the reduction divides by R alone and turns
    // x*R into x mod N.
    void from(uint32_t* out, const uint32_t* a) {
        std::memcpy(prod, a, size_t(W) * sizeof(uint32_t));
        std::memset(prod + W, 0, size_t(W) * sizeof(uint32_t));
        reduce(out);
    }
};

// Needs no recursion buffer, because the kernels multiply the full width W at once.
struct FixedArith {
    const uint32_t* N;
    int32_t W;
    uint32_t minv;
    uint32_t* prod;  // 2W
    const BN_FIXED_KERNELS* k;

    void mul(uint32_t* out, const uint32_t* a, const uint32_t* b) {
        k->mul(prod, a, b);
        k->reduce(out, prod, N, W, minv);
    }
    void sqr(uint32_t* out, const uint32_t* a) {
        k->sqr(prod, a);
        k->reduce(out, prod, N, W, minv);
    }
    void from(uint32_t* out, const uint32_t* a) {
        std::memcpy(prod, a, size_t(W) * sizeof(uint32_t));
        std::memset(prod + W, 0, size_t(W) * sizeof(uint32_t));
        bn_words_mont_reduce(out, prod, N, W, minv);
    }
};

}  // namespace

int MODEXP_word_exp(MODEXP_CTX* ctx, BN_NUM* r, const BN_NUM* base, const BN_NUM* e, BN_CTX* scratch) {
    const MODEXP_METHOD* method = ctx->method;
    BN_MONT_STATE* mont = ctx->mont;
    // Returns before the progress callback is involved, so this refusal sends no final step.
    if (!e && !ctx->exponent) return 1;
    // Progress is reported by the general and the Karatsuba engines, not by the fixed-size ones.
    bool fixed = method->words != 0 && !method->kernels;
    BN_PROGRESS_CB* cb = fixed ? nullptr : scratch->progress;
    bool stopped = false;
    int status = 1;
    {
        // The inner block ends this scope before the closing progress call below.
        BN_CTX_scope scope(scratch);
        const BN_NUM* N = &mont->N;
        int32_t W = mont->words, len = N->top;
        const BN_FIXED_KERNELS* kernels = fixed ? bn_fixed_kernels(method->words) : nullptr;
        // MODEXP_sse2_set_modulus leaves word_mode 0 and an inverse of only 28 or 29 bits, which
        // this loop cannot use. A sized engine also needs the state widened to exactly its own
        // width.
        bool usable = mont->word_mode && len > 0 && (method->words == 0 || method->words == W) &&
                      (!fixed || kernels);
        // Step 1: the base below N in ordinary form, W words wide.
        const uint32_t* g0 = nullptr;
        if (usable) {
            // A quick sufficient test: a smaller top word proves base < N. Equal top words go
            // through the reduction, even if the base happens to be smaller.
            if (W == len && base->top == len && !base->negative && base->words[len - 1] < N->words[len - 1]) {
                g0 = base->words;
            } else {
                BN_NUM* g = scope.take();
                // A non-negative base with fewer words than N is already below it, so a copy
                // replaces the division.
                bool ok = g && (base->top < len && !base->negative ? BN_NUM_copy(g, base) != nullptr
                                                                  : BN_NUM_nonneg_mod(g, base, N, scratch) != 0);
                if (ok && BN_NUM_expand_zero(g, W)) g0 = g->words;
            }
        }
        // Step 2: the exponent's code, passed or stored.
        const uint8_t* code = ctx->exponent;
        int32_t length = ctx->exponent_length;
        if (g0 && e) {
            length = bn_exp_recode(e, &code, nullptr, scratch);
            // From here g0 also serves as the go-ahead flag: null leaves area null, skips the loop
            // and keeps status at 1.
            if (length < BN_EXP_CODE_HEADER + 2 || !scope.take()) g0 = nullptr;
        }
        BN_NUM* area = g0 ? scope.take() : nullptr;
        uint32_t powers = g0 ? code[3] : 0;
        // The area holds prod (2W), work (4W), result (W), then the loop's own space. For W = 24
        // they start at words 0, 48, 144 and 168.
        if (area && bn_expand2(area, 7 * W + bn_word_exp_area(W, powers)) && bn_expand2(r, W)) {
            uint32_t* w = area->words;
            uint32_t* result = w + 6 * W;
            uint32_t* exp_area = w + 7 * W;
            // Records the callback's wish to stop as well as returning it, so the code after the
            // loop can tell cancellation from failure.
            auto stop = [&](int32_t step) { return stopped = BN_progress(cb, BN_EVENT_EXP_STEP, step) != 0; };
            BnExpWalk walk = BnExpWalk::malformed;
            if (method->words == 0) {
                BnGenericArith arith{N->words, W, mont->minv, w, w + 2 * W};
                walk = bn_word_exp(arith, code, length, g0, mont->RR.words, exp_area, W, result, stop);
            } else if (method->kernels) {
                KaratsubaArith arith{N->words, W, mont->minv, w, w + 2 * W, method->karatsuba_depth, method->kernels};
                walk = bn_word_exp(arith, code, length, g0, mont->RR.words, exp_area, W, result, stop);
            } else {
                FixedArith arith{N->words, W, mont->minv, w, kernels};
                walk = bn_word_exp(arith, code, length, g0, mont->RR.words, exp_area, W, result, stop);
            }
            // r receives its value only here; a stopped or malformed walk leaves its old number in
            // place.
            if (walk == BnExpWalk::done || walk == BnExpWalk::converted) {
                std::memcpy(r->words, result, size_t(W) * sizeof(uint32_t));
                r->top = W;
                r->negative = 0;
                bn_normalise(r);
                status = 0;
            }
        }
    }
    if (cb) {
        // Step -1 closes the run on failure as well as on success. After a success, a non-zero
        // answer becomes the returned code; an ordinary failure keeps its 1.
        int final_answer = BN_progress(cb, BN_EVENT_EXP_STEP, -1);
        if (stopped) {
            status = final_answer ? final_answer : 1;  // a cancelled run has no result: never success
        } else if (status == 0) {
            status = final_answer;
        }
    }
    return status;
}
