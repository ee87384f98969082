// GMP as the independent reference for the crypto core's numbers: conversions both ways, owned
// numbers that free themselves, and random operands biased toward the words that break carries.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cryptocore/bignum/cc_mp.h"
#include "tests/base/bignum_operands.h"

namespace mptest {

struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    explicit Mpz(unsigned long x) { mpz_init_set_ui(v, x); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    operator mpz_ptr() { return v; }
    operator mpz_srcptr() const { return v; }
};

// A number that frees itself.
struct Num {
    cc_mp_number n;
    Num() { cc_mp_init(&n); }
    explicit Num(uint32_t w) {
        cc_mp_init(&n);
        cc_mp_set_word(w, &n);
    }
    ~Num() { cc_mp_free(&n); }
    Num(const Num&) = delete;
    Num& operator=(const Num&) = delete;
    cc_mp_number* operator&() { return &n; }
    const cc_mp_number* operator&() const { return &n; }
};

inline void set_words(cc_mp_number* x, const std::vector<uint32_t>& w) {
    cc_mp_reserve(int32_t(w.size()) + 1, x);
    for (size_t i = 0; i < w.size(); ++i) x->words[i] = w[i];
    x->length = int32_t(w.size());
    cc_mp_normalize(x->length - 1, x);
}

inline void to_mpz(mpz_ptr out, const cc_mp_number* x) {
    mpz_import(out, size_t(x->length), -1, sizeof(uint32_t), 0, 0, x->words);
}

inline void from_mpz(cc_mp_number* x, mpz_srcptr m) {
    std::vector<uint32_t> w((mpz_sizeinbase(m, 2) + 31) / 32 + 1, 0);
    size_t count = 0;
    mpz_export(w.data(), &count, -1, sizeof(uint32_t), 0, 0, m);
    w.resize(count ? count : 1);
    set_words(x, w);
}

// Normalised: length >= 1 within the capacity and no leading zero word above word 0.
inline bool well_formed(const cc_mp_number* x) {
    if (x->length < 1 || x->length > x->capacity) return false;
    return x->length == 1 || x->words[x->length - 1] != 0;
}

inline std::string hex(mpz_srcptr m) {
    std::string s(mpz_sizeinbase(m, 16) + 2, '\0');
    mpz_get_str(s.data(), 16, m);
    s.resize(std::char_traits<char>::length(s.c_str()));
    return s;
}

inline std::string hex(const cc_mp_number* x) {
    Mpz m;
    to_mpz(m, x);
    return hex(m);
}

class Rng : public bignum_test::OperandRng {
public:
    using OperandRng::OperandRng;
    void biased(cc_mp_number* x, int n) { set_words(x, biased_words(n)); }
};

}  // namespace mptest
