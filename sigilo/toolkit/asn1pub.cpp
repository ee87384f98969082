/*
 * Builds and takes apart single BER/DER elements and converts the UTCTime and GeneralizedTime
 * texts to and from seconds since 1970 or a calendar value. The encoders clear their outputs,
 * check their arguments and go through encodeAlloc, which sizes the element with asn1PutTLV,
 * allocates it and hands the block to the caller. The decoders start from asn1GetTLV, which points
 * into the caller's input; string contents are then gathered into a new block. Time texts are
 * parsed into calendar fields, turned into a signed 64-bit count of UTC seconds, range-checked
 * there and only then narrowed or written. No state is kept between calls, and the template
 * handlers reuse the time conversions without a context.
 */
#include "sigilo/toolkit/asn1pub.h"

#include <algorithm>

#include "base/bytes.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/derbuild.h"

namespace {

constexpr const char* module = "asn1pub";

template <class... A>
int report(ToolkitCtx* ctx, int code, uint32_t line, A... args) {
    return toolkitLogError(ctx, code, tkSeverityError, module, line, args...);
}

constexpr uint32_t classBits = 0xC0;
// The bits a caller may set in an encoder's tagClass: the two class bits and the constructed bit.
// checkTag refuses anything else, so a flag that is meant for this module and not for the
// identifier octet has to be removed first.
constexpr uint32_t encoderClassMask = classBits | asn1Constructed;

// ---------------------------------------------------------------- calendar arithmetic (Gregorian)

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, because it indexes the table directly; callers test the month earlier
// in the same condition and rely on short-circuit evaluation. February gives 29 in 2000 and 28 in
// 1900.
uint32_t daysInMonth(int64_t year, uint32_t month) {
    static const uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the date (negative before it).
int64_t daysFromCivil(int64_t y, uint32_t m, uint32_t d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of the counted year.
    y -= m <= 2;
    // Integer division truncates towards zero, so a negative year is lowered by 399 first to round
    // down; this keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The day of the March-based year: March is month 0, and (153 * m + 2) / 5 gives the days
    // before a month, so 1 April is 155 / 5 = 31. The -3 wraps in unsigned arithmetic and comes
    // out right because it is used for m above 2 only.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years, and 719468 the days from 1 March of
    // year 0 to 1970-01-01. For 1970-01-01 itself: era 4, yoe 369, doy 306, doe 135080, and 584388
    // + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// A date and time without a zone. The year is signed and 64 bits wide because a zone shift can
// carry a date out of 0 to 9999; callers test for that after the conversion.
struct Civil {
    int64_t year;
    uint32_t month, day, hour, minute, second;
};

// The inverse of secondsFromCivil, also for times before 1970.
Civil civilFromSeconds(int64_t t) {
    // Rounds down, not towards zero, so that the rest of the day is 0 to 86399. For t = -1 the day
    // is -1 and the rest 86399, which is 23:59:59 on 1969-12-31.
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    const int64_t rest = t - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Takes the leap days out of the day count before dividing by 365. The last term covers the
    // final day of the 400-year cycle: 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not
    // 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    Civil c{};
    c.day = uint32_t(doy - (153 * mp + 2) / 5 + 1);
    c.month = uint32_t(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 were counted in the March-based year before, so the calendar year is one
    // higher for them.
    c.year = yoe + era * 400 + (c.month <= 2);
    c.hour = uint32_t(rest / 3600);
    c.minute = uint32_t(rest / 60 % 60);
    c.second = uint32_t(rest % 60);
    return c;
}

int64_t secondsFromCivil(const Civil& c) {
    return daysFromCivil(c.year, c.month, c.day) * 86400 + int64_t(c.hour) * 3600 +
           int64_t(c.minute) * 60 + c.second;
}

// Exclusive upper bounds in UTC seconds. A UTCTime's two-digit year reaches 2049 at most; the 2100
// bound, 4102444800, still fits the unsigned 32-bit times used here.
const int64_t first2050 = daysFromCivil(2050, 1, 1) * 86400;
const int64_t first2100 = daysFromCivil(2100, 1, 1) * 86400;

// Fills the field from the right with leading zeros and no terminator; digits beyond count are
// dropped, so callers bound the value first.
void putDigits(char* out, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

// YYYYMMDDHHMMSS (or YYMMDDHHMMSS with the year modulo 100); returns the characters written.
uint32_t writeCivil(char* out, const Civil& c, bool twoDigitYear) {
    // The year's width shifts all the fields after it, and the return value, 12 or 14, is the
    // index where callers put the 'Z'. No terminator is written.
    const uint32_t y = twoDigitYear ? 2 : 4;
    putDigits(out, uint64_t(twoDigitYear ? c.year % 100 : c.year), int(y));
    putDigits(out + y, c.month, 2);
    putDigits(out + y + 2, c.day, 2);
    putDigits(out + y + 4, c.hour, 2);
    putDigits(out + y + 6, c.minute, 2);
    putDigits(out + y + 8, c.second, 2);
    return y + 10;
}

// ---------------------------------------------------------------- time-text grammar

bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads n digits at text[pos]; false when they are not all there.
bool readDigits(const uint8_t* text, uint32_t length, uint32_t& pos, uint32_t n, uint32_t& value) {
    // The subtraction is unsigned, so pos must not be beyond length. On failure pos stays where it
    // was, though value may already have changed.
    if (length - pos < n) return false;
    value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!digit(text[pos + i])) return false;
        value = value * 10 + (text[pos + i] - '0');
    }
    pos += n;
    return true;
}

// "Z", or "+" / "-" and hhmm (hh at most 23, mm at most 59), ending the text. Minutes east of UTC.
bool readZone(const uint8_t* text, uint32_t length, uint32_t& pos, int32_t& offset) {
    // A missing zone fails here; a caller that allows a text without one has to test for the end
    // before calling.
    if (pos >= length) return false;
    const uint8_t c = text[pos++];
    offset = 0;
    if (c == 'Z') return pos == length;
    if (c != '+' && c != '-') return false;
    uint32_t hh = 0, mm = 0;
    if (!readDigits(text, length, pos, 2, hh) || !readDigits(text, length, pos, 2, mm)) return false;
    if (hh > 23 || mm > 59) return false;
    // "+0530" gives 330 and "-0130" gives -90. Callers subtract the offset to reach UTC, so
    // 12:00+0530 becomes 06:30.
    offset = int32_t(hh * 60 + mm) * (c == '+' ? 1 : -1);
    return pos == length;
}

// A GeneralizedTime text: the fields it gives, the fraction as millionths of the last unit given,
// and the zone offset in minutes.
struct GeneralizedText {
    Civil civil;
    uint32_t units;     // 1 hour, 2 minutes, 3 seconds: the last unit given
    uint64_t fraction;  // the fraction's digits
    // Needed beside the number itself because leading zeros count: ".05" is held as fraction 5
    // with 2 digits, while ".5" is fraction 5 with 1 digit.
    uint32_t fractionDigits;
    int32_t offset;
};

// Year, month, day and hour are required; minutes and then seconds may be left out, and a fraction
// belongs to the last unit given. The text must be used up to its end, and g may be partly filled
// when the result is false.
bool parseGeneralized(const uint8_t* text, uint32_t length, GeneralizedText& g) {
    if (!text) return false;
    g = {};
    uint32_t pos = 0, year = 0, month = 0, day = 0, hour = 0;
    if (!readDigits(text, length, pos, 4, year) || !readDigits(text, length, pos, 2, month) ||
        !readDigits(text, length, pos, 2, day) || !readDigits(text, length, pos, 2, hour))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23)
        return false;
    g.civil = {year, month, day, hour, 0, 0};
    g.units = 1;
    // A digit here commits the text to a full two-digit minute, so one stray digit is an error and
    // not an end of the time. Seconds follow the same rule, and second 60 is refused.
    if (pos < length && digit(text[pos])) {
        if (!readDigits(text, length, pos, 2, g.civil.minute) || g.civil.minute > 59) return false;
        g.units = 2;
        if (pos < length && digit(text[pos])) {
            if (!readDigits(text, length, pos, 2, g.civil.second) || g.civil.second > 59) return false;
            g.units = 3;
        }
    }
    if (pos < length && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        bool nonZero = false;
        while (pos < length && digit(text[pos])) {
            // Six digits are the limit, which also keeps the multiplication in fractionMicros far
            // below 64 bits.
            if (++g.fractionDigits > 6) return false;
            nonZero |= text[pos] != '0';
            g.fraction = g.fraction * 10 + (text[pos++] - '0');
        }
        // A separator without digits is refused, and so is a fraction of zeros only: "12.5" can
        // pass while "12.0" cannot.
        if (g.fractionDigits == 0 || !nonZero) return false;
    }
    // The offset is still 0 from the reset above, so a text without a zone is taken as UTC.
    if (pos == length) return true;  // no zone
    return readZone(text, length, pos, g.offset);
}

// The fraction as millionths of a second added to the time the text gives.
uint64_t fractionMicros(const GeneralizedText& g) {
    if (!g.fractionDigits) return 0;
    uint64_t scale = 1;
    for (uint32_t i = 0; i < g.fractionDigits; ++i) scale *= 10;
    // The length of the last unit given, in microseconds. "2024010112.5Z" ends at the hour, so 5 *
    // 3600000000 / 10 is 1800000000 microseconds, and the time is 12:30. The division leaves no
    // remainder, as each unit is a multiple of the largest scale, 1000000.
    const uint64_t unit = g.units == 1 ? 3600000000ull : g.units == 2 ? 60000000ull : 1000000ull;
    return g.fraction * unit / scale;
}

// Seconds since 1970 in UTC of a parsed text (negative before 1970).
int64_t utcSeconds(const GeneralizedText& g) {
    // Only whole seconds of the fraction are added; the microseconds below one second have to be
    // taken separately from fractionMicros.
    return secondsFromCivil(g.civil) + int64_t(fractionMicros(g) / 1000000) - int64_t(g.offset) * 60;
}

// ---------------------------------------------------------------- element helpers

// Checks the tag of an encoder and gives the identifier's class and form bits.
int checkTag(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, uint32_t line) {
    // The line is the caller's, so that the logged position names the public function and not this
    // helper.
    if (tagClass & ~encoderClassMask) return report(ctx, tkErrNullArgument, line, "tagClass");
    if (tagNumber < 0) return report(ctx, tkErrNullArgument, line, "tag");
    return 0;
}

// The identifier octet and the high tag-number octets of a tag; 1799 ("tag") for a universal
// number that cannot be written.
int identifierOf(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, uint8_t& identifier,
                 uint8_t highOctets[5], uint32_t line) {
    int status = checkTag(ctx, tagNumber, tagClass, line);
    if (status) return status;
    uint32_t form = tagClass & asn1Constructed;
    if ((tagClass & classBits) == asn1ClassUniversal) {
        const uint32_t n = uint32_t(tagNumber);
        // Together the two lists cover the universal numbers 1 to 30, so 0 and anything from 31 up
        // is refused. The structured ones get the constructed bit even when the caller did not set
        // it; the others keep the form given.
        const bool plain = (n >= 1 && n <= 7) || n == 9 || n == 10 || (n >= 12 && n <= 15) ||
                           (n >= 18 && n <= 28) || n == 30;
        const bool structured = n == 8 || n == 11 || n == 16 || n == 17 || n == 29;
        if (!plain && !structured) return report(ctx, tkErrNullArgument, line, "tag");
        if (structured) form = asn1Constructed;
    }
    const uint32_t number = uint32_t(tagNumber);
    if (number <= 30) {
        identifier = uint8_t((tagClass & classBits) | form | number);
        return 0;
    }
    // Number bits 0x1F announce that the tag number follows in base-128 octets. The number 200
    // needs two groups, 0x81 0x48: the top bit is set on all but the last, and that clear bit
    // marks the end, since no count is passed on. Five groups hold the 31 bits of a non-negative
    // tag number.
    identifier = uint8_t((tagClass & classBits) | form | 0x1F);
    uint32_t groups = 1;
    while (groups < 5 && (number >> (7 * groups))) ++groups;
    for (uint32_t i = 0; i < groups; ++i) {
        const uint32_t shift = 7 * (groups - 1 - i);
        highOctets[i] = uint8_t(((number >> shift) & 0x7F) | (i + 1 < groups ? 0x80 : 0));
    }
    return 0;
}

int checkOutputs(ToolkitCtx* ctx, uint8_t** outputDER, uint32_t* outputLen, uint32_t line) {
    // The pointer is cleared before outputLen is tested, and both before an encoder looks at its
    // other arguments, so a later failure leaves the caller with null and 0 instead of old values.
    if (!outputDER) return report(ctx, tkErrNullArgument, line, "outputDER");
    *outputDER = nullptr;
    if (!outputLen) return report(ctx, tkErrNullArgument, line, "outputLen");
    *outputLen = 0;
    return 0;
}

// One element with the given contents (or only its header when contents is null and extra bytes
// follow), into a new allocation of header + length bytes.
int encodeAlloc(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, const uint8_t* contents,
                uint32_t length, uint8_t** outputDER, uint32_t* outputLen, uint32_t* headerLen,
                uint32_t line) {
    uint32_t header = 0;
    // Without a value or a buffer this call gives the size of the header alone, yet length still
    // has to be passed because it decides how many length octets there are. It also checks the tag
    // before anything is allocated.
    int status = asn1PutTLV(ctx, tagNumber, tagClass, nullptr, length, 0, nullptr, &header);
    if (status) return status;
    // Added in 64 bits, because header and length together can exceed what a 32-bit size holds.
    if (uint64_t(header) + length > UINT32_MAX) return report(ctx, tkErrOutputSmall, line);
    const uint32_t size = header + length;
    auto* out = static_cast<uint8_t*>(cc_mem_alloc(size));
    if (!out) return report(ctx, tkErrMemory, line, size);
    uint32_t written = 0;
    status = asn1PutTLV(ctx, tagNumber, tagClass, nullptr, length, size, out, &written);
    if (status) {
        cc_mem_free(out);
        return status;
    }
    // When contents is null the bytes after the header are left for the caller to fill, starting
    // at the offset returned in headerLen.
    if (contents && length) cc_mem_copy(out + header, contents, length);
    *outputDER = out;
    *outputLen = size;
    if (headerLen) *headerLen = header;
    return 0;
}

// Where one element ends: its header, contents and (indefinite form) end-of-contents octets.
uint32_t elementSpan(const uint8_t* start, const uint8_t* value, uint32_t valueLen, uint32_t tagClass) {
    // The value must point into the same buffer as start. The 2 is for the two zero octets that
    // end an indefinite-length value, which valueLen does not include.
    return uint32_t(value - start) + valueLen + (tagClass & asn1Indefinite ? 2 : 0);
}

// Concatenated contents of a (possibly segmented) string: with out null only the length is summed.
int gatherSegments(ToolkitCtx* ctx, const uint8_t* input, uint32_t length, bool bits,
                   uint8_t* out, uint64_t& total, uint32_t& unused, uint32_t depth) {
    // Nested segments recurse, so the depth is bounded to keep crafted nesting from exhausting the
    // stack.
    if (depth > cc_ber_max_depth) return report(ctx, tkErrInputMissing, __LINE__);
    int32_t tag = 0;
    uint32_t tagClass = 0, valueLen = 0;
    const uint8_t* value = nullptr;
    int status = asn1GetTLV(ctx, input, length, &tag, &tagClass, &value, &valueLen);
    if (status) return status;
    if (tagClass & asn1Constructed) {
        uint32_t pos = 0;
        while (!status && pos < valueLen) {
            int32_t innerTag = 0;
            uint32_t innerClass = 0, innerLen = 0;
            const uint8_t* inner = nullptr;
            status = asn1GetTLV(ctx, value + pos, valueLen - pos, &innerTag, &innerClass, &inner,
                                &innerLen);
            if (status) break;
            // Covers the inner header too, because the recursive call parses the segment again
            // from its identifier octet.
            const uint32_t span = elementSpan(value + pos, inner, innerLen, innerClass);
            status = gatherSegments(ctx, value + pos, span, bits, out, total, unused, depth + 1);
            pos += span;
        }
        return status;
    }
    const uint8_t* data = value;
    uint32_t dataLen = valueLen;
    if (bits) {
        // In a bit string the first content octet of a primitive segment is its unused-bit count.
        // It must be present and at most 7, and a count above 0 needs at least one data octet to
        // apply to.
        if (valueLen == 0 || value[0] > 7 || (value[0] && valueLen == 1))
            return report(ctx, tkErrInputMissing, __LINE__);
        unused = value[0];
        ++data;
        --dataLen;
    }
    // The running total is also the write position, so it has to start at 0 in the copying pass as
    // it did in the measuring one.
    if (out && dataLen) cc_mem_copy(out + total, data, dataLen);
    total += dataLen;
    if (total > UINT32_MAX) return report(ctx, tkErrInputMissing, __LINE__);
    return 0;
}

// Decodes a string element into a new copy of its contents (bit strings: their data bytes).
int decodeString(ToolkitCtx* ctx, const uint8_t* input, uint32_t length, int32_t* tagNumber,
                 uint32_t* tagClass, bool bits, uint8_t** copy, uint32_t* copyLen,
                 uint32_t* unused) {
    const uint8_t* value = nullptr;
    uint32_t valueLen = 0;
    int status = asn1GetTLV(ctx, input, length, tagNumber, tagClass, &value, &valueLen);
    if (status) return status;
    const uint32_t span = elementSpan(input, value, valueLen, *tagClass);
    uint64_t total = 0;
    uint32_t unusedBits = 0;
    // The first pass measures and validates, the second copies into a block of exactly that size.
    // Segments of 3 and 2 bytes give one block of 5. Both passes must see the same span, or the
    // copy would not match the allocation.
    status = gatherSegments(ctx, input, span, bits, nullptr, total, unusedBits, 0);
    if (status) return status;
    // An empty string allocates nothing and yields a null copy with length 0; a null copy argument
    // asks for the length only. The block belongs to the caller.
    if (copy && total) {
        auto* out = static_cast<uint8_t*>(cc_mem_alloc(uint32_t(total)));
        if (!out) return report(ctx, tkErrMemory, __LINE__, uint32_t(total));
        uint64_t filled = 0;
        status = gatherSegments(ctx, input, span, bits, out, filled, unusedBits, 0);
        if (status) {
            cc_mem_free(out);
            return status;
        }
        *copy = out;
    } else if (copy) {
        *copy = nullptr;
    }
    *copyLen = uint32_t(total);
    if (unused) *unused = unusedBits;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- elements

int asn1PutTLV(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, const uint8_t* value,
               uint32_t valueLen, uint32_t bufferSize, uint8_t* output, uint32_t* outputLen) {
    if (!outputLen) return report(ctx, tkErrNullArgument, __LINE__, "outputLen");
    uint8_t identifier = 0;
    uint8_t high[5] = {};
    int status = identifierOf(ctx, tagNumber, tagClass, identifier, high, __LINE__);
    if (status) return status;
    // The extra octets are passed only when the identifier announces them. A null output is
    // allowed and is how encodeAlloc measures.
    status = cc_ber_write_tlv(output, outputLen, bufferSize, identifier,
                              (identifier & 0x1F) == 0x1F ? high : nullptr, value, valueLen);
    return status ? report(ctx, mapCryptoError(status), __LINE__) : 0;
}

int asn1GetTLV(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen, int32_t* tagNumber,
               uint32_t* tagClass, const uint8_t** value, uint32_t* valueLen) {
    if (!inputBER) return report(ctx, tkErrNullArgument, __LINE__, "inputBER");
    if (!tagNumber) return report(ctx, tkErrNullArgument, __LINE__, "tag");
    if (!tagClass) return report(ctx, tkErrNullArgument, __LINE__, "tagClass");
    if (!value) return report(ctx, tkErrNullArgument, __LINE__, "value");
    if (!valueLen) return report(ctx, tkErrNullArgument, __LINE__, "len");
    DerElement element{};
    // An empty result is not reported as success: the outputs are written only once all checks
    // have passed, so on failure the caller's variables keep their values.
    if (const int status = berRead(&element, inputBER, inputLen)) {
        // An indefinite length whose end-of-contents octets cannot be found.
        return report(ctx, element.indefinite ? tkErrBadEncoding : status, __LINE__);
    }
    uint32_t number = element.tag & 0x1F;
    if (number == 0x1F) {
        // Base-128 groups after the identifier, most significant first; at most 31 bits.
        if (element.tagOctets > 5) return report(ctx, tkErrInputMissing, __LINE__);
        uint64_t n = 0;
        // Joins the 7-bit groups that follow the identifier octet: 0x81 0x48 gives 1 * 128 + 72 =
        // 200, the reverse of what identifierOf writes.
        for (uint32_t i = 0; i < element.tagOctets; ++i) n = n << 7 | (inputBER[1 + i] & 0x7F);
        // Five groups can carry 35 bits, but the number is returned as a signed 32-bit value.
        if (n > uint64_t(INT32_MAX)) return report(ctx, tkErrInputMissing, __LINE__);
        number = uint32_t(n);
    }
    uint32_t cls = element.tag & (classBits | asn1Constructed);
    if (element.indefinite) cls |= asn1Indefinite;
    *tagNumber = int32_t(number);
    *tagClass = cls;
    *value = element.contents.data;
    *valueLen = element.contents.length;
    return 0;
}

int asn1GetTag(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen, int32_t* tagNumber,
               uint32_t* tagClass) {
    const uint8_t* value = nullptr;
    uint32_t valueLen = 0;
    // The element is parsed in full, so this fails wherever asn1GetTLV fails, even if the tag
    // octets alone could be read.
    return asn1GetTLV(ctx, inputBER, inputLen, tagNumber, tagClass, &value, &valueLen);
}

int asn1EncodeEmpty(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, uint8_t** outputDER,
                    uint32_t* outputLen) {
    int status = checkOutputs(ctx, outputDER, outputLen, __LINE__);
    if (status) return status;
    // The caller may not ask for the constructed form, but a structured universal tag still gets
    // it from identifierOf: number 16 gives the empty SEQUENCE 30 00.
    if (tagClass & asn1Constructed) return report(ctx, tkErrNullArgument, __LINE__, "tagClass");
    return encodeAlloc(ctx, tagNumber, tagClass, nullptr, 0, outputDER, outputLen, nullptr, __LINE__);
}

int asn1EncodeInteger(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, int32_t value,
                      uint8_t** outputDER, uint32_t* outputLen) {
    int status = checkOutputs(ctx, outputDER, outputLen, __LINE__);
    if (status) return status;
    uint8_t bytes[4];
    base::store_be32(bytes, uint32_t(value));
    uint32_t first = 0;
    // Drops leading octets that only repeat the sign, as DER wants the shortest form. 128 keeps
    // two octets, 00 80, because 80 alone would be negative; -128 shrinks to 80. The limit of 3
    // leaves one octet for 0 and -1.
    while (first < 3 && ((bytes[first] == 0x00 && bytes[first + 1] < 0x80) ||
                         (bytes[first] == 0xFF && bytes[first + 1] >= 0x80)))
        ++first;
    return encodeAlloc(ctx, tagNumber, tagClass, bytes + first, 4 - first, outputDER, outputLen,
                       nullptr, __LINE__);
}

int asn1DecodeInteger(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                      int32_t* tagNumber, uint32_t* tagClass, int32_t* value) {
    if (!value) return report(ctx, tkErrNullArgument, __LINE__, "value");
    const uint8_t* contents = nullptr;
    uint32_t length = 0;
    int status = asn1GetTLV(ctx, inputBER, inputLen, tagNumber, tagClass, &contents, &length);
    if (status) return status;
    // Redundant sign octets are skipped before the length is tested, so a padded encoding is
    // accepted as long as its value fits 32 bits.
    while (length > 1 && ((contents[0] == 0x00 && contents[1] < 0x80) ||
                          (contents[0] == 0xFF && contents[1] >= 0x80))) {
        ++contents;
        --length;
    }
    if (length > 4) return report(ctx, tkErrInputMissing, __LINE__);
    // Starting from all ones extends the sign of a negative value: FF 7F ends as FFFFFF7F, which
    // is -129. Empty contents give 0.
    uint32_t v = length && (contents[0] & 0x80) ? UINT32_MAX : 0;
    for (uint32_t i = 0; i < length; ++i) v = v << 8 | contents[i];
    *value = int32_t(v);
    return 0;
}

int asn1EncodeOctets(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, const uint8_t* value,
                     uint32_t valueLen, uint8_t** outputDER, uint32_t* outputLen) {
    int status = checkOutputs(ctx, outputDER, outputLen, __LINE__);
    if (status) return status;
    if (valueLen && !value) return report(ctx, tkErrNullArgument, __LINE__, "value");
    if (tagClass & asn1Constructed) return report(ctx, tkErrNullArgument, __LINE__, "tagClass");
    return encodeAlloc(ctx, tagNumber, tagClass, value, valueLen, outputDER, outputLen, nullptr,
                       __LINE__);
}

int asn1DecodeOctets(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                     int32_t* tagNumber, uint32_t* tagClass, uint8_t** copy, uint32_t* length) {
    // Tested here because decodeString writes the length without checking the pointer; copy may be
    // null to learn the length only.
    if (!length) return report(ctx, tkErrNullArgument, __LINE__, "len");
    return decodeString(ctx, inputBER, inputLen, tagNumber, tagClass, false, copy, length, nullptr);
}

int asn1SortSetOf(ListObj* elements) {
    if (!elements || elements->tag != tkTagList) return tkErrNotList;
    // A holder without a value counts as an empty encoding, matching asn1EncodeConstructed, where
    // it adds no bytes.
    auto bytesOf = [](void* holder) {
        const auto* value = static_cast<const cc_bytes*>(static_cast<ValueHolder*>(holder)->value);
        return value ? *value : cc_bytes{nullptr, 0};
    };
    if (elements->list.count > 1) {
        // Sorts the holders in the caller's own list, so its order changes for good. Elements with
        // equal encodings keep their relative order.
        std::stable_sort(elements->list.items, elements->list.items + elements->list.count,
                         [&](void* a, void* b) { return derSortsBefore(bytesOf(a), bytesOf(b)); });
    }
    return 0;
}

int asn1EncodeConstructed(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, ListObj* elements,
                          uint8_t** outputDER, uint32_t* outputLen) {
    int status = checkOutputs(ctx, outputDER, outputLen, __LINE__);
    if (status) return status;
    if (!elements || elements->tag != tkTagList) return report(ctx, tkErrNotList, __LINE__);
    // A request to this function and not part of the identifier, so it is taken out before
    // checkTag sees the class. It is needed for a SET OF under an implicit tag such as [0], where
    // the tag number no longer shows that sorting is due.
    const bool sortSet = tagClass & asn1SortSet;
    tagClass &= ~asn1SortSet;
    status = checkTag(ctx, tagNumber, tagClass, __LINE__);
    if (status) return status;
    const uint32_t count = elements->list.count;
    // Sorting has to come before the copying below, which takes the elements in list order.
    if (count && (sortSet || (tagNumber == 17 && (tagClass & classBits) == asn1ClassUniversal)))
        asn1SortSetOf(elements);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* value = static_cast<const cc_bytes*>(
            static_cast<ValueHolder*>(elements->list.items[i])->value);
        total += value ? value->length : 0;
    }
    if (total > UINT32_MAX) return report(ctx, tkErrOutputSmall, __LINE__);
    uint32_t header = 0;
    status = encodeAlloc(ctx, tagNumber, tagClass | asn1Constructed, nullptr, uint32_t(total),
                         outputDER, outputLen, &header, __LINE__);
    if (status) return status;
    // Copying begins right after the header. This loop has to count the same lengths as the
    // summing loop above, since the block was sized from that sum.
    uint32_t pos = header;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* value = static_cast<const cc_bytes*>(
            static_cast<ValueHolder*>(elements->list.items[i])->value);
        if (value && value->length) cc_mem_copy(*outputDER + pos, value->data, value->length);
        pos += value ? value->length : 0;
    }
    return 0;
}

int asn1SplitConstructed(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                         int32_t* tagNumber, uint32_t* tagClass, ListObj* elements) {
    if (!elements || elements->tag != tkTagList) return report(ctx, tkErrNotList, __LINE__);
    const uint8_t* contents = nullptr;
    uint32_t length = 0;
    int status = asn1GetTLV(ctx, inputBER, inputLen, tagNumber, tagClass, &contents, &length);
    if (status) return status;
    if (!(*tagClass & asn1Constructed)) return report(ctx, tkErrInputMissing, __LINE__);
    // Marks where this call's additions begin, so that a failure part way through takes back only
    // those and leaves the caller's earlier entries in place.
    const uint32_t before = elements->list.count;
    uint32_t pos = 0;
    while (!status && pos < length) {
        DerElement member{};
        if ((status = berRead(&member, contents + pos, length - pos))) {
            status = report(ctx, status, __LINE__);
            break;
        }
        const uint32_t total = member.total;
        // Covers the member's header as well as its contents, so each list entry is a complete
        // element that can be decoded again or passed to asn1EncodeConstructed.
        const cc_bytes inner{const_cast<uint8_t*>(contents + pos), total};
        status = listObjAddBytes(elements, &inner, nullptr);
        if (status) status = report(ctx, status, __LINE__);
        pos += total;
    }
    if (status) {
        while (elements->list.count > before) listRemoveRelease(&elements->list, elements->list.count - 1);
    }
    return status;
}

int asn1EncodeBitString(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass,
                        const cc_ber_bits* value, uint8_t** outputDER, uint32_t* outputLen) {
    int status = checkOutputs(ctx, outputDER, outputLen, __LINE__);
    if (status) return status;
    if (!value) return report(ctx, tkErrNullArgument, __LINE__, "value");
    // With no data there is no last byte for unused bits to belong to, so an empty bit string must
    // have a count of 0.
    if (value->unused_bits > 7 || (value->unused_bits && value->length == 0))
        return report(ctx, tkErrInvalidValue, __LINE__);
    if (value->length && !value->data) return report(ctx, tkErrNullArgument, __LINE__, "value");
    if (tagClass & asn1Constructed) return report(ctx, tkErrNullArgument, __LINE__, "tagClass");
    // The contents are one octet longer than the data, for the unused-bit count, and that sum
    // would wrap to 0 here.
    if (value->length == UINT32_MAX) return report(ctx, tkErrOutputSmall, __LINE__);
    uint32_t header = 0;
    status = encodeAlloc(ctx, tagNumber, tagClass, nullptr, value->length + 1, outputDER, outputLen,
                         &header, __LINE__);
    if (status) return status;
    uint8_t* out = *outputDER + header;
    out[0] = uint8_t(value->unused_bits);
    if (value->length) {
        cc_mem_copy(out + 1, value->data, value->length);
        // DER wants the unused low bits to be zero. The data starts at out + 1, so this index is
        // its last byte; FF with 3 unused bits becomes F8. The caller's data is not changed.
        out[value->length] &= uint8_t(0xFF << value->unused_bits);
    }
    return 0;
}

int asn1DecodeBitString(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                        int32_t* tagNumber, uint32_t* tagClass, cc_ber_bits* value) {
    if (!value) return report(ctx, tkErrNullArgument, __LINE__, "value");
    // Decoded into a local first, so value changes only on success. Its data is then a new block
    // owned by the caller, or null when the string has no data bytes.
    cc_ber_bits out{};
    const int status = decodeString(ctx, inputBER, inputLen, tagNumber, tagClass, true, &out.data,
                                    &out.length, &out.unused_bits);
    if (!status) *value = out;
    return status;
}

// ---------------------------------------------------------------- time texts

int timeToUTCTimeText(ToolkitCtx* ctx, uint32_t time, char text[asn1UTCTimeTextLen]) {
    if (!text) return report(ctx, tkErrNullArgument, __LINE__, "outputDER");
    // From 2050 on, a two-digit year would be read back as 19yy.
    if (int64_t(time) >= first2050) return report(ctx, tkErrInvalidValue, __LINE__);
    // Time 0 gives "700101000000Z": twelve digits, then the 'Z' at index 12, with no terminator.
    text[writeCivil(text, civilFromSeconds(time), true)] = 'Z';
    return 0;
}

int timeToGeneralizedTimeText(ToolkitCtx* ctx, uint32_t time, char text[asn1GeneralizedTimeTextLen]) {
    if (!text) return report(ctx, tkErrNullArgument, __LINE__, "outputDER");
    // No range check is needed, since the largest 32-bit time lies in 2106 and has a four-digit
    // year.
    text[writeCivil(text, civilFromSeconds(time), false)] = 'Z';
    return 0;
}

int utcTimeTextToTime(ToolkitCtx* ctx, const uint8_t* text, uint32_t length, uint32_t* time) {
    if (!time) return report(ctx, tkErrNullArgument, __LINE__, "value");
    uint32_t pos = 0, yy = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int32_t offset = 0;
    bool ok = text && readDigits(text, length, pos, 2, yy) && readDigits(text, length, pos, 2, month) &&
              readDigits(text, length, pos, 2, day) && readDigits(text, length, pos, 2, hour) &&
              readDigits(text, length, pos, 2, minute);
    // Seconds may be missing, but the zone may not: after the minutes a digit means seconds and
    // anything else must be the zone.
    if (ok && pos < length && digit(text[pos])) ok = readDigits(text, length, pos, 2, second);
    ok = ok && readZone(text, length, pos, offset);
    // Two-digit years below 50 are 20yy and the rest 19yy, so 49 is 2049 and 50 is 1950.
    const int64_t year = yy < 50 ? 2000 + yy : 1900 + yy;
    ok = ok && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) &&
         hour <= 23 && minute <= 59 && second <= 59;
    if (!ok) return report(ctx, tkErrInputMissing, __LINE__);
    const int64_t t = secondsFromCivil({year, month, day, hour, minute, second}) - int64_t(offset) * 60;
    // Tested after the zone shift, because the shift can cross the limits: "7001010000+0100" is
    // 3600 seconds before 1970 and is refused. Years such as 1950 parse correctly but also fail
    // here.
    if (t < 0 || t >= first2050) return report(ctx, tkErrInputMissing, __LINE__);
    *time = uint32_t(t);
    return 0;
}

