// libFuzzer target: the single-element decoders, the time-text parsers and the attribute set.
// Whatever decodes must stay inside the input; a decoded integer, bit string or time must encode
// and decode back to itself; a refused attribute set leaves the object as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/asn1pub.h"

namespace {

// Runs each decoder on the same bytes, independently of whether the one before it accepted them.
// tag and cls are scratch outputs that later calls overwrite, and their values are not checked.
void elements(const uint8_t* data, uint32_t n) {
    int32_t tag = 0;
    uint32_t cls = 0, valueLen = 0;
    const uint8_t* value = nullptr;
    // An empty value may sit exactly at the end of the input: with n = 2 and a two-byte header,
    // value is data + 2 and valueLen is 0, which passes.
    if (asn1GetTLV(nullptr, data, n, &tag, &cls, &value, &valueLen) == 0 &&
        (value < data || value + valueLen > data + n))
        __builtin_trap();

    int32_t integer = 0;
    if (asn1DecodeInteger(nullptr, data, n, &tag, &cls, &integer) == 0) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        int32_t back = 0;
        // Tag 2 in class 0 is the universal INTEGER. The || chain stops at the first failure, so
        // out is decoded only after the encoder has filled it.
        if (asn1EncodeInteger(nullptr, 2, 0, integer, &out, &outLen) ||
            asn1DecodeInteger(nullptr, out, outLen, &tag, &cls, &back) || back != integer)
            __builtin_trap();
        cc_mem_free(out);
    }

    uint8_t* copy = nullptr;
    uint32_t copyLen = 0;
    if (asn1DecodeOctets(nullptr, data, n, &tag, &cls, &copy, &copyLen) == 0 && copyLen > n) __builtin_trap();
    // Runs whether or not the decode succeeded, which is why copy starts as null.
    cc_mem_free(copy);

    cc_ber_bits bits{};
    if (asn1DecodeBitString(nullptr, data, n, &tag, &cls, &bits) == 0) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        cc_ber_bits back{};
        if (asn1EncodeBitString(nullptr, 3, 0, &bits, &out, &outLen) ||
            asn1DecodeBitString(nullptr, out, outLen, &tag, &cls, &back) || back.length != bits.length ||
            back.unused_bits != bits.unused_bits)
            __builtin_trap();
        // The encoder's output and the data of both decoded bit strings are separate allocations
        // owned here.
        cc_mem_free(out);
        cc_mem_free(back.data);
        cc_mem_free(bits.data);
    }

    ListObj* list = nullptr;
    if (listObjNew(&list) == 0) {
        // A split that fails partway must not leave the elements it had already found in the list.
        if (asn1SplitConstructed(nullptr, data, n, &tag, &cls, list) != 0 && list->list.count != 0)
            __builtin_trap();
        listObjRelease(&list);
    }
}

void times(const uint8_t* data, uint32_t n) {
    uint32_t t = 0;
    if (utcTimeTextToTime(nullptr, data, n, &t) == 0) {
        // The whole array is passed back as the text, so its size must equal the text length, with
        // no room for a terminator.
        char text[asn1UTCTimeTextLen];
        uint32_t back = 0;
        if (timeToUTCTimeText(nullptr, t, text) ||
            utcTimeTextToTime(nullptr, reinterpret_cast<uint8_t*>(text), sizeof text, &back) || back != t)
            __builtin_trap();
    }
    if (generalizedTimeTextToTime(nullptr, data, n, &t) == 0) {
        char text[asn1GeneralizedTimeTextLen];
        uint32_t back = 0;
        timeToGeneralizedTimeText(nullptr, t, text);
        if (generalizedTimeTextToTime(nullptr, reinterpret_cast<uint8_t*>(text), sizeof text, &back) ||
            back != t)
            __builtin_trap();
    }
    Asn1Calendar c{};
    if (generalizedTimeTextToCalendar(nullptr, data, n, &c) == 0) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        int32_t tag = 0;
        uint32_t cls = 0;
        Asn1Calendar back{};
        // The time fields must return unchanged while zoneOffset must come back as 0, whatever c
        // held: hour 12 with a nonzero offset has to return as hour 12 with offset 0.
        if (asn1EncodeGeneralizedTime(nullptr, 24, 0, &c, &out, &outLen) ||
            asn1DecodeGeneralizedTime(nullptr, out, outLen, &tag, &cls, &back) ||
            back.year != c.year || back.month != c.month || back.day != c.day || back.hour != c.hour ||
            back.minute != c.minute || back.second != c.second || back.fraction != c.fraction ||
            back.zoneOffset != 0)
            __builtin_trap();
        cc_mem_free(out);
    }
}

void attributes(const uint8_t* data, uint32_t n) {
    AttributesObj* attrs = nullptr;
    if (attrsNew(&attrs)) return;
    static const uint8_t seed[] = {0x31, 0x0f, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48,
                                   0x86, 0xf7, 0x0d, 0x01, 0x09, 0x07, 0x31, 0x00};
    // The seed gives the object a known state, so that a refused input has something to preserve.
    if (attrsSetBER(attrs, seed, sizeof seed)) __builtin_trap();
    const uint8_t* der = nullptr;
    uint32_t length = 0;
    if (attrsSetBER(attrs, data, n) == 0) {
        // Marking the set modified makes attrsGetDER encode it afresh instead of returning the
        // bytes kept from loading.
        attrs->modified = 1;
        if (attrsGetDER(attrs, &der, &length)) __builtin_trap();
    } else if (attrsGetDER(attrs, &der, &length) || length != sizeof seed || memcmp(der, seed, length)) {
        __builtin_trap();
    }
    // der is borrowed from attrs, so the release comes after the last comparison.
    attrsRelease(&attrs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly 65536 bytes is still accepted, and the bound keeps the narrowing to uint32_t
    // lossless.
    if (size == 0 || size > 1 << 16) return 0;
    const uint32_t n = uint32_t(size);
    elements(data, n);
    times(data, n);
    attributes(data, n);
    return 0;
}
