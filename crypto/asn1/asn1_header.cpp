// Element headers: reading and writing identifier and length octets, and element sizes.
#include <climits>

#include "crypto/asn1/asn1_local.h"

namespace {

// Number of base-128 digits of a tag number written in the high-tag form.
int tag_digits(uint32_t tag) {
    // Zero still takes one digit, so the count starts at 1: 127 gives 1, 128 gives 2.
    int n = 1;
    while (tag >>= 7) ++n;
    return n;
}

// Number of octets of a length in the long form.
int length_octets(uint32_t length) {
    int n = 1;
    while (length >>= 8) ++n;
    return n;
}

}  // namespace

// Gives 1 on success and 0 on failure; on failure neither the cursor nor the outputs change. The
// length is not compared with the content bytes that follow, so callers such as asn1_read_element
// must do that.
int ASN1_read_length(const uint8_t** cursor, int* indefinite, int32_t* length, int32_t max) {
    if (!cursor || !*cursor || max < 1) return 0;
    const uint8_t* p = *cursor;
    const uint8_t first = *p++;
    if (first == 0x80) {
        *indefinite = 1;
        *length = 0;
    } else if (first < 0x80) {
        *indefinite = 0;
        *length = first;
    } else {
        const int octets = first & 0x7f;
        // Both limits are tested before the loop reads: value holds at most four octets, and max -
        // 1 is what is left after the first octet. For 0x82 0x01 0x2C, octets is 2 and the loop
        // gives 300.
        if (octets > 4 || octets > max - 1) return 0;
        uint32_t value = 0;
        for (int i = 0; i < octets; ++i) value = value << 8 | *p++;
        // Four octets can reach 0xFFFFFFFF; the cast below needs a value that fits a non-negative
        // int32_t.
        if (value > static_cast<uint32_t>(INT32_MAX)) return 0;
        *indefinite = 0;
        *length = static_cast<int32_t>(value);
    }
    *cursor = p;
    return 1;
}

// The result is a set of flags, and 0 is a good result (primitive, definite length), so callers
// test the ASN1_HEADER_ERROR bit. The outputs and the cursor are written only on success. The
// content length may still run past max; that check is left to the caller.
int ASN1_get_object(const uint8_t** cursor, int32_t* length, int32_t* tag, int32_t* xclass, int32_t max) {
    if (!cursor || !*cursor || max < 1) {
        asn1_error(ASN1_F_ASN1_GET_OBJECT, ASN1_R_HEADER_TOO_LONG);
        return ASN1_HEADER_ERROR;
    }
    const uint8_t* p = *cursor;
    const uint8_t* end = p + max;
    const uint8_t identifier = *p++;
    const int constructed = identifier & ASN1_HEADER_CONSTRUCTED;
    uint32_t number = identifier & 0x1f;
    bool ok = true;
    if (number == 0x1f) {
        // High-tag form: base-128 digits, most significant first; the tag must fit 31 bits.
        number = 0;
        for (;;) {
            // The limit is 0xFFFFFF, the largest number that still fits 31 bits after a shift by 7
            // and one more digit. It is tested before the shift, because afterwards the lost high
            // bits could not be seen.
            if (p == end || number > (static_cast<uint32_t>(INT32_MAX) >> 7)) {
                ok = false;
                break;
            }
            const uint8_t digit = *p++;
            number = number << 7 | (digit & 0x7f);
            if (!(digit & 0x80)) break;
        }
    }
    int indefinite = 0;
    int32_t content_length = 0;
    // Indefinite length is only for constructed elements.
    if (!ok || p == end ||
        !ASN1_read_length(&p, &indefinite, &content_length, static_cast<int32_t>(end - p)) ||
        (indefinite && !constructed)) {
        asn1_error(ASN1_F_ASN1_GET_OBJECT, ASN1_R_HEADER_TOO_LONG);
        return ASN1_HEADER_ERROR;
    }
    *cursor = p;
    *length = content_length;
    *tag = static_cast<int32_t>(number);
    *xclass = identifier & 0xc0;
    // constructed is the masked identifier bit itself, so it can go straight into the flags.
    return constructed | (indefinite ? ASN1_HEADER_INDEFINITE : 0);
}

// No room is checked here; the caller sizes the buffer beforehand, for instance with
// ASN1_header_size.
void ASN1_put_length(uint8_t** cursor, int32_t length) {
    uint8_t* p = *cursor;
    if (length < 0x80) {
        *p++ = static_cast<uint8_t>(length);
    } else {
        // The first octet carries the count of length octets that follow: 300 needs n = 2 and is
        // written as 0x82 0x01 0x2C.
        const int n = length_octets(static_cast<uint32_t>(length));
        *p++ = static_cast<uint8_t>(0x80 | n);
        for (int i = n - 1; i >= 0; --i) *p++ = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
    }
    *cursor = p;
}

