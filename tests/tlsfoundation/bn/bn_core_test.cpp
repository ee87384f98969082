// Record, storage rules, conversions, comparison, bits, shifts, addition and subtraction.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tests/tlsfoundation/bn/gmp_peer.h"

using namespace bntest;

namespace {

// The magnitude is cut to 32 bits, so v has to lie strictly between -2^32 and 2^32. The sign is
// stored afterwards because BN_NUM_set_word takes an unsigned value.
Bn word_bn(int64_t v) {
    Bn a = new_bn();
    uint64_t mag = v < 0 ? uint64_t(-v) : uint64_t(v);
    EXPECT_EQ(BN_NUM_set_word(a.get(), uint32_t(mag)), 1);
    if (v < 0 && mag) a->negative = 1;
    return a;
}

// Only for numbers of at most one word. Zero has top 0, and its word array is not read because it
// may not exist.
int64_t value(const BN_NUM* a) {
    EXPECT_LE(a->top, 1);
    int64_t m = a->top ? a->words[0] : 0;
    return a->negative ? -m : m;
}

TEST(BnRecord, NewInitFreeAndFlags) {
    BN_NUM* a = BN_new();
    ASSERT_NE(a, nullptr);
    // A new record owns no words at all; storage arrives with the first expansion, here for
    // exactly the five words asked for.
    EXPECT_EQ(a->top, 0);
    EXPECT_EQ(a->allocated, 0);
    EXPECT_EQ(a->flags, BN_FLAG_ALLOCATED);
    ASSERT_NE(bn_expand2(a, 5), nullptr);
    EXPECT_EQ(a->allocated, 5);
    BN_NUM_free(a);  // ASan reports a leak or a double free if the record is mishandled

    // A record on the stack is not itself freed: BN_NUM_free releases its words and marks the
    // record, which can still be read afterwards.
    BN_NUM embedded;
    BN_NUM_init(&embedded);
    ASSERT_EQ(BN_NUM_set_word(&embedded, 7), 1);
    // Setting a single word reserves room for two.
    EXPECT_EQ(embedded.allocated, 2);
    BN_NUM_free(&embedded);
    EXPECT_TRUE(embedded.flags & BN_FLAG_FREED);
    BN_NUM_free(nullptr);
    BN_NUM_wipe_free(nullptr);
}

TEST(BnRecord, ForeignWordsAreNeverGrownNorFreed) {
    uint32_t storage[2] = {5, 0};
    // The fields are the word array, the words in use, the words available, the sign and the
    // flags: one of two stack words is in use.
    BN_NUM a{storage, 1, 2, 0, BN_FLAG_FOREIGN_WORDS};
    // A request beyond the two foreign words is refused and leaves the record as it was, while a
    // request for two succeeds because nothing has to grow.
    EXPECT_EQ(bn_expand2(&a, 3), nullptr);
    EXPECT_EQ(a.words, storage);
    EXPECT_EQ(a.top, 1);
    EXPECT_EQ(a.allocated, 2);
    EXPECT_NE(bn_expand2(&a, 2), nullptr);
    BN_NUM_free(&a);  // must not free the stack array
    EXPECT_EQ(storage[0], 5u);
}

TEST(BnRecord, ExpandZeroAndWipe) {
    Bn a = from_words({1, 2});
    // The added words are cleared, but top stays 2 because zeros above the value are not part of
    // it.
    ASSERT_NE(BN_NUM_expand_zero(a.get(), 6), nullptr);
    EXPECT_EQ(a->top, 2);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(a->words[i], 0u);
    BN_NUM_wipe(a.get());
    EXPECT_EQ(a->top, 0);
    // Wiping covers the whole allocation, including words above the old top, and keeps the
    // storage, which is why it can still be read here.
    for (int i = 0; i < a->allocated; ++i) EXPECT_EQ(a->words[i], 0u);
}

TEST(BnRecord, CopyDupAndOne) {
    Bn a = from_words({1, 2, 3}, true);
    Bn b = new_bn();
    ASSERT_EQ(BN_NUM_copy(b.get(), a.get()), b.get());
    EXPECT_EQ(BN_NUM_compare(a.get(), b.get()), 0);
    // Copying a number onto itself is allowed and returns it.
    EXPECT_EQ(BN_NUM_copy(a.get(), a.get()), a.get());
    Bn zero = new_bn();
    // b held three words and a minus sign. Copying zero has to clear the sign and the lowest word
    // as well as top.
    ASSERT_EQ(BN_NUM_copy(b.get(), zero.get()), b.get());
    EXPECT_EQ(b->top, 0);
    EXPECT_EQ(b->words[0], 0u);
    EXPECT_EQ(b->negative, 0u);
    Bn d(BN_NUM_dup(a.get()));
    EXPECT_EQ(BN_NUM_compare(a.get(), d.get()), 0);
    EXPECT_TRUE(BN_NUM_is_word(BN_NUM_one(), 1));
}

TEST(BnBytes, Conversions) {
    // Bytes come most significant first, and leading zeros do not count: 00 00 01 becomes one
    // word, and writing it back gives one byte.
    const uint8_t one[] = {0, 0, 1};
    Bn a(BN_NUM_from_bytes(one, 3, nullptr));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->top, 1);
    EXPECT_EQ(a->words[0], 1u);
    uint8_t out[16];
    EXPECT_EQ(BN_NUM_to_bytes(a.get(), out), 1);
    EXPECT_EQ(out[0], 1);

