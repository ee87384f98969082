// The digit-vector engines "Pentium4 (28bit)" and "Pentium4 (29bit)": numbers as D digits of b bits,
// one digit in each 64-bit lane, so that SSE2 forms two 32x32->64 products per instruction and
// column sums gather in 64-bit lanes without carry handling. Montgomery products interleave the
// rows of a*b with the rows of m*N; lanes are normalised often enough that no sum can overflow.
#include <emmintrin.h>

#include <cstring>

#include "common/bn/bn_exp_walk.h"
#include "common/modexp/modexp.h"

namespace {

constexpr int kLeadLanes = 2;  // zero lanes before every vector, so V[-1] reads as 0
constexpr int kTailLanes = 4;  // zero lanes after the D digits

struct Digits {
    int b;                    // digit width
    int D;                    // digit count, even
    uint64_t mask;            // 2^b - 1
    int normalise_every;      // rows between carry passes
    int vector_lanes() const { return kLeadLanes + D + kTailLanes; }
};

Digits digits_of(int b, int D) {
    // A lane holds 2^(64-2b) digit products; every row adds two to a lane (a*b and m*N), so carry
    // passes come one row before that many products could gather.
    int products_per_lane = b == 28 ? 256 : 64;
    return {b, D, (uint64_t(1) << b) - 1, products_per_lane / 2 - 1};
}

void words_to_digits(uint64_t* v, const uint32_t* w, int32_t nwords, const Digits& d) {
    int capacity = d.D + kTailLanes, k = 0, have = 0;
    uint64_t buf = 0;
    for (int32_t i = 0; i < nwords; ++i) {
        buf |= uint64_t(w[i]) << have;
        have += 32;
        while (have >= d.b) {
            if (k < capacity) v[k++] = buf & d.mask;
            buf >>= d.b;
            have -= d.b;
        }
    }
    if (have > 0 && k < capacity) v[k++] = buf;
    while (k < capacity) v[k++] = 0;
}

void digits_to_words(uint32_t* out, int32_t nwords, const uint64_t* v, int ndigits, const Digits& d) {
    std::memset(out, 0, size_t(nwords) * sizeof(uint32_t));
    int32_t k = 0;
    int have = 0;
    uint64_t buf = 0;
    for (int i = 0; i < ndigits; ++i) {
        buf |= v[i] << have;
        have += d.b;
        while (have >= 32) {
            if (k < nwords) out[k] = uint32_t(buf);
            ++k;
            buf >>= 32;
            have -= 32;
        }
    }
    if (have > 0 && buf && k < nwords) out[k] = uint32_t(buf);
}

// T[0..2*pairs) += x * v[0..2*pairs) + m * n[0..2*pairs), two lanes at a time. T is 16-byte
// aligned; v and n need not be.
inline void add_rows(uint64_t* T, const uint64_t* v, const uint64_t* n, uint32_t x, uint32_t m, int pairs) {
    const __m128i xx = _mm_set1_epi64x(x);
    const __m128i mm = _mm_set1_epi64x(m);
    auto* t = reinterpret_cast<__m128i*>(T);
#pragma GCC unroll 4
    for (int p = 0; p < pairs; ++p) {
        __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * p));
        __m128i nn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + 2 * p));
        __m128i s = _mm_add_epi64(_mm_mul_epu32(xx, vv), _mm_mul_epu32(mm, nn));
        _mm_store_si128(t + p, _mm_add_epi64(_mm_load_si128(t + p), s));
    }
}

// Carries lanes from..to-1 into b-bit digits, pushing the excess upward.
void normalise(uint64_t* T, int from, int to, const Digits& d) {
    uint64_t carry = 0;
    for (int k = from; k < to; ++k) {
        uint64_t v = T[k] + carry;
        T[k] = v & d.mask;
        carry = v >> d.b;
    }
    T[to] += carry;
}

// The state of one exponentiation, with the operations the exponent walk asks for.
struct DigitExp {
    Digits d;
    uint32_t nprime;
    int lanes;        // lanes of one vector slot
    const uint64_t* nd;
    uint64_t* gd;     // the base in ordinary form (later the number one)
    uint64_t* acc;
    uint64_t* table0;
    uint64_t* T;

    uint64_t* table(uint32_t i) const { return table0 + size_t(i) * lanes; }
    void mul(uint64_t* dst, const uint64_t* a, const uint64_t* b) const {
        MODEXP_sse2_mont_mul(dst, a, b, nd, nprime, d.D, d.b, T);
    }
    void load(uint32_t i) { std::memcpy(acc, table(i), size_t(d.D + kTailLanes) * sizeof(uint64_t)); }
    void square() { mul(acc, acc, acc); }
    void multiply(uint32_t i) { mul(acc, acc, table(i)); }
    void finish_with_base() { mul(acc, acc, gd); }
    bool stop(int32_t) { return false; }  // these engines report no progress
};

}  // namespace

int MODEXP_sse2_digit_count(int32_t modulus_bits, int digit_bits) {
    return ((modulus_bits + 1) / digit_bits + 2) & ~1;
}

