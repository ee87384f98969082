/*
 * Adapts the shared RC5 kernel to spans and plugs it into the length-keeping CBC routines as
 * per-block callbacks. The round count is not a parameter: it is worked out from the schedule's
 * size, so a caller must hand over the whole schedule that rc5_expand_key filled.
 */
#include "hostenroll/sealing/rc5.h"

#include "base/crypto/rc5.h"
#include "hostenroll/ciphers/length_keeping_cbc.h"

namespace hostenroll::sealing {

bool rc5_expand_key(std::span<const uint8_t> key, std::span<uint32_t> schedule) {
    const size_t t = schedule.size();
    if (t < 2 || t % 2 != 0 || t > rc5_schedule_words(kRc5MaxRounds)) return false;
    // A schedule of 34 words gives 34 / 2 - 1 = 16 rounds.
    return base::rc5::expand_key(key.data(), key.size(), int(t / 2 - 1), schedule.data());
}

void rc5_encrypt_block(std::span<const uint32_t> s, uint8_t block[8]) {
    base::rc5::encrypt_block(s.data(), int(s.size() / 2 - 1), block, block);
}

void rc5_decrypt_block(std::span<const uint32_t> s, uint8_t block[8]) {
    base::rc5::decrypt_block(s.data(), int(s.size() / 2 - 1), block, block);
}

void rc5_cbc_encipher(std::span<const uint32_t> schedule, const uint8_t iv[8],
                      std::span<uint8_t> data) {
    ciphers::cbc_encipher_keeping_length(data, iv,
                                         [&](uint8_t* block) { rc5_encrypt_block(schedule, block); });
}

void rc5_cbc_decipher(std::span<const uint32_t> schedule, const uint8_t iv[8],
                      std::span<uint8_t> data) {
    // Deciphering needs both directions, because a short tail is undone with the encryption of the
    // preceding ciphertext block.
    ciphers::cbc_decipher_keeping_length(
        data, iv, [&](uint8_t* block) { rc5_encrypt_block(schedule, block); },
        [&](uint8_t* block) { rc5_decrypt_block(schedule, block); });
}

}  // namespace hostenroll::sealing
