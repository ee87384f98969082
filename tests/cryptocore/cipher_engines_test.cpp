// RC5-32 and DES in the crypto core: the RC5 paper's RC5-32/12/16 chain and the RC5-CBC vectors of
// RFC 2040 (rounds 0 to 16, keys of 1 to 16 bytes) and the DES tables of SP 800-17 and the CBC
// example of FIPS 81, all through algorithm objects; the written-out RC5 forms against the general
// ones; the DES schedules and key parity.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "cryptocore/core/cc_des.h"
#include "cryptocore/core/cc_rc5.h"
#include "tests/base/rc5_vectors.h"
#include "tests/cryptocore/cipher_support.h"

namespace {

using namespace cctest;

using rc5test::rc5_vectors;
using rc5test::rc5_vector;

// Runs each vector in both directions, with a new object and key every time, so that decryption
// cannot profit from state the encryption left. One chooser serves both directions; the init call
// decides which method fits.
TEST(Rc5Engine, PublishedVectorsThroughAlgorithmObjects) {
    for (const rc5_vector& v : rc5_vectors) {
        const bytes iv = from_hex(v.iv);
        const cc_rc5_cbc_params params = rc5_params(v.rounds, iv);
        for (bool encrypt : {true, false}) {
            algorithm_holder alg;
            key_holder key;
            ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_rc5_cbc, &params), cc_ok);
            ASSERT_EQ(key.set_bytes(from_hex(v.key)), cc_ok);
            const run_result r = run_cipher(alg.object, key.key, cc_chooser_rc5, encrypt,
                                            from_hex(encrypt ? v.plain : v.cipher));
            ASSERT_EQ(r.status, cc_ok) << v.key << " r=" << v.rounds;
            EXPECT_EQ(to_hex(r.output), encrypt ? v.cipher : v.plain) << v.key << " r=" << v.rounds;
        }
    }
}

// A schedule with room for 255 rounds.
struct rc5_buffer {
    // A schedule has 2 * rounds + 2 words, so 255 rounds need 512 words of four bytes behind the
    // header. The alignment is given because a byte array has none of its own and get() reads it
    // as a schedule.
    alignas(8) uint8_t bytes[sizeof(cc_rc5_schedule) + 4 * 512] = {};
    cc_rc5_schedule* get() { return reinterpret_cast<cc_rc5_schedule*>(bytes); }
    // Copies the words in use so that two schedules can be compared. The count comes from the
    // stored rounds, 26 words for 12 rounds, so a key schedule must have run before.
    std::vector<uint32_t> words() {
        const uint32_t* s = cc_rc5_words(get());
        return {s, s + 2 * get()->rounds + 2};
    }
};

