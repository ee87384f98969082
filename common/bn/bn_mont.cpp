// Montgomery arithmetic for odd moduli, exponent recoding into window codes, the toolkit's own
// Montgomery exponentiation and its two-base form, the modular inverse and the gcd.
#include <cstring>

#include "common/bn/bn.h"
#include "common/bn/bn_word_exp.h"
#include "common/bn/bn_local.h"

// ---------------------------------------------------------------------------------------------
// Montgomery state

BN_MONT_STATE* BN_MONT_new() {
    auto* m = static_cast<BN_MONT_STATE*>(bn_detail::alloc(sizeof(BN_MONT_STATE)));
    if (!m) return nullptr;
    BN_MONT_init(m);
    // Bit 0 of flags marks a heap state. BN_MONT_free gives back the struct only when it is set,
    // so a state on the stack that went through BN_MONT_init loses just its numbers.
    m->flags = 1;
    return m;
}

// Leaves word_mode at 0, which BN_MONT_mul and BN_MONT_from take as not ready and answer with 0. A
// stack state needs this call before BN_MONT_free can look at its flags.
void BN_MONT_init(BN_MONT_STATE* mont) {
    mont->word_mode = 0;
    mont->reserved = 0;
    mont->words = 0;
    BN_NUM_init(&mont->RR);
    BN_NUM_init(&mont->N);
    BN_NUM_init(&mont->reserved_num);
    mont->minv = 0;
    mont->flags = 0;
}

void BN_MONT_free(BN_MONT_STATE* mont) {
    if (!mont) return;
    BN_NUM_wipe_free(&mont->RR);
    BN_NUM_wipe_free(&mont->N);
    BN_NUM_wipe_free(&mont->reserved_num);
    mont->minv = 0;
    mont->words = 0;
    mont->word_mode = 0;
    if (mont->flags & 1) bn_detail::release(mont);
}

// Gives -n0^-1 mod 2^32 for odd n0. The good bits go 3, 6, 12, 24, 48, so four steps pass the 32
// needed. For n0 = 3 the result is 0x55555555, and 3 * 0x55555555 = 0xFFFFFFFF, which is -1.
uint32_t bn_word_neg_inverse(uint32_t n0) {
    uint32_t inv = n0;  // right in the low 3 bits for odd n0; each step doubles the good bits
    for (int i = 0; i < 4; ++i) inv *= 2 - n0 * inv;
    return 0u - inv;
}

// Finds the inverse of 2^32 modulo a, not of a modulo 2^32, by Euclid's algorithm with t0 and t1
// as the running factors of 2^32 mod a. For a = 7 that remainder is 4 and the result is 2, since 4
// * 2 = 8 = 1 mod 7. Even values, 0 and 1 give 0.
uint32_t bn_word_inverse(uint32_t a) {
    if (a <= 1 || !(a & 1)) return 0;
    uint64_t r0 = a, r1 = (uint64_t(1) << 32) % a;
    int64_t t0 = 0, t1 = 1;
    while (r1) {
        uint64_t q = r0 / r1;
        uint64_t r2 = r0 - q * r1;
        int64_t t2 = t0 - int64_t(q) * t1;
        r0 = r1;
        r1 = r2;
        t0 = t1;
        t1 = t2;
    }
    if (r0 != 1) return 0;
    // The factor may end negative but stays smaller than a in size, so one addition brings it into
    // range.
    if (t0 < 0) t0 += a;
    return uint32_t(t0);
}

