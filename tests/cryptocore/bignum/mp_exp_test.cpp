// Montgomery arithmetic, exponentiation and the Chinese remainder combination against GMP.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "tests/cryptocore/bignum/mp_peer.h"

using namespace mptest;

namespace {

// Setting the low bit makes n odd. Montgomery arithmetic needs that, since an even n has no
// inverse modulo 2^32 and cc_mp_mont_setup refuses it.
void random_odd_modulus(Rng& rng, int words, Num& n) {
    rng.biased(&n, words);
    n.n.words[0] |= 1;
}

// Reduces a random number of the modulus's length through GMP, so x meets the precondition x < n
// that cc_mp_to_mont and cc_mp_mod_exp check. The result can come out shorter than n.
void random_below(Rng& rng, const Num& n, Num& x) {
    Mpz mn, mx;
    to_mpz(mn, &n.n);
    rng.biased(&x, n.n.length);
    to_mpz(mx, &x.n);
    mpz_mod(mx, mx, mn);
    from_mpz(&x.n, mx);
}

TEST(MpMont, SetupAndSmallCases) {
    Num one(1), even(10), seven(7);
    uint32_t n_prime = 0;
    ASSERT_EQ(cc_mp_mont_setup(&one, &n_prime), 0);
    // With n = 1 the condition n * n' = -1 mod 2^32 gives n' = -1, which is 0xFFFFFFFF.
    EXPECT_EQ(n_prime, 0xFFFFFFFFu);
    EXPECT_EQ(cc_mp_mont_setup(&even, &n_prime), cc_mp_err_modulus);
    ASSERT_EQ(cc_mp_mont_setup(&seven, &n_prime), 0);
    // For n = 7 the value is 0x49249249: seven times it is 2^33 - 1, whose low 32 bits are all
    // ones.
    EXPECT_EQ(uint32_t(7u * n_prime), 0xFFFFFFFFu);  // n * n' = -1 mod 2^32
    Num r;
    // An operand equal to the modulus is already too large; the bound is strict.
    EXPECT_EQ(cc_mp_to_mont(&seven, &seven, &r), cc_mp_err_not_below_modulus);
}

// Fixed and generic forms against each other and against GMP, for every kernel size and others.
TEST(MpMont, ProductsAgainstGmp) {
    Rng rng(81);
    for (int k : {1, 2, 3, 4, 5, 6, 8, 11, 12, 16, 31, 32, 33, 64}) {
        for (int i = 0; i < 12; ++i) {
            Num n, a, b;
            random_odd_modulus(rng, k, n);
            random_below(rng, n, a);
            random_below(rng, n, b);
            if (i == 0) cc_mp_set_word(5, &a);  // an operand much shorter than the modulus
            uint32_t n_prime = 0;
            ASSERT_EQ(cc_mp_mont_setup(&n, &n_prime), 0);
            Mpz mn, ma, mb, R, expect;
            to_mpz(mn, &n.n);
            to_mpz(ma, &a.n);
            to_mpz(mb, &b.n);
            // R is 2^(32 * length), one factor of 2^32 for each word of the modulus. It is taken
            // from the stored length of n, as the library counts it, and not from k.
            mpz_setbit(R, 32 * unsigned(n.n.length));
            mpz_invert(R, R, mn);  // R^-1 mod n
            Num am, bm;
            ASSERT_EQ(cc_mp_to_mont(&a, &n, &am), 0);
            ASSERT_EQ(cc_mp_to_mont(&b, &n, &bm), 0);
            // A Montgomery product of plain operands carries one factor R^-1, so the expected
            // value is a * b * R^-1 mod n. Both the generic and the fixed form must give it.
            mpz_mul(expect, ma, mb);
            mpz_mul(expect, expect, R);
            mpz_mod(expect, expect, mn);
            Num r1, r2;
            ASSERT_EQ(cc_mp_mont_mul(&a, &b, &n, n_prime, &r1), 0);
            ASSERT_EQ(cc_mp_mont_mul_fixed(&a, &b, &n, n_prime, &r2), 0);
            ASSERT_TRUE(well_formed(&r1.n));
            ASSERT_TRUE(well_formed(&r2.n));
            ASSERT_EQ(hex(&r1.n), hex(expect)) << k;
            ASSERT_EQ(hex(&r2.n), hex(expect)) << k;
            mpz_mul(expect, ma, ma);
            mpz_mul(expect, expect, R);
            mpz_mod(expect, expect, mn);
            ASSERT_EQ(cc_mp_mont_sqr(&a, &n, n_prime, &r1), 0);
            ASSERT_EQ(cc_mp_mont_sqr_fixed(&a, &n, n_prime, &r2), 0);
            ASSERT_EQ(hex(&r1.n), hex(expect)) << k;
            ASSERT_EQ(hex(&r2.n), hex(expect)) << k;
            // Out of Montgomery form again; the result over an operand.
            ASSERT_EQ(cc_mp_from_mont(&am, &n, n_prime, &r1), 0);
            ASSERT_EQ(hex(&r1.n), hex(ma));
            // am is a * R and bm is b * R, so their Montgomery product is a * b * R, and
            // cc_mp_from_mont takes off the last R. Both calls write over their own input, so a
            // kernel that stored result words before it had finished reading the operand would
            // fail here.
            ASSERT_EQ(cc_mp_mont_mul_fixed(&am, &bm, &n, n_prime, &am), 0);
            ASSERT_EQ(cc_mp_from_mont(&am, &n, n_prime, &am), 0);
            mpz_mul(expect, ma, mb);
            mpz_mod(expect, expect, mn);
            ASSERT_EQ(hex(&am.n), hex(expect)) << k;
        }
    }
}

// Operands shorter than the modulus whose storage beyond the length holds stale words: the fixed
// forms read them as zeros, as the generic forms do.
TEST(MpMont, FixedFormsIgnoreWordsAboveTheLength) {
    Rng rng(82);
    for (int k : {4, 6, 8, 11, 16, 32}) {
        Num n, a, b;
        random_odd_modulus(rng, k, n);
        uint32_t n_prime = 0;
        ASSERT_EQ(cc_mp_mont_setup(&n, &n_prime), 0);
        // Each operand gets room for 3k words, all filled with ones, and only then a length of 1.
        // A fixed kernel that read k words straight from storage would take the ones as digits and
        // differ from the generic result.
        for (cc_mp_number* x : {&a, &b}) {
            ASSERT_EQ(cc_mp_reserve(3 * k, x), 0);
            for (int32_t i = 0; i < 3 * k; ++i) x->words[i] = 0xFFFFFFFFu;
            x->words[0] = 5 + uint32_t(k);
            x->length = 1;
        }
        // Makes b a two-word number, so the operands have different lengths. For k = 4, a is 9 and
        // b is 7 * 2^32 + 9, and the word of b at index 2 is still stale.
        b.n.words[1] = 7;
        b.n.length = 2;
        Num want, got;
        ASSERT_EQ(cc_mp_mont_mul(&a, &b, &n, n_prime, &want), 0);
        ASSERT_EQ(cc_mp_mont_mul_fixed(&a, &b, &n, n_prime, &got), 0);
        EXPECT_EQ(hex(&got.n), hex(&want.n)) << k;
        ASSERT_EQ(cc_mp_mont_sqr(&b, &n, n_prime, &want), 0);
        ASSERT_EQ(cc_mp_mont_sqr_fixed(&b, &n, n_prime, &got), 0);
        EXPECT_EQ(hex(&got.n), hex(&want.n)) << k;
    }
}

// The reduction kernels alone: t * 2^(-32k) mod n, with a result equal to n left as it is; t near
// n * R over an all-ones modulus makes the sum carry out of the top word.
TEST(MpMont, ReductionKernelsAgainstGmp) {
    using reduce_fn = void (*)(const uint32_t*, uint32_t*, const uint32_t*, int, uint32_t);
    // Pairs each kernel with its word count, because k sizes the modulus and both buffers and is
    // also passed to the kernel.
    const struct {
        int k;
        reduce_fn reduce;
    } kernels[] = {{4, cc_mp_mont_reduce_4},   {6, cc_mp_mont_reduce_6},   {8, cc_mp_mont_reduce_8},
                   {11, cc_mp_mont_reduce_11}, {16, cc_mp_mont_reduce_16}, {32, cc_mp_mont_reduce_32}};
    Rng rng(83);
    for (const auto& kernel : kernels) {
        const int k = kernel.k;
        for (int i = 0; i < 40; ++i) {
            std::vector<uint32_t> words = rng.biased_words(k);
            // The all-ones modulus is 2^(32k) - 1, the largest that fits in k words.
            if (i % 4 == 1) words.assign(size_t(k), 0xFFFFFFFFu);
            words[0] |= 1;
            Num n;
            set_words(&n, words);
            uint32_t n_prime = 0;
            ASSERT_EQ(cc_mp_mont_setup(&n, &n_prime), 0);
            Mpz mn, R, limit, t;
            to_mpz(mn, &n.n);
            mpz_setbit(R, 32 * unsigned(k));
            // Montgomery reduction takes t up to n * R. Below that bound, t plus the added
            // multiple of n is less than 2 * n * R, so after division by R one subtraction of n is
            // enough.
            mpz_mul(limit, mn, R);
            if (i % 4 == 1 || i % 4 == 2) {
                mpz_sub_ui(t, limit, 1 + rng.below(1000));  // the largest products
            } else if (i % 4 == 3) {
                // The low k words of n * R are zero, so no multiple of n is added and the division
                // by R leaves exactly n.
                mpz_set(t, limit);  // n * R reduces to n itself
            } else {
                std::vector<uint32_t> tw = rng.biased_words(2 * k);
                // The arguments -1, 4, 0, 0 mean least significant word first, four bytes to a
                // word, native byte order and no unused bits, which is the library's word order.
                mpz_import(t, tw.size(), -1, 4, 0, 0, tw.data());
                mpz_mod(t, t, limit);
            }
            // t needs at most 2k words, as n * R is below 2^(64k). The extra word at the top stays
            // zero, and mpz_export writes only the words t has, so the zero fill supplies the
            // rest.
            std::vector<uint32_t> product(2 * size_t(k) + 1, 0), out(size_t(k), 0);
            size_t count = 0;
            mpz_export(product.data(), &count, -1, 4, 0, 0, t);
            ASSERT_LE(count, 2 * size_t(k));
            const std::vector<uint32_t> kept = product;
            kernel.reduce(product.data(), out.data(), n.n.words, k, n_prime);
            // The kernel must work on its own copy: the product, with its extra top word, has to
            // come back unchanged.
            EXPECT_EQ(product, kept);
            Mpz inverse, want, got;
            mpz_invert(inverse, R, mn);
            mpz_mul(want, t, inverse);
            mpz_mod(want, want, mn);
            // The general formula would give 0 for t = n * R, but the kernels return n
            // unsubtracted, so the expected value is replaced.
            if (i % 4 == 3) mpz_set(want, mn);
            mpz_import(got, out.size(), -1, 4, 0, 0, out.data());
            ASSERT_EQ(hex(got), hex(want)) << k << " " << i;
        }
    }
}

TEST(MpExp, WindowsAndSchedule) {
    // The values sit on both sides of the steps from 2 to 3 (18 and 19), 3 to 4 (79 and 80) and 5
    // to 6 (1019 and 1020). Moving one of these thresholds by one breaks a line here.
    EXPECT_EQ(cc_mp_window_size(18), 2);
    EXPECT_EQ(cc_mp_window_size(19), 3);
    EXPECT_EQ(cc_mp_window_size(79), 3);
    EXPECT_EQ(cc_mp_window_size(80), 4);
    EXPECT_EQ(cc_mp_window_size(382), 5);
    EXPECT_EQ(cc_mp_window_size(1019), 5);
    EXPECT_EQ(cc_mp_window_size(1020), 6);

    // The expected schedule is a flat list of pairs: how many times to square, then the odd power
    // to multiply by, with 0 for no multiplication. The leading 1 bit is the starting value and
    // has no pair.
    struct Case {
        uint32_t e;
        std::vector<int32_t> pairs;
    };
    // Traced on the exponent for 352 = 0b101100000: start at 1, three squarings and a
    // multiplication by the third power give 1 * 8 + 3 = 11, then five squarings give 11 * 32 =
    // 352. For 65537, sixteen squarings and one multiplication give 65536 + 1.
    const Case cases[] = {
        {65537, {16, 1}},
        {0b101100000, {3, 3, 5, 0}},  // window 011 taken as 11, then the trailing zeros
        {3, {1, 1}},
        {2, {1, 0}},
    };
    for (const auto& c : cases) {
        Num e(c.e);
        int width = 0;
        int32_t* schedule = nullptr;
        int32_t words = 0, largest = 0;
        ASSERT_EQ(cc_mp_exp_schedule(&e, &width, &schedule, &words, &largest), 0);
        std::vector<int32_t> got;
        // A squaring count of 0 ends the schedule, as the array may hold more words than the pairs
        // use. The test on i + 1 keeps the read of the second half of a pair inside the array.
        for (int32_t i = 0; i + 1 < words && schedule[i] != 0; i += 2) {
            got.push_back(schedule[i]);
            got.push_back(schedule[i + 1]);
        }
        EXPECT_EQ(got, c.pairs) << c.e;
        // Calling again with the first call's outputs still in place is refused. The refusal must
        // leave the schedule pointer alone, since the first array is still owned here and is freed
        // next.
        EXPECT_EQ(cc_mp_exp_schedule(&e, &width, &schedule, &words, &largest), cc_mp_err_not_normalised);
        cc_mem_free(schedule);
    }
}

TEST(MpExp, EdgeCases) {
    Num base(3), n(10), zero(0), one(1), two(2), r;
    ASSERT_EQ(cc_mp_mod_exp(&base, &zero, &n, &r, nullptr), 0);  // even modulus, no set-up
    EXPECT_EQ(r.n.words[0], 1u);
    // Exponent 1 returns the base and also works with an even modulus. From exponent 2 on,
    // Montgomery set-up is needed and the modulus 10 is refused.
    ASSERT_EQ(cc_mp_mod_exp(&base, &one, &n, &r, nullptr), 0);
    EXPECT_EQ(r.n.words[0], 3u);
    EXPECT_EQ(cc_mp_mod_exp(&base, &two, &n, &r, nullptr), cc_mp_err_modulus);
    Num big(10);
    // Base 10 is not below the modulus 10, and the modulus is even as well. The status shows that
    // the range of the base is checked before the modulus is set up.
    EXPECT_EQ(cc_mp_mod_exp(&big, &two, &n, &r, nullptr), cc_mp_err_not_below_modulus);
    Num z(0), m1(1);
    // Modulo 1 the only residue is 0, so the short cut for a zero exponent cannot simply return 1.
    ASSERT_EQ(cc_mp_mod_exp(&z, &zero, &m1, &r, nullptr), 0);
    EXPECT_EQ(r.n.words[0], 0u);  // 0^0 mod 1
}

TEST(MpExp, AgainstGmpForEverySize) {
    Rng rng(91);
    for (int k : {1, 2, 3, 4, 6, 7, 8, 11, 16, 20, 32, 40}) {
        for (int i = 0; i < 4; ++i) {
            Num n, base, e, r;
            random_odd_modulus(rng, k, n);
            random_below(rng, n, base);
            int ew = i == 0 ? 1 : rng.words(k + 2);
            rng.biased(&e, ew);
            // Forty bits are one whole word and eight bits more, so the run of trailing zeros
            // crosses a word boundary and the schedule ends in squarings without a multiplication.
            if (i == 1) cc_mp_shift_left(40, &e);  // trailing zeros
            Mpz mn, mb, me, expect;
            to_mpz(mn, &n.n);
            to_mpz(mb, &base.n);
            to_mpz(me, &e.n);
            mpz_powm(expect, mb, me, mn);
            ASSERT_EQ(cc_mp_mod_exp(&base, &e, &n, &r, nullptr), 0) << k;
            ASSERT_TRUE(well_formed(&r.n));
            ASSERT_EQ(hex(&r.n), hex(expect)) << k << " " << i;
        }
    }
    // A large exponent with window width 6 over the 32-word kernels.
    Num n, base, e, r;
    random_odd_modulus(rng, 32, n);
    random_below(rng, n, base);
    // With a non-zero top word, 33 words hold at least 32 * 32 + 1 = 1025 bits, past the 1020 at
    // which the window width becomes 6.
    rng.biased(&e, 33);
    Mpz mn, mb, me, expect;
    to_mpz(mn, &n.n);
    to_mpz(mb, &base.n);
    to_mpz(me, &e.n);
    mpz_powm(expect, mb, me, mn);
    ASSERT_EQ(cc_mp_mod_exp(&base, &e, &n, &r, nullptr), 0);
    EXPECT_EQ(hex(&r.n), hex(expect));
}

// Lets the first *left calls pass and asks for cancellation from then on. With 2 in the counter,
// two calls return 0 and the third returns 1. The counter belongs to the caller and goes on
// falling below zero.
int cancel_after(void* user) {
    int* left = static_cast<int*>(user);
    return (*left)-- <= 0;
}

TEST(MpExp, CancelStopsTheComputation) {
    Rng rng(101);
    Num n, base, e, r(77);
    random_odd_modulus(rng, 16, n);
    random_below(rng, n, base);
    rng.biased(&e, 16);
    // The counts stop the work at ever later polls; the last needs at least 31 polls in one
    // exponentiation. Zero has to come first, because the check for the old value 77 relies on no
    // earlier round having written r.
    for (int calls : {0, 1, 2, 5, 30}) {
        int left = calls;
        cc_caller_context ctx{cancel_after, &left};
        ASSERT_EQ(cc_mp_mod_exp(&base, &e, &n, &r, &ctx), cc_mp_cancelled) << calls;
        if (calls == 0) {
            EXPECT_EQ(r.n.length, 1);
            EXPECT_EQ(r.n.words[0], 77u);  // untouched
        }
    }
    // The counter is too large to run out, so the same inputs now finish with the callback still
    // being polled.
    int never = 1 << 30;
    cc_caller_context ctx{cancel_after, &never};
    EXPECT_EQ(cc_mp_mod_exp(&base, &e, &n, &r, &ctx), 0);
}

TEST(MpCrt, SmallCaseAndArraysRestored) {
    // Worked through: 5^7 is 3 mod 11 and 8 mod 13, and qinv = 6 because 13 * 6 = 78 = 1 mod 11.
    // Then (3 - 8) * 6 = 3 mod 11, and 8 + 13 * 3 = 47.
    Num x(5), p(11), q(13), dp(7), dq(7), qinv(6), r;
    ASSERT_EQ(cc_mp_crt2_exp(&x, &p, &q, &dp, &dq, &qinv, &r, nullptr), 0);
    EXPECT_EQ(r.n.words[0], 47u);
    // These are shallow copies that share their word storage with p, q, dp and dq, so they must
    // not be freed separately. The pointer comparisons below require cc_mp_crt_exp to hand the
    // arrays back with the same storage in the same places.
    cc_mp_number primes[2] = {p.n, q.n};
    cc_mp_number exps[2] = {dp.n, dq.n};
    ASSERT_EQ(cc_mp_crt_exp(&x, 2, primes, exps, &qinv, &r, nullptr), 0);
    EXPECT_EQ(r.n.words[0], 47u);
    EXPECT_EQ(primes[0].words, p.n.words);
    EXPECT_EQ(exps[1].words, dq.n.words);
    int left = 0;
    cc_caller_context ctx{cancel_after, &left};
    // The arrays must be put back on the cancelled path too, not only after success.
    EXPECT_EQ(cc_mp_crt_exp(&x, 2, primes, exps, &qinv, &r, &ctx), cc_mp_cancelled);
    EXPECT_EQ(primes[0].words, p.n.words);
}

// Two, three and four primes against one direct exponentiation modulo their product.
TEST(MpCrt, AgainstDirectExponentiation) {
    Rng rng(111);
    for (int count : {2, 2, 3, 4}) {
        for (int round = 0; round < 3; ++round) {
            std::vector<Mpz> P(static_cast<size_t>(count));
            Mpz product, d, lambda;
            mpz_set_ui(product, 1);
            mpz_set_ui(lambda, 1);
            for (auto& prime : P) {
                Num seed;
                rng.biased(&seed, rng.words(12));
                to_mpz(prime, &seed.n);
                // Adding 3 makes the next prime at least 5 even for a zero seed, so each prime is
                // odd and fit for Montgomery arithmetic.
                mpz_add_ui(prime, prime, 3);
                mpz_nextprime(prime, prime);
                while (mpz_divisible_p(product, prime)) mpz_nextprime(prime, prime);
                mpz_mul(product, product, prime);
            }
            Num dn, xn;
            rng.biased(&dn, rng.words(24));
            to_mpz(d, &dn.n);
            Mpz x, expect;
            rng.biased(&xn, 30);
            to_mpz(x, &xn.n);
            mpz_mod(x, x, product);
            from_mpz(&xn.n, x);
            mpz_powm(expect, x, d, product);
            // Arrays in the usual order: primes, d mod (p - 1) for each, and the coefficients.
            std::vector<cc_mp_number> primes(P.size()), exps(P.size()), coefs(P.size() - 1);
            Mpz t, acc;
            for (size_t i = 0; i < P.size(); ++i) {
                cc_mp_init(&primes[i]);
                cc_mp_init(&exps[i]);
                from_mpz(&primes[i], P[i]);
                mpz_sub_ui(t, P[i], 1);
                // By Fermat's little theorem x^(p-1) is 1 mod p when p does not divide x, so the
                // exponent can be reduced modulo p - 1 for each prime.
                mpz_mod(t, d, t);
                from_mpz(&exps[i], t);
            }
            cc_mp_init(&coefs[0]);
            // The first coefficient runs the other way from the rest: it is the inverse of the
            // second prime modulo the first, like qinv above.
            mpz_invert(t, P[1], P[0]);
            from_mpz(&coefs[0], t);
            mpz_mul(acc, P[0], P[1]);
            // Each later coefficient is the inverse of the product of all earlier primes modulo
            // the new one. With four primes, coefs[2] is the inverse of P[0] * P[1] * P[2] modulo
            // P[3].
            for (size_t i = 2; i < P.size(); ++i) {
                cc_mp_init(&coefs[i - 1]);
                mpz_invert(t, acc, P[i]);
                from_mpz(&coefs[i - 1], t);
                mpz_mul(acc, acc, P[i]);
            }
            Num r;
            ASSERT_EQ(cc_mp_crt_exp(&xn, count, primes.data(), exps.data(), coefs.data(), &r, nullptr), 0);
            EXPECT_EQ(hex(&r.n), hex(expect)) << count;
            Mpz first;
            to_mpz(first, &primes[0]);
            EXPECT_EQ(mpz_cmp(first.v, P[0].v), 0);
            // The vectors hold plain cc_mp_number values set up with cc_mp_init, so their storage
            // is released by hand.
            for (auto& v : primes) cc_mp_free(&v);
            for (auto& v : exps) cc_mp_free(&v);
            for (auto& v : coefs) cc_mp_free(&v);
        }
    }
}

// Matches the signature of the gcd hook. Only its address is compared, so the 42 is not checked.
int gcd_stand_in(const cc_mp_number*, const cc_mp_number*, cc_mp_number* r) { return cc_mp_set_word(42, r); }

TEST(MpArithHooks, DefaultsAndReplacements) {
    cc_arith_hooks hooks{};
    // A null argument selects the library's own function for that hook.
    cc_arith_hooks_set(&hooks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(hooks.mod_exp, &cc_mp_mod_exp);
    EXPECT_EQ(hooks.crt2_exp, &cc_mp_crt2_exp);
    EXPECT_EQ(hooks.crt_exp, &cc_mp_crt_exp);
    EXPECT_EQ(hooks.mod_inverse, &cc_mp_mod_inverse);
    EXPECT_EQ(hooks.mod, &cc_mp_mod);
    EXPECT_EQ(hooks.gcd, &cc_mp_gcd);
    EXPECT_EQ(hooks.mod_mul, &cc_mp_mod_mul);
    // The gcd is the sixth function argument. The nulls around it set the other hooks to their
    // defaults again.
    cc_arith_hooks_set(&hooks, nullptr, nullptr, nullptr, nullptr, nullptr, gcd_stand_in, nullptr);
    EXPECT_EQ(hooks.gcd, &gcd_stand_in);
    EXPECT_EQ(hooks.mod, &cc_mp_mod);
}

// Every allocation of a long operation fails in turn: the status is 256 (or success with the right
// value, where the inverse falls back on its general method), nothing leaks, and the operation
// succeeds once the failure lies beyond its last allocation.
TEST(MpExp, EveryAllocationFailureIsReported) {
    Rng rng(121);
    Num n, base, e, p(11), q(13), dp(7), dq(7), qinv(6), a(3), m(7);
    random_odd_modulus(rng, 8, n);
    random_below(rng, n, base);
    rng.biased(&e, 8);
    const std::vector<std::function<int(cc_mp_number*)>> operations = {
        [&](cc_mp_number* r) { return cc_mp_mod_exp(&base, &e, &n, r, nullptr); },
        [&](cc_mp_number* r) { return cc_mp_crt2_exp(&base, &p, &q, &dp, &dq, &qinv, r, nullptr); },
        [&](cc_mp_number* r) { return cc_mp_mod_inverse(&a, &m, r); },
        [&](cc_mp_number* r) { return cc_mp_mod_sub(&a, &e, &n, r); },
    };
    for (const auto& op : operations) {
        Num expect;
        // This run, with no failure armed, supplies the value that later successful runs must
        // match.
        ASSERT_EQ(op(&expect), 0);
        for (uint32_t nth = 1;; ++nth) {
            Num r;
            cc_mem_fail_nth(nth);
            int s = op(&r);
            // The count is read while the failure is still armed, and the failure is then disarmed
            // so that it cannot strike in the checks below.
            uint32_t made = cc_mem_allocations_since_armed();
            cc_mem_fail_nth(0);
            if (s == 0) {
                ASSERT_EQ(hex(&r.n), hex(&expect.n)) << nth;
                // Success alone does not end the loop, because an operation may recover from a
                // failed allocation. Fewer allocations than nth means the failure was never
                // reached: an operation that makes five stops at nth = 6.
                if (made < nth) break;
            } else {
                ASSERT_EQ(s, cc_mp_err_memory) << nth;
            }
        }
    }
}

}  // namespace
