// The left-to-right walk over a recoded exponent that every Montgomery exponentiation shares: the
// toolkit's own, the word engines and the digit-vector engines differ only in their arithmetic.
#pragma once

#include <cstdint>

#include "common/bn/bn.h"

enum class BnExpWalk {
    done,       // accumulator holds the power in Montgomery form: convert it out
    converted,  // the last step multiplied by the plain base: the result is already out of form
    stopped,    // the progress callback (or the stop flag) asked to stop
    malformed,  // the code string is not one the recoder makes
};

// Ops provides: load(i) acc = table[i]; square(); multiply(i) acc *= table[i];
// finish_with_base() result = acc * plain base (leaves Montgomery form); stop(step) -> bool.
// `powers` is the number of odd powers in the table.
template <class Ops>
BnExpWalk bn_exp_walk(const uint8_t* code, int32_t length, uint32_t powers, Ops& ops) {
    if (length < BN_EXP_CODE_HEADER + 2) return BnExpWalk::malformed;
    BN_EXP_READER rd{code + BN_EXP_CODE_HEADER, code + length};
    uint32_t d, s;
    if (!rd.next(d, s) || !(d & 1) || d / 2 >= powers) return BnExpWalk::malformed;
    ops.load(d / 2);
    for (int32_t step = 0; s != 0; ++step) {
        if (ops.stop(step)) return BnExpWalk::stopped;
        for (uint32_t i = 0; i < s; ++i) ops.square();
        if (!rd.next(d, s)) return BnExpWalk::done;
        if (!(d & 1) || d / 2 >= powers) return BnExpWalk::malformed;
        if (d == 1 && s == 0) {
            ops.finish_with_base();
            return BnExpWalk::converted;
        }
        ops.multiply(d / 2);
    }
    return BnExpWalk::done;
}
