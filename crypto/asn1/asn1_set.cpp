// SET OF: the items of one SET (or SEQUENCE OF) element, decoded and encoded in stack order.
#include "common/stack/ptr_stack.h"
#include "crypto/asn1/asn1_local.h"

namespace {

// The size is tested first, so neither octet is read beyond the end.
bool end_of_contents_next(const uint8_t* p, const uint8_t* end) {
    return end - p >= 2 && p[0] == 0 && p[1] == 0;
}

}  // namespace

// Items are appended to the stack in the slot if there is one, otherwise to a new one. The slot
// and the cursor are written only on success, but items already pushed onto a caller's stack stay
// there after a failure.
PTR_STACK* d2i_ASN1_SET(PTR_STACK** slot, const uint8_t** cursor, int32_t max, ASN1_D2I_FN item_decoder,
                        ASN1_FREE_FN item_free, int32_t tag, int32_t xclass) {
    const uint8_t* const start = *cursor;
    const uint8_t* p = start;
    int32_t length = 0, found_tag = 0, found_class = 0;
    const int flags = ASN1_get_object(&p, &length, &found_tag, &found_class, max);
    if (flags & ASN1_HEADER_ERROR) {
        asn1_error(ASN1_F_D2I_ASN1_SET, ASN1_R_BAD_OBJECT_HEADER);
        return nullptr;
    }
    if (found_class != xclass) {
        asn1_error(ASN1_F_D2I_ASN1_SET, ASN1_R_BAD_CLASS);
        return nullptr;
    }
    if (found_tag != tag) {
        asn1_error(ASN1_F_D2I_ASN1_SET, ASN1_R_BAD_TAG);
        return nullptr;
    }
    const uint8_t* const input_end = start + max;
    const bool indefinite = flags & ASN1_HEADER_INDEFINITE;
    if (!indefinite && length > input_end - p) {
        asn1_error(ASN1_F_D2I_ASN1_SET, ASN1_R_LENGTH_ERROR);
        return nullptr;
    }
    // For indefinite length the real end is not known yet, so items are bounded by the input until
    // 00 00 turns up.
    const uint8_t* const end = indefinite ? input_end : p + length;

    const bool from_caller = slot && *slot;
    PTR_STACK* items = from_caller ? *slot : PTR_STACK_new(nullptr);
    if (!items) {
        asn1_error(ASN1_F_D2I_ASN1_SET, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // Captures p by reference, so the reported offset is where decoding stood at the time of the
    // failure and not at the start of the loop.
    auto fail = [&](int reason) -> PTR_STACK* {
        asn1_error(ASN1_F_D2I_ASN1_SET, reason);
        ASN1_add_error_position(start, p - start);
        // A caller's stack is never freed here. For a new one, the items are released too if
        // item_free was given; otherwise only the stack itself goes.
        if (!from_caller) {
            if (item_free) PTR_STACK_free_all(items, item_free);
            else PTR_STACK_free(items);
        }
        return nullptr;
    };
    for (;;) {
        if (indefinite && end_of_contents_next(p, end)) {
            p += 2;
            break;
        }
        // Tested before decoding, so an empty definite-length SET gives an empty stack and not a
        // parse error.
        if (!indefinite && p == end) break;
        void* item = item_decoder(nullptr, &p, static_cast<int32_t>(end - p));
        if (!item) return fail(ASN1_R_ERROR_PARSING_SET_ELEMENT);
        if (!PTR_STACK_push(items, item)) {
            // The item did not get onto the stack, so the cleanup in fail would miss it.
            if (item_free) item_free(item);
            return fail(ERR_R_MALLOC_FAILURE);
        }
    }
    if (slot) *slot = items;
    *cursor = p;
    return items;
}

int32_t ASN1_SET_ENCODE_DER(const PTR_STACK* items, uint8_t** cursor, ASN1_I2D_FN item_encoder, int32_t tag,
                            int32_t xclass) {
    if (!items) return 0;
    int64_t content = 0;
    const int count = PTR_STACK_count(items);
    // The header comes before the items but needs their total size, so a first pass with a null
    // cursor adds up the sizes. The sum is 64-bit, and asn1_begin_element turns a total beyond 31
    // bits into -1.
    for (int i = 0; i < count; ++i) {
        const int32_t size = item_encoder(PTR_STACK_value(items, i), nullptr);
        if (size < 0) return -1;
        content += size;
    }
    // Passing 1 for constructed keeps the length definite, so an empty stack is written as a
    // two-octet element (for a tag up to 30) with length 0.
    const int32_t size = asn1_begin_element(cursor, 1, content, tag, xclass);
    if (size < 0 || !cursor) return size;
    // Each encoder must now write exactly the size it reported in the first pass, or the length in
    // the header would be wrong.
    for (int i = 0; i < count; ++i) item_encoder(PTR_STACK_value(items, i), cursor);
    return size;
}
