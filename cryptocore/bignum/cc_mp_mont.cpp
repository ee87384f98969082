// Montgomery arithmetic (generic word-serial forms and fixed-size forms over the unrolled kernels),
// sliding-window modular exponentiation and exponentiation modulo a product of primes.
#include <atomic>

#include "base/bignum/word_kernels.h"
#include "base/wipe.h"
#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/bignum/cc_mp_local.h"
#include "cryptocore/core/cc_mem.h"

namespace {

// After a Montgomery product: r below 2n becomes r mod n.
int final_subtract(cc_mp_number* r, const cc_mp_number* n) {
    // One subtraction is enough because the caller guarantees r below 2n. Equality gets its own
    // branch that sets zero, so the result is at most n - 1 in all three cases.
    int order = cc_mp_compare(r, n);
    if (order == 0) return cc_mp_set_word(0, r);
    if (order > 0) return cc_mp_sub_in_place(n, r);
    return cc_mp_ok;
}

// Reserves and zeroes the 2k + 3 words a generic product accumulates in.
int start_accumulator(cc_mp_number* r, int32_t k) {
    // Two k-word operands give 2k words and the added multiples of n can carry into one more, so
    // the rows stay inside the 2k + 3 words reserved here.
    if (int s = cc_mp_reserve(2 * k + 3, r)) return s;
    // The rows add to what is already in the words, so leftovers from an earlier value of r would
    // end up in the product.
    cc_mem_set(r->words, 0, uint32_t(2 * k + 3) * 4);
    r->length = 1;
    return cc_mp_ok;
}

// Adds m * n at word offset i for each i from first to k - 1, zeroing the low k words, then takes
// the upper half.
int reduce_accumulator(cc_mp_number* r, const cc_mp_number* n, uint32_t n_prime, int32_t first) {
    // Rows must run upward: the multiplier for row i is taken from word i after the lower rows
    // have carried into it. Since n * n_prime is -1 mod 2^32, adding m * n clears that word. With
    // the low k words zero, dropping them divides exactly by R = 2^(32k). A caller that has
    // already done some reduction rows passes their number as first.
    int32_t k = n->length;
    for (int32_t i = first; i < k; ++i) cc_mp_mul_add_row(r->words[i] * n_prime, n, 0, k, r, i);
    r->length = 2 * k + 1;
    cc_mp_shift_right_words(k, r);
    cc_mp_normalize(r->length - 1, r);
    return final_subtract(r, n);
}

// The result must not be an operand: an aliased call goes through a temporary.
template <class Op>
int unaliased(cc_mp_number* r, bool aliased, Op op) {
    // The operations below zero or overwrite their output while they still read the operands, so
    // writing straight into an operand would destroy it midway.
    if (!aliased) return op(r);
    Temp t;
    if (int s = op(&t.n)) return s;
    return cc_mp_copy(&t.n, r);
}

// OperandWords and product_32 have buffers sized for at most 32 words, so a larger size added here
// needs those enlarged as well as a kernel.
bool fixed_size(int32_t k) { return k == 4 || k == 6 || k == 8 || k == 11 || k == 16 || k == 32; }

// An operand's first k words: its own storage, zero-extended in place when it has room (words above
// the length are not part of the value), else a wiped copy.
class OperandWords {
public:
    OperandWords(const cc_mp_number* a, int32_t k) {
        // This branch writes zeros into the operand's storage although the pointer is const; its
        // value and length do not change. The borrowed pointer is good only while the operand
        // keeps its storage.
        if (a->capacity >= k) {
            for (int32_t i = a->length; i < k; ++i) a->words[i] = 0;
            words_ = a->words;
            return;
        }
        for (int32_t i = 0; i < k; ++i) copy_[i] = i < a->length ? a->words[i] : 0;
        words_ = copy_;
        copied_ = true;
    }
    // Borrowed storage belongs to the operand and is left alone; a private copy holds operand
    // words and is cleared in full.
    ~OperandWords() {
        if (copied_) base::secure_wipe(copy_, sizeof copy_);
    }
    // A copied object would keep pointing into the copy_ array of the one it came from.
    OperandWords(const OperandWords&) = delete;
    OperandWords& operator=(const OperandWords&) = delete;
    const uint32_t* words() const { return words_; }

private:
    const uint32_t* words_ = nullptr;
    uint32_t copy_[32];
    bool copied_ = false;
};

// Subtracts n once when a carry left the top or the result exceeds n; a result equal to n stays.
void reduce_finish(uint32_t* out, const uint32_t* n, int k, uint32_t carry) {
    // A carry means the true value is out + 2^(32k), which is above any k-word n, so the
    // comparison is skipped; the borrow of the subtraction cancels that carry.
    bool subtract = carry != 0;
    // The highest differing word decides. If no word differs, subtract stays false and out is left
    // equal to n, which mont_fixed turns into zero.
    for (int i = k - 1; !subtract && i >= 0; --i) {
        if (out[i] != n[i]) {
            subtract = out[i] > n[i];
            break;
        }
    }
    if (subtract) base::bignum::sub_words(out, out, n, k);
}

// 64-word product of two 32-word operands from 16-word kernels (square when b is null).
void product_32(const uint32_t* a, const uint32_t* b, uint32_t* product) {
    // The middle products: low * high at word 0 (and high(a) * low(b) at word 48), summed over 33
    // words and added in at word 16 over 48 words; the words read beyond the products are zero.
    uint32_t middle[96];
    // The sum of the two middle products can carry into word 32, and the final addition reads up
    // to word 47, so these words must start as zero.
    cc_mem_set(middle + 32, 0, 16 * 4);
    if (!b) {
        base::bignum::sqr_16(product, a);
        base::bignum::sqr_16(product + 32, a + 16);
        base::bignum::mul_16(middle, a, a + 16);
        // Both middle products of a square are the same, so one is computed and added to itself;
        // the 33rd word takes the carry.
        cc_mp_add_words(middle, middle, 33, middle);
    } else {
        base::bignum::mul_16(product, a, b);
        base::bignum::mul_16(product + 32, a + 16, b + 16);
        base::bignum::mul_16(middle, a, b + 16);
        base::bignum::mul_16(middle + 48, a + 16, b);
        // Word 80 is the 33rd word of the second addend, just past its 32-word product.
        middle[80] = 0;
        cc_mp_add_words(middle, middle + 48, 33, middle);
    }
    // The addition runs to the top of the product, not just over the 33 words, so that a carry can
    // travel up to word 63. It cannot leave there, because two 32-word operands have a product of
    // at most 64 words.
    cc_mp_add_words(product + 16, middle, 48, product + 16);
    base::secure_wipe(middle, sizeof middle);
}

// Fixed-size Montgomery product (square when b is null) of a k-word modulus into r, which must not
// be an operand: the 2k-word product goes to r's words k .. 3k-1 and the reduction writes words
// 0 .. k-1 from it.
int mont_fixed(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, uint32_t n_prime,
               cc_mp_number* r) {
    const int32_t k = n->length;
    // Reserving may move the storage of r, so the product pointer is taken afterwards.
    if (int s = cc_mp_reserve(3 * k, r)) return s;
    uint32_t* product = r->words + k;
    {
        OperandWords aw(a, k);
        // For 32 words the product is put together from 16-word kernels; the other sizes take
        // their multiply, square and reduce from one kernel table.
        if (k == 32) {
            if (b) {
                OperandWords bw(b, k);
                product_32(aw.words(), bw.words(), product);
            } else {
                product_32(aw.words(), nullptr, product);
            }
            cc_mp_mont_reduce_32(product, r->words, n->words, k, n_prime);
        } else {
            const base::bignum::fixed_kernels* kernels = base::bignum::fixed_kernels_for(k);
            if (b) {
                OperandWords bw(b, k);
                kernels->mul(product, aw.words(), bw.words());
            } else {
                kernels->sqr(product, aw.words());
            }
            // The kernel call is an argument, so it has filled r's low words and returned its
            // carry before reduce_finish looks at them.
            reduce_finish(r->words, n->words, k, kernels->reduce(r->words, product, n->words, n_prime));
        }
    }
    // Below n, or equal to it, which is 0.
    bool equal = true;
    // reduce_finish leaves a result equal to n as it is. Callers expect values below n, and zero
    // must have one form, so that case is rewritten here.
    for (int32_t i = 0; equal && i < k; ++i) equal = r->words[i] == n->words[i];
    if (equal) cc_mem_set(r->words, 0, uint32_t(k) * 4);
    // The length ends at word k, which keeps the product words above it out of the value;
    // normalizing then drops leading zero words.
    r->length = k;
    cc_mp_normalize(k - 1, r);
    return cc_mp_ok;
}

// The word-serial product on 64-bit limbs, two words a limb, for moduli of an even word count up to
// limbs_max limbs: one interleaved pass of multiply and reduce rows (R is 2^(32k) all the same),
// a result below 2n, then the final subtraction. Operands below n.
constexpr int32_t limbs_max = 128;

// The limit is 256 words, or 8192 bits. For example k = 10 gives 5 limbs, while k = 11 is odd and
// takes the 32-bit rows.
bool limb_form(int32_t k) { return k % 2 == 0 && k / 2 <= limbs_max; }

// Words past the operand's length read as zero, so a 3-word operand with count 4 gives one full
// limb, one with a zero upper half and two zero limbs. Words beyond 2 * count would be dropped, so
// the operand must fit.
void to_limbs(const cc_mp_number* a, int32_t count, uint64_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        const uint64_t low = 2 * j < a->length ? a->words[2 * j] : 0;
        const uint64_t high = 2 * j + 1 < a->length ? a->words[2 * j + 1] : 0;
        out[j] = low | high << 32;
    }
}

