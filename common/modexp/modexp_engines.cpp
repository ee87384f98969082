// The nineteen engine method tables, the exponentiation context and its control codes, engine
// choice by modulus size, the start-up registration list, and the exponentiation entry.
#include <atomic>
#include <cstring>

#include "base/wipe.h"
#include "common/cpu/cpu_probe.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/modexp/modexp.h"

namespace {

// Builds the constant method tables of the word and SSE2 engines and manages the contexts that run
// on them. A context is created by its engine's ctx_new, then given a modulus, which by default
// also re-picks the engine by bit length, then optionally a stored exponent, and is finally run
// through BN_NUM_mod_exp_engine. Control codes and exponentiations are dispatched through the
// table the context currently points at. Per-modulus state lives in the context; the tables are
// shared and constant, and the processor probe is one process-wide atomic pointer.
int always_applicable(const MODEXP_METHOD*) { return 0; }

// Built-in processor probe: the toolkit's own (class 257, family bits and the MMX/SSE/SSE2 bits).
uint32_t builtin_cpu_probe(uint32_t* capabilities) { return CPU_get_class(capabilities, nullptr); }

// Read when a digit-vector engine is registered, so replacing the probe later does not add or
// remove engines already in the registry.
std::atomic<MODEXP_CPU_PROBE> g_cpu_probe{builtin_cpu_probe};

const MODEXP_KERNELS kKernels6 = {bn_words_mul_comba6, bn_words_sqr_comba6, nullptr};
const MODEXP_KERNELS kKernels11 = {bn_words_mul_comba11, bn_words_sqr_comba11, nullptr};
const MODEXP_KERNELS kKernels16 = {bn_words_mul_comba16, bn_words_sqr_comba16, nullptr};

// The last two arguments steer MODEXP_word_exp: words 0 selects the general kernels, a kernel
// table selects Karatsuba, and a size without a kernel table selects the fixed column kernels.
constexpr MODEXP_METHOD word_engine(int32_t words, const char* name, int32_t depth = 0,
                                    const MODEXP_KERNELS* kernels = nullptr) {
    return {words, name, always_applicable, MODEXP_word_exp, MODEXP_ctx_new, MODEXP_ctx_free,
            MODEXP_ctx_ctrl, depth, kernels};
}

// With words 0 the registry cannot derive a range from the method, -1 becoming 0 or INT32_MAX, so
// the registration rows supply the boundary between the two digit widths.
constexpr MODEXP_METHOD sse2_engine(const char* name) {
    return {0, name, MODEXP_sse2_applicable, MODEXP_sse2_exp, MODEXP_ctx_new, MODEXP_sse2_ctx_free,
            MODEXP_sse2_ctx_ctrl, 0, nullptr};
}

const MODEXP_METHOD kWord = word_engine(0, "Word");
const MODEXP_METHOD kC4 = word_engine(4, "word c4");
const MODEXP_METHOD kC6 = word_engine(6, "word c6");
const MODEXP_METHOD kC8 = word_engine(8, "word c8");
const MODEXP_METHOD kC11 = word_engine(11, "word c11");
const MODEXP_METHOD k6r12 = word_engine(12, "word 6r12", 0, &kKernels6);
const MODEXP_METHOD kC16 = word_engine(16, "word c16");
const MODEXP_METHOD k11r22 = word_engine(22, "word 11r22", 0, &kKernels11);
// Size, kernel and depth must agree: words = kernel size * 2^(depth + 1), here 6 * 2^2 = 24.
const MODEXP_METHOD k6r24 = word_engine(24, "word 6r24", 1, &kKernels6);
const MODEXP_METHOD k16r32 = word_engine(32, "word 16r32", 0, &kKernels16);
const MODEXP_METHOD k11r44 = word_engine(44, "word 11r44", 1, &kKernels11);
const MODEXP_METHOD k6r48 = word_engine(48, "word 6r48", 2, &kKernels6);
const MODEXP_METHOD k16r64 = word_engine(64, "word 16r64", 1, &kKernels16);
const MODEXP_METHOD k11r88 = word_engine(88, "word 11r88", 2, &kKernels11);
const MODEXP_METHOD k6r96 = word_engine(96, "word 6r96", 3, &kKernels6);
const MODEXP_METHOD k16r128 = word_engine(128, "word 16r128", 2, &kKernels16);
const MODEXP_METHOD k16r256 = word_engine(256, "word 16r256", 3, &kKernels16);
const MODEXP_METHOD kSse2_28 = sse2_engine("Pentium4 (28bit)");
const MODEXP_METHOD kSse2_29 = sse2_engine("Pentium4 (29bit)");

// Sizes in words, -1 from the method; the generic engine is the fallback and not listed.
const MODEXP_REGISTRATION kDefaultEngines[] = {
    {MODEXP_method_c4, -1, -1, 0},      {MODEXP_method_c6, -1, -1, 0},
    {MODEXP_method_c8, -1, -1, 0},      {MODEXP_method_c11, -1, -1, 0},
    {MODEXP_method_6r12, -1, -1, 0},    {MODEXP_method_c16, -1, -1, 0},
    {MODEXP_method_11r22, -1, -1, 0},   {MODEXP_method_6r24, -1, -1, 0},
    {MODEXP_method_16r32, -1, -1, 0},   {MODEXP_method_11r44, -1, -1, 0},
    {MODEXP_method_6r48, -1, -1, 0},    {MODEXP_method_16r64, -1, -1, 0},
    {MODEXP_method_11r88, -1, -1, 0},   {MODEXP_method_6r96, -1, -1, 0},
    {MODEXP_method_16r128, -1, -1, 0},  {MODEXP_method_16r256, -1, -1, 0},
    {MODEXP_method_sse2_29, -1, 116, 0}, {MODEXP_method_sse2_28, 117, -1, 0},
    {nullptr, 0, 0, 0},
};

// Leaves the null pointer that the exponentiation loops read as "no stored exponent", so it can be
// called again on the same context.
void release_exponent(MODEXP_CTX* ctx) {
    if (ctx->exponent) MEM_free_clean(ctx->exponent, size_t(ctx->exponent_length));
    ctx->exponent = nullptr;
    ctx->exponent_length = 0;
}

}  // namespace

