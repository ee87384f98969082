// What the files of the certificate utilities share.
#pragma once

#include <cstdint>

namespace certutil {

// A new buffer (released with QVCertFree) holding a copy of the bytes, with its length. 19001 when
// it cannot be allocated or the length does not fit the 32-bit length of the interface.
int copy_out(const uint8_t* data, uint32_t length, uint8_t** out, int32_t* out_length);

// The byte length of a name value whose length the certificate toolkit counts in characters for
// BMPString (tag 30, 2 bytes each) and UniversalString (tag 28, 4 bytes each).
inline uint32_t value_bytes(uint32_t tag, uint32_t length) {
    return tag == 30 ? length * 2 : tag == 28 ? length * 4 : length;
}

// Test hooks of the process seed of QVRandomObjectCreate: read it, or set it (which also marks it
// as gathered).
void process_seed_for_test(uint8_t seed[16]);
void set_process_seed_for_test(const uint8_t seed[16]);

}  // namespace certutil
