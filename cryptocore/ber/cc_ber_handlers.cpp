/*
 * Converts between BER contents and C values: integers, bit strings, UTCTime and raw bytes.
 * Decoders check the contents before filling the field. Those that yield a byte span point it into
 * the element's contents, so that memory must outlive the field. Encoders bring the value to its
 * shortest form and may emit it in several pieces, each but the last tagged cc_ber_continues.
 * Integers share unsigned_span and emit_unsigned, bit strings share check_bits and emit_bits, and
 * times go through the UTCTime parser and formatter. No state is kept between calls.
 */
#include "cryptocore/ber/cc_ber_handlers.h"

#include "cryptocore/core/cc_mem.h"

namespace {

// Success passes through here too, for example from cc_ber_check_uint16, so zero must map to zero.
int api(int codec_code) { return cc_ber_error_to_api(codec_code); }

// Contents of an unsigned INTEGER without its leading zero bytes; 2049 for empty or negative.
int unsigned_span(const cc_ber_element* e, const uint8_t** data, uint32_t* length) {
    // The top bit of the first byte is the sign: 80 is negative, 00 80 is 128.
    if (e->contents_length == 0 || (e->contents[0] & 0x80)) return cc_ber_err_malformed;
    // Zero itself is stripped to nothing: contents 00 give length 0, so callers must read an empty
    // span as the number zero.
    uint32_t skip = 0;
    while (skip < e->contents_length && e->contents[skip] == 0) ++skip;
    *data = e->contents + skip;
    *length = e->contents_length - skip;
    return 0;
}

int get_small_unsigned(const cc_ber_element* e, uint32_t max_bytes, uint32_t* value) {
    const uint8_t* data;
    uint32_t length;
    const int status = unsigned_span(e, &data, &length);
    if (status) return status;
    // The size is tested after the zeros are dropped. With max_bytes 2, 00 FF FF passes as 65535
    // and 01 00 00 fails. Callers pass at most 4, so v cannot overflow.
    if (length > max_bytes) return cc_ber_err_malformed;
    uint32_t v = 0;
    for (uint32_t i = 0; i < length; ++i) v = v << 8 | data[i];
    *value = v;
    return 0;
}

// Emits a big-endian unsigned number as INTEGER contents: leading zeros dropped, a 00 put first
// when nothing is left or the top bit is set.
int emit_unsigned(cc_ber_encoder* e, uint32_t tag, const uint8_t* data, uint32_t length) {
    while (length && data[0] == 0) {
        ++data;
        --length;
    }
    // A number starting with 80 goes out as 00 80, or it would read back as negative. For zero the
    // 00 is followed by an empty piece without cc_ber_continues, which ends the contents.
    if (length == 0 || (data[0] & 0x80)) {
        static const uint8_t zero = 0;
        int status = cc_ber_emit_ref(e, tag | cc_ber_continues, nullptr, &zero, 1);
        if (status) return status;
        if (length == 0) return cc_ber_emit_ref(e, tag, nullptr, nullptr, 0);
    }
    return cc_ber_emit(e, tag, nullptr, data, length);
}

// Lays the value out big-endian and leaves the shortening to emit_unsigned: 5 in 4 bytes is 00 00
// 00 05 and goes out as 05. bytes must not exceed 4, the size of buf.
int emit_small_unsigned(cc_ber_encoder* e, uint32_t tag, uint32_t value, uint32_t bytes) {
    uint8_t buf[4];
    for (uint32_t i = 0; i < bytes; ++i) buf[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
    return emit_unsigned(e, tag, buf, bytes);
}

// Drops redundant leading bytes of a two's complement number, keeping at least one.
void trim_signed(const uint8_t** data, uint32_t* length) {
    // A leading 00 or FF is redundant only if the next byte has the same sign bit: 00 7F becomes
    // 7F and FF 80 becomes 80, but 00 80 and FF 7F stay, since trimming them would flip the sign.
    while (*length > 1 && (((*data)[0] == 0x00 && !((*data)[1] & 0x80)) ||
                           ((*data)[0] == 0xFF && ((*data)[1] & 0x80)))) {
        ++*data;
        --*length;
    }
}

int check_bits(const cc_ber_bits* bits) {
    // With no bytes there is no last byte to hold unused bits, so the count must then be 0.
    if (bits->unused_bits > 7 || (bits->unused_bits && bits->length == 0)) {
        return cc_ber_err_unencodable;
    }
    return 0;
}

// Emits count byte, data and the last byte with its unused bits cleared.
int emit_bits(cc_ber_encoder* e, uint32_t tag, const uint8_t* data, uint32_t length,
              uint32_t unused) {
    const uint8_t count = uint8_t(unused);
    int status = cc_ber_emit(e, tag | cc_ber_continues, nullptr, &count, 1);
    if (status) return status;
    // An empty bit string is the count byte alone. Leaving here also keeps data[length - 1] below
    // from indexing before the start.
    if (length == 0) return cc_ber_emit_ref(e, tag, nullptr, nullptr, 0);
    if (length > 1) {
        status = cc_ber_emit_ref(e, tag | cc_ber_continues, nullptr, data, length - 1);
        if (status) return status;
    }
    // The byte is masked in a local, so the caller's data stays unchanged. With 3 unused bits the
    // mask is F8 and B7 goes out as B0.
    const uint8_t last = uint8_t(data[length - 1] & (0xFF << unused));
    return cc_ber_emit(e, tag, nullptr, &last, 1);
}

}  // namespace

int cc_ber_get_contents(cc_ber_element* e, void* field) {
    *static_cast<cc_bytes*>(field) = {const_cast<uint8_t*>(e->contents), e->contents_length};
    return 0;
}

int cc_ber_put_contents(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value) {
    const auto* bytes = static_cast<const cc_bytes*>(value);
    // A missing value emits nothing and counts as success.
    if (!bytes || !bytes->data) return 0;
    return cc_ber_emit_ref(e, tag, nullptr, bytes->data, bytes->length);
}

int cc_ber_get_unsigned(cc_ber_element* e, void* field) {
    const uint8_t* data;
    uint32_t length;
    const int status = unsigned_span(e, &data, &length);
    if (status) return api(status);
    *static_cast<cc_bytes*>(field) = {const_cast<uint8_t*>(data), length};
    return 0;
}

int cc_ber_put_unsigned(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value) {
    const auto* bytes = static_cast<const cc_bytes*>(value);
    if (!bytes) return 0;
    return api(emit_unsigned(e, tag, bytes->data, bytes->length));
}

// The field is an input as well: data and length must describe a buffer before decoding, and
// length is left as it was. An 18-byte number in a 20-byte buffer gets two zero bytes in front;
// one longer than the buffer is refused.
int cc_ber_get_unsigned_fixed(cc_ber_element* e, void* field) {
    const uint8_t* data;
    uint32_t length;
    int status = unsigned_span(e, &data, &length);
    auto* out = static_cast<cc_bytes*>(field);
    if (!status && length > out->length) status = cc_ber_err_malformed;
    if (status) return api(status);
    cc_mem_set(out->data, 0, out->length - length);
    cc_mem_copy(out->data + out->length - length, data, length);
    return 0;
}

int cc_ber_get_uint16(cc_ber_element* e, void* field) {
    uint32_t v = 0;
    const int status = get_small_unsigned(e, 2, &v);
    if (status) return api(status);
    *static_cast<uint16_t*>(field) = uint16_t(v);
    return 0;
}

// Compares instead of storing: the field must hold the expected value beforehand and is not
// written.
int cc_ber_check_uint16(cc_ber_element* e, void* field) {
    uint32_t v = 0;
    int status = get_small_unsigned(e, 2, &v);
    if (!status && v != *static_cast<const uint16_t*>(field)) status = cc_ber_err_malformed;
    return api(status);
}

int cc_ber_put_uint16(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value) {
    if (!value) return 0;
    return api(emit_small_unsigned(e, tag, *static_cast<const uint16_t*>(value), 2));
}

int cc_ber_get_uint32(cc_ber_element* e, void* field) {
    uint32_t v = 0;
    const int status = get_small_unsigned(e, 4, &v);
    if (status) return status;
    *static_cast<uint32_t*>(field) = v;
    return 0;
}

int cc_ber_put_uint32(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value) {
    if (!value) return 0;
    return emit_small_unsigned(e, tag, *static_cast<const uint32_t*>(value), 4);
}

int cc_ber_get_signed(cc_ber_element* e, void* field) {
    if (e->contents_length == 0) return cc_ber_err_malformed;
    const uint8_t* data = e->contents;
    uint32_t length = e->contents_length;
    trim_signed(&data, &length);
    *static_cast<cc_bytes*>(field) = {const_cast<uint8_t*>(data), length};
    return 0;
}

int cc_ber_put_signed(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value) {
    const auto* bytes = static_cast<const cc_bytes*>(value);
    // Unlike the other encoders here, a missing value is an error. Zero has to be given as one 00
    // byte.
    if (!bytes || !bytes->data || bytes->length == 0) return cc_ber_err_unencodable;
    const uint8_t* data = bytes->data;
    uint32_t length = bytes->length;
    trim_signed(&data, &length);
    return cc_ber_emit(e, tag, nullptr, data, length);
}

int cc_ber_get_bit_string(cc_ber_element* e, void* field) {
    const uint32_t n = e->contents_length;
    // The first byte counts the unused bits, and a nonzero count needs at least one data byte
    // after it.
    if (n == 0 || e->contents[0] > 7 || (e->contents[0] && n == 1)) return api(cc_ber_err_malformed);
    auto* bits = static_cast<cc_ber_bits*>(field);
    if (n == 1) {
        *bits = {nullptr, 0, 0};
    } else {
        *bits = {const_cast<uint8_t*>(e->contents) + 1, n - 1, e->contents[0]};
    }
    return 0;
}

int cc_ber_put_bit_string(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value) {
    const auto* bits = static_cast<const cc_ber_bits*>(value);
    if (!bits) return 0;
    int status = check_bits(bits);
    if (!status) status = emit_bits(e, tag, bits->data, bits->length, bits->unused_bits);
    return api(status);
}

// Encodes a bit string whose trailing zero bits carry no meaning, dropping them so that equal sets
// of bits give equal bytes. A0 00 with no unused bits goes out as count 5 and the byte A0.
int cc_ber_put_named_bits(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value) {
    const auto* bits = static_cast<const cc_ber_bits*>(value);
    if (!bits) return 0;
    int status = check_bits(bits);
    if (status) return api(status);
    uint32_t length = bits->length;
    uint8_t last = 0;
    while (length) {
        last = bits->data[length - 1];
        // Only the caller's final byte has unused bits; the mask keeps stray ones there from
        // counting as set.
        if (length == bits->length) last = uint8_t(last & (0xFF << bits->unused_bits));
        if (last) break;
        --length;
    }
    if (length == 0) return api(emit_bits(e, tag, nullptr, 0, 0));
    // last is nonzero here, which __builtin_ctz requires, and the result is 0 to 7: A0 gives 5.
    const uint32_t unused = uint32_t(__builtin_ctz(last));
    if (length > 1) {
        const uint8_t count = uint8_t(unused);
        status = cc_ber_emit(e, tag | cc_ber_continues, nullptr, &count, 1);
        if (!status) status = cc_ber_emit_ref(e, tag | cc_ber_continues, nullptr, bits->data, length - 1);
        // The masked copy is emitted, not the caller's byte, which may have unused bits set.
        if (!status) status = cc_ber_emit(e, tag, nullptr, &last, 1);
        return api(status);
    }
    return api(emit_bits(e, tag, &last, 1, unused));
}

// This is the ASN.1 PrintableString set, so '@', '*' and '_' fail.
int cc_ber_is_printable(const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = data[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == ' ' || c == '\'' || c == '(' || c == ')' || c == '+' || c == ',' ||
                        c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '?';
        if (!ok) return 0;
    }
    return 1;
}

int cc_ber_bits_to_uint32(uint32_t* out, const cc_ber_bits* bits, uint32_t n) {
    // The string may be shorter than n bits but not longer. The widened products keep a large
    // length from wrapping, and the subtraction is reached only when it cannot go below zero.
    if (n > 32 || bits->unused_bits > 7 || bits->length > 4 ||
        uint64_t(bits->length) * 8 < bits->unused_bits ||
        uint64_t(bits->length) * 8 - bits->unused_bits > n) {
        return cc_ber_err_malformed;
    }
    uint64_t v = 0;
    for (uint32_t i = 0; i < bits->length; ++i) v = v << 8 | bits->data[i];
    if (bits->length) v &= ~uint64_t(0) << bits->unused_bits;
    const uint32_t have = bits->length * 8;
    // Puts the first bit at position n - 1, with missing bits read as zero. For n = 9, A0 with 5
    // unused bits becomes 140 hex, and 05 80 with 7 unused bits becomes 0B. The 64-bit v allows
    // the shift by 32 that an empty string with n = 32 needs.
    v = have < n ? v << (n - have) : v >> (have - n);
    *out = uint32_t(v);
    return 0;
}

// ---- UTCTime

namespace {

// Enough for the years handled here, 1970 to 2069: 2000 is a leap year, and 1900 and 2100 lie
// outside.
bool leap(uint32_t year) { return year % 4 == 0; }

// month must be 1 to 12, as it indexes the table.
uint32_t month_days(uint32_t year, uint32_t month) {
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

bool two_digits(const uint8_t* p, uint32_t* v) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    *v = uint32_t((p[0] - '0') * 10 + (p[1] - '0'));
    return true;
}

}  // namespace

int cc_ber_parse_utc_time(const uint8_t* t, uint32_t n, uint32_t* seconds) {
    uint32_t yy, mo, dd, hh, mi, ss = 0;
    // Ten digits and at least one zone character are the minimum, so t[10] can be read below.
    if (n < 11 || !two_digits(t, &yy) || !two_digits(t + 2, &mo) || !two_digits(t + 4, &dd) ||
        !two_digits(t + 6, &hh) || !two_digits(t + 8, &mi)) {
        return cc_ber_err_malformed;
    }
    uint32_t pos = 10;
    if (t[10] >= '0' && t[10] <= '9') {
        if (n < 13 || !two_digits(t + 10, &ss)) return cc_ber_err_malformed;
        pos = 12;
    }
    // Two-digit years split at 70: 69 is 2069 and 70 is 1970.
    uint32_t year = yy < 70 ? 2000 + yy : 1900 + yy;
    // The month is tested before month_days uses it as an index.
    if (mo < 1 || mo > 12 || dd < 1 || dd > month_days(year, mo) || hh > 23 || mi > 59 || ss > 59) {
        return cc_ber_err_malformed;
    }
    int64_t hour = hh, minute = mi;
    if (t[pos] == 'Z') {
        if (n != pos + 1) return cc_ber_err_malformed;
    } else if (t[pos] == '+' || t[pos] == '-') {
        uint32_t oh, om;
        if (n != pos + 5 || !two_digits(t + pos + 1, &oh) || !two_digits(t + pos + 3, &om) ||
            oh > 23 || om > 59) {
            return cc_ber_err_malformed;
        }
        // A '+' zone is ahead of UTC, so its offset is subtracted. 02:00 +0530 gives hour -3 and
        // minute -30, which the carries below turn into 20:30 on the day before.
        const int sign = t[pos] == '+' ? -1 : 1;
        hour += sign * int64_t(oh);
        minute += sign * int64_t(om);
    } else {
        return cc_ber_err_malformed;
    }
    // One carry is enough: minute lies between -59 and 118, and hour then between -24 and 47.
    if (minute < 0) {
        minute += 60;
        --hour;
    } else if (minute > 59) {
        minute -= 60;
        ++hour;
    }
    uint32_t day = dd, month = mo;
    if (hour < 0) {
        hour += 24;
        if (--day == 0) {
            if (--month == 0) {
                month = 12;
                --year;
            }
            // Looked up after the month has stepped back, so the day before 1 March 2024 is 29
            // February.
            day = month_days(year, month);
        }
    } else if (hour > 23) {
        hour -= 24;
        if (++day > month_days(year, month)) {
            day = 1;
            if (++month == 13) {
                month = 1;
                ++year;
            }
        }
    }
    // The zone can push a time out of the range: 1 January 1970 00:00 +0100 falls in 1969.
    if (year >= 2070 || year < 1970) return cc_ber_err_malformed;
    uint64_t days = 0;
    for (uint32_t y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
    for (uint32_t m = 1; m < month; ++m) days += month_days(year, m);
    // day counts from 1, days from 0. The last second of 2069 is 3155759999, so the result fits 32
    // bits.
    days += day - 1;
    *seconds = uint32_t(((days * 24 + uint64_t(hour)) * 60 + uint64_t(minute)) * 60 + ss);
    return 0;
}

int cc_ber_format_utc_time(uint32_t seconds, char text[13]) {
    uint32_t days = seconds / 86400, rest = seconds % 86400;
    uint32_t year = 1970;
    // Takes off whole years, leaving days as the zero-based day of the year.
    while (days >= (leap(year) ? 366u : 365u)) {
        days -= leap(year) ? 366 : 365;
        ++year;
    }
    // 32-bit seconds reach beyond 2069, where a two-digit year would read back as 19xx.
    if (year >= 2070) return cc_ber_err_unencodable;
    uint32_t month = 1;
    while (days >= month_days(year, month)) days -= month_days(year, month++);
    const uint32_t fields[6] = {year % 100, month, days + 1, rest / 3600, rest / 60 % 60, rest % 60};
    for (int i = 0; i < 6; ++i) {
        text[2 * i] = char('0' + fields[i] / 10);
        text[2 * i + 1] = char('0' + fields[i] % 10);
    }
    // Fills all 13 characters; there is no terminating zero.
    text[12] = 'Z';
    return 0;
}

int cc_ber_get_time(cc_ber_element* e, void* field) {
    return api(cc_ber_parse_utc_time(e->contents, e->contents_length, static_cast<uint32_t*>(field)));
}

int cc_ber_put_time(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value) {
    if (!value) return 0;
    char text[13];
    const int status = cc_ber_format_utc_time(*static_cast<const uint32_t*>(value), text);
    if (status) return api(status);
    return api(cc_ber_emit(e, tag, nullptr, reinterpret_cast<const uint8_t*>(text), 13));
}