// -n^-1 mod 2^64 from -n^-1 mod 2^32 by one Newton step (k >= 2).
uint64_t limb_n_prime(const cc_mp_number* n, uint32_t n_prime) {
    const uint64_t n0 = n->words[0] | uint64_t(n->words[1]) << 32;
    // Negating n_prime gives x with n0 * x = 1 + e * 2^32. The step x * (2 - n0 * x) turns the
    // product into 1 - e^2 * 2^64, which is 1 mod 2^64. In small numbers, from mod 4 to mod 16
    // with n0 = 7: x = 3 becomes 3 * (2 - 21) = -57 = 7, and 7 * 7 = 49 = 1.
    uint64_t inverse = uint64_t(0u - n_prime);
    inverse *= 2 - n0 * inverse;
    return 0 - inverse;
}

// r = the count + 1 limbs of t (below 2n) made fully reduced; the limb buffers are wiped.
int limbs_result(const uint64_t* t, int32_t count, const cc_mp_number* n, cc_mp_number* r) {
    // A failure is returned to the caller with the limbs untouched; the callers wipe their own
    // buffers after this returns, on success and failure alike.
    int s = cc_mp_reserve(2 * count + 3, r);
    if (s != cc_mp_ok) return s;
    // The extra limb t[count] is included because a value below 2n can be one bit longer than n.
    for (int32_t j = 0; j <= count; ++j) {
        r->words[2 * j] = uint32_t(t[j]);
        r->words[2 * j + 1] = uint32_t(t[j] >> 32);
    }
    r->length = 2 * count + 2;
    cc_mp_normalize(r->length - 1, r);
    return final_subtract(r, n);
}

