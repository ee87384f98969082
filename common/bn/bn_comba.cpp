// Fixed-size column kernels for 4, 6, 8, 11 and 16 words: the shared kernels of base/bignum, with
// the toolkit's final step of the Montgomery reduction (a result equal to N also becomes 0).
#include "base/bignum/word_kernels.h"
#include "common/bn/bn.h"

namespace {

template <int K>
inline void reduce_fully(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv,
                         base::bignum::reduce_kernel reduce) {
    // The result is below 2N; one subtraction brings it below N.
    bool subtract = reduce(r, t, N, minv) != 0;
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
        base::bignum::mul_##K(r, a, b);                                                          \
    }                                                                                            \
    void bn_words_sqr_comba##K(uint32_t* r, const uint32_t* a) { base::bignum::sqr_##K(r, a); } \
    void bn_words_mont_reduce##K(uint32_t* r, const uint32_t* t, const uint32_t* N, int,        \
                                 uint32_t minv) {                                                \
        reduce_fully<K>(r, t, N, minv, base::bignum::mont_reduce_##K);                           \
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
