// AES over the shared kernel, and the mode loops of the toolkit.
#include "common/cipher/aes.h"

#include "base/bytes.h"
#include "base/crypto/aes.h"
#include "common/cipher/block_modes.h"

namespace {

inline void encrypt_words(const AES_KEY_SCHEDULE* ks, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
    base::crypto::aes_encrypt_words(ks->rk, ks->rounds, w0, w1, w2, w3);
}
inline void decrypt_words(const AES_KEY_SCHEDULE* ks, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
    base::crypto::aes_decrypt_words(ks->rk, ks->rounds, w0, w1, w2, w3);
}

}  // namespace

int AES_SET_ENCRYPT_KEY(AES_KEY_SCHEDULE* ks, const uint8_t* key, size_t key_length) {
    if (!ks || !key || (key_length != 16 && key_length != 24 && key_length != 32)) return 1;
    ks->key_words = uint32_t(key_length / 4);
    ks->rounds = base::crypto::aes_expand_key(ks->rk, key, ks->key_words);
    return 0;
}

// Run this once, on a fresh schedule from AES_SET_ENCRYPT_KEY; a second run would transform the
// middle keys again. With ten rounds it changes words 4 to 39 and leaves 0 to 3 and 40 to 43.
void AES_SET_DECRYPT_KEY(AES_KEY_SCHEDULE* ks) {
    // Every round key but the first and the last goes through InvMixColumns; the decryption
    // routine walks the keys from the end.
    for (uint32_t i = 4; i < ks->rounds * 4; ++i) ks->rk[i] = base::crypto::aes_inv_mix_column(ks->rk[i]);
}

namespace {

struct Words {
    uint32_t w0, w1, w2, w3;
    static Words load(const uint8_t* p) {
        return {base::load_be32(p), base::load_be32(p + 4), base::load_be32(p + 8), base::load_be32(p + 12)};
    }
    void store(uint8_t* p) const {
        base::store_be32(p, w0);
        base::store_be32(p + 4, w1);
        base::store_be32(p + 8, w2);
        base::store_be32(p + 12, w3);
    }
    Words operator^(const Words& o) const { return {w0 ^ o.w0, w1 ^ o.w1, w2 ^ o.w2, w3 ^ o.w3}; }
};

// The encryption routine as a block object for the shared CFB and OFB loops.
struct Encryptor {
    const AES_KEY_SCHEDULE* ks;
    void encrypt(uint8_t* b) const {
        Words x = Words::load(b);
        encrypt_words(ks, x.w0, x.w1, x.w2, x.w3);
        x.store(b);
    }
};

}  // namespace

void AES_ENCRYPT_BLOCK(const AES_KEY_SCHEDULE* ks, uint32_t s[4]) { encrypt_words(ks, s[0], s[1], s[2], s[3]); }
void AES_DECRYPT_BLOCK(const AES_KEY_SCHEDULE* ks, uint32_t s[4]) { decrypt_words(ks, s[0], s[1], s[2], s[3]); }

void AES_BLOCK(const AES_KEY_SCHEDULE* ks, uint8_t out[16], const uint8_t in[16], AES_BLOCK_FN fn) {
    uint32_t s[4] = {base::load_be32(in), base::load_be32(in + 4), base::load_be32(in + 8),
                     base::load_be32(in + 12)};
    // fn must match the schedule: AES_DECRYPT_BLOCK needs one converted by AES_SET_DECRYPT_KEY,
    // AES_ENCRYPT_BLOCK one that was not.
    fn(ks, s);
    for (int i = 0; i < 4; ++i) base::store_be32(out + 4 * i, s[i]);
}

void AES_ECB_ENCRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, AES_BLOCK_FN fn) {
    for (size_t n = length / 16; n; --n, in += 16, out += 16) {
        Words x = Words::load(in);
        // The two standard routines are recognised by address and called directly on the loaded
        // words; another routine gets them through an array, since AES_BLOCK_FN takes a pointer to
        // four words.
        if (fn == AES_ENCRYPT_BLOCK) encrypt_words(ks, x.w0, x.w1, x.w2, x.w3);
        else if (fn == AES_DECRYPT_BLOCK) decrypt_words(ks, x.w0, x.w1, x.w2, x.w3);
        else {
            uint32_t s[4] = {x.w0, x.w1, x.w2, x.w3};
            fn(ks, s);
            x = {s[0], s[1], s[2], s[3]};
        }
        x.store(out);
    }
}

void AES_CBC_ENCRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t iv[16]) {
    Words chain = Words::load(iv);
    for (size_t n = length / 16; n; --n, in += 16, out += 16) {
        // chain serves as both the previous ciphertext and the working block. The input is read
        // before the output is stored, so in and out may be the same buffer.
        chain = Words::load(in) ^ chain;
        encrypt_words(ks, chain.w0, chain.w1, chain.w2, chain.w3);
        chain.store(out);
    }
    // Handing back the last ciphertext block lets the next call continue the same message. With
    // less than one full block, the IV is written back unchanged.
    chain.store(iv);
}

void AES_CBC_DECRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t iv[16]) {
    Words chain = Words::load(iv);
    for (size_t n = length / 16; n; --n, in += 16, out += 16) {
        const Words cipher = Words::load(in);  // in and out may be the same buffer
        Words x = cipher;
        decrypt_words(ks, x.w0, x.w1, x.w2, x.w3);
        (x ^ chain).store(out);
        // The saved copy is used because storing the plaintext may already have overwritten this
        // block of the input.
        chain = cipher;
    }
    chain.store(iv);
}

void AES_CFB_ENCRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t reg[16], int* position) {
    // The shared loops take the input before the output, the reverse of the parameter order here;
    // both are byte pointers, but only in is const.
    cipher_detail::cfb<16>(Encryptor{ks}, in, out, length, reg, position, true);
}

// Decryption also encrypts the register, so ks must be the encryption schedule and not one passed
// through AES_SET_DECRYPT_KEY.
void AES_CFB_DECRYPT(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t reg[16], int* position) {
    cipher_detail::cfb<16>(Encryptor{ks}, in, out, length, reg, position, false);
}

// The keystream depends only on the key and the register, so the same call encrypts and decrypts.
// Restarting with the same key and register repeats the keystream, so reg and position must be
// carried from one call to the next.
void AES_OFB(const AES_KEY_SCHEDULE* ks, uint8_t* out, const uint8_t* in, size_t length, uint8_t reg[16], int* position) {
    cipher_detail::ofb<16>(Encryptor{ks}, in, out, length, reg, position);
}
