// Date module: conversions between records, times, periods and BCD, the calendar, and arithmetic
// on records. Text formatting and parsing live in date_text.cpp.
#include "cryptocore/tokencode/date.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace {

// Turns records into seconds since 1970 and back, and builds the rest of the module on that pair.
// Period conversion, rounding, adding and differences first call date_to_time, work on the 64-bit
// count, and those that yield a record finish in date_from_time. Records filled here pass through
// set_date_and_time, which also computes the weekday and day of year. date_compare and
// date_is_today read the stored day of year, so a caller that edits year, month or day by hand
// must refresh it first.
constexpr int32_t days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int32_t days_of_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool month_in_range(int32_t month) { return month >= 1 && month <= 12; }

// Day of the year counted from the month's table entry; the day itself is not range-checked, so a
// day past the month's end runs on into the next months. The month must be 1 to 12.
int64_t day_of_year_unchecked(int32_t year, int32_t month, int32_t day) {
    // The leap day counts from March on: 2024-03-01 gives 59 + 1 + 1 = 61.
    return int64_t(days_before_month[month - 1]) + day + (month > 2 && date_is_leap_year(year) ? 1 : 0);
}

// Days from 1970-01-01 to January 1st of the year, Gregorian calendar, for any year.
int64_t days_before_year(int64_t year) {
    int64_t y = year - 1;
    // Counts the leap years up to the year before. For 2000, 499 - 19 + 4 = 484 less the 477
    // before 1970 leaves 7, so the result is 365 * 30 + 7 = 10957. Flooring keeps the count right
    // for year 0 and earlier, where plain division would round towards zero.
    int64_t leap_days_before = date_floor_div(y, 4) - date_floor_div(y, 100) + date_floor_div(y, 400);
    constexpr int64_t leap_days_before_1970 = 1969 / 4 - 1969 / 100 + 1969 / 400;
    return 365 * (year - 1970) + leap_days_before - leap_days_before_1970;
}

// Fills the two computed members from the date members.
void compute_weekday_and_day_of_year(date_record& r) {
    r.weekday = date_weekday(r.year, r.month, r.day);
    r.day_of_year = date_day_of_year(r.year, r.month, r.day);
}

// Stores the fields unchecked, then computes the last two members from them; a month outside 1 to
// 12 leaves both at -1.
void set_date_and_time(date_record& r, int32_t year, int32_t month, int32_t day, int32_t hour,
                       int32_t minute, int32_t second, int32_t hundredths) {
    r.year = year;
    r.month = month;
    r.day = day;
    r.hour = hour;
    r.minute = minute;
    r.second = second;
    r.hundredths = hundredths;
    compute_weekday_and_day_of_year(r);
}

}  // namespace

// --- conversions ---------------------------------------------------------------------------------

int date_now(date_record* record) { return date_from_time(record, static_cast<int64_t>(std::time(nullptr))); }

int date_from_time(date_record* record, int64_t time) {
    if (!record) return date_err_null_record;
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(time);
    // The tm_year bound keeps the later + 1900 from overflowing 32 bits. The 1900 record lies
    // before the origin, so passing it to date_to_time gives date_err_before_1970.
    if (time < 0 || !gmtime_r(&t, &tm) || tm.tm_year > INT32_MAX - 1900) {
        set_date_and_time(*record, 1900, 1, 1, 0, 0, 0, 0);
        return date_ok;
    }
    set_date_and_time(*record, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, 0);
    return date_ok;
}

int date_to_time(const date_record* record, int64_t* time) {
    if (!record) return date_err_null_record;
    if (!time) return date_err_null_output;
    // The month indexes a 12-entry table, so it must be checked first. The other fields are not
    // checked and simply carry over: January 32 converts as February 1, and hour 24 as midnight of
    // the next day.
    if (!month_in_range(record->month)) {
        *time = -1;
        return date_err_bad_field;
    }
    // The day of the year starts at 1, hence the - 1. For 1986-01-01 this gives 5844 + 1 - 1 days,
    // which times 86400 is 504921600, the period origin.
    const int64_t days =
        days_before_year(record->year) + day_of_year_unchecked(record->year, record->month, record->day) - 1;
    const int64_t t = ((days * 1440 + int64_t(record->hour) * 60 + record->minute) * 60) + record->second;
    if (t < 0) {
        *time = -1;
        return date_err_before_1970;
    }
    *time = t;
    return date_ok;
}

