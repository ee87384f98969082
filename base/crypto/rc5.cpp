#include "base/crypto/rc5.h"

namespace base::rc5 {

bool expand_key(const uint8_t* key, size_t key_length, int rounds, uint32_t* s) {
    if (key_length > kMaxKeyBytes || rounds < 0 || rounds > kMaxRounds) return false;
    // The key as little-endian words, the last one zero-filled; an empty key is one zero word.
    uint32_t l[(kMaxKeyBytes + 3) / 4] = {};
    const size_t c = key_length == 0 ? 1 : (key_length + 3) / 4;
    for (size_t i = 0; i < key_length; ++i) l[i / 4] |= uint32_t(key[i]) << (8 * (i % 4));
    const size_t t = schedule_words(rounds);
    s[0] = kP32;
    for (size_t i = 1; i < t; ++i) s[i] = s[i - 1] + kQ32;
    uint32_t a = 0, b = 0;
    size_t i = 0, j = 0;
    for (size_t k = 3 * (t > c ? t : c); k > 0; --k) {
        a = s[i] = std::rotl(s[i] + a + b, 3);
        b = l[j] = std::rotl(l[j] + a + b, int((a + b) & 31));
        i = i + 1 == t ? 0 : i + 1;
        j = j + 1 == c ? 0 : j + 1;
    }
    secure_wipe(l, sizeof l);
    return true;
}

}  // namespace base::rc5
