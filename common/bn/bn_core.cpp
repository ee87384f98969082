// The number record, its storage, the scratch context, conversions, comparison, bit access,
// shifts, addition and subtraction.
#include "common/bn/bn.h"

#include <cstring>

#include "base/wipe.h"
#include "common/bn/bn_local.h"
#include "common/mem/mem.h"

using bn_detail::hi;
using bn_detail::lo;

namespace bn_detail {

// Provides storage and basic arithmetic for signed integers kept as a magnitude in 32-bit words
// plus a sign flag. Growth goes through bn_expand2, which moves the used words to a new array and
// wipes the old one. Most operations work on magnitudes first, settle the sign and then drop
// leading zero words; comparison, bit counts and the borrow loops depend on that normal form. Sums
// and shifts may write over an operand, because word pointers are read after growth and each word
// is read before it is overwritten. The scratch context is a fixed set of such numbers.
void* alloc(size_t size) { return MEM_alloc(size ? size : 1); }
void release(void* p) { MEM_free(p); }

}  // namespace bn_detail

namespace {

// Allocates one word more than asked for. The allocated field records n, so this extra word is not
// counted as capacity.
uint32_t* new_words(int32_t n) {
    return static_cast<uint32_t*>(bn_detail::alloc((size_t(n) + 1) * sizeof(uint32_t)));
}

// Releases an owned word array after wiping it: numbers hold keys and exponents.
void drop_words(BN_NUM* a) {
    if (a->words && !(a->flags & BN_FLAG_FOREIGN_WORDS)) {
        base::secure_wipe(a->words, (size_t(a->allocated) + 1) * sizeof(uint32_t));
        bn_detail::release(a->words);
    }
    // A foreign array is only forgotten here; its owner still has to free it.
    a->words = nullptr;
    a->top = a->allocated = 0;
}

}  // namespace

int BN_progress(BN_PROGRESS_CB* cb, int event, int32_t counter) {
    return cb && cb->callback ? cb->callback(cb, event, counter) : 0;
}

BN_NUM* BN_new() {
    auto* a = static_cast<BN_NUM*>(bn_detail::alloc(sizeof(BN_NUM)));
    if (!a) return nullptr;
    BN_NUM_init(a);
    a->flags = BN_FLAG_ALLOCATED;
    return a;
}

void BN_NUM_init(BN_NUM* a) { std::memset(a, 0, sizeof(*a)); }

void BN_NUM_free(BN_NUM* a) {
    if (!a) return;
    drop_words(a);
    a->negative = 0;
    // The mark is set before the release and matters for records not made by BN_new, which outlive
    // this call with no words attached.
    a->flags |= BN_FLAG_FREED;
    if (a->flags & BN_FLAG_ALLOCATED) bn_detail::release(a);
}

// Clears the value but keeps the array for reuse. The whole capacity is wiped, since words above
// top may hold parts of earlier values.
void BN_NUM_wipe(BN_NUM* a) {
    if (a->words) base::secure_wipe(a->words, size_t(a->allocated) * sizeof(uint32_t));
    BN_NUM_zero(a);
}

void BN_NUM_wipe_free(BN_NUM* a) {
    if (!a) return;
    BN_NUM_wipe(a);
    BN_NUM_free(a);
}

// Makes room for n words without changing the value; null means failure and leaves the number as
// it was. Foreign arrays pass while n fits but are never grown.
BN_NUM* bn_expand2(BN_NUM* a, int32_t n) {
    if (n <= a->allocated) return a;
    if (a->flags & BN_FLAG_FOREIGN_WORDS) return nullptr;
    if (n > (1 << 26)) return nullptr;  // 2^31 bits: far beyond any operand of the toolkit
    uint32_t* w = new_words(n);
    if (!w) return nullptr;
    if (a->top > 0) std::memcpy(w, a->words, size_t(a->top) * sizeof(uint32_t));
    // drop_words sets top to 0, so it is saved first and restored with the new array.
    int32_t top = a->top;
    drop_words(a);
    a->words = w;
    a->top = top;
    a->allocated = n;
    return a;
}

