// The stored-secret cipher paths that run through the crypto core's cipher objects: RC5-CBC for
// cipher types 3 and 4, and the DES-CBC object path. Both take the fixed IV below.
#pragma once

#include <cstdint>
#include <span>

namespace hostenroll::ciphers {

// The fixed IV of the RC5-CBC data pass and of the DES-CBC object path; the RC5 tail step uses
// eight zero bytes instead.
extern const uint8_t kCoreCipherIv[8];

// Both return 0, a QVCipherStatus or the crypto core's code, and leave the buffer unchanged on an
// error. A buffer of 1 to 7 bytes has no full ciphertext block for its tail: QV_CIPHER_BAD_LENGTH.
int rc5_cbc_path(std::span<uint8_t> buffer, std::span<const uint8_t> key, bool encipher);
int des_cbc_object_path(std::span<uint8_t> buffer, std::span<const uint8_t, 8> key, bool encipher);

}  // namespace hostenroll::ciphers
