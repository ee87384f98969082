/*
 * Creates, resizes and releases byte buffers whose allocation grows but never shrinks. BUF_MEM_new
 * allocates only the record, so the first growth starts from null data and a zero max; after that,
 * max is the block size handed to the reallocation and to the final wipe. Growing an empty buffer
 * to 100 allocates 116 bytes, and a later request for 110 is met without allocating.
 */
#include "common/buffer/buf_mem.h"

#include <climits>
#include <cstring>

#include "common/mem/mem.h"

namespace {
constexpr int kGrowthSlack = 16;
}

ERR_STRING_DATA BUF_function_texts[] = {
    {ERR_PACK(0, BUF_F_BUF_MEM_GROW, 0), "BUF_MEM_grow"},
    {ERR_PACK(0, BUF_F_BUF_MEM_NEW, 0), "BUF_MEM_new"},
    {ERR_PACK(0, BUF_F_BUF_STRDUP, 0), "BUF_strdup"},
    {0, nullptr},
};

BUF_MEM* BUF_MEM_new() {
    auto* buf = static_cast<BUF_MEM*>(MEM_alloc(sizeof(BUF_MEM)));
    if (!buf) {
        ERR_add_error(ERR_LIB_BUF, BUF_F_BUF_MEM_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    buf->length = 0;
    buf->data = nullptr;
    buf->max = 0;
    return buf;
}

int BUF_MEM_grow(BUF_MEM* buf, int length) {
    if (!buf) return 0;
    if (length < 0) {
        ERR_add_error(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (length <= buf->length) {
        buf->length = length;
        return length;
    }
    if (length <= buf->max) {
        // A shrink leaves old bytes in place, so they are cleared before being exposed again:
        // going from 100 to 20 and then 50 zeroes bytes 20 to 49.
        std::memset(buf->data + buf->length, 0, static_cast<size_t>(length - buf->length));
        buf->length = length;
        return length;
    }
    // Tested before the addition below, which would otherwise overflow a signed int.
    if (length > INT_MAX - kGrowthSlack) {
        ERR_add_error(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    const int size = length + kGrowthSlack;
    auto* grown = static_cast<char*>(MEM_realloc_clean(buf->data, static_cast<size_t>(size), static_cast<size_t>(buf->max)));
    if (!grown) {
        ERR_add_error(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    buf->data = grown;
    buf->max = size;
    buf->length = length;
    return length;
}

void BUF_MEM_release(BUF_MEM* buf) {
    if (!buf) return;
    MEM_free_clean(buf->data, static_cast<size_t>(buf->max));
    MEM_free(buf);
}
