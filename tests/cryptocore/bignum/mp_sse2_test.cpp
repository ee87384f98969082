// The SSE2 exponentiation engine, called directly, against GMP's mpz_powm.
#include <gtest/gtest.h>

#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "tests/cryptocore/bignum/mp_peer.h"

using namespace mptest;

namespace {

// Tests the SSE2 modular exponentiation engine from its parts to the whole: the limb count for a
// modulus size, the recoding of an exponent into a schedule, and complete powers. recode_pairs()
// exposes the schedule as plain integers, while check_against_gmp() compares one power with both
// mpz_powm and the generic cc_mp_mod_exp. The last test fails one allocation after another until
// the call completes without reaching the armed one.
TEST(MpSse2, LimbCounts) {
    EXPECT_EQ(cc_mp_sse2_limb_count(2048), 72);
    EXPECT_EQ(cc_mp_sse2_limb_count(1024), 36);
    EXPECT_EQ(cc_mp_sse2_limb_count(512), 20);
    EXPECT_EQ(cc_mp_sse2_limb_count(30), 4);
}

std::vector<int> recode_pairs(uint32_t e, int32_t* largest) {
    Num x(e);
    cc_mp_sse2_schedule schedule{nullptr, 0, 0};
    cc_mp_sse2_chain chain{nullptr, 0, 0};
    int width = 0;
    // EXPECT is used because ASSERT cannot return from a function that yields a value. The caller
    // owns both arrays that the recoding allocates, so the pairs are copied out before the arrays
    // are freed.
    EXPECT_EQ(cc_mp_sse2_recode(&x, cc_mp_bit_length(&x), &schedule, &width, &chain, largest), 0);
    std::vector<int> pairs(schedule.pairs, schedule.pairs + schedule.length);
    cc_mem_free(schedule.pairs);
    cc_mem_free(chain.steps);
    return pairs;
}

TEST(MpSse2, Recoding) {
    int32_t largest = 0;
    EXPECT_EQ(recode_pairs(65537, &largest), (std::vector<int>{16, 1}));
    EXPECT_EQ(largest, 2);
    EXPECT_EQ(recode_pairs(3, &largest), (std::vector<int>{1, 1}));
    std::vector<int> pairs = recode_pairs(0b101100000, &largest);
    ASSERT_FALSE(pairs.empty());
    int squarings = 0;
    // Even positions hold squaring counts. The exponent has 9 bits, so they must add up to 8,
    // including the squarings for its trailing zeros, however the bits are grouped.
    for (size_t i = 0; i < pairs.size(); i += 2) squarings += pairs[i];
    EXPECT_EQ(squarings, 8);  // one squaring per bit below the top
}

void check_against_gmp(const Num& base, const Num& e, const Num& n) {
    Mpz mb, me, mn, expect;
    to_mpz(mb, &base.n);
    to_mpz(me, &e.n);
    to_mpz(mn, &n.n);
    mpz_powm(expect, mb, me, mn);
    Num r;
    ASSERT_EQ(cc_mp_mod_exp_sse2(&base, &e, &n, &r), 0);
    ASSERT_TRUE(well_formed(&r.n));
    ASSERT_EQ(hex(&r.n), hex(expect)) << "modulus words " << n.n.length;
    Num generic;
    ASSERT_EQ(cc_mp_mod_exp(&base, &e, &n, &generic, nullptr), 0);
    ASSERT_EQ(hex(&generic.n), hex(expect));
}

TEST(MpSse2, AgainstGmpUpTo2048Bits) {
    Rng rng(131);
    for (int words : {1, 2, 3, 4, 8, 11, 16, 17, 32, 48, 57, 58, 60, 63, 64}) {
        for (int i = 0; i < 3; ++i) {
            Num n, base, e;
            rng.biased(&n, words);
            n.n.words[0] |= 1;
            rng.biased(&base, words);
            Mpz mb, mn;
            to_mpz(mb, &base.n);
            to_mpz(mn, &n.n);
            // Brings the base below the modulus before the call; the modulus was made odd above
            // because the engine refuses even ones.
            mpz_mod(mb, mb, mn);
            from_mpz(&base.n, mb);
            rng.biased(&e, i == 0 ? 1 : rng.words(words));
            // Exponents 0 and 1 both have a bit length of 1, so this replaces them with an
            // exponent that needs squarings.
            if (cc_mp_bit_length(&e.n) < 2) cc_mp_set_word(65537, &e.n);
            check_against_gmp(base, e, n);
            // An ASSERT inside the helper leaves only the helper, so the loops have to stop here.
            if (HasFailure()) return;
        }
    }
}

TEST(MpSse2, SpecialExponentsAndValues) {
    Rng rng(141);
    Num n;
    rng.biased(&n, 32);
    n.n.words[0] |= 1;
    Num base(12345), e3(3), e65537(65537), zero(0);
    check_against_gmp(base, e3, n);
    check_against_gmp(base, e65537, n);
    check_against_gmp(zero, e65537, n);
    // A run of more than 300 zero bits between two 1 bits.
    Num e;
    set_words(&e, std::vector<uint32_t>(12, 0));
    // Normalising twelve zero words cut the length to 1, but the storage is still there, so the
    // words are written directly and the length is restored. The bits set are 0, 2, 352 and 383,
    // leaving 349 zeros between bits 2 and 352.
    e.n.words[0] = 5;
    e.n.words[11] = 0x80000001u;
    e.n.length = 12;
    check_against_gmp(base, e, n);
    // n = p^2 and base p: the powers are 0 modulo n, the result is 0 and not n.
    Num p(1000003), nn, pp(1000003);
    ASSERT_EQ(cc_mp_mul(&p, &pp, &nn), 0);
    Num two(2);
    check_against_gmp(p, two, nn);
    Num even(10), r;
    EXPECT_EQ(cc_mp_mod_exp_sse2(&base, &e3, &even, &r), cc_mp_err_modulus);
}

// Every allocation failed in turn: 256, nothing leaks, and success once past the last one.
TEST(MpSse2, EveryAllocationFailureIsReported) {
    Num n, base(777), e;
    Rng rng(151);
    rng.biased(&n, 16);
    n.n.words[0] |= 1;
    rng.biased(&e, 4);
    for (uint32_t nth = 1;; ++nth) {
        Num r;
        cc_mem_fail_nth(nth);
        int s = cc_mp_mod_exp_sse2(&base, &e, &n, &r);
        // The count has to be read while the failure is still armed. A count below nth means that
        // allocation was never requested, so the call must have succeeded and the loop can end.
        uint32_t made = cc_mem_allocations_since_armed();
        cc_mem_fail_nth(0);
        if (made < nth) {
            ASSERT_EQ(s, 0);
            break;
        }
        ASSERT_EQ(s, cc_mp_err_memory) << nth;
    }
}

}  // namespace