// Compares the forms written for a fixed round count and key length with the general code, which
// the published vectors check as well. The fixed seed makes a failing trial repeatable.
TEST(Rc5Engine, WrittenOutFormsEqualTheGeneralOnes) {
    using schedule_fn = int (*)(cc_rc5_schedule*, const cc_bytes*, uint32_t);
    // Each row ties a schedule function to the one round count and key length it is written for.
    // The block functions depend on the rounds alone, so three rows share each pair.
    const struct {
        uint32_t rounds, key_bytes;
        schedule_fn schedule;
        cc_block_op encrypt, decrypt;
    } forms[] = {
        {12, 8, cc_rc5_key_schedule_12_64, cc_rc5_encrypt_12, cc_rc5_decrypt_12},
        {12, 12, cc_rc5_key_schedule_12_96, cc_rc5_encrypt_12, cc_rc5_decrypt_12},
        {12, 16, cc_rc5_key_schedule_12_128, cc_rc5_encrypt_12, cc_rc5_decrypt_12},
        {16, 8, cc_rc5_key_schedule_16_64, cc_rc5_encrypt_16, cc_rc5_decrypt_16},
        {16, 12, cc_rc5_key_schedule_16_96, cc_rc5_encrypt_16, cc_rc5_decrypt_16},
        {16, 16, cc_rc5_key_schedule_16_128, cc_rc5_encrypt_16, cc_rc5_decrypt_16},
    };
    std::mt19937 rng(5);
    for (const auto& f : forms) {
        for (int trial = 0; trial < 50; ++trial) {
            bytes k = random_bytes(rng, f.key_bytes);
            cc_bytes key{k.data(), uint32_t(k.size())};
            rc5_buffer general, written;
            ASSERT_EQ(cc_rc5_key_schedule(general.get(), &key, f.rounds), cc_int_ok);
            ASSERT_EQ(f.schedule(written.get(), &key, f.rounds), cc_int_ok);
            // The written-out schedule has to store the round count too, because words() takes its
            // length from it.
            ASSERT_EQ(written.get()->rounds, f.rounds);
            ASSERT_EQ(general.words(), written.words()) << f.rounds << "/" << f.key_bytes;
            const bytes block = random_bytes(rng, 8);
            uint8_t a[8], b[8];
            cc_rc5_encrypt(general.get(), a, block.data());
            f.encrypt(written.get(), b, block.data());
            ASSERT_EQ(to_hex(a, 8), to_hex(b, 8));
            // The random block is decrypted without having been encrypted first. Every 8-byte
            // value is a valid ciphertext block, so the two forms can be compared on it directly.
            cc_rc5_decrypt(general.get(), a, block.data());
            f.decrypt(written.get(), b, block.data());
            ASSERT_EQ(to_hex(a, 8), to_hex(b, 8));
            // With D for decryption, b is D(block) before this line and D(D(block)) after it. Two
            // encryptions bring it back to block and one decryption to D(block), which is what a
            // still holds. Output and input are the same memory in all four calls, so a form that
            // wrote its output before it had read both words would fail.
            f.decrypt(written.get(), b, b);  // in place
            cc_rc5_encrypt(general.get(), b, b);
            cc_rc5_encrypt(general.get(), b, b);
            cc_rc5_decrypt(general.get(), b, b);
            EXPECT_EQ(to_hex(b, 8), to_hex(a, 8));
        }
    }
}

// Checks the largest values accepted, 255 key bytes and 255 rounds, and the first ones refused,
// 256 of either, in the key schedule and in the context size.
TEST(Rc5Engine, KeyAndRoundLimits) {
    rc5_buffer s;
    bytes long_key(255, 0xA5);
    cc_bytes key{long_key.data(), 255};
    EXPECT_EQ(cc_rc5_key_schedule(s.get(), &key, 255), cc_int_ok);
    long_key.push_back(0);
    // push_back may have moved the vector's storage, so the pointer has to be taken again and not
    // just the length.
    key = {long_key.data(), 256};
    EXPECT_EQ(cc_rc5_key_schedule(s.get(), &key, 12), cc_int_not_supported);
    // The buffer held 255 from the call before, so reading 12 shows that the refused call wrote to
    // it. After a failure the schedule must not be used.
    EXPECT_EQ(s.get()->rounds, 12u);  // stored before the refusal
    key = {long_key.data(), 16};
    // The key is back at a permitted 16 bytes, so the round count alone causes this refusal.
    EXPECT_EQ(cc_rc5_key_schedule(s.get(), &key, 256), cc_int_not_supported);
    const bytes iv(8, 0);
    uint32_t size = 0;
    cc_rc5_cbc_params params = rc5_params(256, iv);
    EXPECT_EQ(cc_rc5_cbc_encrypt_ops.context_size(&size, nullptr, &params, nullptr, nullptr),
              cc_int_not_supported);
    params.rounds = 255;
    EXPECT_EQ(cc_rc5_cbc_encrypt_ops.context_size(&size, nullptr, &params, nullptr, nullptr),
              cc_int_ok);
    // 255 rounds need 2 * 255 + 2 = 512 words of four bytes. They follow the schedule header,
    // which is the reason the context size depends on the parameters.
    EXPECT_EQ(size, offsetof(cc_rc5_cbc_context, schedule) + sizeof(cc_rc5_schedule) + 4 * 512);
}

