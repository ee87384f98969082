/*
 * Moves key components between attribute lists, big numbers and byte buffers. The readers share
 * one lookup that turns a missing item into null, then answer with null, false or the caller's
 * default. The writers return 0 on success and store either copied bytes, an object pointer or a
 * number held in the item's length field. Number bytes pass through a zeroed block that is wiped
 * when it goes out of scope.
 */
#include "crypto/pubkey/key_common.h"

#include <cstring>

#include "base/wipe.h"
#include "common/mem/mem.h"

namespace pubkey {

// A size of 0 still allocates one byte, so a null pointer always means failure.
SecretBlock::SecretBlock(size_t size)
    : data_(static_cast<uint8_t*>(MEM_alloc(size ? size : 1))), size_(size) {
    if (data_) std::memset(data_, 0, size_);
}

SecretBlock::~SecretBlock() {
    MEM_free_clean(data_, size_);
}

INFO_ITEM* find_item(const INFO_LIST* list, int32_t type, int32_t subtype) {
    INFO_ITEM* item = nullptr;
    return INFO_LIST_find(list, type, subtype, nullptr, &item, 0) == 0 ? item : nullptr;
}

bool has_bytes(const INFO_LIST* list, int32_t type, int32_t subtype) {
    const INFO_ITEM* item = find_item(list, type, subtype);
    return item && item->data && item->length > 0;
}

// The fallback covers only a missing item; a stored 0 comes back as 0.
int32_t item_number(const INFO_LIST* list, int32_t type, int32_t subtype, int32_t fallback) {
    const INFO_ITEM* item = find_item(list, type, subtype);
    return item ? item->length : fallback;
}

void* item_object(const INFO_LIST* list, int32_t type, int32_t subtype) {
    const INFO_ITEM* item = find_item(list, type, subtype);
    return item ? item->data : nullptr;
}

BN_NUM* item_bn(const INFO_LIST* list, int32_t type, int32_t subtype) {
    const INFO_ITEM* item = find_item(list, type, subtype);
    if (!item || !item->data || item->length <= 0) return nullptr;
    return BN_NUM_from_bytes(static_cast<const uint8_t*>(item->data), item->length, nullptr);
}

// Rounds up: 9 bits need 2 bytes, and zero needs 0.
int32_t bn_byte_count(const BN_NUM* n) {
    return (BN_NUM_bit_count(n) + 7) / 8;
}

// Pads on the left: a 3-byte number in width 5 gets two zero bytes first. On false, out is
// untouched.
bool bn_to_fixed(const BN_NUM* n, uint8_t* out, int32_t width) {
    const int32_t size = bn_byte_count(n);
    if (size > width || n->negative) return false;
    std::memset(out, 0, static_cast<size_t>(width - size));
    BN_NUM_to_bytes(n, out + (width - size));
    return true;
}

int set_bn_item(INFO_LIST* list, int32_t type, int32_t subtype, const BN_NUM* n, bool replace) {
    const int32_t size = bn_byte_count(n);
    SecretBlock bytes(static_cast<size_t>(size > 0 ? size : 1));
    if (!bytes) return 1;
    int32_t length = 1;  // zero is stored as one zero byte
    if (size > 0) length = BN_NUM_to_bytes(n, bytes.data());
    // The copy flag is essential, since the block is wiped on return.
    return INFO_LIST_set(list, type, subtype, 2, bytes.data(), length,
                         INFO_ADD_COPY_DATA | (replace ? INFO_ADD_REPLACE : 0));
}

// Length 0 means has_bytes reports false for such an item.
int set_object_item(INFO_LIST* list, int32_t type, int32_t subtype, const void* object) {
    return INFO_LIST_set(list, type, subtype, 0, object, 0, INFO_ADD_REPLACE);
}

int set_number_item(INFO_LIST* list, int32_t type, int32_t subtype, int32_t number) {
    return INFO_LIST_set(list, type, subtype, 0, nullptr, number, INFO_ADD_REPLACE);
}

// Stops at the first failure, leaving items already added in the target.
int copy_items(INFO_LIST* target, const INFO_LIST* source) {
    if (!target || !source) return 1;
    for (int32_t i = 0; i < source->count; ++i)
        if (INFO_LIST_add(target, source->items[i], INFO_ADD_COPY_DATA | INFO_ADD_REPLACE))
            return 1;
    return 0;
}

// Drops at most one leading zero: 129 bytes starting with 0 count as 128.
int32_t item_magnitude_size(const INFO_ITEM* item) {
    if (!item || !item->data || item->length <= 0) return 0;
    const bool leading_zero = static_cast<const uint8_t*>(item->data)[0] == 0;
    return item->length - (leading_zero ? 1 : 0);
}

}  // namespace pubkey
