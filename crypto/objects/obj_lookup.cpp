// Look-ups in the object table: by identifier, by body, and the text form of an object.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/err/err.h"
#include "common/evp/evp.h"
#include "crypto/objects/obj_table.h"

namespace {

// Finds object table rows by identifier or by encoded body, and turns an object into readable
// text. An identifier indexes the table directly, whereas a body is found by binary search over a
// sorted array of one-byte row numbers, which works only while OBJ_compare orders bodies exactly
// as the index was sorted. Text comes from the row's names when the object is known and from
// decoding the body otherwise. Digest look-ups go from object to identifier to short name. Errors
// are recorded with the file and line of the caller, taken from the default arguments.
void obj_error(int function, int reason, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    ERR_add_error(ERR_LIB_OBJ, function, reason, file, line);
}

// The row of an identifier, or null (with "unknown nid" for an empty row inside the table).
const ASN1_OBJECT* defined_row(int id, int function) {
    // An identifier outside the table, such as -1, gives null without recording an error.
    if (id < 0 || id >= OBJ_NUM_IDS) return nullptr;
    const ASN1_OBJECT* row = obj_table_row(id);
    // Empty rows are all zero, so nid 0 marks them; row 0 legitimately has nid 0 and is let
    // through.
    if (id != OBJ_ID_UNDEF && row->nid == 0) {
        obj_error(function, OBJ_R_UNKNOWN_NID);
        return nullptr;
    }
    return row;
}

// The index holds row numbers, not objects, so the element is one byte that is first resolved to
// its row. The key must come first, as OBJ_binary_search passes it.
int compare_key_with_index(const void* key, const void* element) {
    const int id = *static_cast<const uint8_t*>(element);
    return OBJ_compare(static_cast<const ASN1_OBJECT*>(key), obj_table_row(id));
}

// Collects text into a caller's buffer, keeping what fits and counting all of it.
class TextSink {
public:
    // The size must be at least 1; one byte is set aside for the terminator.
    TextSink(char* buffer, int size) : buffer_(buffer), room_(static_cast<size_t>(size) - 1) {}
    void add(const char* text) {
        const size_t n = std::strlen(text);
        // With a size of 5, adding "1.2" and then ".840" copies only the dot of the second text:
        // the buffer reads "1.2." while length_ becomes 7.
        if (length_ < room_) std::memcpy(buffer_ + length_, text, std::min(n, room_ - length_));
        length_ += n;
        buffer_[std::min(length_, room_)] = 0;
    }
    int length() const { return static_cast<int>(std::min<size_t>(length_, INT32_MAX)); }

private:
    char* buffer_;
    size_t room_;
    size_t length_ = 0;
};

// The dotted form of a body; false when a subidentifier runs past 64 bits or the last one is cut off.
bool dotted_text(const ASN1_OBJECT* object, TextSink& text) {
    if (object->length <= 0 || (object->data[object->length - 1] & 0x80)) return false;
    char part[48];
    bool first = true;
    uint64_t value = 0;
    for (int32_t i = 0; i < object->length; ++i) {
        const uint8_t octet = object->data[i];
        // A value above this limit would lose its top bits in the shift by 7.
        if (value > (UINT64_MAX >> 7)) return false;
        value = value << 7 | (octet & 0x7f);
        if (octet & 0x80) continue;
        if (first) {
            // The first subidentifier holds two arcs, and the first arc is at most 2: 42 gives
            // 1.2, 85 gives 2.5, and 120 gives 2.40 rather than 3.0.
            const uint64_t top = std::min<uint64_t>(value / 40, 2);
            std::snprintf(part, sizeof part, "%" PRIu64 ".%" PRIu64, top, value - 40 * top);
            first = false;
        } else {
            std::snprintf(part, sizeof part, ".%" PRIu64, value);
        }
        text.add(part);
        value = 0;
    }
    return true;
}

}  // namespace

ASN1_OBJECT* OBJ_NID2OBJ(int id) {
    // Rows are read-only: the pointer is typed for the record fields that hold either a row or a
    // decoded object, and a row (flags 0) is never written or freed.
    return const_cast<ASN1_OBJECT*>(defined_row(id, OBJ_F_OBJ_NID2OBJ));
}

const char* OBJ_NID2SN(int id) {
    const ASN1_OBJECT* row = defined_row(id, OBJ_F_OBJ_NID2SN);
    return row ? row->short_name : nullptr;
}