int date_from_periods(date_record* record, int64_t periods) {
    int64_t seconds = 0;
    if (__builtin_mul_overflow(periods, date_period_seconds, &seconds) ||
        __builtin_add_overflow(seconds, date_period_origin_seconds, &seconds))
        seconds = -1;  // no time holds it: the same record as for a time that cannot be broken down
    return date_from_time(record, seconds);
}

int date_to_periods(const date_record* record, int64_t* periods) {
    if (!record) return date_err_null_record;
    if (!periods) return date_err_null_output;
    int64_t t = 0;
    // The -1 stored on failure is also the number of the period starting 1985-12-31 23:59:30, so
    // callers must tell the two apart by the return code.
    if (int rc = date_to_time(record, &t); rc != date_ok) {
        *periods = -1;
        return rc;
    }
    *periods = date_periods_of_time(t);
    return date_ok;
}

int date_bcd_to_int(uint8_t byte) {
    // The largest byte accepted is 0x99, giving 99. A -1 from here is stored as a field value by
    // date_from_bcd.
    if (byte >= 0x9A) return -1;
    return (byte >> 4) * 10 + (byte & 0x0F);
}

uint8_t date_int_to_bcd(int value) {
    if (value < 0 || value > 255) return 0xFF;
    // Tens go to the high nibble and units to the low one, so 59 becomes 0x59; 0 to 99 convert
    // back unchanged through date_bcd_to_int.
    return static_cast<uint8_t>((value / 10) * 16 + value % 10);
}

int date_from_bcd(date_record* record, const uint8_t* bytes, int count) {
    if (!record) return date_err_null_record;
    if (!bytes) return date_err_null_bytes;
    if (count < 2) return date_err_short_bcd;
    const int n = std::min(count, 8);
    // Fields beyond the given bytes take a default: the two bytes 0x20 0x24 alone give 2024-01-01
    // 00:00:00.
    auto field = [&](int i, int32_t missing) { return i < n ? date_bcd_to_int(bytes[i]) : missing; };
    // Nothing is range-checked and the result is still date_ok, so a caller that needs a real date
    // must test the fields with date_valid and date_time_valid.
    set_date_and_time(*record, date_bcd_to_int(bytes[0]) * 100 + date_bcd_to_int(bytes[1]), field(2, 1),
                      field(3, 1), field(4, 0), field(5, 0), field(6, 0), field(7, 0));
    return date_ok;
}

int date_to_bcd(const date_record* record, uint8_t* bytes, int count) {
    if (!record) return date_err_null_record;
    if (!bytes) return date_err_null_bytes;
    if (count < 2) return date_err_short_bcd;
    const int32_t values[8] = {record->year / 100, record->year % 100, record->month,  record->day,
                               record->hour,       record->minute,     record->second, record->hundredths};
    // At most 8 bytes are written; a longer buffer keeps its remaining bytes.
    const int n = std::min(count, 8);
    for (int i = 0; i < n; ++i) bytes[i] = date_int_to_bcd(values[i]);
    return date_ok;
}

// --- calendar ------------------------------------------------------------------------------------

bool date_is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t date_expand_year(int32_t year) {
    if (year < 0) return -1;
    if (year <= 85) return year + 2000;
    if (year <= 99) return year + 1900;
    return year;
}

int32_t date_days_in_month(int32_t year, int32_t month) {
    if (year < 0 || !month_in_range(month)) return -1;
    // Short years must be expanded before the leap test: year 0 counts as 2000 and year 96 as
    // 1996, so both have a 29-day February.
    year = date_expand_year(year);
    return days_of_month[month - 1] + (month == 2 && date_is_leap_year(year) ? 1 : 0);
}

int32_t date_day_of_year(int32_t year, int32_t month, int32_t day) {
    if (!month_in_range(month)) return -1;
    // The sum is made in 64 bits and clamped, because a day near INT32_MAX plus the month's offset
    // would not fit the result.
    return static_cast<int32_t>(std::clamp<int64_t>(day_of_year_unchecked(year, month, day), INT32_MIN, INT32_MAX));
}

