/*
 * Wraps the C library's allocation, copy, compare and string functions so that zero lengths and
 * null blocks are handled in one place. Allocations and resizes pass through a per-thread counter
 * that can make a chosen one fail; cc_mem_fail_nth arms it and resets the counts.
 */
#include "cryptocore/core/cc_mem.h"

#include <cstdlib>
#include <cstring>

#include "base/wipe.h"

namespace {

// Allocation-failure injection for tests; per thread so parallel tests do not disturb each other.
thread_local uint32_t fail_countdown = 0;
thread_local uint32_t allocations_seen = 0;
thread_local uint32_t compares_seen = 0;

// Armed with 3, two calls pass, the third brings the countdown to 0 and fails, and later calls
// pass because 0 means disarmed.
bool injected_failure() {
    ++allocations_seen;
    if (fail_countdown == 0) return false;
    return --fail_countdown == 0;
}

}  // namespace

void cc_mem_fail_nth(uint32_t n) {
    fail_countdown = n;
    allocations_seen = 0;
    compares_seen = 0;
}

uint32_t cc_mem_allocations_since_armed() { return allocations_seen; }

uint32_t cc_mem_compares_since_armed() { return compares_seen; }

void cc_mem_set(void* buffer, int fill, uint32_t length) {
    // memset needs a valid pointer even for zero bytes, so this test lets callers pass null with
    // length 0.
    if (length) std::memset(buffer, fill, length);
}

uint32_t cc_mem_copy(void* destination, const void* source, uint32_t length) {
    if (length) std::memmove(destination, source, length);
    return length;
}

void cc_mem_move(void* destination, const void* source, uint32_t length) {
    if (length) std::memmove(destination, source, length);
}

int cc_mem_compare(const void* a, const void* b, uint32_t length) {
    ++compares_seen;
    if (length == 0) return 0;
    const int r = std::memcmp(a, b, length);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void* cc_mem_alloc(uint32_t size) {
    if (injected_failure()) return nullptr;
    return std::malloc(size ? size : 1);
}

void* cc_mem_realloc(void* block, uint32_t size) {
    if (!block) return cc_mem_alloc(size);
    void* moved = injected_failure() ? nullptr : std::realloc(block, size ? size : 1);
    // realloc keeps the old block when it fails, so it is freed here; the caller's old pointer is
    // invalid either way.
    if (!moved) std::free(block);
    return moved;
}

void cc_mem_free(void* block) {
    if (block) std::free(block);
}

void cc_mem_release(void* block) { std::free(block); }

void cc_mem_wipe(void* block, uint32_t size) { base::secure_wipe(block, size); }

void cc_mem_wipe_free(void* block, uint32_t size) {
    if (!block) return;
    base::secure_wipe(block, size);
    std::free(block);
}

// The count includes the terminator: "abc" returns 4 and needs 4 bytes at destination.
uint32_t cc_str_copy(char* destination, const char* text) {
    const uint32_t n = cc_str_length(text) + 1;
    std::memcpy(destination, text, n);
    return n;
}

uint32_t cc_str_length(const char* text) { return uint32_t(std::strlen(text)); }