int generalizedTimeTextToTime(ToolkitCtx* ctx, const uint8_t* text, uint32_t length,
                              uint32_t* time) {
    if (!time) return report(ctx, tkErrNullArgument, __LINE__, "value");
    GeneralizedText g{};
    // This limits the year as written. The zone can still move the time past either end, for
    // example midnight on 1970-01-01 with "+0100", so the UTC value is tested again below.
    if (!parseGeneralized(text, length, g) || g.civil.year < 1970 || g.civil.year > 2099)
        return report(ctx, tkErrInvalidValue, __LINE__);
    const int64_t t = utcSeconds(g);
    if (t < 0 || t >= first2100) return report(ctx, tkErrInvalidValue, __LINE__);
    *time = uint32_t(t);
    return 0;
}

int generalizedTimeTextToCalendar(ToolkitCtx* ctx, const uint8_t* text, uint32_t length,
                                  Asn1Calendar* calendar) {
    if (!calendar) return report(ctx, tkErrNullArgument, __LINE__, "value");
    GeneralizedText g{};
    if (!parseGeneralized(text, length, g)) return report(ctx, tkErrInvalidValue, __LINE__);
    // The result is in UTC with a zone offset of 0. utcSeconds has already added the fraction's
    // whole seconds, so only the remainder below one second goes into the fraction field.
    const Civil c = civilFromSeconds(utcSeconds(g));
    // The shift to UTC can leave the four-digit range: hour 00 on 1 January of year 0 with "+0100"
    // falls in year -1.
    if (c.year < 0 || c.year > 9999) return report(ctx, tkErrInvalidValue, __LINE__);
    *calendar = {uint16_t(c.year), uint16_t(c.month), uint16_t(c.day), uint16_t(c.hour),
                 uint16_t(c.minute), uint16_t(c.second), uint32_t(fractionMicros(g) % 1000000), 0};
    return 0;
}

