// Word-level big-number kernels shared by the TLS toolkit's numbers and the crypto core's numbers:
// carry chains over word arrays and the fixed-size column kernels (product, square, Montgomery
// reduction) for 4, 6, 8, 11 and 16 words, and the reduction for 32 words. Words are 32 bits, least
// significant first. Each number layer keeps its own number record and status codes on top of these.
#pragma once

#include <cstdint>

namespace base::bignum {

// r = a + b over n words; returns the carry out (0 or 1). r may be a or b.
uint32_t add_words(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);
// r = a - b over n words; returns the borrow out (0 or 1). r may be a or b.
uint32_t sub_words(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);
// r[0..n) += a[0..n) * w; returns the carry word out of the top.
uint32_t mul_add_words(uint32_t* r, const uint32_t* a, int n, uint32_t w);

// Fixed-size kernels. r must not overlap the operands.
// mul: r[0..2K) = a * b.  sqr: r[0..2K) = a * a (each cross product once, then doubled).
// reduce: r[0..K) = t * 2^(-32K) mod N up to one multiple of N (the value is below 2N); returns the
// word that carried out of the top (0 or 1), so the caller decides its final subtraction.
using mul_kernel = void (*)(uint32_t* r, const uint32_t* a, const uint32_t* b);
using sqr_kernel = void (*)(uint32_t* r, const uint32_t* a);
using reduce_kernel = uint32_t (*)(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv);

#define BASE_BIGNUM_FIXED(K)                                                                   \
    void mul_##K(uint32_t* r, const uint32_t* a, const uint32_t* b);                            \
    void sqr_##K(uint32_t* r, const uint32_t* a);                                               \
    uint32_t mont_reduce_##K(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv);
BASE_BIGNUM_FIXED(4)
BASE_BIGNUM_FIXED(6)
BASE_BIGNUM_FIXED(8)
BASE_BIGNUM_FIXED(11)
BASE_BIGNUM_FIXED(16)
#undef BASE_BIGNUM_FIXED
// The reduction alone for 32 words, whose products are composed of 16-word ones.
uint32_t mont_reduce_32(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv);

struct fixed_kernels {
    int32_t words;
    mul_kernel mul;
    sqr_kernel sqr;
    reduce_kernel reduce;
};
// The kernels of one size; null for a size that has none.
const fixed_kernels* fixed_kernels_for(int32_t words);

}  // namespace base::bignum
