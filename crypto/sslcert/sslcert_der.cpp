// The slot layer's DER header reader: identifier (with the base-128 form of high tag numbers), length
// in short, long or indefinite form, and the content, which must lie inside the input.
#include <cstring>

#include "crypto/sslcert/sslcert.h"

int SSLCERT_read_der_header(SSLCERT_DER_HEADER* record, const uint8_t* bytes, uint32_t length) {
    if (!record || !bytes || length < 2) return SSLCERT_DER_TOO_SHORT;
    uint32_t at = 0;
    const uint8_t first = bytes[at++];
    uint8_t identifier = first & 0xE0;
    uint32_t tag = first & 0x1F;
    if (tag == 0x1F) {
        // High tag number: base-128 digits, most significant first, bit 7 set on all but the last.
        tag = 0;
        uint32_t shift = 0;
        for (;;) {
            if (at >= length) return SSLCERT_DER_TOO_SHORT;
            const uint8_t digit = bytes[at++];
            tag |= digit & 0x7F;
            if (!(digit & 0x80)) break;
            tag <<= 7;
            shift += 7;
            if (shift > 32) return SSLCERT_DER_TAG_TOO_LARGE;
        }
    }
    if (at >= length) return SSLCERT_DER_TOO_SHORT;
    const uint8_t length_octet = bytes[at++];
    uint32_t content_length = 0;
    uint8_t flags = 0;
    if (length_octet < 0x80) {
        content_length = length_octet;
    } else if (length_octet == 0x80) {
        identifier |= SSLCERT_DER_INDEFINITE;
        if (!(first & 0x20)) flags |= SSLCERT_DER_PRIMITIVE_INDEFINITE;
    } else {
        const uint32_t count = length_octet & 0x7F;
        if (count > 4) return SSLCERT_DER_LENGTH_TOO_LONG;
        // The length octets and at least one further octet must be inside the input.
        if (count >= length - at) return SSLCERT_DER_TOO_SHORT;
        for (uint32_t i = 0; i < count; ++i) content_length = content_length << 8 | bytes[at++];
    }
    // The content must be there: a length is never taken past the end of the input.
    if (content_length > length - at) return SSLCERT_DER_TOO_SHORT;

    *record = SSLCERT_DER_HEADER{};
    record->content_length = content_length;
    record->content = bytes + at;
    record->header_length = static_cast<uint8_t>(at);
    std::memcpy(record->header, bytes, at < sizeof record->header ? at : sizeof record->header);
    record->tag = tag;
    record->identifier = identifier;
    record->flags = flags;
    return SSLCERT_DER_OK;
}
