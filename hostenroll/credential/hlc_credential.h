// The key record of the 4GL caller check and its operations.
//
// A credential holds a 16-byte seed shared with the answering 4GL code and a key time; the 16-byte
// key derived from both through the token-code engine never travels, each side derives it. The key
// is renewed every 100 counted messages by moving the key time forward by the rekey step. The
// record is a plain value owned by its caller; it holds secrets, so vQVTimeCInit wipes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t kHlcSeedSize = 16;
inline constexpr size_t kHlcKeySize = 16;
inline constexpr int16_t kHlcMessagesPerKey = 100;

struct HlcCredential {
    uint8_t derived_key[kHlcKeySize];  // the current key, written by CredDeriveKey
    int16_t cipher_type;               // the stored-secret cipher type used
    uint32_t encipher_word;            // per-message key input of the types other than 4
    uint32_t decipher_word;
    uint8_t seed[kHlcSeedSize];
    int64_t key_time;                  // seconds since 1970 (UTC) the current key belongs to
    int64_t creation_time;             // when the credential was set up (recorded only)
    int16_t rekey_step;                // seconds the key time moves at each rekeying
    int16_t message_count;             // messages counted since the last rekeying
    int32_t side_flag;                 // 1: this side counts enciphered messages; 0: deciphered
};

enum HlcCredentialStatus : int {
    HLC_CRED_OK = 0,
    // The token-code engine refused the seed, serial or key time: the key is random bytes that no
    // peer can share, so every check made with it fails.
    HLC_CRED_DERIVE_FAILED = -10,
};

// Clears (wipes) the whole record.
void vQVTimeCInit(HlcCredential* credential);
void CredSetCreateTime(HlcCredential* credential, int64_t time);
void CredSetSeed(HlcCredential* credential, std::span<const uint8_t, kHlcSeedSize> seed);
void CredSetCipherType(HlcCredential* credential, int16_t type);
void CredSetRekeyStep(HlcCredential* credential, int16_t seconds);
void CredSetKeyTime(HlcCredential* credential, int64_t time);
void CredSetSideFlag(HlcCredential* credential);
void CredSetEncipherWord(HlcCredential* credential, uint32_t word);
void CredSetDecipherWord(HlcCredential* credential, uint32_t word);
void CredSetDerivedKey(HlcCredential* credential, std::span<const uint8_t, kHlcKeySize> key);

// The built-in seed of the caller check (a build setting); the selector is ignored.
void CredLoadBuiltinSeed(int selector, std::span<uint8_t, kHlcSeedSize> out);
// Its first 4 bytes.
void CredLoadSeedPrefix(int selector, std::span<uint8_t, 4> out);

// Derives the key from seed and key time: 0, or HLC_CRED_DERIVE_FAILED (see above).
int CredDeriveKey(HlcCredential* credential);
// Message count to 0, key time plus the rekey step, derive again.
int CredRekey(HlcCredential* credential);

// Enciphers one message in place: type 4 with the derived key, counting (and rekeying at the
// 100th message) on the side whose side flag is set; other types with the encipher word's block
// mixed under the seed's first 8 bytes. 0, or the cipher's status as for CredDecipher.
int CredEncipher(HlcCredential* credential, std::span<uint8_t> buffer);
// Deciphers one message in place with the credential's key, rekeying first when the message count
// reaches 100 (type 4 on the side that counts deciphered messages). 0, or the cipher's status, and
// the buffer is then unchanged.
int CredDecipher(HlcCredential* credential, std::span<uint8_t> buffer);

// Fills the bytes from the kernel's random generator (keys no peer can share, challenges of the
// caller check); false only when it cannot deliver.
bool CredRandomBytes(std::span<uint8_t> out);

// Spreads bits 0-23 of the word over 8 bytes: b2 b1 b0 b0 b2 b1 b0 b0.
void CredWordToBlock(uint32_t word, uint8_t out[8]);
// The per-message key mixer: the classic token algorithm's mixing, 4 rounds; the key is changed in
// place; flag 0 also turns every half-byte of the block into a decimal digit.
void CredMixBlock(uint8_t block[8], uint8_t key[8], int flag);
// CredWordToBlock of the word, mixed under a copy of the key.
void CredMakeWordKey(uint32_t word, int flag, const uint8_t key[8], uint8_t out[8]);

// One hexadecimal digit (lower case) of a value 0-15, and back (upper-case letters taken too; no
// check of the character).
char QVNibbleToHex(int value);
int QVHexToNibble(char ch);
// Writes the first n half-bytes of `bytes` (high half first) as n lower-case digits; no terminator.
void QVBytesToHex(const uint8_t* bytes, char* out, size_t n);
// Copies `length` bytes and XORs each 8-byte group with the scramble byte (a build setting); a
// second application gives the bytes back. Bytes past `length` are never touched.
void QVScrambleBytes(const uint8_t* source, uint8_t* destination, size_t length);