using u128 = unsigned __int128;

int mont_limbs(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, uint32_t n_prime,
               cc_mp_number* r) {
    // The operands are copied into limbs before r is written, so r may be a or b without a
    // temporary. It must not be n, which the final subtraction still reads.
    const int32_t count = n->length / 2;
    uint64_t al[limbs_max], bl[limbs_max], nl[limbs_max], t[limbs_max + 2];
    cc_mem_set(t, 0, uint32_t(count + 2) * 8);
    to_limbs(a, count, al);
    to_limbs(b, count, bl);
    to_limbs(n, count, nl);
    const uint64_t n_prime64 = limb_n_prime(n, n_prime);
    // Each round adds a * b[i], then a multiple of n, and moves down one limb. After count rounds
    // the sum has been divided by 2^(64 * count), which is R, and t remains below 2n between
    // rounds.
    for (int32_t i = 0; i < count; ++i) {
        u128 carry = 0;
        for (int32_t j = 0; j < count; ++j) {
            // The sum cannot overflow 128 bits: (2^64 - 1)^2 + 2 * (2^64 - 1) is exactly 2^128 -
            // 1.
            carry += u128(al[j]) * bl[i] + t[j];
            t[j] = uint64_t(carry);
            carry >>= 64;
        }
        carry += t[count];
        t[count] = uint64_t(carry);
        t[count + 1] = uint64_t(carry >> 64);
        // m is chosen so that t + m * n ends in a zero limb. With decimal digits, n = 7 and n' =
        // 7: 5 * 5 = 25 gives m = 5 * 7 mod 10 = 5, then 25 + 35 = 60, and dropping the zero
        // leaves 6.
        const uint64_t m = t[0] * n_prime64;
        // The low half of this sum is zero by the choice of m, so just its carry is kept. The loop
        // below stores at j - 1, which does the division by 2^64.
        carry = (u128(m) * nl[0] + t[0]) >> 64;
        for (int32_t j = 1; j < count; ++j) {
            carry += u128(m) * nl[j] + t[j];
            t[j - 1] = uint64_t(carry);
            carry >>= 64;
        }
        carry += t[count];
        t[count - 1] = uint64_t(carry);
        t[count] = t[count + 1] + uint64_t(carry >> 64);
    }
    // The status is held back so that the wipes below also run when storing the result fails.
    const int s = limbs_result(t, count, n, r);
    base::secure_wipe(al, sizeof(uint64_t) * size_t(count));
    base::secure_wipe(bl, sizeof(uint64_t) * size_t(count));
    base::secure_wipe(nl, sizeof(uint64_t) * size_t(count));  // the modulus may be a secret prime
    base::secure_wipe(t, sizeof(uint64_t) * size_t(count + 2));
    return s;
}