    // Length 0 makes the existing number zero instead of failing, and zero is written as no bytes
    // at all.
    ASSERT_EQ(BN_NUM_from_bytes(one, 0, a.get()), a.get());
    EXPECT_EQ(a->top, 0);
    EXPECT_EQ(BN_NUM_to_bytes(a.get(), out), 0);

    const uint8_t nine[] = {0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    ASSERT_NE(BN_NUM_from_bytes(nine, 10, a.get()), nullptr);
    EXPECT_EQ(hex(a.get()), "10203040506070809");
    // The bound is 15 / 4 = 3 words, which is what the nine significant bytes need.
    EXPECT_GE(a->allocated, (10 + 2 + 3) / 4);
    // The leading zero byte is not written back, so the output is compared from the second input
    // byte.
    EXPECT_EQ(BN_NUM_to_bytes(a.get(), out), 9);
    EXPECT_EQ(std::memcmp(out, nine + 1, 9), 0);
    EXPECT_EQ(BN_NUM_from_bytes(one, -1, a.get()), nullptr);
    // Lengths no number of the toolkit reaches are refused before a byte is read, including those
    // whose word count would not fit 31 bits.
    for (int32_t huge : {INT32_MAX, INT32_MAX - 4, int32_t{1} << 30}) {
        SCOPED_TRACE(huge);
        // The array holds three bytes, so reading as far as the claimed length would run past its
        // end.
        EXPECT_EQ(BN_NUM_from_bytes(one, huge, a.get()), nullptr);
        EXPECT_EQ(BN_NUM_from_bytes(one, huge, nullptr), nullptr);
    }
}

TEST(BnBytes, RoundTripAgainstGmp) {
    Rng rng(11);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> in(rng.size(0, 300));
        for (auto& b : in) b = uint8_t(rng.biased_word());
        Bn a(BN_NUM_from_bytes(in.data(), int32_t(in.size()), nullptr));
        ASSERT_TRUE(a && well_formed(a.get()));
        Mpz m;
        mpz_import(m, in.size(), 1, 1, 0, 0, in.data());
        Mpz got;
        to_mpz(got, a.get());
        ASSERT_EQ(mpz_cmp(m, got), 0);
        // The extra byte keeps the output buffer non-empty when the input has length 0.
        std::vector<uint8_t> out(in.size() + 1);
        int32_t n = BN_NUM_to_bytes(a.get(), out.data());
        // The output carries no leading zeros, so the expected length is the input's length less
        // the zeros at its front. Input of nothing but zeros gives 0 bytes.
        size_t skip = 0;
        while (skip < in.size() && in[skip] == 0) ++skip;
        ASSERT_EQ(size_t(n), in.size() - skip);
        ASSERT_EQ(std::memcmp(out.data(), in.data() + skip, size_t(n)), 0);
    }
}

