// The crypto core's AES engine: FIPS 197 Appendix C and SP 800-38A ECB vectors for 128-, 192- and
// 256-bit keys in both directions on every core (chosen by forcing the processor class and called
// directly), random keys and blocks against nettle, and the key setup's lengths and refusals.
#include <gtest/gtest.h>
#include <nettle/aes.h>

#include <random>
#include <string>

#include "cryptocore/aes/cc_aes.h"
#include "cryptocore/core/cc_status.h"
#include "cryptocore/cpu/cc_cpu.h"
#include "tests/cryptocore/aes/aes_vectors.h"
#include "tests/cryptocore/ber_test_support.h"

namespace {

using namespace cctest;

// Ties a core's two block functions to the class that should select them, so that run can compare
// them with the pointers cc_aes_set_key stored.
struct core {
    const char* name;
    uint32_t cls;  // the processor class that picks it
    cc_aes_block_fn encrypt;
    cc_aes_block_fn decrypt;
};
const core cores[] = {
    {"table-driven", 6, cc_aes_encrypt_block, cc_aes_decrypt_block},
    {"multimedia", 0x17, cc_aes_encrypt_block_mmx, cc_aes_decrypt_block_mmx},
};

// Sets up a key of either direction under the core's processor class.
cc_aes_key make_key(const core& c, const bytes& key, uint32_t direction) {
    // The class has to be forced only around the key setup, because the key keeps the chosen
    // functions. Clearing it afterwards stops the choice from reaching later tests.
    cc_cpu_force_class(c.cls);
    cc_aes_key k{};
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a key.
    EXPECT_EQ(cc_aes_set_key(&k, key.data(), uint32_t(key.size()), direction), 0);
    cc_cpu_clear_forced_class();
    return k;
}

// Runs the blocks through the core's operation (stored in the key) and directly; both must agree.
std::string run(const core& c, const bytes& key, const bytes& input, uint32_t direction) {
    const cc_aes_key k = make_key(c, key, direction);
    cc_aes_block_fn stored = direction == cc_aes_encrypt ? k.encrypt_block : k.decrypt_block;
    cc_aes_block_fn direct = direction == cc_aes_encrypt ? c.encrypt : c.decrypt;
    EXPECT_EQ(stored, direct) << c.name;
    // The direct call writes to a separate buffer and the stored one works in place, so comparing
    // the two results also covers overlapping input and output.
    bytes out(input.size()), in_place = input;
    // The input has to be a multiple of 16 bytes; a shorter tail would make the last call run past
    // both buffers.
    for (size_t i = 0; i < input.size(); i += 16) {
        EXPECT_EQ(direct(&k, out.data() + i, input.data() + i), 0);
        EXPECT_EQ(stored(&k, in_place.data() + i, in_place.data() + i), 0);
    }
    EXPECT_EQ(to_hex(out), to_hex(in_place));
    return to_hex(out);
}

TEST(AesEngine, PublishedVectorsOnEveryCore) {
    for (const core& c : cores) {
        for (const aes_vector& r : aes_published_vectors) {
            SCOPED_TRACE(std::string(c.name) + " key " + r.key);
            EXPECT_EQ(run(c, from_hex(r.key), from_hex(r.plain), cc_aes_encrypt), r.cipher);
            EXPECT_EQ(run(c, from_hex(r.key), from_hex(r.cipher), cc_aes_decrypt), r.plain);
        }
    }
}

TEST(AesEngine, RandomKeysAgainstNettle) {
    // The fixed seed gives the same keys and blocks on every run, so a failure can be repeated.
    std::mt19937_64 rng(0xae5);
    for (int round = 0; round < 300; ++round) {
        // Gives 16, 24 and 32 in turn, 100 rounds of each.
        const size_t key_length = 16 + 8 * (round % 3);
        bytes key(key_length), block(64);
        for (auto& b : key) b = uint8_t(rng());
        for (auto& b : block) b = uint8_t(rng());
        bytes want(64);
        if (key_length == 16) {
            aes128_ctx n;
            aes128_set_encrypt_key(&n, key.data());
            aes128_encrypt(&n, 64, want.data(), block.data());
        } else if (key_length == 24) {
            aes192_ctx n;
            aes192_set_encrypt_key(&n, key.data());
            aes192_encrypt(&n, 64, want.data(), block.data());
        } else {
            aes256_ctx n;
            aes256_set_encrypt_key(&n, key.data());
            aes256_encrypt(&n, 64, want.data(), block.data());
        }
        for (const core& c : cores) {
            ASSERT_EQ(run(c, key, block, cc_aes_encrypt), to_hex(want)) << c.name;
            // Nettle only encrypts here. Decryption is checked by turning its ciphertext back into
            // the original block.
            ASSERT_EQ(run(c, key, want, cc_aes_decrypt), to_hex(block)) << c.name;
        }
    }
}

TEST(AesEngine, KeyLengthsAndRefusals) {
    struct row {
        uint32_t length;
        int result;
        uint32_t rounds;
        bool blocks_run;
    };
    // The round count is the key length in 32-bit words, rounded up, plus 6: 13 bytes make 4 words
    // and 10 rounds, 21 make 6 and 12, 20 make 5 and 11. Only 4, 6 or 8 words are accepted, and a
    // length that had to be rounded up is accepted by the setup but its blocks are refused.
    const row rows[] = {{16, 0, 10, true},  {24, 0, 12, true},  {32, 0, 14, true},
                        {15, 0, 10, false}, {13, 0, 10, false}, {21, 0, 12, false},
                        {31, 0, 14, false}, {20, cc_int_key_length, 11, false},
                        {12, cc_int_key_length, 9, false}, {0, cc_int_key_length, 6, false}};
    // As long as the longest length in the rows, so no setup reads past it.
    const bytes material(32, 0x5a);
    uint8_t block[16] = {};
    for (const row& r : rows) {
        SCOPED_TRACE(r.length);
        cc_aes_key k{};
        ASSERT_EQ(cc_aes_set_key(&k, material.data(), r.length, cc_aes_encrypt), r.result);
        // Rounds and length are compared for refused rows as well: the setup records both before
        // it returns cc_int_key_length.
        EXPECT_EQ(k.rounds, r.rounds);
        EXPECT_EQ(k.key_length, r.length);
        if (r.result == 0) {
            EXPECT_EQ(k.encrypt_block(&k, block, block), r.blocks_run ? 0 : cc_int_state);
            EXPECT_EQ(k.decrypt_block(&k, block, block), cc_int_state);  // not set up to decrypt
        }
    }
    // A key over 32 bytes is refused before anything is recorded, unlike the short lengths above,
    // so the marker value 77 has to survive.
    cc_aes_key untouched{};
    untouched.rounds = 77;
    const bytes long_key(33, 1);
    EXPECT_EQ(cc_aes_set_key(&untouched, long_key.data(), 33, cc_aes_encrypt), cc_int_key_length);
    EXPECT_EQ(untouched.rounds, 77u);
    cc_aes_key decrypting{};
    ASSERT_EQ(cc_aes_set_key(&decrypting, material.data(), 16, cc_aes_decrypt), 0);
    // The opposite direction is refused too: a key set up to decrypt does not encrypt.
    EXPECT_EQ(decrypting.encrypt_block(&decrypting, block, block), cc_int_state);
}

// The multimedia core takes the decryption round keys in reversed order; the table-driven one not.
TEST(AesEngine, DecryptionScheduleOrder) {
    const bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
    const cc_aes_key table = make_key(cores[0], key, cc_aes_decrypt);
    const cc_aes_key wide = make_key(cores[1], key, cc_aes_decrypt);
    for (uint32_t i = 0; i <= 10; ++i) {
        for (uint32_t j = 0; j < 4; ++j) {
            // Whole round keys are reversed, not the words within them: for i = 0, words 0 to 3 of
            // the one schedule equal words 40 to 43 of the other.
            EXPECT_EQ(wide.round_keys[4 * i + j], table.round_keys[4 * (10 - i) + j]) << i;
        }
    }
    const cc_aes_key encrypting = make_key(cores[0], key, cc_aes_encrypt);
    // Key bytes are packed into words with the first byte highest, so 00 01 02 03 becomes
    // 0x00010203.
    EXPECT_EQ(encrypting.round_keys[0], 0x00010203u);  // round key 0 is the key itself
    EXPECT_EQ(encrypting.round_keys[40], 0x13111d7fu);  // FIPS 197 C.1, round key 10
}

TEST(AesEngine, MethodOperations) {
    // The method calls below take a cc_aes_key as their context, so the reported size has to match
    // that structure.
    EXPECT_EQ(cc_aes_method_context_size(), sizeof(cc_aes_key));
    cc_aes_key k{};
    const bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
    ASSERT_EQ(cc_aes_method_init(&k, key.data(), 16), 0);
    bytes block = from_hex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(cc_aes_method_encrypt_block(&k, block.data(), block.data()), 0);
    EXPECT_EQ(to_hex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // This method has no decryption at all, hence a different code from the cc_int_state that a
    // key set up for the other direction gives.
    EXPECT_EQ(cc_aes_method_decrypt_block(&k, block.data(), block.data()), cc_int_not_supported);
    EXPECT_EQ(cc_aes_block_size, 16u);
}

TEST(ProcessorProbe, HasWithEmptyMaskOnlyProbes) { EXPECT_EQ(cc_cpu_has(0), 1); }

}  // namespace