int asn1EncodeGeneralizedTime(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass,
                              const Asn1Calendar* calendar, uint8_t** outputDER,
                              uint32_t* outputLen) {
    int status = checkOutputs(ctx, outputDER, outputLen, __LINE__);
    if (status) return status;
    if (!calendar) return report(ctx, tkErrNullArgument, __LINE__, "value");
    const Asn1Calendar& k = *calendar;
    // All fields are bounded before the arithmetic, and the month before it reaches daysInMonth.
    // The offset must be less than 24 hours either way.
    if (k.year > 9999 || k.month < 1 || k.month > 12 || k.day < 1 ||
        k.day > daysInMonth(k.year, k.month) || k.hour > 23 || k.minute > 59 || k.second > 59 ||
        k.fraction > 999999 || k.zoneOffset <= -24 * 60 || k.zoneOffset >= 24 * 60)
        return report(ctx, tkErrInvalidValue, __LINE__);
    // The text is written in UTC, so the offset is subtracted and can change the date and even the
    // year; hence the second year test.
    const int64_t t = secondsFromCivil({k.year, k.month, k.day, k.hour, k.minute, k.second}) -
                      int64_t(k.zoneOffset) * 60;
    const Civil c = civilFromSeconds(t);
    if (c.year < 0 || c.year > 9999) return report(ctx, tkErrInvalidValue, __LINE__);
    // The longest text fills this exactly: 14 digits, the point, 6 fraction digits and the 'Z',
    // with no terminator.
    char text[22];
    uint32_t n = writeCivil(text, c, false);
    // A zero fraction is left out with its point, as parseGeneralized would refuse it. Otherwise
    // trailing zeros are trimmed, so 500000 is written as ".5"; the loop ends because some digit
    // is not zero.
    if (k.fraction) {
        text[n++] = '.';
        putDigits(text + n, k.fraction, 6);
        n += 6;
        while (text[n - 1] == '0') --n;
    }
    text[n++] = 'Z';
    return encodeAlloc(ctx, tagNumber, tagClass, reinterpret_cast<const uint8_t*>(text), n,
                       outputDER, outputLen, nullptr, __LINE__);
}

