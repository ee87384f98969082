// The call-out of the decoding templates: list items in and out of the tree.
#include <climits>
#include <cstring>

#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/pubkey/ber_engine.h"

namespace {

constexpr int32_t kGeneral = 1;
constexpr int32_t kStreamBuffer = 16;    // (1, 16): the caller's input or output buffer
constexpr int32_t kStreamCapacity = 17;  // (1, 17): the output buffer's capacity

INFO_ITEM* find(INFO_LIST* list, int32_t type, int32_t subtype) {
    INFO_ITEM* item = nullptr;
    INFO_LIST_find(list, type, subtype, nullptr, &item, 0);
    return item;
}

// The node shows the given bytes as its content, no longer those of the input. An item without
// data is a number, whose length field is no byte count: the node is then empty.
void set_content(BER_NODE* node, const void* data, int32_t length) {
    node->content = static_cast<const uint8_t*>(data);
    node->content_length = static_cast<uint32_t>(data && length > 0 ? length : 0);
    node->length_read = node->content_length;
    node->node_flags |= BER_NODE_REPLACED;
}

// True when a node of the tree shows bytes that an item (type, subtype) owns: replacing or growing
// the item would free them under the node, so the call-outs that do either refuse instead. Items are
// matched exactly, as replacing them does (a look-up with type or subtype 0 enumerates instead).
bool shown_by_a_node(const BER_ENGINE* e, const INFO_LIST* list, int type, int subtype) {
    for (int32_t k = 0; k < list->count; ++k) {
        const INFO_ITEM* item = list->items[k];
        if (item->type != type || item->subtype != subtype || !item->data || !(item->flags & INFO_ITEM_OWNED_DATA))
            continue;
        const auto begin = reinterpret_cast<uintptr_t>(item->data);
        const uintptr_t end = begin + static_cast<uint32_t>(item->length > 0 ? item->length : 0);
        for (int32_t i = 0; i < e->tree.count; ++i) {
            const auto at = reinterpret_cast<uintptr_t>(e->tree.nodes[i].content);
            if (e->tree.nodes[i].content && at >= begin && at <= end) return true;
        }
    }
    return false;
}

// Stores bytes as item (type, subtype) with the tag as value, replacing an item of that pair: a
// reference into the input when the engine borrows, else a copy.
int store(const BER_ENGINE* e, INFO_LIST* list, int type, int subtype, int32_t value, const uint8_t* bytes,
          uint32_t length, bool borrowable) {
    if (length > static_cast<uint32_t>(INT32_MAX)) return LIB_E_BAD_VALUE;
    const bool borrow = borrowable && (e->flags & BER_ENGINE_BORROW);
    const int32_t flags = INFO_ADD_REPLACE | (borrow ? INFO_ADD_BORROWED : INFO_ADD_COPY_DATA);
    return INFO_LIST_set(list, type, subtype, value, bytes, static_cast<int32_t>(length), flags) ? LIB_E_NO_MEMORY : 0;
}

// The whole element: a reference into the input when its header and content still lie there together,
// else a copy assembled from the kept header, the content and (indefinite length) the end-of-contents.
int store_element(const BER_ENGINE* e, INFO_LIST* list, int type, int subtype, const BER_NODE* node) {
    const uint32_t trailer = (node->id_flags & BER_ID_INDEFINITE) ? 2 : 0;
    const uint64_t total = uint64_t{node->header_length} + node->content_length + trailer;
    if (total > static_cast<uint32_t>(INT32_MAX)) return LIB_E_BAD_VALUE;
    if (!(node->node_flags & BER_NODE_REPLACED))
        return store(e, list, type, subtype, static_cast<int32_t>(node->tag), node->content - node->header_length,
                     static_cast<uint32_t>(total), true);
    auto* bytes = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(total)));
    if (!bytes) return LIB_E_NO_MEMORY;
    std::memcpy(bytes, node->header, node->header_length);
    if (node->content_length) std::memcpy(bytes + node->header_length, node->content, node->content_length);
    std::memset(bytes + node->header_length + node->content_length, 0, trailer);
    const int code = store(e, list, type, subtype, static_cast<int32_t>(node->tag), bytes, static_cast<uint32_t>(total), false);
    MEM_free_clean(bytes, static_cast<size_t>(total));
    return code;
}

// Appends the node's content to the item, into a new buffer the item owns: data the item only refers
// to (the input, a caller's buffer) is never written.
int append(INFO_LIST* list, int type, int subtype, const BER_NODE* node) {
    INFO_ITEM* item = find(list, type, subtype);
    if (!item) return INFO_LIST_set(list, type, subtype, static_cast<int32_t>(node->tag), node->content,
                                    static_cast<int32_t>(node->content_length), INFO_ADD_COPY_DATA) ? LIB_E_NO_MEMORY : 0;
    const uint32_t old_length = item->data ? static_cast<uint32_t>(item->length) : 0;
    const uint64_t total = uint64_t{old_length} + node->content_length;
    if (total > static_cast<uint32_t>(INT32_MAX)) return LIB_E_BAD_VALUE;
    if (total == 0) return 0;
    auto* bytes = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(total)));
    if (!bytes) return LIB_E_NO_MEMORY;
    if (old_length) std::memcpy(bytes, item->data, old_length);
    if (node->content_length) std::memcpy(bytes + old_length, node->content, node->content_length);
    const int32_t value = item->value;
    const int code = INFO_ITEM_assign(item, type, subtype, bytes, static_cast<int32_t>(total), INFO_ADD_COPY_DATA);
    item->value = value;
    MEM_free_clean(bytes, static_cast<size_t>(total));
    return code ? LIB_E_NO_MEMORY : 0;
}

