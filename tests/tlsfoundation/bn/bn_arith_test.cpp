// Multiplication, squaring, division and the word kernels, against GMP.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tlsfoundation/bn/gmp_peer.h"

using namespace bntest;

namespace {

// Converts into the caller's scratch and returns it, so that a conversion can stand inside a
// comparison. Each call replaces the previous value of m.
Mpz& mpz_of(Mpz& m, const BN_NUM* a) {
    to_mpz(m, a);
    return m;
}

// The -1 is GMP's order for least significant word first, with 4-byte words in native byte order.
// The result is never negative, and high words of zero do no harm.
void words_to_mpz(mpz_ptr out, const uint32_t* w, int n) { mpz_import(out, size_t(n), -1, 4, 0, 0, w); }

// Compares signed products and squares with GMP, with the result in a number of its own or on top
// of an operand.
TEST(BnMul, ProductsAndSquaresAgainstGmp) {
    Rng rng(21);
    Ctx ctx = new_ctx();
    for (int i = 0; i < 500; ++i) {
        int na = rng.words(300);
        int nb = rng.chance(3) ? na : rng.words(300);
        Bn a = rng.biased(rng.chance(20) ? 0 : na, true), b = rng.biased(nb, true);
        Mpz x, y, want, got;
        // Both operands are copied to GMP before the call, because the call may overwrite a or b.
        to_mpz(x, a.get());
        to_mpz(y, b.get());
        bool square = rng.chance(3);
        int alias = int(rng.below(3));
        Bn r = new_bn();
        // A square has no second operand, so alias 2 falls back to the fresh result there.
        BN_NUM* out = alias == 1 ? a.get() : alias == 2 && !square ? b.get() : r.get();
        if (square) {
            mpz_mul(want, x, x);
            ASSERT_EQ(BN_NUM_sqr(out, a.get(), ctx.get()), 1);
        } else {
            mpz_mul(want, x, y);
            ASSERT_EQ(BN_NUM_mul(out, a.get(), b.get(), ctx.get()), 1);
        }
        // Every scratch number the operation took from the context has to be given back by the
        // time it returns.
        ASSERT_EQ(ctx->in_use, 0);
        ASSERT_TRUE(well_formed(out));
        ASSERT_EQ(mpz_cmp(want, mpz_of(got, out)), 0) << (square ? "sqr " : "mul ") << na << "x" << nb;
    }
}

// Negative times negative gives a positive product, and zero times a negative number is plain 0.
TEST(BnMul, SignTable) {
    Ctx ctx = new_ctx();
    const struct { int a, b, want; } cases[] = {{-3, 5, -15}, {-3, -5, 15}, {3, -5, -15}, {0, -5, 0}, {-3, 0, 0}};
    for (auto& c : cases) {
        for (int alias = 0; alias < 2; ++alias) {
            Mpz x, y;
            mpz_set_si(x, c.a);
            mpz_set_si(y, c.b);
            Bn a = from_mpz(x), b = from_mpz(y), r = new_bn();
            // With the alias the product lands on a, whose sign is also an input: for -3 * -5 both
            // signs have to be read before the result's sign is stored.
            BN_NUM* out = alias ? a.get() : r.get();
            ASSERT_EQ(BN_NUM_mul(out, a.get(), b.get(), ctx.get()), 1);
            ASSERT_TRUE(well_formed(out));
            Mpz got;
            EXPECT_EQ(mpz_get_si(mpz_of(got, out)), c.want) << c.a << "*" << c.b;
        }
    }
}

TEST(BnDiv, QuotientAndRemainderAgainstGmp) {
    Rng rng(22);
    Ctx ctx = new_ctx();
    for (int i = 0; i < 600; ++i) {
        int nd = rng.words(300);
        // The numerator can be up to two words shorter than the divisor, which gives quotient 0.
        // The upper bound is kept at 2 or more so that the range stays valid for long divisors: nd
        // = 299 would otherwise leave only 1.
        int nn = nd + rng.size(-2, 300 - nd > 2 ? 300 - nd : 2);
        // A one-word divisor with an offset of -2 gives -1 words, which becomes a zero numerator.
        if (nn < 0) nn = 0;
        Bn num = rng.biased(nn, true), d = rng.biased(nd, true);
        // Writing at top - 1 needs a divisor of at least one word, and a non-zero value there
        // keeps the word count valid. A top word of 1 has 31 leading zero bits and all ones has
        // none, the two extremes for aligning the divisor.
        switch (rng.below(4)) {  // divisor top words 1 and all ones
        case 0: d->words[d->top - 1] = 1; break;
        case 1: d->words[d->top - 1] = 0xFFFFFFFFu; break;
        default: break;
        }
        Mpz x, y, q_want, r_want, got;
        // GMP gets its copies first, since shape 3 overwrites the numerator and the divisor in one
        // call.
        to_mpz(x, num.get());
        to_mpz(y, d.get());
        mpz_tdiv_qr(q_want, r_want, x, y);  // truncating: remainder takes the number's sign
        int shape = int(rng.below(4));      // both, quotient only, remainder only, aliased
        Bn q = new_bn(), r = new_bn();
        // Shapes 1 and 2 pass null for the output that is not wanted. Shape 3 puts the quotient on
        // the numerator and the remainder on the divisor, so neither may be written while it is
        // still needed.
        BN_NUM* qo = shape == 2 ? nullptr : (shape == 3 ? num.get() : q.get());
        BN_NUM* ro = shape == 1 ? nullptr : (shape == 3 ? d.get() : r.get());
        ASSERT_EQ(BN_div(qo, ro, num.get(), d.get(), ctx.get()), 1);
        ASSERT_EQ(ctx->in_use, 0);
        if (qo) {
            ASSERT_TRUE(well_formed(qo));
            ASSERT_EQ(mpz_cmp(q_want, mpz_of(got, qo)), 0) << "quotient " << nn << "/" << nd;
        }
        if (ro) {
            ASSERT_TRUE(well_formed(ro));
            ASSERT_EQ(mpz_cmp(r_want, mpz_of(got, ro)), 0) << "remainder " << nn << "/" << nd;
        }
    }
}

// Numerators built as q*d + r with d's top two words chosen so the two-word estimate of a
// quotient digit overshoots and needs the add-back step.
TEST(BnDiv, QuotientsThatNeedTheCorrectionStep) {
    Rng rng(23);
    Ctx ctx = new_ctx();
    for (int i = 0; i < 300; ++i) {
        // At least two words are needed because dw[nd - 2] is set below.
        int nd = rng.size(2, 20);
        std::vector<uint32_t> dw = rng.biased_words(nd);
        // The top bit is already set and the next word is zero, so an estimate from the two top
        // words sees exactly 2^63 and misses the low words. Those are close to all ones, so the
        // true divisor is larger than the estimate assumes and a digit can come out too big. With
        // nd = 2 there are no low words to miss.
        dw[nd - 1] = 0x80000000u;
        dw[nd - 2] = 0;
        for (int k = 0; k < nd - 2; ++k) dw[k] = 0xFFFFFFFFu - (rng.chance(2) ? 0 : rng.below(4));
        std::vector<uint32_t> qw = rng.biased_words(rng.size(1, 10));
        // Many quotient words are forced to all ones, the largest digit there is.
        for (auto& w : qw) w = rng.chance(2) ? 0xFFFFFFFFu : w;
        Bn d = from_words(dw), qv = from_words(qw);
        Mpz dm, qm, nm, rm;
        to_mpz(dm, d.get());
        to_mpz(qm, qv.get());
        mpz_mul(nm, qm, dm);
        // The remainder is d - 1, d - 2 or d - 3, just under the divisor. Since it is below d, qm
        // and rm are the exact answers without any division by GMP: with q = 5 and d = 10, a
        // remainder of 9 gives the numerator 59.
        mpz_sub_ui(rm, dm, 1 + rng.below(3));
        mpz_add(nm, nm, rm);
        Bn num = from_mpz(nm), q = new_bn(), r = new_bn();
        ASSERT_EQ(BN_div(q.get(), r.get(), num.get(), d.get(), ctx.get()), 1);
        Mpz got;
        ASSERT_EQ(mpz_cmp(qm, mpz_of(got, q.get())), 0);
        ASSERT_EQ(mpz_cmp(rm, mpz_of(got, r.get())), 0);
    }
}

TEST(BnDiv, EdgeTable) {
    Ctx ctx = new_ctx();
    // Division truncates toward zero and the remainder takes the numerator's sign: -7 / 2 is -3
    // with -1 left, as -3 * 2 - 1 = -7, where flooring would give -4 and 1.
    const struct { int n, d, q, r; } cases[] = {{-7, 2, -3, -1}, {5, 7, 0, 5}, {7, -2, -3, 1}, {-8, 2, -4, 0}, {0, 3, 0, 0}};
    for (auto& c : cases) {
        Mpz x, y;
        mpz_set_si(x, c.n);
        mpz_set_si(y, c.d);
        Bn n = from_mpz(x), d = from_mpz(y), q = new_bn(), r = new_bn();
        ASSERT_EQ(BN_div(q.get(), r.get(), n.get(), d.get(), ctx.get()), 1);
        ASSERT_TRUE(well_formed(q.get()) && well_formed(r.get()));
        Mpz got;
        EXPECT_EQ(mpz_get_si(mpz_of(got, q.get())), c.q) << c.n << "/" << c.d;
        EXPECT_EQ(mpz_get_si(mpz_of(got, r.get())), c.r) << c.n << "%" << c.d;
    }
    // A zero divisor is refused with 0, and q keeps the 9 it held before the call.
    Bn n = from_words({5}), zero = new_bn(), q = from_words({9});
    EXPECT_EQ(BN_div(q.get(), nullptr, n.get(), zero.get(), ctx.get()), 0);
    EXPECT_EQ(hex(q.get()), "9");  // untouched
    // A divisor whose bit count is a multiple of 32 shifts by a whole word.
    Bn big = from_hex("123456789abcdef0123456789"), m = from_hex("ffffffff"), r = new_bn();
    // 2^32 leaves 1 when divided by ffffffff, so the remainder is the sum of the numerator's
    // words: 1 + 23456789 + abcdef01 + 23456789 = f258be14 in hex.
    ASSERT_EQ(BN_div(q.get(), r.get(), big.get(), m.get(), ctx.get()), 1);
    Mpz x("123456789abcdef0123456789"), y("ffffffff"), qq, rr;
    mpz_tdiv_qr(qq, rr, x, y);
    EXPECT_EQ(hex(q.get()), hex(qq));
    EXPECT_EQ(hex(r.get()), hex(rr));
}

// Contrasts the two sign rules: the modular product keeps the sign of a * b, while the
// non-negative form lies in 0 to m - 1. For -7 and 5 they give -2 and 3.
TEST(BnDiv, ModMulAndNonNegativeMod) {
    Rng rng(24);
    Ctx ctx = new_ctx();
    for (int i = 0; i < 200; ++i) {
        Bn m = rng.biased(rng.words(300));
        Bn a = rng.biased(rng.words(300), true), b = rng.biased(rng.words(300), true);
        Mpz x, y, mm, want, got;
        to_mpz(x, a.get());
        to_mpz(y, b.get());
        to_mpz(mm, m.get());
        // In these rounds the same pointer is passed for both factors, so the product is a square.
        bool same = rng.chance(3);
        mpz_mul(want, x, same ? x : y);
        mpz_tdiv_r(want, want, mm);
        Bn r = new_bn();
        ASSERT_EQ(BN_NUM_mod_mul(r.get(), a.get(), same ? a.get() : b.get(), m.get(), ctx.get()), 1);
        ASSERT_EQ(mpz_cmp(want, mpz_of(got, r.get())), 0);
        // Unlike mpz_tdiv_r above, mpz_mod gives a result that is never negative, whatever the
        // sign of x.
        mpz_mod(want, x, mm);
        ASSERT_EQ(BN_NUM_nonneg_mod(r.get(), a.get(), m.get(), ctx.get()), 1);
        ASSERT_EQ(mpz_cmp(want, mpz_of(got, r.get())), 0);
        ASSERT_EQ(ctx->in_use, 0);
    }
}

// Runs the kernels on raw word arrays, least significant word first, where carries and borrows
// come back as return values and the caller has to store them.
TEST(BnKernels, WordKernelsAgainstGmp) {
    Rng rng(25);
    for (int i = 0; i < 300; ++i) {
        int n = rng.words(70);
        std::vector<uint32_t> a = rng.biased_words(n), b = rng.biased_words(n), r = rng.biased_words(n);
        uint32_t w = rng.biased_word();
        Mpz A, B, R, want, got;
        words_to_mpz(A, a.data(), n);
        words_to_mpz(B, b.data(), n);
        words_to_mpz(R, r.data(), n);
        // mul_add: r + a*w over n words plus the carry word
        std::vector<uint32_t> out = r;
        // The kernel runs before push_back grows the vector, so it updates the n words in place
        // and its carry becomes word n. The sum always fits: for one word, ffffffff + ffffffff *
        // ffffffff is ffffffff00000000.
        out.push_back(bn_words_mul_add(out.data(), a.data(), n, w));
        mpz_addmul_ui(R, A, w);
        words_to_mpz(got, out.data(), n + 1);
        ASSERT_EQ(mpz_cmp(R, got), 0) << "mul_add";
        // Cuts the buffer back to n zero words, dropping the carry of the previous kernel.
        out.assign(size_t(n), 0);
        out.push_back(bn_words_mul(out.data(), a.data(), n, w));
        mpz_mul_ui(want, A, w);
        words_to_mpz(got, out.data(), n + 1);
        ASSERT_EQ(mpz_cmp(want, got), 0) << "mul";
        out.assign(size_t(n), 0);
        out.push_back(bn_words_add(out.data(), a.data(), b.data(), n));
        mpz_add(want, A, B);
        words_to_mpz(got, out.data(), n + 1);
        ASSERT_EQ(mpz_cmp(want, got), 0) << "add";
        out.assign(size_t(n), 0);
        uint32_t borrow = bn_words_sub(out.data(), a.data(), b.data(), n);
        // The borrow is 1 exactly when a is below b.
        ASSERT_EQ(borrow, mpz_cmp(A, B) < 0 ? 1u : 0u);
        // a - b + borrow * 2^(32n)
        mpz_sub(want, A, B);
        // A borrow means the words hold the difference plus 2^(32n): for one word, 3 - 5 gives
        // fffffffe with borrow 1, and -2 + 2^32 is fffffffe.
        if (borrow) {
            Mpz top;
            mpz_ui_pow_ui(top, 2, 32 * n);
            mpz_add(want, want, top);
        }
        words_to_mpz(got, out.data(), n);
        ASSERT_EQ(mpz_cmp(want, got), 0) << "sub";
        // negate: 2^(32n) - a (mod 2^(32n))
        out.assign(size_t(n), 0);
        BN_words_negate(out.data(), a.data(), n);
        mpz_ui_pow_ui(want, 2, 32 * n);
        mpz_sub(want, want, A);
        // For a = 0 the difference is 2^(32n) itself, which needs one word more than the kernel
        // writes, so it is reduced to 0. For one word holding 5 it stays fffffffb.
        mpz_fdiv_r_2exp(want, want, 32 * n);
        words_to_mpz(got, out.data(), n);
        ASSERT_EQ(mpz_cmp(want, got), 0) << "negate";
        // squares of the words, and their sum into r
        std::vector<uint32_t> sq(2 * size_t(n)), tmp(2 * size_t(n));
        // Each word is squared by itself into its own pair of words, low half first, with no cross
        // products.
        bn_words_sqr(sq.data(), a.data(), n);
        for (int k = 0; k < n; ++k) ASSERT_EQ(uint64_t(sq[2 * k + 1]) << 32 | sq[2 * k], uint64_t(a[k]) * a[k]);
        std::vector<uint32_t> acc(2 * size_t(n) + 1, 0);
        // Added to an array of zeros, the squares have to come out unchanged.
        bn_words_sqr_add(acc.data(), a.data(), n);
        ASSERT_TRUE(std::equal(sq.begin(), sq.end(), acc.begin()));
        // normal product and square
        int nb = rng.words(70);
        std::vector<uint32_t> c = rng.biased_words(nb), prod(size_t(n + nb));
        bn_words_mul_normal(prod.data(), a.data(), n, c.data(), nb);
        Mpz C;
        words_to_mpz(C, c.data(), nb);
        mpz_mul(want, A, C);
        words_to_mpz(got, prod.data(), n + nb);
        ASSERT_EQ(mpz_cmp(want, got), 0) << "mul_normal";
        // The square needs 2n words of result and as many of scratch in tmp; sq is reused and its
        // old contents are overwritten.
        bn_words_sqr_normal(sq.data(), a.data(), n, tmp.data());
        mpz_mul(want, A, A);
        words_to_mpz(got, sq.data(), 2 * n);
        ASSERT_EQ(mpz_cmp(want, got), 0) << "sqr_normal";
    }
    const struct { uint32_t h, l, d, q; } divs[] = {
        {0, 10, 3, 3}, {1, 0, 2, 0x80000000u}, {0x7FFFFFFF, 0xFFFFFFFF, 0x80000000u, 0xFFFFFFFF}, {2, 2, 3, 0xAAAAAAAB}};
    // Divides the two-word value h:l by d. In each row h is below d, which keeps the quotient
    // within one word: 1:0 divided by 2 is 80000000 in hex.
    for (auto& d : divs) EXPECT_EQ(bn_words_div(d.h, d.l, d.d), d.q);
}

// Both fixed-size tests walk this list and dereference what bn_fixed_kernels returns, so a size
// may be listed only if it has a kernel set.
const int kFixedSizes[] = {4, 6, 8, 11, 16};

TEST(BnKernels, ColumnProductsAndSquaresAgainstGmp) {
    Rng rng(26);
    for (int size : kFixedSizes) {
        const BN_FIXED_KERNELS& f = *bn_fixed_kernels(size);
        for (int i = 0; i < 100; ++i) {
            std::vector<uint32_t> a = rng.biased_words(f.words), b = rng.biased_words(f.words), r(2 * size_t(f.words));
            // Products of all-ones words are just under 2^64, so the middle column of a 4-word
            // product sums four of them and carries 3 into the third accumulator word.
            if (i == 0) a.assign(size_t(f.words), 0xFFFFFFFFu), b = a;  // all ones: third accumulator word
            Mpz A, B, want, got;
            words_to_mpz(A, a.data(), f.words);
            words_to_mpz(B, b.data(), f.words);
            f.mul(r.data(), a.data(), b.data());
            mpz_mul(want, A, B);
            words_to_mpz(got, r.data(), 2 * f.words);
            ASSERT_EQ(mpz_cmp(want, got), 0) << "comba mul " << f.words;
            f.sqr(r.data(), a.data());
            mpz_mul(want, A, A);
            words_to_mpz(got, r.data(), 2 * f.words);
            ASSERT_EQ(mpz_cmp(want, got), 0) << "comba sqr " << f.words;
        }
    }
}

// Montgomery reduction: general and column kernels both give t * R^-1 mod N.
TEST(BnKernels, MontgomeryReductionAgainstGmp) {
    Rng rng(27);
    for (int size : kFixedSizes) {
        const BN_FIXED_KERNELS& f = *bn_fixed_kernels(size);
        for (int i = 0; i < 100; ++i) {
            int n = f.words;
            std::vector<uint32_t> N = rng.biased_words(n);
            // The modulus has to be odd, since an even number has no inverse modulo 2^32.
            N[0] |= 1;
            if (i == 1) N.assign(size_t(n), 0xFFFFFFFFu);
            // The value is the negated inverse of the lowest word: for 3 it is 55555555 in hex,
            // and 3 * 55555555 = ffffffff, which is -1 modulo 2^32.
            uint32_t minv = bn_word_neg_inverse(N[0]);
            ASSERT_EQ(uint32_t(N[0] * minv), 0xFFFFFFFFu);
            Mpz Nm, t, want, got, R;
            words_to_mpz(Nm, N.data(), n);
            mpz_ui_pow_ui(R, 2, 32 * n);
            // t below N*R: random, or near the top so the column sums carry out
            if (i % 3 == 0) {
                mpz_mul(t, Nm, R);
                mpz_sub_ui(t, t, 1 + rng.below(1000));
            } else {
                std::vector<uint32_t> tw = rng.biased_words(2 * n);
                words_to_mpz(t, tw.data(), 2 * n);
                Mpz lim;
                mpz_mul(lim, Nm, R);
                // Brings the random value under N * R, the bound the reduction needs for its
                // input.
                mpz_mod(t, t, lim);
            }
            if (i == 2) mpz_mul_ui(t, Nm, 5);  // a non-zero multiple of N reduces to 0
            // mpz_export writes only the words t needs, so the array starts as zeros to give the
            // rest of the 2n words a value.
            std::vector<uint32_t> tw(2 * size_t(n), 0), r(static_cast<size_t>(n));
            size_t cnt;
            mpz_export(tw.data(), &cnt, -1, 4, 0, 0, t);
            Mpz inv;
            // R has an inverse modulo N because N is odd and R is a power of two.
            mpz_invert(inv, R, Nm);
            mpz_mul(want, t, inv);
            mpz_mod(want, want, Nm);
            std::vector<uint32_t> tcopy = tw;
            // The column kernel runs first and must leave tw unchanged, so the general reduction
            // gets the same input. Nothing is checked about tw after the second call.
            f.reduce(r.data(), tw.data(), N.data(), n, minv);
            ASSERT_TRUE(tw == tcopy) << "the column reduction leaves t alone";
            words_to_mpz(got, r.data(), n);
            ASSERT_EQ(mpz_cmp(want, got), 0) << "column reduce " << n;
            bn_words_mont_reduce(r.data(), tw.data(), N.data(), n, minv);
            words_to_mpz(got, r.data(), n);
            ASSERT_EQ(mpz_cmp(want, got), 0) << "general reduce " << n;
        }
    }
    // t = x * R with x < N gives x; an upper half equal to N gives 0.
    std::vector<uint32_t> N = {0x12345679, 0x9ABCDEF0, 0x7FFFFFFF}, t(6, 0), r(3, 0);
    uint32_t minv = bn_word_neg_inverse(N[0]);
    // The low half is zero, so nothing has to be cancelled and the upper half comes back as it is:
    // t = 5 * R gives 5.
    t[3] = 5;
    bn_words_mont_reduce(r.data(), t.data(), N.data(), 3, minv);
    EXPECT_EQ(r, (std::vector<uint32_t>{5, 0, 0}));
    // This t equals N * R, so the result before the last subtraction is N itself. Returning 0
    // requires subtracting when the value is equal to N, not only when it is above.
    t = {0, 0, 0, N[0], N[1], N[2]};
    bn_words_mont_reduce(r.data(), t.data(), N.data(), 3, minv);
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0}));
}

