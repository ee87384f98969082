// The toolkit's time service: the implementations behind the five time hooks of time_hooks.h (now,
// add, compare, parse, format) and the conversion between calendar text and seconds.
//
// A TIME_OBJ counts seconds since 1970-01-01 00:00:00 UTC, signed, and nanoseconds within that second
// (0 to 999,999,999; a time before 1970 counts its seconds down and its nanoseconds up, so -0.5 s is
// -1 s + 500,000,000 ns). Parse and format return 0 or a code of the table-driven family
// (common/lib/lib.h); nothing is queued.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/time/time_hooks.h"

// Formats of parse and format; the ASN.1 type numbers TIME_FORMAT_UTCTIME (23) and
// TIME_FORMAT_GENERALIZEDTIME (24) of time_hooks.h stand for the first two.
enum TIME_SERVICE_FORMAT : int {
    TIME_FORMAT_UTC_TEXT = 1,          // "YYMMDDhhmm[ss]Z" or with a +hhmm / -hhmm offset
    TIME_FORMAT_GENERALIZED_TEXT = 2,  // "YYYYMMDDhhmmss[.fff][Z|+hhmm|-hhmm]"
    TIME_FORMAT_RAW_SECONDS = 3,       // big-endian two's-complement seconds
    TIME_FORMAT_COLON_TEXT = 6,        // "YYYY:MM:DD:hh:mm:ss", UTC
};

// now: fills the time with the current UTC time; null for a null time or an unreadable clock.
TIME_OBJ* TIME_now_impl(TIME_OBJ* time);
// add: result = time (zero when null) + seconds + nanoseconds; 1, or 0 for a null result or a sum that
// does not fit 64-bit seconds (the result is then left as it was).
int TIME_add_impl(TIME_OBJ* result, const TIME_OBJ* time, int64_t seconds, int64_t nanoseconds);
// compare: 1 when a is later, -1 when earlier, 0 when equal; a null operand counts as zero.
int TIME_cmp_impl(const TIME_OBJ* a, const TIME_OBJ* b);
// parse: text of the given length in the given format into *out, which a failure leaves unchanged.
int TIME_parse_impl(const char* text, size_t length, int format, TIME_OBJ* out);
// format: the time as zero-terminated text (or raw bytes for format 3) in a buffer of buffer_size bytes.
int TIME_format_impl(const TIME_OBJ* time, int format, char* buffer, size_t buffer_size);

// Installs the five implementations as the time hooks (run by library start-up); 1.
int TIME_install_defaults();
