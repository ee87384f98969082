// Helpers shared by the number sources only.
#pragma once

#include "cryptocore/bignum/cc_mp.h"

// A temporary number, zeroed and freed on every exit from its scope.
struct Temp {
    cc_mp_number n;
    Temp() { cc_mp_init(&n); }
    ~Temp() { cc_mp_free(&n); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};

inline bool cc_mp_is_zero(const cc_mp_number* x) { return x->length == 1 && x->words[0] == 0; }
inline bool cc_mp_is_one(const cc_mp_number* x) { return x->length == 1 && x->words[0] == 1; }