// The square: the cross products once, doubled, the limb squares added, then the reduction rows.
int mont_sqr_limbs(const cc_mp_number* a, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r) {
    const int32_t count = n->length / 2;
    uint64_t al[limbs_max], nl[limbs_max], p[2 * limbs_max + 1];
    cc_mem_set(p, 0, uint32_t(2 * count + 1) * 8);
    to_limbs(a, count, al);
    to_limbs(n, count, nl);
    // In decimal, 34 squared has the cross product 3 * 4 at the tens, 120; doubled it is 240, and
    // adding 16 and 900 gives 1156.
    for (int32_t i = 0; i + 1 < count; ++i) {
        u128 carry = 0;
        for (int32_t j = i + 1; j < count; ++j) {
            carry += u128(al[i]) * al[j] + p[i + j];
            p[i + j] = uint64_t(carry);
            carry >>= 64;
        }
        // No earlier row has reached this limb, so the carry is stored and not added.
        p[i + count] = uint64_t(carry);
    }
    // The shift goes from the top down because each limb needs the top bit of its lower neighbour
    // before that neighbour is shifted. No bit is lost at the top, since twice the cross products
    // is at most the square itself.
    for (int32_t j = 2 * count - 1; j > 0; --j) p[j] = p[j] << 1 | p[j - 1] >> 63;
    p[0] <<= 1;
    u128 carry = 0;
    for (int32_t i = 0; i < count; ++i) {
        const u128 square = u128(al[i]) * al[i];
        carry += u128(p[2 * i]) + uint64_t(square);
        p[2 * i] = uint64_t(carry);
        carry >>= 64;
        carry += u128(p[2 * i + 1]) + uint64_t(square >> 64);
        p[2 * i + 1] = uint64_t(carry);
        carry >>= 64;
    }
    const uint64_t n_prime64 = limb_n_prime(n, n_prime);
    // top carries the overflow of limb i + count into the next round, where it belongs one limb
    // higher.
    uint64_t top = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t m = p[i] * n_prime64;
        carry = 0;
        for (int32_t j = 0; j < count; ++j) {
            carry += u128(m) * nl[j] + p[i + j];
            p[i + j] = uint64_t(carry);
            carry >>= 64;
        }
        carry += u128(p[i + count]) + top;
        p[i + count] = uint64_t(carry);
        top = uint64_t(carry >> 64);
    }
    // The low count limbs are zero now, so reading from p + count divides by R; this last carry
    // becomes the extra top limb of the result.
    p[2 * count] = top;
    const int s = limbs_result(p + count, count, n, r);
    base::secure_wipe(al, sizeof(uint64_t) * size_t(count));
    base::secure_wipe(nl, sizeof(uint64_t) * size_t(count));
    base::secure_wipe(p, sizeof(uint64_t) * size_t(2 * count + 1));
    return s;
}

}  // namespace

int cc_mp_mont_setup(const cc_mp_number* n, uint32_t* n_prime_out) {
    uint32_t z = n->words[0];
    // An even number has no inverse mod 2^32, so Montgomery reduction needs an odd modulus. The
    // low word alone decides this and also determines n_prime.
    if ((z & 1) == 0) return cc_mp_err_modulus;
    // c with z * c = 1 (mod 2^32), one bit at a time.
    uint32_t c = (z & 3) == 1 ? 1 : 3;
    // The starting c is right mod 4, as 1 * 1 and 3 * 3 are both 1 there. If bit i of z * c is
    // wrong, adding 2^i to c flips it and leaves the lower bits alone, because z is odd. For z =
    // 7: c = 3 gives 21, bit 2 is set, c becomes 7, and 49 is 1 mod 8.
    for (int i = 2; i < 32; ++i) {
        if (((z * c) >> i) & 1) c += uint32_t(1) << i;
    }
    *n_prime_out = 0u - c;
    return cc_mp_ok;
}

int cc_mp_to_mont(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r) {
    // The Montgomery products rely on operands below n to keep their results below 2n, so larger
    // input is refused here and not reduced.
    if (cc_mp_compare(a, n) >= 0) return cc_mp_err_not_below_modulus;
    Temp t;
    // Room for the shifted value is reserved up front. Shifting by n's length in words multiplies
    // by R, so the result is a * R mod n.
    if (int s = cc_mp_reserve(2 * n->length + 1, &t.n)) return s;
    if (int s = cc_mp_copy(a, &t.n)) return s;
    if (int s = cc_mp_shift_left_words(n->length, &t.n)) return s;
    return cc_mp_mod(&t.n, n, r);
}

// A Montgomery product divides by R, so multiplying by plain 1 removes the factor that
// cc_mp_to_mont put in.
int cc_mp_from_mont(const cc_mp_number* a, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r) {
    Temp one;
    if (int s = cc_mp_set_word(1, &one.n)) return s;
    return cc_mp_mont_mul(a, &one.n, n, n_prime, r);
}

