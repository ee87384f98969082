// The toolkit's three memory hooks. Every allocation of the TLS toolkit and the protocol engine goes
// through MEM_alloc, MEM_realloc and MEM_free, which forward to process-wide hooks whose defaults are
// the runtime library's malloc, realloc and free.
#pragma once

#include <cstddef>

using MEM_alloc_fn = void* (*)(size_t size);
using MEM_realloc_fn = void* (*)(void* ptr, size_t new_size, size_t old_size);
using MEM_free_fn = void (*)(void* ptr);

void* MEM_alloc(size_t size);
void* MEM_realloc(void* ptr, size_t new_size, size_t old_size);
void MEM_free(void* ptr);

// Replaces the hooks (a null hook restores that default); returns 1. Meant for start-up, before any
// toolkit object exists: a block must go back through the hooks that allocated it.
int MEM_set_hooks(MEM_alloc_fn alloc, MEM_realloc_fn realloc, MEM_free_fn free);
void MEM_get_hooks(MEM_alloc_fn* alloc, MEM_realloc_fn* realloc, MEM_free_fn* free);

// For blocks that may hold secrets: resizes by allocating anew, copying min(old, new) bytes and wiping
// the old block before it is freed, so no copy is left behind in freed memory. Null on failure, the
// old block then untouched. A null ptr behaves as MEM_alloc.
void* MEM_realloc_clean(void* ptr, size_t new_size, size_t old_size);
// Wipes size bytes of the block, then frees it; null is ignored.
void MEM_free_clean(void* ptr, size_t size);
