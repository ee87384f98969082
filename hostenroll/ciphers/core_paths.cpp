#include "hostenroll/ciphers/core_paths.h"

#include "hostenroll/ciphers/qv_cipher.h"

namespace hostenroll::ciphers {

const uint8_t kCoreCipherIv[8] = {0x5a, 0x3c, 0x96, 0x0f, 0xe1, 0x78, 0x2d, 0xb4};

// The crypto core's RC5-CBC and DES-CBC cipher objects are not part of this build yet. Until they
// are, these paths refuse plainly instead of pretending: the caller sees QV_CIPHER_UNAVAILABLE and
// its data stays as it was.
int rc5_cbc_path(std::span<uint8_t>, std::span<const uint8_t>, bool) { return QV_CIPHER_UNAVAILABLE; }

int des_cbc_object_path(std::span<uint8_t>, std::span<const uint8_t, 8>, bool) {
    return QV_CIPHER_UNAVAILABLE;
}

}  // namespace hostenroll::ciphers
