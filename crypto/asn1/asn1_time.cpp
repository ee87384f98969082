// UTCTime and GeneralizedTime: the decoder, the encoder and the syntax checks it applies.
#include "common/time/calendar.h"
#include "crypto/asn1/asn1_local.h"

using time_calendar::FieldReader;

namespace {

// After the date and clock fields: an optional fraction (GeneralizedTime only), then 'Z' as the last
// character, an offset ending the text, or the end of the text.
bool zone_ok(FieldReader& r) {
    int64_t offset = 0;
    return r.zone(false, offset) != FieldReader::Zone::kBad;
}

bool utctime_ok(const char* text, int32_t length) {
    if (length < 11) return false;
    FieldReader r(text, static_cast<uint64_t>(length));
    int v = 0;
    if (!r.number(2, 0, 99, v) || !r.number(2, 1, 12, v) || !r.number(2, 1, 31, v) || !r.number(2, 0, 23, v) ||
        !r.number(2, 0, 59, v))
        return false;
    const bool seconds_left_out = r.next_is('+') || r.next_is('-') || r.next_is('Z');
    if (!seconds_left_out && !r.number(2, 0, 59, v)) return false;
    return zone_ok(r);
}

bool gentime_ok(const char* text, int32_t length) {
    if (length < 14) return false;
    FieldReader r(text, static_cast<uint64_t>(length));
    int v = 0;
    if (!r.number(2, 0, 99, v) || !r.number(2, 0, 99, v) || !r.number(2, 1, 12, v) || !r.number(2, 1, 31, v) ||
        !r.number(2, 0, 23, v) || !r.number(2, 0, 59, v) || !r.number(2, 0, 59, v))
        return false;
    int milliseconds = 0;
    r.fraction(milliseconds);
    return zone_ok(r);
}

const char* text_of(const ASN1_STRING* value) { return reinterpret_cast<const char*>(value->data); }

}  // namespace

int ASN1_UTCTIME_syntax_ok(const ASN1_STRING* value) {
    return value && value->type == ASN1_TAG_UTCTIME && value->data && utctime_ok(text_of(value), value->length);
}

int ASN1_GENTIME_syntax_ok(const ASN1_STRING* value) {
    return value && value->type == ASN1_TAG_GENERALIZEDTIME && value->data &&
           gentime_ok(text_of(value), value->length);
}

ASN1_STRING* d2i_ASN1_UTCTIME(ASN1_STRING** slot, const uint8_t** cursor, int32_t max) {
    // Another tag fails quietly; the caller reports it.
    const bool generalized = max > 0 && *cursor && **cursor == ASN1_TAG_GENERALIZEDTIME;
    if (!generalized && (max < 1 || !*cursor || **cursor != ASN1_TAG_UTCTIME)) return nullptr;
    const int function = generalized ? ASN1_F_D2I_ASN1_GENERALIZEDTIME : ASN1_F_D2I_ASN1_UTCTIME;
    const int32_t tag = generalized ? ASN1_TAG_GENERALIZEDTIME : ASN1_TAG_UTCTIME;
    Asn1Element e;
    if (!asn1_read_primitive(*cursor, max, tag, e, function, ASN1_R_WRONG_TAG)) return nullptr;
    // The text is checked where it lies, before anything in the slot changes.
    const char* text = reinterpret_cast<const char*>(e.content);
    if (!(generalized ? gentime_ok(text, e.length) : utctime_ok(text, e.length))) {
        asn1_error(function, ASN1_R_INVALID_TIME_FORMAT);
        return nullptr;
    }
    Asn1StringTarget target;
    if (!target.acquire(slot, tag)) return nullptr;
    if (!ASN1_STRING_set_bytes(target.get(), e.content, e.length)) {
        asn1_error(function, ERR_R_MALLOC_FAILURE);
        return target.fail();
    }
    target.get()->type = tag;
    return asn1_succeed(slot, target.get(), cursor, e.content + e.length);
}

int32_t ASN1_TIME_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor) {
    if (!value || (value->type != ASN1_TAG_UTCTIME && value->type != ASN1_TAG_GENERALIZEDTIME)) return 0;
    return ASN1_BYTES_ENCODE_DER(value, cursor, value->type, ASN1_CLASS_UNIVERSAL);
}