// Zeroes the words from top up to n but leaves top alone. The caller raises top once it has stored
// something there.
BN_NUM* BN_NUM_expand_zero(BN_NUM* a, int32_t n) {
    if (a->top >= n) return a;
    if (!bn_expand2(a, n)) return nullptr;
    std::memset(a->words + a->top, 0, size_t(n - a->top) * sizeof(uint32_t));
    return a;
}

void bn_normalise(BN_NUM* a) {
    while (a->top > 0 && a->words[a->top - 1] == 0) --a->top;
    if (a->top == 0) a->negative = 0;
}

// Copies value and sign but not flags, so dst keeps its own ownership of record and words.
BN_NUM* BN_NUM_copy(BN_NUM* dst, const BN_NUM* src) {
    if (dst == src) return dst;
    if (!bn_expand2(dst, src->top)) return nullptr;
    if (src->top > 0) std::memcpy(dst->words, src->words, size_t(src->top) * sizeof(uint32_t));
    dst->top = src->top;
    dst->negative = src->top ? src->negative : 0;
    if (dst->top == 0 && dst->words) dst->words[0] = 0;
    return dst;
}

BN_NUM* BN_NUM_dup(const BN_NUM* a) {
    BN_NUM* r = BN_new();
    if (r && !BN_NUM_copy(r, a)) {
        BN_NUM_free(r);
        return nullptr;
    }
    return r;
}

int32_t BN_NUM_compare_magnitude(const BN_NUM* a, const BN_NUM* b) {
    // Valid only for normalised numbers, where more words means a larger magnitude. The result can
    // be any difference of word counts, so callers should test its sign, not compare with 1.
    if (a->top != b->top) return a->top - b->top;
    for (int32_t i = a->top - 1; i >= 0; --i) {
        if (a->words[i] != b->words[i]) return a->words[i] > b->words[i] ? 1 : -1;
    }
    return 0;
}

int BN_NUM_compare(const BN_NUM* a, const BN_NUM* b) {
    // A null sorts after any number, and two nulls are equal.
    if (!a || !b) return a ? -1 : (b ? 1 : 0);
    if (a->negative != b->negative) return a->negative ? -1 : 1;
    int32_t c = BN_NUM_compare_magnitude(a, b);
    int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
    // For two negative numbers the larger magnitude is the smaller value, so the order flips.
    return a->negative ? -s : s;
}

bool BN_NUM_is_word(const BN_NUM* a, uint32_t w) {
    if (w == 0) return a->top == 0;
    return a->top == 1 && !a->negative && a->words[0] == w;
}

namespace {

// Bit length of every byte value.
struct ByteBits {
    uint8_t v[256];
    constexpr ByteBits() : v() {
        // Halving drops one bit, so each entry is one more than that of i / 2: v[5] = v[2] + 1 =
        // v[1] + 2 = 3.
        for (int i = 1; i < 256; ++i) v[i] = uint8_t(v[i / 2] + 1);
    }
};
constexpr ByteBits byte_bits_table;

}  // namespace

int bn_word_bit_count(uint32_t w) {
    const uint8_t* byte_bits = byte_bits_table.v;
    if (w >> 24) return 24 + byte_bits[w >> 24];
    if (w >> 16) return 16 + byte_bits[w >> 16];
    if (w >> 8) return 8 + byte_bits[w >> 8];
    return byte_bits[w];
}

int32_t BN_NUM_bit_count(const BN_NUM* a) {
    if (a->top == 0) return 0;
    // Every word below the top one counts in full: words {0, 5} give 32 + 3 = 35 bits.
    return 32 * (a->top - 1) + bn_word_bit_count(a->words[a->top - 1]);
}

