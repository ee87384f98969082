// The input buffering both digests share: bytes collect in a 64-byte block, every full block goes
// to the compression function, whole blocks of the input go to it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hostenroll::digest {

// `used` bytes of `block` are already waiting. Compress is called with each full 64-byte block.
template <class Compress>
void feed_blocks(uint8_t block[64], size_t used, const uint8_t* p, size_t length, Compress compress) {
    if (used) {
        const size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(block + used, p, take);
        used += take;
        p += take;
        length -= take;
        if (used < 64) return;
        compress(block);
    }
    for (; length >= 64; p += 64, length -= 64) compress(p);
    if (length) std::memcpy(block, p, length);
}

}  // namespace hostenroll::digest
