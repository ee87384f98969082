// The value holders: strings, object identifiers and tagged values.
#include <cstring>

#include "common/mem/mem.h"
#include "crypto/asn1/asn1_local.h"

// Maps universal tags to mask bits and manages the memory of strings, object identifiers and
// tagged values. A tagged value owns what it points to, and its type field alone decides whether
// clearing it releases a string, an object or nothing, so type and pointer have to be set
// together. String buffers hold one byte more than their length, a terminating zero, and both the
// reuse of a buffer and the wipe on release count on that. Objects instead carry flags that say
// which of their parts are owned.
uint32_t ASN1_tag_to_mask(int32_t tag) {
    switch (tag) {
        case 3: return ASN1_MASK_BIT_STRING;
        case 4: return ASN1_MASK_OCTET_STRING;
        case 18: return ASN1_MASK_NUMERICSTRING;
        case 19: return ASN1_MASK_PRINTABLESTRING;
        case 20: return ASN1_MASK_T61STRING;
        case 21: return ASN1_MASK_VIDEOTEXSTRING;
        case 22: return ASN1_MASK_IA5STRING;
        case 25: return ASN1_MASK_GRAPHICSTRING;
        case 26: return ASN1_MASK_ISO64STRING;
        case 27: return ASN1_MASK_GENERALSTRING;
        case 28: return ASN1_MASK_UNIVERSALSTRING;
        case 30: return ASN1_MASK_BMPSTRING;
        case 29:
        case 31: return ASN1_MASK_UNKNOWN;
        // Tags 7 to 15 count as unknown string types, while a tag such as 2 (INTEGER) or 16
        // (SEQUENCE) gives 0, no bit at all.
        default: return tag >= 7 && tag <= 15 ? ASN1_MASK_UNKNOWN : 0;
    }
}

// The length must not be negative; bytes may be null when it is 0, which yields a buffer holding
// just the terminator. The caller owns the result.
uint8_t* asn1_copy_terminated(const uint8_t* bytes, int32_t length) {
    auto* buffer = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(length) + 1));
    if (!buffer) return nullptr;
    if (length > 0) std::memcpy(buffer, bytes, static_cast<size_t>(length));
    buffer[length] = 0;
    return buffer;
}