// Covers the two smallest inputs. An empty key must count as one zero word, so it gives the same
// schedule as four zero bytes; its null data pointer goes with a length of 0.
TEST(Rc5Engine, EmptyKeyAndZeroRounds) {
    rc5_buffer empty, zero_word;
    cc_bytes none{nullptr, 0};
    uint8_t zeros[4] = {};
    cc_bytes four{zeros, 4};
    ASSERT_EQ(cc_rc5_key_schedule(empty.get(), &none, 12), cc_int_ok);
    ASSERT_EQ(cc_rc5_key_schedule(zero_word.get(), &four, 12), cc_int_ok);
    EXPECT_EQ(empty.words(), zero_word.words());

    // With 0 rounds just the two opening additions are left. The block's little-endian words are 1
    // and 2, so the output words must be w[0] + 1 and w[1] + 2.
    rc5_buffer s;
    uint8_t k[5] = {1, 2, 3, 4, 5};
    cc_bytes key{k, 5};
    ASSERT_EQ(cc_rc5_key_schedule(s.get(), &key, 0), cc_int_ok);
    const uint8_t block[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    uint8_t out[8];
    cc_rc5_encrypt(s.get(), out, block);
    const uint32_t* w = cc_rc5_words(s.get());
    EXPECT_EQ(base::load_le32(out), w[0] + 1);
    EXPECT_EQ(base::load_le32(out + 4), w[1] + 2);
}

// Shows where each limit takes effect in the object interface: a key that is too long is stored
// and refused at init, while too many rounds are refused when the info is set.
TEST(Rc5Engine, ObjectRefusals) {
    const bytes iv(8, 0);
    // A key of 256 bytes: the general schedule refuses it (535); 255 bytes and 255 rounds run.
    for (const auto& [length, rounds, status] :
         {std::tuple{256u, 12u, cc_err_not_available}, std::tuple{255u, 255u, cc_ok}}) {
        algorithm_holder alg;
        key_holder key;
        const cc_rc5_cbc_params params = rc5_params(rounds, iv);
        ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_rc5_cbc, &params), cc_ok);
        // Storing raw bytes succeeds for 256 bytes too, because a key object of raw bytes is not
        // tied to a cipher yet.
        ASSERT_EQ(key.set_bytes(bytes(length, 7)), cc_ok);
        EXPECT_EQ(cc_encrypt_init(alg.object, key.key, cc_chooser_rc5, nullptr), status) << length;
        // A cipher whose set-up failed refuses to run.
        uint8_t out[8];
        uint32_t produced = 0;
        const uint8_t in[8] = {};
        // Depends on the init above: after the refusal the object has no cipher to run, and after
        // the good init one whole block goes through.
        EXPECT_EQ(cc_encrypt_update(alg.object, out, &produced, 8, in, 8, nullptr, nullptr),
                  status == cc_ok ? cc_ok : cc_err_not_initialised);
    }
    // 256 rounds never reach the engine: the info refuses them.
    algorithm_holder alg;
    const cc_rc5_cbc_params params = rc5_params(256, iv);
    EXPECT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_rc5_cbc, &params), cc_err_unsupported);
}

// ---- DES

TEST(DesEngine, Sp800_17TablesThroughDesCbc) {
    const struct {
        const char *key, *plain, *cipher;
    } tables[] = {
        // Variable plaintext.
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
        // Variable key.
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
        {"2001010101010101", "0000000000000000", "7ad16ffb79c45926"},
        // Permutation operation.
        {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
        {"1007103489988020", "0000000000000000", "0c0cc00c83ea48fd"},
        // Substitution tables.
        {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
        {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
        {"07a1133e4a0b2686", "0248d43806f67172", "868ebb51cab4599a"},
    };
    const bytes zero_iv(8, 0);
    for (const auto& t : tables) {
        for (bool encrypt : {true, false}) {
            algorithm_holder alg;
            key_holder key;
            ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_des_cbc, zero_iv.data()), cc_ok);
            ASSERT_EQ(key.set_bytes(from_hex(t.key)), cc_ok);
            const run_result r = run_cipher(alg.object, key.key, cc_chooser_des, encrypt,
                                            from_hex(encrypt ? t.plain : t.cipher));
            ASSERT_EQ(r.status, cc_ok);
            EXPECT_EQ(to_hex(r.output), encrypt ? t.cipher : t.plain) << t.key;
        }
    }
}

// The text has 24 bytes, three whole blocks, so no padding is needed. The pieces 5, 11, 0 and 8
// add up to 24; the first ends inside a block, the second completes two blocks, and the third is
// an empty update.
TEST(DesEngine, Fips81CbcExample) {
    const bytes iv = from_hex("1234567890abcdef");
    const std::string text = "Now is the time for all ";
    algorithm_holder alg;
    key_holder key;
    ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_des_cbc, iv.data()), cc_ok);
    // Sets the key as a DES key and not as raw bytes, unlike the table test. The vector made here
    // is gone after this statement, so the run below relies on the key object having its own copy.
    ASSERT_EQ(cc_key_set_info(key.key, cc_keyinfo_des, from_hex("0123456789abcdef").data()), cc_ok);
    const run_result r = run_cipher(alg.object, key.key, cc_chooser_des, true,
                                    bytes(text.begin(), text.end()), {5, 11, 0, 8});
    ASSERT_EQ(r.status, cc_ok);
    EXPECT_EQ(to_hex(r.output), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
}

