/*
 * Turns a cipher type into one of two routes over the buffer. Types 3 and 4 go to the crypto core,
 * while the others are chained here block by block, with the type's block function passed in as a
 * lambda. Both directions meet in one routine that checks the key length before anything is
 * changed. The DES-CBC pair and the MAC stand outside that choice and have their key length fixed
 * by the parameter type.
 */
#include "hostenroll/ciphers/qv_cipher.h"

#include <cstring>

#include "base/wipe.h"
#include "hostenroll/ciphers/core_paths.h"
#include "hostenroll/ciphers/des.h"
#include "hostenroll/ciphers/length_keeping_cbc.h"
#include "hostenroll/ciphers/own_cipher.h"

using namespace hostenroll::ciphers;

namespace {

// The block transformation of one call: the own cipher, DES, or none.
struct BlockCipher {
    int32_t type;
    const uint8_t* key;
    const DesSchedule* des;

    void encrypt(uint8_t block[8]) const {
        if (type == 0) own_encrypt_block(key, block);
        else if (type == 1) des_encrypt_block(*des, block);
    }
    void decrypt(uint8_t block[8]) const {
        if (type == 0) own_decrypt_block(key, block);
        else if (type == 1) des_decrypt_block(*des, block);
    }
};

// For type 1 the result borrows this thread's cached schedule, so it must be used before another
// DES key is asked for; the key pointer is borrowed too.
BlockCipher block_cipher_for(int32_t type, const uint8_t* key) {
    return {type, key, type == 1 ? &des_cached_schedule(key) : nullptr};
}

constexpr uint8_t kZeroIv[8] = {};

void chain_encipher(std::span<uint8_t> buf, const BlockCipher& bc) {
    cbc_encipher_keeping_length(buf, kZeroIv, [&](uint8_t* block) { bc.encrypt(block); });
}

void chain_decipher(std::span<uint8_t> buf, const BlockCipher& bc) {
    cbc_decipher_keeping_length(
        buf, kZeroIv, [&](uint8_t* block) { bc.encrypt(block); },
        [&](uint8_t* block) { bc.decrypt(block); });
}

int run(std::span<uint8_t> buffer, std::span<const uint8_t> key, int32_t type, bool encipher) {
    // This comes before the empty check, so a short key is refused even when there is nothing to
    // process.
    if (key.size() < QVCipherKeyLength(type)) return QV_CIPHER_BAD_ARGUMENT;
    if (buffer.empty()) return QV_CIPHER_OK;
    if (type == 3 || type == 4) return rc5_cbc_path(buffer, key.first(QVCipherKeyLength(type)), encipher);
    const BlockCipher bc = block_cipher_for(type, key.data());
    if (encipher) chain_encipher(buffer, bc);
    else chain_decipher(buffer, bc);
    return QV_CIPHER_OK;
}

}  // namespace

size_t QVCipherKeyLength(int32_t type) {
    switch (type) {
        case 0: case 1: case 3: return 8;
        case 4: return 16;
        default: return 0;
    }
}

int QVEncipher(std::span<uint8_t> buffer, std::span<const uint8_t> key, int32_t type) {
    return run(buffer, key, type, true);
}

int QVDecipher(std::span<uint8_t> buffer, std::span<const uint8_t> key, int32_t type) {
    return run(buffer, key, type, false);
}

int QVDesCbcEncipher(std::span<uint8_t> buffer, std::span<const uint8_t, 8> key) {
    return des_cbc_object_path(buffer, key, true);
}

int QVDesCbcDecipher(std::span<uint8_t> buffer, std::span<const uint8_t, 8> key) {
    return des_cbc_object_path(buffer, key, false);
}

void QVDesMac(std::span<const uint8_t, 8> key, std::span<const uint8_t> data, uint8_t out[8]) {
    const DesSchedule& ks = des_cached_schedule(key.data());
    const size_t full = data.size() / 8 * 8;
    uint8_t chain[8] = {};
    // The first block is enciphered even when there are no partial bytes. For 11 bytes, bytes 8 to
    // 10 and five zeros go first, then bytes 0 to 7; for 16 bytes, a block of eight zeros goes
    // first.
    if (full < data.size()) std::memcpy(chain, data.data() + full, data.size() - full);
    des_encrypt_block(ks, chain);
    for (size_t off = 0; off < full; off += 8) {
        xor_block_into(chain, data.data() + off, 8);
        des_encrypt_block(ks, chain);
    }
    std::memcpy(out, chain, 8);
    base::secure_wipe(chain, sizeof chain);
}
