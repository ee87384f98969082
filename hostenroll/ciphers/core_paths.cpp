#include "hostenroll/ciphers/core_paths.h"

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_mem.h"
#include "hostenroll/ciphers/length_keeping_cbc.h"
#include "hostenroll/ciphers/qv_cipher.h"

namespace hostenroll::ciphers {

const uint8_t kCoreCipherIv[8] = {0x5a, 0x3c, 0x96, 0x0f, 0xe1, 0x78, 0x2d, 0xb4};

namespace {

constexpr uint8_t kZeroIv[8] = {};

// The crypto-core objects of one call, released (and the key copy wiped) however it ends.
struct CoreObjects {
    cc_key* key = nullptr;
    cc_algorithm* data = nullptr;  // the pass over the full blocks
    cc_algorithm* tail = nullptr;  // the tail block, when it has its own object
    uint8_t* key_copy = nullptr;
    uint32_t key_length = 0;

    ~CoreObjects() {
        cc_algorithm_destroy(&tail);
        cc_algorithm_destroy(&data);
        cc_key_destroy(&key);
        if (key_copy) cc_mem_wipe_free(key_copy, key_length);
    }
};

// A work buffer wiped before it is freed.
struct WorkBuffer {
    uint8_t* data;
    uint32_t size;
    explicit WorkBuffer(uint32_t n) : data(static_cast<uint8_t*>(cc_mem_alloc(n))), size(n) {}
    ~WorkBuffer() { cc_mem_wipe_free(data, size); }
};

// One message through init, update and final into out (capacity bytes); its length in *produced.
int run_object(cc_algorithm* object, cc_key* key, cc_chooser chooser, bool encipher,
               const uint8_t* in, uint32_t length, uint8_t* out, uint32_t capacity,
               uint32_t* produced) {
    uint32_t first = 0, last = 0;
    int status = encipher ? cc_encrypt_init(object, key, chooser, nullptr)
                          : cc_decrypt_init(object, key, chooser, nullptr);
    if (status == cc_ok) {
        status = encipher
                     ? cc_encrypt_update(object, out, &first, capacity, in, length, nullptr, nullptr)
                     : cc_decrypt_update(object, out, &first, capacity, in, length, nullptr, nullptr);
    }
    if (status == cc_ok) {
        status = encipher ? cc_encrypt_final(object, out + first, &last, capacity - first, nullptr,
                                             nullptr)
                          : cc_decrypt_final(object, out + first, &last, capacity - first, nullptr,
                                             nullptr);
    }
    *produced = first + last;
    return status;
}

// CBC over the full blocks through `data`, and a tail of 1-7 bytes XORed with the encryption of
// the last full ciphertext block through `tail`: the length-keeping scheme of the stored-secret
// ciphers. The buffer changes only when every step succeeded.
int core_cbc_keeping_length(std::span<uint8_t> buffer, cc_key* key, cc_algorithm* data,
                            cc_algorithm* tail, cc_chooser chooser, bool encipher) {
    const uint32_t full = uint32_t(buffer.size() / 8 * 8);
    const uint32_t rest = uint32_t(buffer.size()) - full;
    WorkBuffer work(full + 8);
    if (!work.data) return QV_CIPHER_NO_MEMORY;
    uint8_t last_cipher[8], pad[8] = {};
    if (!encipher) cc_mem_copy(last_cipher, buffer.data() + full - 8, 8);
    uint32_t produced = 0;
    int status = run_object(data, key, chooser, encipher, buffer.data(), full, work.data,
                            work.size, &produced);
    if (status == cc_ok && produced != full) status = cc_err_data_length;
    if (status == cc_ok && encipher) cc_mem_copy(last_cipher, work.data + full - 8, 8);
    if (status == cc_ok && rest) {
        status = run_object(tail, key, chooser, true, last_cipher, 8, pad, 8, &produced);
        if (status == cc_ok && produced != 8) status = cc_err_data_length;
    }
    if (status == cc_ok) {
        cc_mem_copy(buffer.data(), work.data, full);
        xor_block_into(buffer.data() + full, pad, rest);
    }
    cc_mem_wipe(last_cipher, sizeof last_cipher);
    cc_mem_wipe(pad, sizeof pad);
    return status;
}

}  // namespace

int rc5_cbc_path(std::span<uint8_t> buffer, std::span<const uint8_t> key, bool encipher) {
    if (buffer.empty()) return QV_CIPHER_OK;
    // The tail step needs a full ciphertext block before the tail.
    if (buffer.size() < 8) return QV_CIPHER_BAD_LENGTH;
    CoreObjects objects;
    objects.key_length = uint32_t(key.size());
    objects.key_copy = static_cast<uint8_t*>(cc_mem_alloc(objects.key_length));
    if (!objects.key_copy) return QV_CIPHER_NO_MEMORY;
    cc_mem_copy(objects.key_copy, key.data(), objects.key_length);
    const cc_bytes key_bytes{objects.key_copy, objects.key_length};
    const cc_rc5_cbc_params data_params{0x10, 12, 32, kCoreCipherIv};
    const cc_rc5_cbc_params tail_params{0x10, 12, 32, kZeroIv};
    int status = cc_key_create(&objects.key);
    if (status == cc_ok) status = cc_key_set_info(objects.key, cc_keyinfo_bytes, &key_bytes);
    if (status == cc_ok) status = cc_algorithm_create(&objects.data);
    if (status == cc_ok) status = cc_algorithm_create(&objects.tail);
    if (status == cc_ok) status = cc_algorithm_set_info(objects.data, cc_alginfo_rc5_cbc, &data_params);
    if (status == cc_ok) status = cc_algorithm_set_info(objects.tail, cc_alginfo_rc5_cbc, &tail_params);
    if (status != cc_ok) return status;
    return core_cbc_keeping_length(buffer, objects.key, objects.data, objects.tail, cc_chooser_rc5,
                                   encipher);
}

int des_cbc_object_path(std::span<uint8_t> buffer, std::span<const uint8_t, 8> key, bool encipher) {
    if (buffer.empty()) return QV_CIPHER_OK;
    if (buffer.size() < 8) return QV_CIPHER_BAD_LENGTH;
    CoreObjects objects;
    int status = cc_key_create(&objects.key);
    // The DES key info stores the key with odd parity; DES ignores the parity bits.
    if (status == cc_ok) status = cc_key_set_info(objects.key, cc_keyinfo_des, key.data());
    if (status == cc_ok) status = cc_algorithm_create(&objects.data);
    if (status == cc_ok) status = cc_algorithm_set_info(objects.data, cc_alginfo_des_cbc, kCoreCipherIv);
    if (status != cc_ok) return status;
    // The tail block runs through the same object, initialised again: from the fixed IV.
    return core_cbc_keeping_length(buffer, objects.key, objects.data, objects.data, cc_chooser_des,
                                   encipher);
}

}  // namespace hostenroll::ciphers
