// The per-thread count of compressed MD5 and SHA-1 blocks.
#include "common/digest/block_count.h"

namespace digest_detail {

constinit thread_local uint64_t blocks_compressed = 0;

}  // namespace digest_detail

uint64_t DIGEST_blocks_compressed() { return digest_detail::blocks_compressed; }
