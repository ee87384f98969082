// Montgomery arithmetic, exponent recoding, exponentiation, inverse and gcd, against GMP.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tlsfoundation/bn/gmp_peer.h"

using namespace bntest;

namespace {

// Compares Montgomery arithmetic, exponent recoding, modular exponentiation, inverse and gcd with
// GMP. In the randomised tests an Rng with a fixed seed builds operands, which are copied into Mpz
// values; GMP computes the expected result, and the toolkit's answer is converted back and
// compared. Scratch space comes from a BN_CTX that a test keeps across its iterations, so checks
// that in_use is back at 0 show that a call returned what it took, on failure paths too. Fixed
// tables cover the cases where the toolkit has rules of its own, such as 0 to the power 0.
struct MontFree {
    void operator()(BN_MONT_STATE* m) const { BN_MONT_free(m); }
};
using Mont = std::unique_ptr<BN_MONT_STATE, MontFree>;

// Bit 0 is forced because Montgomery reduction needs a modulus that is invertible modulo 2^32. The
// products test takes R as 2^(32 * words), so the number returned has to fill that many words.
Bn odd_modulus(Rng& rng, int words) {
    std::vector<uint32_t> w = rng.biased_words(words);
    w[0] |= 1;
    return from_words(w);
}

TEST(BnMont, WordInverse) {
    // The function yields the inverse of 2^32 modulo its argument. Modulo 1 the only residue is 0,
    // while 0 and even numbers such as 10 have no such inverse and also give 0.
    EXPECT_EQ(bn_word_inverse(1), 0u);
    EXPECT_EQ(bn_word_inverse(0), 0u);
    EXPECT_EQ(bn_word_inverse(10), 0u);
    Rng rng(31);
    for (int i = 0; i < 300; ++i) {
        uint32_t a = rng.word() | 1;
        // Modulo 1 the remainder checked below would be 0 instead of 1, so this value has to be
        // left out.
        if (a == 1) continue;
        uint32_t x = bn_word_inverse(a);
        ASSERT_LT(x, a);
        // x is below a and so fits in 32 bits, which keeps the shift inside 64 bits. For a = 3,
        // 2^32 leaves remainder 1, so x is 1.
        ASSERT_EQ((uint64_t(x) << 32) % a, 1u) << a;
        // The second function gives minus the inverse of a modulo 2^32; negating it again must
        // give a factor that multiplies a to 1 with wraparound. For a = 3 it returns 0x55555555,
        // the negation is 0xAAAAAAAB, and 3 times that is 0x200000001, whose low word is 1.
        ASSERT_EQ(uint32_t(a * (0u - bn_word_neg_inverse(a))), 1u);
    }
}

TEST(BnMont, SetUpRefusesZeroAndEvenModuli) {
    Ctx ctx = new_ctx();
    Mont mont(BN_MONT_new());
    // Words are listed least significant first, so low_one is 2^63 + 1: odd, two words long and
    // with a low word of 1.
    Bn zero = new_bn(), even = from_words({2, 5}), low_one = from_words({1, 0x80000000u});
    EXPECT_EQ(BN_MONT_set(mont.get(), zero.get(), ctx.get()), 0);
    EXPECT_EQ(BN_MONT_set(mont.get(), even.get(), ctx.get()), 0);
    ASSERT_EQ(BN_MONT_set(mont.get(), low_one.get(), ctx.get()), 1);
    // The inverse of a low word of 1 is 1, and its negation modulo 2^32 is 0xFFFFFFFF.
    EXPECT_EQ(mont->minv, 0xFFFFFFFFu);
    EXPECT_EQ(mont->words, 2);
    EXPECT_EQ(mont->word_mode, 1u);
    Mpz N, R2, got;
    to_mpz(N, low_one.get());
    // R is 2^64 for a two-word modulus, so the stored RR must be R squared, 2^128, reduced modulo
    // N.
    mpz_ui_pow_ui(R2, 2, 128);
    mpz_mod(R2, R2, N);
    to_mpz(got, &mont->RR);
    EXPECT_EQ(mpz_cmp(R2, got), 0);
    EXPECT_EQ(ctx->in_use, 0);
}

TEST(BnMont, ProductsAndConversionAgainstGmp) {
    Rng rng(32);
    Ctx ctx = new_ctx();
    for (int i = 0; i < 200; ++i) {
        int n = rng.words(300);
        Bn m = odd_modulus(rng, n);
        Mont mont(BN_MONT_new());
        ASSERT_EQ(BN_MONT_set(mont.get(), m.get(), ctx.get()), 1);
        Mpz N, A, B, Rinv, R, want, got;
        to_mpz(N, m.get());
        Bn a = rng.biased(rng.words(n)), b = rng.biased(rng.words(n));
        to_mpz(A, a.get());
        to_mpz(B, b.get());
        // Both operands are brought below N before the calls, so the products under test are
        // products of residues.
        mpz_mod(A, A, N);
        mpz_mod(B, B, N);
        a = from_mpz(A);
        b = from_mpz(B);
        // R depends on the word count of the modulus and not on its bit length. It must equal the
        // radix the state uses, or the expected values would be off by a power of two.
        mpz_ui_pow_ui(R, 2, 32 * n);
        ASSERT_NE(mpz_invert(Rinv, R, N), 0);
        // Passing the same number as both factors covers squaring, and the expected value below
        // follows the same choice.
        bool square = rng.chance(3);
        Bn r = new_bn();
        ASSERT_EQ(BN_MONT_mul(r.get(), a.get(), square ? a.get() : b.get(), mont.get(), ctx.get()), 1);
        mpz_mul(want, A, square ? A : B);
        mpz_mul(want, want, Rinv);
        mpz_mod(want, want, N);
        to_mpz(got, r.get());
        ASSERT_EQ(mpz_cmp(want, got), 0);
        // Conversion out of Montgomery form is one reduction without a second factor, so the
        // expected value is A times the inverse of R. r still holds the product from above and has
        // to be overwritten completely.
        ASSERT_EQ(BN_MONT_from(r.get(), a.get(), mont.get(), ctx.get()), 1);
        mpz_mul(want, A, Rinv);
        mpz_mod(want, want, N);
        to_mpz(got, r.get());
        ASSERT_EQ(mpz_cmp(want, got), 0);
        ASSERT_EQ(ctx->in_use, 0);
    }
}

// Rebuilds the exponent a code stands for, by the reading rule.
void decode(const uint8_t* code, int32_t length, mpz_ptr out) {
    // The shortest code has four header bytes and the closing (0, 0) pair. A failed ASSERT leaves
    // only this function, and the comparison in the caller still runs.
    ASSERT_GE(length, 6);
    // The first two bytes hold a big-endian length that does not count themselves: 0, 8 stands for
    // a code of 10 bytes.
    ASSERT_EQ((code[0] << 8 | code[1]) + 2, length);
    BN_EXP_READER rd{code + 4, code + length};
    uint32_t d, s;
    mpz_set_ui(out, 0);
    while (rd.next(d, s)) {
        // Digits are odd because trailing zero bits go into the shift. A (0, 255) pair must be
        // folded into a shift by the reader, since a digit of 0 would fail here.
        ASSERT_EQ(d & 1, 1u);
        // code[3] is the number of odd powers in the table. With 16 entries the digits run from 1
        // to 31, hence the factor of two.
        ASSERT_LT(d, 2u * code[3]);
        // The digit is added first and the shift applied afterwards. The pairs (1, 4) and (1, 0)
        // give 1, then 16, then 17.
        mpz_add_ui(out, out, d);
        mpz_mul_2exp(out, out, s);
    }
    ASSERT_EQ(rd.p, code + length) << "the terminator closes the string";
}

TEST(BnRecode, FixedCodesAndSmallExponents) {
    Ctx ctx = new_ctx();
    // After the length come the window width, the table size and then (digit, shift) pairs up to
    // (0, 0). For 8 the single pair (1, 3) means 1 shifted left by three; for 5 the pairs (1, 2)
    // and (1, 0) give 4 + 1.
    const struct { uint32_t e; std::vector<uint8_t> code; } cases[] = {
        {3, {0, 8, 1, 1, 1, 1, 1, 0, 0, 0}},
        {17, {0, 8, 1, 1, 1, 4, 1, 0, 0, 0}},
        {65537, {0, 8, 1, 1, 1, 16, 1, 0, 0, 0}},
        {5, {0, 8, 1, 1, 1, 2, 1, 0, 0, 0}},
        {1, {0, 6, 1, 1, 1, 0, 0, 0}},
        {8, {0, 6, 1, 1, 1, 3, 0, 0}},
    };
    for (auto& c : cases) {
        Bn e = from_words({c.e});
        const uint8_t* code = nullptr;
        int32_t len = bn_exp_recode(e.get(), &code, nullptr, ctx.get());
        ASSERT_EQ(len, int32_t(c.code.size())) << c.e;
        EXPECT_EQ(std::vector<uint8_t>(code, code + len), c.code) << c.e;
    }
    Bn zero = new_bn();
    const uint8_t* code = nullptr;
    // An exponent of zero has no code, and a length of 0 reports that.
    EXPECT_EQ(bn_exp_recode(zero.get(), &code, nullptr, ctx.get()), 0);
}

TEST(BnRecode, CodesRebuildTheExponent) {
    Rng rng(33);
    Ctx ctx = new_ctx();
    std::vector<Bn> exps;
    exps.push_back(from_words({0xFFFFFFFFu}));  // the longest one-word code
    // With 288 one bits this exponent is long enough for the widest window, and it has no zero
    // runs between digits.
    exps.push_back(from_words(std::vector<uint32_t>(9, 0xFFFFFFFFu)));
    Mpz big;
    mpz_ui_pow_ui(big, 2, 300);
    mpz_add_ui(big, big, 1);  // a run of 299 zero bits: a (0, 255) pair
    exps.push_back(from_mpz(big));
    mpz_ui_pow_ui(big, 2, 2000);
    // Bits 2 to 1999 are zero, a gap far beyond the 255 that one shift byte can hold, so several
    // long-run pairs are needed in a row.
    mpz_add_ui(big, big, 3);
    exps.push_back(from_mpz(big));
    for (int i = 0; i < 200; ++i) {
        std::vector<uint32_t> w = rng.biased_words(rng.words(70));
        if (rng.chance(3)) {
            for (size_t k = 0; k + 1 < w.size(); ++k) w[k] = 0;  // long zero runs
        }
        exps.push_back(from_words(w));
    }
    bool saw_long_run = false;
    for (auto& e : exps) {
        const uint8_t* code = nullptr;
        int32_t len = bn_exp_recode(e.get(), &code, nullptr, ctx.get());
        ASSERT_GT(len, 0);
        // The expected window width goes by whole words, not by exact bits: 1 for one word, 3 for
        // two or three words, 4 for four to seven and 5 from eight words on.
        int w = e->top == 1 ? 1 : (e->top * 32 >= 256 ? 5 : e->top * 32 >= 128 ? 4 : 3);
        // These three exponents have their complete codes spelled out in the table test above, so
        // the general width and bound rules are not applied to them.
        if (!(e->top == 1 && (e->words[0] == 3 || e->words[0] == 17 || e->words[0] == 65537))) {
            ASSERT_EQ(code[2], w);
            ASSERT_EQ(code[3], 1 << (w - 1));
            ASSERT_LE(len, bn_exp_code_bound(e->top, w));
        }
        // Pairs start at byte 4. Seeing at least one (0, 255) pair shows that the long-run path
        // was really taken; otherwise the loop could pass without covering it.
        for (int32_t k = 4; k + 1 < len; k += 2) saw_long_run |= code[k] == 0 && code[k + 1] == 255;
        Mpz want, got;
        to_mpz(want, e.get());
        decode(code, len, got);
        ASSERT_EQ(mpz_cmp(want, got), 0) << hex(e.get());
    }
    EXPECT_TRUE(saw_long_run);
}

int stop_at_first(BN_PROGRESS_CB*, int, int32_t) { return 1; }
// Lets the work run to its end and objects only to the closing call, whose counter is -1.
int refuse_final(BN_PROGRESS_CB*, int, int32_t counter) { return counter == -1; }

// The callback structure has to stay the first member, because count_calls casts the pointer it
// receives back to the whole object.
struct CountingCb {
    BN_PROGRESS_CB base;
    int calls = 0;
    int last = 0;
};
int count_calls(BN_PROGRESS_CB* cb, int event, int32_t counter) {
    auto* c = reinterpret_cast<CountingCb*>(cb);
    EXPECT_EQ(event, 255);
    ++c->calls;
    c->last = counter;
    return 0;
}

TEST(BnModExp, AgainstGmp) {
    Rng rng(34);
    Ctx ctx = new_ctx();
    for (int i = 0; i < 250; ++i) {
        // a few large moduli (up to 300 words) with short exponents, the rest with full ones
        bool large = i >= 240;
        // The first ten rounds use 64 words and the last ten 100 to 300; the others draw their
        // size from a limit of 24.
        int n = large ? rng.size(100, 300) : i < 10 ? 64 : rng.words(24);
        Bn m = odd_modulus(rng, n);
        Mpz N, X, E, want, got;
        to_mpz(N, m.get());
        switch (rng.below(8)) {  // bases 0, 1, N-1, N, 2N and random ones
        case 0: mpz_set_ui(X, 0); break;
        case 1: mpz_set_ui(X, 1); break;
        case 2: mpz_sub_ui(X, N, 1); break;
        case 3: mpz_set(X, N); break;
        case 4: mpz_mul_ui(X, N, 2); break;
        default: {
            // The limit is twice the modulus length, so the base may be larger than N and has to
            // be reduced by the call itself.
            Bn x = rng.biased(rng.words(2 * n));
            to_mpz(X, x.get());
        }
        }
        switch (rng.below(8)) {
        case 0: mpz_set_ui(E, rng.chance(2) ? 1 : 0); break;
        case 1: mpz_set_ui(E, 3); break;
        case 2: mpz_set_ui(E, 65537); break;
        case 3: mpz_set_ui(E, 0xFFFFFFFFu); break;
        case 4: {
            // An exponent of all ones has no zero bits to skip, so its windows are full.
            Bn e = from_words(std::vector<uint32_t>(size_t(large ? 2 : n), 0xFFFFFFFFu));
            to_mpz(E, e.get());
            break;
        }
        default: {
            Bn e = rng.biased(rng.words(large ? 2 : n));
            to_mpz(E, e.get());
        }
        }
        if (mpz_sgn(X.v) == 0 && mpz_sgn(E.v) == 0) mpz_set_ui(E, 7);  // 0^0 is the toolkit's 0, below
        Bn x = from_mpz(X), e = from_mpz(E), r = new_bn();
        mpz_powm(want, X, E, N);
        // The call accepts a prepared state or null, and both must give the same result. The state
        // has to be set from the same modulus.
        bool with_state = rng.chance(2);
        Mont mont(BN_MONT_new());
        if (with_state) {
            ASSERT_EQ(BN_MONT_set(mont.get(), m.get(), ctx.get()), 1);
        }
        // Sometimes the result goes into the base itself. The expected value was already computed
        // from X, so overwriting x does no harm to the comparison.
        BN_NUM* out = rng.chance(3) ? x.get() : r.get();
        ASSERT_EQ(BN_mod_exp_mont(out, x.get(), e.get(), m.get(), ctx.get(), with_state ? mont.get() : nullptr), 1);
        ASSERT_EQ(ctx->in_use, 0);
        ASSERT_TRUE(well_formed(out));
        to_mpz(got, out);
        ASSERT_EQ(mpz_cmp(want, got), 0) << "n=" << n << " e=" << hex(E);
    }
}

TEST(BnModExp, EdgeCases) {
    Ctx ctx = new_ctx();
    Bn m = from_hex("f123456789abcdef1"), even = from_hex("f123456789abcdef2");
    Bn big = from_hex("1234567890abcdef1234567890"), zero = new_bn(), one = from_words({1}), r = new_bn();
    // An even modulus is refused even for exponent 1, where no Montgomery product would be needed.
    EXPECT_EQ(BN_mod_exp_mont(r.get(), big.get(), one.get(), even.get(), ctx.get(), nullptr), 0);
    // exponent 1 reduces the base
    ASSERT_EQ(BN_mod_exp_mont(r.get(), big.get(), one.get(), m.get(), ctx.get(), nullptr), 1);
    Mpz want, got, B("1234567890abcdef1234567890"), M("f123456789abcdef1");
    mpz_mod(want, B, M);
    to_mpz(got, r.get());
    EXPECT_EQ(mpz_cmp(want, got), 0);
    // base 0 gives 0 even for exponent 0; exponent 0 gives 1, or 0 modulo 1
    ASSERT_EQ(BN_mod_exp_mont(r.get(), zero.get(), zero.get(), m.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(r->top, 0);
    ASSERT_EQ(BN_mod_exp_mont(r.get(), big.get(), zero.get(), m.get(), ctx.get(), nullptr), 1);
    EXPECT_TRUE(BN_NUM_is_word(r.get(), 1));
    // Modulo 1 the usual answer of 1 for exponent 0 reduces to 0, which is stored as a number with
    // no words.
    ASSERT_EQ(BN_mod_exp_mont(r.get(), big.get(), zero.get(), one.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(r->top, 0);
    // 2^300 + 1 as exponent
    Mpz E;
    mpz_ui_pow_ui(E, 2, 300);
    mpz_add_ui(E, E, 1);
    Bn e = from_mpz(E);
    ASSERT_EQ(BN_mod_exp_mont(r.get(), big.get(), e.get(), m.get(), ctx.get(), nullptr), 1);
    mpz_powm(want, B, E, M);
    to_mpz(got, r.get());
    EXPECT_EQ(mpz_cmp(want, got), 0);
}

TEST(BnModExp, ProgressAndStopRequestsFail) {
    Ctx ctx = new_ctx();
    Bn m = from_hex("c4f1a3b5d7e9f10325476980badcfe1f"), x = from_hex("1234567");
    Bn e = from_hex("fedcba9876543210fedcba98"), r = new_bn();
    CountingCb counting{{count_calls}};
    ctx->progress = &counting.base;
    ASSERT_EQ(BN_mod_exp_mont(r.get(), x.get(), e.get(), m.get(), ctx.get(), nullptr), 1);
    EXPECT_GT(counting.calls, 2);
    // A counter of -1 marks the closing call, which has to come after the progress calls.
    EXPECT_EQ(counting.last, -1);
    BN_PROGRESS_CB stop{stop_at_first}, final_no{refuse_final};
    ctx->progress = &stop;
    EXPECT_EQ(BN_mod_exp_mont(r.get(), x.get(), e.get(), m.get(), ctx.get(), nullptr), 0);
    // Here the loop completes, but a non-zero answer to the closing call still makes the
    // exponentiation report failure.
    ctx->progress = &final_no;
    EXPECT_EQ(BN_mod_exp_mont(r.get(), x.get(), e.get(), m.get(), ctx.get(), nullptr), 0);
    ctx->progress = nullptr;
    // The flag must stop the work by itself, so the callback is removed first.
    ctx->flags |= BN_CTX_FLAG_STOP;
    EXPECT_EQ(BN_mod_exp_mont(r.get(), x.get(), e.get(), m.get(), ctx.get(), nullptr), 0);
    ctx->flags &= ~BN_CTX_FLAG_STOP;
    // The abandoned runs above must have returned their scratch numbers just as the successful one
    // did.
    EXPECT_EQ(ctx->in_use, 0);
}

TEST(BnModExp2, AgainstGmp) {
    Rng rng(35);
    Ctx ctx = new_ctx();
    for (int i = 0; i < 120; ++i) {
        int n = rng.words(16);
        Bn m = odd_modulus(rng, n);
        Bn a1 = rng.biased(rng.words(2 * n)), a2 = rng.biased(rng.words(n));
        // Now and then an exponent is zero, which makes its factor 1. This covers products where
        // one base or both drop out.
        Bn p1 = rng.chance(5) ? new_bn() : rng.biased(rng.words(n));
        Bn p2 = rng.chance(5) ? new_bn() : rng.biased(rng.words(n));
        Mpz N, A1, A2, P1, P2, w1, w2, want, got;
        to_mpz(N, m.get());
        to_mpz(A1, a1.get());
        to_mpz(A2, a2.get());
        to_mpz(P1, p1.get());
        to_mpz(P2, p2.get());
        // The reference computes the two powers separately and multiplies them, so it shares no
        // steps with a combined evaluation.
        mpz_powm(w1, A1, P1, N);
        mpz_powm(w2, A2, P2, N);
        mpz_mul(want, w1, w2);
        mpz_mod(want, want, N);
        Bn r = new_bn();
        ASSERT_EQ(BN_MOD_EXP2_MONT(r.get(), a1.get(), p1.get(), a2.get(), p2.get(), m.get(), ctx.get(), nullptr), 1);
        ASSERT_EQ(ctx->in_use, 0);
        to_mpz(got, r.get());
        ASSERT_EQ(mpz_cmp(want, got), 0);
    }
    Bn even = from_words({10}), one = from_words({1}), r = new_bn();
    EXPECT_EQ(BN_MOD_EXP2_MONT(r.get(), one.get(), one.get(), one.get(), one.get(), even.get(), ctx.get(), nullptr), 0);
}

TEST(BnInverse, TableAndAgainstGmp) {
    Ctx ctx = new_ctx();
    Bn three = from_words({3}), seven = from_words({7}), two = from_words({2}), four = from_words({4});
    // With a null destination the function allocates the result, and the smart pointer takes it
    // over. 3 * 5 = 15 leaves 1 modulo 7, hence 5.
    Bn r(BN_mod_inverse(nullptr, three.get(), seven.get(), ctx.get()));
    ASSERT_TRUE(r);
    EXPECT_TRUE(BN_NUM_is_word(r.get(), 5));
    EXPECT_EQ(BN_mod_inverse(nullptr, two.get(), four.get(), ctx.get()), nullptr);
    Rng rng(36);
    for (int i = 0; i < 200; ++i) {
        // The value to invert may be negative, and the answer must still match the one GMP gives.
        Bn n = rng.biased(rng.words(120)), a = rng.biased(rng.words(120), true);
        // Makes part of the moduli odd; the rest stay as drawn, so even moduli are covered too.
        if (rng.chance(2)) n->words[0] |= 1;
        Mpz N, A, want, got;
        to_mpz(N, n.get());
        to_mpz(A, a.get());
        if (mpz_cmp_ui(N.v, 1) <= 0) continue;
        Bn out = new_bn();
        BN_NUM* res = BN_mod_inverse(out.get(), a.get(), n.get(), ctx.get());
        ASSERT_EQ(ctx->in_use, 0);
        if (mpz_invert(want, A, N) == 0) {
            // Null is expected exactly when GMP finds a common factor; otherwise the caller's own
            // number has to come back.
            ASSERT_EQ(res, nullptr);
            continue;
        }
        ASSERT_EQ(res, out.get());
        to_mpz(got, res);
        ASSERT_EQ(mpz_cmp(want, got), 0);
    }
}

TEST(BnGcd, AgainstGmp) {
    Rng rng(37);
    Ctx ctx = new_ctx();
    for (int i = 0; i < 200; ++i) {
        // A word count of 0 makes the first operand zero, for which the gcd is the other operand.
        Bn a = rng.biased(rng.chance(10) ? 0 : rng.words(120)), b = rng.biased(rng.words(120));
        Mpz A, B, want, got;
        to_mpz(A, a.get());
        to_mpz(B, b.get());
        if (rng.chance(2)) {  // a shared factor with powers of two in it
            Bn f = rng.biased(rng.words(4));
            Mpz F;
            to_mpz(F, f.get());
            // A shift of up to 39 bits can pass a whole 32-bit word, so common powers of two have
            // to be removed by words as well as by bits.
            mpz_mul_2exp(F, F, rng.below(40));
            mpz_mul(A, A, F);
            mpz_mul(B, B, F);
            a = from_mpz(A);
            b = from_mpz(B);
        }
        mpz_gcd(want, A, B);
        Bn r = new_bn();
        ASSERT_EQ(BN_NUM_gcd(r.get(), a.get(), b.get(), ctx.get()), 1);
        ASSERT_EQ(ctx->in_use, 0);
        to_mpz(got, r.get());
        ASSERT_EQ(mpz_cmp(want, got), 0);
    }
}

}  // namespace