// The caller's output buffer: item (1,16) refers to it (its length counts the bytes written so far),
// item (1,17) gives its capacity. Only a buffer the caller handed in is written: one that the list
// owns, or that points into a decoder's input, is refused.
int write_output(INFO_ITEM* output, const INFO_ITEM* capacity, const BER_NODE* node) {
    if (!output->data || (output->flags & (INFO_ITEM_OWNED_DATA | INFO_ITEM_BORROWED)) || output->length < 0 ||
        capacity->length < output->length)
        return LIB_E_BAD_OPERAND;
    if (node->content_length > static_cast<uint32_t>(capacity->length - output->length)) return LIB_E_BUFFER_TOO_SMALL;
    if (node->content_length)
        std::memcpy(static_cast<uint8_t*>(output->data) + output->length, node->content, node->content_length);
    output->length += static_cast<int32_t>(node->content_length);
    return 0;
}

}  // namespace

int BER_item_callout(BER_ENGINE* engine, INFO_LIST* list, int32_t* registers, int code, int type, int subtype) {
    if (code == BER_CALL_TRACE) return 0;
    if (!engine || !list || !registers) return LIB_E_NULL_ARGUMENT;
    BER_NODE* node = engine->current_node;
    INFO_ITEM* item = find(list, type, subtype);
    const bool replaces = code == BER_CALL_STORE_NUMBER || code == BER_CALL_STORE || code == BER_CALL_STORE_ELEMENT ||
                          (code == BER_CALL_APPEND && !(find(list, kGeneral, kStreamBuffer) &&
                                                        find(list, kGeneral, kStreamCapacity)));
    if (replaces && shown_by_a_node(engine, list, type, subtype)) return LIB_E_BAD_OPERAND;
    switch (code) {
        case BER_CALL_EXISTS:
            registers[0] = item ? 1 : 0;
            return 0;
        case BER_CALL_EXISTS_OR_OUTPUT:
            registers[0] = item || find(list, kGeneral, kStreamBuffer) ? 1 : 0;
            return 0;
        case BER_CALL_LENGTH:
            if (!item) return LIB_E_NOT_FOUND;
            registers[0] = item->length;
            return 0;
        case BER_CALL_STORE_NUMBER:
            return INFO_LIST_set(list, type, subtype, 2, nullptr, registers[0], INFO_ADD_REPLACE) ? LIB_E_NO_MEMORY : 0;
        default:
            break;
    }
    if (!node) return LIB_E_NOT_FOUND;
    switch (code) {
        case BER_CALL_NODE_FROM_ITEM:
            if (!item) return LIB_E_NOT_FOUND;
            node->tag = static_cast<uint32_t>(item->value);
            node->id_flags = 0;
            node->first_child = -1;
            set_content(node, item->data, item->length);
            return 0;
        case BER_CALL_STORE:
            return store(engine, list, type, subtype, static_cast<int32_t>(node->tag), node->content, node->content_length,
                         !(node->node_flags & BER_NODE_REPLACED));
        case BER_CALL_CONTENT_FROM_ITEM:
            if (!item) return LIB_E_NOT_FOUND;
            set_content(node, item->data, item->length);
            return 0;
        case BER_CALL_STORE_ELEMENT:
            return store_element(engine, list, type, subtype, node);
        case BER_CALL_APPEND: {
            INFO_ITEM* output = find(list, kGeneral, kStreamBuffer);
            const INFO_ITEM* capacity = find(list, kGeneral, kStreamCapacity);
            if (output && capacity) return write_output(output, capacity, node);
            return append(list, type, subtype, node);
        }
        case BER_CALL_FEED_OUTSIDE:
        case BER_CALL_FEED: {
            const INFO_ITEM* source = find(list, kGeneral, kStreamBuffer);
            if (!source) source = item;
            if (!source) return LIB_E_NOT_FOUND;
            set_content(node, source->data, source->length);
            if (code == BER_CALL_FEED_OUTSIDE) node->node_flags |= BER_NODE_FROM_OUTSIDE;
            return 0;
        }
        default:
            break;
    }
    if (code >= 0 && code <= 31) {
        if (!item) return LIB_E_NOT_FOUND;
        node->tag = static_cast<uint32_t>(code);
        node->id_flags = 0;
        node->first_child = -1;
        set_content(node, item->data, item->length);
        return 0;
    }
    return LIB_E_BAD_CONTROL;
}
