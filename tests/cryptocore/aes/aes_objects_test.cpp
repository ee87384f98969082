// AES through algorithm objects: the AES info type makes the block-mode handler, which runs the
// AES method under ECB. FIPS 197 and SP 800-38A vectors, random keys and messages fed in random
// pieces against nettle on both cores, and the refusals (decryption, bad key lengths, partial
// blocks).
#include <gtest/gtest.h>
#include <nettle/aes.h>

#include <random>

#include "cryptocore/core/cc_status.h"
#include "cryptocore/cpu/cc_cpu.h"
#include "tests/cryptocore/aes/aes_vectors.h"
#include "tests/cryptocore/cipher_support.h"

namespace {

using namespace cctest;

const cc_method* const aes_chooser[] = {&cc_method_aes_encrypt, &cc_method_ecb_encrypt, nullptr};

run_result encrypt_aes(const bytes& key, const bytes& data, const std::vector<uint32_t>& pieces) {
    algorithm_holder alg;
    key_holder k;
    EXPECT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_aes, nullptr), cc_ok);
    EXPECT_EQ(k.set_bytes(key), cc_ok);
    return run_cipher(alg.object, k.key, aes_chooser, true, data, pieces);
}

bytes nettle_aes_ecb(const bytes& key, const bytes& data) {
    bytes out(data.size());
    if (key.size() == 16) {
        aes128_ctx ctx;
        aes128_set_encrypt_key(&ctx, key.data());
        aes128_encrypt(&ctx, data.size(), out.data(), data.data());
    } else if (key.size() == 24) {
        aes192_ctx ctx;
        aes192_set_encrypt_key(&ctx, key.data());
        aes192_encrypt(&ctx, data.size(), out.data(), data.data());
    } else {
        aes256_ctx ctx;
        aes256_set_encrypt_key(&ctx, key.data());
        aes256_encrypt(&ctx, data.size(), out.data(), data.data());
    }
    return out;
}

const uint32_t core_classes[] = {6, 0x17};  // table-driven and multimedia cores

TEST(AesThroughObjects, PublishedVectorsInPieces) {
    std::mt19937 rng(38);
    for (uint32_t cls : core_classes) {
        cc_cpu_force_class(cls);
        for (const aes_vector& v : aes_published_vectors) {
            const bytes plain = from_hex(v.plain);
            for (int split = 0; split < 4; ++split) {
                const std::vector<uint32_t> pieces =
                    split ? random_pieces(rng, uint32_t(plain.size()))
                          : std::vector<uint32_t>{uint32_t(plain.size())};
                const run_result r = encrypt_aes(from_hex(v.key), plain, pieces);
                ASSERT_EQ(r.status, cc_ok) << v.key;
                EXPECT_EQ(to_hex(r.output), v.cipher) << v.key << " class " << cls;
            }
        }
        cc_cpu_clear_forced_class();
    }
}

TEST(AesThroughObjects, MatchesNettleInRandomPieces) {
    std::mt19937 rng(2001);
    for (uint32_t cls : core_classes) {
        cc_cpu_force_class(cls);
        for (int trial = 0; trial < 300; ++trial) {
            const bytes key = random_bytes(rng, 16 + 8 * (rng() % 3));
            const bytes data = random_bytes(rng, 16 * (rng() % 20));
            const run_result r = encrypt_aes(key, data, random_pieces(rng, uint32_t(data.size())));
            ASSERT_EQ(r.status, cc_ok);
            ASSERT_EQ(to_hex(r.output), to_hex(nettle_aes_ecb(key, data)));
        }
        cc_cpu_clear_forced_class();
    }
}

TEST(AesThroughObjects, Refusals) {
    const bytes block(16, 0x42);
    // Every AES method encrypts: decryption finds no method.
    {
        algorithm_holder alg;
        key_holder k;
        ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_aes, nullptr), cc_ok);
        ASSERT_EQ(k.set_bytes(bytes(16, 1)), cc_ok);
        const cc_method* const both[] = {&cc_method_aes_encrypt, &cc_method_ecb_encrypt,
                                         &cc_method_ecb_decrypt, nullptr};
        EXPECT_EQ(cc_decrypt_init(alg.object, k.key, both, nullptr), cc_err_no_method);
    }
    // Without the ECB method the handler has no mode.
    {
        algorithm_holder alg;
        key_holder k;
        ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_aes, nullptr), cc_ok);
        ASSERT_EQ(k.set_bytes(bytes(16, 1)), cc_ok);
        const cc_method* const aes_only[] = {&cc_method_aes_encrypt, nullptr};
        EXPECT_EQ(cc_encrypt_init(alg.object, k.key, aes_only, nullptr), cc_err_no_method);
    }
    // Key lengths: a word count other than 4, 6 or 8 fails the set-up; 13-15 bytes set up but
    // every block is refused; a partial block is refused at the end.
    struct length_case {
        uint32_t key_length;
        uint32_t data_length;
        int status;
    };
    const length_case cases[] = {
        {0, 16, cc_err_key_length},  {12, 16, cc_err_key_length}, {20, 16, cc_err_key_length},
        {33, 16, cc_err_key_length}, {15, 16, cc_err_state},      {31, 16, cc_err_state},
        {16, 17, cc_err_data_length}, {32, 40, cc_err_data_length},
    };
    for (const length_case& c : cases) {
        const run_result r = encrypt_aes(bytes(c.key_length, 0x33), bytes(c.data_length, 0x42),
                                         {c.data_length});
        EXPECT_EQ(r.status, c.status) << c.key_length << " " << c.data_length;
    }
}

}  // namespace
