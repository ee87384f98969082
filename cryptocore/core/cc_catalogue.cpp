#include "cryptocore/core/cc_catalogue.h"

#include "cryptocore/core/cc_mem.h"

namespace {

// ---- simple classes: add info records (type, null); nothing to get

int add_type_only(const cc_alginfo_type* type, cc_algorithm* object, const void*) {
    return cc_info_push(object, type, nullptr);
}

int get_nothing(const cc_alginfo_type*, void**, cc_algorithm*) { return cc_err_unsupported; }

}  // namespace

const cc_alginfo_class_ops cc_simple_digest_class = {add_type_only, cc_digest_handler_make,
                                                     get_nothing};
const cc_alginfo_class_ops cc_simple_random_class = {add_type_only, cc_random_handler_make,
                                                     get_nothing};

namespace {

const cc_alginfo_type md5_type = {&cc_simple_digest_class, nullptr, nullptr, {}, nullptr, nullptr};
const cc_alginfo_type sha1_type = {&cc_simple_digest_class, nullptr, nullptr, {}, nullptr, nullptr};
const cc_alginfo_type md2_type = {&cc_simple_digest_class, nullptr, nullptr, {}, nullptr, nullptr};
const cc_alginfo_type md5_random_type = {&cc_simple_random_class, nullptr, nullptr, {}, nullptr,
                                         nullptr};

int algorithm_getter(const void** descriptor, const cc_alginfo_type& type) {
    *descriptor = &type;
    return cc_class_algorithm;
}

// ---- methods whose engines are not built: every walk that reaches them ends with 535

int not_available_size(uint32_t*, const void*, const cc_method*, cc_owner_context*) {
    return cc_int_not_supported;
}
int not_available_init(void*, const void*, const cc_method*, cc_owner_context*, cc_caller_context*) {
    return cc_int_not_supported;
}
int not_available_data(void*, const uint8_t*, uint32_t, cc_caller_context*) {
    return cc_int_not_supported;
}
int not_available_final(void*, uint8_t*, uint32_t*, uint32_t, cc_caller_context*) {
    return cc_int_not_supported;
}
int not_available_length(void*, uint32_t*) { return cc_int_not_supported; }
int not_available_generate(void*, uint8_t*, uint32_t, cc_caller_context*) {
    return cc_int_not_supported;
}

const cc_digest_method_ops digest_not_available = {not_available_size, not_available_init,
                                                   not_available_data, not_available_final,
                                                   not_available_length};
const cc_random_method_ops random_not_available = {not_available_size, not_available_init,
                                                   not_available_data, not_available_generate,
                                                   nullptr, nullptr};

}  // namespace

int cc_alginfo_md5(const void** descriptor) { return algorithm_getter(descriptor, md5_type); }
int cc_alginfo_sha1(const void** descriptor) { return algorithm_getter(descriptor, sha1_type); }
int cc_alginfo_md2(const void** descriptor) { return algorithm_getter(descriptor, md2_type); }
int cc_alginfo_md5_random(const void** descriptor) {
    return algorithm_getter(descriptor, md5_random_type);
}

const cc_method cc_method_md5 = {&md5_type, cc_direction_decrypt, nullptr, &digest_not_available};
const cc_method cc_method_sha1 = {&sha1_type, cc_direction_decrypt, nullptr, &digest_not_available};
const cc_method cc_method_md2 = {&md2_type, cc_direction_decrypt, nullptr, &digest_not_available};
const cc_method cc_method_md5_random = {&md5_random_type, cc_direction_decrypt, nullptr,
                                        &random_not_available};

const cc_method* const cc_chooser_random[] = {&cc_method_md5_random, nullptr};

// ---- key info types: raw bytes and DES keys

