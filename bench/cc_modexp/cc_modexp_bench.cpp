// The crypto core's exponentiation engines beside GMP's mpz_powm_sec at the same sizes: the automatic
// choice, the SSE2 engine called directly, and cc_mp_mod_exp with each engine forced.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <random>
#include <vector>

#include "cryptocore/bignum/cc_mp.h"

namespace {

// An odd modulus of exactly `bits` bits, a base below it and an exponent of the same length.
struct Operands {
    cc_mp_number n{}, x{}, e{}, r{};
    explicit Operands(int bits) {
        std::mt19937_64 g(uint64_t(bits) * 7919);
        int32_t words = bits / 32;
        for (cc_mp_number* v : {&n, &x, &e}) {
            cc_mp_init(v);
            cc_mp_reserve(words, v);
            for (int32_t i = 0; i < words; ++i) v->words[i] = uint32_t(g());
            v->length = words;
        }
        cc_mp_init(&r);
        n.words[0] |= 1;
        n.words[words - 1] |= 0x80000000u;
        x.words[words - 1] &= 0x7FFFFFFFu;
        e.words[words - 1] |= 0x80000000u;
    }
    ~Operands() {
        for (cc_mp_number* v : {&n, &x, &e, &r}) cc_mp_free(v);
    }
};

void to_mpz(mpz_ptr out, const cc_mp_number* v) {
    mpz_import(out, size_t(v->length), -1, sizeof(uint32_t), 0, 0, v->words);
}

void BM_window_engine(benchmark::State& state) {
    Operands o(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(cc_mp_mod_exp(&o.x, &o.e, &o.n, &o.r, nullptr));
}

void BM_sse2_engine(benchmark::State& state) {
    Operands o(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(cc_mp_mod_exp_sse2(&o.x, &o.e, &o.n, &o.r));
}

// range(0): modulus bits; range(1): the engine cc_mp_mod_exp is forced to run.
void BM_forced_engine(benchmark::State& state) {
    Operands o(int(state.range(0)));
    cc_mp_force_exp_engine(cc_mp_exp_engine(state.range(1)));
    for (auto _ : state) {
        if (cc_mp_mod_exp(&o.x, &o.e, &o.n, &o.r, nullptr) != 0) state.SkipWithError("failed");
    }
    cc_mp_force_exp_engine(cc_mp_exp_engine::automatic);
}

void BM_gmp_powm_sec(benchmark::State& state) {
    Operands o(int(state.range(0)));
    mpz_t n, x, e, r;
    mpz_inits(n, x, e, r, nullptr);
    to_mpz(n, &o.n);
    to_mpz(x, &o.x);
    to_mpz(e, &o.e);
    for (auto _ : state) mpz_powm_sec(r, x, e, n);
    mpz_clears(n, x, e, r, nullptr);
}

}  // namespace

BENCHMARK(BM_window_engine)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sse2_engine)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_forced_engine)
    ->ArgNames({"bits", "engine"})
    ->ArgsProduct({{1024, 2048},
                   {int(cc_mp_exp_engine::generic), int(cc_mp_exp_engine::fixed), int(cc_mp_exp_engine::sse2)}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gmp_powm_sec)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
