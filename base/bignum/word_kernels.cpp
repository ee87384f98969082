// Carry chains and the fixed-size column kernels. One template serves every size; the loops have
// constant bounds and are unrolled fully, so each instance is straight-line code with its column sum
// in a three-word accumulator.
#include "base/bignum/word_kernels.h"

namespace base::bignum {

uint32_t add_words(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
    uint64_t carry = 0;
#pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        uint64_t t = uint64_t(a[i]) + b[i] + carry;
        r[i] = uint32_t(t);
        carry = t >> 32;
    }
    return uint32_t(carry);
}

uint32_t sub_words(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
    uint32_t borrow = 0;
#pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        uint64_t t = uint64_t(a[i]) - b[i] - borrow;
        r[i] = uint32_t(t);
        borrow = uint32_t(t >> 32) & 1;
    }
    return borrow;
}

uint32_t mul_add_words(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
    uint64_t carry = 0;
#pragma GCC unroll 8
    for (int i = 0; i < n; ++i) {
        uint64_t t = uint64_t(a[i]) * w + r[i] + carry;
        r[i] = uint32_t(t);
        carry = t >> 32;
    }
    return uint32_t(carry);
}

namespace {

// Three-word (96-bit) column accumulator: low 64 bits and the overflow word.
struct Column {
    uint64_t low = 0;
    uint32_t high = 0;

    void add(uint64_t v) {
        low += v;
        high += low < v;
    }
    void add_product(uint32_t x, uint32_t y) { add(uint64_t(x) * y); }
    uint32_t word() const { return uint32_t(low); }
    void shift() {
        low = (low >> 32) | (uint64_t(high) << 32);
        high = 0;
    }
};

template <int K>
inline void mul_columns(uint32_t* r, const uint32_t* a, const uint32_t* b) {
    Column acc;
#pragma GCC unroll 64
    for (int c = 0; c < 2 * K - 1; ++c) {
#pragma GCC unroll 16
        for (int i = (c < K ? 0 : c - K + 1); i <= (c < K ? c : K - 1); ++i) acc.add_product(a[i], b[c - i]);
        r[c] = acc.word();
        acc.shift();
    }
    r[2 * K - 1] = acc.word();
}

template <int K>
inline void sqr_columns(uint32_t* r, const uint32_t* a) {
    // Pass 1: each cross product a[i]*a[j], i < j, once.
    Column acc;
#pragma GCC unroll 64
    for (int c = 1; c <= 2 * K - 3; ++c) {
#pragma GCC unroll 16
        for (int i = (c < K ? 0 : c - K + 1); 2 * i < c; ++i) acc.add_product(a[i], a[c - i]);
        r[c] = acc.word();
        acc.shift();
    }
    r[2 * K - 2] = acc.word();
    r[0] = 0;
    r[2 * K - 1] = 0;
    // Pass 2: double and add the squares of the words, one carry chain.
    uint32_t carry = 0;
#pragma GCC unroll 16
    for (int i = 0; i < K; ++i) {
        uint64_t pair = uint64_t(r[2 * i + 1]) << 32 | r[2 * i];
        uint64_t sq = uint64_t(a[i]) * a[i];
        uint64_t doubled = pair << 1;
        uint32_t out = uint32_t(pair >> 63);
        uint64_t s = doubled + sq;
        out += s < sq;
        uint64_t s2 = s + carry;
        out += s2 < s;
        r[2 * i] = uint32_t(s2);
        r[2 * i + 1] = uint32_t(s2 >> 32);
        carry = out;
    }
}

template <int K>
inline uint32_t reduce_columns(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv) {
    uint32_t m[K];
    Column acc;
#pragma GCC unroll 16
    for (int c = 0; c < K; ++c) {
        acc.add(t[c]);
#pragma GCC unroll 16
        for (int j = 0; j < c; ++j) acc.add_product(m[j], N[c - j]);
        m[c] = acc.word() * minv;
        acc.add_product(m[c], N[0]);
        acc.shift();
    }
#pragma GCC unroll 16
    for (int c = K; c < 2 * K; ++c) {
        acc.add(t[c]);
#pragma GCC unroll 16
        for (int j = c - K + 1; j < K; ++j) acc.add_product(m[j], N[c - j]);
        r[c - K] = acc.word();
        acc.shift();
    }
    return acc.word();
}

}  // namespace

#define BASE_BIGNUM_FIXED(K)                                                                      \
    void mul_##K(uint32_t* r, const uint32_t* a, const uint32_t* b) { mul_columns<K>(r, a, b); } \
    void sqr_##K(uint32_t* r, const uint32_t* a) { sqr_columns<K>(r, a); }                       \
    uint32_t mont_reduce_##K(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv) { \
        return reduce_columns<K>(r, t, N, minv);                                                  \
    }
BASE_BIGNUM_FIXED(4)
BASE_BIGNUM_FIXED(6)
BASE_BIGNUM_FIXED(8)
BASE_BIGNUM_FIXED(11)
BASE_BIGNUM_FIXED(16)

const fixed_kernels* fixed_kernels_for(int32_t words) {
    static const fixed_kernels table[] = {
        {4, mul_4, sqr_4, mont_reduce_4},     {6, mul_6, sqr_6, mont_reduce_6},
        {8, mul_8, sqr_8, mont_reduce_8},     {11, mul_11, sqr_11, mont_reduce_11},
        {16, mul_16, sqr_16, mont_reduce_16},
    };
    for (const auto& k : table) {
        if (k.words == words) return &k;
    }
    return nullptr;
}

}  // namespace base::bignum
