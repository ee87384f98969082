// INTEGER, BIT STRING, BOOLEAN and OBJECT IDENTIFIER codecs.
#include <climits>
#include <cstring>

#include "common/mem/mem.h"
#include "crypto/asn1/asn1_local.h"

// Encoders call this with a null cursor to learn the size and with a real one to write the header
// as well. The size returned is that of the whole element, and on -1 nothing has been written.
int32_t asn1_begin_element(uint8_t** cursor, int constructed, int64_t content_length, int32_t tag,
                           int32_t xclass) {
    if (content_length < 0 || content_length > INT32_MAX) return -1;
    const auto length = static_cast<int32_t>(content_length);
    const int32_t size = ASN1_header_size(constructed, length, tag);
    if (size >= 0 && cursor) ASN1_put_header(cursor, constructed, length, tag, xclass);
    return size;
}

Asn1Scratch::Asn1Scratch(size_t size)
    : data_(size ? static_cast<uint8_t*>(MEM_alloc(size)) : nullptr), size_(size) {}
Asn1Scratch::~Asn1Scratch() {
    // The size is kept as a member because wiping needs the full length of the block.
    if (data_) MEM_free_clean(data_, size_);
}

namespace {

// The length test matters because an empty value may have a null data pointer, which memcpy must
// not be given.
void put_bytes(uint8_t** cursor, const uint8_t* bytes, int32_t length) {
    if (length > 0) std::memcpy(*cursor, bytes, static_cast<size_t>(length));
    *cursor += length;
}

// Two's-complement negation of a big-endian byte string, in place.
void negate(uint8_t* bytes, int32_t length) {
    // Inverts every octet and adds 1, carrying from the last octet towards the first: FF 80
    // inverts to 00 7F and becomes 00 80, the magnitude of -128. The same operation turns a
    // magnitude back, so decoder and encoder share it.
    unsigned carry = 1;
    for (int32_t i = length - 1; i >= 0; --i) {
        const unsigned v = static_cast<uint8_t>(~bytes[i]) + carry;
        bytes[i] = static_cast<uint8_t>(v);
        carry = v >> 8;
    }
}

// Leading zero octets of a magnitude.
int32_t leading_zeros(const uint8_t* bytes, int32_t length) {
    // Gives length itself when all octets are zero, and 0 for an empty string.
    int32_t i = 0;
    while (i < length && bytes[i] == 0) ++i;
    return i;
}

}  // namespace

ASN1_STRING* d2i_ASN1_INTEGER(ASN1_STRING** slot, const uint8_t** cursor, int32_t max) {
    // Nothing is acquired until the header has passed, so bad input costs no allocation and leaves
    // the slot's string untouched.
    Asn1Element e;
    if (!asn1_read_primitive(*cursor, max, ASN1_TAG_INTEGER, e, ASN1_F_D2I_ASN1_INTEGER,
                             ASN1_R_EXPECTING_AN_INTEGER))
        return nullptr;
    Asn1StringTarget target;
    if (!target.acquire(slot, ASN1_TAG_INTEGER)) return nullptr;
    const uint8_t* content = e.content;
    int32_t length = e.length;
    bool stored = false;
    int32_t type = ASN1_TAG_INTEGER;
    // The top bit of the first octet is the sign. The length test comes first because there is no
    // octet to look at in empty content.
    if (length > 0 && (content[0] & 0x80)) {
        // Negative: keep the magnitude of the two's-complement value, in the fewest octets.
        type = ASN1_TYPE_NEG_INTEGER;
        // Negation works in place and the input is const, so it needs a copy. If the block cannot
        // be allocated, stored stays false and the shared failure path below handles it.
        Asn1Scratch magnitude(static_cast<size_t>(length));
        if (magnitude) {
            std::memcpy(magnitude.data(), content, static_cast<size_t>(length));
            negate(magnitude.data(), length);
            const int32_t skip = leading_zeros(magnitude.data(), length);
            stored = ASN1_STRING_set_bytes(target.get(), magnitude.data() + skip, length - skip);
        }
    } else {
        // One leading zero serves only to keep the sign bit clear, so it is not stored: 00 80 is
        // kept as 80. A single 00 stays, because it is the value zero.
        if (length > 1 && content[0] == 0) {
            ++content;
            --length;
        }
        stored = ASN1_STRING_set_bytes(target.get(), content, length);
    }
    if (!stored) {
        asn1_error(ASN1_F_D2I_ASN1_INTEGER, ERR_R_MALLOC_FAILURE);
        // Releases the string only if it was made here; one from the caller's slot stays with the
        // caller.
        return target.fail();
    }
    // The type carries the sign, since the stored bytes are a magnitude. A reused string may have
    // held the other sign, so it is set on each decode.
    target.get()->type = type;
    // The end is taken from e, because content and length may have been moved past a leading zero.
    return asn1_succeed(slot, target.get(), cursor, e.content + e.length);
}

