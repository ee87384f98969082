// Helpers shared by the big-number sources only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bn_detail {

// Every allocation of the big-number code goes through these two.
void* alloc(size_t size);
void release(void* p);

inline uint32_t lo(uint64_t v) { return uint32_t(v); }
inline uint32_t hi(uint64_t v) { return uint32_t(v >> 32); }

}  // namespace bn_detail
