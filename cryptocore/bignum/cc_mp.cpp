// Numbers: storage, conversions, comparison, add and subtract, shifts, products and division.
#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/bignum/cc_mp_local.h"

#include "base/bignum/word_kernels.h"
#include "cryptocore/core/cc_mem.h"

namespace {

// Implements non-negative integers as caller-owned records, each holding a heap array of 32-bit
// words with the least significant first. Arithmetic secures room in the result through
// cc_mp_reserve or cc_mp_grow, runs word kernels, then trims leading zero words so that comparison
// can trust the length. Zero is normally one word of value 0; length 0 means no value has been
// stored. Division builds on the shifts, the row multiplication and the word comparison, and a
// failed call may leave its result emptied or partly written.
uint32_t* alloc_words(int32_t count) { return static_cast<uint32_t*>(cc_mem_alloc(uint32_t(count) * 4)); }

// Leaves the number as cc_mp_init does, so it can be reused or released again.
void release_words(cc_mp_number* x) {
    // The whole capacity is wiped, not just the length, because shrinking operations such as
    // cc_mp_shift_right_words leave old words above the length.
    if (x->words) cc_mem_wipe_free(x->words, uint32_t(x->capacity) * 4);
    x->words = nullptr;
    x->capacity = 0;
    x->length = 0;
}

// Length from the highest non-zero word at or below index; 1 when all are zero.
void normalise_from(cc_mp_number* x, int32_t index) {
    while (index > 0 && x->words[index] == 0) --index;
    x->length = index + 1;
}

// A number of length 0 starts at index -1 and stays at length 0, without its words being read.
void normalise(cc_mp_number* x) { normalise_from(x, x->length - 1); }

// Compares n words from the top down.
int compare_words(const uint32_t* a, const uint32_t* b, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

// Position of the highest set bit counted from 1: 5 gives 3, and 0 gives 0.
int bits_of_word(uint32_t w) {
    int bits = 0;
    while (w) {
        ++bits;
        w >>= 1;
    }
    return bits;
}


}  // namespace

// For a fresh object only: an array already held would lose its pointer without being wiped or
// released.
void cc_mp_init(cc_mp_number* number) {
    number->capacity = 0;
    number->length = 0;
    number->words = nullptr;
}

int cc_mp_free(cc_mp_number* number) {
    release_words(number);
    return cc_mp_ok;
}

// When the capacity suffices, words and length stay untouched; otherwise the old value is dropped
// and the length becomes 0. A failed allocation also empties the number, so the caller can't fall
// back on the old value.
int cc_mp_reserve(int32_t count, cc_mp_number* number) {
    if (number->capacity >= count) return cc_mp_ok;
    uint32_t* fresh = alloc_words(count);
    release_words(number);
    if (!fresh) return cc_mp_err_memory;
    number->words = fresh;
    number->capacity = count;
    number->length = 0;
    return cc_mp_ok;
}

// The value survives only on success. If the allocation fails, the old array is wiped and
// released, and the number is left empty.
int cc_mp_grow(int32_t count, cc_mp_number* number) {
    if (number->capacity >= count) return cc_mp_ok;
    uint32_t* fresh = alloc_words(count);
    if (!fresh) {
        release_words(number);
        return cc_mp_err_memory;
    }
    int32_t length = number->length;
    if (length > 0) cc_mem_copy(fresh, number->words, uint32_t(length) * 4);
    release_words(number);
    number->words = fresh;
    number->capacity = count;
    number->length = length;
    return cc_mp_ok;
}

// Allocates only for a number without storage; an existing array is reused, and its higher words
// keep their old contents beyond the new length.
int cc_mp_set_word(uint32_t value, cc_mp_number* number) {
    if (number->capacity == 0) {
        if (int s = cc_mp_reserve(2, number)) return s;
    }
    number->words[0] = value;
    number->length = 1;
    return cc_mp_ok;
}

// The destination gets its own words and keeps a larger array if it has one. Copying onto itself
// returns early.
int cc_mp_copy(const cc_mp_number* src, cc_mp_number* dst) {
    if (src == dst) return cc_mp_ok;
    if (int s = cc_mp_reserve(src->length, dst)) return s;
    if (src->length > 0) cc_mem_copy(dst->words, src->words, uint32_t(src->length) * 4);
    dst->length = src->length;
    return cc_mp_ok;
}

// Exchanges only the records, so each array changes owner without being copied and the call can't
// fail.
int cc_mp_swap(cc_mp_number* a, cc_mp_number* b) {
    cc_mp_number t = *a;
    *a = *b;
    *b = t;
    return cc_mp_ok;
}

// Reads big-endian octets. The five octets 01 02 03 04 05 give count 2 and the words 0x02030405
// and 0x00000001.
int cc_mp_from_octets(const uint8_t* data, uint32_t length, cc_mp_number* number) {
    if (length == 0) return cc_mp_err_empty_octets;
    int32_t count = int32_t((length + 3) / 4);
    // One word beyond the value is reserved, so a later carry can be stored without a new
    // allocation.
    if (number->capacity < count + 1) {
        if (int s = cc_mp_reserve(count + 1, number)) return s;
    }
    for (int32_t w = 0; w < count; ++w) {
        uint32_t value = 0;
        for (int k = 3; k >= 0; --k) {
            // Position k of word w, counted from the last octet. It is signed because the top word
            // may reach before the first octet; those negative positions are skipped and act as
            // zeros.
            int64_t at = int64_t(length) - 1 - (int64_t(w) * 4 + k);
            if (at >= 0) value = (value << 8) | data[at];
        }
        number->words[w] = value;
    }
    number->length = count;
    // Leading zero octets can fill whole words, which must not count towards the length.
    normalise(number);
    return cc_mp_ok;
}

// Writes the shortest big-endian form, with zero taking one octet. The number must hold at least
// one word. The length is stored only on success, and a buffer that is too small is refused before
// anything is written.
int cc_mp_to_octets(const cc_mp_number* number, uint32_t maximum, uint32_t* length_out, uint8_t* buffer) {
    uint32_t top = number->words[number->length - 1];
    if (top == 0 && number->length > 1) return cc_mp_err_not_normalised;
    uint32_t top_octets = top == 0 ? 1 : uint32_t(bits_of_word(top) + 7) / 8;
    // Full words below the top one count four octets each: 0x02030405 and 0x00000001 need 4 + 1 =
    // 5.
    uint32_t total = uint32_t(number->length - 1) * 4 + top_octets;
    if (total > maximum) return cc_mp_err_output_small;
    for (uint32_t i = 0; i < total; ++i) {
        uint32_t from_end = total - 1 - i;
        buffer[i] = uint8_t(number->words[from_end / 4] >> (8 * (from_end % 4)));
    }
    *length_out = total;
    return cc_mp_ok;
}

// Left-pads with zeros to exactly the wanted size. The value 0 with wanted 4 needs one octet, so
// three zeros of padding precede the one written by cc_mp_to_octets.
int cc_mp_to_octets_fixed(const cc_mp_number* number, uint32_t wanted, uint32_t maximum,
                          uint32_t* length_out, uint8_t* buffer) {
    if (maximum < wanted) return cc_mp_err_fixed_length;
    uint32_t needed = uint32_t(cc_mp_bit_length(number) + 7) / 8;
    if (needed > wanted) return cc_mp_err_fixed_length;
    uint32_t pad = wanted - needed;
    cc_mem_set(buffer, 0, pad);
    uint32_t written = 0;
    if (int s = cc_mp_to_octets(number, needed, &written, buffer + pad)) return s;
    *length_out = wanted;
    return cc_mp_ok;
}

// The value 0 counts as one bit, so octet sizes derived from this are at least 1; only an empty
// number gives 0.
int32_t cc_mp_bit_length(const cc_mp_number* number) {
    if (!number->words || number->length <= 0) return 0;
    uint32_t top = number->words[number->length - 1];
    return 32 * (number->length - 1) + (top <= 1 ? 1 : bits_of_word(top));
}

int cc_mp_get_bit(int32_t index, const cc_mp_number* number, int* bit_out) {
    // Division truncates towards zero, so index -1 also lands in word 0; the separate sign test
    // below is what makes negative indices read as 0. Bits past the length read as 0 too.
    int32_t word = index / 32;
    *bit_out = (index >= 0 && word < number->length) ? int((number->words[word] >> (index % 32)) & 1) : 0;
    return cc_mp_ok;
}

int cc_mp_is_even(const cc_mp_number* number) { return (number->words[0] & 1) ? 0 : 1; }

// Sets the length after words were written directly. The index may lie above the current length,
// but the words up to it must be allocated and set.
int cc_mp_normalize(int32_t index, cc_mp_number* number) {
    normalise_from(number, index);
    return cc_mp_ok;
}

// Lengths decide first, so both numbers must be normalised: a 5 stored with a zero second word
// would rank above a one-word 9.
int cc_mp_compare(const cc_mp_number* a, const cc_mp_number* b) {
    if (a->length != b->length) return a->length > b->length ? 1 : -1;
    return compare_words(a->words, b->words, a->length);
}

int cc_mp_add(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r) {
    const cc_mp_number* longer = a->length >= b->length ? a : b;
    const cc_mp_number* shorter = longer == a ? b : a;
    int32_t nl = longer->length;
    int32_t ns = shorter->length;
    if ((r == a || r == b) && r->capacity < nl) {
        // Reserving would drop the operand's value: go through a temporary.
        Temp t;
        if (int s = cc_mp_add(a, b, &t.n)) return s;
        return cc_mp_copy(&t.n, r);
    }
    if (r->capacity < nl) {
        // Here r is neither operand, so losing its old value is harmless.
        if (int s = cc_mp_reserve(nl + 1, r)) return s;
    }
    uint32_t carry = base::bignum::add_words(r->words, longer->words, shorter->words, ns);
    for (int32_t i = ns; i < nl; ++i) {
        uint32_t w = longer->words[i] + carry;
        // A carry survives a word only when adding it wrapped that word to 0.
        carry = carry && w == 0;
        r->words[i] = w;
    }
    r->length = nl;
    if (carry) {
        // Must be the growing form, since r already holds the low nl words of the sum. For
        // 0xFFFFFFFF + 1 the low word is 0 and this adds a top word of 1.
        if (int s = cc_mp_grow(nl + 1, r)) return s;
        r->words[nl] = 1;
        r->length = nl + 1;
    }
    return cc_mp_ok;
}

int cc_mp_add_in_place(const cc_mp_number* a, cc_mp_number* r) {
    if (a == r) {
        // r + r: through a copy of the operand.
        Temp t;
        if (int s = cc_mp_copy(a, &t.n)) return s;
        return cc_mp_add_in_place(&t.n, r);
    }
    if (r->length < a->length) {
        if (r->capacity < a->length) {
            if (int s = cc_mp_grow(a->length + 1, r)) return s;
        }
        // Words above r's length may hold old values, so they are cleared before they take part in
        // the sum.
        for (int32_t i = r->length; i < a->length; ++i) r->words[i] = 0;
        r->length = a->length;
    }
    uint32_t carry = base::bignum::add_words(r->words, r->words, a->words, a->length);
    for (int32_t i = a->length; carry && i < r->length; ++i) {
        r->words[i] += 1;
        carry = r->words[i] == 0;
    }
    if (carry) {
        if (int s = cc_mp_grow(r->length + 1, r)) return s;
        r->words[r->length] = 1;
        r->length += 1;
    }
    return cc_mp_ok;
}

// Requires a >= b. A negative difference of equal word counts shows only as a final borrow, by
// which time r's words have been overwritten.
int cc_mp_sub(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r) {
    if (a->length < b->length) return cc_mp_err_negative;
    int32_t na = a->length;
    int32_t nb = b->length;
    if (r != a && r != b && r->capacity < na) {
        if (int s = cc_mp_reserve(na + 1, r)) return s;
    }
    if (r == b && r != a) {
        // The result may not overwrite the subtrahend while it is read: go through a temporary.
        Temp t;
        if (int s = cc_mp_sub(a, b, &t.n)) return s;
        return cc_mp_copy(&t.n, r);
    }
    uint32_t borrow = base::bignum::sub_words(r->words, a->words, b->words, nb);
    for (int32_t i = nb; i < na; ++i) {
        // Read before the store, since r may be a. A borrow passes on only through a word of 0:
        // 2^32 - 1 leaves 0xFFFFFFFF below, and the top word 1 becomes 0 and ends the borrow.
        uint32_t w = a->words[i];
        r->words[i] = w - borrow;
        borrow = borrow && w == 0;
    }
    if (borrow) return cc_mp_err_negative;
    r->length = na;
    normalise(r);
    return cc_mp_ok;
}

// On a final borrow, r is left holding the wrapped difference, not its earlier value.
int cc_mp_sub_in_place(const cc_mp_number* a, cc_mp_number* r) {
    if (r->length < a->length) return cc_mp_err_negative;
    uint32_t borrow = base::bignum::sub_words(r->words, r->words, a->words, a->length);
    for (int32_t i = a->length; borrow && i < r->length; ++i) {
        borrow = r->words[i] == 0;
        r->words[i] -= 1;
    }
    if (borrow) return cc_mp_err_negative;
    normalise(r);
    return cc_mp_ok;
}

// Comparing first puts the larger operand on the left, so normalised inputs never end in a borrow.
// Equal inputs give 0 with sign 1.
int cc_mp_abs_diff(const cc_mp_number* a, const cc_mp_number* b, int* sign_out, cc_mp_number* r) {
    if (cc_mp_compare(a, b) < 0) {
        *sign_out = -1;
        return cc_mp_sub(b, a, r);
    }
    *sign_out = 1;
    return cc_mp_sub(a, b, r);
}

int cc_mp_signed_sub(const cc_mp_number* x, int x_sign, const cc_mp_number* y, int y_sign,
                     cc_mp_number* r, int* sign_out) {
    // Taken before r is written, as r may be x or y. Signs are 1 or -1. With equal signs, 3 - 5
    // gives -1 and magnitude 2; with opposite signs, -y_sign equals x_sign, so either branch is
    // right.
    int sign = cc_mp_compare(x, y) < 0 ? -y_sign : x_sign;
    int s;
    if (x_sign == y_sign) {
        int ignored = 0;
        s = cc_mp_abs_diff(x, y, &ignored, r);
    } else {
        s = cc_mp_add(x, y, r);
    }
    if (s == cc_mp_ok) *sign_out = sign;
    return s;
}

int cc_mp_shift_left_words(int32_t count, cc_mp_number* number) {
    if (count <= 0) return cc_mp_ok;
    int32_t n = number->length;
    if (number->capacity < n + count) {
        if (int s = cc_mp_grow(n + count + 1, number)) return s;
    }
    // The ranges overlap when count is below n, hence a move; the vacated low words are cleared
    // only afterwards.
    cc_mem_move(number->words + count, number->words, uint32_t(n) * 4);
    cc_mem_set(number->words, 0, uint32_t(count) * 4);
    number->length = n + count;
    // Shifting zero would otherwise leave several zero words in the length.
    normalise(number);
    return cc_mp_ok;
}

int cc_mp_shift_left(int32_t bits, cc_mp_number* number) {
    if (bits <= 0) return cc_mp_ok;
    if (int s = cc_mp_shift_left_words(bits / 32, number)) return s;
    int rest = bits % 32;
    // Stops here because shifting a 32-bit word by 32 - 0 is undefined.
    if (rest == 0) return cc_mp_ok;
    int32_t n = number->length;
    // Bits leaving the top word are saved before the loop overwrites it. Shifting 0xF0000001 by 4
    // saves 0xF and leaves 0x00000010 below it.
    uint32_t out = number->words[n - 1] >> (32 - rest);
    if (out != 0 && number->capacity < n + 1) {
        if (int s = cc_mp_grow(n + 2, number)) return s;
    }
    // Runs downwards so that each word still sees its lower neighbour unshifted.
    for (int32_t i = n - 1; i > 0; --i) {
        number->words[i] = (number->words[i] << rest) | (number->words[i - 1] >> (32 - rest));
    }
    number->words[0] <<= rest;
    if (out != 0) {
        number->words[n] = out;
        number->length = n + 1;
    }
    return cc_mp_ok;
}

int cc_mp_shift_right_words(int32_t count, cc_mp_number* number) {
    if (count <= 0) return cc_mp_ok;
    int32_t n = number->length;
    // Everything is shifted out, but one zero word stays so that the result is a proper 0.
    if (count >= n) {
        number->words[0] = 0;
        number->length = 1;
        return cc_mp_ok;
    }
    cc_mem_move(number->words, number->words + count, uint32_t(n - count) * 4);
    number->length = n - count;
    return cc_mp_ok;
}

int cc_mp_shift_right(int32_t bits, cc_mp_number* number) {
    if (bits <= 0) return cc_mp_ok;
    cc_mp_shift_right_words(bits / 32, number);
    int rest = bits % 32;
    if (rest == 0) return cc_mp_ok;
    int32_t n = number->length;
    // Runs upwards, the reverse of the left shift, so the higher neighbour is still unshifted when
    // read.
    for (int32_t i = 0; i < n - 1; ++i) {
        number->words[i] = (number->words[i] >> rest) | (number->words[i + 1] << (32 - rest));
    }
    number->words[n - 1] >>= rest;
    // Fewer than 32 bits move here, so a normalised number loses at most one word.
    if (n > 1 && number->words[n - 1] == 0) number->length = n - 1;
    return cc_mp_ok;
}

int cc_mp_shift_right_one(cc_mp_number* number) { return cc_mp_shift_right(1, number); }

// Adds word * b[start..start+count) into r at the given word offset, leaving r's length alone. The
// caller must have set the words above the row, because the carry is added into them.
void cc_mp_mul_add_row(uint32_t word, const cc_mp_number* b, int32_t start, int32_t count,
                       cc_mp_number* r, int32_t offset) {
    uint32_t carry = base::bignum::mul_add_words(r->words + offset, b->words + start, count, word);
    // The carry runs upward through r's words, never past its array.
    for (int32_t i = offset + count; carry && i < r->capacity; ++i) {
        uint64_t t = uint64_t(r->words[i]) + carry;
        r->words[i] = uint32_t(t);
        carry = uint32_t(t >> 32);
    }
}

int cc_mp_mul(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r) {
    if (r == a || r == b) {
        // The product is written while the operands are read: go through a temporary.
        Temp t;
        if (int s = cc_mp_mul(a, b, &t.n)) return s;
        return cc_mp_copy(&t.n, r);
    }
    int32_t na = a->length;
    int32_t nb = b->length;
    if (int s = cc_mp_reserve(na + nb, r)) return s;
    // Equal lengths may have an unrolled kernel, which has to fill all na + nb words itself, as
    // only the other branch clears r first.
    const base::bignum::fixed_kernels* k = na == nb ? base::bignum::fixed_kernels_for(na) : nullptr;
    if (k) {
        k->mul(r->words, a->words, b->words);
    } else {
        cc_mem_set(r->words, 0, uint32_t(na + nb) * 4);
        for (int32_t i = 0; i < na; ++i) cc_mp_mul_add_row(a->words[i], b, 0, nb, r, i);
    }
    // The product may need one word fewer than na + nb: 2 * 3 yields the words 6 and 0.
    normalise_from(r, na + nb - 1);
    return cc_mp_ok;
}

// Schoolbook long division, one quotient word per round. For 2^32 / 3 the shift is 30, the divisor
// becomes 0xC0000000 and the remainder starts as 2^62. The rounds give quotient words 0 and
// 0x55555555 and leave 2^30, which shifts back to remainder 1.
int cc_mp_divide(const cc_mp_number* a, const cc_mp_number* d, cc_mp_number* q, cc_mp_number* rem) {
    if (d->length <= 0 || (d->length == 1 && d->words[0] == 0)) return cc_mp_err_divide_by_zero;
    if (d->length == 1 && d->words[0] == 1) {
        if (int s = cc_mp_copy(a, q)) return s;
        return cc_mp_set_word(0, rem);
    }
    int order = cc_mp_compare(a, d);
    if (order <= 0) {
        if (order == 0) {
            if (int s = cc_mp_set_word(1, q)) return s;
            return cc_mp_set_word(0, rem);
        }
        if (int s = cc_mp_set_word(0, q)) return s;
        return cc_mp_copy(a, rem);
    }
    // Normalise so the divisor's top bit is set; each quotient word is then estimated from two words
    // by one and is at most two too large.
    int shift = cc_mp_bit_length(d) % 32;
    if (shift != 0) shift = 32 - shift;
    Temp divisor;
    Temp product;
    if (int s = cc_mp_copy(d, &divisor.n)) return s;
    if (int s = cc_mp_shift_left(shift, &divisor.n)) return s;
    // From here the remainder and the shifted divisor are separate working copies; a and d are not
    // read again.
    if (int s = cc_mp_copy(a, rem)) return s;
    if (int s = cc_mp_shift_left(shift, rem)) return s;
    int32_t n = divisor.n.length;
    int32_t m = rem->length;
    // The extra zero word on top gives the first round, at j = k, a valid u[n].
    if (int s = cc_mp_grow(m + 1, rem)) return s;
    rem->words[m] = 0;
    int32_t k = m - n;
    if (int s = cc_mp_reserve(k + 1, q)) return s;
    cc_mem_set(q->words, 0, uint32_t(q->capacity) * 4);
    q->length = k + 1;
    if (int s = cc_mp_reserve(n + 1, &product.n)) return s;
    product.n.length = n + 1;
    const uint32_t* D = divisor.n.words;
    uint32_t top = D[n - 1];
    for (int32_t j = k; j >= 0; --j) {
        uint32_t* u = rem->words + j;
        // Each round keeps the part above u below the divisor, so u[n] never exceeds top. If they
        // are equal the quotient would not fit 32 bits, so the largest word is used; otherwise it
        // fits.
        uint32_t qhat = u[n] == top ? 0xFFFFFFFFu : uint32_t((uint64_t(u[n]) << 32 | u[n - 1]) / top);
        // The row routine adds to what is there, so the previous product must be cleared.
        cc_mem_set(product.n.words, 0, uint32_t(n + 1) * 4);
        cc_mp_mul_add_row(qhat, &divisor.n, 0, n, &product.n, 0);
        // Each pass lowers the estimate by one and takes one divisor off the product, until it no
        // longer exceeds the current remainder window.
        while (compare_words(product.n.words, u, n + 1) > 0) {
            --qhat;
            uint32_t borrow = base::bignum::sub_words(product.n.words, product.n.words, D, n);
            product.n.words[n] -= borrow;
        }
        // The product is now at most u, so no borrow can leave the window.
        base::bignum::sub_words(u, u, product.n.words, n + 1);
        q->words[j] = qhat;
    }
    normalise_from(rem, m);
    normalise_from(q, k);
    // Scaling both operands leaves the quotient unchanged but multiplies the remainder, so only
    // the remainder is shifted back.
    return cc_mp_shift_right(shift, rem);
}

int cc_mp_mod(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r) {
    Temp quotient;
    return cc_mp_divide(a, n, &quotient.n, r);
}

// No context or no callback means the operation continues. The 1 returned for a non-zero callback
// result has the same value as cc_mp_cancelled.
int cc_cancel_check(const cc_caller_context* context) {
    if (context && context->callback && context->callback(context->user) != 0) return 1;
    return 0;
}

// Folds number-layer codes into a smaller set: cc_mp_err_memory becomes 16, cc_mp_err_modulus 7
// and cc_mp_err_fixed_length 10, while the other cc_mp errors become 5. Codes not listed,
// cc_mp_cancelled among them, pass through unchanged.
int cc_bignum_error_to_internal(int code) {
    switch (code) {
        case 0:
            return 0;
        case 256:
        case 1001:
            return 16;
        case 263:
            return 7;
        case 268:
        case 505:
        case 1008:
            return 10;
        case 100:
        case 101:
        case 500:
        case 501:
        case 503:
        case 504:
        case 507:
        case 1002:
        case 1007:
            return 5;
        default:
            break;
    }
    if ((code >= 257 && code <= 262) || (code >= 264 && code <= 267) || (code >= 1009 && code <= 1012) ||
        (code >= 1201 && code <= 1203)) {
        return 5;
    }
    return code;
}

// Generates the squaring and product wrappers for one word count. They take the output last while
// the base kernels take it first, so the arguments are reordered here.
#define CC_MP_PRODUCT_KERNELS(K)                                                                 \
    void cc_mp_sqr_##K(const uint32_t* a, uint32_t* out) { base::bignum::sqr_##K(out, a); }      \
    void cc_mp_mul_##K(const uint32_t* a, const uint32_t* b, uint32_t* out) {                    \
        base::bignum::mul_##K(out, a, b);                                                        \
    }
CC_MP_PRODUCT_KERNELS(4)
CC_MP_PRODUCT_KERNELS(6)
CC_MP_PRODUCT_KERNELS(8)
CC_MP_PRODUCT_KERNELS(11)
CC_MP_PRODUCT_KERNELS(16)
