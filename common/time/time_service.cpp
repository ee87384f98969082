// The time service behind the toolkit's time hooks.
#include "common/time/time_service.h"

#include <cstdio>
#include <ctime>

#include "common/lib/lib.h"
#include "common/time/calendar.h"

using time_calendar::FieldReader;

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

bool is_utc_text(int format) { return format == TIME_FORMAT_UTC_TEXT || format == TIME_FORMAT_UTCTIME; }
bool is_generalized_text(int format) {
    return format == TIME_FORMAT_GENERALIZED_TEXT || format == TIME_FORMAT_GENERALIZEDTIME;
}

// The parts of a time text, before they become seconds.
struct TimeFields {
    int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int milliseconds = 0;
    int64_t offset_seconds = 0;  // added to local time to give UTC
};

// The readers let month and day through as any two digits, so "13" or "00" is refused here. The
// month is tested first because days_in_month is called with it. Clock fields need no test, as the
// readers already bound them.
bool fields_valid(const TimeFields& f) {
    return f.month >= 1 && f.month <= 12 && f.day >= 1 &&
           f.day <= time_calendar::days_in_month(f.year, f.month);
}

int64_t fields_to_seconds(const TimeFields& f) {
    const int64_t days = time_calendar::days_from_civil(f.year, f.month, f.day);
    // A leap second is folded into the second before it: 23:59:60 gives the same count as 23:59:59
    // and does not run into the next day.
    const int second = f.second == 60 ? 59 : f.second;
    // For 1970-01-02 01:00:30 at offset 0 this is 1 * 86400 + 3600 + 0 + 30 = 90030. A local time
    // one hour ahead of UTC needs an offset of -3600 here.
    return days * time_calendar::kSecondsPerDay + f.hour * 3600 + f.minute * 60 + second +
           f.offset_seconds;
}

// hh mm in their ranges, then an optional ss (0-60).
bool read_clock(FieldReader& r, TimeFields& f, bool seconds_required) {
    if (!r.number(2, 0, 23, f.hour) || !r.number(2, 0, 59, f.minute)) return false;
    // When seconds are optional, a following digit decides whether they are present. Otherwise
    // second keeps its 0 and the next character is left for the zone reader.
    if (seconds_required || r.next_is_digit()) return r.number(2, 0, 60, f.second);
    return true;
}

// UTCTime: YYMMDDhhmm[ss] then 'Z' or an offset. Two-digit years below 50 are 20YY, the others 19YY.
bool read_utctime(FieldReader& r, TimeFields& f) {
    int yy = 0;
    // The reader advances with each field, so the calls must stay in text order; the first failure
    // stops the chain.
    if (!r.number(2, 0, 99, yy) || !r.number(2, 0, 99, f.month) || !r.number(2, 0, 99, f.day) ||
        !read_clock(r, f, false))
        return false;
    // "49" becomes 2049 and "50" becomes 1950, the same 1950 to 2049 window that format_text
    // accepts for this format.
    f.year = yy < 50 ? 2000 + yy : 1900 + yy;
    const FieldReader::Zone zone = r.zone(true, f.offset_seconds);
    // A zone is required here: any result other than these two fails the parse, whereas
    // read_generalized refuses only kBad.
    return zone == FieldReader::Zone::kUtc || zone == FieldReader::Zone::kOffset;
}

// GeneralizedTime: YYYYMMDDhhmmss, an optional fraction, then 'Z', an offset or nothing (UTC).
bool read_generalized(FieldReader& r, TimeFields& f) {
    int year = 0;
    if (!r.number(4, 0, 9999, year) || !r.number(2, 0, 99, f.month) || !r.number(2, 0, 99, f.day) ||
        !read_clock(r, f, true))
        return false;
    f.year = year;
    r.fraction(f.milliseconds);
    return r.zone(true, f.offset_seconds) != FieldReader::Zone::kBad;
}

// YYYY:MM:DD:hh:mm:ss, UTC, nothing after it.
bool read_colon_text(FieldReader& r, TimeFields& f) {
    int year = 0;
    const bool ok = r.number(4, 0, 9999, year) && r.skip(':') && r.number(2, 0, 99, f.month) &&
                    r.skip(':') && r.number(2, 0, 99, f.day) && r.skip(':') &&
                    r.number(2, 0, 23, f.hour) && r.skip(':') && r.number(2, 0, 59, f.minute) &&
                    r.skip(':') && r.number(2, 0, 60, f.second) && r.at_end();
    // The year is stored even after a failed read, which has no effect because parse_text tests
    // the result before it uses the fields.
    f.year = year;
    return ok;
}

