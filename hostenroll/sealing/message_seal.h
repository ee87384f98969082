// Message sealing: a table of eight operations that either frame a message in a plain 8-byte
// header, or seal it (encipher it with RC5-32/16/16 in CBC mode under a random IV and append a
// truncated HMAC-SHA-1), and undo either. Both keys are derived from one key of up to 16 bytes with
// SHA-1 and two fixed 8-byte suffixes (build settings). The operations work in place on a caller's
// buffer that has room after the data.
//
// Plain frame: tag, 3 zero bytes, total length (data + 8, 32-bit big-endian), data.
// Sealed frame: tag, 3 zero bytes, total length T (big-endian), then enciphered from byte 4 on (the
// length is written over the first 4 enciphered bytes): an 8-byte IV, the data, 1-8 padding bytes
// of the padding's length; then the first 10 bytes of the HMAC-SHA-1 of everything before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "hostenroll/sealing/hmac_sha1.h"
#include "hostenroll/sealing/rc5.h"

// The caller's buffer: `data_length` bytes at `data`, inside `capacity` bytes from `start`.
struct SealBuffer {
    uint8_t* start;
    size_t capacity;
    uint8_t* data;
    size_t data_length;
};

enum SealStatus : int {
    SEAL_OK = 0,
    SEAL_NO_ROOM = 3,
    SEAL_NO_MEMORY = 9,
    SEAL_BAD_BUFFER = 7,
    SEAL_KEY_FAILED = 11,
    SEAL_NO_IV = 13,
    SEAL_ENCIPHER_FAILED = 17,
    SEAL_DECIPHER_FAILED = 19,
    SEAL_BAD_MAC = 21,
    SEAL_WRONG_TAG = 23,
    SEAL_BAD_LENGTH = 25,
};

inline constexpr size_t kSealHeaderSize = 16;  // tag, zeros, length, IV
inline constexpr size_t kSealMacSize = 10;
inline constexpr size_t kSealMaxPadding = 8;
inline constexpr size_t kSealKeySize = 16;
inline constexpr size_t kSealPlainHeaderSize = 8;
inline constexpr int kSealRounds = 16;

struct SealPlainContext {
    int tag;
};

struct SealContext {
    int tag;
    uint8_t rc5_key[kSealKeySize];
    uint32_t rc5_schedule[hostenroll::sealing::rc5_schedule_words(kSealRounds)];
    hostenroll::sealing::HmacSha1Pads mac_pads;
};

// The bytes a sealed message of n data bytes takes (header, data, padding, MAC).
constexpr size_t SealedSize(size_t n) {
    return kSealHeaderSize + n + (kSealMaxPadding - (kSealHeaderSize + n) % 8) + kSealMacSize;
}

int SealPlainCreate(int tag, const SealBuffer* unused, SealPlainContext** context);
int SealPlainWrap(SealPlainContext* context, SealBuffer* buffer);
int SealPlainUnwrap(SealPlainContext* context, SealBuffer* buffer);
int SealPlainFree(SealPlainContext* context);

// The key is the first 16 bytes (or fewer) of the key buffer's data.
int SealCreate(int tag, const SealBuffer* key, SealContext** context);
// Needs SealedSize(n) - n bytes of room after the data; the data becomes the sealed frame.
int SealWrap(SealContext* context, SealBuffer* buffer);
// Checks the tag, the length, the MAC and the padding before it uses any of them; on success the
// data becomes the message, and the 16 bytes after it are zeroed.
int SealUnwrap(SealContext* context, SealBuffer* buffer);
// Zeroes the whole context, then frees it.
int SealFree(SealContext* context);

struct SealMethods {
    int (*plain_create)(int, const SealBuffer*, SealPlainContext**);
    int (*plain_wrap)(SealPlainContext*, SealBuffer*);
    int (*plain_unwrap)(SealPlainContext*, SealBuffer*);
    int (*plain_free)(SealPlainContext*);
    int (*create)(int, const SealBuffer*, SealContext**);
    int (*wrap)(SealContext*, SealBuffer*);
    int (*unwrap)(SealContext*, SealBuffer*);
    int (*free)(SealContext*);
};

extern const SealMethods kSealMethods;

// The two key-derivation suffixes in force (the build settings SEAL_CIPHER_KEY_SUFFIX and
// SEAL_MAC_KEY_SUFFIX).
std::span<const uint8_t, 8> SealCipherKeySuffix();
std::span<const uint8_t, 8> SealMacKeySuffix();
