// Exponentiation engines: the size registry, engine choice, contexts and control codes, and every
// engine forced in turn against GMP's mpz_powm.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/lib/lib.h"
#include "common/modexp/modexp.h"
#include "tests/tlsfoundation/bn/gmp_peer.h"

using namespace bntest;

namespace {

// Tests the exponentiation engines at three levels: the registry that maps modulus sizes to
// engines, the contexts that bind an engine to a modulus, and the arithmetic, checked against GMP.
// A getter yields a method, a context is created for it, a control call stores the modulus and
// perhaps the exponent, and the engine call then computes the power. Registry and CPU probe are
// global, so the fixture clears them around each test. The probe functions here replace the real
// one to make engine selection independent of the machine.
uint32_t probe_with_sse2(uint32_t* caps) {
    *caps = 31 | 0x700;
    return 257;
}
uint32_t probe_without_sse2(uint32_t* caps) {
    *caps = 15 | 0x300;
    return 257;
}
uint32_t probe_unprobed(uint32_t* caps) {
    *caps = 0x400;
    return 0xFFFF;
}

// Each test starts from an empty registry and the built-in probe, and leaves them so.
class ModexpTest : public ::testing::Test {
protected:
    void SetUp() override { MODEXP_registry_clear(); }
    void TearDown() override {
        MODEXP_registry_clear();
        MODEXP_set_cpu_probe(nullptr);
    }
};

struct CtxDestroy {
    void operator()(MODEXP_CTX* c) const { MODEXP_ctx_destroy(c); }
};
using EngineCtx = std::unique_ptr<MODEXP_CTX, CtxDestroy>;

const MODEXP_GETTER kAllEngines[] = {
    MODEXP_method_word,   MODEXP_method_c4,     MODEXP_method_c6,     MODEXP_method_c8,
    MODEXP_method_c11,    MODEXP_method_6r12,   MODEXP_method_c16,    MODEXP_method_11r22,
    MODEXP_method_6r24,   MODEXP_method_16r32,  MODEXP_method_11r44,  MODEXP_method_6r48,
    MODEXP_method_16r64,  MODEXP_method_11r88,  MODEXP_method_6r96,   MODEXP_method_16r128,
    MODEXP_method_16r256, MODEXP_method_sse2_28, MODEXP_method_sse2_29,
};

// Engines bound to one word count, in ascending order from 4 to 256 words. The engines missing
// here compared with the list above have a words field of 0, which the tests read as no fixed
// size.
const MODEXP_GETTER kFixedSize[] = {
    MODEXP_method_c4,    MODEXP_method_c6,    MODEXP_method_c8,     MODEXP_method_c11,
    MODEXP_method_6r12,  MODEXP_method_c16,   MODEXP_method_11r22,  MODEXP_method_6r24,
    MODEXP_method_16r32, MODEXP_method_11r44, MODEXP_method_6r48,   MODEXP_method_16r64,
    MODEXP_method_11r88, MODEXP_method_6r96,  MODEXP_method_16r128, MODEXP_method_16r256,
};

// MODEXP_REG_BITS makes the lookup read the size in bits; without it the size counts words. A size
// without an engine gives a null getter, shown as (none).
std::string name_for_bits(int32_t bits) {
    MODEXP_GETTER g = MODEXP_registry_lookup(bits, MODEXP_REG_BITS);
    return g ? g()->name : "(none)";
}

TEST_F(ModexpTest, MethodTables) {
    const struct { MODEXP_GETTER g; const char* name; int words, depth, kernel; } rows[] = {
        {MODEXP_method_word, "Word", 0, 0, 0},           {MODEXP_method_c4, "word c4", 4, 0, 0},
        {MODEXP_method_c6, "word c6", 6, 0, 0},          {MODEXP_method_c8, "word c8", 8, 0, 0},
        {MODEXP_method_c11, "word c11", 11, 0, 0},       {MODEXP_method_6r12, "word 6r12", 12, 0, 6},
        {MODEXP_method_c16, "word c16", 16, 0, 0},       {MODEXP_method_11r22, "word 11r22", 22, 0, 11},
        {MODEXP_method_6r24, "word 6r24", 24, 1, 6},     {MODEXP_method_16r32, "word 16r32", 32, 0, 16},
        {MODEXP_method_11r44, "word 11r44", 44, 1, 11},  {MODEXP_method_6r48, "word 6r48", 48, 2, 6},
        {MODEXP_method_16r64, "word 16r64", 64, 1, 16},  {MODEXP_method_11r88, "word 11r88", 88, 2, 11},
        {MODEXP_method_6r96, "word 6r96", 96, 3, 6},     {MODEXP_method_16r128, "word 16r128", 128, 2, 16},
        {MODEXP_method_16r256, "word 16r256", 256, 3, 16},
        {MODEXP_method_sse2_28, "Pentium4 (28bit)", 0, 0, 0},
        {MODEXP_method_sse2_29, "Pentium4 (29bit)", 0, 0, 0},
    };
    for (auto& r : rows) {
        const MODEXP_METHOD* m = r.g();
        EXPECT_STREQ(m->name, r.name);
        EXPECT_EQ(m->words, r.words) << r.name;
        EXPECT_EQ(m->karatsuba_depth, r.depth) << r.name;
        EXPECT_EQ(m->kernels != nullptr, r.kernel != 0) << r.name;
        if (r.kernel) {
            // An engine with a kernel doubles the kernel size once and then once more for each
            // Karatsuba level. For 6r96 that is 6 shifted left by 3 + 1, which is 96; for 16r32 it
            // is 16 shifted left by 1.
            EXPECT_EQ(m->words, r.kernel << (r.depth + 1)) << r.name;
        }
    }
    MODEXP_set_cpu_probe(probe_without_sse2);
    // The applicability test answers 0 for yes and 1 for no. The unprobed case below must also be
    // a refusal.
    EXPECT_EQ(MODEXP_sse2_applicable(MODEXP_method_sse2_28()), 1);
    MODEXP_set_cpu_probe(probe_unprobed);
    EXPECT_EQ(MODEXP_sse2_applicable(MODEXP_method_sse2_28()), 1);
    MODEXP_set_cpu_probe(probe_with_sse2);
    EXPECT_EQ(MODEXP_sse2_applicable(MODEXP_method_sse2_29()), 0);
}

TEST_F(ModexpTest, RegistryRangesAndDisplacement) {
    // A range of -1, -1 is derived from the engine's own size. 16 words cover the bit lengths that
    // need exactly 16 words, from 15 * 32 + 1 = 481 to 512.
    ASSERT_EQ(MODEXP_registry_add(MODEXP_method_c16, -1, -1, 0), 0);
    const MODEXP_REGISTRY_ENTRY* e = MODEXP_registry_entry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->minimum, 481);
    EXPECT_EQ(e->maximum, 512);
    EXPECT_EQ(e->flags, MODEXP_REG_BITS);
    MODEXP_registry_clear();
    for (MODEXP_GETTER g : kFixedSize) ASSERT_EQ(MODEXP_registry_add(g, -1, -1, 0), 0);
    EXPECT_EQ(MODEXP_registry_count(), 16);
    // Entries must be ordered by their lower bound.
    for (int32_t i = 1; i < 16; ++i) EXPECT_LT(MODEXP_registry_entry(i - 1)->minimum, MODEXP_registry_entry(i)->minimum);
    // 255 * 32 + 1 = 8161 is the smallest size that needs 256 words, and 8193 would need 257.
    EXPECT_EQ(name_for_bits(8161), "word 16r256");
    EXPECT_EQ(name_for_bits(8192), "word 16r256");
    EXPECT_EQ(name_for_bits(8193), "(none)");
    EXPECT_EQ(name_for_bits(992), "(none)");  // 31 words: no engine of that size
    // A new range pushes out the entries it overlaps. Up to 3712 bits that is everything through
    // the 96-word engine, whose range ends at 3072; the 128-word one starts at 4065 and stays.
    ASSERT_EQ(MODEXP_registry_add(MODEXP_method_word, 0, 3712, MODEXP_REG_BITS), 0);
    EXPECT_EQ(MODEXP_registry_count(), 3);  // the new one, 16r128 and 16r256
    EXPECT_EQ(name_for_bits(512), "Word");
    // 4000 lies in the gap between the new range and the 128-word engine.
    EXPECT_EQ(name_for_bits(4000), "(none)");
    EXPECT_EQ(name_for_bits(4096), "word 16r128");
    // The open-ended range displaces the two remaining fixed sizes, leaving the two word entries.
    ASSERT_EQ(MODEXP_registry_add(MODEXP_method_word, 3713, INT_MAX, MODEXP_REG_BITS), 0);
    EXPECT_EQ(MODEXP_registry_count(), 2);
    EXPECT_EQ(name_for_bits(9000), "Word");
    // sizes in words
    EXPECT_EQ(MODEXP_registry_lookup(16, 0), MODEXP_method_word);
}