const MODEXP_METHOD* MODEXP_method_word() { return &kWord; }
const MODEXP_METHOD* MODEXP_method_c4() { return &kC4; }
const MODEXP_METHOD* MODEXP_method_c6() { return &kC6; }
const MODEXP_METHOD* MODEXP_method_c8() { return &kC8; }
const MODEXP_METHOD* MODEXP_method_c11() { return &kC11; }
const MODEXP_METHOD* MODEXP_method_6r12() { return &k6r12; }
const MODEXP_METHOD* MODEXP_method_c16() { return &kC16; }
const MODEXP_METHOD* MODEXP_method_11r22() { return &k11r22; }
const MODEXP_METHOD* MODEXP_method_6r24() { return &k6r24; }
const MODEXP_METHOD* MODEXP_method_16r32() { return &k16r32; }
const MODEXP_METHOD* MODEXP_method_11r44() { return &k11r44; }
const MODEXP_METHOD* MODEXP_method_6r48() { return &k6r48; }
const MODEXP_METHOD* MODEXP_method_16r64() { return &k16r64; }
const MODEXP_METHOD* MODEXP_method_11r88() { return &k11r88; }
const MODEXP_METHOD* MODEXP_method_6r96() { return &k6r96; }
const MODEXP_METHOD* MODEXP_method_16r128() { return &k16r128; }
const MODEXP_METHOD* MODEXP_method_16r256() { return &k16r256; }
const MODEXP_METHOD* MODEXP_method_sse2_28() { return &kSse2_28; }
const MODEXP_METHOD* MODEXP_method_sse2_29() { return &kSse2_29; }

// Row order matters. Starting from an empty registry with SSE2 present, the 29-bit row covers 0 to
// 32 * 116 = 3712 bits and evicts the word engines up to 96 words, then the 28-bit row from 32 *
// 117 - 31 = 3713 evicts the 128- and 256-word ones. Without SSE2 both rows are refused and the
// word engines stay.
const MODEXP_REGISTRATION* MODEXP_default_engines_get() { return kDefaultEngines; }