// Computes a * b / R mod n for operands below n. If both are in Montgomery form, so is the result.
int cc_mp_mont_mul(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, uint32_t n_prime,
                   cc_mp_number* r) {
    if (limb_form(n->length)) return mont_limbs(a, b, n, n_prime, r);
    return unaliased(r, r == a || r == b, [&](cc_mp_number* out) {
        int32_t k = n->length;
        if (int s = start_accumulator(out, k)) return s;
        // Each word of a adds its row and is reduced at once. A short a ends the loop early, and
        // reduce_accumulator does the remaining reduction rows from a->length on.
        for (int32_t i = 0; i < a->length; ++i) {
            cc_mp_mul_add_row(a->words[i], b, 0, b->length, out, i);
            cc_mp_mul_add_row(out->words[i] * n_prime, n, 0, k, out, i);
        }
        return reduce_accumulator(out, n, n_prime, a->length);
    });
}

int cc_mp_mont_sqr(const cc_mp_number* a, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r) {
    if (limb_form(n->length)) return mont_sqr_limbs(a, n, n_prime, r);
    return unaliased(r, r == a, [&](cc_mp_number* out) {
        int32_t k = n->length;
        int32_t la = a->length;
        if (int s = start_accumulator(out, k)) return s;
        // Cross products once, doubled, then the squares of the words.
        for (int32_t i = 0; i + 1 < la; ++i) cc_mp_mul_add_row(a->words[i], a, i + 1, la - i - 1, out, 2 * i + 1);
        // The rows wrote words beyond the length of 1 set at the start; the length must cover them
        // before the shift, or their bits would not be doubled.
        out->length = 2 * k + 1;
        cc_mp_normalize(2 * k, out);
        if (int s = cc_mp_shift_left(1, out)) return s;
        for (int32_t i = 0; i < la; ++i) {
            uint64_t sq = uint64_t(a->words[i]) * a->words[i];
            // The low half of the square goes to word 2i, and its high half plus the carry to the
            // word above, rippling up until nothing is left to carry.
            uint64_t low = uint64_t(out->words[2 * i]) + uint32_t(sq);
            out->words[2 * i] = uint32_t(low);
            uint64_t carry = (low >> 32) + (sq >> 32);
            for (int32_t j = 2 * i + 1; carry && j < out->capacity; ++j) {
                uint64_t t = uint64_t(out->words[j]) + carry;
                out->words[j] = uint32_t(t);
                carry = t >> 32;
            }
        }
        // Nothing has been reduced yet, so the reduction starts at row 0.
        return reduce_accumulator(out, n, n_prime, 0);
    });
}

int cc_mp_mont_sqr_fixed(const cc_mp_number* a, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r) {
    // Other sizes give the same residue through the general form, so callers may use this for any
    // odd modulus.
    if (!fixed_size(n->length)) return cc_mp_mont_sqr(a, n, n_prime, r);
    return unaliased(r, r == a, [&](cc_mp_number* out) { return mont_fixed(a, nullptr, n, n_prime, out); });
}

int cc_mp_mont_mul_fixed(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n,
                         uint32_t n_prime, cc_mp_number* r) {
    if (!fixed_size(n->length)) return cc_mp_mont_mul(a, b, n, n_prime, r);
    return unaliased(r, r == a || r == b, [&](cc_mp_number* out) { return mont_fixed(a, b, n, n_prime, out); });
}

