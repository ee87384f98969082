// MD5 through the crypto core's algorithm object, as the registration's node-secret authenticator
// and the certificate utilities use it.
#pragma once

#include <cstdint>

inline constexpr int32_t kQVMd5MaxLength = 100000;

// digest = MD5(data[0..length)). 0; 2 for a length below 0 or above kQVMd5MaxLength; 3 when the
// algorithm object cannot be made; 1 when the digest fails.
int QVMd5Digest(int32_t length, const void* data, uint8_t digest[16]);
