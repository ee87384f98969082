// Carry chains and the fixed-size column kernels. One template serves every size; the loops have
// constant bounds and are unrolled fully, so each instance is straight-line code with its column
// sum in a three-word (odd sizes) or three-limb (even sizes) accumulator.
#include "base/bignum/word_kernels.h"

#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace base::bignum {

namespace {

static_assert(std::endian::native == std::endian::little,
              "a limb is read as two words, low word first");

// Limb i of a word array: words 2i and 2i + 1, low word first.
inline uint64_t load_limb(const uint32_t* p, int i) {
    uint64_t v;
    std::memcpy(&v, p + 2 * i, sizeof v);
    return v;
}

inline void store_limb(uint32_t* p, int i, uint64_t v) {
    std::memcpy(p + 2 * i, &v, sizeof v);
}

// r = a + b or a - b over n words; returns the carry or borrow out (0 or 1). Two words at a time
// where the processor has a 64-bit add and subtract with carry.
template <bool subtract>
uint32_t carry_chain(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
    unsigned char carry = 0;
    int i = 0;
#if defined(__x86_64__)
#pragma GCC unroll 4
    for (; i + 2 <= n; i += 2) {
        unsigned long long v;
        const uint64_t x = load_limb(a, i / 2), y = load_limb(b, i / 2);
        carry = subtract ? _subborrow_u64(carry, x, y, &v) : _addcarry_u64(carry, x, y, &v);
        store_limb(r, i / 2, v);
    }
#endif
    for (; i < n; ++i) {
        const uint64_t t = subtract ? uint64_t(a[i]) - b[i] - carry : uint64_t(a[i]) + b[i] + carry;
        r[i] = uint32_t(t);
        carry = uint8_t(t >> 32) & 1;
    }
    return carry;
}

}  // namespace

uint32_t add_words(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
    return carry_chain<false>(r, a, b, n);
}