// A round key is two words, and decryption uses the 16 round keys in reverse, so pair i of one
// schedule must be pair 15 - i of the other.
TEST(DesEngine, SchedulesAndParity) {
    std::mt19937 rng(42);
    for (int trial = 0; trial < 100; ++trial) {
        bytes key = random_bytes(rng, 8);
        cc_des_schedule enc, dec;
        cc_des_encrypt_schedule(&enc, key.data());
        cc_des_decrypt_schedule(&dec, key.data());
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(enc.rounds.k[2 * i], dec.rounds.k[2 * (15 - i)]);
            EXPECT_EQ(enc.rounds.k[2 * i + 1], dec.rounds.k[2 * (15 - i) + 1]);
        }
        // The parity bits take no part.
        key[trial % 8] ^= 1;
        cc_des_schedule flipped;
        cc_des_encrypt_schedule(&flipped, key.data());
        EXPECT_EQ(std::memcmp(&flipped, &enc, sizeof enc), 0);
        const bytes block = random_bytes(rng, 8);
        uint8_t b[8];
        // One block function does both directions and the schedule decides which. The second call
        // also works in place.
        cc_des_block(&enc, b, block.data());
        cc_des_block(&dec, b, b);
        EXPECT_EQ(to_hex(b, 8), to_hex(block));
    }
    // A byte of zero has an even number of set bits and fails the check. Setting odd parity
    // changes the lowest bit alone, which turns each 00 into 01.
    uint8_t zeros[8] = {};
    EXPECT_EQ(cc_des_check_parity(zeros), cc_err_key_material);
    cc_des_set_parity(zeros);
    EXPECT_EQ(to_hex(zeros, 8), "0101010101010101");
    EXPECT_EQ(cc_des_check_parity(zeros), cc_ok);
    const uint8_t fips_key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(cc_des_check_parity(fips_key), cc_ok);
}

// Parity matters when a raw key is read back as a DES key, and not when it is used to encrypt: the
// same object fails the one and succeeds in the other.
TEST(DesEngine, RawKeysRunWithoutParityAndKeySizeIsChecked) {
    const bytes iv(8, 0);
    const bytes no_parity = from_hex("0000000000000000");
    key_holder key;
    ASSERT_EQ(key.set_bytes(no_parity), cc_ok);
    void* out = nullptr;
    EXPECT_EQ(cc_key_get_info(&out, key.key, cc_keyinfo_des), cc_err_key_material);
    algorithm_holder alg;
    ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_des_cbc, iv.data()), cc_ok);
    const run_result r = run_cipher(alg.object, key.key, cc_chooser_des, true, bytes(8, 0));
    ASSERT_EQ(r.status, cc_ok);
    EXPECT_EQ(to_hex(r.output), "8ca64de9c1b123a7");  // the all-zero key of the DES tables

    // Other lengths are stored as raw bytes without complaint and refused at init. Sixteen bytes
    // are refused as well, not cut down to the first eight.
    for (size_t length : {0u, 7u, 9u, 16u}) {
        key_holder wrong;
        ASSERT_EQ(wrong.set_bytes(bytes(length, 1)), cc_ok);
        algorithm_holder a;
        ASSERT_EQ(cc_algorithm_set_info(a.object, cc_alginfo_des_cbc, iv.data()), cc_ok);
        EXPECT_EQ(cc_encrypt_init(a.object, wrong.key, cc_chooser_des, nullptr), cc_err_key_material)
            << length;
    }
}

}  // namespace