const char* OBJ_NID2LN(int id) {
    const ASN1_OBJECT* row = defined_row(id, OBJ_F_OBJ_NID2LN);
    return row ? row->long_name : nullptr;
}

// Shorter bodies sort first, and bytes decide only between equal lengths. The index was sorted by
// this same rule in compare_bodies, so changing one without the other makes searches miss.
int OBJ_compare(const ASN1_OBJECT* a, const ASN1_OBJECT* b) {
    if (a->length != b->length) return a->length - b->length;
    if (a->length <= 0) return 0;
    const int c = std::memcmp(a->data, b->data, static_cast<size_t>(a->length));
    return (c > 0) - (c < 0);
}

// Searches the half-open range from low to high. Among equal elements it returns whichever it
// probes first, not necessarily the first in the array.
const void* OBJ_binary_search(const void* key, const void* array, int count, size_t element_size,
                              OBJ_COMPARE_FN compare) {
    if (!array || count <= 0) return nullptr;
    const auto* base = static_cast<const uint8_t*>(array);
    int low = 0, high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const void* element = base + static_cast<size_t>(middle) * element_size;
        const int r = compare(key, element);
        if (r < 0) high = middle;
        else if (r > 0) low = middle + 1;
        else return element;
    }
    return nullptr;
}

int OBJ_obj2nid(const ASN1_OBJECT* object) {
    if (!object) return OBJ_ID_UNDEF;
    // An object that already carries its identifier needs no search, even if it has no body.
    if (object->nid != 0) return object->nid;
    if (!object->data) return OBJ_ID_UNDEF;
    const void* found = OBJ_binary_search(object, obj_table_index(), OBJ_index_count(), 1, compare_key_with_index);
    return found ? int{*static_cast<const uint8_t*>(found)} : int{OBJ_ID_UNDEF};
}

// Returns the length of the full text, even when it was cut: "sha256" with a size of 4 leaves
// "sha" and returns 6. A result of size or more therefore means truncation, and 0 covers failure.
int OBJ_object_text(char* buffer, int size, const ASN1_OBJECT* object) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    if (!object || !object->data) return 0;
    TextSink text(buffer, size);
    const int id = OBJ_obj2nid(object);
    if (id != OBJ_ID_UNDEF) {
        const ASN1_OBJECT* row = obj_table_row(id);
        text.add(row->long_name ? row->long_name : row->short_name ? row->short_name : "");
    } else if (!dotted_text(object, text)) {
        // Some arcs may already have been written before the body proved bad, so the partial text
        // is dropped.
        buffer[0] = 0;
        obj_error(OBJ_F_OBJ_OBJECT_TEXT, OBJ_R_BAD_OBJECT_IDENTIFIER);
        return 0;
    }
    buffer[size - 1] = 0;
    return text.length();
}

// The short name is the key for the digest search, so renaming a row's short name also changes
// what is found here.
const EVP_MD* OBJ_digest_by_nid(int id) {
    const char* name = OBJ_NID2SN(id);
    return name ? EVP_find_digest_by_name(name) : nullptr;
}

const EVP_MD* OBJ_digest_by_object(const ASN1_OBJECT* object) { return OBJ_digest_by_nid(OBJ_obj2nid(object)); }

#define OBJ_FUNCTION_TEXT(code, name) {ERR_PACK(0, code, 0), name}

// Function codes go through ERR_PACK, whereas the reason table below lists its codes as they are.
// Both end with a {0, nullptr} row.
ERR_STRING_DATA OBJ_function_texts[] = {
    OBJ_FUNCTION_TEXT(OBJ_F_OBJ_NID2LN, "OBJ_nid2ln"),
    OBJ_FUNCTION_TEXT(OBJ_F_OBJ_NID2OBJ, "OBJ_nid2obj"),
    OBJ_FUNCTION_TEXT(OBJ_F_OBJ_NID2SN, "OBJ_nid2sn"),
    OBJ_FUNCTION_TEXT(OBJ_F_OBJ_OBJECT_TEXT, "OBJ_object_text"),
    {0, nullptr},
};

ERR_STRING_DATA OBJ_reason_texts[] = {
    {OBJ_R_UNKNOWN_NID, "unknown nid"},
    {OBJ_R_BAD_OBJECT_IDENTIFIER, "bad object identifier"},
    {0, nullptr},
};