// Sign is decided before length, so -9 * 2^64 is below 1 although it has more words. A null
// pointer sorts after any number, and two nulls are equal.
TEST(BnCompare, OrderAndNulls) {
    Bn neg_big = from_words({0, 0, 9}, true), pos_small = word_bn(1);
    EXPECT_EQ(BN_NUM_compare(neg_big.get(), pos_small.get()), -1);
    EXPECT_EQ(BN_NUM_compare(pos_small.get(), neg_big.get()), 1);
    EXPECT_EQ(BN_NUM_compare(nullptr, nullptr), 0);
    EXPECT_EQ(BN_NUM_compare(nullptr, pos_small.get()), 1);
    EXPECT_EQ(BN_NUM_compare(pos_small.get(), nullptr), -1);
    Bn neg_small = word_bn(-1);
    EXPECT_EQ(BN_NUM_compare(neg_big.get(), neg_small.get()), -1);
    // The result here is the difference in word counts, 3 - 1 = 2, so callers may rely only on its
    // sign, as the random rounds below do.
    EXPECT_EQ(BN_NUM_compare_magnitude(neg_big.get(), pos_small.get()), 2);
    EXPECT_EQ(BN_NUM_compare_magnitude(pos_small.get(), neg_big.get()), -2);

    Rng rng(12);
    for (int i = 0; i < 300; ++i) {
        int n = rng.words(300);
        Bn a = rng.biased(n, true);
        Bn b = rng.chance(3) ? from_words(std::vector<uint32_t>(a->words, a->words + a->top), a->negative)
                             : rng.biased(rng.chance(2) ? n : rng.words(300), true);
        // Flipping the lowest bit of an equal copy leaves two numbers that differ only in the last
        // word compared.
        if (rng.chance(4) && b->top) b->words[0] ^= 1;
        // The flip can turn a one-word 1 into 0, so top has to be worked out again.
        bn_normalise(b.get());
        Mpz x, y;
        to_mpz(x, a.get());
        to_mpz(y, b.get());
        int want = mpz_cmp(x, y);
        ASSERT_EQ(BN_NUM_compare(a.get(), b.get()), (want > 0) - (want < 0));
        int wm = mpz_cmpabs(x, y), got = BN_NUM_compare_magnitude(a.get(), b.get());
        ASSERT_EQ((wm > 0) - (wm < 0), (got > 0) - (got < 0));
    }
}

TEST(BnWords, GetSetAndBitCounts) {
    Bn a = new_bn();
    ASSERT_EQ(BN_NUM_set_word(a.get(), 0), 1);
    EXPECT_EQ(a->top, 0);
    EXPECT_EQ(BN_NUM_get_word(a.get()), 0u);
    Bn five(BN_NUM_from_bytes(reinterpret_cast<const uint8_t*>("\x01\x00\x00\x00\x00"), 5, nullptr));
    // 2^32 does not fit one word, so the all-ones word is returned in its place. The number
    // ffffffff gives the same return value, so a caller cannot tell the two apart from this call
    // alone.
    EXPECT_EQ(BN_NUM_get_word(five.get()), 0xFFFFFFFFu);
    ASSERT_EQ(BN_NUM_set_word(a.get(), 0x1234), 1);
    EXPECT_EQ(BN_NUM_get_word(a.get()), 0x1234u);
    // The table sits on both sides of the byte boundaries: ff has 8 bits and 100 has 9.
    const struct { uint32_t w; int bits; } cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 2}, {0xFF, 8}, {0x100, 9}, {0xFFFF, 16}, {0x10000, 17},
        {0x00FFFFFF, 24}, {0x01000000, 25}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
    for (auto& c : cases) EXPECT_EQ(bn_word_bit_count(c.w), c.bits) << c.w;
    Bn b = from_words({0, 0, 1});
    // Two full words below a top word of 1 count 2 * 32 + 1 bits.
    EXPECT_EQ(BN_NUM_bit_count(b.get()), 65);
}

