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
constexpr uint8_t kScrambleByte = HLC_SCRAMBLE_BYTE_VALUE;
constexpr int kMixRounds = 4;
constexpr int kCodeCount = 6;
constexpr int kCodeDigits = 8;

// The six codes joined into 48 digits; false when the engine refuses an input or a code.
bool derive_digits(const HlcCredential& c, char digits[kCodeCount * kCodeDigits + 1]) {
    // Each refused step ends the derivation with false, and digits may then be partly filled;
    // CredDeriveKey wipes them either way.
    tcode_context context;
    date_record start{};
    if (tcode_init(&context) != tcode_ok) return false;
    if (tcode_set_seed(&context, c.seed, int32_t(kHlcSeedSize * 8)) != tcode_ok) return false;
    if (tcode_set_serial(&context, kTokenSerial) != tcode_ok) return false;
    if (date_from_time(&start, c.key_time) != 0) return false;
    if (tcode_set_start_date(&context, &start) != tcode_ok) return false;
    for (int slot = 0; slot < kCodeCount; ++slot) {
        char code[tcode_code_size] = {};
        // The length check matters because the copy takes exactly 8 characters: slot 2, for
        // example, fills digits 16 to 23.
        const bool ok = tcode_get_code(&context, code, slot) == tcode_ok &&
                        std::strlen(code) == size_t(kCodeDigits);
        if (ok) std::memcpy(digits + slot * kCodeDigits, code, kCodeDigits);
        base::secure_wipe(code, sizeof code);
        if (!ok) return false;
    }
    digits[kCodeCount * kCodeDigits] = '\0';
    // decimal subtracts '0' unchecked, so anything but a digit has to be refused here.
    for (int i = 0; i < kCodeCount * kCodeDigits; ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    return true;
}

uint64_t decimal(const char* digits, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = v * 10 + uint64_t(digits[i] - '0');
    return v;
}


// One message of either direction. Type 4 counts on the side that owns the direction and rekeys at
// the 100th message; the other types use a per-message key: the enciphering side mixes its word's
// block under the seed's first 8 bytes, the deciphering side the derived key's second half under
// its first half.
int cred_cipher(HlcCredential* c, std::span<uint8_t> buffer, bool encipher) {
    if (c->cipher_type == 4) {
        // With opposite side flags the two peers count the same direction: the side with flag 1 as
        // it enciphers, the other as it deciphers. Messages of the other direction use the current
        // key uncounted.
        const bool counting = encipher ? c->side_flag != 0 : c->side_flag == 0;
        // The count is raised before the test, so the message that reaches 100 already uses the
        // new key. From a count of 0, messages 1 to 99 use the first key and messages 100 to 199
        // the second.
        if (counting && ++c->message_count >= kHlcMessagesPerKey) CredRekey(c);
        const std::span<const uint8_t> key(c->derived_key, kHlcKeySize);
        return encipher ? QVEncipher(buffer, key, 4) : QVDecipher(buffer, key, 4);
    }
    // Local copies are needed because CredMixBlock changes both arrays in place; passing the seed
    // or the derived key itself would alter the credential for the next message.
    uint8_t block[8];
    uint8_t key[8];
    if (encipher) {
        CredWordToBlock(c->encipher_word, block);
        std::memcpy(key, c->seed, 8);
    } else {
        std::memcpy(block, c->derived_key + 8, 8);
        std::memcpy(key, c->derived_key, 8);
    }
    CredMixBlock(block, key, 1);
    const std::span<const uint8_t, 8> block_key(block);
    int rc;
    if (c->cipher_type == 2)
        rc = encipher ? QVDesCbcEncipher(buffer, block_key) : QVDesCbcDecipher(buffer, block_key);
    else
        rc = encipher ? QVEncipher(buffer, block_key, c->cipher_type) : QVDecipher(buffer, block_key, c->cipher_type);
    base::secure_wipe(block, sizeof block);
    base::secure_wipe(key, sizeof key);
    return rc;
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

// The peers need opposite flags; with equal ones they would count different directions and could
// rekey on different messages.
void CredSetSideFlag(HlcCredential* credential) { credential->side_flag = 1; }

void CredSetEncipherWord(HlcCredential* credential, uint32_t word) { credential->encipher_word = word; }

void CredSetDecipherWord(HlcCredential* credential, uint32_t word) { credential->decipher_word = word; }

void CredSetDerivedKey(HlcCredential* credential, std::span<const uint8_t, kHlcKeySize> key) {
    std::memcpy(credential->derived_key, key.data(), kHlcKeySize);
}

void CredLoadBuiltinSeed(int, std::span<uint8_t, kHlcSeedSize> out) {
    std::memcpy(out.data(), kBuiltinSeed, kHlcSeedSize);
}

void CredLoadSeedPrefix(int, std::span<uint8_t, 4> out) { std::memcpy(out.data(), kBuiltinSeed, 4); }

int CredDeriveKey(HlcCredential* credential) {
    char digits[kCodeCount * kCodeDigits + 1] = {};
    if (!derive_digits(*credential, digits)) {
        base::secure_wipe(digits, sizeof digits);
        // A key no peer can derive: random bytes, never a clock-seeded value an observer could redo.
        CredRandomBytes(credential->derived_key);
        return HLC_CRED_DERIVE_FAILED;
    }
    // Splits the 48 digits into five groups of 9 and one of 3. The low 24 bits of g1 to g5 and the
    // low 8 bits of g6 then join into 128 bits. With g1 = 123456789 (0x075BCD15) and g2 = 11259375
    // (0xABCDEF), the first word is 0x5BCD15AB and the second begins with 0xCDEF.
    const uint64_t g1 = decimal(digits, 9), g2 = decimal(digits + 9, 9), g3 = decimal(digits + 18, 9),
                   g4 = decimal(digits + 27, 9), g5 = decimal(digits + 36, 9), g6 = decimal(digits + 45, 3);
    base::secure_wipe(digits, sizeof digits);
    const uint32_t w[4] = {
        uint32_t(g1 << 8) | uint32_t((g2 >> 16) & 0xFF),
        uint32_t(g2 << 16) | uint32_t((g3 >> 8) & 0xFFFF),
        uint32_t(g3 << 24) | uint32_t(g4 & 0xFFFFFF),
        uint32_t(g5 << 8) | uint32_t(g6 & 0xFF),
    };
    // Big-endian storing gives both peers the same key bytes whatever their host byte order.
    for (int i = 0; i < 4; ++i) base::store_be32(credential->derived_key + 4 * i, w[i]);
    return HLC_CRED_OK;
}

int CredRekey(HlcCredential* credential) {
    credential->message_count = 0;
    // The time moves by the step and not to the present clock, so peers that started from the same
    // time reach the same one: 1000 with a step of 60 gives 1060.
    credential->key_time += credential->rekey_step;
    return CredDeriveKey(credential);
}

int CredEncipher(HlcCredential* credential, std::span<uint8_t> buffer) {
    return cred_cipher(credential, buffer, true);
}

int CredDecipher(HlcCredential* credential, std::span<uint8_t> buffer) {
    return cred_cipher(credential, buffer, false);
}

bool CredRandomBytes(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from done. On false the rest of the buffer keeps its earlier contents.
        const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

void CredWordToBlock(uint32_t word, uint8_t out[8]) {
    // Bits 24 to 31 are dropped: 0x11223344 gives 22 33 44 44 22 33 44 44, and so does 0x99223344.
    const uint8_t b0 = uint8_t(word), b1 = uint8_t(word >> 8), b2 = uint8_t(word >> 16);
    const uint8_t block[8] = {b2, b1, b0, b0, b2, b1, b0, b0};
    std::memcpy(out, block, 8);
}

void CredMixBlock(uint8_t block[8], uint8_t key[8], int flag) {
    tcode_classic_mix(block, key, kMixRounds, flag);
}

void CredMakeWordKey(uint32_t word, int flag, const uint8_t key[8], uint8_t out[8]) {
    uint8_t copy[8];
    // Copied before out is written, so out may be the same array as key.
    std::memcpy(copy, key, 8);
    CredWordToBlock(word, out);
    CredMixBlock(out, copy, flag);
    base::secure_wipe(copy, sizeof copy);
}

char QVNibbleToHex(int value) { return char(value <= 9 ? '0' + value : 'a' + value - 10); }

int QVHexToNibble(char ch) {
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    // In ASCII ':' follows '9', which separates the digits from the letters; 'F' becomes 'f' and
    // gives 15.
    return ch < ':' ? ch - '0' : ch - 'a' + 10;
}

void QVBytesToHex(const uint8_t* bytes, char* out, size_t n) {
    // n counts digits, not bytes: the bytes 3A 7F with n = 3 give 3a7, and the low half of the
    // second byte is not used.
    for (size_t i = 0; i < n; ++i) out[i] = QVNibbleToHex(i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 15);
}

void QVScrambleBytes(const uint8_t* source, uint8_t* destination, size_t length) {
    // memmove allows the two buffers to overlap or be the same one.
    std::memmove(destination, source, length);
    // Every byte of each 8-byte group; a group that would reach past `length` is cut there.
    for (size_t i = 0; i < length; ++i) destination[i] ^= kScrambleByte;
}