// Writes the magnitude big-endian without leading zeros and returns the byte count; out must have
// room for that many. 0x10203 has 17 bits, giving the 3 bytes 01 02 03. Zero writes nothing, and
// the sign is not stored.
int32_t BN_NUM_to_bytes(const BN_NUM* a, uint8_t* out) {
    int32_t n = (BN_NUM_bit_count(a) + 7) / 8;
    for (int32_t i = 0; i < n; ++i) {
        int32_t k = n - 1 - i;  // byte index from the least significant end
        out[i] = uint8_t(a->words[k / 4] >> (8 * (k % 4)));
    }
    return n;
}

// Reads big-endian bytes into a, or into a new number when a is null, which the caller then owns.
BN_NUM* BN_NUM_from_bytes(const uint8_t* bytes, int32_t length, BN_NUM* a) {
    if (length < 0) return nullptr;
    BN_NUM* made = nullptr;
    if (!a) {
        a = made = BN_new();
        if (!a) return nullptr;
    }
    if (length == 0) {
        BN_NUM_zero(a);
        return a;
    }
    // Counted in 64 bits: a length near 2^31 is refused by the expansion, not wrapped.
    const auto words = static_cast<int32_t>((int64_t{length} + 2 + 3) / 4);
    if (!bn_expand2(a, words)) {
        // made is null when the caller supplied the number, so only a record created here is
        // freed.
        BN_NUM_free(made);
        return nullptr;
    }
    int32_t used = (length + 3) / 4;
    // The loop below ORs bytes into place, so the words must start at zero.
    std::memset(a->words, 0, size_t(used) * sizeof(uint32_t));
    for (int32_t i = 0; i < length; ++i) {
        int32_t k = length - 1 - i;
        a->words[k / 4] |= uint32_t(bytes[i]) << (8 * (k % 4));
    }
    a->top = used;
    bn_normalise(a);
    return a;
}

int BN_NUM_set_word(BN_NUM* a, uint32_t w) {
    if (!bn_expand2(a, a->allocated == 0 ? 2 : 1)) return 0;
    a->words[0] = w;
    a->top = w ? 1 : 0;
    a->negative = 0;
    return 1;
}

// A value too large for one word gives 0xFFFFFFFF, which a genuine one-word value can also give.
// The sign is ignored.
uint32_t BN_NUM_get_word(const BN_NUM* a) {
    if (a->top > 1) return 0xFFFFFFFFu;
    return a->top ? a->words[0] : 0;
}

const BN_NUM* BN_NUM_one() {
    static uint32_t one_word[1] = {1};
    // The foreign-words flag keeps the shared static array from being grown or freed.
    static const BN_NUM one = {one_word, 1, 1, 0, BN_FLAG_FOREIGN_WORDS};
    return &one;
}

int BN_NUM_set_bit(BN_NUM* a, int32_t n) {
    if (n < 0) return 0;
    int32_t w = n / 32;
    if (!BN_NUM_expand_zero(a, w + 1)) return 0;
    // Words between the old top and w were zeroed by the expansion, so raising top exposes no
    // stale data. Bit 37 lands in word 1 as bit 5.
    if (a->top < w + 1) a->top = w + 1;
    a->words[w] |= 1u << (n % 32);
    return 1;
}

int BN_NUM_test_bit(const BN_NUM* a, int32_t n) {
    if (n < 0 || n / 32 >= a->top) return 0;
    return (a->words[n / 32] >> (n % 32)) & 1;
}