TEST(BnBits, SetTestAndKeepLowBits) {
    Bn a = new_bn();
    // Bit 100 is bit 4 of word 3, so the number grows to four words.
    ASSERT_EQ(BN_NUM_set_bit(a.get(), 100), 1);
    EXPECT_EQ(a->top, 4);
    EXPECT_EQ(BN_NUM_test_bit(a.get(), 100), 1);
    EXPECT_EQ(BN_NUM_test_bit(a.get(), 99), 0);
    // Testing a negative index or one past the top word gives 0, while setting a negative bit is
    // refused.
    EXPECT_EQ(BN_NUM_test_bit(a.get(), -1), 0);
    EXPECT_EQ(BN_NUM_test_bit(a.get(), 128), 0);
    EXPECT_EQ(BN_NUM_set_bit(a.get(), -1), 0);
    ASSERT_EQ(BN_NUM_set_bit(a.get(), 3), 1);
    EXPECT_EQ(a->top, 4);
    // Keeping 50 bits drops bit 100 and leaves only bit 3, so the value is 8 and the emptied high
    // words no longer count.
    EXPECT_EQ(BN_NUM_keep_low_bits(a.get(), 50), 1);
    EXPECT_EQ(hex(a.get()), "8");
    EXPECT_EQ(BN_NUM_keep_low_bits(a.get(), 64), 0);  // shorter than asked
    Bn b = from_words({0xFFFFFFFF, 0xFFFFFFFF});
    // A multiple of 32 keeps whole words, with no partial word left to mask.
    EXPECT_EQ(BN_NUM_keep_low_bits(b.get(), 32), 1);
    EXPECT_EQ(hex(b.get()), "ffffffff");
    EXPECT_EQ(BN_NUM_keep_low_bits(b.get(), 0), 1);
    EXPECT_EQ(b->top, 0);
}

TEST(BnShift, AgainstGmpWithSignsAndAliasing) {
    Rng rng(13);
    for (int i = 0; i < 400; ++i) {
        Bn a = rng.biased(rng.words(300), true);
        // Shifts run from 0 to 2239 bits, so a right shift can push out the whole number and leave
        // zero.
        int32_t n = rng.chance(4) ? int32_t(rng.below(3)) : int32_t(rng.below(32 * 70));
        Mpz x, want, got;
        to_mpz(x, a.get());
        bool left = rng.chance(2), in_place = rng.chance(2);
        Bn r = new_bn();
        BN_NUM* out = in_place ? a.get() : r.get();
        if (left) {
            mpz_mul_2exp(want, x, n);
            ASSERT_EQ(BN_NUM_shift_left(out, a.get(), n), 1);
        } else {
            mpz_tdiv_q_2exp(want, x, n);  // magnitude shifted, sign kept
            ASSERT_EQ(BN_NUM_shift_right(out, a.get(), n), 1);
        }
        ASSERT_TRUE(well_formed(out));
        to_mpz(got, out);
        ASSERT_EQ(mpz_cmp(want, got), 0) << (left ? "left " : "right ") << n;
    }
    Bn neg = word_bn(-5);
    ASSERT_EQ(BN_NUM_shift_right(neg.get(), neg.get(), 1), 1);
    // The magnitude 5 is shifted to 2 and the sign put back, giving -2, where rounding down would
    // give -3.
    EXPECT_EQ(value(neg.get()), -2);
    ASSERT_EQ(BN_NUM_shift_right(neg.get(), neg.get(), 40), 1);
    EXPECT_EQ(neg->top, 0);
    EXPECT_EQ(neg->negative, 0u);  // zero is never negative
    EXPECT_EQ(BN_NUM_shift_left(neg.get(), neg.get(), -1), 0);
}

