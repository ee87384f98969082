// Modular exponentiation of every engine beside GMP's mpz_powm_sec, with a closing table of each
// engine's speed relative to GMP at the same size.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/modexp/modexp.h"

namespace {

// Modulus, base and exponent as 32-bit words, least significant first, all three of the same
// length.
struct Operands {
    std::vector<uint32_t> n, x, e;
};

// An odd modulus of exactly `bits` bits, a base below it and an exponent of the same length.
Operands operands(int bits) {
    // The seed depends on the size alone, so every engine and GMP get identical operands at a
    // given size and their times can be compared.
    std::mt19937_64 g(uint64_t(bits) * 7919);
    int words = bits / 32;
    Operands o{std::vector<uint32_t>(size_t(words)), std::vector<uint32_t>(size_t(words)),
               std::vector<uint32_t>(size_t(words))};
    for (int i = 0; i < words; ++i) {
        o.n[size_t(i)] = uint32_t(g());
        o.x[size_t(i)] = uint32_t(g());
        o.e[size_t(i)] = uint32_t(g());
    }
    // Montgomery reduction and mpz_powm_sec both need an odd modulus.
    o.n[0] |= 1;
    o.n.back() |= 0x80000000u;
    // With its top bit clear the base is below 2^(bits - 1), and the modulus, with its top bit
    // set, is at least that, so no comparison is needed.
    o.x.back() &= 0x7FFFFFFFu;
    o.e.back() |= 0x80000000u;
    return o;
}

// The caller owns the result; BnOperands frees the ones made here in its destructor.
BN_NUM* to_bn(const std::vector<uint32_t>& w) {
    BN_NUM* a = BN_new();
    bn_expand2(a, int32_t(w.size()));
    for (size_t i = 0; i < w.size(); ++i) a->words[i] = w[i];
    a->top = int32_t(w.size());
    bn_normalise(a);
    return a;
}

// The operands of one size as the toolkit's numbers, with a result and a scratch context.
struct BnOperands {
    BN_CTX* scratch;
    BN_NUM *n, *x, *e, *r;
    explicit BnOperands(int bits) : scratch(BN_CTX_new()) {
        Operands o = operands(bits);
        n = to_bn(o.n);
        x = to_bn(o.x);
        e = to_bn(o.e);
        r = BN_new();
    }
    ~BnOperands() {
        for (BN_NUM* a : {n, x, e, r}) BN_NUM_free(a);
        BN_CTX_release(scratch);
    }
};

// Creating the context and setting modulus and exponent stay outside the timed loop, so only the
// exponentiation itself is measured.
void engine_bench(benchmark::State& state, MODEXP_GETTER getter, int bits) {
    BnOperands o(bits);
    MODEXP_CTX* ctx = MODEXP_ctx_create(getter());
    // These engine calls report success as 0, whereas BN_mod_exp_mont below reports it as nonzero.
    if (MODEXP_ctx_control(ctx, o.n, MODEXP_CTRL_SET_MODULUS, 1, o.scratch) != 0 ||
        MODEXP_ctx_control(ctx, o.e, MODEXP_CTRL_SET_EXPONENT, 1, o.scratch) != 0) {
        // Skipping before the loop makes it run no iterations, so control still reaches the
        // destroy call.
        state.SkipWithError("set-up failed");
    }
    for (auto _ : state) {
        if (BN_NUM_mod_exp_engine(ctx, o.r, o.x, nullptr, nullptr, o.scratch) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(o.r->words);
    }
    MODEXP_ctx_destroy(ctx);
}

void mont_bench(benchmark::State& state, int bits) {
    BnOperands o(bits);
    BN_MONT_STATE* mont = BN_MONT_new();
    // The Montgomery state is prepared once here and handed to each call, which keeps this step
    // out of the measured time.
    BN_MONT_set(mont, o.n, o.scratch);
    for (auto _ : state) {
        if (!BN_mod_exp_mont(o.r, o.x, o.e, o.n, o.scratch, mont)) state.SkipWithError("failed");
        benchmark::DoNotOptimize(o.r->words);
    }
    BN_MONT_free(mont);
}

void gmp_bench(benchmark::State& state, int bits) {
    Operands o = operands(bits);
    mpz_t n, x, e, r;
    mpz_inits(n, x, e, r, nullptr);
    // Order -1 means least significant word first, as Operands stores them; then come 4 bytes per
    // word, native byte order and no unused bits.
    mpz_import(n, o.n.size(), -1, 4, 0, 0, o.n.data());
    mpz_import(x, o.x.size(), -1, 4, 0, 0, o.x.data());
    mpz_import(e, o.e.size(), -1, 4, 0, 0, o.e.data());
    for (auto _ : state) {
        mpz_powm_sec(r, x, e, n);
        benchmark::DoNotOptimize(r);
    }
    mpz_clears(n, x, e, r, nullptr);
}

// Collects each run's time per iteration, to print the ratios once every run is done.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keyed by name, so a later run with the same name replaces the earlier time. All
        // benchmarks are registered in microseconds, so the units cancel in the ratio.
        for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        std::printf("\nSpeed relative to GMP mpz_powm_sec (GMP time / engine time):\n");
        for (const auto& [name, time] : times_) {
            auto slash = name.rfind('/');
            if (slash == std::string::npos || name.compare(0, 4, "gmp/") == 0) continue;
            // The size is the part from the last slash: a name ending in /1024 is looked up
            // against gmp/powm_sec/1024.
            auto gmp = times_.find("gmp/powm_sec" + name.substr(slash));
            // The GMP run may be absent, for example when a filter excludes it, and a zero time
            // cannot be a divisor.
            if (gmp == times_.end() || time <= 0) continue;
            // Above 1 is faster than GMP: 300 for GMP against 150 for the engine prints 2.00.
            std::printf("  %-36s %6.2f\n", name.c_str(), gmp->second / time);
        }
    }

private:
    std::map<std::string, double> times_;
};

std::string bench_name(const char* group, const char* what, int bits) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/%s/%d", group, what, bits);
    return name;
}

void add(const char* group, const char* what, void (*fn)(benchmark::State&, int), int bits) {
    benchmark::RegisterBenchmark(bench_name(group, what, bits).c_str(), fn, bits)->Unit(benchmark::kMicrosecond);
}

void add_engine(MODEXP_GETTER g, int bits) {
    benchmark::RegisterBenchmark(bench_name("engine", g()->name, bits).c_str(), engine_bench, g, bits)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    const MODEXP_GETTER sized[] = {MODEXP_method_c16, MODEXP_method_16r32, MODEXP_method_16r64, MODEXP_method_16r128};
    const MODEXP_GETTER open[] = {MODEXP_method_word, MODEXP_method_sse2_29, MODEXP_method_sse2_28};
    for (int bits : {512, 1024, 2048, 4096}) {
        for (MODEXP_GETTER g : open) add_engine(g, bits);
        for (MODEXP_GETTER g : sized) {
            // These engines have a fixed operand length, so each is registered only at its own
            // size: 32 words of 32 bits match 1024.
            if (32 * g()->words == bits) add_engine(g, bits);
        }
        add("toolkit", "BN_mod_exp_mont", mont_bench, bits);
        add("gmp", "powm_sec", gmp_bench, bits);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // GMP is registered after the engines of its size, so the ratios have to wait until all runs
    // are collected.
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