namespace {

int bytes_set(cc_key* key, const void* info);
int bytes_get(void**, cc_key*) { return cc_err_key_material; }
const cc_keyinfo_type bytes_type = {bytes_set, bytes_get};

// Copies data into an owned block and records it under the given type as a cc_bytes.
int push_bytes_copy(cc_key* key, const void* type, const uint8_t* data, uint32_t length,
                    cc_bytes** stored) {
    void* record = nullptr;
    int status = cc_reslist_alloc(&key->blocks, &record, sizeof(cc_bytes));
    if (status != cc_ok) return status;
    void* copy = nullptr;
    status = cc_reslist_alloc_copy(&key->blocks, &copy, data, length);
    if (status != cc_ok) return status;
    auto* bytes = static_cast<cc_bytes*>(record);
    *bytes = {static_cast<uint8_t*>(copy), length};
    if (stored) *stored = bytes;
    return cc_info_push(key, type, bytes);
}

int bytes_set(cc_key* key, const void* info) {
    const auto* bytes = static_cast<const cc_bytes*>(info);
    if (!bytes || (!bytes->data && bytes->length)) return cc_err_info_data;
    return push_bytes_copy(key, &bytes_type, bytes->data, bytes->length, nullptr);
}

bool odd_parity(uint8_t b) { return __builtin_popcount(b) & 1; }

int des_set(cc_key* key, const void* info);
int des_get(void** out, cc_key* key);
const cc_keyinfo_type des_type = {des_set, des_get};

int des_raw_set(cc_key* key, const void* info);
int des_raw_get(void** out, cc_key* key);

// Records 8 key bytes as raw bytes and under the DES type given (its info is the 8 bytes).
int push_des_key(cc_key* key, const void* type, const uint8_t* key_bytes) {
    cc_bytes* raw = nullptr;
    const int status = push_bytes_copy(key, &bytes_type, key_bytes, 8, &raw);
    if (status != cc_ok) return status;
    return cc_info_push(key, type, raw->data);
}

int des_set(cc_key* key, const void* info) {
    if (!info) return cc_err_info_data;
    uint8_t fixed[8];
    cc_mem_copy(fixed, info, 8);
    for (uint8_t& b : fixed) {
        if (!odd_parity(b)) b ^= 1;
    }
    const int status = push_des_key(key, &des_type, fixed);
    cc_mem_wipe(fixed, sizeof fixed);
    return status;
}

// The 8 raw key bytes of a key, or 542 when its raw bytes are not 8 bytes long.
int raw_des_bytes(cc_key* key, uint8_t** out) {
    void* info = nullptr;
    const int status = cc_key_info_get_core(key, &info, &bytes_type);
    if (status != cc_ok) return status == cc_err_memory ? status : cc_err_key_material;
    const auto* raw = static_cast<const cc_bytes*>(info);
    if (raw->length != 8) return cc_err_key_material;
    *out = raw->data;
    return cc_ok;
}

int des_get(void** out, cc_key* key) {
    uint8_t* bytes = nullptr;
    const int status = raw_des_bytes(key, &bytes);
    if (status != cc_ok) return status;
    for (int i = 0; i < 8; ++i) {
        if (!odd_parity(bytes[i])) return cc_err_key_material;
    }
    *out = bytes;
    return cc_ok;
}

int des_raw_set(cc_key* key, const void* info) {
    if (!info) return cc_err_info_data;
    return push_des_key(key, &cc_keyinfo_des_raw, static_cast<const uint8_t*>(info));
}

int des_raw_get(void** out, cc_key* key) {
    uint8_t* bytes = nullptr;
    const int status = raw_des_bytes(key, &bytes);
    if (status == cc_ok) *out = bytes;
    return status;
}

int key_getter(const void** descriptor, const cc_keyinfo_type& type) {
    *descriptor = &type;
    return cc_class_key;
}

}  // namespace

const cc_keyinfo_type cc_keyinfo_des_raw = {des_raw_set, des_raw_get};

int cc_keyinfo_bytes(const void** descriptor) { return key_getter(descriptor, bytes_type); }
int cc_keyinfo_des(const void** descriptor) { return key_getter(descriptor, des_type); }
