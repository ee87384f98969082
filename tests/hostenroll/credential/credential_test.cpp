// Credential keys: word spreading, the mixer and the key derivation against the Python peer (which
// derives through the independent token-code model), rekeying, and a derivation the engine refuses.
#include "hostenroll/credential/hlc_credential.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hostenroll/ciphers/qv_cipher.h"
#include "tests/hostenroll/support/hex.h"
#include "tests/hostenroll/support/run_program.h"

namespace {

// A failing script is only recorded here, not stopped on: the caller still gets the lines that
// came out, so its own comparison can fail beside the script's output.
std::vector<std::string> peer(const std::string& input) {
    const auto r = testrun::run({"/usr/bin/python3", testrun::env("PROJECT_SOURCE_DIR") + "/tests/qvtrig/caller_peer.py"},
                                input);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.lines();
}

std::string builtin_seed_hex() {
    uint8_t seed[kHlcSeedSize];
    CredLoadBuiltinSeed(0, seed);
    return testhex::hex(seed, sizeof seed);
}

// Builds a credential with every input set but no derived key, so a test that needs the key calls
// CredDeriveKey itself. The init call has to come first because it clears every field and would
// wipe the setters' work. The seed vector must hold at least kHlcSeedSize bytes, since the span is
// made from its pointer without a check. The step of 90 is what moves 1700000000 to 1700000090 in
// the rekeying tests.
HlcCredential credential(const std::vector<uint8_t>& seed, int64_t key_time, int16_t type = 4) {
    HlcCredential c;
    vQVTimeCInit(&c);
    CredSetSeed(&c, std::span<const uint8_t, kHlcSeedSize>(seed.data(), kHlcSeedSize));
    CredSetCipherType(&c, type);
    CredSetRekeyStep(&c, 90);
    CredSetCreateTime(&c, key_time);
    CredSetKeyTime(&c, key_time);
    return c;
}

TEST(CredWordToBlock, SpreadsTheLowThreeBytes) {
    uint8_t out[8];
    // The top byte 0x11 is dropped. The low three, 22 33 44, get their last byte repeated to make
    // 22 33 44 44, and that group of four fills the block twice.
    CredWordToBlock(0x11223344, out);
    EXPECT_EQ(testhex::hex(out, 8), "2233444422334444");
}

TEST(CredMixBlock, AgreesWithTheModelForBothFlags) {
    std::mt19937 rng(1122);
    std::string input;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        uint8_t block[8], key[8];
        for (auto& b : block) b = uint8_t(rng());
        for (auto& b : key) b = uint8_t(rng());
        const int flag = i % 2;
        // The request has to be written before the mixer runs, because CredMixBlock overwrites the
        // block. The key is printed again afterwards and compared too, so what the mixer does to
        // its key must also match the peer. The flag alternates, giving 20 cases of each.
        input += "mix " + testhex::hex(block, 8) + " " + testhex::hex(key, 8) + " " + std::to_string(flag) + "\n";
        CredMixBlock(block, key, flag);
        expected.push_back(testhex::hex(block, 8) + " " + testhex::hex(key, 8));
    }
    EXPECT_EQ(peer(input), expected);
}

TEST(CredMakeWordKey, MixesTheSpreadWordUnderACopyOfTheKey) {
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8], block[8], work[8];
    CredMakeWordKey(0xABCDEF, 0, key, out);
    CredWordToBlock(0xABCDEF, block);
    // The mixer takes its key as a writable buffer, so the expected value is worked out on a copy.
    // CredMakeWordKey gets the original, which is const here.
    std::memcpy(work, key, 8);
    CredMixBlock(block, work, 0);
    EXPECT_EQ(testhex::hex(out, 8), testhex::hex(block, 8));
    for (int i = 0; i < 8; ++i) EXPECT_LE(out[i] >> 4, 9) << "flag 0 leaves decimal digits";
}

