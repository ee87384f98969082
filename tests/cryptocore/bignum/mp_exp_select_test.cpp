// The choice of the exponentiation engine: the processor feature test that hands moduli of up to
// 2048 bits to the SSE2 engine, and every engine forced in turn through cc_mp_mod_exp (the generic
// word-serial forms, the unrolled kernels of each fixed size, SSE2) against GMP's mpz_powm.
#include <gtest/gtest.h>

#include "cryptocore/cpu/cc_cpu.h"
#include "tests/cryptocore/bignum/mp_peer.h"

using namespace mptest;

namespace {

// Restores automatic choice and the probed processor class when a test ends.
struct engine_scope {
    ~engine_scope() {
        cc_mp_force_exp_engine(cc_mp_exp_engine::automatic);
        cc_cpu_clear_forced_class();
    }
};

void odd_modulus_of_bits(Rng& rng, int bits, Num& n) {
    rng.biased(&n, (bits + 31) / 32);
    Mpz m;
    to_mpz(m, &n.n);
    mpz_fdiv_r_2exp(m, m, mp_bitcnt_t(bits));
    mpz_setbit(m, mp_bitcnt_t(bits - 1));
    mpz_setbit(m, 0);
    from_mpz(&n.n, m);
}

TEST(MpExpSelect, FeatureTestAndSizeLimit) {
    engine_scope scope;
    Rng rng(7);
    Num n2048, n2049, e(65537);
    odd_modulus_of_bits(rng, 2048, n2048);
    odd_modulus_of_bits(rng, 2049, n2049);
    cc_mp_fast_exp_fn chosen = nullptr;
    struct row {
        uint32_t processor_class;
        cc_mp_exp_engine forced;
        int with_2048, with_2049;
    };
    // Only a class whose code carries the low three bits (with SSE2) passes the feature test.
    const bool sse2 = cc_cpu_has(cc_cpu_sse2);
    for (const row& r : {row{cc_cpu_class_amd_k6, cc_mp_exp_engine::automatic, sse2, 0},
                         row{cc_cpu_class_386, cc_mp_exp_engine::automatic, 0, 0},
                         row{cc_cpu_class_amd_k8, cc_mp_exp_engine::automatic, 0, 0},
                         row{cc_cpu_class_386, cc_mp_exp_engine::sse2, 1, 0},
                         row{cc_cpu_class_amd_k6, cc_mp_exp_engine::generic, 0, 0},
                         row{cc_cpu_class_amd_k6, cc_mp_exp_engine::fixed, 0, 0}}) {
        cc_cpu_force_class(r.processor_class);
        cc_mp_force_exp_engine(r.forced);
        chosen = nullptr;
        EXPECT_EQ(cc_mp_fast_exp_select(&chosen, &e, &n2048), r.with_2048) << r.processor_class;
        EXPECT_EQ(chosen, r.with_2048 ? cc_mp_mod_exp_sse2 : nullptr);
        EXPECT_EQ(cc_mp_fast_exp_select(&chosen, &e, &n2049), r.with_2049);
    }
}

TEST(MpExpSelect, EveryEngineAgainstGmp) {
    engine_scope scope;
    Rng rng(11);
    const cc_mp_exp_engine engines[] = {cc_mp_exp_engine::automatic, cc_mp_exp_engine::generic,
                                        cc_mp_exp_engine::fixed, cc_mp_exp_engine::sse2};
    // The fixed kernel sizes (4 to 32 words), sizes between them, and moduli beyond the SSE2 limit.
    for (int bits : {30, 128, 192, 256, 352, 500, 512, 1024, 1536, 2047, 2048, 2049, 3072}) {
        for (int i = 0; i < 3; ++i) {
            Num n, base, e;
            odd_modulus_of_bits(rng, bits, n);
            rng.biased(&base, n.n.length);
            Mpz mn, mb, me, expect;
            to_mpz(mn, &n.n);
            to_mpz(mb, &base.n);
            mpz_mod(mb, mb, mn);
            from_mpz(&base.n, mb);
            // A full-length exponent, a short one and 65537.
            if (i == 2) cc_mp_set_word(65537, &e.n);
            else rng.biased(&e, i == 0 ? n.n.length : 2);
            if (cc_mp_bit_length(&e.n) < 2) cc_mp_set_word(3, &e.n);
            to_mpz(me, &e.n);
            mpz_powm(expect, mb, me, mn);
            for (cc_mp_exp_engine engine : engines) {
                cc_mp_force_exp_engine(engine);
                Num r;
                ASSERT_EQ(cc_mp_mod_exp(&base, &e, &n, &r, nullptr), 0) << bits;
                ASSERT_TRUE(well_formed(&r.n));
                EXPECT_EQ(hex(&r.n), hex(expect)) << bits << " bits, engine " << int(engine);
            }
        }
    }
}

}  // namespace
