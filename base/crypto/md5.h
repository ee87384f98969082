// The MD5 compression function (RFC 1321): the one kernel behind every MD5 of the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base::crypto {

// Processes `blocks` consecutive 64-byte blocks of `data` into the chaining words a, b, c, d.
void md5_compress(uint32_t h[4], const uint8_t* data, size_t blocks);

}  // namespace base::crypto
