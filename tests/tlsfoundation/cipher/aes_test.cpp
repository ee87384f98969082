// AES through the envelope by name: FIPS 197 appendix C in both directions, NIST SP 800-38A for
// ECB, CBC, CFB-128 and OFB with 128-, 192- and 256-bit keys under every split of the input, and the
// position and re-initialisation rules of the modes.
#include <gtest/gtest.h>

#include "common/cipher/aes.h"
#include "common/evp/evp.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

// Known-answer tests compare cipher output with fixed vectors, and state tests check what a
// context or key schedule carries from one call to the next. The vector tests go through
// run_cipher, which takes a cipher name, key, IV, direction flag, input and optionally the piece
// sizes to feed it in. The tests further down also call the context and schedule functions
// directly, where the order of initialisations and updates is itself under test. The shared
// plaintext, IV and keys are hex text that each test parses for itself.
class Aes : public ToolkitTest {};

TEST_F(Aes, Fips197AppendixC) {
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    const struct {
        const char* name;
        const char* key;
        const char* cipher;
    } cases[] = {
        {"AES128-ECB", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES192-ECB", "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"AES256-ECB", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This comparison is on text, so the expected string must be written exactly as to_hex
        // prints it; the spaced strings of the later table are parsed with hex instead.
        EXPECT_EQ(to_hex(run_cipher(c.name, hex(c.key), {}, true, plain)), c.cipher);
        EXPECT_EQ(run_cipher(c.name, hex(c.key), {}, false, hex(c.cipher)), plain);
    }
}

// Four 16-byte blocks, 64 bytes in all. The spaces only separate blocks, so hex has to skip them.
const char* const kPlain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char* const kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* const kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* const kIv = "000102030405060708090a0b0c0d0e0f";

struct ModeCase {
    const char* name;
    const char* key;
    const char* cipher;
};

// Row order matters: NewIvWithoutKeyKeepsTheDecryptionSchedule takes index 3 as the AES128-CBC
// row. The lower-case "aes192-cbc" makes the lookup by name accept that spelling too. For one key
// size the CFB and OFB rows share their first block, because both XOR it with the encrypted IV;
// they part afterwards, as CFB feeds back ciphertext and OFB its own keystream.
const ModeCase kSp800_38a[] = {
    {"AES128-ECB", kKey128,
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {"AES192-ECB", kKey192,
     "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e"},
    {"AES256-ECB", kKey256,
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"AES128-CBC", kKey128,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {"aes192-cbc", kKey192,
     "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
    {"AES256-CBC", kKey256,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"AES128-CFB", kKey128,
     "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"AES192-CFB", kKey192,
     "cdc80d6fddf18cab34c25909c99a4174 67ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9 c05f9f9ca9834fa042ae8fba584b09ff"},
    {"AES256-CFB", kKey256,
     "dc7e84bfda79164b7ecd8486985d3860 39ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f9 75a385741ab9cef82031623d55b1e471"},
    {"AES128-OFB", kKey128,
     "3b3fd92eb72dad20333449f8e83cfb4a 7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc 304c6528f659c77866a510d9c1d6ae5e"},
    {"AES192-OFB", kKey192,
     "cdc80d6fddf18cab34c25909c99a4174 fcc28b8d4c63837c09e81700c1100401"
     "8d9a9aeac0f6596f559c6d4daf59a5f2 6d9f200857ca6c3e9cac524bd9acc92a"},
    {"AES256-OFB", kKey256,
     "dc7e84bfda79164b7ecd8486985d3860 4febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c408 0126141d67f37be8538f5a8be740e484"},
};

TEST_F(Aes, Sp800_38aEveryModeAndKeySizeUnderEverySplit) {
    const Bytes plain = hex(kPlain);
    for (const ModeCase& c : kSp800_38a) {
        SCOPED_TRACE(c.name);
        const Bytes key = hex(c.key), iv = hex(kIv), cipher = hex(c.cipher);
        // The same pieces serve both directions because these modes add no bytes here: ciphertext
        // and plaintext are both 64 bytes. ASSERT ends the test at the first bad split instead of
        // repeating the failure for the rest.
        for (const auto& pieces : splits_of(plain.size())) {
            ASSERT_EQ(run_cipher(c.name, key, iv, true, plain, pieces), cipher);
            ASSERT_EQ(run_cipher(c.name, key, iv, false, cipher, pieces), plain);
        }
    }
}

TEST_F(Aes, CfbPositionCarriesAcrossCalls) {
    const Bytes key = hex(kKey128), iv = hex(kIv), plain = hex(kPlain);
    const Bytes twenty(plain.begin(), plain.begin() + 20);
    const Bytes whole = run_cipher("AES128-CFB", key, iv, true, twenty);
    // The second piece starts inside a block: it uses the 9 keystream bytes left after the first
    // 7, then 4 of the next block.
    EXPECT_EQ(run_cipher("AES128-CFB", key, iv, true, twenty, {7, 13}), whole);

    // The loop itself, with the position kept by the caller.
    AES_KEY_SCHEDULE ks;
    // The schedule function returns 0 on success, unlike the EVP calls below, which return 1.
    ASSERT_EQ(AES_SET_ENCRYPT_KEY(&ks, key.data(), key.size()), 0);
    uint8_t reg[16];
    // The register is working state that the calls update, so it starts as a copy of the IV and
    // must be passed on unchanged together with position.
    std::copy(iv.begin(), iv.end(), reg);
    int position = 0;
    Bytes out(20);
    AES_CFB_ENCRYPT(&ks, out.data(), twenty.data(), 7, reg, &position);
    EXPECT_EQ(position, 7);
    AES_CFB_ENCRYPT(&ks, out.data() + 7, twenty.data() + 7, 13, reg, &position);
    // Position counts within the block: (7 + 13) mod 16 = 4.
    EXPECT_EQ(position, 4);
    EXPECT_EQ(out, whole);
}

// OFB XORs the data with a keystream that depends only on key and IV, so a second encryption
// undoes the first. The 77 bytes end in a partial block of 13, and the fixed seed makes each run
// repeatable.
TEST_F(Aes, OfbTwiceReturnsThePlaintext) {
    std::mt19937_64 rng(3);
    const Bytes key = random_bytes(rng, 24), iv = random_bytes(rng, 16), plain = random_bytes(rng, 77);
    const Bytes once = run_cipher("AES192-OFB", key, iv, true, plain);
    // Without this check, a cipher that merely copied its input would pass.
    EXPECT_NE(once, plain);
    EXPECT_EQ(run_cipher("AES192-OFB", key, iv, true, once), plain);
}

TEST_F(Aes, NewIvWithoutKeyKeepsTheDecryptionSchedule) {
    const Bytes key = hex(kKey128), iv = hex(kIv), plain = hex(kPlain);
    const Bytes cipher = hex(kSp800_38a[3].cipher);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    const Bytes other_iv(16, 0x55);
    ASSERT_EQ(EVP_DECRYPTINIT(ctx, EVP_find_cipher_by_name("AES128-CBC"), key.data(), other_iv.data()), 1);
    // Null cipher and key keep what the first call set and replace only the IV. If other_iv stayed
    // in force, the first plaintext block would come out wrong, since CBC XORs the IV into that
    // block alone.
    ASSERT_EQ(EVP_DECRYPTINIT(ctx, nullptr, nullptr, iv.data()), 1);
    Bytes out(64);
    size_t n = 0;
    ASSERT_EQ(EVP_CIPHER_UPDATE(ctx, out.data(), &n, cipher.data(), cipher.size()), 1);
    // The single update delivers all four blocks, with none held back for a later call.
    EXPECT_EQ(n, 64u);
    EXPECT_EQ(out, plain);
    EVP_CIPHER_CTX_RELEASE(ctx);
}

TEST_F(Aes, SwitchingDirectionWithoutAKeyIsRefused) {
    const Bytes key = hex(kKey128), iv = hex(kIv);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    ASSERT_EQ(EVP_ENCRYPTINIT(ctx, EVP_find_cipher_by_name("AES128-CBC"), key.data(), iv.data()), 1);
    // The kept schedule is the encryption form: decrypting with it would give wrong plaintext.
    EXPECT_EQ(EVP_DECRYPTINIT(ctx, nullptr, nullptr, iv.data()), 0);
    uint8_t block[16] = {}, out[16];
    // A non-zero start value shows that the failing update itself sets the length to 0.
    size_t n = 99;
    // The refused initialisation also stops further use of the context, although the earlier
    // encryption setup had succeeded.
    EXPECT_EQ(EVP_CIPHER_UPDATE(ctx, out, &n, block, 16), 0);
    EXPECT_EQ(n, 0u);
    EVP_CIPHER_CTX_RELEASE(ctx);
}

TEST(AesSchedule, RefusesOtherKeyLengths) {
    AES_KEY_SCHEDULE ks{};
    const uint8_t key[33] = {};
    // The lengths include the neighbours of valid sizes, such as 15 and 17 around 16. The 33-byte
    // array covers the longest one tried.
    for (size_t length : {size_t(0), size_t(8), size_t(15), size_t(17), size_t(20), size_t(31), size_t(33)})
        EXPECT_EQ(AES_SET_ENCRYPT_KEY(&ks, key, length), 1) << length;
    for (size_t length : {size_t(16), size_t(24), size_t(32)}) {
        EXPECT_EQ(AES_SET_ENCRYPT_KEY(&ks, key, length), 0);
        // Rounds follow from the key length in 32-bit words plus 6: 16 bytes give 10, 24 give 12
        // and 32 give 14.
        EXPECT_EQ(ks.rounds, length / 4 + 6);
    }
}

}  // namespace
