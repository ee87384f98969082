// Extra data: slots through which callers hang their own pointers on toolkit objects. A class (the
// I/O object, the TLS connection, ...) keeps its registered slots in a PTR_STACK of EX_DATA_FUNCS
// indexed by slot number; an object keeps one value per slot number in a PTR_STACK of its own, null
// until the first value is stored.
#pragma once

#include <cstdint>

#include "common/stack/ptr_stack.h"

using EX_DATA = PTR_STACK*;  // an object's extra data

using EX_DATA_NEW_FN = void (*)(void* object, void* value, EX_DATA* ad, int index, int32_t argl, void* argp);
using EX_DATA_FREE_FN = void (*)(void* object, void* value, EX_DATA* ad, int index, int32_t argl, void* argp);
using EX_DATA_DUP_FN = int (*)(EX_DATA* to, EX_DATA* from, void** value, int index, int32_t argl, void* argp);

struct EX_DATA_FUNCS {
    int32_t argl;
    void* argp;
    EX_DATA_NEW_FN new_fn;
    EX_DATA_FREE_FN free_fn;
    EX_DATA_DUP_FN dup_fn;
};

// Function and reason codes of the extra-data library (38).
inline constexpr int EX_DATA_F_NEW_INDEX = 100;
inline constexpr int EX_DATA_F_SET = 101;

// Registers a slot at index (the caller passes the next free number) in the class's slot stack,
// creating it on first use; the index, or -1 (queued: library 38, function 100, Malloc failure).
int EX_DATA_new_index(int index, PTR_STACK** class_slots, int32_t argl, void* argp, EX_DATA_NEW_FN new_fn,
                      EX_DATA_DUP_FN dup_fn, EX_DATA_FREE_FN free_fn);
// Stores value at index (a negative index counts as 0), growing the object's stack with nulls; 1, or
// 0 (queued: library 38, function 101, Malloc failure).
int EX_DATA_set(EX_DATA* ad, int index, void* value);
// The value at index; null without a stack or outside the stored range.
void* EX_DATA_get(const EX_DATA* ad, int index);
// Sets the object's extra data to null and calls each slot's new callback with a null value.
void EX_DATA_new(PTR_STACK* class_slots, void* object, EX_DATA* ad);
// Copies every stored value of from into to, through the slot's dup callback where there is one; 1.
int EX_DATA_dup(PTR_STACK* class_slots, EX_DATA* to, EX_DATA* from);
// Calls each slot's free callback with the stored value, then frees the object's stack.
void EX_DATA_free(PTR_STACK* class_slots, void* object, EX_DATA* ad);
// Frees a class's slot records and stack (at clean-up).
void EX_DATA_free_class(PTR_STACK** class_slots);