// A Zeller-type congruence over century c and year-in-century e, January and February counting as
// months 13 and 14 of the year before. 0 is Sunday.
int32_t date_weekday(int32_t year, int32_t month, int32_t day) {
    if (!month_in_range(month) || day < 1 || day > 31 || year < 0) return -1;
    int64_t c = year / 100;
    int64_t e = year % 100;
    int64_t m = month;
    // Moving January and February to the end of the previous year puts the leap day last. In year
    // 0 this takes the century to -1, which is why c is divided with date_floor_div.
    if (month <= 2) {
        m += 12;
        if (e == 0) {
            e = 99;
            --c;
        } else {
            --e;
        }
    }
    // Adding 6 shifts Zeller's count, where 0 is Saturday, so that 0 is Sunday. For 2000-01-01, c
    // = 19, e = 99 and m = 13 give 1 + 36 + 99 + 24 + 4 + 95 + 6 = 265, and 265 mod 7 is 6, a
    // Saturday.
    const int64_t sum = day + (26 * m + 26) / 10 + e + e / 4 + date_floor_div(c, 4) + 5 * c + 6;
    return static_cast<int32_t>(((sum % 7) + 7) % 7);
}

int date_valid(int32_t year, int32_t month, int32_t day) {
    if (year < 1970 || year > 2037 || !month_in_range(month)) return 0;
    return day >= 1 && day <= date_days_in_month(year, month) ? 1 : 0;
}

int date_time_valid(int32_t hour, int32_t minute, int32_t second, int32_t hundredths) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
                   hundredths >= 0 && hundredths <= 99
               ? 1
               : 0;
}

// --- arithmetic on records -----------------------------------------------------------------------

int date_today(date_record* record) {
    if (int rc = date_now(record); rc != date_ok) return rc;
    // The weekday and day of year depend on the date alone, so they stay right when the time is
    // cleared.
    record->hour = record->minute = record->second = record->hundredths = 0;
    return date_ok;
}

int date_is_today(const date_record* record, int32_t* flag) {
    if (!flag) return date_err_null_output;
    *flag = 0;
    if (!record) return date_err_null_record;
    date_record today{};
    if (date_now(&today) != date_ok) return date_ok;
    *flag = (record->year == today.year && record->day_of_year == today.day_of_year) ? 1 : 0;
    return date_ok;
}

int date_compare(const date_record* a, const date_record* b, int64_t* difference) {
    if (!a || !b) return date_err_null_record;
    if (!difference) return date_err_null_output;
    // Ordered from coarse to fine; the day of the year stands for month and day together.
    const int32_t date_record::*order[] = {&date_record::year,   &date_record::day_of_year, &date_record::hour,
                                           &date_record::minute, &date_record::second,      &date_record::hundredths};
    *difference = 0;
    for (auto member : order) {
        // The first member that differs decides, so the difference has that member's unit:
        // December 31 against the next January 1 gives -1 for the year, not for the day. Use the
        // sign for ordering and date_diff_seconds for a distance.
        const int64_t d = int64_t(a->*member) - b->*member;
        if (d != 0) {
            *difference = d;
            break;
        }
    }
    return date_ok;
}

int date_diff_seconds(const date_record* a, const date_record* b, int64_t* difference) {
    if (!a || !b) return date_err_null_record;
    if (!difference) return date_err_null_output;
    int64_t ta = 0, tb = 0;
    // Either conversion failing gives the same code and leaves the output untouched.
    if (date_to_time(a, &ta) != date_ok || date_to_time(b, &tb) != date_ok) return date_err_null_record;
    *difference = ta - tb;
    return date_ok;
}

int date_round_down(date_record* record, int64_t step_seconds) {
    if (!record || step_seconds <= 0) return date_err_null_record;
    int64_t t = 0;
    if (date_to_time(record, &t) != date_ok) return date_err_null_record;
    // Steps are counted from 1970-01-01, so 900 rounds to the quarter hour and 86400 to midnight.
    // The time is not negative here, so the division rounds down; hundredths become 0.
    return date_from_time(record, step_seconds * (t / step_seconds));
}

int date_add_seconds(date_record* record, int64_t seconds) {
    if (!record) return date_err_null_record;
    int64_t t = 0;
    if (int rc = date_to_time(record, &t); rc != date_ok) return rc;
    // An overflowing sum leaves the record unchanged. A sum below 0 does not fail: date_from_time
    // stores its 1900 record and returns date_ok.
    if (__builtin_add_overflow(t, seconds, &t)) return date_err_bad_field;
    return date_from_time(record, t);
}
