/*
 * Routes allocation through three replaceable function pointers and builds the wiping variants on
 * top, so those follow the installed hooks too. The pointers are plain globals read without a
 * lock, so they have to be set before other threads allocate.
 */
#include "common/mem/mem.h"

#include <cstdlib>
#include <cstring>

#include "base/wipe.h"

namespace {

void* default_alloc(size_t size) { return std::malloc(size); }
void* default_realloc(void* ptr, size_t new_size, size_t) { return std::realloc(ptr, new_size); }
void default_free(void* ptr) { std::free(ptr); }

MEM_alloc_fn g_alloc = default_alloc;
MEM_realloc_fn g_realloc = default_realloc;
MEM_free_fn g_free = default_free;

}  // namespace

void* MEM_alloc(size_t size) { return g_alloc(size); }
void* MEM_realloc(void* ptr, size_t new_size, size_t old_size) { return g_realloc(ptr, new_size, old_size); }
void MEM_free(void* ptr) { g_free(ptr); }

int MEM_set_hooks(MEM_alloc_fn alloc, MEM_realloc_fn realloc, MEM_free_fn free) {
    g_alloc = alloc ? alloc : default_alloc;
    g_realloc = realloc ? realloc : default_realloc;
    g_free = free ? free : default_free;
    return 1;
}

void MEM_get_hooks(MEM_alloc_fn* alloc, MEM_realloc_fn* realloc, MEM_free_fn* free) {
    if (alloc) *alloc = g_alloc;
    if (realloc) *realloc = g_realloc;
    if (free) *free = g_free;
}

void* MEM_realloc_clean(void* ptr, size_t new_size, size_t old_size) {
    void* fresh = MEM_alloc(new_size);
    if (!fresh) return nullptr;
    if (ptr) {
        // Growing from 16 to 32 bytes copies 16 and leaves the rest uninitialised; shrinking from
        // 32 to 16 also copies 16, but the wipe still covers all 32 old bytes.
        const size_t keep = old_size < new_size ? old_size : new_size;
        if (keep) std::memcpy(fresh, ptr, keep);
        MEM_free_clean(ptr, old_size);
    }
    return fresh;
}

void MEM_free_clean(void* ptr, size_t size) {
    if (!ptr) return;
    // Must precede the free, and size must be the full block, as bytes past it are not wiped.
    base::secure_wipe(ptr, size);
    MEM_free(ptr);
}