uint32_t sub_words(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
    return carry_chain<true>(r, a, b, n);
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

using u128 = unsigned __int128;

// The odd sizes compute on the 32-bit words themselves. Column sums are three words (96 bits).
struct Words {
    using digit = uint32_t;
    static digit load(const uint32_t* p, int i) { return p[i]; }
    static void store(uint32_t* p, int i, digit v) { p[i] = v; }
    static digit neg_inverse(digit, uint32_t minv) { return minv; }

    struct column {
        uint64_t low = 0;
        uint32_t high = 0;

        void add(uint64_t v) {
            low += v;
            high += low < v;
        }
        void add_product(digit x, digit y) { add(uint64_t(x) * y); }
        void add(const column& o) {
            add(o.low);
            high += o.high;
        }
        void twice() {
            high = high << 1 | uint32_t(low >> 63);
            low <<= 1;
        }
        digit low_digit() const { return uint32_t(low); }
        void shift() {
            low = (low >> 32) | (uint64_t(high) << 32);
            high = 0;
        }
    };
};

// The even sizes compute on 64-bit limbs, two words each, low word first: a quarter of the word
// products. The results are those of the word columns: the same product, and the same Montgomery
// multiplier modulo 2^(32K). Column sums are three limbs (192 bits).
struct Limbs {
    using digit = uint64_t;
    static digit load(const uint32_t* p, int i) { return load_limb(p, i); }
    static void store(uint32_t* p, int i, digit v) { store_limb(p, i, v); }
    // -N^-1 mod 2^64 from -N^-1 mod 2^32 by one Newton step.
    static digit neg_inverse(digit n0, uint32_t minv) {
        uint64_t inverse = uint32_t(0u - minv);
        inverse *= 2 - n0 * inverse;
        return 0 - inverse;
    }

    struct column {
        uint64_t c0 = 0, c1 = 0, c2 = 0;

        void add(uint64_t low, uint64_t high) {
#if defined(__x86_64__)
            unsigned long long s0, s1;
            unsigned char carry = _addcarry_u64(0, c0, low, &s0);
            carry = _addcarry_u64(carry, c1, high, &s1);
            c0 = s0;
            c1 = s1;
            c2 += carry;
#else
            const u128 v = u128(high) << 64 | low;
            const u128 sum = (u128(c1) << 64 | c0) + v;
            c2 += sum < v;
            c0 = uint64_t(sum);
            c1 = uint64_t(sum >> 64);
#endif
        }
        void add(digit v) {
            add(v, 0);
        }
        void add_product(digit x, digit y) {
#if defined(__x86_64__)
            // One multiply and a three-instruction carry chain into the column.
            __asm__(
                "mulq %[y]\n\t"
                "addq %%rax, %[c0]\n\t"
                "adcq %%rdx, %[c1]\n\t"
                "adcq $0, %[c2]"
                : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(x)
                : [y] "rm"(y)
                : "rdx", "cc");
#else
            const u128 p = u128(x) * y;
            add(uint64_t(p), uint64_t(p >> 64));
#endif
        }
        void add(const column& o) {
            add(o.c0, o.c1);
            c2 += o.c2;
        }
        void twice() {
            c2 = c2 << 1 | c1 >> 63;
            c1 = c1 << 1 | c0 >> 63;
            c0 <<= 1;
        }
        digit low_digit() const {
            return c0;
        }
        void shift() {
            c0 = c1;
            c1 = c2;
            c2 = 0;
        }
    };
};

// r[0..2n) = a * b over n digits, column by column.
template <class D, int n>
inline void mul_columns(uint32_t* r, const uint32_t* a, const uint32_t* b) {
    typename D::column acc;
#pragma GCC unroll 64
    for (int c = 0; c < 2 * n - 1; ++c) {
#pragma GCC unroll 16
        for (int i = (c < n ? 0 : c - n + 1); i <= (c < n ? c : n - 1); ++i) {
            acc.add_product(D::load(a, i), D::load(b, c - i));
        }
        D::store(r, c, acc.low_digit());
        acc.shift();
    }
    D::store(r, 2 * n - 1, acc.low_digit());
}

// Each column: its cross products once, doubled, then the square of its middle digit.
template <class D, int n>
inline void sqr_columns(uint32_t* r, const uint32_t* a) {
    typename D::column acc;
#pragma GCC unroll 64
    for (int c = 0; c < 2 * n - 1; ++c) {
        typename D::column cross;
#pragma GCC unroll 16
        for (int i = (c < n ? 0 : c - n + 1); 2 * i < c; ++i)
            cross.add_product(D::load(a, i), D::load(a, c - i));
        cross.twice();
        acc.add(cross);
        if (c % 2 == 0) acc.add_product(D::load(a, c / 2), D::load(a, c / 2));
        D::store(r, c, acc.low_digit());
        acc.shift();
    }
    D::store(r, 2 * n - 1, acc.low_digit());
}

// Montgomery reduction column by column: each multiplier m[c] is chosen as its column is reached so
// that the low n columns vanish; returns what carried out of the top.
template <class D, int n>
inline uint32_t reduce_columns(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv) {
    using digit = typename D::digit;
    const digit n_inverse = D::neg_inverse(D::load(N, 0), minv);
    digit m[n];
    typename D::column acc;
#pragma GCC unroll 16
    for (int c = 0; c < n; ++c) {
        acc.add(D::load(t, c));
#pragma GCC unroll 16
        for (int j = 0; j < c; ++j) acc.add_product(m[j], D::load(N, c - j));
        m[c] = acc.low_digit() * n_inverse;
        acc.add_product(m[c], D::load(N, 0));
        acc.shift();
    }
#pragma GCC unroll 16
    for (int c = n; c < 2 * n; ++c) {
        acc.add(D::load(t, c));
#pragma GCC unroll 16
        for (int j = c - n + 1; j < n; ++j) acc.add_product(m[j], D::load(N, c - j));
        D::store(r, c - n, acc.low_digit());
        acc.shift();
    }
    return uint32_t(acc.low_digit());
}

// K words: limbs when K is even, words otherwise.
template <int K>
using digits_for = std::conditional_t<K % 2 == 0, Limbs, Words>;
template <int K>
constexpr int digit_count = K % 2 == 0 ? K / 2 : K;

}  // namespace

#define BASE_BIGNUM_FIXED(K)                                                                     \
    void mul_##K(uint32_t* r, const uint32_t* a, const uint32_t* b) {                            \
        mul_columns<digits_for<K>, digit_count<K>>(r, a, b);                                     \
    }                                                                                            \
    void sqr_##K(uint32_t* r, const uint32_t* a) {                                               \
        sqr_columns<digits_for<K>, digit_count<K>>(r, a);                                        \
    }                                                                                            \
    uint32_t mont_reduce_##K(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv) { \
        return reduce_columns<digits_for<K>, digit_count<K>>(r, t, N, minv);                     \
    }
BASE_BIGNUM_FIXED(4)
BASE_BIGNUM_FIXED(6)
BASE_BIGNUM_FIXED(8)
BASE_BIGNUM_FIXED(11)
BASE_BIGNUM_FIXED(16)

uint32_t mont_reduce_32(uint32_t* r, const uint32_t* t, const uint32_t* N, uint32_t minv) {
    return reduce_columns<Limbs, 16>(r, t, N, minv);
}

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
