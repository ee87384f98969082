#include "hostenroll/sealing/rc5.h"

#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "hostenroll/ciphers/length_keeping_cbc.h"

namespace hostenroll::sealing {

namespace {

constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;

}  // namespace

bool rc5_expand_key(std::span<const uint8_t> key, std::span<uint32_t> schedule) {
    const size_t t = schedule.size();
    if (key.size() > kRc5MaxKeyBytes || t < 2 || t % 2 != 0 ||
        t > rc5_schedule_words(kRc5MaxRounds))
        return false;
    // The key as little-endian words, the last one zero-filled; an empty key is one zero word.
    uint32_t words[(kRc5MaxKeyBytes + 3) / 4] = {};
    const size_t c = key.empty() ? 1 : (key.size() + 3) / 4;
    for (size_t i = 0; i < key.size(); ++i) words[i / 4] |= uint32_t(key[i]) << (8 * (i % 4));
    schedule[0] = kP32;
    for (size_t i = 1; i < t; ++i) schedule[i] = schedule[i - 1] + kQ32;
    uint32_t a = 0, b = 0;
    size_t i = 0, j = 0;
    for (size_t k = 3 * (t > c ? t : c); k > 0; --k) {
        a = schedule[i] = std::rotl(schedule[i] + a + b, 3);
        b = words[j] = std::rotl(words[j] + a + b, int((a + b) & 31));
        i = (i + 1) % t;
        j = (j + 1) % c;
    }
    base::secure_wipe(words, sizeof words);
    return true;
}

void rc5_encrypt_block(std::span<const uint32_t> s, uint8_t block[8]) {
    const size_t rounds = s.size() / 2 - 1;
    uint32_t a = base::load_le32(block) + s[0];
    uint32_t b = base::load_le32(block + 4) + s[1];
    for (size_t i = 1; i <= rounds; ++i) {
        a = std::rotl(a ^ b, int(b & 31)) + s[2 * i];
        b = std::rotl(b ^ a, int(a & 31)) + s[2 * i + 1];
    }
    base::store_le32(block, a);
    base::store_le32(block + 4, b);
}

void rc5_decrypt_block(std::span<const uint32_t> s, uint8_t block[8]) {
    const size_t rounds = s.size() / 2 - 1;
    uint32_t a = base::load_le32(block);
    uint32_t b = base::load_le32(block + 4);
    for (size_t i = rounds; i >= 1; --i) {
        b = std::rotr(b - s[2 * i + 1], int(a & 31)) ^ a;
        a = std::rotr(a - s[2 * i], int(b & 31)) ^ b;
    }
    base::store_le32(block, a - s[0]);
    base::store_le32(block + 4, b - s[1]);
}

void rc5_cbc_encipher(std::span<const uint32_t> schedule, const uint8_t iv[8],
                      std::span<uint8_t> data) {
    ciphers::cbc_encipher_keeping_length(data, iv,
                                         [&](uint8_t* block) { rc5_encrypt_block(schedule, block); });
}

void rc5_cbc_decipher(std::span<const uint32_t> schedule, const uint8_t iv[8],
                      std::span<uint8_t> data) {
    ciphers::cbc_decipher_keeping_length(
        data, iv, [&](uint8_t* block) { rc5_encrypt_block(schedule, block); },
        [&](uint8_t* block) { rc5_decrypt_block(schedule, block); });
}

}  // namespace hostenroll::sealing