TEST_F(ModexpTest, RegistryFullInsertRemoveAndRefusal) {
    // Entry i is given i as its lower bound, so the entries can be told apart after one has been
    // removed.
    for (int i = 0; i < MODEXP_REGISTRY_MAX; ++i) ASSERT_EQ(MODEXP_registry_insert_at(MODEXP_method_word, i, i, 2, 1000), 0);
    // A full table refuses both ways of adding with 1, and the count must not move.
    EXPECT_EQ(MODEXP_registry_add(MODEXP_method_c4, -1, -1, 0), 1);
    EXPECT_EQ(MODEXP_registry_insert_at(MODEXP_method_c4, 0, 0, 2, 0), 1);
    EXPECT_EQ(MODEXP_registry_count(), MODEXP_REGISTRY_MAX);
    EXPECT_EQ(MODEXP_registry_remove(MODEXP_REGISTRY_MAX), 1);
    EXPECT_EQ(MODEXP_registry_remove(0), 0);
    // Removing the first entry shifts the others down: the one with lower bound 1 is now in front,
    // and the last slot is empty.
    EXPECT_EQ(MODEXP_registry_entry(0)->minimum, 1);
    EXPECT_EQ(MODEXP_registry_getter(MODEXP_REGISTRY_MAX - 1), nullptr);
    MODEXP_registry_clear();
    // an engine whose applicability test refuses is skipped and the walk goes on
    MODEXP_set_cpu_probe(probe_without_sse2);
    const MODEXP_REGISTRATION list[] = {{MODEXP_method_sse2_29, -1, 116, 0}, {MODEXP_method_c8, -1, -1, 0}, {nullptr, 0, 0, 0}};
    // Added alone, the refused engine gives an error. In a list, which ends at a null getter, the
    // same refusal is passed over and the list as a whole succeeds.
    EXPECT_EQ(MODEXP_registry_add(MODEXP_method_sse2_29, -1, 116, 0), 1);
    EXPECT_EQ(MODEXP_register_list(list), 0);
    EXPECT_EQ(MODEXP_registry_count(), 1);
    EXPECT_EQ(name_for_bits(256), "word c8");
}

