// Product, square, quotient and remainder of numbers, and the word kernels under them.
#include <cstring>

#include "base/bignum/word_kernels.h"
#include "common/bn/bn.h"
#include "common/bn/bn_local.h"

using bn_detail::hi;
using bn_detail::lo;

// ---------------------------------------------------------------------------------------------
// Word kernels

uint32_t bn_words_mul_add(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
    return base::bignum::mul_add_words(r, a, n, w);
}

// The largest product plus the largest carry is (2^32 - 1) * 2^32, which still fits 64 bits. The
// return value is the word that belongs at r[n].
uint32_t bn_words_mul(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
    uint64_t carry = 0;
#pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        uint64_t t = uint64_t(a[i]) * w + carry;
        r[i] = lo(t);
        carry = hi(t);
    }
    return uint32_t(carry);
}

// Writes 2n words, each square in its own pair, with no carry between pairs. r must not overlap a,
// since the output runs ahead of the input.
void bn_words_sqr(uint32_t* r, const uint32_t* a, int n) {
#pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        uint64_t t = uint64_t(a[i]) * a[i];
        r[2 * i] = lo(t);
        r[2 * i + 1] = hi(t);
    }
}

// Adds the squares to 2n words already in r. The carry out of the last pair is not returned, so
// the sum has to fit.
void bn_words_sqr_add(uint32_t* r, const uint32_t* a, int n) {
    uint32_t carry = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t sq = uint64_t(a[i]) * a[i];
        uint64_t pair = uint64_t(r[2 * i + 1]) << 32 | r[2 * i];
        uint64_t s = pair + sq;
        // An unsigned sum smaller than one of its terms has wrapped. Of the two additions at most
        // one can wrap, so out stays 0 or 1.
        uint32_t out = s < sq;
        uint64_t s2 = s + carry;
        out += s2 < s;
        r[2 * i] = lo(s2);
        r[2 * i + 1] = hi(s2);
        carry = out;
    }
}

// With h < d the quotient fits one word; otherwise the answer is all ones and no division takes
// place.
uint32_t bn_words_div(uint32_t h, uint32_t l, uint32_t d) {
    if (d == 0 || h >= d) return 0xFFFFFFFFu;  // the quotient would not fit one word
    return uint32_t((uint64_t(h) << 32 | l) / d);
}

uint32_t bn_words_add(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
    return base::bignum::add_words(r, a, b, n);
}

uint32_t bn_words_sub(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
    return base::bignum::sub_words(r, a, b, n);
}

// Two's complement negation, inverting each word and adding 1 from the bottom. It works in place,
// which abs_difference uses to turn a wrapped negative difference into its size. Zero stays zero,
// with the last carry dropped.
void BN_words_negate(uint32_t* out, const uint32_t* in, int n) {
    uint32_t carry = 1;
    for (int i = 0; i < n; ++i) {
        uint64_t t = uint64_t(~in[i]) + carry;
        out[i] = lo(t);
        carry = hi(t);
    }
}

// Schoolbook product into na + nb words, which must not overlap the factors. The longer factor
// becomes the row, so there are fewer rows with more work in each.
void bn_words_mul_normal(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb) {
    if (na < nb) {
        const uint32_t* t = a;
        a = b;
        b = t;
        int k = na;
        na = nb;
        nb = k;
    }
    if (nb <= 0) {
        if (na > 0) std::memset(r, 0, size_t(na) * sizeof(uint32_t));
        return;
    }
    // The first row stores instead of adding, and each later row sets a fresh word r[na + j], so r
    // needs no clearing beforehand.
    r[na] = bn_words_mul(r, a, na, b[0]);
    for (int j = 1; j < nb; ++j) r[na + j] = bn_words_mul_add(r + j, a, na, b[j]);
}