// Collects the fields in a local record and writes *out only after both the syntax and the
// calendar check, which keeps a failed parse from changing it. Any format not recognised by the
// first two tests is read as colon text, so the caller must have filtered the format with
// is_text_format.
int parse_text(const char* text, size_t length, int format, TIME_OBJ* out) {
    FieldReader reader(text, length);
    TimeFields f;
    bool ok = false;
    if (is_utc_text(format)) ok = read_utctime(reader, f);
    else if (is_generalized_text(format)) ok = read_generalized(reader, f);
    else ok = read_colon_text(reader, f);
    if (!ok || !fields_valid(f)) return LIB_E_BAD_VALUE;
    out->seconds = fields_to_seconds(f);
    // A fraction read as 250 milliseconds becomes 250,000,000 ns.
    out->nanoseconds = int64_t{f.milliseconds} * 1000000;
    return LIB_OK;
}

// Up to 8 bytes, big-endian, into the seconds (fewer bytes are zero-extended).
int parse_raw_seconds(const char* text, size_t length, TIME_OBJ* out) {
    if (length > 8) return LIB_E_BAD_VALUE;
    uint64_t v = 0;
    // The cast to uint8_t stops a signed char from spreading its sign over the bytes already
    // gathered. One byte ff reads as 255, eight bytes ff read as -1, and no bytes at all read as
    // 0.
    for (size_t i = 0; i < length; ++i) v = v << 8 | static_cast<uint8_t>(text[i]);
    out->seconds = static_cast<int64_t>(v);
    out->nanoseconds = 0;
    return LIB_OK;
}

// The seconds as big-endian two's complement filling exactly size bytes.
int format_raw_seconds(int64_t seconds, char* buffer, size_t size) {
    size_t significant = 8;
    const uint64_t v = static_cast<uint64_t>(seconds);
    // Drop leading bytes that only repeat the sign.
    while (significant > 1) {
        // The shift keeps the top bit of the next lower byte and everything above it; if all of
        // that is 0 or -1, the leading byte adds nothing. At two bytes, 127 >> 7 is 0, so 127 fits
        // one byte, while 128 >> 7 is 1, so 128 needs 00 80. The loop stops at one byte, before
        // the shift count could turn negative.
        const int64_t shifted = seconds >> (8 * (significant - 1) - 1);
        if (shifted != 0 && shifted != -1) break;
        --significant;
    }
    if (size < significant) return LIB_E_BUFFER_TOO_SMALL;
    const uint8_t fill = seconds < 0 ? 0xff : 0x00;
    for (size_t i = 0; i < size; ++i) {
        const size_t from_end = size - 1 - i;
        // Positions beyond the eighth byte from the end take the sign fill, because shifting a
        // 64-bit value by 64 or more is undefined. In ten bytes, -2 becomes nine bytes ff and then
        // fe.
        buffer[i] = static_cast<char>(from_end < 8 ? static_cast<uint8_t>(v >> (8 * from_end)) : fill);
    }
    return LIB_OK;
}

int format_text(int64_t seconds, int format, char* buffer, size_t size) {
    // Rounding down keeps times before 1970 on the right day: -1 gives day -1, and the double
    // remainder below turns -1 into 86399, which prints as 1969-12-31 23:59:59.
    const int64_t days = time_calendar::floor_div(seconds, time_calendar::kSecondsPerDay);
    const int64_t of_day = (seconds % time_calendar::kSecondsPerDay + time_calendar::kSecondsPerDay) %
                           time_calendar::kSecondsPerDay;
    const time_calendar::CivilDate date = time_calendar::civil_from_days(days);
    const int hour = static_cast<int>(of_day / 3600), minute = static_cast<int>(of_day / 60 % 60),
              second = static_cast<int>(of_day % 60);
    if (is_utc_text(format)) {
        // Two year digits can name only these hundred years when read back, so others are refused
        // instead of being written ambiguously.
        if (date.year < 1950 || date.year > 2049) return LIB_E_OUT_OF_RANGE;
        // The text is 13 characters, so the buffer needs at least 14 bytes to hold the closing
        // zero too.
        if (size <= 13) return LIB_E_BUFFER_TOO_SMALL;
        std::snprintf(buffer, size, "%02d%02d%02d%02d%02d%02dZ", static_cast<int>(date.year % 100),
                      date.month, date.day, hour, minute, second);
        return LIB_OK;
    }
    // The check comes before the narrowing to int and keeps the year within the four digits of the
    // layouts below.
    if (date.year < 0 || date.year > 9999) return LIB_E_OUT_OF_RANGE;
    const int year = static_cast<int>(date.year);
    if (format == TIME_FORMAT_COLON_TEXT) {
        if (size <= 19) return LIB_E_BUFFER_TOO_SMALL;
        std::snprintf(buffer, size, "%04d:%02d:%02d:%02d:%02d:%02d", year, date.month, date.day, hour,
                      minute, second);
        return LIB_OK;
    }
    if (size <= 20) return LIB_E_BUFFER_TOO_SMALL;
    std::snprintf(buffer, size, "%04d%02d%02d%02d%02d%02dZ", year, date.month, date.day, hour, minute,
                  second);
    return LIB_OK;
}

