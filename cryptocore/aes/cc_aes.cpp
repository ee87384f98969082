/*
 * Sets up AES keys and runs single 16-byte blocks through one of two cores, chosen by processor
 * class. cc_aes_set_key expands the key, reshapes the schedule for decryption and stores two
 * function pointers in the key object. The method functions at the end set up encryption keys only
 * and encrypt through the stored pointer, so setup has to come first.
 */
#include "cryptocore/aes/cc_aes.h"

#include <cstring>

#include "base/bytes.h"
#include "base/crypto/aes.h"
#include "base/wipe.h"
#include "cryptocore/core/cc_status.h"
#include "cryptocore/cpu/cc_cpu.h"

namespace {

// The whole input is loaded into words before store writes anything, which is what lets output and
// input be the same buffer.
struct block_words {
    uint32_t w[4];
    explicit block_words(const uint8_t* in) {
        for (int i = 0; i < 4; ++i) w[i] = base::load_be32(in + 4 * i);
    }
    void store(uint8_t* out) const {
        for (int i = 0; i < 4; ++i) base::store_be32(out + 4 * i, w[i]);
    }
};

bool wide_class(uint32_t cls) { return cls == 0x17 || cls == 0x28; }

}  // namespace

int cc_aes_encrypt_block(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]) {
    block_words b(input);
    base::crypto::aes_encrypt_words(key->round_keys, key->rounds, b.w[0], b.w[1], b.w[2], b.w[3]);
    b.store(output);
    return 0;
}

int cc_aes_decrypt_block(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]) {
    block_words b(input);
    base::crypto::aes_decrypt_words(key->round_keys, key->rounds, b.w[0], b.w[1], b.w[2], b.w[3]);
    b.store(output);
    return 0;
}

int cc_aes_encrypt_block_mmx(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]) {
    block_words b(input);
    base::crypto::aes_encrypt_words_wide(key->round_keys, key->rounds, b.w);
    b.store(output);
    return 0;
}

int cc_aes_decrypt_block_mmx(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]) {
    block_words b(input);
    base::crypto::aes_decrypt_words_wide(key->round_keys, key->rounds, b.w);
    b.store(output);
    return 0;
}

// Fills the pointer for an operation the key can't perform, so callers get a status instead of a
// null call; output isn't written.
int cc_aes_refuse_block(const cc_aes_key*, uint8_t*, const uint8_t*) { return cc_int_state; }

int cc_aes_set_key(cc_aes_key* key, const uint8_t* data, uint32_t length, uint32_t direction) {
    if (length > 32) return cc_int_key_length;
    uint8_t padded[32] = {};
    if (length) std::memcpy(padded, data, length);
    // Rounds up to whole words over the zero padding: 13 bytes give 4 words and 10 rounds, while 0
    // bytes give 0 words and are rejected below.
    const uint32_t key_words = (length + 3) / 4;
    key->rounds = key_words + 6;
    key->key_length = length;
    if (key_words != 4 && key_words != 6 && key_words != 8) {
        base::secure_wipe(padded, sizeof padded);
        return cc_int_key_length;
    }
    base::crypto::aes_expand_key(key->round_keys, padded, key_words);
    base::secure_wipe(padded, sizeof padded);
    const bool wide = wide_class(cc_cpu_get_class());
    const uint32_t nr = key->rounds;
    if (direction == cc_aes_decrypt) {
        // The first and last round keys stay unmixed; with 10 rounds, words 4 to 39 of 44 change.
        for (uint32_t i = 4; i < nr * 4; ++i) {
            key->round_keys[i] = base::crypto::aes_inv_mix_column(key->round_keys[i]);
        }
        if (wide) {
            // The wide decryption core takes its round keys last-first, so a schedule set up here
            // fits only the core chosen with it. With nr 10, keys 0-4 swap with 10-6 and key 5
            // stays.
            for (uint32_t i = 0; i < nr - i; ++i) {
                for (uint32_t j = 0; j < 4; ++j) {
                    const uint32_t t = key->round_keys[4 * i + j];
                    key->round_keys[4 * i + j] = key->round_keys[4 * (nr - i) + j];
                    key->round_keys[4 * (nr - i) + j] = t;
                }
            }
        }
    }
    cc_aes_block_fn encrypt = wide ? cc_aes_encrypt_block_mmx : cc_aes_encrypt_block;
    cc_aes_block_fn decrypt = wide ? cc_aes_decrypt_block_mmx : cc_aes_decrypt_block;
    // Tests the byte length, because 13 bytes already passed the word-count check as 4 words.
    if (length != 16 && length != 24 && length != 32) encrypt = decrypt = cc_aes_refuse_block;
    key->encrypt_block = direction == cc_aes_encrypt ? encrypt : cc_aes_refuse_block;
    key->decrypt_block = direction == cc_aes_encrypt ? cc_aes_refuse_block : decrypt;
    return 0;
}

uint32_t cc_aes_method_context_size() { return sizeof(cc_aes_key); }

int cc_aes_method_init(cc_aes_key* key, const uint8_t* data, uint32_t length) {
    return cc_aes_set_key(key, data, length, cc_aes_encrypt);
}

int cc_aes_method_encrypt_block(const cc_aes_key* key, uint8_t output[16], const uint8_t input[16]) {
    const int status = key->encrypt_block(key, output, input);
    cc_cpu_clear_mmx(cc_cpu_sse);
    return status;
}

int cc_aes_method_decrypt_block(const cc_aes_key*, uint8_t*, const uint8_t*) {
    return cc_int_not_supported;
}