// Computes each cross product once, doubles the sum, then adds the squares. With words {1, 3} the
// cross product 3 doubles to 6 and the squares are 1 and 9, giving {1, 6, 9, 0}. tmp needs 2n
// words, as does r.
void bn_words_sqr_normal(uint32_t* r, const uint32_t* a, int n, uint32_t* tmp) {
    if (n <= 0) return;
    int max = 2 * n;
    // No cross row reaches the lowest or the highest word, yet the doubling reads both.
    r[0] = r[max - 1] = 0;
    if (n > 1) {
        // Cross products a[i]*a[j], i < j, row by row.
        r[n] = bn_words_mul(r + 1, a + 1, n - 1, a[0]);
        for (int i = 1; i < n - 1; ++i) r[n + i] = bn_words_mul_add(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    } else {
        r[1] = 0;
    }
    bn_words_add(r, r, r, max);
    bn_words_sqr(tmp, a, n);
    bn_words_add(r, r, tmp, max);
}

// Divides the 2n words of t by 2^(32n) modulo N and destroys t on the way. The result is below N
// if t was below N * 2^(32n), since then one subtraction at the end is enough.
void bn_words_mont_reduce(uint32_t* r, uint32_t* t, const uint32_t* N, int n, uint32_t minv) {
    uint32_t carry = 0;
    for (int i = 0; i < n; ++i) {
        // m is chosen so that adding m * N makes t[i] zero, which lets the low half be dropped
        // afterwards. For N = 3, minv = 0x55555555 and t = {6, 0}, m is 0xFFFFFFFE, the sum is {0,
        // 3}, and 3 equals N, so the result is 0.
        uint32_t m = t[i] * minv;
        uint64_t s = uint64_t(t[n + i]) + bn_words_mul_add(t + i, N, n, m) + carry;
        t[n + i] = lo(s);
        carry = hi(s);
    }
    uint32_t* u = t + n;
    // A carry means the value has outgrown n words and so exceeds N; the borrow of the subtraction
    // then cancels it.
    bool subtract = carry != 0;
    if (!subtract) {
        subtract = true;  // equal to N subtracts too
        for (int i = n - 1; i >= 0; --i) {
            if (u[i] != N[i]) {
                subtract = u[i] > N[i];
                break;
            }
        }
    }
    if (subtract) {
        bn_words_sub(r, u, N, n);
    } else if (r != u) {
        std::memmove(r, u, size_t(n) * sizeof(uint32_t));
    }
}

// ---------------------------------------------------------------------------------------------
// Karatsuba

namespace {

// |x - y| of h words into out; true when x < y.
bool abs_difference(uint32_t* out, const uint32_t* x, const uint32_t* y, int h) {
    // A borrow means x < y and leaves the difference wrapped around, so it is negated to get its
    // size.
    if (bn_words_sub(out, x, y, h)) {
        BN_words_negate(out, out, h);
        return true;
    }
    return false;
}

// r[from..to) += carry.
void propagate(uint32_t* r, int from, int to, uint32_t carry) {
    for (int i = from; i < to && carry; ++i) {
        uint64_t s = uint64_t(r[i]) + carry;
        r[i] = lo(s);
        carry = hi(s);
    }
}

// r[h..) gains the middle term t[n..2n) + c*2^(32n), where r holds lo and hi products and t[0..n)
// holds the product of the differences, added or subtracted.
void add_middle(uint32_t* r, uint32_t* t, int n, bool subtract) {
    // The middle term is lo + hi plus or minus the product of the differences. In decimal digits,
    // 12 * 34 has lo = 8, hi = 3 and differences 1 and -1, so the middle is 8 + 3 - 1 = 10 and the
    // product 300 + 100 + 8 = 408.
    int h = n / 2;
    int64_t c = bn_words_add(t + n, r, r + n, n);
    if (subtract) {
        // c may dip in between but ends at 0 or 1, because the middle term is a sum of two
        // products and cannot be negative. That makes the unsigned cast below sound.
        c -= bn_words_sub(t + n, t + n, t, n);
    } else {
        c += bn_words_add(t + n, t + n, t, n);
    }
    uint32_t carry = bn_words_add(r + h, r + h, t + n, n);
    propagate(r, h + n, 2 * n, carry + uint32_t(c));
}

}  // namespace

void bn_words_mul_recursive(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t* t,
                            BN_KARATSUBA_CTL* ctl) {
    // ctl is shared by the whole recursion: size is the length at this level and depth the number
    // of further splits. The base kernels work on half the size at depth 0, so size 32 with depth
    // 1 needs kernels for 8 words. Both fields are back at their old values on return.
    int n = ctl->size, h = n / 2;
    bool deeper = ctl->depth > 0;
    if (deeper) {
        --ctl->depth;
        ctl->size = h;
        // Both half products use t as their scratch, so they have to finish before the differences
        // are stored there.
        bn_words_mul_recursive(r, a, b, t, ctl);
        bn_words_mul_recursive(r + n, a + h, b + h, t, ctl);
    } else {
        ctl->base.mul(r, a, b);
        ctl->base.mul(r + n, a + h, b + h);
    }
    // The second difference is taken as high minus low, the first as low minus high, so their
    // product is added when the signs agree and subtracted when they differ.
    bool neg = abs_difference(t + n, a, a + h, h) != abs_difference(t + n + h, b + h, b, h);
    if (deeper) {
        // t[0..n) takes the product and t[n..2n) holds its factors, so the deeper level works from
        // t + 2n. Over all levels the scratch stays below 4n words.
        bn_words_mul_recursive(t, t + n, t + n + h, t + 2 * n, ctl);
        ++ctl->depth;
        ctl->size = n;
    } else {
        ctl->base.mul(t, t + n, t + n + h);
    }
    add_middle(r, t, n, neg);
}

void bn_words_sqr_recursive(uint32_t* r, const uint32_t* a, uint32_t* t, BN_KARATSUBA_CTL* ctl) {
    int n = ctl->size, h = n / 2;
    bool deeper = ctl->depth > 0;
    if (deeper) {
        --ctl->depth;
        ctl->size = h;
        bn_words_sqr_recursive(r, a, t, ctl);
        bn_words_sqr_recursive(r + n, a + h, t, ctl);
    } else {
        ctl->base.sqr(r, a);
        ctl->base.sqr(r + n, a + h);
    }
    // The sign is ignored because the difference is squared. The middle term 2 * a0 * a1 is lo +
    // hi - (a0 - a1)^2, hence the constant true passed to add_middle.
    abs_difference(t + n, a, a + h, h);
    if (deeper) {
        bn_words_sqr_recursive(t, t + n, t + 2 * n, ctl);
        ++ctl->depth;
        ctl->size = n;
    } else {
        ctl->base.sqr(t, t + n);
    }
    add_middle(r, t, n, true);
}

// ---------------------------------------------------------------------------------------------
// Numbers

int BN_NUM_mul(BN_NUM* r, const BN_NUM* a, const BN_NUM* b, BN_CTX* ctx) {
    if (a->top == 0 || b->top == 0) {
        BN_NUM_zero(r);
        return 1;
    }
    BN_CTX_scope scope(ctx);
    BN_NUM* out = r;
    // The kernels write r while still reading the factors, so a shared number needs a separate
    // output that is copied back at the end.
    if (r == a || r == b) {
        out = scope.take();
        if (!out) return 0;
    }
    int32_t na = a->top, nb = b->top;
    if (!bn_expand2(out, na + nb)) return 0;
    if (na == 8 && nb == 8) {
        bn_words_mul_comba8(out->words, a->words, b->words);
    } else {
        bn_words_mul_normal(out->words, a->words, na, b->words, nb);
    }
    // The top word of a product may be zero; bn_normalise corrects the count.
    out->top = na + nb;
    out->negative = (a->negative != 0) != (b->negative != 0);
    bn_normalise(out);
    if (out != r && !BN_NUM_copy(r, out)) return 0;
    return 1;
}

int BN_NUM_sqr(BN_NUM* r, const BN_NUM* a, BN_CTX* ctx) {
    if (a->top == 0) {
        BN_NUM_zero(r);
        return 1;
    }
    BN_CTX_scope scope(ctx);
    BN_NUM* out = r;
    if (r == a) {
        out = scope.take();
        if (!out) return 0;
    }
    int32_t n = a->top;
    if (!bn_expand2(out, 2 * n)) return 0;
    if (n == 4) {
        bn_words_sqr_comba4(out->words, a->words);
    } else if (n == 8) {
        bn_words_sqr_comba8(out->words, a->words);
    } else {
        // Only the general square needs this second scratch number, for its row of squares.
        BN_NUM* tmp = scope.take();
        if (!tmp || !bn_expand2(tmp, 2 * n)) return 0;
        bn_words_sqr_normal(out->words, a->words, n, tmp->words);
    }
    out->top = 2 * n;
    out->negative = 0;
    bn_normalise(out);
    if (out != r && !BN_NUM_copy(r, out)) return 0;
    return 1;
}

namespace {

// r[0..n] -= q * d[0..n); returns the borrow out of r[n].
uint32_t mul_sub(uint32_t* r, const uint32_t* d, int n, uint32_t q) {
    uint64_t carry = 0;
    uint32_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t p = uint64_t(d[i]) * q + carry;
        carry = hi(p);
        uint64_t s = uint64_t(r[i]) - lo(p) - borrow;
        r[i] = lo(s);
        // A negative difference wraps and sets all the high bits, so the lowest of them is the
        // borrow.
        borrow = hi(s) & 1;
    }
    uint64_t s = uint64_t(r[n]) - uint32_t(carry) - borrow;
    r[n] = lo(s);
    return hi(s) & 1;
}

}  // namespace

