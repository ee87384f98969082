// Numbers against GMP: conversions, comparison, add and subtract, shifts, products, division, the
// status codes and the cancel check.
#include <gtest/gtest.h>

#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "tests/cryptocore/bignum/mp_peer.h"

using namespace mptest;

namespace {

// Checks the basic number operations, using GMP for random operands and fixed values for the
// edges. octets() wraps the variable-length export: its buffer has one byte more than the stated
// maximum, so the pointer is usable even for a maximum of 0, and it returns an empty vector on
// failure. for_random_pairs() supplies operands together with their GMP copies, which stay valid
// when a check overwrites the numbers themselves. The storage tests arm an allocation failure
// around a single call and disarm it before building further operands.
std::vector<uint8_t> octets(const cc_mp_number* x, uint32_t maximum, int* status) {
    std::vector<uint8_t> out(maximum + 1, 0xAA);
    uint32_t length = 0;
    *status = cc_mp_to_octets(x, maximum, &length, out.data());
    out.resize(*status ? 0 : length);
    return out;
}

TEST(MpOctets, EdgeCases) {
    Num x;
    const uint8_t bytes[] = {0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(cc_mp_from_octets(bytes, 0, &x), cc_mp_err_empty_octets);
    // Leading zero octets do not add words: three zeros become the single word 0. The five octets
    // 1, 0, 0, 0, 0 read below are 2^32, stored as words 0 and 1 from the least significant
    // upward.
    ASSERT_EQ(cc_mp_from_octets(bytes, 3, &x), 0);
    EXPECT_EQ(x.n.length, 1);
    EXPECT_EQ(x.n.words[0], 0u);
    ASSERT_EQ(cc_mp_from_octets(bytes + 3, 5, &x), 0);
    ASSERT_EQ(x.n.length, 2);
    EXPECT_EQ(x.n.words[0], 0u);
    EXPECT_EQ(x.n.words[1], 1u);

    int status = 0;
    Num zero(0);
    // Zero still takes one octet, so a maximum of 0 is too small for it.
    EXPECT_EQ(octets(&zero, 1, &status), std::vector<uint8_t>{0});
    octets(&zero, 0, &status);
    EXPECT_EQ(status, cc_mp_err_output_small);
    Num v(0x100);
    EXPECT_EQ(octets(&v, 2, &status), (std::vector<uint8_t>{1, 0}));
    octets(&v, 1, &status);
    EXPECT_EQ(status, cc_mp_err_output_small);

    uint8_t out[8] = {};
    uint32_t length = 0;
    ASSERT_EQ(cc_mp_to_octets_fixed(&v, 4, 8, &length, out), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 1, 0}));
    // Three ways to get the same status: a value of two octets in a field of one, a field of four
    // in a buffer of three, and a field of no octets, which fails even for zero.
    EXPECT_EQ(cc_mp_to_octets_fixed(&v, 1, 8, &length, out), cc_mp_err_fixed_length);
    EXPECT_EQ(cc_mp_to_octets_fixed(&v, 4, 3, &length, out), cc_mp_err_fixed_length);
    EXPECT_EQ(cc_mp_to_octets_fixed(&zero, 0, 8, &length, out), cc_mp_err_fixed_length);

    Num unnormalised;
    set_words(&unnormalised, {5, 1});
    // Clearing the top word after set_words leaves the length at 2, a state that the normalising
    // helpers do not produce. The export must report it and not write a leading zero.
    unnormalised.n.words[1] = 0;
    octets(&unnormalised, 16, &status);
    EXPECT_EQ(status, cc_mp_err_not_normalised);
}

TEST(MpOctets, RoundTripAgainstGmp) {
    Rng rng(11);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> in(1 + rng.below(1200));
        for (auto& b : in) b = rng.chance(4) ? 0 : uint8_t(rng.word());
        Num x;
        ASSERT_EQ(cc_mp_from_octets(in.data(), uint32_t(in.size()), &x), 0);
        ASSERT_TRUE(well_formed(&x.n));
        Mpz expect;
        mpz_import(expect, in.size(), 1, 1, 0, 0, in.data());
        ASSERT_EQ(hex(&x.n), hex(expect));
        int status = 0;
        std::vector<uint8_t> out = octets(&x.n, uint32_t(in.size()), &status);
        ASSERT_EQ(status, 0);
        // Counts the leading zeros that the variable-length form drops. The scan stops before the
        // last octet, so input made only of zeros is still expected to give one 0.
        size_t skip = 0;
        while (skip + 1 < in.size() && in[skip] == 0) ++skip;
        ASSERT_EQ(out, std::vector<uint8_t>(in.begin() + std::ptrdiff_t(skip), in.end()));
        uint32_t length = 0;
        std::vector<uint8_t> fixed(in.size());
        // With the original size as the field width, the dropped zeros come back and the whole
        // input is reproduced.
        ASSERT_EQ(cc_mp_to_octets_fixed(&x.n, uint32_t(in.size()), uint32_t(in.size()), &length, fixed.data()), 0);
        ASSERT_EQ(fixed, in);
    }
}

