// ASN1_TYPE: a value of any of the types an algorithm parameter or attribute may carry.
#include <cstring>

#include "crypto/asn1/asn1_local.h"

namespace {

// A whole SEQUENCE or SET, header included, kept as bytes.
ASN1_STRING* decode_whole_element(const uint8_t** cursor, int32_t max, int32_t tag) {
    // A negative size means the element could not be measured within max bytes. Stopping here also
    // keeps that size away from ASN1_STRING_set_bytes, which takes a negative length as a request
    // to call strlen.
    const int32_t size = asn1_element_size(*cursor, max);
    if (size < 0) {
        asn1_error(ASN1_F_D2I_ASN1_TYPE, ASN1_R_TOO_LONG);
        return nullptr;
    }
    ASN1_STRING* string = ASN1_STRING_type_new(tag);
    if (!string) return nullptr;
    if (!ASN1_STRING_set_bytes(string, *cursor, size)) {
        ASN1_STRING_release(string);
        return nullptr;
    }
    string->type = tag;
    *cursor += size;
    return string;
}

// The value of the element at the cursor, by its tag; false on failure.
bool decode_value(const uint8_t** cursor, int32_t max, const Asn1Element& e, int32_t& type, void*& value) {
    // Work on a copy, so that *cursor moves only once a value has been decoded and stays put on
    // failure.
    const uint8_t* p = *cursor;
    type = e.tag;
    value = nullptr;
    switch (e.tag) {
        case ASN1_TAG_INTEGER: {
            ASN1_STRING* integer = d2i_ASN1_INTEGER(nullptr, &p, max);
            // The string's own type replaces the tag, so that ASN1_TYPE_NEG_INTEGER can reach the
            // record; encoding and clearing accept both integer types.
            if (integer) type = integer->type;
            value = integer;
            break;
        }
        case ASN1_TAG_BIT_STRING: value = d2i_ASN1_BIT_STRING(nullptr, &p, max); break;
        case ASN1_TAG_OCTET_STRING: value = d2i_ASN1_OCTET_STRING(nullptr, &p, max); break;
        case ASN1_TAG_OBJECT: value = d2i_ASN1_OBJECT(nullptr, &p, max); break;
        case ASN1_TAG_UTCTIME: value = d2i_ASN1_UTCTIME(nullptr, &p, max); break;
        case ASN1_TAG_SEQUENCE:
        case ASN1_TAG_SET: value = decode_whole_element(&p, max, e.tag); break;
        case ASN1_TAG_NULL:
            // A NULL must be primitive and empty, 05 00 in DER. It returns from inside the switch
            // with value still null, because the test after the switch takes a null value for a
            // failed decode.
            if (e.constructed() || e.length != 0) {
                asn1_error(ASN1_F_D2I_ASN1_TYPE, ASN1_R_BAD_OBJECT_HEADER);
                return false;
            }
            *cursor = e.content;
            return true;
        case ASN1_TAG_PRINTABLESTRING:
        case ASN1_TAG_T61STRING:
        case ASN1_TAG_IA5STRING:
        case ASN1_TAG_GENERALSTRING:
        case ASN1_TAG_UNIVERSALSTRING:
        case ASN1_TAG_BMPSTRING: value = d2i_ASN1_type_bytes(nullptr, &p, max, ASN1_tag_to_mask(e.tag)); break;
        default:
            asn1_error(ASN1_F_D2I_ASN1_TYPE, ASN1_R_BAD_TYPE);
            return false;
    }
    if (!value) return false;
    *cursor = p;
    return true;
}

}  // namespace

// Decodes the value completely before touching any record, so a failed decode leaves an existing
// *slot with its old value.
ASN1_TYPE* d2i_ASN1_TYPE(ASN1_TYPE** slot, const uint8_t** cursor, int32_t max) {
    Asn1Element e;
    if (!asn1_read_element(*cursor, max, e, ASN1_F_D2I_ASN1_TYPE)) return nullptr;
    if (e.xclass != ASN1_CLASS_UNIVERSAL) {
        asn1_error(ASN1_F_D2I_ASN1_TYPE, ASN1_R_BAD_TYPE);
        return nullptr;
    }
    // The header read above only served to choose the decoder; p starts again at the header
    // because the decoders take the whole element.
    const uint8_t* p = *cursor;
    int32_t type = 0;
    void* value = nullptr;
    if (!decode_value(&p, max, e, type, value)) return nullptr;
    ASN1_TYPE* record = slot && *slot ? *slot : ASN1_TYPE_new();
    if (!record) {
        // No record exists to own the decoded value, so a temporary one on the stack lets
        // ASN1_TYPE_clear pick the release that fits the type.
        ASN1_TYPE probe{type, {value}};
        ASN1_TYPE_clear(&probe);
        return nullptr;
    }
    // A reused record gives up its old value here; a new one has type -1, for which nothing is
    // released.
    ASN1_TYPE_clear(record);
    record->type = type;
    record->value.ptr = value;
    return asn1_succeed(slot, record, cursor, p);
}

// With a null cursor nothing is written in the NULL, SEQUENCE and SET cases and only the size is
// returned, so a caller can measure first and write second.
int32_t ASN1_TYPE_ENCODE_DER(const ASN1_TYPE* value, uint8_t** cursor) {
    if (!value) return 0;
    switch (value->type) {
        case ASN1_TAG_INTEGER:
        case ASN1_TYPE_NEG_INTEGER: return ASN1_INTEGER_ENCODE_DER(value->value.string, cursor);
        case ASN1_TAG_BIT_STRING: return ASN1_BIT_STRING_ENCODE_DER(value->value.string, cursor);
        case ASN1_TAG_OCTET_STRING: return ASN1_OCTET_STRING_ENCODE_DER(value->value.string, cursor);
        case ASN1_TAG_OBJECT: return ASN1_OBJECT_ENCODE_DER(value->value.object, cursor);
        case ASN1_TAG_UTCTIME: return ASN1_TIME_ENCODE_DER(value->value.string, cursor);
        case ASN1_TAG_NULL:
            if (cursor) {
                (*cursor)[0] = ASN1_TAG_NULL;
                (*cursor)[1] = 0;
                *cursor += 2;
            }
            return 2;
        case ASN1_TAG_SEQUENCE:
        case ASN1_TAG_SET: {
            const ASN1_STRING* kept = value->value.string;
            // The kept bytes already begin with their own header and go out unchanged: 30 03 02 01
            // 05 writes and returns 5 bytes.
            if (!kept || !kept->data) return 0;
            if (cursor) {
                std::memcpy(*cursor, kept->data, static_cast<size_t>(kept->length));
                *cursor += kept->length;
            }
            return kept->length;
        }
        case ASN1_TAG_PRINTABLESTRING:
        case ASN1_TAG_T61STRING:
        case ASN1_TAG_IA5STRING:
        case ASN1_TAG_GENERALSTRING:
        case ASN1_TAG_UNIVERSALSTRING:
        case ASN1_TAG_BMPSTRING: return ASN1_STRING_ENCODE_DER(value->value.string, cursor);
        // Types -1 (new record) and 0 (cleared record) end here and encode to nothing.
        default: return 0;
    }
}