TEST(BnAddSub, SignedAgainstGmpWithAliasing) {
    Rng rng(14);
    for (int i = 0; i < 600; ++i) {
        Bn a = rng.biased(rng.chance(8) ? 0 : rng.words(300), true);
        Bn b = rng.biased(rng.chance(8) ? 0 : (rng.chance(2) ? a->top : rng.words(300)), true);
        // This makes b the negative of a, so their sum cancels to zero and their difference is
        // twice a.
        if (rng.chance(5)) b = from_words(std::vector<uint32_t>(a->words, a->words + a->top), !a->negative);
        Mpz x, y, want, got;
        // The copies are taken before the call because the result may replace a or b.
        to_mpz(x, a.get());
        to_mpz(y, b.get());
        bool add = rng.chance(2);
        int alias = int(rng.below(3));  // 0 fresh result, 1 result is a, 2 result is b
        Bn r = new_bn();
        BN_NUM* out = alias == 1 ? a.get() : alias == 2 ? b.get() : r.get();
        if (add) {
            mpz_add(want, x, y);
            ASSERT_EQ(BN_NUM_add(out, a.get(), b.get()), 1);
        } else {
            mpz_sub(want, x, y);
            ASSERT_EQ(BN_NUM_sub(out, a.get(), b.get()), 1);
        }
        ASSERT_TRUE(well_formed(out));
        to_mpz(got, out);
        ASSERT_EQ(mpz_cmp(want, got), 0) << (add ? "add" : "sub");
    }
}

TEST(BnAddSub, UnsignedMagnitudes) {
    Bn a = from_words({0xFFFFFFFF, 0xFFFFFFFF}), b = from_words({1});
    Bn r = new_bn();
    r->negative = 0;
    // The carry runs through both words into a third: 2^64 - 1 plus 1. The subtraction that
    // follows writes onto its own first operand and has to shrink it back to two words.
    ASSERT_EQ(BN_NUM_add_magnitudes(r.get(), a.get(), b.get()), 1);
    EXPECT_EQ(hex(r.get()), "10000000000000000");
    ASSERT_EQ(BN_usub(r.get(), r.get(), b.get()), 1);
    EXPECT_EQ(hex(r.get()), "ffffffffffffffff");
    EXPECT_EQ(BN_usub(r.get(), b.get(), a.get()), 0);  // fewer words than the subtrahend
    // Both have two words and the same top word, so only the lowest word, 5 against 6, shows that
    // the result would be negative.
    Bn c = from_words({5, 1}), d = from_words({6, 1});
    EXPECT_EQ(BN_usub(r.get(), c.get(), d.get()), 0);  // |a| < |b| is refused
}

TEST(BnWordOps, SignedTable) {
    // Most rows stop on or cross zero, where the sign changes: -3 + 5 is 2 and 3 - 5 is -2. The
    // last two carry into a second word, which is why the expected value has 64 bits.
    const struct { int64_t a; uint32_t w; bool add; int64_t want; } cases[] = {
        {0, 1, false, -1}, {-3, 5, true, 2}, {-5, 5, true, 0}, {-5, 3, true, -2}, {3, 5, false, -2},
        {5, 5, false, 0}, {-2, 3, false, -5}, {7, 0, true, 7}, {7, 0, false, 7}, {0, 4, true, 4},
        {0xFFFFFFFF, 1, true, 0x100000000}, {-int64_t(0xFFFFFFFF), 1, false, -int64_t(0x100000000)}};
    for (auto& c : cases) {
        Bn a = new_bn();
        uint64_t mag = c.a < 0 ? uint64_t(-c.a) : uint64_t(c.a);
        ASSERT_EQ(BN_NUM_set_word(a.get(), uint32_t(mag)), 1);
        if (c.a < 0) a->negative = 1;
        ASSERT_EQ(c.add ? BN_NUM_add_word(a.get(), c.w) : BN_NUM_sub_word(a.get(), c.w), 1);
        ASSERT_TRUE(well_formed(a.get()));
        Mpz got;
        to_mpz(got, a.get());
        EXPECT_EQ(mpz_get_si(got), c.want) << c.a << (c.add ? " + " : " - ") << c.w;
    }
}