bool is_text_format(int format) {
    return is_utc_text(format) || is_generalized_text(format) || format == TIME_FORMAT_COLON_TEXT;
}

}  // namespace

TIME_OBJ* TIME_now_impl(TIME_OBJ* time) {
    if (!time) return nullptr;
    timespec now{};
    // The clock is read into a local, so a failure leaves the caller's object unchanged.
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return nullptr;
    time->seconds = now.tv_sec;
    time->nanoseconds = now.tv_nsec;
    return time;
}

int TIME_add_impl(TIME_OBJ* result, const TIME_OBJ* time, int64_t seconds, int64_t nanoseconds) {
    if (!result) return 0;
    const int64_t base_seconds = time ? time->seconds : 0;
    const int64_t base_nanoseconds = time ? time->nanoseconds % kNanosecondsPerSecond : 0;
    // Normalise the nanosecond sum into [0, 1e9) and carry whole seconds.
    const int64_t ns_sum = base_nanoseconds + nanoseconds % kNanosecondsPerSecond;
    // Both terms are below 1e9 in magnitude, so their sum cannot overflow. Adding -300,000,000 ns
    // to 5 s + 200,000,000 ns gives a sum of -100,000,000 and a carry of -1, hence 4 s +
    // 900,000,000 ns.
    const int64_t ns_carry = time_calendar::floor_div(ns_sum, kNanosecondsPerSecond);
    int64_t total = 0;
    if (__builtin_add_overflow(base_seconds, seconds, &total) ||
        __builtin_add_overflow(total, nanoseconds / kNanosecondsPerSecond + ns_carry, &total))
        return 0;
    // Nothing is written before this point and the inputs were copied at the start, so result may
    // be the same object as time.
    result->seconds = total;
    result->nanoseconds = ns_sum - ns_carry * kNanosecondsPerSecond;
    return 1;
}

int TIME_cmp_impl(const TIME_OBJ* a, const TIME_OBJ* b) {
    const TIME_OBJ zero{0, 0};
    if (!a) a = &zero;
    if (!b) b = &zero;
    // Comparing rather than subtracting avoids overflow for times far apart. Nanoseconds decide
    // only between equal seconds, which also works before 1970 because they count upwards there.
    if (a->seconds != b->seconds) return a->seconds > b->seconds ? 1 : -1;
    if (a->nanoseconds != b->nanoseconds) return a->nanoseconds > b->nanoseconds ? 1 : -1;
    return 0;
}

int TIME_parse_impl(const char* text, size_t length, int format, TIME_OBJ* out) {
    if (!out || (!text && length != 0)) return LIB_E_NULL_ARGUMENT;
    // Raw seconds are handled first because is_text_format does not include them. A null text with
    // length 0 is accepted and gives zero seconds.
    if (format == TIME_FORMAT_RAW_SECONDS) return parse_raw_seconds(text, length, out);
    if (!is_text_format(format)) return LIB_E_UNKNOWN_FORMAT;
    return parse_text(text ? text : "", length, format, out);
}

int TIME_format_impl(const TIME_OBJ* time, int format, char* buffer, size_t buffer_size) {
    if (!time || !buffer) return LIB_E_NULL_ARGUMENT;
    const int64_t seconds = time->seconds;
    if (format == TIME_FORMAT_RAW_SECONDS) return format_raw_seconds(seconds, buffer, buffer_size);
    if (!is_text_format(format)) return LIB_E_UNKNOWN_FORMAT;
    // format_text treats any format left over as generalized text, so unknown formats have to be
    // turned away before this call. Only the seconds are passed on; the nanoseconds are not
    // written in any format.
    return format_text(seconds, format, buffer, buffer_size);
}

// The five stores are separate, so a thread calling in during the installation can find some hooks
// set and others not. Running it again stores the same pointers.
int TIME_install_defaults() {
    TIME_set_now_hook(TIME_now_impl);
    TIME_set_add_hook(TIME_add_impl);
    TIME_set_cmp_hook(TIME_cmp_impl);
    TIME_set_parse_hook(TIME_parse_impl);
    TIME_set_format_hook(TIME_format_impl);
    return 1;
}
