// Strings under a given tag (primitive, or constructed from parts that are collated into one value),
// strings chosen by a type mask, and their encoders.
#include <cstring>

#include "common/mem/mem.h"
#include "crypto/asn1/asn1_local.h"

namespace {

// Constructed strings nest at most this deep (the outer string is level 0).
constexpr int kMaxCollateLevel = 10;

// A growing buffer for the collated content; its blocks are wiped when they move or go.
class CollateBuffer {
public:
    ~CollateBuffer() { MEM_free_clean(data_, capacity_); }
    // Adding nothing succeeds without allocating, so data() stays null while only empty parts have
    // come in.
    bool append(const uint8_t* bytes, int32_t n) {
        if (n <= 0) return true;
        const size_t need = size_ + static_cast<size_t>(n);
        if (need > capacity_) {
            // Capacity doubles unless the need is larger: appending 10, 5 and 30 bytes gives
            // capacities of 10, 20 and 45.
            const size_t grown = need < 2 * capacity_ ? 2 * capacity_ : need;
            auto* block = static_cast<uint8_t*>(MEM_realloc_clean(data_, grown, capacity_));
            // The new block is held in a local first, so a failed growth leaves data_ and
            // capacity_ as they were for the destructor.
            if (!block) return false;
            data_ = block;
            capacity_ = grown;
        }
        std::memcpy(data_ + size_, bytes, static_cast<size_t>(n));
        size_ += static_cast<size_t>(n);
        return true;
    }
    const uint8_t* data() const { return data_; }
    int32_t size() const { return static_cast<int32_t>(size_); }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

bool is_end_of_contents(const Asn1Element& e) {
    return e.tag == 0 && e.xclass == 0 && !e.constructed() && e.length == 0;
}

// Appends the contents of the parts of a constructed string to out. The parts run over exactly
// `length` bytes from p, or (indefinite) up to the end-of-contents octets within `available` bytes;
// *next receives the position after them.
bool collate(const uint8_t* p, int32_t available, bool indefinite, int32_t length, const Asn1Element& outer,
             int level, CollateBuffer& out, const uint8_t** next) {
    // For a definite length, reaching end finishes the loop. For an indefinite one, end only
    // limits the reads, and the loop finishes at the end-of-contents octets alone. For example, 24
    // 80 04 02 01 02 04 01 03 00 00 collates to 01 02 03, with *next after the final 00.
    const uint8_t* end = p + (indefinite ? available : length);
    for (;;) {
        if (!indefinite && p == end) break;
        Asn1Element part;
        if (!asn1_read_element(p, static_cast<int32_t>(end - p), part, ASN1_F_ASN1_COLLATE_PRIMATIVE)) {
            asn1_error(ASN1_F_ASN1_COLLATE_PRIMATIVE, ERR_R_ASN1_LIB);
            return false;
        }
        // This test must precede the tag comparison, which would otherwise refuse the end marker
        // of an ordinary string. Within a definite length the same two octets get no special
        // treatment.
        if (indefinite && is_end_of_contents(part)) {
            p = part.content;
            break;
        }
        // The outer element is handed down unchanged, so parts at every depth must carry its tag
        // and class.
        if (part.tag != outer.tag || part.xclass != outer.xclass) {
            asn1_error(ASN1_F_ASN1_COLLATE_PRIMATIVE, ASN1_R_WRONG_TAG);
            asn1_error(ASN1_F_ASN1_COLLATE_PRIMATIVE, ERR_R_ASN1_LIB);
            return false;
        }
        if (!part.constructed()) {
            if (!out.append(part.content, part.length)) {
                asn1_error(ASN1_F_ASN1_COLLATE_PRIMATIVE, ERR_R_BUF_LIB);
                return false;
            }
            p = part.content + part.length;
            continue;
        }
        // A constructed part met at level 9 is refused, since 9 + 1 reaches the limit. This bounds
        // the recursion that the input can cause to ten calls.
        if (level + 1 >= kMaxCollateLevel) {
            asn1_error(ASN1_F_ASN1_COLLATE_PRIMATIVE, ASN1_R_NESTING_TOO_DEEP);
            return false;
        }
        // The nested call appends to the same buffer, which keeps the content in input order, and
        // moves p past the nested part, including its end marker if it has one.
        if (!collate(part.content, part.available, part.indefinite(), part.length, outer, level + 1, out, &p))
            return false;
    }
    *next = p;
    return true;
}

// Shared by the public decoders, which pass their own function code for error reports. The tag is
// checked before a target is acquired, so a wrong tag leaves the object in the slot alone, and the
// caller's cursor is handed over only to the final success step.
ASN1_STRING* decode_bytes(ASN1_STRING** slot, const uint8_t** cursor, int32_t max, int32_t tag, int32_t xclass,
                          int function) {
    Asn1Element e;
    if (!asn1_read_element(*cursor, max, e, function)) return nullptr;
    if (e.tag != tag || e.xclass != xclass) {
        asn1_error(function, ASN1_R_WRONG_TAG);
        return nullptr;
    }
    Asn1StringTarget target;
    if (!target.acquire(slot, tag)) return nullptr;
    // Holds for the primitive form; collate replaces it for a constructed one, where an indefinite
    // length gives no usable end.
    const uint8_t* next = e.content + e.length;
    bool stored = false;
    if (!e.constructed()) {
        stored = ASN1_STRING_set_bytes(target.get(), e.content, e.length);
    } else {
        CollateBuffer collated;
        if (!collate(e.content, e.available, e.indefinite(), e.length, e, 0, collated, &next))
            return target.fail();
        // The bytes must be stored inside this block, because the collating buffer is wiped and
        // freed when the block ends.
        stored = ASN1_STRING_set_bytes(target.get(), collated.data(), collated.size());
    }
    if (!stored) {
        asn1_error(function, ERR_R_MALLOC_FAILURE);
        return target.fail();
    }
    // An object reused from the slot may have had another type. For a class other than universal
    // this is just the tag number, so encoding it again takes ASN1_BYTES_ENCODE_DER with the
    // class, not ASN1_STRING_ENCODE_DER.
    target.get()->type = tag;
    return asn1_succeed(slot, target.get(), cursor, next);
}

}  // namespace

ASN1_STRING* d2i_ASN1_bytes(ASN1_STRING** slot, const uint8_t** cursor, int32_t max, int32_t tag,
                            int32_t xclass) {
    return decode_bytes(slot, cursor, max, tag, xclass, ASN1_F_D2I_ASN1_BYTES);
}

ASN1_STRING* d2i_ASN1_OCTET_STRING(ASN1_STRING** slot, const uint8_t** cursor, int32_t max) {
    return decode_bytes(slot, cursor, max, ASN1_TAG_OCTET_STRING, ASN1_CLASS_UNIVERSAL,
                        ASN1_F_D2I_ASN1_OCTET_STRING);
}

// Reads the header only to choose the path and leaves *cursor at the element's start, so the BIT
// STRING decoder can read the same header again.
ASN1_STRING* d2i_ASN1_type_bytes(ASN1_STRING** slot, const uint8_t** cursor, int32_t max, uint32_t type_mask) {
    Asn1Element e;
    if (!asn1_read_element(*cursor, max, e, ASN1_F_D2I_ASN1_TYPE_BYTES)) return nullptr;
    if (e.tag >= 32) {
        asn1_error(ASN1_F_D2I_ASN1_TYPE_BYTES, ASN1_R_TAG_VALUE_TOO_HIGH);
        return nullptr;
    }
    // Only universal strings in their primitive form (a BIT STRING goes to its own decoder).
    const uint32_t bit = ASN1_tag_to_mask(e.tag);
    // Tag 19 has bit 2 and passes a mask of 6, while tag 18 has bit 1 and fails it. A tag without
    // a bit, such as SEQUENCE, fails whatever the mask.
    if (!(bit & type_mask) || e.xclass != ASN1_CLASS_UNIVERSAL ||
        (e.constructed() && e.tag != ASN1_TAG_BIT_STRING)) {
        asn1_error(ASN1_F_D2I_ASN1_TYPE_BYTES, ASN1_R_WRONG_TYPE);
        return nullptr;
    }
    if (e.tag == ASN1_TAG_BIT_STRING) return d2i_ASN1_BIT_STRING(slot, cursor, max);
    Asn1StringTarget target;
    if (!target.acquire(slot, e.tag)) return nullptr;
    if (!ASN1_STRING_set_bytes(target.get(), e.content, e.length)) {
        asn1_error(ASN1_F_D2I_ASN1_TYPE_BYTES, ERR_R_MALLOC_FAILURE);
        return target.fail();
    }
    target.get()->type = e.tag;
    return asn1_succeed(slot, target.get(), cursor, e.content + e.length);
}

// Writes the primitive form. A null value has size 0 and writes nothing, while a value with null
// data is encoded as an empty element: header only.
int32_t ASN1_BYTES_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor, int32_t tag, int32_t xclass) {
    if (!value) return 0;
    const int32_t length = value->data ? value->length : 0;
    const int32_t size = asn1_begin_element(cursor, 0, length, tag, xclass);
    if (size < 0 || !cursor) return size;
    // The cursor now stands behind the header. The copy is skipped for an empty value because its
    // data may be null.
    if (length > 0) std::memcpy(*cursor, value->data, static_cast<size_t>(length));
    *cursor += length;
    return size;
}

int32_t ASN1_STRING_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor) {
    return value ? ASN1_BYTES_ENCODE_DER(value, cursor, value->type, ASN1_CLASS_UNIVERSAL) : 0;
}

// The tag is fixed to OCTET STRING whatever type the value carries, unlike ASN1_STRING_ENCODE_DER,
// which takes the tag from the value.
int32_t ASN1_OCTET_STRING_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor) {
    return ASN1_BYTES_ENCODE_DER(value, cursor, ASN1_TAG_OCTET_STRING, ASN1_CLASS_UNIVERSAL);
}