// Long division on shifted copies, truncating towards zero: -7 by 2 gives quotient -3 and
// remainder -1. Either output may be null, but the two must not be the same number.
int BN_div(BN_NUM* q, BN_NUM* rem, const BN_NUM* num, const BN_NUM* d, BN_CTX* ctx) {
    if (d->top == 0) return 0;
    if (q && q == rem) return 0;
    // The signs are read first because q or rem may be the same number as num or d and be
    // overwritten later.
    uint32_t num_neg = num->negative, q_neg = (num->negative != 0) != (d->negative != 0);
    if (BN_NUM_compare_magnitude(num, d) < 0) {
        // The remainder is copied before q is cleared, since q may be num itself.
        if (rem && !BN_NUM_copy(rem, num)) return 0;
        if (q) {
            BN_NUM_zero(q);
        }
        return 1;
    }
    BN_CTX_scope scope(ctx);
    BN_NUM* U = scope.take();
    BN_NUM* D = scope.take();
    if (!U || !D) return 0;
    // Normalise: shift so the divisor's top bit is set, which keeps the quotient estimates within
    // two of the true digit.
    int s = 32 - bn_word_bit_count(d->words[d->top - 1]);
    if (!BN_NUM_shift_left(D, d, s) || !BN_NUM_shift_left(U, num, s)) return 0;
    int32_t k = D->top;
    // The first round, at j = m, reads one word above the shifted number, which has to exist and
    // be zero.
    if (!BN_NUM_expand_zero(U, U->top + 1)) return 0;
    int32_t m = U->top - k;  // quotient words: U has one spare zero word on top
    uint32_t* u = U->words;
    const uint32_t* dw = D->words;
    uint32_t y = dw[k - 1], z = k > 1 ? dw[k - 2] : 0;
    if (q && !bn_expand2(q, m + 1)) return 0;
    for (int32_t j = m; j >= 0; --j) {
        uint32_t u2 = u[j + k], u1 = u[j + k - 1], u0 = k > 1 ? u[j + k - 2] : 0;
        uint32_t qhat;
        uint64_t rhat;
        // The words above are what the last round left, so u2 can at most equal y. The true
        // estimate would then need more than one word and is capped at the largest digit.
        if (u2 >= y) {
            qhat = 0xFFFFFFFFu;
            rhat = (uint64_t(u2) << 32 | u1) - uint64_t(qhat) * y;
        } else {
            uint64_t top2 = uint64_t(u2) << 32 | u1;
            qhat = uint32_t(top2 / y);
            rhat = top2 % y;
        }
        // Corrects the estimate with the divisor's second word. In decimal digits, 415 by 59
        // starts with 41 / 5 = 8, remainder 1; 8 * 9 = 72 exceeds 15, so it drops to 7 with
        // remainder 6, and 63 does not exceed 65. Once rhat passes 32 bits the test could no
        // longer hold, and the shift would lose bits.
        while (rhat <= 0xFFFFFFFFu && uint64_t(qhat) * z > (rhat << 32 | u0)) {
            --qhat;
            rhat += y;
        }
        if (mul_sub(u + j, dw, k, qhat)) {  // the estimate was one too large: add D back
            --qhat;
            uint32_t carry = bn_words_add(u + j, u + j, dw, k);
            // This carry cancels the borrow that mul_sub left in the top word.
            u[j + k] += carry;
        }
        if (q) q->words[j] = qhat;
    }
    if (q) {
        q->top = m + 1;
        q->negative = q_neg;
        bn_normalise(q);
    }
    if (rem) {
        // What remains in the low k words is the shifted remainder; moving it right by s undoes
        // the scaling.
        U->top = k;
        bn_normalise(U);
        if (!BN_NUM_shift_right(rem, U, s)) return 0;
        // A zero remainder gets no sign, so BN_NUM_nonneg_mod does not correct it to |m|.
        rem->negative = rem->top ? num_neg : 0;
    }
    return 1;
}