// Reports 0 even when the processor refuses an engine, because MODEXP_register_list ignores the
// result of the single additions.
int MODEXP_startup_register(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) {
    return MODEXP_register_list(MODEXP_default_engines_get());
}

void MODEXP_set_cpu_probe(MODEXP_CPU_PROBE probe) { g_cpu_probe.store(probe ? probe : builtin_cpu_probe); }

// Zero means usable: both the class and the SSE2 bit must match, and a 1 is handed back by
// MODEXP_registry_add as its refusal.
int MODEXP_sse2_applicable(const MODEXP_METHOD*) {
    uint32_t caps = 0;
    uint32_t cls = g_cpu_probe.load()(&caps);
    return cls == 257 && (caps & 0x400) ? 0 : 1;
}

int MODEXP_ctx_new(const MODEXP_METHOD* method, MODEXP_CTX** out) {
    auto* ctx = static_cast<MODEXP_CTX*>(MEM_alloc(sizeof(MODEXP_CTX)));
    if (!ctx) return 1;
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->method = method;
    // Points into the context itself, so a context must not be copied or moved bytewise.
    ctx->mont = &ctx->state;
    BN_MONT_init(&ctx->state);
    ctx->exponent = nullptr;
    *out = ctx;
    return 0;
}

int MODEXP_ctx_free(MODEXP_CTX* ctx) {
    if (!ctx) return 0;
    BN_MONT_free(&ctx->state);  // wipes: the modulus may be a secret prime
    release_exponent(ctx);
    MEM_free(ctx);
    return 0;
}

int MODEXP_sse2_ctx_free(MODEXP_CTX* ctx) {
    MODEXP_ctx_free(ctx);
    return 0;
}

// Stores a private copy of the recoded exponent, since the context keeps it across calls and frees
// it itself. If recoding or allocation fails, the previous exponent stays in force.
int MODEXP_store_exponent(MODEXP_CTX* ctx, const BN_NUM* e, BN_CTX* scratch) {
    const uint8_t* code = nullptr;
    int32_t length = bn_exp_recode(e, &code, nullptr, scratch);
    if (length < 2) return 1;
    auto* copy = static_cast<uint8_t*>(MEM_alloc(size_t(length)));
    if (!copy) return 1;
    std::memcpy(copy, code, size_t(length));
    release_exponent(ctx);  // only once the new code exists
    ctx->exponent = copy;
    ctx->exponent_length = length;
    return 0;
}

int MODEXP_ctx_ctrl(MODEXP_CTX* ctx, const BN_NUM* number, int code, uint32_t, BN_CTX* scratch) {
    if (code == MODEXP_CTRL_SET_EXPONENT) return MODEXP_store_exponent(ctx, number, scratch);
    if (code != MODEXP_CTRL_SET_MODULUS) return 1;
    BN_MONT_STATE* mont = ctx->mont;
    if (!number || number->top == 0 || !BN_MONT_set(mont, number, scratch)) return 1;
    int32_t w = ctx->method->words;
    // The default ranges of sized engines span one word count (4 words: 97 to 128 bits), so
    // widening matters when the caller keeps an engine of its own choice.
    if (w == 0 || w == mont->words) return 0;
    if (mont->words > w) return 1;  // longer than the operands this engine is built for
    // A sized engine computes over its full width: R = 2^(32w), N and RR widened to w words.
    BN_CTX_scope scope(scratch);
    BN_NUM* t = scope.take();
    // The kernels read w words of N, so the words above its top must exist and be zero.
    if (!t || !BN_NUM_expand_zero(&mont->N, w)) return 1;
    BN_NUM_zero(t);
    // Bit 64w is R squared, which makes RR = R^2 mod N, the factor that brings a number into
    // Montgomery form. A 7-word modulus in the 8-word engine gets RR = 2^512 mod N.
    if (!BN_NUM_set_bit(t, 64 * w) || !BN_NUM_mod(&mont->RR, t, &mont->N, scratch) ||
        !BN_NUM_expand_zero(&mont->RR, w))
        return 1;
    // Set last, once N and RR have the full width; MODEXP_word_exp takes its operand width from
    // here.
    mont->words = w;
    return 0;
}

