// The stored-secret ciphers: one pair of in-place operations chosen by a small cipher type. The
// output always has the input's length: full 8-byte blocks are chained CBC-style from a zero
// chain value, and a tail of 1-7 bytes is XORed with an enciphered block.
//
//   type 0     the agent's own 64-bit block cipher, 8-byte key
//   type 1     DES, 8-byte key (parity bits ignored)
//   type 3, 4  RC5-32/12-CBC through the crypto core, 8- and 16-byte keys
//   any other  the same chaining with no block transformation (no key)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum QVCipherStatus : int {
    QV_CIPHER_OK = 0,
    QV_CIPHER_NO_MEMORY = -1,      // a work buffer could not be allocated
    QV_CIPHER_BAD_ARGUMENT = -2,   // key shorter than the type needs, or no buffer
    QV_CIPHER_BAD_LENGTH = -3,     // a length the crypto-core paths cannot take: 1 to 7 bytes
};

// Key bytes cipher type `type` uses: 8, 16 for type 4, 0 for the types without a key.
size_t QVCipherKeyLength(int32_t type);

// Encipher or decipher `buffer` in place. On any status but QV_CIPHER_OK the buffer is unchanged;
// types 3 and 4 report the crypto core's code when it refuses.
// A length of 0 succeeds and changes nothing.
int QVEncipher(std::span<uint8_t> buffer, std::span<const uint8_t> key, int32_t type);
int QVDecipher(std::span<uint8_t> buffer, std::span<const uint8_t> key, int32_t type);

// DES-CBC with the fixed IV through the crypto core's cipher object (the credential's type 2); 0,
// the crypto core's code, or a QVCipherStatus. The buffer is unchanged on any failure.
int QVDesCbcEncipher(std::span<uint8_t> buffer, std::span<const uint8_t, 8> key);
int QVDesCbcDecipher(std::span<uint8_t> buffer, std::span<const uint8_t, 8> key);

// DES CBC-MAC variant: the partial last block (zero-filled) is processed first, then every full
// block in order; out = the final chain value.
void QVDesMac(std::span<const uint8_t, 8> key, std::span<const uint8_t> data, uint8_t out[8]);
