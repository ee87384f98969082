// Windowed Montgomery exponentiation over word arrays, shared by the toolkit's own exponentiation
// and the word engines, which differ only in the arithmetic they plug in.
#pragma once

#include <cstring>

#include "common/bn/bn.h"
#include "common/bn/bn_exp_walk.h"

// Montgomery arithmetic of the general word kernels over n words.
// mul(out, a, b) = a*b/R mod N, sqr(out, a) = a*a/R mod N, from(out, a) = a/R mod N; out may be an
// operand. prod and tmp hold 2n words each.
struct BnGenericArith {
    const uint32_t* N;
    int n;
    uint32_t minv;
    uint32_t* prod;
    uint32_t* tmp;

    void reduce(uint32_t* out) { bn_words_mont_reduce(out, prod, N, n, minv); }
    void mul(uint32_t* out, const uint32_t* a, const uint32_t* b) {
        bn_words_mul_normal(prod, a, n, b, n);
        reduce(out);
    }
    void sqr(uint32_t* out, const uint32_t* a) {
        bn_words_sqr_normal(prod, a, n, tmp);
        reduce(out);
    }
    void from(uint32_t* out, const uint32_t* a) {
        std::memcpy(prod, a, size_t(n) * sizeof(uint32_t));
        std::memset(prod + n, 0, size_t(n) * sizeof(uint32_t));
        reduce(out);
    }
};

// Words of the area bn_word_exp needs: the odd powers, the square of the base, the accumulator.
inline int32_t bn_word_exp_area(int32_t w, uint32_t powers) { return w * int32_t(powers + 2); }

// result[0..W) = g0^e mod N for the code string of e; g0 < N in ordinary form, RR = R^2 mod N.
// stop(step) is asked before each run of squarings.
template <class Arith, class Stop>
BnExpWalk bn_word_exp(Arith& ar, const uint8_t* code, int32_t length, const uint32_t* g0,
                      const uint32_t* RR, uint32_t* area, int32_t W, uint32_t* result, Stop&& stop) {
    uint32_t powers = code[3];
    uint32_t* table = area;
    uint32_t* sq = table + size_t(powers) * W;
    uint32_t* acc = sq + W;
    ar.mul(table, g0, RR);  // g in Montgomery form
    if (powers > 1) {
        ar.sqr(sq, table);
        for (uint32_t i = 1; i < powers; ++i) ar.mul(table + size_t(i) * W, table + size_t(i - 1) * W, sq);
    }
    struct Ops {
        Arith& ar;
        uint32_t* acc;
        const uint32_t* table;
        const uint32_t* g0;
        uint32_t* result;
        int32_t W;
        Stop& stopper;
        void load(uint32_t i) { std::memcpy(acc, table + size_t(i) * W, size_t(W) * sizeof(uint32_t)); }
        void square() { ar.sqr(acc, acc); }
        void multiply(uint32_t i) { ar.mul(acc, acc, table + size_t(i) * W); }
        void finish_with_base() { ar.mul(result, acc, g0); }
        bool stop(int32_t step) { return stopper(step); }
    } ops{ar, acc, table, g0, result, W, stop};
    BnExpWalk status = bn_exp_walk(code, length, powers, ops);
    if (status == BnExpWalk::done) ar.from(result, acc);
    return status;
}
