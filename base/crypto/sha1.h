// The SHA-1 compression function (FIPS 180-1): the one kernel behind every SHA-1 of the system,
// in three schedules that give the same result and differ only in speed on a given processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base::crypto {

// Each processes `blocks` consecutive 64-byte blocks of `data` into the chaining words H0-H4.
void sha1_compress_generic(uint32_t h[5], const uint8_t* data, size_t blocks);
void sha1_compress_ppro(uint32_t h[5], const uint8_t* data, size_t blocks);
void sha1_compress_p4(uint32_t h[5], const uint8_t* data, size_t blocks);

}  // namespace base::crypto