int MODEXP_sse2_ctx_ctrl(MODEXP_CTX* ctx, const BN_NUM* number, int code, uint32_t, BN_CTX* scratch) {
    if (code == MODEXP_CTRL_SET_EXPONENT) return MODEXP_store_exponent(ctx, number, scratch);
    if (code != MODEXP_CTRL_SET_MODULUS || !number) return 1;
    // Both digit engines share this function, so the width is told from the table's address; a
    // copy of the 28-bit table would be treated as 29-bit.
    int bits = ctx->method == &kSse2_28 ? 28 : 29;
    // MODEXP_sse2_set_modulus returns 1 for success, the reverse of the engine convention, hence
    // the inversion.
    return MODEXP_sse2_set_modulus(ctx->mont, number, bits) ? 0 : 1;
}

// Sizes between the registered ranges get the general word engine. With only the word engines
// registered, 200 bits lies between c6 (up to 192) and c8 (from 225), so the lookup finds nothing.
const MODEXP_METHOD* MODEXP_default_method(const BN_NUM* modulus) {
    MODEXP_GETTER getter = modulus ? MODEXP_registry_lookup(BN_NUM_bit_count(modulus), MODEXP_REG_BITS)
                                   : MODEXP_registry_getter(0);
    return getter ? getter() : MODEXP_method_word();
}

// The modulus is not known yet, so an engine picked here is provisional: MODEXP_ctx_control may
// replace it when the modulus is set.
MODEXP_CTX* MODEXP_ctx_create(const MODEXP_METHOD* method) {
    if (!method) method = MODEXP_default_method(nullptr);
    MODEXP_CTX* ctx = nullptr;
    return method->ctx_new(method, &ctx) == 0 ? ctx : nullptr;
}

void MODEXP_ctx_destroy(MODEXP_CTX* ctx) {
    if (ctx) METHOD_slot5_call(ctx);
}

int MODEXP_ctx_control(MODEXP_CTX* ctx, const BN_NUM* number, int code, uint32_t flags, BN_CTX* scratch) {
    if (code == MODEXP_CTRL_SET_MODULUS && !(flags & 1) && number) {
        // Swapping the table under a live context works because the engines here share
        // MODEXP_ctx_new, one context layout and one exponent format, so a stored exponent
        // survives the change. Bit 0 of flags keeps the current engine.
        ctx->method = MODEXP_default_method(number);
    }
    return ctx->method->ctrl(ctx, number, code, flags, scratch);
}

// Settles the trivial cases before any engine runs. The exponent shortcuts apply to a passed
// exponent only; a stored one goes straight to the engine.
int BN_NUM_mod_exp_engine(MODEXP_CTX* ctx, BN_NUM* r, BN_NUM* base, const BN_NUM* exponent, void*,
                          BN_CTX* scratch) {
    if (base->top == 0) {
        BN_NUM_zero(r);
        return 0;
    }
    const BN_NUM* N = &ctx->mont->N;
    if (N->top == 0) return 1;  // no modulus set
    if (exponent && exponent->top == 0) {  // 1 mod N
        // Modulo 1 the only residue is 0, so the usual answer 1 would be out of range.
        if (BN_NUM_is_word(N, 1)) {
            BN_NUM_zero(r);
            return 0;
        }
        return BN_NUM_set_word(r, 1) ? 0 : 1;
    }
    // One reduction is enough here, and the non-negative form also brings a negative base into
    // 0..N-1.
    if (exponent && BN_NUM_is_word(exponent, 1)) return BN_NUM_nonneg_mod(r, base, N, scratch) ? 0 : 1;
    int32_t w = ctx->method->words;
    // Widens the caller's own number in place, which is why base is not const. The digit engines
    // have words 0 and skip this.
    if (w && !BN_NUM_expand_zero(base, w)) return 1;
    return ctx->method->exp(ctx, r, base, exponent, scratch);
}