TEST(BnWordOps, MultiWordAgainstGmp) {
    Rng rng(15);
    for (int i = 0; i < 400; ++i) {
        Bn a = rng.biased(rng.chance(10) ? 0 : rng.words(300), true);
        uint32_t w = rng.chance(4) ? rng.biased_word() : rng.word();
        Mpz x, want, got;
        to_mpz(x, a.get());
        switch (rng.below(5)) {
        case 0:
            mpz_add_ui(want, x, w);
            ASSERT_EQ(BN_NUM_add_word(a.get(), w), 1);
            break;
        case 1:
            mpz_sub_ui(want, x, w);
            ASSERT_EQ(BN_NUM_sub_word(a.get(), w), 1);
            break;
        case 2:
            mpz_mul_ui(want, x, w);
            ASSERT_EQ(BN_NUM_mul_word(a.get(), w), 1);
            break;
        case 3: {
            // Division by zero is not tested here, so a zero word is replaced.
            if (!w) w = 3;
            Mpz rem;
            mpz_tdiv_r_ui(rem, x, w);
            // BN_NUM_mod_word returns the remainder's magnitude: for -7 and 3 GMP gives -1 and the
            // call 1. The number itself must not change, hence want = x.
            mpz_abs(rem, rem);
            ASSERT_EQ(BN_NUM_mod_word(a.get(), w), mpz_get_ui(rem));
            mpz_set(want, x);
            break;
        }
        default: {
            if (!w) w = 7;
            Mpz rem;
            mpz_tdiv_qr_ui(want, rem, x, w);
            // The quotient replaces a and the return value is the remainder's magnitude.
            // mpz_get_ui ignores the sign, so rem needs no mpz_abs here.
            ASSERT_EQ(BN_NUM_div_word_rem(a.get(), w), mpz_get_ui(rem));
        }
        }
        ASSERT_TRUE(well_formed(a.get()));
        to_mpz(got, a.get());
        ASSERT_EQ(mpz_cmp(want, got), 0);
    }
}

TEST(BnCtx, NewReleaseAndLimit) {
    BN_CTX* ctx = BN_CTX_new();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->flags, BN_CTX_FLAG_ALLOCATED);
    {
        // Numbers taken through the scope count as in use until it ends, and leaving the block
        // gives all of them back together.
        BN_CTX_scope scope(ctx);
        for (int i = 0; i < BN_CTX_NUMBERS; ++i) {
            BN_NUM* n = scope.take();
            ASSERT_NE(n, nullptr);
            // Giving each number a value makes it own storage, so the release below has something
            // to free in every slot.
            ASSERT_EQ(BN_NUM_set_word(n, 0xDEADBEEF), 1);
        }
        // A refused take returns null and does not move the counter.
        EXPECT_EQ(scope.take(), nullptr);  // no fourteenth number
        EXPECT_EQ(ctx->in_use, BN_CTX_NUMBERS);
    }
    EXPECT_EQ(ctx->in_use, 0);
    BN_CTX_release(ctx);  // ASan: every scratch array and the record are freed

    // The stack context lacks the allocated flag, so the release frees the words of its numbers
    // but not the context. The word pointer is null afterwards.
    BN_CTX embedded;
    BN_CTX_init(&embedded);
    EXPECT_EQ(embedded.flags, 0u);
    ASSERT_EQ(BN_NUM_set_word(&embedded.numbers[12], 5), 1);
    BN_CTX_release(&embedded);
    EXPECT_EQ(embedded.numbers[12].words, nullptr);
}

TEST(BnCtx, OperationsFailInsteadOfOverrunningAFullContext) {
    Ctx ctx = new_ctx();
    // The counter is set by hand, so each operation below finds no scratch number and has to
    // return 0.
    ctx->in_use = BN_CTX_NUMBERS;  // every scratch number is held by callers
    Bn a = from_words({1, 2, 3}), b = from_words({5});
    Bn r = new_bn();
    EXPECT_EQ(BN_div(r.get(), nullptr, a.get(), b.get(), ctx.get()), 0);
    EXPECT_EQ(BN_NUM_mul(a.get(), a.get(), b.get(), ctx.get()), 0);
    EXPECT_EQ(BN_NUM_gcd(r.get(), a.get(), b.get(), ctx.get()), 0);
    // After a failure the counter stands where the operation found it, not at 0, so numbers held
    // by callers stay reserved.
    EXPECT_EQ(ctx->in_use, BN_CTX_NUMBERS);
    // No scope set the counter, so none will put it back, and the test does so itself before ctx
    // goes away.
    ctx->in_use = 0;
}

}  // namespace
