// Memory and string routines of the crypto core and the certificate toolkit. Everything the core
// allocates, copies, compares and wipes goes through here, so there is one allocation policy (a
// request for zero bytes still yields a block; a failed resize never leaks the old block) and one
// wipe, base::secure_wipe.
#pragma once

#include <cstdint>

void cc_mem_set(void* buffer, int fill, uint32_t length);
// Copies length bytes; overlapping regions are safe. Returns length.
uint32_t cc_mem_copy(void* destination, const void* source, uint32_t length);
void cc_mem_move(void* destination, const void* source, uint32_t length);
// 0 when equal (always for length 0), -1 or 1 by the first differing byte, compared unsigned.
int cc_mem_compare(const void* a, const void* b, uint32_t length);
// Null when memory runs out; a size of 0 allocates 1 byte.
void* cc_mem_alloc(uint32_t size);
// A null block allocates; a size of 0 is taken as 1. When the resize fails the old block is freed
// and null is returned.
void* cc_mem_realloc(void* block, uint32_t size);
void cc_mem_free(void* block);
void cc_mem_release(void* block);
// Overwrites a block with zeros in a way the optimiser keeps; used on every block before it is freed.
void cc_mem_wipe(void* block, uint32_t size);
// Wipes size bytes of the block, then frees it (null does nothing).
void cc_mem_wipe_free(void* block, uint32_t size);

uint32_t cc_str_copy(char* destination, const char* text);
uint32_t cc_str_length(const char* text);

// Test hook: the n-th allocation from now on (1 = the next one) on this thread fails; 0 disarms.
// Returns how many allocations were made since the last arming, so a test can walk every path.
void cc_mem_fail_nth(uint32_t n);
uint32_t cc_mem_allocations_since_armed();
// How many times cc_mem_compare ran on this thread since the last arming (cc_mem_fail_nth, 0
// included), so a test can see how the work of a search or a sort grows with its input.
uint32_t cc_mem_compares_since_armed();
