// Parsing BER into a tree of nodes: constructed elements become parents of the elements in their
// content; every length is checked against the input (and the enclosing element) before it is used.
#include <cstring>

#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/pubkey/ber_engine.h"

namespace {

constexpr int32_t kGrowth = 20;

// Adds a zeroed node; its index, or -1 with *code set.
int32_t add_node(BER_TREE* tree, int* code) {
    if (tree->count == tree->capacity) {
        if (!(tree->flags & BER_TREE_GROWABLE)) {
            *code = BER_E_TREE_FULL;
            return -1;
        }
        const int32_t capacity = tree->capacity + kGrowth;
        auto* nodes = static_cast<BER_NODE*>(MEM_realloc(tree->nodes, static_cast<size_t>(capacity) * sizeof(BER_NODE),
                                                         static_cast<size_t>(tree->capacity) * sizeof(BER_NODE)));
        if (!nodes) {
            *code = LIB_E_NO_MEMORY;
            return -1;
        }
        tree->nodes = nodes;  // links are indexes, so nothing else moves
        tree->capacity = capacity;
    }
    BER_NODE& node = tree->nodes[tree->count];
    std::memset(&node, 0, sizeof node);
    node.parent = node.next_sibling = node.first_child = -1;
    return tree->count++;
}

struct Header {
    uint8_t identifier;
    uint32_t tag;
    bool indefinite;
    uint32_t length;
    uint32_t size;  // identifier and length octets
};

// Reads a header at p with `room` bytes available.
int read_header(const uint8_t* p, uint32_t room, Header& h) {
    uint32_t at = 0;
    if (room < 2) return BER_E_TRUNCATED;
    h.identifier = p[at++];
    h.tag = h.identifier & 0x1f;
    if (h.tag == 0x1f) {
        h.tag = 0;
        for (int digits = 0;; ++digits) {
            if (at >= room) return BER_E_TRUNCATED;
            if (digits == 5 || (h.tag >> 25) != 0) return BER_E_BAD_HEADER;  // past 32 bits
            const uint8_t d = p[at++];
            h.tag = h.tag << 7 | (d & 0x7f);
            if (!(d & 0x80)) break;
        }
    }
    if (at >= room) return BER_E_TRUNCATED;
    const uint8_t first = p[at++];
    h.indefinite = first == 0x80;
    h.length = first;
    if (first > 0x80) {
        const uint32_t octets = first & 0x7f;
        if (octets > 4) return BER_E_BAD_HEADER;
        if (room - at < octets) return BER_E_TRUNCATED;
        h.length = 0;
        for (uint32_t i = 0; i < octets; ++i) h.length = h.length << 8 | p[at++];
    } else if (h.indefinite) {
        h.length = 0;
    }
    h.size = at;
    return 0;
}

// Appends child as the last child of parent (nothing to link for a top-level node); *last holds the
// parent's last child so far, -1 before the first.
void link_child(BER_TREE* tree, int32_t parent, int32_t child, int32_t* last) {
    tree->nodes[child].parent = parent;
    if (parent < 0) return;
    if (*last < 0) tree->nodes[parent].first_child = child;
    else tree->nodes[*last].next_sibling = child;
    *last = child;
}

}  // namespace

int BER_TREE_parse(BER_TREE* tree, const uint8_t* input, uint32_t length, uint32_t* consumed) {
    if (!tree || (!input && length)) return LIB_E_NULL_ARGUMENT;
    const int32_t first_node = tree->count;
    // The open constructed elements, innermost last: their node and where their content ends
    // (the input end for indefinite length).
    int32_t open_node[BER_MAX_DEPTH];
    uint32_t open_end[BER_MAX_DEPTH];
    int32_t last_child[BER_MAX_DEPTH];  // per open element
    int depth = 0;
    uint32_t pos = 0;
    bool top_done = false;
    auto fail = [&](int code) {
        tree->count = first_node;
        return code;
    };
    while (!top_done) {
        // Close the definite-length elements whose content is used up.
        while (depth > 0 && !(tree->nodes[open_node[depth - 1]].id_flags & BER_ID_INDEFINITE) &&
               pos == open_end[depth - 1])
            --depth;
        if (depth == 0 && tree->count > first_node) break;
        const uint32_t limit = depth > 0 ? open_end[depth - 1] : length;
        Header h;
        if (const int code = read_header(input + pos, limit - pos, h)) return fail(code);
        const uint32_t content_start = pos + h.size;
        if (h.identifier == 0 && h.length == 0 && !h.indefinite) {
            // End-of-contents: closes the innermost element, which must have indefinite length.
            if (depth == 0 || !(tree->nodes[open_node[depth - 1]].id_flags & BER_ID_INDEFINITE))
                return fail(BER_E_STRAY_EOC);
            BER_NODE& parent = tree->nodes[open_node[depth - 1]];
            parent.content_length = static_cast<uint32_t>(input + pos - parent.content);
            parent.length_read = parent.content_length;
            pos = content_start;
            --depth;
            top_done = depth == 0;
            continue;
        }
        const bool constructed = h.identifier & 0x20;
        if (h.indefinite && !constructed) return fail(BER_E_INDEFINITE_PRIMITIVE);
        if (!h.indefinite && h.length > limit - content_start) return fail(BER_E_TRUNCATED);
        int code = 0;
        const int32_t index = add_node(tree, &code);
        if (index < 0) return fail(code);
        BER_NODE& node = tree->nodes[index];
        node.content = input + content_start;
        node.content_length = h.length;
        node.length_read = h.indefinite ? 0 : h.length;
        std::memcpy(node.header, input + pos, h.size);
        node.header_length = static_cast<uint8_t>(h.size);
        node.tag = h.tag;
        node.id_flags = static_cast<uint8_t>((h.identifier & (BER_ID_CLASS_MASK | BER_ID_CONSTRUCTED)) |
                                             (h.indefinite ? BER_ID_INDEFINITE : 0));
        int32_t no_parent_last = -1;
        link_child(tree, depth > 0 ? open_node[depth - 1] : -1, index, depth > 0 ? &last_child[depth - 1] : &no_parent_last);
        if (constructed) {
            if (depth == BER_MAX_DEPTH) return fail(BER_E_TOO_DEEP);
            open_node[depth] = index;
            open_end[depth] = h.indefinite ? limit : content_start + h.length;
            last_child[depth] = -1;
            ++depth;
            pos = content_start;
        } else {
            pos = content_start + h.length;
            top_done = depth == 0;
        }
    }
    if (consumed) *consumed = pos;
    return 0;
}

void BER_TREE_release(BER_TREE* tree) {
    if (!tree) return;
    if (tree->flags & BER_TREE_GROWABLE) MEM_free(tree->nodes);
    tree->nodes = nullptr;
    tree->count = tree->capacity = 0;
    if (tree->flags & BER_TREE_ALLOCATED) MEM_free(tree);
}