// Gives the element size, 0 for a null value and -1 when it does not fit. With a null cursor
// nothing is written.
int32_t ASN1_INTEGER_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor) {
    if (!value) return 0;
    const int32_t skip = leading_zeros(value->data, value->length);
    const uint8_t* magnitude = value->data + skip;
    const int32_t n = value->length - skip;
    // This case must go first, as magnitude[0] below is read only on the assumption that n is at
    // least 1.
    if (value->type == ASN1_TYPE_NEG_INTEGER && n == 0) {
        // Minus zero is zero.
        const int32_t size = asn1_begin_element(cursor, 0, 1, ASN1_TAG_INTEGER, 0);
        if (cursor) *(*cursor)++ = 0;
        return size;
    }
    if (value->type != ASN1_TYPE_NEG_INTEGER) {
        // The bytes as held; an empty value is one zero octet, a set top bit gets a zero in front.
        const bool pad = value->length == 0 || (value->data[0] & 0x80);
        const int32_t size = asn1_begin_element(cursor, 0, int64_t{value->length} + pad, ASN1_TAG_INTEGER, 0);
        if (size < 0 || !cursor) return size;
        if (pad) *(*cursor)++ = 0;
        put_bytes(cursor, value->data, value->length);
        return size;
    }
    // Two's complement of the magnitude in n octets reads as negative unless the magnitude exceeds
    // 2^(8n-1); then 0xFF goes in front.
    bool above_half = magnitude[0] > 0x80;
    // Only a first octet of exactly 0x80 needs the rest examined. Magnitude 80 negates to 80,
    // which is -128 in one octet; 80 01 negates to 7F FF, which would read as positive, so it is
    // written as FF 7F FF.
    for (int32_t i = 1; !above_half && magnitude[0] == 0x80 && i < n; ++i) above_half = magnitude[i] != 0;
    const int32_t size = asn1_begin_element(cursor, 0, int64_t{n} + above_half, ASN1_TAG_INTEGER, 0);
    if (size < 0 || !cursor) return size;
    if (above_half) *(*cursor)++ = 0xff;
    // put_bytes moves the cursor on, so the start is remembered. The negation is then done in the
    // output, which leaves the const value unchanged.
    uint8_t* written = *cursor;
    put_bytes(cursor, magnitude, n);
    negate(written, n);
    return size;
}

ASN1_STRING* d2i_ASN1_BIT_STRING(ASN1_STRING** slot, const uint8_t** cursor, int32_t max) {
    Asn1Element e;
    if (!asn1_read_primitive(*cursor, max, ASN1_TAG_BIT_STRING, e, ASN1_F_D2I_ASN1_BIT_STRING,
                             ASN1_R_EXPECTING_A_BIT_STRING))
        return nullptr;
    // Even an empty bit string has one content octet, the count of unused bits, which is read
    // below.
    if (e.length < 1) {
        asn1_error(ASN1_F_D2I_ASN1_BIT_STRING, ASN1_R_STRING_TOO_SHORT);
        return nullptr;
    }
    Asn1StringTarget target;
    if (!target.acquire(slot, ASN1_TAG_BIT_STRING)) return nullptr;
    ASN1_STRING* s = target.get();
    const int unused = e.content[0] & 0x07;
    const int32_t length = e.length - 1;
    // With no data octets the string ends up with null data and length 0, a state the encoder
    // accepts. The wipe covers length + 1 bytes because the buffer includes a terminating zero.
    if (length == 0) {
        if (s->data) MEM_free_clean(s->data, static_cast<size_t>(s->length) + 1);
        s->data = nullptr;
        s->length = 0;
    } else if (!ASN1_STRING_set_bytes(s, e.content + 1, length)) {
        asn1_error(ASN1_F_D2I_ASN1_BIT_STRING, ERR_R_MALLOC_FAILURE);
        return target.fail();
    } else {
        // Clears the unused low bits so that they do not become part of the value: with unused = 3
        // the mask is F8, and a last octet of FF is stored as F8.
        s->data[length - 1] &= static_cast<uint8_t>(0xff << unused);
    }
    s->type = ASN1_TAG_BIT_STRING;
    // The unused-bit count lives in the low bits of flags, and ASN1_STRING_FLAG_BITS_LEFT marks it
    // as valid. The encoder ignores the count without that mark.
    s->flags = ASN1_STRING_FLAG_BITS_LEFT | unused;
    return asn1_succeed(slot, s, cursor, e.content + e.length);
}

int32_t ASN1_BIT_STRING_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor) {
    if (!value) return 0;
    // Null data counts as empty whatever length says, which keeps put_bytes from reading through
    // it.
    const int32_t length = value->data ? value->length : 0;
    const int unused = (length > 0 && (value->flags & ASN1_STRING_FLAG_BITS_LEFT)) ? value->flags & 0x07 : 0;
    const int32_t size = asn1_begin_element(cursor, 0, int64_t{length} + 1, ASN1_TAG_BIT_STRING, 0);
    if (size < 0 || !cursor) return size;
    *(*cursor)++ = static_cast<uint8_t>(unused);
    put_bytes(cursor, value->data, length);
    // The cursor now stands just past the last octet, so index -1 masks the written copy and not
    // the const value.
    if (length > 0) (*cursor)[-1] &= static_cast<uint8_t>(0xff << unused);
    return size;
}

