// RC5-32 with any number of rounds and a key of up to 255 bytes (the kernel of base/crypto/rc5.h)
// over spans, and the length-keeping CBC chaining of the agent's
// ciphers: full blocks are chained from an IV, and a tail of 1-7 bytes is XORed with the encryption
// of the last full ciphertext block (of the IV when there is none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/crypto/rc5.h"

namespace hostenroll::sealing {

inline constexpr int kRc5MaxRounds = base::rc5::kMaxRounds;
inline constexpr size_t kRc5MaxKeyBytes = base::rc5::kMaxKeyBytes;

// Words of the expanded key for `rounds` rounds.
constexpr size_t rc5_schedule_words(int rounds) { return base::rc5::schedule_words(rounds); }

// Expands `key` into `schedule`, whose size (2r + 2 words) gives the number of rounds r. False,
// with the schedule untouched, for a key of more than 255 bytes or a schedule of another size than
// 2r + 2 words for r from 0 to 255.
bool rc5_expand_key(std::span<const uint8_t> key, std::span<uint32_t> schedule);

// One block in place; the block's two words are little-endian.
void rc5_encrypt_block(std::span<const uint32_t> schedule, uint8_t block[8]);
void rc5_decrypt_block(std::span<const uint32_t> schedule, uint8_t block[8]);

// CBC over `data` in place from `iv`, with the tail rule above.
void rc5_cbc_encipher(std::span<const uint32_t> schedule, const uint8_t iv[8],
                      std::span<uint8_t> data);
void rc5_cbc_decipher(std::span<const uint32_t> schedule, const uint8_t iv[8],
                      std::span<uint8_t> data);

}  // namespace hostenroll::sealing