TEST(CredDeriveKey, AgreesWithThePeerForSeedsAndKeyTimes) {
    const std::vector<std::string> seeds = {builtin_seed_hex(), "000102030405060708090a0b0c0d0e0f",
                                            "ffffffffffffffffffffffffffffffff"};
    // 1986 epoch, a DST change in New York (times are UTC), a leap day, just before 2038.
    const std::vector<int64_t> times = {504921600, 1710054000, 1709164800, 1718000000, 2147483000};
    std::string input;
    std::vector<std::string> expected;
    for (const auto& s : seeds)
        for (int64_t t : times) {
            HlcCredential c = credential(testhex::from_hex(s), t);
            ASSERT_EQ(CredDeriveKey(&c), HLC_CRED_OK);
            // The serial is joined by literal concatenation, so HLC_TEST_SERIAL has to be a string
            // literal. The peer needs it in the request, while the credential is given no serial
            // in this test.
            input += "key " + s + " " HLC_TEST_SERIAL " " + std::to_string(t) + "\n";
            expected.push_back(testhex::hex(c.derived_key, kHlcKeySize));
        }
    EXPECT_EQ(peer(input), expected);
}

TEST(CredDeriveKey, SameInputsSameKeyAndTheKeyTimeMatters) {
    const auto seed = testhex::from_hex(builtin_seed_hex());
    // The third key time is one rekey step of 90 seconds later, the smallest move that rekeying
    // makes, and it must already give another key.
    HlcCredential a = credential(seed, 1700000000), b = credential(seed, 1700000000), c = credential(seed, 1700000090);
    ASSERT_EQ(CredDeriveKey(&a), 0);
    ASSERT_EQ(CredDeriveKey(&b), 0);
    ASSERT_EQ(CredDeriveKey(&c), 0);
    EXPECT_EQ(std::memcmp(a.derived_key, b.derived_key, kHlcKeySize), 0);
    EXPECT_NE(std::memcmp(a.derived_key, c.derived_key, kHlcKeySize), 0);
}

// Both credentials start from the same cleared fields and the same inputs. A key left untouched on
// failure, or a fixed fallback, would therefore compare equal; the difference shows that a failed
// derivation still writes a key, and one that doesn't follow from the inputs. A caller that
// ignores the error code can't end up sharing a key with a peer that failed the same way.
TEST(CredDeriveKey, ARefusedKeyTimeGivesAKeyNobodyShares) {
    const auto seed = testhex::from_hex(builtin_seed_hex());
    HlcCredential a = credential(seed, -5), b = credential(seed, -5);
    EXPECT_EQ(CredDeriveKey(&a), HLC_CRED_DERIVE_FAILED);
    EXPECT_EQ(CredDeriveKey(&b), HLC_CRED_DERIVE_FAILED);
    EXPECT_NE(std::memcmp(a.derived_key, b.derived_key, kHlcKeySize), 0);
}

TEST(CredDecipher, TheHundredthCountedMessageRekeysFirst) {
    const auto seed = testhex::from_hex(builtin_seed_hex());
    HlcCredential c = credential(seed, 1700000000);
    ASSERT_EQ(CredDeriveKey(&c), 0);
    uint8_t first_key[kHlcKeySize];
    std::memcpy(first_key, c.derived_key, kHlcKeySize);
    std::vector<uint8_t> message(256, 0x5A);
    for (int i = 0; i < 99; ++i) {
        // Deciphering works in place, so each round gets its own copy of the message.
        std::vector<uint8_t> copy = message;
        EXPECT_EQ(CredDecipher(&c, copy), 0);
    }
    EXPECT_EQ(c.message_count, 99);
    EXPECT_EQ(std::memcmp(first_key, c.derived_key, kHlcKeySize), 0);
    // This is the hundredth call. It sets the count from 99 back to 0, moves the key time on by
    // the step of 90 and derives a new key.
    CredDecipher(&c, message);
    EXPECT_EQ(c.message_count, 0);
    EXPECT_EQ(c.key_time, 1700000090);
    EXPECT_NE(std::memcmp(first_key, c.derived_key, kHlcKeySize), 0);
    // A credential built directly at the later key time reaches the same key, so a rekey is no
    // more than a new key time and a fresh derivation. It carries nothing over from the old key or
    // the messages, which lets two sides that count alike stay in step.
    HlcCredential fresh = credential(seed, 1700000090);
    ASSERT_EQ(CredDeriveKey(&fresh), 0);
    EXPECT_EQ(std::memcmp(fresh.derived_key, c.derived_key, kHlcKeySize), 0);
}

