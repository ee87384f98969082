// Credential keys of the 4GL caller check: set-up, derivation through the token-code engine,
// rekeying and deciphering over the stored-secret ciphers.
#include "hostenroll/credential/hlc_credential.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "cryptocore/tokencode/date.h"
#include "cryptocore/tokencode/tcode.h"
#include "cryptocore/tokencode/tcode_classic.h"
#include "hostenroll/ciphers/qv_cipher.h"
#include "hostenroll/credential/credential_settings.h"

namespace {

constexpr uint8_t kBuiltinSeed[kHlcSeedSize] = {HLC_CREDENTIAL_SEED_BYTES};
constexpr const char* kTokenSerial = HLC_CREDENTIAL_SERIAL_TEXT;
constexpr int kMixRounds = 4;
constexpr int kCodeCount = 6;
constexpr int kCodeDigits = 8;

// The six codes joined into 48 digits; false when the engine refuses an input or a code.
bool derive_digits(const HlcCredential& c, char digits[kCodeCount * kCodeDigits + 1]) {
    tcode_context context;
    date_record start{};
    if (tcode_init(&context) != tcode_ok) return false;
    if (tcode_set_seed(&context, c.seed, int32_t(kHlcSeedSize * 8)) != tcode_ok) return false;
    if (tcode_set_serial(&context, kTokenSerial) != tcode_ok) return false;
    if (date_from_time(&start, c.key_time) != 0) return false;
    if (tcode_set_start_date(&context, &start) != tcode_ok) return false;
    for (int slot = 0; slot < kCodeCount; ++slot) {
        char code[tcode_code_size] = {};
        const bool ok = tcode_get_code(&context, code, slot) == tcode_ok &&
                        std::strlen(code) == size_t(kCodeDigits);
        if (ok) std::memcpy(digits + slot * kCodeDigits, code, kCodeDigits);
        base::secure_wipe(code, sizeof code);
        if (!ok) return false;
    }
    digits[kCodeCount * kCodeDigits] = '\0';
    for (int i = 0; i < kCodeCount * kCodeDigits; ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    return true;
}

uint64_t decimal(const char* digits, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = v * 10 + uint64_t(digits[i] - '0');
    return v;
}


}  // namespace

void vQVTimeCInit(HlcCredential* credential) { base::secure_wipe(credential, sizeof *credential); }

void CredSetCreateTime(HlcCredential* credential, int64_t time) { credential->creation_time = time; }

void CredSetSeed(HlcCredential* credential, std::span<const uint8_t, kHlcSeedSize> seed) {
    std::memcpy(credential->seed, seed.data(), kHlcSeedSize);
}

void CredSetCipherType(HlcCredential* credential, int16_t type) { credential->cipher_type = type; }

void CredSetRekeyStep(HlcCredential* credential, int16_t seconds) { credential->rekey_step = seconds; }

void CredSetKeyTime(HlcCredential* credential, int64_t time) { credential->key_time = time; }

void CredSetSideFlag(HlcCredential* credential) { credential->side_flag = 1; }

void CredLoadBuiltinSeed(int, std::span<uint8_t, kHlcSeedSize> out) {
    std::memcpy(out.data(), kBuiltinSeed, kHlcSeedSize);
}

int CredDeriveKey(HlcCredential* credential) {
    char digits[kCodeCount * kCodeDigits + 1] = {};
    if (!derive_digits(*credential, digits)) {
        base::secure_wipe(digits, sizeof digits);
        // A key no peer can derive: random bytes, never a clock-seeded value an observer could redo.
        CredRandomBytes(credential->derived_key);
        return HLC_CRED_DERIVE_FAILED;
    }
    const uint64_t g1 = decimal(digits, 9), g2 = decimal(digits + 9, 9), g3 = decimal(digits + 18, 9),
                   g4 = decimal(digits + 27, 9), g5 = decimal(digits + 36, 9), g6 = decimal(digits + 45, 3);
    base::secure_wipe(digits, sizeof digits);
    const uint32_t w[4] = {
        uint32_t(g1 << 8) | uint32_t((g2 >> 16) & 0xFF),
        uint32_t(g2 << 16) | uint32_t((g3 >> 8) & 0xFFFF),
        uint32_t(g3 << 24) | uint32_t(g4 & 0xFFFFFF),
        uint32_t(g5 << 8) | uint32_t(g6 & 0xFF),
    };
    for (int i = 0; i < 4; ++i) base::store_be32(credential->derived_key + 4 * i, w[i]);
    return HLC_CRED_OK;
}

int CredRekey(HlcCredential* credential) {
    credential->message_count = 0;
    credential->key_time += credential->rekey_step;
    return CredDeriveKey(credential);
}

int CredDecipher(HlcCredential* credential, std::span<uint8_t> buffer) {
    if (credential->cipher_type == 4) {
        if (!credential->side_flag && ++credential->message_count >= kHlcMessagesPerKey)
            CredRekey(credential);
        return QVDecipher(buffer, std::span<const uint8_t>(credential->derived_key, kHlcKeySize), 4);
    }
    // The per-message key of the other types: the key's second half mixed under its first half.
    uint8_t block[8];
    uint8_t key[8];
    std::memcpy(block, credential->derived_key + 8, 8);
    std::memcpy(key, credential->derived_key, 8);
    CredMixBlock(block, key, 1);
    const int rc = credential->cipher_type == 2
                       ? QVDesCbcDecipher(buffer, std::span<const uint8_t, 8>(block))
                       : QVDecipher(buffer, std::span<const uint8_t>(block, 8), credential->cipher_type);
    base::secure_wipe(block, sizeof block);
    base::secure_wipe(key, sizeof key);
    return rc;
}

bool CredRandomBytes(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

void CredWordToBlock(uint32_t word, uint8_t out[8]) {
    const uint8_t b0 = uint8_t(word), b1 = uint8_t(word >> 8), b2 = uint8_t(word >> 16);
    const uint8_t block[8] = {b2, b1, b0, b0, b2, b1, b0, b0};
    std::memcpy(out, block, 8);
}

void CredMixBlock(uint8_t block[8], uint8_t key[8], int flag) {
    tcode_classic_mix(block, key, kMixRounds, flag);
}

void CredMakeWordKey(uint32_t word, int flag, const uint8_t key[8], uint8_t out[8]) {
    uint8_t copy[8];
    std::memcpy(copy, key, 8);
    CredWordToBlock(word, out);
    CredMixBlock(out, copy, flag);
    base::secure_wipe(copy, sizeof copy);
}
