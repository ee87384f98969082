/*
 * Wraps contents bytes in a chosen tag and converts, normalises and compares calendar times for
 * the extension codecs. The time functions work through GeneralizedTime text: comparing encodes
 * both times to text and parses them back, which applies their zone offsets, before the fields are
 * compared from year to second.
 */
#include "sigilo/toolkit/extutil.h"

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/derbuild.h"

int extRetag(ToolkitCtx* ctx, const cc_bytes* contents, int32_t tagNumber, uint32_t tagClass,
             ListObj* list) {
    // Null data is accepted when the length is 0, which gives an element with empty contents.
    if (!contents || (!contents->data && contents->length)) {
        return toolkitLogError(ctx, tkErrNullArgument, tkSeverityError, "extutil", __LINE__, "value");
    }
    uint32_t size = 0;
    // Called with no buffer to learn the size, then again below to write into a block of that
    // size.
    int status = asn1PutTLV(ctx, tagNumber, tagClass, contents->data, contents->length, 0, nullptr, &size);
    if (status) return toolkitLogError(ctx, status, tkSeverityError, "extutil", __LINE__);
    cc_bytes element{static_cast<uint8_t*>(cc_mem_alloc(size)), size};
    if (!element.data) return toolkitLogError(ctx, tkErrMemory, tkSeverityError, "extutil", __LINE__);
    status = asn1PutTLV(ctx, tagNumber, tagClass, contents->data, contents->length, size, element.data,
                        &element.length);
    if (status) {
        toolkitBytesFree(&element);
        return toolkitLogError(ctx, status, tkSeverityError, "extutil", __LINE__);
    }
    status = listObjAddBytes(list, &element, nullptr);
    toolkitBytesFree(&element);
    return status;
}

int calendarTimeEncode(const Asn1Calendar* calendar, cc_bytes* text) {
    if (!calendar || !text) return tkErrNullArgument;
    uint8_t* element = nullptr;
    uint32_t length = 0;
    // The encoder returns a whole element (universal tag 24), but callers put the text under tags
    // of their own, so the header is stripped and the contents are copied out.
    const int status = asn1EncodeGeneralizedTime(nullptr, 24, asn1ClassUniversal, calendar, &element,
                                                 &length);
    if (status) return status;
    DerElement e{};
    int result = derRead(&e, element, length);
    if (!result) {
        text->data = static_cast<uint8_t*>(toolkitAllocCopy(e.contents.data, e.contents.length));
        text->length = e.contents.length;
        if (!text->data) result = tkErrMemory;
    }
    cc_mem_free(element);
    return result;
}

int calendarTimeDecode(const uint8_t* text, uint32_t length, Asn1Calendar* calendar) {
    if (!calendar) return tkErrNullArgument;
    if (!text || length == 0) return tkErrBadEncoding;
    Asn1Calendar parsed{};
    // Parsed into a local, so the caller's calendar is unchanged on failure.
    if (generalizedTimeTextToCalendar(nullptr, text, length, &parsed)) return tkErrInputMissing;
    *calendar = parsed;
    return 0;
}

namespace {

// A calendar time with its zone offset applied (through its text).
int normalised(const Asn1Calendar* in, Asn1Calendar* out) {
    cc_bytes text{};
    int status = calendarTimeEncode(in, &text);
    if (!status) status = calendarTimeDecode(text.data, text.length, out);
    toolkitBytesFree(&text);
    return status;
}

}  // namespace

int calendarTimeCompare(const Asn1Calendar* a, const Asn1Calendar* b) {
    Asn1Calendar x = *a, y = *b;
    // If one side cannot be normalised, both go back to their original fields; a UTC time must not
    // be compared with a local one.
    if (normalised(a, &x) || normalised(b, &y)) {
        x = *a;
        y = *b;
    }
    const int fields[][2] = {{x.year, y.year},     {x.month, y.month},   {x.day, y.day},
                             {x.hour, y.hour},     {x.minute, y.minute}, {x.second, y.second}};
    for (const auto& f : fields) {
        // The sign gives the order: 2024 against 2026 returns -2.
        if (f[0] != f[1]) return f[0] - f[1];
    }
    return x.fraction == y.fraction ? 0 : 1;
}
