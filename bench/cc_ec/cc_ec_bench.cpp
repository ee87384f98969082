// The crypto core's point multiplication beside nettle's on P-256 and P-384.
#include <benchmark/benchmark.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>

#include <cstdint>
#include <vector>

#include "cryptocore/pubkey/cc_ec.h"
#include "tests/cryptocore/pubkey/ec_curve_object.h"

namespace {

// A curve's parameters, its base point in the uncompressed form and a full-length scalar below n.
struct Curve : ectest::ec_curve_object {
    // g is one prefix byte, then X, then Y; NettleCurve relies on that layout.
    std::vector<uint8_t> g, k, out, table;
    explicit Curve(uint32_t id) : ectest::ec_curve_object(id) {
        g = base_point();
        // k starts as n, most significant byte first, then two bytes are changed. Both group
        // orders begin with 0xFF bytes, so k[1] goes from 0xFF to 0xCC: k falls below n whatever
        // the last byte becomes, and the untouched first byte keeps it at full length.
        k.assign(params->curve.n.data, params->curve.n.data + params->curve.n.length);
        k.back() ^= 0x5A;
        k[1] ^= 0x33;
        out.resize(g.size());
        table = ec_curve_object::table(g);
    }
    // Null in place of a table multiplies without one. The status is returned so that callers can
    // hand it to DoNotOptimize.
    int multiply(const uint8_t* with) {
        uint32_t length = 0;
        return params->multiply(k.data(), uint32_t(k.size()), g.data(), uint32_t(g.size()), with, out.data(),
                                &length, uint32_t(out.size()), params);
    }
};

// Any size but 256 selects the P-384 entry, here and in nettle_curve, so the registered arguments
// must stay 256 or 384.
uint32_t id_of(int64_t bits) { return bits == 256 ? 4122 : 4124; }
const ecc_curve* nettle_curve(int64_t bits) { return bits == 256 ? nettle_get_secp_256r1() : nettle_get_secp_384r1(); }

void BM_cc_naf(benchmark::State& state) {
    Curve c(id_of(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(c.multiply(nullptr));
}

void BM_cc_table(benchmark::State& state) {
    Curve c(id_of(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(c.multiply(c.table.data()));
}

void BM_cc_table_build(benchmark::State& state) {
    Curve c(id_of(state.range(0)));
    uint32_t length = 0;
    for (auto _ : state) {
        // Rebuilds into the buffer that the constructor already sized, so its allocation is not
        // timed.
        benchmark::DoNotOptimize(cc_ec_table_build(c.g.data(), uint32_t(c.g.size()), 0, c.table.data(),
                                                   uint32_t(c.table.size()), &length, c.params));
    }
}

// nettle's multiplications with the same scalar.
struct NettleCurve {
    ecc_point g, r;
    ecc_scalar k;
    explicit NettleCurve(int64_t bits, const Curve& c) {
        const ecc_curve* curve = nettle_curve(bits);
        ecc_point_init(&g, curve);
        ecc_point_init(&r, curve);
        ecc_scalar_init(&k, curve);
        mpz_t x, y, s;
        // 65 bytes give L = 32 for P-256, 97 give 48 for P-384.
        const size_t L = (c.g.size() - 1) / 2;
        mpz_inits(x, y, s, nullptr);
        mpz_import(x, L, 1, 1, 0, 0, c.g.data() + 1);
        mpz_import(y, L, 1, 1, 0, 0, c.g.data() + 1 + L);
        mpz_import(s, c.k.size(), 1, 1, 0, 0, c.k.data());
        ecc_point_set(&g, x, y);
        ecc_scalar_set(&k, s);
        // The setters have copied the values into limbs owned by g and k, so the temporaries can
        // go.
        mpz_clears(x, y, s, nullptr);
    }
    ~NettleCurve() {
        ecc_point_clear(&g);
        ecc_point_clear(&r);
        ecc_scalar_clear(&k);
    }
};

void BM_nettle_point_mul(benchmark::State& state) {
    Curve c(id_of(state.range(0)));
    NettleCurve n(state.range(0), c);
    for (auto _ : state) ecc_point_mul(&n.r, &n.k, &n.g);
}

// Takes no point: nettle multiplies its own generator with precomputed tables. As n.g is that
// generator too, the product equals that of BM_nettle_point_mul.
void BM_nettle_point_mul_g(benchmark::State& state) {
    Curve c(id_of(state.range(0)));
    NettleCurve n(state.range(0), c);
    for (auto _ : state) ecc_point_mul_g(&n.r, &n.k);
}

}  // namespace

BENCHMARK(BM_cc_naf)->Arg(256)->Arg(384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cc_table)->Arg(256)->Arg(384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cc_table_build)->Arg(256)->Arg(384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_nettle_point_mul)->Arg(256)->Arg(384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_nettle_point_mul_g)->Arg(256)->Arg(384)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