void ASN1_put_header(uint8_t** cursor, int constructed, int32_t length, int32_t tag, int32_t xclass) {
    uint8_t* p = *cursor;
    const uint8_t identifier = static_cast<uint8_t>((xclass & 0xc0) | (constructed ? ASN1_HEADER_CONSTRUCTED : 0));
    if (tag <= 30) {
        *p++ = static_cast<uint8_t>(identifier | (tag & 0x1f));
    } else {
        *p++ = static_cast<uint8_t>(identifier | 0x1f);
        // Most significant digit first, with the top bit set on each digit except the last: tag
        // 201 becomes 0x81 0x49. This is the form the loop in ASN1_get_object reads back.
        for (int i = tag_digits(static_cast<uint32_t>(tag)) - 1; i >= 0; --i)
            *p++ = static_cast<uint8_t>((static_cast<uint32_t>(tag) >> (7 * i) & 0x7f) | (i ? 0x80 : 0));
    }
    // A constructed value of 2 asks for indefinite length, but takes effect only with length 0;
    // with another length the header is definite. The closing end-of-contents octets are left to
    // the caller.
    if (constructed == 2 && length == 0) {
        *p++ = 0x80;
        *cursor = p;
        return;
    }
    *cursor = p;
    ASN1_put_length(cursor, length);
}

// Gives the size of the whole element, content included: 300 content bytes under tag 16 make 300 +
// 2 + 2 = 304. A result of -1 means a negative argument or a total beyond 31 bits.
int32_t ASN1_header_size(int constructed, int32_t length, int32_t tag) {
    if (length < 0 || tag < 0) return -1;
    // The sum is kept in 64 bits because a length near INT32_MAX would overflow 32. The 2 covers
    // the identifier octet and the first length octet, so the lines below add only what goes
    // beyond those.
    int64_t size = int64_t{length} + 2;
    if (tag > 30) size += tag_digits(static_cast<uint32_t>(tag));
    if (length >= 0x80) size += length_octets(static_cast<uint32_t>(length));
    // Counts the two end-of-contents octets, which ASN1_put_header does not write.
    if (constructed == 2 && length == 0) size += 2;
    return size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

bool asn1_read_element(const uint8_t* p, int32_t max, Asn1Element& element, int function) {
    const uint8_t* q = p;
    // The header is read into a local, so the caller's element changes only on success.
    Asn1Element e;
    e.header_flags = ASN1_get_object(&q, &e.length, &e.tag, &e.xclass, max);
    if (e.header_flags & ASN1_HEADER_ERROR) {
        asn1_error(function, ASN1_R_BAD_OBJECT_HEADER);
        return false;
    }
    e.content = q;
    e.available = max - static_cast<int32_t>(q - p);
    // An indefinite element reports length 0, so there is nothing to compare; its end has to be
    // found by walking the content, as asn1_element_size does.
    if (!e.indefinite() && e.length > e.available) {
        asn1_error(function, ASN1_R_BAD_OBJECT_HEADER);
        return false;
    }
    element = e;
    return true;
}

// The element is overwritten as soon as its header reads well, even if the tag test then fails.
// Refusing constructed elements also rules out indefinite length, so on success length is the true
// content size and lies within the input.
bool asn1_read_primitive(const uint8_t* p, int32_t max, int32_t tag, Asn1Element& element, int function,
                         int wrong_tag_reason) {
    if (!asn1_read_element(p, max, element, function)) return false;
    if (element.tag != tag || element.xclass != ASN1_CLASS_UNIVERSAL || element.constructed()) {
        asn1_error(function, wrong_tag_reason);
        return false;
    }
    return true;
}

int32_t asn1_element_size(const uint8_t* p, int32_t max) {
    // Walks iteratively: depth counts the indefinite-length elements whose end-of-contents octets are
    // still owed; definite-length elements are stepped over whole.
    const uint8_t* const start = p;
    const uint8_t* const end = p + max;
    int depth = 0;  // indefinite elements still open
    do {
        const uint8_t* q = p;
        int32_t length = 0, tag = 0, xclass = 0;
        const int flags = ASN1_get_object(&q, &length, &tag, &xclass, static_cast<int32_t>(end - p));
        if (flags & ASN1_HEADER_ERROR) return -1;
        if (flags & ASN1_HEADER_INDEFINITE) {
            if (++depth > kAsn1MaxNesting) return -1;
            p = q;
            // In a do-while this jumps to the condition, which holds because depth was just
            // raised.
            continue;
        }
        // Compares with the bytes left instead of first forming q + length, which could point
        // beyond the buffer.
        if (length > end - q) return -1;
        p = q + length;
        // End-of-contents octets read as a primitive element of tag 0 and length 0. For 30 80 02
        // 01 05 00 00, depth goes to 1 after two bytes, the integer is stepped over to offset 5,
        // and 00 00 brings depth back to 0, giving size 7.
        if (depth > 0 && tag == 0 && xclass == 0 && !(flags & ASN1_HEADER_CONSTRUCTED) && length == 0) --depth;
    } while (depth > 0);
    const int64_t size = p - start;
    return size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}