int asn1DecodeGeneralizedTime(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                              int32_t* tagNumber, uint32_t* tagClass, Asn1Calendar* calendar) {
    if (!calendar) return report(ctx, tkErrNullArgument, __LINE__, "value");
    const uint8_t* contents = nullptr;
    uint32_t length = 0;
    const int status = asn1GetTLV(ctx, inputBER, inputLen, tagNumber, tagClass, &contents, &length);
    if (status) return status;
    // The text is read in place from a single run of contents, so a string split into segments is
    // refused and not joined.
    if (*tagClass & asn1Constructed) return report(ctx, tkErrInvalidValue, __LINE__);
    return generalizedTimeTextToCalendar(ctx, contents, length, calendar);
}

// ---------------------------------------------------------------- template handlers

int asn1UTCTimeDecodeHandler(cc_ber_element* element, void* field) {
    // The handler has no context to log to, so a failure shows only in the returned code. The
    // field must be a uint32_t.
    return utcTimeTextToTime(nullptr, element->contents, element->contents_length,
                             static_cast<uint32_t*>(field));
}

int asn1UTCTimeEncodeHandler(cc_ber_encoder* encoder, uint32_t tag, const uint8_t* tagOctets,
                             const void* value) {
    // An absent value writes nothing and counts as success.
    if (!value) return 0;
    char text[asn1UTCTimeTextLen];
    const int status = timeToUTCTimeText(nullptr, *static_cast<const uint32_t*>(value), text);
    if (status) return status;
    // The encoder returns codes of the crypto library, which are mapped so that the handler
    // returns toolkit codes on all its paths.
    return mapCryptoError(cc_ber_emit(encoder, tag, tagOctets, reinterpret_cast<const uint8_t*>(text),
                                      asn1UTCTimeTextLen));
}

int asn1GeneralizedTimeDecodeHandler(cc_ber_element* element, void* field) {
    return generalizedTimeTextToTime(nullptr, element->contents, element->contents_length,
                                     static_cast<uint32_t*>(field));
}

int asn1GeneralizedTimeEncodeHandler(cc_ber_encoder* encoder, uint32_t tag,
                                     const uint8_t* tagOctets, const void* value) {
    if (!value) return 0;
    char text[asn1GeneralizedTimeTextLen];
    // The result can be ignored: this conversion fails only for a null text, and the buffer is
    // local.
    timeToGeneralizedTimeText(nullptr, *static_cast<const uint32_t*>(value), text);
    return mapCryptoError(cc_ber_emit(encoder, tag, tagOctets, reinterpret_cast<const uint8_t*>(text),
                                      asn1GeneralizedTimeTextLen));
}
