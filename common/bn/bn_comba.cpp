// Fixed-size column kernels: product, square and Montgomery reduction for operands of exactly K
// words. One template serves every size; the loops have constant bounds and are unrolled fully,
// so each instance is straight-line code with its column sum in a three-word accumulator.
#include "common/bn/bn.h"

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
inline void reduce_columns(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv) {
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
    // The result is below 2N; one subtraction brings it below N.
    bool subtract = acc.word() != 0;
    if (!subtract) {
        subtract = true;  // equal to N also subtracts, giving 0
        for (int i = K - 1; i >= 0; --i) {
            if (r[i] != N[i]) {
                subtract = r[i] > N[i];
                break;
            }
        }
    }
    if (subtract) bn_words_sub(r, r, N, K);
}

}  // namespace

#define BN_COMBA_KERNELS(K)                                                                      \
    void bn_words_mul_comba##K(uint32_t* r, const uint32_t* a, const uint32_t* b) {             \
        mul_columns<K>(r, a, b);                                                                 \
    }                                                                                            \
    void bn_words_sqr_comba##K(uint32_t* r, const uint32_t* a) { sqr_columns<K>(r, a); }         \
    void bn_words_mont_reduce##K(uint32_t* r, const uint32_t* t, const uint32_t* N, int,        \
                                 uint32_t minv) {                                                \
        reduce_columns<K>(r, t, N, minv);                                                        \
    }

BN_COMBA_KERNELS(4)
BN_COMBA_KERNELS(6)
BN_COMBA_KERNELS(8)
BN_COMBA_KERNELS(11)
BN_COMBA_KERNELS(16)

const BN_FIXED_KERNELS* bn_fixed_kernels(int32_t words) {
    static const BN_FIXED_KERNELS table[] = {
        {4, bn_words_mul_comba4, bn_words_sqr_comba4, bn_words_mont_reduce4},
        {6, bn_words_mul_comba6, bn_words_sqr_comba6, bn_words_mont_reduce6},
        {8, bn_words_mul_comba8, bn_words_sqr_comba8, bn_words_mont_reduce8},
        {11, bn_words_mul_comba11, bn_words_sqr_comba11, bn_words_mont_reduce11},
        {16, bn_words_mul_comba16, bn_words_sqr_comba16, bn_words_mont_reduce16},
    };
    for (const auto& k : table) {
        if (k.words == words) return &k;
    }
    return nullptr;
}