// The unnamed int parameter is ignored: the size is the number in the function's name, so the
// caller must match it to the length of n.
#define CC_MP_REDUCE_KERNEL(K)                                                                            \
    void cc_mp_mont_reduce_##K(const uint32_t* product, uint32_t* out, const uint32_t* n, int,           \
                               uint32_t n_prime) {                                                       \
        reduce_finish(out, n, K, base::bignum::mont_reduce_##K(out, product, n, n_prime));                \
    }
CC_MP_REDUCE_KERNEL(4)
CC_MP_REDUCE_KERNEL(6)
CC_MP_REDUCE_KERNEL(8)
CC_MP_REDUCE_KERNEL(11)
CC_MP_REDUCE_KERNEL(16)
CC_MP_REDUCE_KERNEL(32)


uint32_t cc_mp_add_words(const uint32_t* a, const uint32_t* b, int count, uint32_t* out) {
    // The output comes last here but first in the kernel. product_32 relies on out being allowed
    // to be one of the inputs.
    return base::bignum::add_words(out, a, b, count);
}

// A wider window means fewer multiplications in the main loop but doubles the odd-power table with
// each extra bit: width 6 has 32 entries, width 2 has 2. Long exponents repay the larger table.
int cc_mp_window_size(int32_t bits) {
    if (bits >= 1020) return 6;
    if (bits >= 382) return 5;
    if (bits >= 80) return 4;
    if (bits >= 19) return 3;
    return 2;
}

int cc_mp_next_window(const cc_mp_number* exponent, int32_t bit_position, int width, int32_t* length_out,
                      int32_t* value_out) {
    // Example with width 4 and remaining bits 01010: one zero is skipped, then 1010 is read and
    // cut after its last 1, giving length 4 and value 5. The final 0 is left for the next call,
    // which returns length 1 and value 0.
    int32_t p = bit_position;
    int32_t zeros = 0;
    int bit = 0;
    for (; p >= 0; --p, ++zeros) {
        cc_mp_get_bit(p, exponent, &bit);
        if (bit) break;
    }
    // With no 1 bit left, the length is the count of remaining bits; they still need their
    // squarings but no multiplication.
    if (p < 0) {
        *length_out = zeros;
        *value_out = 0;
        return cc_mp_ok;
    }
    // The 1 bit and up to width - 1 bits below it, without trailing zeros.
    int32_t value = 0;
    int32_t group = 0;
    int32_t used = 0;
    for (int32_t i = 0; i < width && p - i >= 0; ++i) {
        cc_mp_get_bit(p - i, exponent, &bit);
        value = (value << 1) | bit;
        // Recording the group just at 1 bits makes every non-zero value odd, which is why the
        // table can hold odd powers alone.
        if (bit) {
            group = value;
            used = i + 1;
        }
    }
    *length_out = zeros + used;
    *value_out = group;
    return cc_mp_ok;
}

int cc_mp_exp_schedule(const cc_mp_number* exponent, int* width_out, int32_t** schedule_out,
                       int32_t* schedule_words_out, int32_t* largest_out) {
    // The caller must pass a null pointer; an existing schedule is refused, since overwriting the
    // pointer would lose it.
    if (*schedule_out) return cc_mp_err_not_normalised;
    int32_t bits = cc_mp_bit_length(exponent);
    int w = cc_mp_window_size(bits);
    // The bits below the top one need at most (bits - 1) / w groups, rounded up, each a length and
    // value pair. One more pair leaves room for a closing run of zeros or a zero terminator. For
    // 17 bits and w = 2 that is 8 pairs and 1 spare, 18 words.
    int32_t words = ((bits + w - 2) / w) * 2 + 2;
    auto* schedule = static_cast<int32_t*>(cc_mem_alloc(uint32_t(words) * 4));
    if (!schedule) {
        *schedule_words_out = 0;
        return cc_mp_err_memory;
    }
    cc_mem_set(schedule, 0, uint32_t(words) * 4);
    int32_t largest = 0;
    int32_t at = 0;
    // The top bit has no entry because the exponentiation starts from the base itself. Each window
    // takes at least one bit, so p keeps falling.
    for (int32_t p = bits - 2; p >= 0 && at + 1 < words;) {
        int32_t length = 0;
        int32_t value = 0;
        cc_mp_next_window(exponent, p, w, &length, &value);
        schedule[at++] = length;
        schedule[at++] = value;
        if (value > largest) largest = value;
        p -= length;
    }
    *width_out = w;
    *schedule_out = schedule;
    *schedule_words_out = words;
    *largest_out = largest;
    return cc_mp_ok;
}

int cc_mp_mod_exp_window(const cc_mp_number* base, const int32_t* schedule, int32_t schedule_words, int width,
                         int32_t largest, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r,
                         const cc_caller_context* context) {
    // The choice is read once, so a change of the forced engine during the run has no effect on
    // it.
    bool fixed = fixed_size(n->length) && cc_mp_forced_exp_engine() != cc_mp_exp_engine::generic;
    auto sqr = fixed ? cc_mp_mont_sqr_fixed : cc_mp_mont_sqr;
    auto mul = fixed ? cc_mp_mont_mul_fixed : cc_mp_mont_mul;
    // The odd-power table: slot j holds base^(2j+1) in Montgomery form.
    NumberArray table;
    // The odd values up to 2^width - 1 need 2^(width - 1) slots: width 4 covers 1, 3, and so on to
    // 15 in 8 slots.
    int32_t size = int32_t(1) << (width - 1);
    if (int s = table.allocate(size)) return s;
    if (int s = cc_mp_to_mont(base, n, &table.numbers[0])) return s;
    if (largest != 1) {
        Temp square;
        if (int s = sqr(&table.numbers[0], n, n_prime, &square.n)) return s;
        if (cc_cancel_check(context)) return cc_mp_cancelled;
        // Each slot is the one before it times base^2. Filling stops at the largest value in the
        // schedule, so higher slots stay empty and must not be looked up.
        for (int32_t j = 1; j < size && 2 * j + 1 <= largest; ++j) {
            if (int s = mul(&table.numbers[j - 1], &square.n, n, n_prime, &table.numbers[j])) return s;
        }
    }
    if (cc_cancel_check(context)) return cc_mp_cancelled;
    // The running value alternates between r and a temporary, so no step copies it.
    Temp other;
    cc_mp_number* current = r;
    cc_mp_number* spare = &other.n;
    // r is first written here, after base was last read, so r may be base. From here on an error
    // or a cancellation leaves an intermediate value in r.
    if (int s = cc_mp_copy(&table.numbers[0], current)) return s;
    // Exponent 45 is 101101 in binary and with width 2 has the schedule 3, 3, 2, 1. Three
    // squarings and base^3 take base to base^11; two more and one base give base^45. The loop
    // checks both the end and a zero length, since a full schedule has no terminator.
    for (int32_t at = 0; at + 1 < schedule_words && schedule[at] != 0; at += 2) {
        if (cc_cancel_check(context)) return cc_mp_cancelled;
        for (int32_t i = 0; i < schedule[at]; ++i) {
            if (int s = sqr(current, n, n_prime, spare)) return s;
            cc_mp_number* t = current;
            current = spare;
            spare = t;
        }
        int32_t value = schedule[at + 1];
        if (value != 0) {
            if (int s = mul(current, &table.numbers[(value - 1) / 2], n, n_prime, spare)) return s;
            cc_mp_number* t = current;
            current = spare;
            spare = t;
        }
    }
    // The running value may be in either number by now; this last product leaves Montgomery form
    // and puts the result in r in both cases.
    return cc_mp_from_mont(current, n, n_prime, r);
}

namespace {

std::atomic<int> forced_engine{int(cc_mp_exp_engine::automatic)};

}  // namespace

void cc_mp_force_exp_engine(cc_mp_exp_engine engine) {
    // Relaxed order is enough because the flag stands alone and publishes no other data. The
    // setting applies to the whole process.
    forced_engine.store(int(engine), std::memory_order_relaxed);
}

cc_mp_exp_engine cc_mp_forced_exp_engine() {
    return cc_mp_exp_engine(forced_engine.load(std::memory_order_relaxed));
}

int cc_mp_mod_exp(const cc_mp_number* base, const cc_mp_number* exponent, const cc_mp_number* n,
                  cc_mp_number* r, const cc_caller_context* context) {
    if (cc_cancel_check(context)) return cc_mp_cancelled;
    if (cc_mp_compare(base, n) >= 0) return cc_mp_err_not_below_modulus;
    // Exponents 0 and 1 are answered directly, so the schedule below has at least one bit under
    // the top one.
    if (cc_mp_bit_length(exponent) <= 1) {
        if (exponent->words[0] != 0) return cc_mp_copy(base, r);
        // x^0 = 1, which modulo 1 is 0.
        return cc_mp_set_word(cc_mp_is_one(n) ? 0 : 1, r);
    }
    cc_mp_fast_exp_fn fast = nullptr;
    // A selected fast routine gives the final status, with no fallback to the window method. It
    // does not receive the context.
    if (cc_mp_fast_exp_select(&fast, exponent, n)) return fast(base, exponent, n, r);
    uint32_t n_prime = 0;
    // An even modulus that reaches this point fails here, before anything is allocated.
    if (int s = cc_mp_mont_setup(n, &n_prime)) return s;
    int width = 0;
    int32_t* schedule = nullptr;
    int32_t words = 0;
    int32_t largest = 0;
    if (int s = cc_mp_exp_schedule(exponent, &width, &schedule, &words, &largest)) return s;
    int s = cc_mp_mod_exp_window(base, schedule, words, width, largest, n, n_prime, r, context);
    // The schedule spells out the exponent's bits, so it is wiped as it is freed, also when the
    // exponentiation failed or was cancelled.
    cc_mem_wipe_free(schedule, uint32_t(words) * 4);
    return s;
}

namespace {

// Swaps entries 0 and 1 of the caller's prime and exponent arrays; swaps back when it goes.
struct FirstTwoExchanged {
    // The arrays are borrowed and must have at least two entries. Exchanging twice restores the
    // order, so the destructor undoes the constructor on every return path.
    cc_mp_number* primes;
    cc_mp_number* exponents;
    FirstTwoExchanged(cc_mp_number* p, cc_mp_number* e) : primes(p), exponents(e) { exchange(); }
    ~FirstTwoExchanged() { exchange(); }
    void exchange() {
        cc_mp_swap(&primes[0], &primes[1]);
        cc_mp_swap(&exponents[0], &exponents[1]);
    }
};


}  // namespace

int cc_mp_crt_exp(const cc_mp_number* input, int count, cc_mp_number* primes, cc_mp_number* exponents,
                  const cc_mp_number* coefficients, cc_mp_number* r, const cc_caller_context* context) {
    // The first coefficient is the inverse of the second prime modulo the first, so the
    // recombination must start from the second prime. The caller's arrays are altered until this
    // returns, and nothing else may use them meanwhile.
    FirstTwoExchanged exchanged(primes, exponents);
    if (cc_cancel_check(context)) return cc_mp_cancelled;
    NumberArray m;
    if (int s = m.allocate(count)) return s;
    // The residue modulo each prime.
    Temp t;
    for (int i = 0; i < count; ++i) {
        // cc_mp_mod_exp refuses a base that is not below its modulus, so the input is reduced for
        // each prime first.
        if (int s = cc_mp_mod(input, &primes[i], &t.n)) return s;
        if (int s = cc_mp_mod_exp(&t.n, &exponents[i], &primes[i], &m.numbers[i], context)) {
            return s;
        }
    }
    if (int s = cc_mp_copy(&m.numbers[0], r)) return s;
    // Garner: r = r + M * ((m[i] - r) * K[i-1] mod P[i]), M the product of the primes so far.
    Temp M, d, h, step;
    if (int s = cc_mp_copy(&primes[0], &M.n)) return s;
    // Before each round r is below M and has the right residue for the primes so far. With primes
    // 5 and 7, residues 4 and 2 and coefficient 3: d = -2, h = 5, 5 * 3 mod 7 = 1, and r = 4 + 5 *
    // 1 = 9, which is 4 mod 5 and 2 mod 7.
    for (int i = 1; i < count; ++i) {
        int sign = 1;
        if (int s = cc_mp_signed_sub(&m.numbers[i], 1, r, 1, &d.n, &sign)) return s;
        // A negative difference can exceed the prime, because r grows with M, so it is reduced
        // before being taken from the prime. A positive one is at most m[i] and already below it.
        // If the reduction gives 0, h equals the prime and the multiplication below brings it to
        // 0.
        if (sign < 0) {
            if (cc_mp_compare(&primes[i], &d.n) < 0) {
                if (int s = cc_mp_mod(&d.n, &primes[i], &d.n)) return s;
            }
            if (int s = cc_mp_sub(&primes[i], &d.n, &h.n)) return s;
        } else {
            if (int s = cc_mp_copy(&d.n, &h.n)) return s;
        }
        if (int s = cc_mp_mod_mul(&h.n, &coefficients[i - 1], &primes[i], &h.n)) return s;
        if (int s = cc_mp_mul(&M.n, &h.n, &step.n)) return s;
        if (int s = cc_mp_add_in_place(&step.n, r)) return s;
        // M is needed again just when another prime follows.
        if (i + 1 < count) {
            if (int s = cc_mp_mul(&M.n, &primes[i], &M.n)) return s;
        }
    }
    return cc_mp_ok;
}

int cc_mp_crt2_exp(const cc_mp_number* input, const cc_mp_number* p, const cc_mp_number* q,
                   const cc_mp_number* dP, const cc_mp_number* dQ, const cc_mp_number* q_inv, cc_mp_number* r,
                   const cc_caller_context* context) {
    // The exchange in cc_mp_crt_exp swaps these struct copies, so the caller's const numbers stay
    // in place. Nothing is freed here because the storage is still the caller's.
    cc_mp_number primes[2] = {*p, *q};
    cc_mp_number exponents[2] = {*dP, *dQ};
    // With two primes one coefficient is read, so q_inv can serve as an array of one.
    return cc_mp_crt_exp(input, 2, primes, exponents, q_inv, r, context);
}

void cc_arith_hooks_set(cc_arith_hooks* hooks, cc_arith_mod_exp_fn mod_exp, cc_arith_crt2_fn crt2_exp,
                        cc_arith_crt_fn crt_exp, cc_arith_binary_fn mod_inverse, cc_arith_binary_fn mod,
                        cc_arith_binary_fn gcd, cc_arith_mod_mul_fn mod_mul) {
    // A null argument selects the built-in routine. All seven entries are written on each call, so
    // an override from an earlier call does not survive unless it is passed again.
    hooks->mod_exp = mod_exp ? mod_exp : cc_mp_mod_exp;
    hooks->crt2_exp = crt2_exp ? crt2_exp : cc_mp_crt2_exp;
    hooks->crt_exp = crt_exp ? crt_exp : cc_mp_crt_exp;
    hooks->mod_inverse = mod_inverse ? mod_inverse : cc_mp_mod_inverse;
    hooks->mod = mod ? mod : cc_mp_mod;
    hooks->gcd = gcd ? gcd : cc_mp_gcd;
    hooks->mod_mul = mod_mul ? mod_mul : cc_mp_mod_mul;
}
