// GMP as the independent reference for the big-number tests: conversions both ways and random
// operands biased toward the words that break carries (0, 1, 0x80000000, all ones).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bn/bn.h"
#include "tests/base/bignum_operands.h"

namespace bntest {

// Gives the big-number tests owning wrappers for GMP and toolkit numbers and moves values between
// the two. Words are passed least significant first in both directions, with the sign handled
// separately. The from_ functions build a fresh number with room for one spare word and set its
// length and sign themselves; to_mpz and hex only read.
struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    explicit Mpz(const char* hex) { mpz_init_set_str(v, hex, 16); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    operator mpz_ptr() { return v; }
    operator mpz_srcptr() const { return v; }
};

struct BnFree {
    void operator()(BN_NUM* a) const { BN_NUM_free(a); }
};
using Bn = std::unique_ptr<BN_NUM, BnFree>;

struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_release(c); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

inline Bn new_bn() { return Bn(BN_new()); }
inline Ctx new_ctx() { return Ctx(BN_CTX_new()); }

inline void to_mpz(mpz_ptr out, const BN_NUM* a) {
    // The import takes the magnitude only, as native-endian words with the lowest first; the sign
    // is applied afterwards.
    mpz_import(out, size_t(a->top), -1, sizeof(uint32_t), 0, 0, a->words);
    if (a->negative) mpz_neg(out, out);
}

inline Bn from_mpz(mpz_srcptr m) {
    Bn a = new_bn();
    size_t count = 0;
    std::vector<uint32_t> w((mpz_sizeinbase(m, 2) + 31) / 32 + 1);
    // Zero exports no words and count stays 0, which gives a length of 0 below and keeps the sign
    // clear.
    mpz_export(w.data(), &count, -1, sizeof(uint32_t), 0, 0, m);
    bn_expand2(a.get(), int32_t(count) + 1);
    for (size_t i = 0; i < count; ++i) a->words[i] = w[i];
    a->top = int32_t(count);
    a->negative = mpz_sgn(m) < 0 && count ? 1 : 0;
    return a;
}

inline Bn from_hex(const char* hex) {
    Mpz m(hex);
    return from_mpz(m);
}

inline Bn from_words(const std::vector<uint32_t>& w, bool negative = false) {
    Bn a = new_bn();
    bn_expand2(a.get(), int32_t(w.size()) + 1);
    for (size_t i = 0; i < w.size(); ++i) a->words[i] = w[i];
    a->top = int32_t(w.size());
    a->negative = negative;
    // Leading zero words are dropped here, so {5, 0} becomes a one-word number.
    bn_normalise(a.get());
    return a;
}

inline std::string hex(const BN_NUM* a) {
    Mpz m;
    to_mpz(m, a);
    char* s = mpz_get_str(nullptr, 16, m);
    std::string r(s);
    // GMP allocated the string, so it must be released by the function GMP is set up with, which
    // takes the size including the terminator.
    void (*free_fn)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_fn);
    free_fn(s, r.size() + 1);
    return r;
}

inline std::string hex(mpz_srcptr m) {
    Bn a = from_mpz(m);
    return hex(a.get());
}

// Normalised, and zero is never negative.
inline bool well_formed(const BN_NUM* a) {
    if (a->top < 0 || a->top > a->allocated) return false;
    if (a->top > 0 && a->words[a->top - 1] == 0) return false;
    return !(a->top == 0 && a->negative);
}

class Rng : public bignum_test::OperandRng {
public:
    using OperandRng::OperandRng;
    Bn biased(int n, bool allow_negative = false) {
        return from_words(biased_words(n), allow_negative && chance(2));
    }
};

}  // namespace bntest