TEST_F(ModexpTest, FallbackEntriesServeOnlyUncoveredSizes) {
    // A fallback range does not displace others and is not displaced, so both entries remain
    // although they overlap.
    ASSERT_EQ(MODEXP_registry_add(MODEXP_method_word, 0, 100000, MODEXP_REG_BITS | MODEXP_REG_FALLBACK), 0);
    ASSERT_EQ(MODEXP_registry_add(MODEXP_method_c16, -1, -1, 0), 0);
    EXPECT_EQ(MODEXP_registry_count(), 2);
    // 500 bits lie within 481 to 512 and go to the exact engine, 700 bits only match the fallback,
    // and 200000 exceeds its upper bound.
    EXPECT_EQ(name_for_bits(500), "word c16");
    EXPECT_EQ(name_for_bits(700), "Word");
    EXPECT_EQ(name_for_bits(200000), "(none)");
}

TEST_F(ModexpTest, DefaultRegistrationAndChoice) {
    MODEXP_set_cpu_probe(probe_without_sse2);
    ASSERT_EQ(MODEXP_register_list(MODEXP_default_engines_get()), 0);
    EXPECT_EQ(MODEXP_registry_count(), 16);
    // A size is matched by the words it needs: 993 to 1024 bits all need 32 words, while 992 bits
    // need 31, for which the default list has no engine.
    const struct { int32_t bits; const char* name; } plain[] = {
        {1024, "word 16r32"}, {1023, "word 16r32"}, {993, "word 16r32"}, {992, "(none)"},
        {128, "word c4"},     {512, "word c16"},    {2048, "word 16r64"}, {8192, "word 16r256"}};
    for (auto& c : plain) EXPECT_EQ(name_for_bits(c.bits), c.name) << c.bits;

    MODEXP_registry_clear();
    MODEXP_set_cpu_probe(probe_with_sse2);
    ASSERT_EQ(MODEXP_startup_register(nullptr, nullptr, nullptr), 0);
    // With SSE2 available, the two SSE2 engines together cover the sizes and displace the sixteen
    // fixed ones.
    EXPECT_EQ(MODEXP_registry_count(), 2);
    const struct { int32_t bits; const char* name; } sse2[] = {
        {512, "Pentium4 (29bit)"}, {3712, "Pentium4 (29bit)"}, {3713, "Pentium4 (28bit)"}, {8192, "Pentium4 (28bit)"}};
    // The change from 29-bit to 28-bit digits comes between 3712 and 3713 bits.
    for (auto& c : sse2) EXPECT_EQ(name_for_bits(c.bits), c.name) << c.bits;
    // registering again changes nothing
    ASSERT_EQ(MODEXP_register_list(MODEXP_default_engines_get()), 0);
    EXPECT_EQ(MODEXP_registry_count(), 2);
    // the default engine of a new context is the first entry
    EXPECT_STREQ(MODEXP_default_method(nullptr)->name, "Pentium4 (29bit)");
}

TEST_F(ModexpTest, DefaultMethodChoosesByModulusSize) {
    // Nothing registered: the built-in word engine, with or without a modulus.
    Mpz m;
    // 2^1023 + 1 is 1024 bits long and needs 32 words; 2^991 + 1 is 992 bits long and needs 31.
    mpz_ui_pow_ui(m, 2, 1023);
    mpz_add_ui(m, m, 1);
    Bn n1024 = from_mpz(m);
    mpz_ui_pow_ui(m, 2, 991);
    mpz_add_ui(m, m, 1);
    Bn n992 = from_mpz(m);
    EXPECT_STREQ(MODEXP_default_method(nullptr)->name, "Word");
    EXPECT_STREQ(MODEXP_default_method(n1024.get())->name, "Word");

    MODEXP_set_cpu_probe(probe_without_sse2);
    ASSERT_EQ(MODEXP_register_list(MODEXP_default_engines_get()), 0);
    // Without a modulus there is no size to choose by, so the first registry entry is the default,
    // whichever engine that is.
    const char* first = MODEXP_registry_getter(0)()->name;
    EXPECT_STREQ(MODEXP_default_method(nullptr)->name, first);
    EXPECT_STREQ(MODEXP_default_method(n1024.get())->name, "word 16r32");
    EXPECT_STREQ(MODEXP_default_method(n992.get())->name, "Word");  // no entry of that size
}

// An engine whose ctx_free records what it was given, to see the call through slot 5.
MODEXP_CTX* g_freed = nullptr;
int recording_free(MODEXP_CTX* ctx) {
    g_freed = ctx;
    // The value is arbitrary; it only has to come back unchanged through METHOD_slot5_call.
    return 7;
}

TEST_F(ModexpTest, SlotFiveCallReachesCtxFree) {
    // The method is copied before its ctx_free is replaced, since the original table is shared
    // with the other tests.
    MODEXP_METHOD method = *MODEXP_method_word();
    method.ctx_free = recording_free;
    // The context may live on the stack because recording_free only notes the pointer and releases
    // nothing, so the destroy call below is harmless.
    MODEXP_CTX ctx{};
    ctx.method = &method;
    EXPECT_EQ(METHOD_slot5_call(&ctx), 7);
    EXPECT_EQ(g_freed, &ctx);
    g_freed = nullptr;
    MODEXP_ctx_destroy(&ctx);  // context release goes through the same slot
    EXPECT_EQ(g_freed, &ctx);
}

