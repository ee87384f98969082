// Helpers shared by the key objects and their methods: reading and writing numbers as list items,
// fixed-width byte forms, owners that wipe what they held, and constant-time selections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bn/bn.h"
#include "common/pubkey/info_list.h"

struct PRNG;

namespace pubkey {

// ---------------------------------------------------------------------------------------------
// Owners

struct BnWipeFree {
    void operator()(BN_NUM* n) const { BN_NUM_wipe_free(n); }
};
using BnPtr = std::unique_ptr<BN_NUM, BnWipeFree>;
inline BnPtr bn_new() {
    return BnPtr(BN_new());
}

struct BnCtxRelease {
    void operator()(BN_CTX* c) const { BN_CTX_release(c); }
};
using ScratchPtr = std::unique_ptr<BN_CTX, BnCtxRelease>;
inline ScratchPtr scratch_new(BN_PROGRESS_CB* progress = nullptr) {
    ScratchPtr s(BN_CTX_new());
    if (s) s->progress = progress;
    return s;
}

// A block from the memory hooks that is wiped before it is freed.
class SecretBlock {
public:
    SecretBlock() = default;
    explicit SecretBlock(size_t size);
    ~SecretBlock();
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Items

// The item (type, subtype), or null.
INFO_ITEM* find_item(const INFO_LIST* list, int32_t type, int32_t subtype);
// True when the item is there with bytes.
bool has_bytes(const INFO_LIST* list, int32_t type, int32_t subtype);
// The number held in the item's length, or fallback when the item is missing.
int32_t item_number(const INFO_LIST* list, int32_t type, int32_t subtype, int32_t fallback);
// The object pointer held in the item's data, or null.
void* item_object(const INFO_LIST* list, int32_t type, int32_t subtype);
// The item's big-endian bytes as a new number; null when the item is missing, holds no bytes, or
// memory runs out.
BN_NUM* item_bn(const INFO_LIST* list, int32_t type, int32_t subtype);
// Stores the number as the item's big-endian bytes (copied, owned, value 2), replacing an equal
// item when replace is set; 0 or 1.
int set_bn_item(INFO_LIST* list, int32_t type, int32_t subtype, const BN_NUM* n, bool replace);
// Stores an object pointer (not owned) or a number (data null, number in length); 0 or 1.
int set_object_item(INFO_LIST* list, int32_t type, int32_t subtype, const void* object);
int set_number_item(INFO_LIST* list, int32_t type, int32_t subtype, int32_t number);
// Copies every item of the source into the target, data duplicated, equal items replaced; 0 or 1.
int copy_items(INFO_LIST* target, const INFO_LIST* source);
// The bytes of an item, less one leading zero byte (the size of a modulus or prime held so).
int32_t item_magnitude_size(const INFO_ITEM* item);

// ---------------------------------------------------------------------------------------------
// Numbers as bytes

// Writes n right-aligned in exactly width bytes (leading zero bytes); false when it does not fit.
bool bn_to_fixed(const BN_NUM* n, uint8_t* out, int32_t width);
int32_t bn_byte_count(const BN_NUM* n);

// ---------------------------------------------------------------------------------------------
// Constant-time selections: masks are all ones (true) or all zeros (false).

inline uint32_t ct_msb(uint32_t a) {
    return 0u - (a >> 31);
}
inline uint32_t ct_is_zero(uint32_t a) {
    return ct_msb(~a & (a - 1));
}
inline uint32_t ct_eq(uint32_t a, uint32_t b) {
    return ct_is_zero(a ^ b);
}
// a < b for values below 2^31.
inline uint32_t ct_lt(uint32_t a, uint32_t b) {
    return ct_msb(a - b);
}
inline uint32_t ct_ge(uint32_t a, uint32_t b) {
    return ~ct_lt(a, b);
}
inline uint32_t ct_select(uint32_t mask, uint32_t a, uint32_t b) {
    return (mask & a) | (~mask & b);
}
inline uint8_t ct_select8(uint32_t mask, uint8_t a, uint8_t b) {
    return uint8_t(ct_select(mask, a, b));
}

}  // namespace pubkey
