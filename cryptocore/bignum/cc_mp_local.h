// Helpers shared by the number sources and the engines that compute with them.
#pragma once

#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/core/cc_mem.h"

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

// An array of numbers, each zeroed and freed with the array.
struct NumberArray {
    cc_mp_number* numbers = nullptr;
    int32_t count = 0;
    int allocate(int32_t wanted) {
        numbers = static_cast<cc_mp_number*>(cc_mem_alloc(uint32_t(wanted) * sizeof(cc_mp_number)));
        if (!numbers) return cc_mp_err_memory;
        count = wanted;
        for (int32_t i = 0; i < count; ++i) cc_mp_init(&numbers[i]);
        return cc_mp_ok;
    }
    ~NumberArray() {
        for (int32_t i = 0; i < count; ++i) cc_mp_free(&numbers[i]);
        if (numbers) cc_mem_free(numbers);
    }
};
