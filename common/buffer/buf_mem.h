// BUF_MEM: the growable byte buffer behind the memory I/O object, the PEM reader and the protocol
// engine's buffers. Its bytes may hold secrets: every reallocation and the release wipe the old block.
#pragma once

#include "common/err/err.h"

struct BUF_MEM {
    int length;  // bytes in use
    char* data;
    int max;     // bytes allocated
};

// Function codes of the byte-buffer library (7).
inline constexpr int BUF_F_BUF_MEM_GROW = 100;
inline constexpr int BUF_F_BUF_MEM_NEW = 101;
inline constexpr int BUF_F_BUF_STRDUP = 102;

// An empty buffer, or null (queued: BUF_MEM_new, Malloc failure).
BUF_MEM* BUF_MEM_new();
// Sets the length. A smaller or equal length only sets it; a larger one within the allocation zeroes
// the added bytes; beyond it the allocation grows to length + 16 (the added bytes not zeroed). The
// new length, or 0 (queued: BUF_MEM_grow, Malloc failure) when memory runs out or length is negative
// or too large to allocate.
int BUF_MEM_grow(BUF_MEM* buf, int length);
// Wipes the whole allocation, then frees it and the record; null is ignored.
void BUF_MEM_release(BUF_MEM* buf);

extern ERR_STRING_DATA BUF_function_texts[];