ASN1_STRING* ASN1_STRING_type_new(int32_t type) {
    auto* string = static_cast<ASN1_STRING*>(MEM_alloc(sizeof(ASN1_STRING)));
    if (!string) {
        asn1_error(ASN1_F_ASN1_STRING_TYPE_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    *string = ASN1_STRING{0, type, nullptr, 0};
    return string;
}

ASN1_STRING* ASN1_OCTET_STRING_create() { return ASN1_STRING_type_new(ASN1_TAG_OCTET_STRING); }

// Strings may carry private-key integers: their bytes are wiped before they are freed.
void ASN1_STRING_release(ASN1_STRING* string) {
    if (!string) return;
    // The extra byte is the terminator, so the wipe spans length + 1 bytes; length must therefore
    // never exceed what the buffer was allocated for.
    if (string->data) MEM_free_clean(string->data, static_cast<size_t>(string->length) + 1);
    MEM_free(string);
}

// A negative length means bytes is zero-terminated text to be measured. Null bytes with a length
// of 0 or more only set the size: a new buffer is zero-filled, a reused one keeps its leading
// bytes. The string's type is left alone.
int ASN1_STRING_set_bytes(ASN1_STRING* string, const void* bytes, int32_t length) {
    if (!string) return 0;
    if (length < 0) {
        if (!bytes) return 0;
        const size_t n = std::strlen(static_cast<const char*>(bytes));
        // Leaves room for the terminator: length + 1 still fits in an int32_t.
        if (n > static_cast<size_t>(INT32_MAX) - 1) return 0;
        length = static_cast<int32_t>(n);
    }
    // Every data buffer holds length + 1 bytes, so one at least as long as the new length has room.
    if (!string->data || string->length < length) {
        auto* buffer = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(length) + 1));
        if (!buffer) {
            asn1_error(ASN1_F_ASN1_STRING_SET_BYTES, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        std::memset(buffer, 0, static_cast<size_t>(length) + 1);
        if (bytes && length > 0) std::memcpy(buffer, bytes, static_cast<size_t>(length));
        // The old buffer goes only after the copy, so a failed allocation leaves the string as it
        // was and bytes may point into that buffer.
        if (string->data) MEM_free_clean(string->data, static_cast<size_t>(string->length) + 1);
        string->data = buffer;
    } else {
        // The source may overlap the string's own buffer, which memcpy does not allow.
        if (bytes && length > 0) std::memmove(string->data, bytes, static_cast<size_t>(length));
        // The bytes beyond the new length are no longer covered by the wipe on release.
        std::memset(string->data + length, 0, static_cast<size_t>(string->length - length));
    }
    string->data[length] = 0;
    string->length = length;
    string->flags = 0;
    return 1;
}

// Only the structure itself is marked as owned. Whoever attaches allocated names or data must also
// set the matching flag, or ASN1_OBJECT_release will not free them.
ASN1_OBJECT* ASN1_OBJECT_new() {
    auto* object = static_cast<ASN1_OBJECT*>(MEM_alloc(sizeof(ASN1_OBJECT)));
    if (!object) {
        asn1_error(ASN1_F_ASN1_OBJECT_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    *object = ASN1_OBJECT{nullptr, nullptr, 0, 0, nullptr, ASN1_OBJECT_FLAG_DYNAMIC};
    return object;
}

// Each flag frees its own part, so a built-in table row, whose flags are 0, passes through
// untouched. Freed pointers are reset because the structure itself outlives the call when
// ASN1_OBJECT_FLAG_DYNAMIC is not set.
void ASN1_OBJECT_release(ASN1_OBJECT* object) {
    if (!object) return;
    if (object->flags & ASN1_OBJECT_FLAG_DYNAMIC_STRINGS) {
        MEM_free(const_cast<char*>(object->short_name));
        MEM_free(const_cast<char*>(object->long_name));
        object->short_name = object->long_name = nullptr;
    }
    if (object->flags & ASN1_OBJECT_FLAG_DYNAMIC_DATA) {
        MEM_free(const_cast<uint8_t*>(object->data));
        object->data = nullptr;
        object->length = 0;
    }
    if (object->flags & ASN1_OBJECT_FLAG_DYNAMIC) MEM_free(object);
}

ASN1_TYPE* ASN1_TYPE_new() {
    auto* value = static_cast<ASN1_TYPE*>(MEM_alloc(sizeof(ASN1_TYPE)));
    if (!value) {
        asn1_error(ASN1_F_ASN1_TYPE_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    value->type = -1;
    value->value.ptr = nullptr;
    return value;
}

// Types that own nothing here, such as NULL, -1 and 0, just have their fields reset. The record
// ends with type 0 and a null pointer, so it can be filled again, and clearing it twice frees
// nothing twice.
void ASN1_TYPE_clear(ASN1_TYPE* value) {
    if (!value) return;
    const int32_t type = value->type;
    if (type == ASN1_TAG_OBJECT) ASN1_OBJECT_release(value->value.object);
    else if (type == ASN1_TAG_INTEGER || type == ASN1_TYPE_NEG_INTEGER || type == ASN1_TAG_BIT_STRING ||
             type == ASN1_TAG_OCTET_STRING || (type >= ASN1_TAG_SEQUENCE && type <= ASN1_TAG_BMPSTRING))
        ASN1_STRING_release(value->value.string);
    value->type = 0;
    value->value.ptr = nullptr;
}

void ASN1_TYPE_release(ASN1_TYPE* value) {
    if (!value) return;
    ASN1_TYPE_clear(value);
    MEM_free(value);
}