TEST(CredDecipher, TheEncipheringSideDoesNotCount) {
    HlcCredential c = credential(testhex::from_hex(builtin_seed_hex()), 1700000000);
    CredSetSideFlag(&c);
    std::vector<uint8_t> message(16, 1);
    // 150 calls go well past the rekey at 100. Had they been counted, message_count would stand at
    // 50 and key_time at 1700000090.
    for (int i = 0; i < 150; ++i) CredDecipher(&c, message);
    EXPECT_EQ(c.message_count, 0);
    EXPECT_EQ(c.key_time, 1700000000);
}

TEST(CredDecipher, DesTypeUndoesAnEncipherUnderTheMixedKey) {
    HlcCredential c = credential(testhex::from_hex(builtin_seed_hex()), 1700000000, 1);
    ASSERT_EQ(CredDeriveKey(&c), 0);
    uint8_t block[8], key[8];
    // Rebuilds by hand the key that CredDecipher uses for type 1: the second eight bytes of the
    // derived key are mixed under the first eight with flag 1, and the mixed block is the cipher
    // key. Copies are used because the mixer writes to its arguments and the credential's key must
    // stay as derived.
    std::memcpy(block, c.derived_key + 8, 8);
    std::memcpy(key, c.derived_key, 8);
    CredMixBlock(block, key, 1);
    // 37 bytes are four DES blocks of 8 and 5 left over, so the handling of a short tail is
    // covered as well.
    std::vector<uint8_t> plain(37);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
    std::vector<uint8_t> buffer = plain;
    ASSERT_EQ(QVEncipher(buffer, std::span<const uint8_t>(block, 8), 1), 0);
    // Without this check, an encipher and a decipher that both did nothing would pass.
    ASSERT_NE(buffer, plain);
    EXPECT_EQ(CredDecipher(&c, buffer), 0);
    EXPECT_EQ(buffer, plain);
}

TEST(CredEncipher, DesTypeAgreesWithThePeer) {
    const std::string seed = "000102030405060708090a0b0c0d0e0f";
    HlcCredential c = credential(testhex::from_hex(seed), 1700000000, 1);
    // The peer is sent only the seed, this word in decimal (0x123456 is 1193046) and the data. No
    // key time goes into the request, and CredDeriveKey is not called before enciphering.
    CredSetEncipherWord(&c, 0x123456);
    std::vector<uint8_t> data = testhex::from_hex("00112233445566778899aabbccddeeff");
    ASSERT_EQ(CredEncipher(&c, data), 0);
    // The data was enciphered in place, so the request has to spell out the plain bytes again.
    EXPECT_EQ(peer("encipher " + seed + " " + std::to_string(0x123456) + " 00112233445566778899aabbccddeeff\n"),
              std::vector<std::string>{testhex::hex(data)});
}

// The mirror of the deciphering tests: the side flag moves the counting from CredDecipher to
// CredEncipher, so for a given flag only one direction advances the count and triggers the rekey.
TEST(CredEncipher, CountsOnlyOnTheSideWithTheFlag) {
    const auto seed = testhex::from_hex(builtin_seed_hex());
    HlcCredential quiet = credential(seed, 1700000000);
    std::vector<uint8_t> message(16, 1);
    for (int i = 0; i < 150; ++i) CredEncipher(&quiet, message);
    EXPECT_EQ(quiet.message_count, 0);
    EXPECT_EQ(quiet.key_time, 1700000000);

    HlcCredential counting = credential(seed, 1700000000);
    CredSetSideFlag(&counting);
    ASSERT_EQ(CredDeriveKey(&counting), 0);
    for (int i = 0; i < 99; ++i) EXPECT_EQ(CredEncipher(&counting, message), 0);
    EXPECT_EQ(counting.message_count, 99);
    // The hundredth counted message, with the same effect as on the deciphering side: count back
    // to 0, key time 90 later.
    CredEncipher(&counting, message);
    EXPECT_EQ(counting.message_count, 0);
    EXPECT_EQ(counting.key_time, 1700000090);
}