int BN_NUM_keep_low_bits(BN_NUM* a, int32_t n) {
    if (n < 0) return 0;
    int32_t w = n / 32, b = n % 32;
    // A number with no word at index w is left unchanged, and the answer is 0.
    if (w >= a->top) return 0;
    if (b == 0) {
        a->top = w;
    } else {
        a->top = w + 1;
        a->words[w] &= (1u << b) - 1;
    }
    bn_normalise(a);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Shifts

int BN_NUM_shift_left1(BN_NUM* r, const BN_NUM* a) {
    if (!bn_expand2(r, a->top + 1)) return 0;
    uint32_t carry = 0;
    int32_t top = a->top;
    for (int32_t i = 0; i < top; ++i) {
        uint32_t w = a->words[i];
        r->words[i] = (w << 1) | carry;
        carry = w >> 31;
    }
    r->words[top] = carry;
    // carry is 0 or 1, so it doubles as the number of extra words.
    r->top = top + int32_t(carry);
    r->negative = a->negative;
    bn_normalise(r);
    return 1;
}

int BN_NUM_shift_left(BN_NUM* r, const BN_NUM* a, int32_t n) {
    if (n < 0) return 0;
    if (n == 1) return BN_NUM_shift_left1(r, a);
    if (a->top == 0) {
        BN_NUM_zero(r);
        return 1;
    }
    int32_t nw = n / 32, nb = n % 32, top = a->top;
    if (!bn_expand2(r, top + nw + 1)) return 0;
    uint32_t* rw = r->words;
    const uint32_t* aw = a->words;  // may be r's words: write from the top down
    // Whole-word shifts are handled apart because the other branch would shift a 32-bit word by
    // 32, which is undefined.
    if (nb == 0) {
        for (int32_t i = top - 1; i >= 0; --i) rw[i + nw] = aw[i];
        rw[top + nw] = 0;
    } else {
        // For n = 36 (nw 1, nb 4) and the single word 0x80000001, this stores 8 in word 2; then
        // word 1 becomes 0x10 and word 0 becomes 0.
        rw[top + nw] = aw[top - 1] >> (32 - nb);
        for (int32_t i = top - 1; i > 0; --i) rw[i + nw] = (aw[i] << nb) | (aw[i - 1] >> (32 - nb));
        rw[nw] = aw[0] << nb;
    }
    for (int32_t i = 0; i < nw; ++i) rw[i] = 0;
    r->top = top + nw + 1;
    r->negative = a->negative;
    bn_normalise(r);
    return 1;
}

// Halves the magnitude and keeps the sign, so it rounds toward zero: -3 becomes -1.
int BN_NUM_shift_right1(BN_NUM* r, const BN_NUM* a) {
    if (a->top == 0) {
        BN_NUM_zero(r);
        return 1;
    }
    int32_t top = a->top;
    if (!bn_expand2(r, top)) return 0;
    for (int32_t i = 0; i < top; ++i) {
        uint32_t upper = i + 1 < top ? a->words[i + 1] << 31 : 0;
        r->words[i] = (a->words[i] >> 1) | upper;
    }
    r->top = top;
    r->negative = a->negative;
    bn_normalise(r);
    return 1;
}

int BN_NUM_shift_right(BN_NUM* r, const BN_NUM* a, int32_t n) {
    if (n < 0) return 0;
    if (n == 1) return BN_NUM_shift_right1(r, a);
    int32_t nw = n / 32, nb = n % 32;
    if (a->top <= nw) {
        BN_NUM_zero(r);
        return 1;
    }
    int32_t top = a->top - nw;
    if (!bn_expand2(r, top)) return 0;
    const uint32_t* aw = a->words + nw;  // may be r's words: write from the bottom up
    for (int32_t i = 0; i < top; ++i) {
        uint32_t w = aw[i] >> nb;
        // The nb test avoids an undefined shift by 32 when the shift is a whole number of words.
        if (nb && i + 1 < top) w |= aw[i + 1] << (32 - nb);
        r->words[i] = w;
    }
    r->top = top;
    r->negative = a->negative;
    bn_normalise(r);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Addition and subtraction

int BN_NUM_add_magnitudes(BN_NUM* r, const BN_NUM* a, const BN_NUM* b) {
    if (a->top < b->top) {
        const BN_NUM* t = a;
        a = b;
        b = t;
    }
    int32_t na = a->top, nb = b->top;
    if (!bn_expand2(r, na + 1)) return 0;
    uint32_t carry = bn_words_add(r->words, a->words, b->words, nb);
    int32_t i = nb;
    for (; i < na && carry; ++i) {
        uint32_t w = a->words[i] + 1;
        r->words[i] = w;
        carry = w == 0;
    }
    // In place, the words above the last carry are already right; otherwise they must be copied.
    if (r != a) {
        for (; i < na; ++i) r->words[i] = a->words[i];
    }
    r->words[na] = carry;
    r->top = na + int32_t(carry);
    if (r->top == 0) r->negative = 0;
    return 1;
}

// Computes |a| - |b| and needs |a| >= |b|. A failure found by the final borrow has already
// overwritten words of r. The caller sets the sign.
int BN_usub(BN_NUM* r, const BN_NUM* a, const BN_NUM* b) {
    int32_t na = a->top, nb = b->top;
    if (na < nb) return 0;
    if (!bn_expand2(r, na)) return 0;
    uint32_t borrow = bn_words_sub(r->words, a->words, b->words, nb);
    int32_t i = nb;
    for (; i < na && borrow; ++i) {
        uint32_t w = a->words[i];
        r->words[i] = w - 1;
        borrow = w == 0;
    }
    if (borrow) return 0;  // |a| < |b|: no magnitude to give
    if (r != a) {
        for (; i < na; ++i) r->words[i] = a->words[i];
    }
    r->top = na;
    bn_normalise(r);
    return 1;
}

namespace {

// r = sa*|a| + sb*|b| with the signs given as negative flags.
int signed_sum(BN_NUM* r, const BN_NUM* a, uint32_t a_neg, const BN_NUM* b, uint32_t b_neg) {
    // Equal signs add magnitudes. Otherwise the smaller is taken from the larger, whose sign wins:
    // 3 - 5 arrives as 3 and -5, gives magnitude 2 and takes the sign of -5. Signs come in by
    // value, so r may be either operand.
    if (a_neg == b_neg) {
        if (!BN_NUM_add_magnitudes(r, a, b)) return 0;
        r->negative = r->top ? a_neg : 0;
        return 1;
    }
    if (BN_NUM_compare_magnitude(a, b) < 0) {
        if (!BN_usub(r, b, a)) return 0;
        r->negative = r->top ? b_neg : 0;
    } else {
        if (!BN_usub(r, a, b)) return 0;
        r->negative = r->top ? a_neg : 0;
    }
    return 1;
}

}  // namespace

int BN_NUM_add(BN_NUM* r, const BN_NUM* a, const BN_NUM* b) {
    return signed_sum(r, a, a->negative ? 1 : 0, b, b->negative ? 1 : 0);
}

int BN_NUM_sub(BN_NUM* r, const BN_NUM* a, const BN_NUM* b) {
    // Subtraction adds b with its sign flipped; zero stays positive, since it never carries a
    // sign.
    return signed_sum(r, a, a->negative ? 1 : 0, b, (b->negative || b->top == 0) ? 0 : 1);
}

int BN_NUM_add_word(BN_NUM* a, uint32_t w) {
    if (w == 0) return 1;
    if (a->negative) {
        if (a->top > 1 || a->words[0] > w) {  // stays negative: |a| -= w
            a->negative = 0;
            int ok = BN_NUM_sub_word(a, w);
            a->negative = a->top ? 1 : 0;
            return ok;
        }
        // Here |a| <= w, so the sum is w - |a|: -3 plus 5 gives 2, and -5 plus 5 normalises to
        // zero.
        a->words[0] = w - a->words[0];
        a->negative = 0;
        bn_normalise(a);
        return 1;
    }
    // Room for a carry out of the top word is zeroed in advance, so the loop below stops there at
    // the latest: 0xFFFFFFFF + 1 becomes words {0, 1}.
    if (!BN_NUM_expand_zero(a, a->top + 1)) return 0;
    int32_t i = 0;
    uint64_t s = uint64_t(a->words[0]) + w;
    a->words[0] = lo(s);
    uint32_t carry = hi(s);
    for (i = 1; carry; ++i) {
        a->words[i] += 1;
        carry = a->words[i] == 0;
    }
    if (i > a->top) a->top = i;
    if (a->top == 0) a->top = 1;
    return 1;
}

int BN_NUM_sub_word(BN_NUM* a, uint32_t w) {
    if (w == 0) return 1;
    if (a->top == 0) {
        if (!BN_NUM_set_word(a, w)) return 0;
        a->negative = 1;
        return 1;
    }
    if (a->negative) {  // |a| += w, still negative
        // With the sign removed, BN_NUM_add_word takes its non-negative path and does not call
        // back here.
        a->negative = 0;
        int ok = BN_NUM_add_word(a, w);
        a->negative = 1;
        return ok;
    }
    if (a->top == 1 && a->words[0] < w) {
        a->words[0] = w - a->words[0];
        a->negative = 1;
        return 1;
    }
    uint32_t borrow = a->words[0] < w;
    a->words[0] -= w;
    // The value is at least w here, so a non-zero higher word ends the borrow before the loop
    // passes top.
    for (int32_t i = 1; borrow; ++i) {
        borrow = a->words[i] == 0;
        a->words[i] -= 1;
    }
    bn_normalise(a);
    return 1;
}

int BN_NUM_mul_word(BN_NUM* a, uint32_t w) {
    if (a->top == 0) return 1;
    if (w == 0) {
        BN_NUM_zero(a);
        return 1;
    }
    if (!bn_expand2(a, a->top + 1)) return 0;
    // The carry out of a multiplication by one word fits in a single word, so one spare word is
    // enough.
    uint32_t carry = bn_words_mul(a->words, a->words, a->top, w);
    if (carry) a->words[a->top++] = carry;
    return 1;
}

uint32_t BN_NUM_mod_word(const BN_NUM* a, uint32_t w) {
    if (w == 0) return 0xFFFFFFFFu;
    uint64_t r = 0;
    // The remainder stays below w < 2^32, so the shifted value fits in 64 bits. Words {5, 1} mod
    // 10: r is 1, then 4294967301 % 10 = 1.
    for (int32_t i = a->top - 1; i >= 0; --i) r = ((r << 32) | a->words[i]) % w;
    return uint32_t(r);
}

uint32_t BN_NUM_div_word_rem(BN_NUM* a, uint32_t w) {
    // No true remainder can be 0xFFFFFFFF, because it must be below w, so this marks division by
    // zero unambiguously.
    if (w == 0) return 0xFFFFFFFFu;
    uint64_t r = 0;
    for (int32_t i = a->top - 1; i >= 0; --i) {
        uint64_t cur = (r << 32) | a->words[i];
        // The previous remainder is below w, so each quotient digit fits in 32 bits.
        a->words[i] = uint32_t(cur / w);
        r = cur % w;
    }
    bn_normalise(a);
    return uint32_t(r);
}

// ---------------------------------------------------------------------------------------------
// Scratch context

BN_CTX* BN_CTX_new() {
    auto* ctx = static_cast<BN_CTX*>(bn_detail::alloc(sizeof(BN_CTX)));
    if (!ctx) return nullptr;
    BN_CTX_init(ctx);
    ctx->flags = BN_CTX_FLAG_ALLOCATED;
    return ctx;
}

void BN_CTX_init(BN_CTX* ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

void BN_CTX_release(BN_CTX* ctx) {
    if (!ctx) return;
    // Every scratch number may have held an exponent or a key share: all are wiped.
    for (BN_NUM& n : ctx->numbers) BN_NUM_wipe_free(&n);
    ctx->in_use = 0;
    if (ctx->flags & BN_CTX_FLAG_ALLOCATED) bn_detail::release(ctx);
}

// Looks without borrowing: in_use does not change, so a number stays reserved only if the caller
// raises the count, as BN_CTX_scope::take does.
BN_NUM* BN_CTX_at(BN_CTX* ctx, int offset) {
    int32_t i = ctx->in_use + offset;
    if (i < 0 || i >= BN_CTX_NUMBERS) return nullptr;
    return &ctx->numbers[i];
}