// Returns the content octet, 0 to 255, so failure has to be -1 rather than 0, which is a valid
// false.
int d2i_ASN1_BOOLEAN(int* slot, const uint8_t** cursor, int32_t max) {
    Asn1Element e;
    if (!asn1_read_primitive(*cursor, max, ASN1_TAG_BOOLEAN, e, ASN1_F_D2I_ASN1_BOOLEAN,
                             ASN1_R_EXPECTING_A_BOOLEAN))
        return -1;
    if (e.length != 1) {
        asn1_error(ASN1_F_D2I_ASN1_BOOLEAN, ASN1_R_BOOLEAN_IS_WRONG_LENGTH);
        return -1;
    }
    const int value = e.content[0];
    if (slot) *slot = value;
    *cursor = e.content + 1;
    return value;
}

int32_t ASN1_BOOLEAN_ENCODE_DER(int value, uint8_t** cursor) {
    // The size is fixed at 3, so the header is written directly. A null cursor only asks for that
    // size.
    if (cursor) {
        uint8_t* p = *cursor;
        p[0] = ASN1_TAG_BOOLEAN;
        p[1] = 1;
        p[2] = static_cast<uint8_t>(value);
        *cursor = p + 3;
    }
    return 3;
}

ASN1_OBJECT* d2i_ASN1_OBJECT(ASN1_OBJECT** slot, const uint8_t** cursor, int32_t max) {
    Asn1Element e;
    if (!asn1_read_primitive(*cursor, max, ASN1_TAG_OBJECT, e, ASN1_F_D2I_ASN1_OBJECT,
                             ASN1_R_EXPECTING_AN_OBJECT))
        return nullptr;
    // A body must hold at least one subidentifier, and its last octet must end one.
    if (e.length < 1 || (e.content[e.length - 1] & 0x80)) {
        asn1_error(ASN1_F_D2I_ASN1_OBJECT, ASN1_R_INVALID_OBJECT_ENCODING);
        return nullptr;
    }
    // Only an allocated record is reused, and only a body buffer it owns is written into: a row of
    // the object table, or a body borrowed from one, stays as it is.
    ASN1_OBJECT* object = (slot && *slot && ((*slot)->flags & ASN1_OBJECT_FLAG_DYNAMIC)) ? *slot : nullptr;
    const bool created = object == nullptr;
    if (created && !(object = ASN1_OBJECT_new())) return nullptr;
    // A body is overwritten in place only if it is owned and long enough. The recorded length is
    // the only known capacity, so after a shorter body is stored, a longer one gets a new buffer.
    const bool reuse_body = (object->flags & ASN1_OBJECT_FLAG_DYNAMIC_DATA) && object->data &&
                            object->length >= e.length;
    if (reuse_body) {
        std::memcpy(const_cast<uint8_t*>(object->data), e.content, static_cast<size_t>(e.length));
    } else {
        auto* body = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(e.length)));
        if (!body) {
            asn1_error(ASN1_F_D2I_ASN1_OBJECT, ERR_R_MALLOC_FAILURE);
            if (created) ASN1_OBJECT_release(object);
            return nullptr;
        }
        std::memcpy(body, e.content, static_cast<size_t>(e.length));
        // The old body is freed only once its replacement exists, so a failed allocation leaves a
        // reused object as it was.
        if (object->flags & ASN1_OBJECT_FLAG_DYNAMIC_DATA) MEM_free(const_cast<uint8_t*>(object->data));
        object->data = body;
        object->flags |= ASN1_OBJECT_FLAG_DYNAMIC_DATA;
    }
    object->length = e.length;
    // The names described the old body. They are freed only if the object owns them, and the flag
    // is cleared so that they are not freed twice.
    if (object->flags & ASN1_OBJECT_FLAG_DYNAMIC_STRINGS) {
        MEM_free(const_cast<char*>(object->short_name));
        MEM_free(const_cast<char*>(object->long_name));
        object->flags &= ~ASN1_OBJECT_FLAG_DYNAMIC_STRINGS;
    }
    object->short_name = object->long_name = nullptr;
    // The body changed, so an identifier found for the old body no longer holds.
    object->nid = 0;
    return asn1_succeed(slot, object, cursor, e.content + e.length);
}

int32_t ASN1_OBJECT_ENCODE_DER(const ASN1_OBJECT* object, uint8_t** cursor) {
    // An object without a body yields 0 and writes nothing, which differs from the -1 given for a
    // size that does not fit.
    if (!object || !object->data || object->length <= 0) return 0;
    const int32_t size = asn1_begin_element(cursor, 0, object->length, ASN1_TAG_OBJECT, 0);
    if (size < 0 || !cursor) return size;
    put_bytes(cursor, object->data, object->length);
    return size;
}