// The remainder keeps the sign of num; callers that need a value from 0 up use BN_NUM_nonneg_mod.
int BN_NUM_mod(BN_NUM* rem, const BN_NUM* num, const BN_NUM* m, BN_CTX* ctx) {
    return BN_div(nullptr, rem, num, m, ctx);
}

int BN_NUM_nonneg_mod(BN_NUM* rem, const BN_NUM* num, const BN_NUM* m, BN_CTX* ctx) {
    if (rem != m) {
        // For -7 modulo 5 the division leaves -2, and the correction below gives 5 - 2 = 3.
        if (!BN_div(nullptr, rem, num, m, ctx)) return 0;
        if (!rem->negative) return 1;
        // rem is in (-|m|, 0): add |m|
        rem->negative = 0;
        return BN_usub(rem, m, rem);
    }
    // The remainder replaces the modulus, which the correction of a negative remainder still needs.
    BN_CTX_scope scope(ctx);
    BN_NUM* t = scope.take();
    return t && BN_NUM_nonneg_mod(t, num, m, ctx) && BN_NUM_copy(rem, t) ? 1 : 0;
}

// The product is built in scratch, so r may be one of the factors. With factors of opposite sign
// the result can be negative, as in BN_NUM_mod.
int BN_NUM_mod_mul(BN_NUM* r, const BN_NUM* a, const BN_NUM* b, const BN_NUM* m, BN_CTX* ctx) {
    BN_CTX_scope scope(ctx);
    BN_NUM* t = scope.take();
    if (!t) return 0;
    if (!(a == b ? BN_NUM_sqr(t, a, ctx) : BN_NUM_mul(t, a, b, ctx))) return 0;
    return BN_NUM_mod(r, t, m, ctx);
}