// Writing n for the word count of N and R for 2^(32n), this prepares what a reduction needs: N
// without its sign, minv from its lowest word, and RR = R^2 mod N.
int BN_MONT_set(BN_MONT_STATE* mont, const BN_NUM* modulus, BN_CTX* ctx) {
    // Montgomery reduction needs an odd modulus; an even one has no -N^-1 mod 2^32.
    if (!BN_NUM_is_odd(modulus)) return 0;
    BN_CTX_scope scope(ctx);
    BN_NUM* t = scope.take();
    if (!t) return 0;
    if (!BN_NUM_copy(&mont->N, modulus)) return 0;
    mont->N.negative = 0;
    int32_t n = mont->N.top;
    mont->words = n;
    mont->minv = bn_word_neg_inverse(mont->N.words[0]);
    BN_NUM_zero(t);
    // 2^(64n) is R^2. One BN_MONT_mul of x by RR therefore gives x * R mod N, the Montgomery form
    // of x, with no further division.
    if (!BN_NUM_set_bit(t, 64 * n) || !BN_NUM_mod(&mont->RR, t, &mont->N, ctx)) return 0;
    // The exponentiation hands RR.words to the word engine as n plain words, so a shorter RR needs
    // zeros above its top.
    if (!BN_NUM_expand_zero(&mont->RR, n)) return 0;
    mont->word_mode = 1;
    return 1;
}

// Computes a * b / R mod N. Only the word counts of the factors are checked, not their size
// against N: the result is below N when a * b < N * R, which holds if both factors are already
// reduced.
int BN_MONT_mul(BN_NUM* r, const BN_NUM* a, const BN_NUM* b, BN_MONT_STATE* mont, BN_CTX* ctx) {
    int32_t n = mont->words;
    if (!mont->word_mode || a->top > n || b->top > n || a->negative || b->negative) return 0;
    if (a->top == 0 || b->top == 0) {
        BN_NUM_zero(r);
        return 1;
    }
    BN_CTX_scope scope(ctx);
    BN_NUM* t = scope.take();
    BN_NUM* tmp = scope.take();
    if (!t || !tmp || !bn_expand2(t, 2 * n) || !bn_expand2(tmp, 2 * n)) return 0;
    // The product fills only a->top + b->top words, while the reduction reads all 2n, so the rest
    // has to be zero.
    std::memset(t->words, 0, size_t(2 * n) * sizeof(uint32_t));
    // Squaring is chosen by pointer, so two separate numbers of equal value take the general
    // product.
    if (a == b) {
        if (a->top == 8) {
            bn_words_sqr_comba8(t->words, a->words);
        } else {
            bn_words_sqr_normal(t->words, a->words, a->top, tmp->words);
        }
    } else if (a->top == 8 && b->top == 8) {
        bn_words_mul_comba8(t->words, a->words, b->words);
    } else {
        bn_words_mul_normal(t->words, a->words, a->top, b->words, b->top);
    }
    // r is first touched here, once the product stands in t, so r may be the same number as a or
    // b.
    if (!bn_expand2(r, n)) return 0;
    bn_words_mont_reduce(r->words, t->words, mont->N.words, n, mont->minv);
    r->top = n;
    r->negative = 0;
    bn_normalise(r);
    return 1;
}

