// The toolkit's time service: the implementations behind the five time hooks (now, add, compare,
// parse, format) and the conversion between calendar text and seconds.
//
// A time is a TIME_OBJ: seconds since 1970-01-01 00:00:00 UTC as a signed 64-bit count split into a
// signed high and an unsigned low word, plus nanoseconds within that second (0 to 999,999,999; a
// time before 1970 counts its seconds down and its nanoseconds up, so -0.5 s is -1 s + 500,000,000 ns).
// Results are 0 or a code of the table-driven family (common/lib/lib.h): the hooks queue nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct TIME_OBJ {
    int32_t seconds_high;
    uint32_t seconds_low;
    uint32_t nanoseconds;
};

// Formats of parse and format. The ASN.1 type numbers 23 and 24 stand for 1 and 2.
enum TIME_FORMAT : int {
    TIME_FORMAT_UTCTIME = 1,          // "YYMMDDhhmm[ss]Z" or with a +hhmm / -hhmm offset
    TIME_FORMAT_GENERALIZED = 2,      // "YYYYMMDDhhmmss[.fff][Z|+hhmm|-hhmm]"
    TIME_FORMAT_RAW_SECONDS = 3,      // big-endian two's-complement seconds
    TIME_FORMAT_COLON_TEXT = 6,       // "YYYY:MM:DD:hh:mm:ss", UTC
    TIME_FORMAT_ASN1_UTCTIME = 23,
    TIME_FORMAT_ASN1_GENERALIZED = 24,
};

int64_t TIME_OBJ_seconds(const TIME_OBJ* time);
void TIME_OBJ_set_seconds(TIME_OBJ* time, int64_t seconds);

// now: fills the time with the current UTC time; null for a null time or an unreadable clock.
TIME_OBJ* TIME_now_impl(TIME_OBJ* time);
// add: result = time (zero when null) + seconds + nanoseconds; null for a null result, or when the sum
// does not fit 64-bit seconds (the result is then left as it was).
TIME_OBJ* TIME_add_impl(TIME_OBJ* result, const TIME_OBJ* time, int64_t seconds, int64_t nanoseconds);
// compare: 1 when a is later, -1 when earlier, 0 when equal; a null operand counts as zero.
int TIME_cmp_impl(const TIME_OBJ* a, const TIME_OBJ* b);
// parse: text of the given length in the given format into *out, which a failure leaves unchanged.
int TIME_parse_impl(const char* text, size_t length, int format, TIME_OBJ* out);
// format: the time as zero-terminated text (or raw bytes for format 3) in a buffer of buffer_size bytes.
int TIME_format_impl(const TIME_OBJ* time, int format, char* buffer, size_t buffer_size);

// The five implementations in hook-table order, for the time hooks' start-up.
struct TIME_SERVICE_METHODS {
    TIME_OBJ* (*now)(TIME_OBJ* time);
    TIME_OBJ* (*add)(TIME_OBJ* result, const TIME_OBJ* time, int64_t seconds, int64_t nanoseconds);
    int (*compare)(const TIME_OBJ* a, const TIME_OBJ* b);
    int (*parse)(const char* text, size_t length, int format, TIME_OBJ* out);
    int (*format)(const TIME_OBJ* time, int format, char* buffer, size_t buffer_size);
};
const TIME_SERVICE_METHODS* TIME_service_methods();