TEST(BnKernels, KaratsubaAgainstGmp) {
    Rng rng(28);
    const struct { int kernel; int depth; } shapes[] = {{6, 0}, {6, 1}, {6, 2}, {6, 3}, {11, 0}, {11, 1},
                                                        {11, 2}, {16, 0}, {16, 1}, {16, 2}, {16, 3}};
    for (auto s : shapes) {
        const BN_FIXED_KERNELS* f = bn_fixed_kernels(s.kernel);
        // Each halving uses up one level, and depth 0 still splits once: kernel 6 at depth 0 gives
        // 12 words, at depth 3 it gives 96.
        int n = s.kernel << (s.depth + 1);
        for (int i = 0; i < 12; ++i) {
            std::vector<uint32_t> a = rng.biased_words(n), b = rng.biased_words(n);
            if (i == 0) a.assign(size_t(n), 0xFFFFFFFFu), b = a;
            // With a zero low half, the difference low minus high is negative for a, which
            // exercises the sign handling of the middle term.
            if (i == 1) std::fill(a.begin(), a.begin() + n / 2, 0u);  // low half smaller than high half
            std::vector<uint32_t> r(2 * size_t(n)), t(4 * size_t(n));
            BN_KARATSUBA_CTL ctl{s.depth, n, {}};
            ctl.base.mul = f->mul;
            bn_words_mul_recursive(r.data(), a.data(), b.data(), t.data(), &ctl);
            // The same control record goes on to the squaring call below, so its depth and size
            // have to read the same after the product as before.
            EXPECT_EQ(ctl.depth, s.depth);
            EXPECT_EQ(ctl.size, n);
            Mpz A, B, want, got;
            words_to_mpz(A, a.data(), n);
            words_to_mpz(B, b.data(), n);
            mpz_mul(want, A, B);
            words_to_mpz(got, r.data(), 2 * n);
            ASSERT_EQ(mpz_cmp(want, got), 0) << "karatsuba mul " << n;
            // The base kernel is switched before squaring, since the recursion ends in a squaring
            // routine instead of a product.
            ctl.base.sqr = f->sqr;
            bn_words_sqr_recursive(r.data(), a.data(), t.data(), &ctl);
            mpz_mul(want, A, A);
            words_to_mpz(got, r.data(), 2 * n);
            ASSERT_EQ(mpz_cmp(want, got), 0) << "karatsuba sqr " << n;
        }
    }
}

}  // namespace
