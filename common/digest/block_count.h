// The number of 64-byte blocks that this thread's MD5 and SHA-1 compression routines have processed.
// A test reads it before and after an operation to see how much digest work the operation did (the
// record layer's MAC check must do the same work whatever the padding of a record) without timing
// anything. Keeping it costs one add per call of a compression routine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace digest_detail {

extern constinit thread_local uint64_t blocks_compressed;

inline void count_compressed(size_t blocks) { blocks_compressed += blocks; }

}  // namespace digest_detail

uint64_t DIGEST_blocks_compressed();