void MODEXP_sse2_mont_mul(uint64_t* dst, const uint64_t* a, const uint64_t* b, const uint64_t* N,
                          uint32_t nprime, int D, int digit_bits, uint64_t* T) {
    const Digits d = digits_of(digit_bits, D);
    std::memset(T, 0, size_t(2 * D + 4) * sizeof(uint64_t));
    for (int i = 0; i < D; ++i) {
        uint32_t x = uint32_t(a[i]);
        // the multiplier that clears position i once this row's products are in
        uint64_t bottom = T[i] + uint64_t(x) * b[0];
        uint32_t m = uint32_t(((bottom & d.mask) * nprime) & d.mask);
        int odd = i & 1;
        // On an odd row the lanes start one position low: the vectors are read from index -1.
        add_rows(T + (i - odd), b - odd, N - odd, x, m, D / 2 + odd);
        T[i + 1] += T[i] >> d.b;
        if ((i + 1) % d.normalise_every == 0 && i + 1 < D) normalise(T, i + 1, 2 * D + 2, d);
    }
    uint64_t carry = 0;
    for (int k = 0; k <= D; ++k) {
        uint64_t v = T[D + k] + carry;
        dst[k] = v & d.mask;
        carry = v >> d.b;
    }
    dst[D + 1] = carry;
    for (int k = D + 2; k < D + kTailLanes; ++k) dst[k] = 0;
}

void MODEXP_sse2_mont_sqr(uint64_t* dst, const uint64_t* src, const uint64_t* N, uint32_t nprime, int D,
                          int digit_bits, uint64_t* T) {
    MODEXP_sse2_mont_mul(dst, src, src, N, nprime, D, digit_bits, T);
}


int MODEXP_sse2_set_modulus(BN_MONT_STATE* mont, const BN_NUM* modulus, int digit_bits) {
    // No inverse of an even modulus exists modulo 2^b.
    if (modulus->top == 0 || !BN_NUM_is_odd(modulus)) return 0;
    if (!BN_NUM_copy(&mont->N, modulus)) return 0;
    mont->N.negative = 0;
    mont->words = mont->N.top;
    mont->minv = bn_word_neg_inverse(mont->N.words[0]) & ((1u << digit_bits) - 1);  // n' mod 2^b
    mont->word_mode = 0;
    return 1;
}

int MODEXP_sse2_exp(MODEXP_CTX* ctx, BN_NUM* r, const BN_NUM* base, const BN_NUM* e, BN_CTX* scratch) {
    if (!e && !ctx->exponent) return 1;
    BN_MONT_STATE* mont = ctx->mont;
    const BN_NUM* N = &mont->N;
    int32_t len = N->top;
    if (len == 0 || !BN_NUM_is_odd(N)) return 1;
    int b = ctx->method == MODEXP_method_sse2_28() ? 28 : 29;
    const Digits d = digits_of(b, MODEXP_sse2_digit_count(BN_NUM_bit_count(N), b));
    uint32_t nprime = bn_word_neg_inverse(N->words[0]) & uint32_t(d.mask);
    BN_CTX_scope scope(scratch);
    // Step 1: the base below N in ordinary form.
    const BN_NUM* g0 = base;
    if (!(base->top == len && !base->negative && base->words[len - 1] < N->words[len - 1])) {
        BN_NUM* g = scope.take();
        if (!g) return 1;
        if (base->top < len && !base->negative ? !BN_NUM_copy(g, base) : !BN_NUM_nonneg_mod(g, base, N, scratch))
            return 1;
        g0 = g;
    }
    // Step 2: the exponent's code, passed or stored.
    const uint8_t* code = ctx->exponent;
    int32_t length = ctx->exponent_length;
    if (e) {
        length = bn_exp_recode(e, &code, nullptr, scratch);
        if (length < BN_EXP_CODE_HEADER + 2 || !scope.take()) return 1;
    }
    uint32_t powers = code[3];
    // Step 3: the working area, 16-byte aligned: N, g, the square, the accumulator, T and the table.
    int lanes = d.vector_lanes();
    int32_t total_lanes = lanes * int32_t(4 + powers) + 2 * d.D + 4;
    BN_NUM* area = scope.take();
    BN_NUM* mont_g = scope.take();
    if (!area || !mont_g || !bn_expand2(area, 2 * total_lanes + 4) || !bn_expand2(r, 2 * len)) return 1;
    auto addr = reinterpret_cast<uintptr_t>(area->words);
    auto* lane0 = reinterpret_cast<uint64_t*>((addr + 15) & ~uintptr_t(15));
    std::memset(lane0, 0, size_t(total_lanes) * sizeof(uint64_t));
    auto vec = [&](int i) { return lane0 + size_t(i) * lanes + kLeadLanes; };
    uint64_t* sq = vec(2);
    DigitExp x{d, nprime, lanes, vec(0), vec(1), vec(3), vec(4), lane0 + size_t(4 + powers) * lanes};
    // Step 4 and 5: digits of N and g; g * R mod N as the first table entry.
    words_to_digits(vec(0), N->words, len, d);
    words_to_digits(x.gd, g0->words, g0->top, d);
    if (!BN_NUM_shift_left(mont_g, g0, d.b * d.D) || !BN_NUM_mod(mont_g, mont_g, N, scratch)) return 1;
    words_to_digits(x.table(0), mont_g->words, mont_g->top, d);
    // Step 6: the odd powers.
    if (powers > 1) {
        x.mul(sq, x.table(0), x.table(0));
        for (uint32_t i = 1; i < powers; ++i) x.mul(x.table(i), x.table(i - 1), sq);
    }
    // Step 7: the walk over the code.
    BnExpWalk walk = bn_exp_walk(code, length, powers, x);
    if (walk == BnExpWalk::done) {
        // Step 8: out of Montgomery form by a product with one.
        std::memset(x.gd, 0, size_t(d.D + kTailLanes) * sizeof(uint64_t));
        x.gd[0] = 1;
        x.mul(x.acc, x.acc, x.gd);
    } else if (walk != BnExpWalk::converted) {
        return 1;
    }
    // Step 9: back to words; below 2N, so one subtraction at most.
    digits_to_words(r->words, len, x.acc, d.D + 2, d);
    r->top = len;
    r->negative = 0;
    bn_normalise(r);
    if (BN_NUM_compare_magnitude(r, N) >= 0 && !BN_usub(r, r, N)) return 1;
    return 0;
}
