// The date module: one nine-field record, `date_record`, and its conversions to and from seconds
// since 1970-01-01 00:00:00 UTC, 30-second periods since 1986-01-01 00:00:00 UTC (the time base of
// the token codes), packed BCD and text, with the calendar arithmetic around them.
//
// Everything is UTC; no time zone is ever applied. Times and period counts are 64-bit, so dates past
// 2038 convert as well as earlier ones; the calendar is Gregorian throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct date_record {
    int32_t year;
    int32_t month;        // 1 to 12
    int32_t day;          // 1 to the days of the month
    int32_t hour;         // 0 to 23
    int32_t minute;       // 0 to 59
    int32_t second;       // 0 to 59
    int32_t hundredths;   // 0 to 99
    int32_t weekday;      // 0 (Sunday) to 6 (Saturday), computed
    int32_t day_of_year;  // 1 to 366, computed
};

// Status codes of the date module.
enum : int {
    date_ok = 0,
    date_err_null_record = -2,  // also: a failed conversion inside a difference or a rounding
    date_err_no_text = -3,      // text without a date or a time
    date_err_null_bytes = -4,
    date_err_before_1970 = -5,  // the record lies before 1970-01-01 00:00:00
    date_err_short_bcd = -6,    // fewer than 2 BCD bytes
    date_err_bad_field = -7,    // a month outside 1 to 12, or a result no time can hold
    date_err_null_output = -8,
};

// Seconds from the 1970 origin to the 1986 origin of the period count, and the same in periods.
inline constexpr int64_t date_period_origin_seconds = 504921600;
inline constexpr int64_t date_period_origin_periods = 16830720;
inline constexpr int64_t date_period_seconds = 30;

// Integer division rounded towards minus infinity, for counts that may lie before their origin.
inline int64_t date_floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The period that holds a time, for any time (the periods before 1986 count down from -1).
inline int64_t date_periods_of_time(int64_t time) {
    return date_floor_div(time, date_period_seconds) - date_period_origin_periods;
}

// Conversions. A time is seconds since 1970-01-01 00:00:00 UTC; periods are 30-second periods
// since 1986-01-01 00:00:00 UTC.
int date_now(date_record* record);
// A negative time, or one whose year no record can hold, gives 1900-01-01 00:00:00. Always 0.
int date_from_time(date_record* record, int64_t time);
// Hundredths are ignored; a negative result gives -1 and date_err_before_1970.
int date_to_time(const date_record* record, int64_t* time);
int date_from_periods(date_record* record, int64_t periods);
int date_to_periods(const date_record* record, int64_t* periods);
// Packed BCD, up to 8 bytes: century, year in century, month, day, hour, minute, second, hundredths.
int date_from_bcd(date_record* record, const uint8_t* bytes, int count);
int date_to_bcd(const date_record* record, uint8_t* bytes, int count);
int date_bcd_to_int(uint8_t byte);   // -1 for a byte of 0x9A or above
uint8_t date_int_to_bcd(int value);  // 0xFF outside 0 to 255

// Calendar.
bool date_is_leap_year(int32_t year);
int32_t date_expand_year(int32_t year);  // 0-85 give 2000-2085, 86-99 give 1986-1999
int32_t date_days_in_month(int32_t year, int32_t month);        // -1 for a bad year or month
int32_t date_day_of_year(int32_t year, int32_t month, int32_t day);  // -1 for a month outside 1-12
int32_t date_weekday(int32_t year, int32_t month, int32_t day);      // -1 for bad arguments
int date_valid(int32_t year, int32_t month, int32_t day);            // 1 for 1970-2037 dates
int date_time_valid(int32_t hour, int32_t minute, int32_t second, int32_t hundredths);

// Arithmetic on records.
int date_today(date_record* record);
int date_is_today(const date_record* record, int32_t* flag);
int date_compare(const date_record* a, const date_record* b, int64_t* difference);
int date_diff_seconds(const date_record* a, const date_record* b, int64_t* difference);
int date_round_down(date_record* record, int64_t step_seconds);
int date_add_seconds(date_record* record, int64_t seconds);

// Text. The flags of the formatters and the orders of the parser:
//   date flags & 3: 0 month/day/year, 1 day/month/year, 2 year/month/day, 3 no date; & 4 four-digit year
//   time flags & 3: 0 hh:mm, 1 hh:mm:ss, 2 hh:mm:ss.hh, 3 no time; & 4 12-hour form with A or P
//   parse order: 0 month/day/year, 1 day/month/year, 2 year/month/day
inline constexpr size_t date_text_field_size = 16;
inline constexpr size_t date_text_size = 32;
int date_format(const date_record* record, char* output, int date_flags, int time_flags);
void date_format_date(char* field, int32_t year, int32_t month, int32_t day, int flags);
void date_format_time(char* field, int32_t hour, int32_t minute, int32_t second, int32_t hundredths,
                      int flags);
int date_parse(date_record* record, const char* text, int order);
bool date_find_date(int32_t& year, int32_t& month, int32_t& day, std::string_view text, int order);
bool date_find_time(int32_t& hour, int32_t& minute, int32_t& second, int32_t& hundredths,
                    std::string_view text);
bool date_scan_date(int32_t& year, int32_t& month, int32_t& day, std::string_view token, int order);
bool date_scan_time(int32_t& hour, int32_t& minute, int32_t& second, int32_t& hundredths,
                    std::string_view token);
// The next white-space separated token of the text, as a view into it; false for an empty text.
// The token is empty when only white space is left.
bool date_next_token(std::string_view& token, std::string_view text);