// Divides by R, taking a value out of Montgomery form. It is the reduction half of BN_MONT_mul,
// run on a itself instead of on a product.
int BN_MONT_from(BN_NUM* r, const BN_NUM* a, BN_MONT_STATE* mont, BN_CTX* ctx) {
    int32_t n = mont->words;
    if (!mont->word_mode || n == 0 || mont->N.top == 0) return 0;
    BN_CTX_scope scope(ctx);
    BN_NUM* t = scope.take();
    if (!t) return 0;
    // The reduction takes at most 2n words and knows no sign, so a longer or negative value is
    // first brought into [0, N).
    if (a->negative || a->top > 2 * n) {
        if (!BN_NUM_nonneg_mod(t, a, &mont->N, ctx)) return 0;
    } else if (!BN_NUM_copy(t, a)) {
        return 0;
    }
    // The reduction overwrites its input, hence the copy in t, and reads 2n words whatever the top
    // of t is.
    if (!BN_NUM_expand_zero(t, 2 * n) || !bn_expand2(r, n)) return 0;
    bn_words_mont_reduce(r->words, t->words, mont->N.words, n, mont->minv);
    r->top = n;
    r->negative = 0;
    bn_normalise(r);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Exponent recoding

namespace {

// Fixed codes of the common public exponents 3, 17 and 65537 (one-bit windows).
const uint8_t kCode3[10] = {0, 8, 1, 1, 1, 1, 1, 0, 0, 0};
// After the four header bytes come the pairs (1, 4), (1, 0) and the terminator: load g, square
// four times to g^16, then multiply by the plain base, which gives g^17 already out of Montgomery
// form.
const uint8_t kCode17[10] = {0, 8, 1, 1, 1, 4, 1, 0, 0, 0};
const uint8_t kCode65537[10] = {0, 8, 1, 1, 1, 16, 1, 0, 0, 0};

// The width follows the word count, not the exact bit length: one word gives 1, two or three give
// 3, four to seven give 4, eight or more give 5. A wider window means fewer multiplications but a
// table of 2^(w-1) odd powers.
int window_width(const BN_NUM* e) {
    if (e->top == 1) return 1;
    int32_t bits = 32 * e->top;
    if (bits >= 256) return 5;
    if (bits >= 128) return 4;
    return 3;
}

// Walks the exponent from bit 0 and calls emit(digit, count) for each pair in reverse reading
// order (least significant window first, each window's (0, 255) run after its own pair).
template <class Emit>
void walk_windows(const BN_NUM* e, int w, Emit emit) {
    // pending counts the positions from the start of the previous, lower window up to pos, or from
    // bit 0 for the first window. That is the number of squarings due after this window's digit.
    // For e = 22 (binary 10110) and w = 3 the calls are (3, 1) and (1, 3).
    int32_t bits = BN_NUM_bit_count(e);
    uint32_t pending = 0;
    for (int32_t pos = 0; pos < bits;) {
        if (!BN_NUM_test_bit(e, pos)) {
            ++pos;
            ++pending;
            continue;
        }
        uint32_t digit = 0;
        // A window starts at a set bit, so its digit is odd and the table needs odd powers only.
        // The highest window may reach past the last bit, where the test has to read 0.
        for (int i = w - 1; i >= 0; --i) digit = digit << 1 | uint32_t(BN_NUM_test_bit(e, pos + i));
        emit(digit, pending % 256);
        for (uint32_t k = pending / 256; k > 0; --k) emit(0, 255);
        pos += w;
        pending = uint32_t(w);
    }
}

}  // namespace

int32_t bn_exp_code_bound(int32_t exponent_words, int w) {
    // Windows start at set bits at least w apart; each 256 positions of distance add one
    // (0, 255) pair; one terminator.
    int32_t bits = 32 * exponent_words;
    // For eight words and w = 5 this is 52 + 1 + 1 = 54 pairs, or 108 bytes after the header.
    int32_t pairs = (bits + w - 1) / w + bits / 256 + 1;
    return BN_EXP_CODE_HEADER + 2 * pairs;
}

// The walk runs from the low end but the code is read from the high end, so the first pass counts
// the pairs and the second fills them in backwards. For e = 22 and w = 3 the bytes are 1, 3, 3, 1,
// 0, 0, read as (g^8 * g^3)^2 = g^22. The buffer must hold 2 * (pairs + 1) bytes.
int32_t bn_exp_recode_windows(uint8_t* out, const BN_NUM* e, int w) {
    if (w < 1 || w > 6) return 0;
    int32_t pairs = 0;
    walk_windows(e, w, [&](uint32_t, uint32_t) { ++pairs; });
    int32_t at = pairs;
    walk_windows(e, w, [&](uint32_t d, uint32_t s) {
        --at;
        out[2 * at] = uint8_t(d);
        out[2 * at + 1] = uint8_t(s);
    });
    out[2 * pairs] = 0;
    out[2 * pairs + 1] = 0;
    return 2 * (pairs + 1);
}

// The code it hands out is either a constant table or bytes inside a scratch number of ctx. The
// caller must not free it and may use it only until that scratch number is written again. A zero
// or negative exponent gives 0.
int32_t bn_exp_recode(const BN_NUM* e, const uint8_t** code, void*, BN_CTX* ctx) {
    if (e->top == 0 || e->negative) return 0;
    if (e->top == 1) {
        const uint8_t* fixed = nullptr;
        if (e->words[0] == 3) fixed = kCode3;
        if (e->words[0] == 17) fixed = kCode17;
        if (e->words[0] == 65537) fixed = kCode65537;
        if (fixed) {
            *code = fixed;
            return 10;
        }
    }
    int w = window_width(e);
    int32_t bound = bn_exp_code_bound(e->top, w);
    BN_NUM* area = BN_CTX_at(ctx, 0);
    if (!area || !bn_expand2(area, (bound + 3) / 4)) return 0;
    // The number serves as a plain byte buffer, so its value is set to zero and the bytes do not
    // count as digits.
    BN_NUM_zero(area);
    auto* bytes = reinterpret_cast<uint8_t*>(area->words);
    int32_t length = BN_EXP_CODE_HEADER + bn_exp_recode_windows(bytes + BN_EXP_CODE_HEADER, e, w);
    // The header holds the length less its own two bytes, high byte first, then the window width
    // and the number of odd powers. exp_mont_body sizes its table from that last byte.
    bytes[0] = uint8_t((length - 2) >> 8);
    bytes[1] = uint8_t(length - 2);
    bytes[2] = uint8_t(w);
    bytes[3] = uint8_t(1u << (w - 1));
    *code = bytes;
    return length;
}

// Joins the (0, 255) runs with the pair after them. A distance of 600 is stored as two runs and a
// count of 88, and read back as 2 * 256 + 88. The result is false both at the terminator and when
// the bytes run out.
bool BN_EXP_READER::next(uint32_t& digit, uint32_t& count) {
    uint32_t runs = 0;
    while (end - p >= 2) {
        uint32_t d = p[0], s = p[1];
        p += 2;
        if (d == 0 && s == 255) {
            ++runs;
            continue;
        }
        if (d == 0) return false;  // the terminator
        digit = d;
        count = 256 * runs + s;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Exponentiation

namespace {

// Modulo 1 the only residue is 0, so even an empty product is 0 there.
int set_one_mod(BN_NUM* r, const BN_NUM* m) {
    if (BN_NUM_is_word(m, 1)) {
        BN_NUM_zero(r);
        return 1;
    }
    return BN_NUM_set_word(r, 1);
}

int exp_mont_body(BN_NUM* r, const BN_NUM* x, const BN_NUM* e, BN_MONT_STATE* mont, BN_CTX* ctx,
                  BN_PROGRESS_CB* cb) {
    BN_CTX_scope scope(ctx);
    const uint8_t* code = nullptr;
    int32_t length = bn_exp_recode(e, &code, nullptr, ctx);
    // The recoder may have put the code in a scratch number without taking it. The take here is
    // meant to claim that number before the later ones ask for space.
    if (length < BN_EXP_CODE_HEADER + 2 || !scope.take()) return 0;
    const BN_NUM* N = &mont->N;
    int n = mont->words;
    const uint32_t* g0 = x->words;
    // A smaller top word at equal length proves x < N without a full compare, and x is then used
    // in place. Every other case, including equal top words, goes through a division and is padded
    // to n words.
    if (!(x->top == n && !x->negative && x->words[n - 1] < N->words[n - 1])) {
        BN_NUM* g = scope.take();
        if (!g || !BN_NUM_nonneg_mod(g, x, N, ctx) || !BN_NUM_expand_zero(g, n)) return 0;
        g0 = g->words;
    }
    uint32_t powers = code[3];
    BN_NUM* area = scope.take();
    // One block holds it all: two work areas of 2n words for the arithmetic, n words for the
    // result, and the table of powers from 5n on.
    if (!area || !bn_expand2(area, 5 * n + bn_word_exp_area(n, powers))) return 0;
    uint32_t* w = area->words;
    uint32_t* result = w + 4 * n;
    BnGenericArith arith{N->words, n, mont->minv, w, w + 2 * n};
    // Asked before each group of squarings. A nonzero answer from the callback or the stop flag in
    // ctx ends the walk, and the caller gets 0.
    auto stop = [&](int32_t step) {
        return BN_progress(cb, BN_EVENT_EXP_STEP, step) != 0 || (ctx->flags & BN_CTX_FLAG_STOP);
    };
    BnExpWalk status = bn_word_exp(arith, code, length, g0, mont->RR.words, w + 5 * n, n, result, stop);
    if (status != BnExpWalk::done && status != BnExpWalk::converted) return 0;
    // r is written only after the walk has succeeded, so it may share storage with x, and a
    // stopped run leaves it alone.
    if (!bn_expand2(r, n)) return 0;
    std::memcpy(r->words, result, size_t(n) * sizeof(uint32_t));
    r->top = n;
    r->negative = 0;
    bn_normalise(r);
    return 1;
}

}  // namespace

// A state passed in must have been set for this same m, since the main path reads the modulus from
// mont->N and not from m.
int BN_mod_exp_mont(BN_NUM* r, const BN_NUM* x, const BN_NUM* e, const BN_NUM* m, BN_CTX* ctx,
                    BN_MONT_STATE* mont) {
    if (!BN_NUM_is_odd(m) || e->negative) return 0;
    if (x->top == 0) {
        BN_NUM_zero(r);
        return 1;
    }
    if (e->top == 0) return set_one_mod(r, m);
    if (BN_NUM_is_word(e, 1)) return BN_NUM_nonneg_mod(r, x, m, ctx);
    BN_MONT_STATE local;
    // Done even when the caller brings a state, because every later exit frees local.
    BN_MONT_init(&local);
    if (!mont) {
        if (!BN_MONT_set(&local, m, ctx)) {
            BN_MONT_free(&local);
            return 0;
        }
        mont = &local;
    }
    BN_PROGRESS_CB* cb = ctx->progress;
    int ok = exp_mont_body(r, x, e, mont, ctx, cb);
    // Step -1 tells the callback that the walk is over. A nonzero answer still fails the call,
    // although r may already hold the power.
    if (cb && BN_progress(cb, BN_EVENT_EXP_STEP, -1) != 0) ok = 0;
    BN_MONT_free(&local);
    return ok;
}

// Computes a1^p1 * a2^p2 mod m with one shared chain of squarings. table[4 * i + j] holds a1^i *
// a2^j in Montgomery form for i and j up to 3, so one multiplication serves two bits of both
// exponents.
int BN_MOD_EXP2_MONT(BN_NUM* r, const BN_NUM* a1, const BN_NUM* p1, const BN_NUM* a2,
                     const BN_NUM* p2, const BN_NUM* m, BN_CTX* ctx, BN_MONT_STATE* mont) {
    if (!BN_NUM_is_odd(m) || p1->negative || p2->negative) return 0;
    if (p1->top == 0 && p2->top == 0) return set_one_mod(r, m);
    BN_CTX_scope scope(ctx);
    BN_NUM* x = scope.take();
    BN_NUM* acc = scope.take();
    if (!x || !acc) return 0;
    BN_MONT_STATE local;
    BN_MONT_init(&local);
    BN_NUM* table[16] = {};
    int ok = 0;
    // The work sits in a lambda so that each failure can simply return and still reach the cleanup
    // of the table and the local state below.
    auto run = [&]() -> int {
        if (!mont) {
            if (!BN_MONT_set(&local, m, ctx)) return 0;
            mont = &local;
        }
        const BN_NUM* N = &mont->N;
        const BN_NUM* RR = &mont->RR;
        for (auto& t : table) {
            if (!(t = BN_new())) return 0;
        }
        // Bases in Montgomery form: T[1] = a2, T[4] = a1.
        if (!BN_NUM_nonneg_mod(x, a1, N, ctx) || !BN_MONT_mul(table[4], x, RR, mont, ctx)) return 0;
        if (!BN_NUM_nonneg_mod(x, a2, N, ctx) || !BN_MONT_mul(table[1], x, RR, mont, ctx)) return 0;
        if (!BN_MONT_mul(table[5], table[4], table[1], mont, ctx)) return 0;
        // Rows 2 and 3 get their first two entries from the row above times a1; the rest of each
        // row grows by a2. table[0] is never filled, and never read, because a window opens only
        // where one of the exponents has a set bit.
        for (int i = 0; i < 4; ++i) {
            if (i >= 2 && (!BN_MONT_mul(table[4 * i], table[4 * (i - 1)], table[4], mont, ctx) ||
                           !BN_MONT_mul(table[4 * i + 1], table[4 * (i - 1) + 1], table[4], mont, ctx)))
                return 0;
            for (int j = 2; j < 4; ++j) {
                if (!BN_MONT_mul(table[4 * i + j], table[4 * i + j - 1], table[1], mont, ctx)) return 0;
            }
        }
        // Multiplying 1 by RR leaves R mod N, which is 1 in Montgomery form.
        if (!BN_MONT_mul(acc, BN_NUM_one(), RR, mont, ctx)) return 0;
        bool initial = true;
        int32_t b1 = BN_NUM_bit_count(p1), b2 = BN_NUM_bit_count(p2);
        // For p1 = 5 and p2 = 3 the window at bits 2 and 1 gives d1 = 2, d2 = 1 and picks
        // table[9]. Bit 0 is left alone with taken = 1, so one squaring and table[5] follow: (a1^2
        // * a2)^2 * a1 * a2 = a1^5 * a2^3.
        for (int32_t i = (b1 > b2 ? b1 : b2) - 1; i >= 0;) {
            int h1 = BN_NUM_test_bit(p1, i), h2 = BN_NUM_test_bit(p2, i);
            if (!h1 && !h2) {
                if (!initial && !BN_MONT_mul(acc, acc, acc, mont, ctx)) return 0;
                --i;
                continue;
            }
            int taken = i > 0 ? 2 : 1;
            int d1 = h1, d2 = h2;
            if (taken == 2) {
                d1 = d1 << 1 | BN_NUM_test_bit(p1, i - 1);
                d2 = d2 << 1 | BN_NUM_test_bit(p2, i - 1);
            }
            // Until the first multiplication acc is still one, so squaring it would be wasted
            // work.
            for (int k = 0; !initial && k < taken; ++k) {
                if (!BN_MONT_mul(acc, acc, acc, mont, ctx)) return 0;
            }
            if (!BN_MONT_mul(acc, acc, table[4 * d1 + d2], mont, ctx)) return 0;
            initial = false;
            i -= taken;
        }
        return BN_MONT_from(r, acc, mont, ctx);
    };
    ok = run();
    for (auto* t : table) BN_NUM_wipe_free(t);
    BN_MONT_free(&local);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Inverse and gcd

BN_NUM* BN_mod_inverse(BN_NUM* r, const BN_NUM* a, const BN_NUM* n, BN_CTX* ctx) {
    if (n->top == 0) return nullptr;
    BN_CTX_scope scope(ctx);
    BN_NUM* A = scope.take();
    BN_NUM* B = scope.take();
    BN_NUM* X = scope.take();
    BN_NUM* D = scope.take();
    BN_NUM* M = scope.take();
    BN_NUM* Y = scope.take();
    // Testing the last take alone relies on takes that keep failing once one has failed.
    if (!Y) return nullptr;
    if (!BN_NUM_nonneg_mod(A, a, n, ctx) || !BN_NUM_copy(B, n)) return nullptr;
    B->negative = 0;
    BN_NUM_zero(X);
    if (!BN_NUM_set_word(Y, 1)) return nullptr;
    // The factors stay nonnegative and sign carries their alternation. At the top of each round
    // sign * Y * a = A and -sign * X * a = B, both modulo n.
    int sign = 1;
    // For a = 3 and n = 7 the quotients are 0, 2 and 3. The loop ends with A = 1, Y = 2 and sign =
    // -1, so the inverse is 7 - 2 = 5, and 3 * 5 = 15 = 1 mod 7.
    while (B->top != 0) {
        // (D, M) = A div B; T = D*X + Y, built in D; then A <- B, B <- M, Y <- X, X <- T.
        if (!BN_div(D, M, A, B, ctx) || !BN_NUM_mul(D, D, X, ctx) || !BN_NUM_add(D, D, Y))
            return nullptr;
        BN_NUM* old_a = A;
        A = B;
        B = M;
        M = old_a;
        BN_NUM* old_y = Y;
        Y = X;
        X = D;
        D = old_y;
        sign = -sign;
    }
    if (sign < 0 && !BN_usub(Y, n, Y)) return nullptr;  // Y = n - Y, with 0 <= Y <= n
    // A now holds the gcd of a and n; an inverse exists only when it is 1.
    if (!BN_NUM_is_word(A, 1)) return nullptr;
    BN_NUM* made = nullptr;
    // With a null r the result is a new number that belongs to the caller; made remembers it so
    // that a failure frees that one and not a number of the caller's.
    if (!r) r = made = BN_new();
    if (!r || !BN_NUM_nonneg_mod(r, Y, n, ctx)) {
        BN_NUM_free(made);
        return nullptr;
    }
    return r;
}

int BN_NUM_gcd(BN_NUM* r, const BN_NUM* a, const BN_NUM* b, BN_CTX* ctx) {
    BN_CTX_scope scope(ctx);
    BN_NUM* x = scope.take();
    BN_NUM* y = scope.take();
    if (!y) return 0;
    // Only the local pointers are swapped, to start with the larger magnitude in x. The work is
    // done on copies, so a and b keep their values.
    if (BN_NUM_compare_magnitude(a, b) < 0) {
        const BN_NUM* t = a;
        a = b;
        b = t;
    }
    if (!BN_NUM_copy(x, a) || !BN_NUM_copy(y, b)) return 0;
    x->negative = y->negative = 0;
    int32_t shared = 0;
    // Binary halving with x >= y.
    while (y->top != 0) {
        bool x_odd = BN_NUM_is_odd(x), y_odd = BN_NUM_is_odd(y);
        if (x_odd && y_odd) {
            // The difference of two odd numbers is even, and the gcd is odd here, so halving loses
            // nothing. For 18 and 12 the pairs run (9, 6) with shared = 1, (9, 3), (3, 3), (3, 0),
            // and 3 shifted left by 1 gives 6.
            if (!BN_usub(x, x, y) || !BN_NUM_shift_right1(x, x)) return 0;
        } else if (x_odd) {
            if (!BN_NUM_shift_right1(y, y)) return 0;
        } else if (y_odd) {
            if (!BN_NUM_shift_right1(x, x)) return 0;
        } else {
            if (!BN_NUM_shift_right1(x, x) || !BN_NUM_shift_right1(y, y)) return 0;
            ++shared;
            // Halving both keeps x >= y, so the order check can be skipped.
            continue;
        }
        if (BN_NUM_compare_magnitude(x, y) < 0) {
            BN_NUM* t = x;
            x = y;
            y = t;
        }
    }
    // Puts back the factors of two that both numbers had. If one input is zero the loop never runs
    // and the result is the magnitude of the other.
    return BN_NUM_shift_left(r, x, shared);
}