TEST_F(ModexpTest, ContextsChooseByModulusSize) {
    Ctx scratch = new_ctx();
    EngineCtx ctx(MODEXP_ctx_create(nullptr));
    ASSERT_TRUE(ctx);
    EXPECT_STREQ(ctx->method->name, "Word");  // nothing registered yet
    MODEXP_set_cpu_probe(probe_without_sse2);
    MODEXP_register_list(MODEXP_default_engines_get());
    Mpz m;
    mpz_ui_pow_ui(m, 2, 1023);
    mpz_add_ui(m, m, 1);
    Bn n1023 = from_mpz(m), n992;
    mpz_ui_pow_ui(m, 2, 991);
    mpz_add_ui(m, m, 1);
    n992 = from_mpz(m);
    // Flags of 0 let the control call pick a new engine for the modulus, which replaces the one
    // chosen at creation.
    ASSERT_EQ(MODEXP_ctx_control(ctx.get(), n1023.get(), MODEXP_CTRL_SET_MODULUS, 0, scratch.get()), 0);
    EXPECT_STREQ(ctx->method->name, "word 16r32");
    ASSERT_EQ(MODEXP_ctx_control(ctx.get(), n992.get(), MODEXP_CTRL_SET_MODULUS, 0, scratch.get()), 0);
    // No registered engine takes 31 words, so the choice falls back to the built-in word engine.
    EXPECT_STREQ(ctx->method->name, "Word");
    // flags bit 0 keeps the engine in force
    ASSERT_EQ(MODEXP_ctx_control(ctx.get(), n1023.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 0);
    EXPECT_STREQ(ctx->method->name, "Word");
}

TEST_F(ModexpTest, ControlCodes) {
    Ctx scratch = new_ctx();
    for (MODEXP_GETTER g : kAllEngines) {
        const MODEXP_METHOD* method = g();
        EngineCtx ctx(MODEXP_ctx_create(method));
        ASSERT_TRUE(ctx);
        Bn e1 = from_hex("10001"), e2 = from_hex("123456789abcdef"), zero = new_bn();
        ASSERT_EQ(MODEXP_ctx_control(ctx.get(), e1.get(), MODEXP_CTRL_SET_EXPONENT, 1, scratch.get()), 0);
        // Setting a second exponent replaces the first, and the copy taken next is therefore the
        // code of e2.
        ASSERT_EQ(MODEXP_ctx_control(ctx.get(), e2.get(), MODEXP_CTRL_SET_EXPONENT, 1, scratch.get()), 0);
        std::vector<uint8_t> second(ctx->exponent, ctx->exponent + ctx->exponent_length);
        // Zero has no code and is refused with 1. The exponent stored before must survive the
        // refusal byte for byte.
        EXPECT_EQ(MODEXP_ctx_control(ctx.get(), zero.get(), MODEXP_CTRL_SET_EXPONENT, 1, scratch.get()), 1);
        EXPECT_EQ(std::vector<uint8_t>(ctx->exponent, ctx->exponent + ctx->exponent_length), second);
        // Codes other than those for setting modulus and exponent are answered with 1. The method
        // is called directly, so each engine's own handler is checked.
        for (int code : {0, 2, 4, 99}) EXPECT_EQ(method->ctrl(ctx.get(), e1.get(), code, 0, scratch.get()), 1);
        // every Montgomery path refuses an even or empty modulus
        Bn even = from_words(std::vector<uint32_t>(size_t(method->words ? method->words : 8), 0x10));
        EXPECT_EQ(MODEXP_ctx_control(ctx.get(), even.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 1) << method->name;
        EXPECT_EQ(MODEXP_ctx_control(ctx.get(), zero.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 1) << method->name;
        EXPECT_EQ(scratch->in_use, 0);
    }
}

// A modulus of exactly `bits` bits, odd, with the low word forced as asked.
Bn make_modulus(Rng& rng, int32_t bits, int low_kind) {
    int words = (bits + 31) / 32;
    std::vector<uint32_t> w = rng.biased_words(words);
    Bn n = from_words(w);
    Mpz m;
    to_mpz(m, n.get());
    // Cutting to bits - 1 bits and then setting the next one fixes the length. For 33 bits, two
    // words are drawn, 32 bits are kept and bit 32 is set.
    mpz_fdiv_r_2exp(m, m, bits - 1);
    mpz_setbit(m, bits - 1);
    // Kinds 1 to 3 clear the low 32, 28 or 29 bits and add 1, so the modulus is 1 modulo that
    // power of two. The negated inverse used in reduction is then all ones at that width, its
    // largest value.
    switch (low_kind) {
    case 1: mpz_fdiv_q_2exp(m, m, 32); mpz_mul_2exp(m, m, 32); mpz_add_ui(m, m, 1); break;  // low word 1
    case 2: mpz_fdiv_q_2exp(m, m, 28); mpz_mul_2exp(m, m, 28); mpz_add_ui(m, m, 1); break;  // 1 mod 2^28
    case 3: mpz_fdiv_q_2exp(m, m, 29); mpz_mul_2exp(m, m, 29); mpz_add_ui(m, m, 1); break;  // 1 mod 2^29
    default: mpz_setbit(m, 0);
    }
    return from_mpz(m);
}

struct Outcome {
    int status;
    std::string value;
};

Outcome run_engine(MODEXP_CTX* ctx, const BN_NUM* base, const BN_NUM* e, bool stored, BN_CTX* scratch) {
    // The engine works on a copy of the base, so the caller can use the same number for further
    // runs.
    Bn b = from_words(std::vector<uint32_t>(base->words, base->words + base->top));
    Bn r = new_bn();
    // The stored path puts the exponent into the context first and then passes null, which makes
    // the engine use the stored code. A failure to store shows as status -1.
    if (stored && MODEXP_ctx_control(ctx, e, MODEXP_CTRL_SET_EXPONENT, 1, scratch) != 0) return {-1, ""};
    int status = BN_NUM_mod_exp_engine(ctx, r.get(), b.get(), stored ? nullptr : e, nullptr, scratch);
    EXPECT_EQ(scratch->in_use, 0);
    EXPECT_TRUE(well_formed(r.get()));
    // The value is converted whatever the status, so callers must look at the status first.
    return {status, hex(r.get())};
}

// Every engine, forced, over moduli of its sizes, the fixed sizes and the digit-count boundaries.
TEST_F(ModexpTest, EveryEngineEqualsGmp) {
    Rng rng(41);
    Ctx scratch = new_ctx();
    // Used for engines without a fixed size. Many of the values lie on or next to a multiple of 32
    // bits or at the switch at 3712 bits.
    std::vector<int32_t> open_sizes = {17,   31,   32,   33,   64,   127,  128,  192,  256,  352,  384,  512, 521,
                                       704,  768,  1024, 1408, 1535, 1536, 2048, 2816, 3072, 3712, 3713, 4096, 8192};
    // Digit counts around each width's carry passes (every 31 rows of 29-bit digits, every 127 of
    // 28-bit ones) and with D mod 4 = 0 and 2; sizes at both ends of a digit count in turn.
    auto digit_sizes = [](int b, std::initializer_list<int> counts) {
        std::vector<int32_t> sizes;
        bool upper = false;
        for (int digits : counts) {
            // Successive counts take the low and the high end in turn. With 29-bit digits, 30
            // digits give 29 * 28 - 1 = 811 bits and 32 digits give 29 * 30 + 27 = 897 bits.
            sizes.push_back(upper ? b * (digits - 2) + b - 2 : b * (digits - 2) - 1);
            upper = !upper;
        }
        return sizes;
    };
    const std::vector<int32_t> sizes29 = digit_sizes(29, {30, 32, 34, 36, 38, 62, 64, 66, 128, 130});
    const std::vector<int32_t> sizes28 = digit_sizes(28, {36, 38, 126, 128, 130, 254, 256, 258});
    for (MODEXP_GETTER g : kAllEngines) {
        const MODEXP_METHOD* method = g();
        std::vector<int32_t> sizes = open_sizes;
        // A fixed engine is tried at its full size, at the smallest size needing the same word
        // count and a little below full: 512, 481 and 507 bits for 16 words.
        if (method->words) sizes = {32 * method->words, 32 * method->words - 31, 32 * method->words - 5};
        // The comparison works on addresses, so a getter has to return the same object on each
        // call.
        if (method == MODEXP_method_sse2_29()) sizes.insert(sizes.end(), sizes29.begin(), sizes29.end());
        if (method == MODEXP_method_sse2_28()) sizes.insert(sizes.end(), sizes28.begin(), sizes28.end());
        for (int32_t bits : sizes) {
            int low_kind = int(rng.below(4));
            Bn n = make_modulus(rng, bits, low_kind);
            EngineCtx ctx(MODEXP_ctx_create(method));
            // Flag bit 0 keeps the engine under test; without it the control call could switch to
            // another one and the test would check the wrong code.
            ASSERT_EQ(MODEXP_ctx_control(ctx.get(), n.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 0)
                << method->name << " " << bits;
            Mpz N, X, E, want;
            to_mpz(N, n.get());
            int words = n->top;
            int cases = bits > 4000 ? 3 : 6;
            for (int c = 0; c < cases; ++c) {
                switch (rng.below(7)) {
                case 0: mpz_set_ui(X, rng.below(2)); break;
                case 1: mpz_sub_ui(X, N, 1); break;
                case 2: mpz_set(X, N); break;
                case 3: mpz_mul_ui(X, N, 2); break;
                default: {
                    Bn x = rng.biased(rng.size(1, words));
                    to_mpz(X, x.get());
                }
                }
                // long exponents only where the run stays short under the sanitizers
                int ewords = bits > 2100 ? 2 : words;
                switch (rng.below(7)) {
                case 0: mpz_set_ui(E, rng.below(2)); break;
                case 1: mpz_set_ui(E, 3); break;
                case 2: mpz_set_ui(E, 65537); break;
                case 3: {
                    Bn e = from_words(std::vector<uint32_t>(size_t(rng.size(1, ewords)), 0xFFFFFFFFu));
                    to_mpz(E, e.get());
                    break;
                }
                default: {
                    Bn e = rng.biased(rng.size(1, ewords));
                    to_mpz(E, e.get());
                }
                }
                Bn x = from_mpz(X), e = from_mpz(E);
                // Zero exponents are kept off the stored path, because the control call refuses
                // them and run_engine would report -1.
                Outcome got = run_engine(ctx.get(), x.get(), e.get(), rng.chance(3) && mpz_sgn(E.v) != 0, scratch.get());
                if (mpz_sgn(X.v) == 0) {
                    mpz_set_ui(want, 0);  // a zero base gives 0, even for exponent 0
                } else {
                    mpz_powm(want, X, E, N);
                }
                ASSERT_EQ(got.status, 0) << method->name << " bits " << bits;
                ASSERT_EQ(got.value, hex(want)) << method->name << " bits " << bits << " x " << hex(X) << " e " << hex(E);
            }
        }
    }
}

// The edge bases and exponents in every combination, for every engine at one of its sizes.
TEST_F(ModexpTest, EveryEngineOnTheEdgeGrid) {
    Rng rng(46);
    Ctx scratch = new_ctx();
    for (MODEXP_GETTER g : kAllEngines) {
        const MODEXP_METHOD* method = g();
        // Engines without a fixed size get 1000 bits, which is not a multiple of 32.
        int32_t bits = method->words ? 32 * method->words : 1000;
        for (int low_kind = 0; low_kind < 4; ++low_kind) {
            Bn n = make_modulus(rng, bits, low_kind);
            EngineCtx ctx(MODEXP_ctx_create(method));
            ASSERT_EQ(MODEXP_ctx_control(ctx.get(), n.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 0);
            Mpz N;
            to_mpz(N, n.get());
            for (int xb = 0; xb < 5; ++xb) {
                Mpz X, E, want;
                switch (xb) {  // 0, 1, N-1, N, 2N
                case 0: mpz_set_ui(X, 0); break;
                case 1: mpz_set_ui(X, 1); break;
                case 2: mpz_sub_ui(X, N, 1); break;
                case 3: mpz_set(X, N); break;
                // For engines with a fixed size N fills its top word, so 2N needs one word more
                // than the modulus and must be reduced before the engine's fixed-length code can
                // use it.
                default: mpz_mul_ui(X, N, 2);
                }
                // Together with five bases and four kinds of modulus this makes 100 cases for each
                // engine, all with the exponent passed directly.
                for (uint32_t ev : {0u, 1u, 3u, 65537u, 0xFFFFFFFFu}) {
                    mpz_set_ui(E, ev);
                    Bn x = from_mpz(X), e = from_mpz(E);
                    Outcome got = run_engine(ctx.get(), x.get(), e.get(), false, scratch.get());
                    if (mpz_sgn(X.v) == 0) {
                        mpz_set_ui(want, 0);
                    } else {
                        mpz_powm(want, X, E, N);
                    }
                    ASSERT_EQ(got.status, 0);
                    ASSERT_EQ(got.value, hex(want)) << method->name << " base " << xb << " e " << ev;
                }
            }
        }
    }
}

// One modulus, one base, one exponent, every engine that can take the size: identical results.
TEST_F(ModexpTest, EnginesAgreeOnOneExponentiation) {
    Rng rng(42);
    Ctx scratch = new_ctx();
    for (MODEXP_GETTER g : kFixedSize) {
        int32_t bits = 32 * g()->words;
        Bn n = make_modulus(rng, bits, 0), x = rng.biased(n->top), e = rng.biased(bits > 2100 ? 3 : n->top);
        std::string first;
        // The fixed engine runs first and supplies the reference; the three engines of open size
        // must then give the same value on that modulus.
        for (MODEXP_GETTER h : {g, MODEXP_method_word, MODEXP_method_sse2_28, MODEXP_method_sse2_29}) {
            EngineCtx ctx(MODEXP_ctx_create(h()));
            ASSERT_EQ(MODEXP_ctx_control(ctx.get(), n.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 0);
            Outcome o = run_engine(ctx.get(), x.get(), e.get(), false, scratch.get());
            ASSERT_EQ(o.status, 0);
            // An empty string can stand for no result yet, because a result of zero is written as
            // 0 and not as an empty string.
            if (first.empty()) first = o.value;
            EXPECT_EQ(o.value, first) << h()->name << " on " << bits << " bits";
            // the result may be the base itself
            Bn same = from_words(std::vector<uint32_t>(x->words, x->words + x->top));
            // Base and result are the same object here, so the engine must finish reading the base
            // before it writes the result.
            ASSERT_EQ(BN_NUM_mod_exp_engine(ctx.get(), same.get(), same.get(), e.get(), nullptr, scratch.get()), 0);
            EXPECT_EQ(hex(same.get()), first) << h()->name << " in place";
        }
    }
}

TEST_F(ModexpTest, SizedEnginesTakeSmallerModuliAndRefuseLargerOnes) {
    Rng rng(43);
    Ctx scratch = new_ctx();
    // 300 bits need 10 words, fewer than any of the three engines below is built for.
    Bn n = make_modulus(rng, 300, 0), x = rng.biased(9), e = rng.biased(9);
    Mpz N, X, E, want;
    to_mpz(N, n.get());
    to_mpz(X, x.get());
    to_mpz(E, e.get());
    mpz_powm(want, X, E, N);
    for (MODEXP_GETTER g : {MODEXP_method_c16, MODEXP_method_16r32, MODEXP_method_c11}) {
        EngineCtx ctx(MODEXP_ctx_create(g()));
        ASSERT_EQ(MODEXP_ctx_control(ctx.get(), n.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 0);
        Outcome o = run_engine(ctx.get(), x.get(), e.get(), false, scratch.get());
        ASSERT_EQ(o.status, 0) << g()->name;
        EXPECT_EQ(o.value, hex(want)) << g()->name;
    }
    EngineCtx ctx(MODEXP_ctx_create(MODEXP_method_c8()));
    // Eight words hold only 256 bits, so the modulus is refused when it is set and not later
    // during the computation.
    EXPECT_EQ(MODEXP_ctx_control(ctx.get(), n.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 1);
}

// Digit vectors as the digit-form kernels take them: two zero lanes, D digits, four zero lanes.
struct DigitVector {
    std::vector<uint64_t> lanes;
    DigitVector(mpz_srcptr v, int D, int b) : lanes(size_t(D) + 8, 0) {
        Mpz t;
        mpz_set(t, v);
        // The loop ends once the value is used up, and the lanes above keep the zeros they were
        // created with.
        for (int i = 0; i < D + 2 && mpz_sgn(t.v); ++i) {
            // The remainder is the low digit and leaves t unchanged; the division on the next line
            // then drops that digit.
            lanes[size_t(i) + 2] = mpz_fdiv_ui(t, 1ul << b);
            mpz_fdiv_q_2exp(t, t, b);
        }
    }
    // Skips the two zero lanes, so a kernel may read up to two places before the first digit.
    uint64_t* digits() { return lanes.data() + 2; }
    // Rebuilds the number from the highest digit down. Adding with GMP carries upwards, so digits
    // that are not fully carried would still give the right value.
    void value(mpz_ptr out, int count, int b) const {
        mpz_set_ui(out, 0);
        for (int i = count - 1; i >= 0; --i) {
            mpz_mul_2exp(out, out, b);
            mpz_add_ui(out, out, lanes[size_t(i) + 2]);
        }
    }
};

// Inputs anywhere below 2N, including 2N - 1 and moduli that are 1 modulo 2^b.
TEST_F(ModexpTest, DigitFormProductsAgainstGmp) {
    Rng rng(45);
    for (int b : {28, 29}) {
        for (int32_t bits : {60, 1000, 1900, 3712, 3713, 7400}) {
            // The second kind is chosen to match the digit width, so the modulus is 1 modulo 2^b.
            // The value -1 draws an ordinary modulus first, which is then replaced by all ones.
            for (int low : {0, b == 28 ? 2 : 3, -1}) {
                Bn n = make_modulus(rng, bits, low);
                if (low == -1) {  // all ones: 2N - 1 has every digit full, the largest column sums
                    Mpz ones;
                    mpz_ui_pow_ui(ones, 2, bits);
                    mpz_sub_ui(ones, ones, 1);
                    n = from_mpz(ones);
                }
                Mpz N, twoN, R, Rinv;
                to_mpz(N, n.get());
                mpz_mul_2exp(twoN, N, 1);
                int D = MODEXP_sse2_digit_count(bits, b);
                // The radix here follows the digits, 2^(b * D), and differs from the word-based R
                // of the other engines. The expected products are only right with this value.
                mpz_ui_pow_ui(R, 2, uint64_t(b) * D);
                ASSERT_NE(mpz_invert(Rinv, R, N), 0);
                // The inverse is computed modulo 2^32 and masked. That is valid because 2^b
                // divides 2^32. For a modulus of all ones the result is 1.
                uint32_t nprime = bn_word_neg_inverse(n->words[0]) & ((1u << b) - 1);
                DigitVector nd(N, D, b);
                std::vector<uint64_t> T(2 * size_t(D) + 6);
                // Shifts the work area to a 16-byte boundary. The elements are 8 bytes wide, so
                // one step is enough, and the six spare elements leave room for it.
                uint64_t* t = T.data() + ((reinterpret_cast<uintptr_t>(T.data()) & 15) ? 1 : 0);
                for (int i = 0; i < 6; ++i) {
                    Mpz A, B, want, got;
                    Bn x = rng.biased(2 * n->top), y = rng.biased(2 * n->top);
                    to_mpz(A, x.get());
                    to_mpz(B, y.get());
                    // The kernels take operands below 2N, not below N, so the inputs are spread
                    // over that wider range.
                    mpz_mod(A, A, twoN);
                    mpz_mod(B, B, twoN);
                    // The first round uses the largest operand allowed, 2N - 1, for both factors.
                    if (i == 0) mpz_sub_ui(A, twoN, 1), mpz_set(B, A);
                    // out starts with the digits of A instead of zeros, so a digit the kernel
                    // failed to write would show up in the result.
                    DigitVector da(A, D, b), db(B, D, b), out(A, D, b);
                    bool square = i % 2 == 0;
                    if (square) {
                        mpz_set(B, A);
                        MODEXP_sse2_mont_sqr(out.digits(), da.digits(), nd.digits(), nprime, D, b, t);
                    } else {
                        MODEXP_sse2_mont_mul(out.digits(), da.digits(), db.digits(), nd.digits(), nprime, D, b, t);
                    }
                    out.value(got, D + 2, b);
                    // A result below 2N can be fed into the next product without a final
                    // subtraction. Only the residue is fixed, so it is reduced modulo N before the
                    // comparison.
                    EXPECT_LT(mpz_cmp(got, twoN), 0) << "below 2N";
                    mpz_mul(want, A, B);
                    mpz_mul(want, want, Rinv);
                    mpz_mod(want, want, N);
                    mpz_mod(got, got, N);
                    ASSERT_EQ(mpz_cmp(want, got), 0) << b << "-bit digits, " << bits << " bits";
                    // These are the four lanes above the D digits. They must still be zero, which
                    // shows that the result fits in D digits and that no carry was left behind.
                    for (int k = D + 2; k < D + 6; ++k) ASSERT_EQ(out.lanes[size_t(k)], 0u);
                }
            }
        }
    }
}

// The callback has to be the first member, because log_progress casts the pointer it receives back
// to this type.
struct ProgressLog {
    BN_PROGRESS_CB cb;
    int calls = 0;
    int32_t last = 0;
    int stop_at = -2;   // answer non-zero when the counter equals this
    int final_answer = 0;
};
int log_progress(BN_PROGRESS_CB* cb, int event, int32_t counter) {
    auto* p = reinterpret_cast<ProgressLog*>(cb);
    EXPECT_EQ(event, 255);
    ++p->calls;
    p->last = counter;
    // The closing call is answered separately and before stop_at is looked at, so a test can set
    // the two answers independently.
    if (counter == -1) return p->final_answer;
    return counter == p->stop_at;
}

TEST_F(ModexpTest, ProgressCancellationAndMissingExponent) {
    Rng rng(44);
    Ctx scratch = new_ctx();
    for (MODEXP_GETTER g : {MODEXP_method_word, MODEXP_method_16r32, MODEXP_method_c16, MODEXP_method_sse2_29}) {
        const MODEXP_METHOD* method = g();
        // The word engine and those with a kernel report progress. The other two engines in this
        // list do not, and for them the callback must stay unused.
        bool reports = method == MODEXP_method_word() || method->kernels;
        Bn n = make_modulus(rng, method->words ? 32 * method->words : 700, 0);
        Bn x = rng.biased(n->top), e = rng.biased(n->top);
        EngineCtx ctx(MODEXP_ctx_create(method));
        ASSERT_EQ(MODEXP_ctx_control(ctx.get(), n.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 0);
        // no exponent passed and none stored: 1, no progress call, scratch untouched
        ProgressLog log{{log_progress}};
        scratch->progress = &log.cb;
        Bn r = new_bn(), b = from_words(std::vector<uint32_t>(x->words, x->words + x->top));
        // With neither a passed nor a stored exponent the call fails before any work starts.
        EXPECT_EQ(BN_NUM_mod_exp_engine(ctx.get(), r.get(), b.get(), nullptr, nullptr, scratch.get()), 1);
        EXPECT_EQ(log.calls, 0);
        EXPECT_EQ(scratch->in_use, 0);
        // a callback that never stops changes nothing
        Outcome quiet = run_engine(ctx.get(), x.get(), e.get(), false, scratch.get());
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(log.calls > 0, reports) << method->name;
        if (reports) {
            EXPECT_EQ(log.last, -1);
        }
        Mpz N, X, E, want;
        to_mpz(N, n.get());
        to_mpz(X, x.get());
        to_mpz(E, e.get());
        mpz_powm(want, X, E, N);
        EXPECT_EQ(quiet.value, hex(want));
        if (reports) {
            // cancelled at the first call: never success, even when the final call answers 0
            log = ProgressLog{{log_progress}};
            // Counting starts at 0, so this stops the run at the first report.
            log.stop_at = 0;
            EXPECT_NE(run_engine(ctx.get(), x.get(), e.get(), false, scratch.get()).status, 0) << method->name;
            log.final_answer = 7;
            // stop_at is still 0, so the run is cancelled again, and the answer to the closing
            // call replaces the code for the cancellation.
            EXPECT_EQ(run_engine(ctx.get(), x.get(), e.get(), false, scratch.get()).status, 7) << method->name;
            // a final answer alone turns a finished run into that code
            log = ProgressLog{{log_progress}};
            // stop_at is back at -2 here, so the loop itself is not interrupted.
            log.final_answer = 5;
            EXPECT_EQ(run_engine(ctx.get(), x.get(), e.get(), false, scratch.get()).status, 5);
        }
        // log is local to this round and the scratch context is not, so the pointer has to be
        // taken out before log goes away.
        scratch->progress = nullptr;
    }
}

TEST_F(ModexpTest, EntryShortcuts) {
    Ctx scratch = new_ctx();
    // The modulus has 128 bits, the exact size of the four-word engine, while big needs five words
    // and must be reduced by the shortcut for exponent 1.
    Bn n = from_hex("f123456789abcdef123456789abcdef1"), big = from_hex("1234567890abcdef1234567890abcdef12345");
    EngineCtx ctx(MODEXP_ctx_create(MODEXP_method_c4()));
    Bn zero = new_bn(), one = from_words({1}), r = new_bn();
    // Even exponent 1 needs a modulus to reduce by, so a context without one is refused before the
    // shortcuts apply.
    EXPECT_EQ(BN_NUM_mod_exp_engine(ctx.get(), r.get(), big.get(), one.get(), nullptr, scratch.get()), 1);  // no modulus yet
    ASSERT_EQ(MODEXP_ctx_control(ctx.get(), n.get(), MODEXP_CTRL_SET_MODULUS, 1, scratch.get()), 0);
    // The zero base is decided before the zero exponent, so 0 to the power 0 gives 0.
    EXPECT_EQ(BN_NUM_mod_exp_engine(ctx.get(), r.get(), zero.get(), zero.get(), nullptr, scratch.get()), 0);
    EXPECT_EQ(r->top, 0);
    EXPECT_EQ(BN_NUM_mod_exp_engine(ctx.get(), r.get(), big.get(), zero.get(), nullptr, scratch.get()), 0);
    EXPECT_TRUE(BN_NUM_is_word(r.get(), 1));
    EXPECT_EQ(BN_NUM_mod_exp_engine(ctx.get(), r.get(), big.get(), one.get(), nullptr, scratch.get()), 0);
    Mpz B("1234567890abcdef1234567890abcdef12345"), N("f123456789abcdef123456789abcdef1"), want;
    mpz_mod(want, B, N);
    EXPECT_EQ(hex(r.get()), hex(want));  // exponent 1 reduces the base
}

TEST_F(ModexpTest, StartUpListHasTheRegistrationRow) {
    bool found = false;
    // The resource table ends at a row whose slot is 0. Both the slot number and the init function
    // must match in the same row.
    for (const LIB_RESOURCE* row = LIB_default_resources(); row->slot != 0; ++row)
        found |= row->slot == 6 && row->init == MODEXP_startup_register;
    EXPECT_TRUE(found);
}

}  // namespace