TEST(MpBits, LengthAndBits) {
    Num zero(0), one(1), x;
    // Zero counts as one bit long, the same as one, so bit length alone cannot tell them apart.
    // Only a number with no words, like fresh below, has length 0.
    EXPECT_EQ(cc_mp_bit_length(&zero), 1);
    EXPECT_EQ(cc_mp_bit_length(&one), 1);
    set_words(&x, {0, 1});
    EXPECT_EQ(cc_mp_bit_length(&x), 33);
    int bit = -1;
    cc_mp_get_bit(32, &x, &bit);
    EXPECT_EQ(bit, 1);
    cc_mp_get_bit(31, &x, &bit);
    EXPECT_EQ(bit, 0);
    // Bit 640 lies far beyond the two stored words; it must read as 0 without touching storage.
    cc_mp_get_bit(640, &x, &bit);
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(cc_mp_is_even(&x), 1);
    EXPECT_EQ(cc_mp_is_even(&one), 0);
    Num fresh;
    EXPECT_EQ(cc_mp_bit_length(&fresh), 0);
}

// Random operand pairs from 1 to 300 words, run through an operation and compared with GMP.
template <class Check>
void for_random_pairs(uint64_t seed, int rounds, Check check) {
    Rng rng(seed);
    for (int i = 0; i < rounds; ++i) {
        Num a, b;
        rng.biased(&a, rng.words(300));
        // Reuses a's length in some rounds, so that comparison and subtraction also have to look
        // past the lengths to the words.
        rng.biased(&b, rng.chance(4) ? a.n.length : rng.words(300));
        Mpz ma, mb;
        to_mpz(ma, &a.n);
        to_mpz(mb, &b.n);
        check(a, b, ma, mb, rng);
        // A failed ASSERT in the check returns from the check alone. Without this test the loop
        // would go on and repeat the failure for later pairs.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(MpLinear, AddSubCompareAgainstGmp) {
    for_random_pairs(21, 400, [](Num& a, Num& b, Mpz& ma, Mpz& mb, Rng&) {
        int cmp = mpz_cmp(ma.v, mb.v);
        ASSERT_EQ(cc_mp_compare(&a.n, &b.n), cmp > 0 ? 1 : cmp < 0 ? -1 : 0);
        Mpz sum, diff;
        mpz_add(sum, ma, mb);
        Num r;
        ASSERT_EQ(cc_mp_add(&a.n, &b.n, &r.n), 0);
        ASSERT_TRUE(well_formed(&r.n));
        ASSERT_EQ(hex(&r.n), hex(sum));
        Num acc;
        cc_mp_copy(&b.n, &acc.n);
        ASSERT_EQ(cc_mp_add_in_place(&a.n, &acc.n), 0);
        ASSERT_EQ(hex(&acc.n), hex(sum));

        int sign = 0;
        Num d;
        ASSERT_EQ(cc_mp_abs_diff(&a.n, &b.n, &sign, &d.n), 0);
        mpz_sub(diff, ma, mb);
        // The sign is 1 for equal operands as well, so callers cannot use it to detect a zero
        // difference.
        ASSERT_EQ(sign, mpz_sgn(diff.v) < 0 ? -1 : 1);
        mpz_abs(diff, diff);
        ASSERT_EQ(hex(&d.n), hex(diff));

        // r = a - b into a itself, and in place; 265 when b > a.
        Num big, small;
        // cc_mp_sub refuses a negative result, so the operands are ordered by value first. Copies
        // are used because the result goes over the first operand while a and b are still needed
        // below.
        cc_mp_copy(cmp >= 0 ? &a.n : &b.n, &big.n);
        cc_mp_copy(cmp >= 0 ? &b.n : &a.n, &small.n);
        ASSERT_EQ(cc_mp_sub(&big.n, &small.n, &big.n), 0);
        ASSERT_EQ(hex(&big.n), hex(diff));
        if (cmp != 0) {
            Num junk;
            EXPECT_EQ(cc_mp_sub(&small.n, cmp >= 0 ? &a.n : &b.n, &junk.n), cc_mp_err_negative);
        }
        Num rest;
        cc_mp_copy(cmp >= 0 ? &a.n : &b.n, &rest.n);
        ASSERT_EQ(cc_mp_sub_in_place(&small.n, &rest.n), 0);
        ASSERT_TRUE(well_formed(&rest.n));
        ASSERT_EQ(hex(&rest.n), hex(diff));
        // The sum may also be written over the longer operand.
        cc_mp_number* longer = a.n.length >= b.n.length ? &a.n : &b.n;
        // Comes last because it overwrites a or b. The choice goes by length and not by value,
        // since it is the word count that matters for the storage.
        ASSERT_EQ(cc_mp_add(longer, longer == &a.n ? &b.n : &a.n, longer), 0);
        ASSERT_EQ(hex(longer), hex(sum));
    });
}

TEST(MpLinear, SubtractionRefusals) {
    Num five(5), seven(7), r, two_words;
    set_words(&two_words, {0, 1});
    EXPECT_EQ(cc_mp_sub(&five, &seven, &r), cc_mp_err_negative);
    EXPECT_EQ(cc_mp_sub(&five, &two_words, &r), cc_mp_err_negative);
    // The first argument is what gets subtracted, so this asks for 5 - 7.
    EXPECT_EQ(cc_mp_sub_in_place(&seven, &five), cc_mp_err_negative);
}

TEST(MpLinear, SignedSubtraction) {
    struct Case {
        uint32_t x;
        int xs;
        uint32_t y;
        int ys;
        uint32_t r;
        int sign;
    };
    // Each row is a magnitude and sign for x and for y, then the expected magnitude and sign of x
    // - y. So -3 - (-7) gives 4 with sign 1, and 3 - (-7) gives 10. A zero result carries sign 1.
    const Case cases[] = {
        {7, 1, 3, 1, 4, 1},   {3, 1, 7, 1, 4, -1},  {7, -1, 3, -1, 4, -1}, {3, -1, 7, -1, 4, 1},
        {7, 1, 3, -1, 10, 1}, {3, 1, 7, -1, 10, 1}, {3, -1, 7, 1, 10, -1}, {5, 1, 5, 1, 0, 1},
    };
    for (const auto& c : cases) {
        Num x(c.x), y(c.y), r;
        int sign = 0;
        ASSERT_EQ(cc_mp_signed_sub(&x, c.xs, &y, c.ys, &r, &sign), 0);
        EXPECT_EQ(r.n.words[0], c.r) << c.x << " " << c.y;
        EXPECT_EQ(sign, c.sign) << c.x << " " << c.y;
    }
}

TEST(MpShifts, AgainstGmp) {
    for_random_pairs(31, 300, [](Num& a, Num&, Mpz& ma, Mpz&, Rng& rng) {
        int32_t bits = int32_t(rng.below(700));
        Mpz expect;
        Num x;
        cc_mp_copy(&a.n, &x.n);
        ASSERT_EQ(cc_mp_shift_left(bits, &x.n), 0);
        mpz_mul_2exp(expect, ma, bits);
        ASSERT_TRUE(well_formed(&x.n));
        ASSERT_EQ(hex(&x.n), hex(expect));
        // Undoing the left shift must lose nothing. The second right shift then drops real bits of
        // a and has to match the floor, which may be 0 and must still be well formed.
        ASSERT_EQ(cc_mp_shift_right(bits, &x.n), 0);
        ASSERT_EQ(hex(&x.n), hex(ma));
        ASSERT_EQ(cc_mp_shift_right(bits, &x.n), 0);
        mpz_fdiv_q_2exp(expect, ma, bits);
        ASSERT_TRUE(well_formed(&x.n));
        ASSERT_EQ(hex(&x.n), hex(expect));
        cc_mp_copy(&a.n, &x.n);
        ASSERT_EQ(cc_mp_shift_left_words(bits / 32, &x.n), 0);
        ASSERT_EQ(cc_mp_shift_right_words(bits / 32, &x.n), 0);
        ASSERT_EQ(hex(&x.n), hex(ma));
        ASSERT_EQ(cc_mp_shift_right_one(&x.n), 0);
        mpz_fdiv_q_2exp(expect, ma, 1);
        ASSERT_EQ(hex(&x.n), hex(expect));
        // A negative count is accepted and does nothing; it is not treated as a shift the other
        // way.
        ASSERT_EQ(cc_mp_shift_left(-3, &x.n), 0);
        ASSERT_EQ(hex(&x.n), hex(expect));
    });
}

TEST(MpMul, AgainstGmpWithKernelSizes) {
    for_random_pairs(41, 300, [](Num& a, Num& b, Mpz& ma, Mpz& mb, Rng&) {
        Mpz expect;
        mpz_mul(expect, ma, mb);
        Num r;
        ASSERT_EQ(cc_mp_mul(&a.n, &b.n, &r.n), 0);
        ASSERT_TRUE(well_formed(&r.n));
        ASSERT_EQ(hex(&r.n), hex(expect));
        ASSERT_EQ(cc_mp_mul(&a.n, &b.n, &a.n), 0);  // the product over an operand
        ASSERT_EQ(hex(&a.n), hex(expect));
    });
    // Every kernel size against the row product of one word less, and the kernels directly.
    Rng rng(42);
    for (int k : {4, 6, 8, 11, 16}) {
        for (int i = 0; i < 40; ++i) {
            Num a, b, r, s;
            rng.biased(&a, k);
            rng.biased(&b, rng.chance(2) ? k : k - 1);
            Mpz ma, mb, expect;
            to_mpz(ma, &a.n);
            to_mpz(mb, &b.n);
            mpz_mul(expect, ma, mb);
            ASSERT_EQ(cc_mp_mul(&a.n, &b.n, &r.n), 0);
            ASSERT_EQ(hex(&r.n), hex(expect)) << k;
            // Normalising may have lowered a's length, but set_words reserved and wrote all the
            // words, so reading k of them stays in bounds and the upper ones are 0. The outputs
            // start with a non-zero pattern so that a kernel which skips a word or adds to old
            // contents gives a wrong product.
            std::vector<uint32_t> aw(a.n.words, a.n.words + k), out(2 * k, 0xDEADBEEF), sq(2 * k, 0xDEADBEEF);
            // The kernels read exactly k words, while b may have fewer. The missing upper words
            // must be 0 for the product to stay the same.
            std::vector<uint32_t> bw(k, 0);
            for (int j = 0; j < b.n.length; ++j) bw[j] = b.n.words[j];
            using mul_fn = void (*)(const uint32_t*, const uint32_t*, uint32_t*);
            using sqr_fn = void (*)(const uint32_t*, uint32_t*);
            mul_fn mul = k == 4 ? cc_mp_mul_4 : k == 6 ? cc_mp_mul_6 : k == 8 ? cc_mp_mul_8 : k == 11 ? cc_mp_mul_11 : cc_mp_mul_16;
            sqr_fn sqr = k == 4 ? cc_mp_sqr_4 : k == 6 ? cc_mp_sqr_6 : k == 8 ? cc_mp_sqr_8 : k == 11 ? cc_mp_sqr_11 : cc_mp_sqr_16;
            mul(aw.data(), bw.data(), out.data());
            set_words(&s, out);
            ASSERT_EQ(hex(&s.n), hex(expect)) << k;
            sqr(aw.data(), sq.data());
            set_words(&s, sq);
            // The product comparison is finished, so expect is reused for the square of a.
            mpz_mul(expect, ma, ma);
            ASSERT_EQ(hex(&s.n), hex(expect)) << k;
        }
    }
}

TEST(MpDivide, AgainstGmpWithDivisorEdgeCases) {
    Rng rng(51);
    for (int i = 0; i < 500; ++i) {
        Num a, d, q, rem;
        rng.biased(&a, rng.words(300));
        // In some rounds the divisor may be up to two words longer than the dividend, which covers
        // a quotient of 0 with the whole dividend as remainder.
        int dl = rng.words(std::max(1, a.n.length + (rng.chance(5) ? 2 : 0)));
        rng.biased(&d, dl);
        if (rng.chance(4)) d.n.words[d.n.length - 1] = 0xFFFFFFFFu;  // the clamped estimate
        if (rng.chance(10)) set_words(&d, {1});
        if (rng.chance(10)) cc_mp_copy(&a.n, &d.n);
        // Has to follow the copy above, since a itself may be 0 and would make d zero. A zero
        // divisor is tested separately after the loop.
        if (d.n.length == 1 && d.n.words[0] == 0) d.n.words[0] = 3;
        Mpz ma, md, mq, mr;
        to_mpz(ma, &a.n);
        to_mpz(md, &d.n);
        mpz_fdiv_qr(mq, mr, ma, md);
        ASSERT_EQ(cc_mp_divide(&a.n, &d.n, &q.n, &rem.n), 0);
        ASSERT_TRUE(well_formed(&q.n));
        ASSERT_TRUE(well_formed(&rem.n));
        ASSERT_EQ(hex(&q.n), hex(mq));
        ASSERT_EQ(hex(&rem.n), hex(mr));
        // The remainder written over the dividend, through cc_mp_mod.
        ASSERT_EQ(cc_mp_mod(&a.n, &d.n, &a.n), 0);
        ASSERT_EQ(hex(&a.n), hex(mr));
    }
    Num a(17), zero(0), q, rem, fresh;
    EXPECT_EQ(cc_mp_divide(&a, &zero, &q, &rem), cc_mp_err_divide_by_zero);
    // A number with no words is treated as a zero divisor too.
    EXPECT_EQ(cc_mp_divide(&a, &fresh, &q, &rem), cc_mp_err_divide_by_zero);
    // A two-word divisor whose top word is all ones against a dividend that makes every estimate clamp.
    Num d, big;
    set_words(&d, {0x12345678u, 0xFFFFFFFFu});
    // Words are listed from the least significant, so the last entry is the top of the dividend.
    set_words(&big, {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFEu});
    Mpz md, mb, mq, mr;
    to_mpz(md, &d.n);
    to_mpz(mb, &big.n);
    mpz_fdiv_qr(mq, mr, mb, md);
    ASSERT_EQ(cc_mp_divide(&big, &d, &q, &rem), 0);
    EXPECT_EQ(hex(&q.n), hex(mq));
    EXPECT_EQ(hex(&rem.n), hex(mr));
}

TEST(MpStorage, GrowthFailureLeavesTheObjectEmpty) {
    Num x;
    set_words(&x, {1, 2, 3});
    cc_mem_fail_nth(1);
    // A failed growth does not keep the old value: words, length and capacity are all cleared. The
    // object can still be used again, as the next set_words shows.
    EXPECT_EQ(cc_mp_grow(100, &x), cc_mp_err_memory);
    cc_mem_fail_nth(0);
    EXPECT_EQ(x.n.capacity, 0);
    EXPECT_EQ(x.n.length, 0);
    EXPECT_EQ(x.n.words, nullptr);
    set_words(&x, {1, 2, 3});
    cc_mem_fail_nth(1);
    EXPECT_EQ(cc_mp_reserve(100, &x), cc_mp_err_memory);
    cc_mem_fail_nth(0);
    EXPECT_EQ(x.n.words, nullptr);
    // Growth within the capacity keeps the value and allocates nothing.
    set_words(&x, {1, 2, 3});
    cc_mem_fail_nth(1);
    // The armed failure would turn any allocation into an error, so a status of 0 shows that the
    // existing storage was enough.
    EXPECT_EQ(cc_mp_grow(2, &x), 0);
    cc_mem_fail_nth(0);
    EXPECT_EQ(x.n.words[2], 3u);
    Num a, b, r;
    set_words(&a, {1, 2, 3});
    set_words(&b, {4, 5});
    cc_mem_fail_nth(1);
    EXPECT_EQ(cc_mp_mul(&a, &b, &r), cc_mp_err_memory);
    cc_mem_fail_nth(0);
    // Swapping after the failed product also shows that both operands survived it: a now holds {4,
    // 5} and b holds {1, 2, 3}.
    cc_mp_swap(&a, &b);
    EXPECT_EQ(a.n.words[1], 5u);
    EXPECT_EQ(b.n.words[2], 3u);
}

// Lets the number of calls stored in user pass and then asks for cancellation. With 1 stored, the
// first call compares 1 and returns 0, and the second compares 0 and returns 1.
int cancel_after(void* user) {
    int* left = static_cast<int*>(user);
    return (*left)-- <= 0;
}

TEST(MpStatus, CancelCheckAndInternalCodes) {
    EXPECT_EQ(cc_cancel_check(nullptr), 0);
    cc_caller_context no_callback{nullptr, nullptr};
    EXPECT_EQ(cc_cancel_check(&no_callback), 0);
    int left = 1;
    cc_caller_context ctx{cancel_after, &left};
    EXPECT_EQ(cc_cancel_check(&ctx), 0);
    EXPECT_EQ(cc_cancel_check(&ctx), 1);

    // Each row is a bignum status and its internal code. 0, 1, 502, 1013 and 1204 pass through
    // unchanged, while the other rows fold onto 5, 7, 10 or 16, so the internal code does not
    // always identify the original status.
    const int table[][2] = {{0, 0},      {1, 1},      {100, 5},   {101, 5},   {256, 16},  {257, 5},
                            {262, 5},    {263, 7},    {264, 5},   {267, 5},   {268, 10},  {500, 5},
                            {502, 502},  {505, 10},   {507, 5},   {1001, 16}, {1002, 5},  {1008, 10},
                            {1009, 5},   {1012, 5},   {1013, 1013}, {1201, 5}, {1203, 5}, {1204, 1204}};
    for (const auto& row : table) EXPECT_EQ(cc_bignum_error_to_internal(row[0]), row[1]) << row[0];
}

}  // namespace