TEST(CredSetters, WordsDerivedKeyAndSeedPrefix) {
    HlcCredential c = credential(testhex::from_hex(builtin_seed_hex()), 1);
    CredSetEncipherWord(&c, 7);
    CredSetDecipherWord(&c, 9);
    uint8_t key[kHlcKeySize];
    for (size_t i = 0; i < kHlcKeySize; ++i) key[i] = uint8_t(i + 1);
    CredSetDerivedKey(&c, key);
    EXPECT_EQ(c.encipher_word, 7u);
    EXPECT_EQ(c.decipher_word, 9u);
    EXPECT_EQ(std::memcmp(c.derived_key, key, kHlcKeySize), 0);
    // Four bytes are eight hex digits, hence the first eight characters of the whole seed loaded
    // with the same first argument, 0.
    uint8_t prefix[4];
    CredLoadSeedPrefix(0, prefix);
    EXPECT_EQ(testhex::hex(prefix, 4), builtin_seed_hex().substr(0, 8));
}

TEST(HexDigits, BothWays) {
    EXPECT_EQ(QVHexToNibble('F'), 15);
    EXPECT_EQ(QVHexToNibble('f'), 15);
    EXPECT_EQ(QVHexToNibble('7'), 7);
    EXPECT_EQ(QVNibbleToHex(11), 'b');
    EXPECT_EQ(QVNibbleToHex(9), '9');
    // Digits are written in lower case but read in either case, so the round trip holds for all 16
    // values.
    for (int v = 0; v < 16; ++v) EXPECT_EQ(QVHexToNibble(QVNibbleToHex(v)), v);
    const uint8_t bytes[2] = {0xAB, 0xCD};
    char out[5] = {'X', 'X', 'X', 'X', 'X'};
    // The last argument counts hex digits, not bytes: with 3, the output stops after the high half
    // of 0xCD.
    QVBytesToHex(bytes, out, 3);
    EXPECT_EQ(std::string(out, 5), "abcXX") << "three digits and no terminator";
}

TEST(QVScrambleBytes, TwiceGivesTheBytesBackAndNothingPastTheLength) {
    std::vector<uint8_t> source(24);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13);
    std::vector<uint8_t> once(24), twice(24);
    QVScrambleBytes(source.data(), once.data(), 24);
    EXPECT_NE(once, source);
    // XOR of output and input gives the same byte at each position, which is why a second pass
    // restores the source. The inequality above rules out a mask of zero.
    for (size_t i = 1; i < 24; ++i) EXPECT_EQ(once[i] ^ source[i], once[0] ^ source[0]) << "one byte for all";
    QVScrambleBytes(once.data(), twice.data(), 24);
    EXPECT_EQ(twice, source);
    std::vector<uint8_t> guard(16, 0xEE);
    // A length of 0 and then of 3 go into the same buffer; the 13 bytes from index 3 on must keep
    // their 0xEE through both.
    QVScrambleBytes(source.data(), guard.data(), 0);
    QVScrambleBytes(source.data(), guard.data(), 3);
    EXPECT_EQ(std::vector<uint8_t>(guard.begin() + 3, guard.end()), std::vector<uint8_t>(13, 0xEE));
}

TEST(vQVTimeCInit, ClearsEveryField) {
    HlcCredential c = credential(testhex::from_hex(builtin_seed_hex()), 1700000000);
    // Deriving first puts a real key into the struct, so the clearing has something to remove
    // there.
    CredDeriveKey(&c);
    vQVTimeCInit(&c);
    HlcCredential zero;
    std::memset(&zero, 0, sizeof zero);
    // The comparison covers the whole struct, padding included, so clearing the fields one by one
    // might not satisfy it.
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);
}

}  // namespace
