// The date module's edge cases: conversions at the origins and past 2038, BCD forms, the calendar
// helpers, arithmetic on records, and text formatting and parsing (including hostile text).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "cryptocore/tokencode/date.h"

namespace {

// Fills weekday and day of year through the module itself, so that a record can be compared
// bytewise with a converted one. A month out of range stores -1 in both.
date_record make(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0, int32_t hs = 0) {
    date_record r{y, mo, d, h, mi, s, hs, 0, 0};
    r.weekday = date_weekday(y, mo, d);
    r.day_of_year = date_day_of_year(y, mo, d);
    return r;
}

// The last two fields are compared with the module's own calendar functions, not with fixed
// numbers, so tests that rely on their values check them separately.
void expect_fields(const date_record& r, int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s,
                   int32_t hs) {
    EXPECT_EQ(r.year, y);
    EXPECT_EQ(r.month, mo);
    EXPECT_EQ(r.day, d);
    EXPECT_EQ(r.hour, h);
    EXPECT_EQ(r.minute, mi);
    EXPECT_EQ(r.second, s);
    EXPECT_EQ(r.hundredths, hs);
    EXPECT_EQ(r.weekday, date_weekday(y, mo, d));
    EXPECT_EQ(r.day_of_year, date_day_of_year(y, mo, d));
}

date_record today() {
    date_record r{};
    date_today(&r);
    return r;
}

// --- conversions ---------------------------------------------------------------------------------

TEST(DateConversion, TimesAndPeriodsAtTheOriginsAndPast2038) {
    // The expected period is (time - 504921600) / 30 rounded down, where 504921600 is the 5844
    // days from 1970 to 1986 in seconds. Rounding down matters before the origin: 504921599 is one
    // second early and gives -1, where division towards zero would give 0.
    struct Case {
        date_record date;
        int64_t time;
        int64_t periods;
    } cases[] = {
        {make(1970, 1, 1), 0, -16830720},
        {make(1986, 1, 1), 504921600, 0},
        {make(1986, 1, 1, 0, 0, 29), 504921629, 0},
        {make(1986, 1, 1, 0, 0, 30), 504921630, 1},
        {make(1985, 12, 31, 23, 59, 30), 504921570, -1},  // 30 seconds before the period origin
        {make(1985, 12, 31, 23, 59, 59), 504921599, -1},
        {make(2038, 1, 19, 3, 14, 8), 2147483648, (2147483648 - 504921600) / 30},  // past 32 bits
        {make(2099, 12, 31, 23, 59, 59), 4102444799, (4102444799 - 504921600) / 30},
        {make(2100, 3, 1), 4107542400, (4107542400 - 504921600) / 30},  // 2100 is no leap year
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        int64_t t = 0, p = 0;
        EXPECT_EQ(date_to_time(&c.date, &t), date_ok);
        EXPECT_EQ(t, c.time);
        EXPECT_EQ(date_to_periods(&c.date, &p), date_ok);
        EXPECT_EQ(p, c.periods);
        date_record back{};
        EXPECT_EQ(date_from_time(&back, c.time), date_ok);
        // Comparing all bytes also covers weekday and day of year, and requires the hundredths to
        // be 0.
        EXPECT_EQ(std::memcmp(&back, &c.date, sizeof back), 0);
    }
}

TEST(DateConversion, FromTimeOfZeroIsAThursday) {
    date_record r{};
    ASSERT_EQ(date_from_time(&r, 0), date_ok);
    expect_fields(r, 1970, 1, 1, 0, 0, 0, 0);
    // Fixed numbers here, because expect_fields takes both from the module. Monday counts as 1, so
    // Thursday is 4.
    EXPECT_EQ(r.weekday, 4);
    EXPECT_EQ(r.day_of_year, 1);
}

// A time that is negative or too large is not reported as an error: the code is date_ok and the
// record becomes 1900-01-01, so a caller has to look at the year. The record starts with other
// values in its fields to show that they are all replaced.
TEST(DateConversion, TimesThatCannotBeBrokenDownGive1900) {
    for (int64_t t : {int64_t(-1), int64_t(INT32_MIN), INT64_MIN, INT64_MAX}) {
        SCOPED_TRACE(t);
        date_record r = make(2001, 2, 3, 4, 5, 6, 7);
        EXPECT_EQ(date_from_time(&r, t), date_ok);
        expect_fields(r, 1900, 1, 1, 0, 0, 0, 0);
        EXPECT_EQ(r.weekday, 1);  // a Monday
    }
    date_record r{};
    EXPECT_EQ(date_from_periods(&r, INT64_MAX), date_ok);  // periods × 30 overflows
    EXPECT_EQ(r.year, 1900);
}

// The month is judged before the year: year 255 with month 1 is before 1970, but year 255 with
// month 0 is a bad field.
TEST(DateConversion, RecordsThatCannotBeConverted) {
    struct Case {
        date_record date;
        int code;
    } cases[] = {
        {make(1969, 12, 31, 23, 59, 59), date_err_before_1970},
        {make(1900, 1, 1), date_err_before_1970},
        {make(255, 1, 1), date_err_before_1970},
        {date_record{255, 0, 0, 0, 0, 0, 0, 0, 0}, date_err_bad_field},  // what tcode_init leaves
        {make(2000, 13, 1), date_err_bad_field},
        {make(2000, -1, 1), date_err_bad_field},
        {make(2000, INT32_MIN, 1), date_err_bad_field},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date.month);
        int64_t t = 0, p = 0;
        EXPECT_EQ(date_to_time(&c.date, &t), c.code);
        // A failed conversion stores -1. For periods, -1 is also a proper result (the last 30
        // seconds of 1985), so only the return code tells the two apart.
        EXPECT_EQ(t, -1);
        EXPECT_EQ(date_to_periods(&c.date, &p), c.code);
        EXPECT_EQ(p, -1);
    }
    int64_t t;
    EXPECT_EQ(date_to_time(nullptr, &t), date_err_null_record);
    date_record r = make(2000, 1, 1);
    EXPECT_EQ(date_to_time(&r, nullptr), date_err_null_output);
}

TEST(DateConversion, ExtremeFieldsDoNotOverflow) {
    // Days and hours far outside their ranges run on arithmetically, in 64 bits.
    date_record r = make(2037, 12, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
    int64_t t = 0;
    ASSERT_EQ(date_to_time(&r, &t), date_ok);
    // The day field alone adds (INT32_MAX - 1) × 86400 seconds, about 1.86e14, and the 67 years
    // before December 2037 more than make up for the missing day. A sum kept in 32 bits could not
    // reach this bound.
    EXPECT_GT(t, int64_t(INT32_MAX) * 86400);
    // The largest year is about 6.8e16 seconds after 1970, which fits 64 bits, so the round trip
    // must be exact.
    date_record far = make(INT32_MAX, 12, 31, 23, 59, 59);
    ASSERT_EQ(date_to_time(&far, &t), date_ok);
    date_record back{};
    date_from_time(&back, t);
    EXPECT_EQ(std::memcmp(&back, &far, sizeof back), 0);
}

// --- BCD -----------------------------------------------------------------------------------------

TEST(DateBcd, FromBcd) {
    // Two decimal digits per byte: two bytes for the year, then month, day, hour, minute, second
    // and hundredths. 0x20 0x05 is 2005. Fields beyond the count take January, day 1 or zero, and
    // the ninth byte, 0x77, must leave no trace.
    const uint8_t bytes[] = {0x20, 0x05, 0x12, 0x31, 0x23, 0x59, 0x58, 0x99, 0x77};
    struct Case {
        int count;
        date_record expected;
    } cases[] = {
        {2, make(2005, 1, 1)},
        {4, make(2005, 12, 31)},
        {7, make(2005, 12, 31, 23, 59, 58)},
        {8, make(2005, 12, 31, 23, 59, 58, 99)},
        {9, make(2005, 12, 31, 23, 59, 58, 99)},  // at most 8 bytes are read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        date_record r{};
        ASSERT_EQ(date_from_bcd(&r, bytes, c.count), date_ok);
        EXPECT_EQ(std::memcmp(&r, &c.expected, sizeof r), 0);
    }
    date_record r{};
    // The year needs two bytes, so a count of 1 is too short.
    EXPECT_EQ(date_from_bcd(&r, bytes, 1), date_err_short_bcd);
    EXPECT_EQ(date_from_bcd(&r, nullptr, 4), date_err_null_bytes);
    EXPECT_EQ(date_from_bcd(nullptr, bytes, 4), date_err_null_record);
}

// Reading BCD succeeds even with month 13, which is stored as it stands. The -1 in weekday and day
// of year marks the bad date, and the error code comes only when the record is converted to a
// time.
TEST(DateBcd, BadBcdMonthGivesNoTableRead) {
    const uint8_t bytes[] = {0x20, 0x05, 0x13, 0x01};
    date_record r{};
    ASSERT_EQ(date_from_bcd(&r, bytes, 4), date_ok);
    EXPECT_EQ(r.month, 13);
    EXPECT_EQ(r.day_of_year, -1);
    EXPECT_EQ(r.weekday, -1);
    int64_t t;
    EXPECT_EQ(date_to_time(&r, &t), date_err_bad_field);
}

TEST(DateBcd, ToBcdWritesAtMostEightBytes) {
    const date_record r = make(1986, 7, 4, 13, 5, 9, 42);
    uint8_t bytes[10];
    // The 0xEE filling shows which bytes were written: a count of 10 must leave the last two
    // alone, and a count of 7 must stop after the seconds.
    std::memset(bytes, 0xEE, sizeof bytes);
    ASSERT_EQ(date_to_bcd(&r, bytes, 10), date_ok);
    const uint8_t expected[10] = {0x19, 0x86, 0x07, 0x04, 0x13, 0x05, 0x09, 0x42, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    std::memset(bytes, 0xEE, sizeof bytes);
    ASSERT_EQ(date_to_bcd(&r, bytes, 7), date_ok);
    EXPECT_EQ(bytes[6], 0x09);
    EXPECT_EQ(bytes[7], 0xEE);
    EXPECT_EQ(date_to_bcd(&r, bytes, 1), date_err_short_bcd);
    EXPECT_EQ(date_to_bcd(&r, nullptr, 8), date_err_null_bytes);
    EXPECT_EQ(date_to_bcd(nullptr, bytes, 8), date_err_null_record);
}

TEST(DateBcd, ByteConversions) {
    // The value is high digit × 10 + low digit, and a result above 99 becomes -1. So 0x1F passes
    // as 10 + 15 = 25, while 0x9A gives 90 + 10 = 100 and is refused.
    struct {
        uint8_t byte;
        int value;
    } to_int[] = {{0x00, 0}, {0x42, 42}, {0x99, 99}, {0x1F, 25}, {0x9A, -1}, {0xFF, -1}};
    for (auto c : to_int) EXPECT_EQ(date_bcd_to_int(c.byte), c.value) << int(c.byte);
    // The tens go into the high half and the units into the low half, cut to one byte. 100 has ten
    // tens and gives 0xA0; 255 gives 25 × 16 + 5 = 0x195, cut to 0x95. The values just outside
    // 0-255 give 0xFF.
    struct {
        int value;
        uint8_t byte;
    } to_bcd[] = {{0, 0x00}, {7, 0x07}, {42, 0x42}, {99, 0x99}, {100, 0xA0}, {255, 0x95}, {256, 0xFF}, {-1, 0xFF}};
    for (auto c : to_bcd) EXPECT_EQ(date_int_to_bcd(c.value), c.byte) << c.value;
}

// --- calendar ------------------------------------------------------------------------------------

TEST(DateCalendar, ExpandYear) {
    // Two-digit years turn over at 86, the year of the period origin: 86-99 belong to the 1900s
    // and 0-85 to the 2000s. Negative years and years from 100 on stay as they are.
    struct {
        int32_t in, out;
    } cases[] = {{-1, -1}, {0, 2000}, {85, 2085}, {86, 1986}, {99, 1999}, {100, 100}, {2024, 2024}};
    for (auto c : cases) EXPECT_EQ(date_expand_year(c.in), c.out) << c.in;
}

TEST(DateCalendar, DaysInMonthAndDayOfYear) {
    // Covers the century rule (2000 is a leap year, 1900 is not) and the expansion of short years.
    // A negative year or a month outside 1-12 gives -1.
    struct {
        int32_t year, month, days;
    } months[] = {{2000, 2, 29}, {1900, 2, 28}, {2004, 2, 29}, {2001, 2, 28}, {4, 2, 29},  // 4 is 2004
                  {2001, 12, 31}, {2001, 4, 30}, {-1, 1, -1}, {2000, 0, -1}, {2000, 13, -1}};
    for (auto c : months) EXPECT_EQ(date_days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
    // March 1 is day 31 + 29 + 1 = 61 in a leap year and 60 otherwise. The huge month must be
    // refused before it can serve as a table index.
    struct {
        int32_t year, month, day, day_of_year;
    } days[] = {{2000, 1, 1, 1}, {2000, 3, 1, 61}, {2001, 3, 1, 60}, {2000, 12, 31, 366}, {2001, 12, 31, 365},
                {2000, 0, 1, -1}, {2000, 13, 1, -1}, {2000, INT32_MAX, 1, -1}};
    for (auto c : days) EXPECT_EQ(date_day_of_year(c.year, c.month, c.day), c.day_of_year) << c.month;
}

TEST(DateCalendar, WeekdayEdges) {
    // The Gregorian calendar repeats every 400 years, so year 0 has the weekdays of 2000: January
    // 1 is a Saturday (6) and March 1 a Wednesday (3). Month 0 or 13, day 0 or 32 and a negative
    // year give -1.
    struct {
        int32_t year, month, day, weekday;
    } cases[] = {
        {2000, 1, 1, 6},  {2000, 2, 29, 2}, {1970, 1, 1, 4}, {1900, 1, 1, 1},
        {0, 1, 1, 6},     // year 0, January: the century counts as -1, divided with floor
        {0, 3, 1, 3},     {2000, 0, 1, -1}, {2000, 13, 1, -1}, {2000, 1, 0, -1}, {2000, 1, 32, -1}, {-1, 6, 1, -1},
    };
    for (auto c : cases) EXPECT_EQ(date_weekday(c.year, c.month, c.day), c.weekday) << c.year << "-" << c.month;
}

// Validity is narrower than convertibility: date_valid accepts only 1970-2037, while date_to_time
// also takes later years such as 2100.
TEST(DateCalendar, Validity) {
    EXPECT_EQ(date_valid(1970, 1, 1), 1);
    EXPECT_EQ(date_valid(2037, 12, 31), 1);
    EXPECT_EQ(date_valid(1969, 12, 31), 0);
    EXPECT_EQ(date_valid(2038, 1, 1), 0);
    EXPECT_EQ(date_valid(2000, 2, 29), 1);
    EXPECT_EQ(date_valid(2001, 2, 29), 0);
    EXPECT_EQ(date_valid(2001, 0, 1), 0);
    EXPECT_EQ(date_valid(2001, 1, 0), 0);
    // The last valid time is 23:59:59.99; second 60, as in a leap second, is refused.
    struct {
        int32_t h, m, s, hs, valid;
    } times[] = {{0, 0, 0, 0, 1}, {23, 59, 59, 99, 1}, {24, 0, 0, 0, 0}, {0, 60, 0, 0, 0},
                 {0, 0, 60, 0, 0}, {0, 0, 0, 100, 0}, {-1, 0, 0, 0, 0}, {0, 0, 0, -1, 0}};
    for (auto c : times) EXPECT_EQ(date_time_valid(c.h, c.m, c.s, c.hs), c.valid);
}

// --- arithmetic on records -----------------------------------------------------------------------

TEST(DateArithmetic, RoundDown) {
    date_record r = make(2001, 5, 6, 10, 3, 59);
    // 10:03:59 lies 239 seconds after 10:00:00, the last multiple of 240, so minutes and seconds
    // both fall to zero.
    ASSERT_EQ(date_round_down(&r, 240), date_ok);
    expect_fields(r, 2001, 5, 6, 10, 0, 0, 0);
    // A step that is zero or negative shares its error code with a null record, as does a date
    // before 1970, so the code alone does not name the cause. The record keeps its old value.
    for (int64_t step : {int64_t(0), int64_t(-240)}) {
        date_record s = make(2001, 5, 6, 10, 3, 59);
        EXPECT_EQ(date_round_down(&s, step), date_err_null_record);
        expect_fields(s, 2001, 5, 6, 10, 3, 59, 0);
    }
    date_record before = make(1969, 1, 1);
    EXPECT_EQ(date_round_down(&before, 60), date_err_null_record);
    EXPECT_EQ(date_round_down(nullptr, 60), date_err_null_record);
}

TEST(DateArithmetic, AddSeconds) {
    date_record r = make(1970, 1, 1);
    // The sum is -1, which gives the same 1900 record as date_from_time does for a negative time,
    // again with date_ok.
    ASSERT_EQ(date_add_seconds(&r, -1), date_ok);
    expect_fields(r, 1900, 1, 1, 0, 0, 0, 0);  // a negative time

    // The 50 hundredths are dropped, not carried over, and the result may lie past 2037.
    r = make(2037, 12, 31, 23, 59, 59, 50);
    ASSERT_EQ(date_add_seconds(&r, 1), date_ok);
    expect_fields(r, 2038, 1, 1, 0, 0, 0, 0);

    r = make(2000, 2, 28, 12);
    ASSERT_EQ(date_add_seconds(&r, 86400), date_ok);
    expect_fields(r, 2000, 2, 29, 12, 0, 0, 0);

    // 946684800 + INT64_MAX does not fit 64 bits. The addition must be refused before the record
    // is touched.
    r = make(2000, 1, 1);
    EXPECT_EQ(date_add_seconds(&r, INT64_MAX), date_err_bad_field);
    expect_fields(r, 2000, 1, 1, 0, 0, 0, 0);

    date_record before = make(1969, 1, 1);
    EXPECT_EQ(date_add_seconds(&before, 10), date_err_before_1970);
    expect_fields(before, 1969, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(date_add_seconds(nullptr, 1), date_err_null_record);
}

TEST(DateArithmetic, DifferenceAndCompare) {
    // The hundredths differ (6 and 9), yet the difference is exactly two days: date_diff_seconds
    // leaves them out.
    const date_record a = make(2001, 1, 2, 3, 4, 5, 6);
    const date_record b = make(2000, 12, 31, 3, 4, 5, 9);
    int64_t d = 0;
    ASSERT_EQ(date_diff_seconds(&a, &b, &d), date_ok);
    EXPECT_EQ(d, 2 * 86400);
    ASSERT_EQ(date_diff_seconds(&b, &a, &d), date_ok);
    EXPECT_EQ(d, -2 * 86400);
    // Here a date before 1970 comes back as date_err_null_record, not as the date_err_before_1970
    // that date_to_time gives.
    const date_record bad = make(1969, 1, 1);
    EXPECT_EQ(date_diff_seconds(&a, &bad, &d), date_err_null_record);
    EXPECT_EQ(date_diff_seconds(nullptr, &a, &d), date_err_null_record);
    EXPECT_EQ(date_diff_seconds(&a, &b, nullptr), date_err_null_output);

    // The result is the difference of the first field that differs, not a span of time: 1 may mean
    // a year or an hour, and the sign gives the order. March 1 against January 31, 2001 gives 60 -
    // 31 = 29, so day_of_year must be filled in. The last case gives 4294967295, which needs 64
    // bits.
    struct {
        date_record x, y;
        int64_t difference;
    } cases[] = {
        {a, b, 1},                                                 // years first
        {make(2001, 3, 1), make(2001, 1, 31), 60 - 31},            // then the stored day of year
        {make(2001, 3, 1, 5), make(2001, 3, 1, 7), -2},            // hours
        {make(2001, 3, 1, 5, 0, 0, 10), make(2001, 3, 1, 5), 10},  // down to hundredths
        {make(2001, 3, 1, 5), make(2001, 3, 1, 5), 0},
        {make(INT32_MAX, 1, 1), make(INT32_MIN, 1, 1), int64_t(INT32_MAX) - INT32_MIN},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(date_compare(&c.x, &c.y, &d), date_ok);
        EXPECT_EQ(d, c.difference);
    }
    EXPECT_EQ(date_compare(nullptr, &a, &d), date_err_null_record);
}

TEST(DateArithmetic, IsToday) {
    const date_record now = today();
    int32_t flag = -1;
    ASSERT_EQ(date_is_today(&now, &flag), date_ok);
    EXPECT_EQ(flag, 1);
    const date_record other = make(1999, 1, 1);
    ASSERT_EQ(date_is_today(&other, &flag), date_ok);
    EXPECT_EQ(flag, 0);
    flag = -1;
    EXPECT_EQ(date_is_today(nullptr, &flag), date_err_null_record);
    // The flag is cleared even when the record is null.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(date_is_today(&now, nullptr), date_err_null_output);
}

// --- text ----------------------------------------------------------------------------------------

TEST(DateText, FormatTime) {
    // The low two bits choose the detail: 0 for minutes, 1 adds seconds, 2 adds hundredths and 3
    // gives empty text. Adding 4 appends a letter: hours above 12 lose 12 and get P, so 13:05:09
    // becomes 01:05:09P, while hours 0-12 keep their number and get A.
    struct {
        int32_t h, m, s, hs;
        int flags;
        const char* text;
    } cases[] = {
        {13, 5, 9, 7, 0, "13:05"},      {13, 5, 9, 7, 1, "13:05:09"},   {13, 5, 9, 7, 2, "13:05:09.07"},
        {13, 5, 9, 7, 3, ""},           {13, 5, 9, 7, 5, "01:05:09P"},  {12, 0, 0, 0, 4, "12:00A"},
        {12, 30, 0, 0, 4, "12:30A"},    {0, 15, 0, 0, 4, "00:15A"},     {23, 59, 59, 99, 6, "11:59:59.99P"},
        {13, 5, 9, 7, 7, ""},
    };
    for (auto c : cases) {
        char field[date_text_field_size];
        date_format_time(field, c.h, c.m, c.s, c.hs, c.flags);
        EXPECT_STREQ(field, c.text) << c.flags;
    }
}

TEST(DateText, FormatDate) {
    // The low two bits choose the order: 0 is month/day/year, 1 day/month/year, 2 year/month/day,
    // and 3 gives empty text. Adding 4 writes the year with four digits.
    struct {
        int flags;
        const char* text;
    } cases[] = {{0, "12/25/03"}, {1, "25/12/03"}, {2, "03/12/25"}, {3, ""},
                 {4, "12/25/2003"}, {5, "25/12/2003"}, {6, "2003/12/25"}, {7, ""}};
    for (auto c : cases) {
        char field[date_text_field_size];
        date_format_date(field, 2003, 12, 25, c.flags);
        EXPECT_STREQ(field, c.text) << c.flags;
    }
}

TEST(DateText, FormatJoinsTheParts) {
    const date_record r = make(2003, 12, 25, 15, 30, 0);
    char out[date_text_size];
    ASSERT_EQ(date_format(&r, out, 4, 1), date_ok);
    EXPECT_STREQ(out, "12/25/2003 15:30:00");
    // Flag 3 leaves its part out, and the joining space goes with it, so no blank stands before or
    // after the other part.
    ASSERT_EQ(date_format(&r, out, 3, 0), date_ok);
    EXPECT_STREQ(out, "15:30");
    ASSERT_EQ(date_format(&r, out, 2, 3), date_ok);
    EXPECT_STREQ(out, "03/12/25");
    ASSERT_EQ(date_format(&r, out, 3, 3), date_ok);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(date_format(nullptr, out, 0, 0), date_err_null_record);
    EXPECT_EQ(date_format(&r, nullptr, 0, 0), date_err_null_output);
}

TEST(DateText, FormatOfFieldsOutOfRangeFitsItsBuffer) {
    // The output is exactly date_text_size bytes: under the address sanitizer any write past it fails.
    const date_record r{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0, 0};
    for (int date_flags = 0; date_flags < 8; ++date_flags) {
        for (int time_flags = 0; time_flags < 8; ++time_flags) {
            auto out = std::make_unique<char[]>(date_text_size);
            ASSERT_EQ(date_format(&r, out.get(), date_flags, time_flags), date_ok);
            EXPECT_LT(std::strlen(out.get()), date_text_size);
        }
    }
}

TEST(DateText, Parse) {
    const date_record now = today();
    // Parts not given come from today's date at midnight, and a failed parse leaves exactly that
    // in the record. Order 0 is month/day/year, 1 day/month/year and 2 year/month/day. A P adds 12
    // to the hour, so 12:30P would be hour 24 and is refused. 4294967296 is 2^32: cut to 32 bits
    // it would read as 0 and pass for the year 2000, so it must be refused as too large.
    struct Case {
        const char* text;
        int order;
        int code;
        date_record expected;
    } cases[] = {
        {"12/25/03 3:30P", 0, date_ok, make(2003, 12, 25, 15, 30)},
        {"25/12/03 3:30p", 1, date_ok, make(2003, 12, 25, 15, 30)},
        {"2003/12/25 23:59:59.99", 2, date_ok, make(2003, 12, 25, 23, 59, 59, 99)},
        {"  11:15PM  12/31/1999  ", 0, date_ok, make(1999, 12, 31, 23, 15)},
        {"12/25/85", 0, date_err_no_text, make(now.year, now.month, now.day)},  // 2085: past 2037
        {"12/25/86", 0, date_ok, make(1986, 12, 25)},
        {"25/12", 1, date_ok, make(now.year, 12, 25)},
        {"12/25", 0, date_ok, make(now.year, 12, 25)},
        {"10:20 ", 0, date_ok, make(now.year, now.month, now.day, 10, 20)},
        {"x 10/11/12", 0, date_ok, make(2012, 10, 11)},  // a token with '/' is never a time
        {"13/45", 0, date_err_no_text, make(now.year, now.month, now.day)},
        {"12:30P", 0, date_err_no_text, make(now.year, now.month, now.day)},  // hour 24
        {"5", 0, date_ok, make(now.year, now.month, now.day, 5)},             // one character: 05:00
        {"x 5 y", 0, date_ok, make(now.year, now.month, now.day, 5)},
        {"P", 0, date_err_no_text, make(now.year, now.month, now.day)},
        {"99999999999:00", 0, date_err_no_text, make(now.year, now.month, now.day)},
        {"12/25/99999999999", 0, date_err_no_text, make(now.year, now.month, now.day)},
        {"-2147483648:00 4294967296/1/1", 2, date_err_no_text, make(now.year, now.month, now.day)},
        {"12/25/03", 3, date_err_no_text, make(now.year, now.month, now.day)},  // no such order
        {"   \t\n ", 0, date_err_no_text, make(now.year, now.month, now.day)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The starting values match no expected record, so a field that the parser failed to set
        // would show.
        date_record r = make(1999, 9, 9, 9, 9, 9, 9);
        EXPECT_EQ(date_parse(&r, c.text, c.order), c.code);
        EXPECT_EQ(std::memcmp(&r, &c.expected, sizeof r), 0)
            << r.year << "-" << r.month << "-" << r.day << " " << r.hour << ":" << r.minute;
    }
    // Null or empty text is refused before the record is touched, unlike text of blanks alone,
    // which resets it to today.
    date_record r = make(1999, 9, 9);
    const date_record untouched = r;
    EXPECT_EQ(date_parse(&r, nullptr, 0), date_err_no_text);
    EXPECT_EQ(date_parse(&r, "", 0), date_err_no_text);
    EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
    EXPECT_EQ(date_parse(nullptr, "12/25/03", 0), date_err_null_record);
}

TEST(DateText, Tokens) {
    std::string_view token;
    // The return value tells whether there was text to scan, not whether a token was found: empty
    // text gives false, but blanks alone give true with an empty token.
    EXPECT_FALSE(date_next_token(token, ""));
    ASSERT_TRUE(date_next_token(token, " \t ab\fcd"));
    EXPECT_EQ(token, "ab");
    ASSERT_TRUE(date_next_token(token, " \r\n\v"));
    EXPECT_TRUE(token.empty());
    ASSERT_TRUE(date_next_token(token, "abc"));
    EXPECT_EQ(token, "abc");
}

TEST(DateText, ScanTime) {
    // An hour may stand alone, with or without its colon. A refused token must set all four
    // outputs to 0, which is why they start at -1. In 2147483647P the hour still fits 32 bits, but
    // adding 12 for the P would overflow; 2147483648 does not fit to begin with.
    struct {
        const char* token;
        bool accepted;
        int32_t h, m, s, hs;
    } cases[] = {
        {"7:", true, 7, 0, 0, 0},          {"07", true, 7, 0, 0, 0},         {"3:30P", true, 15, 30, 0, 0},
        {"3:30PM", true, 15, 30, 0, 0},    {"1:2:3.4", true, 1, 2, 3, 4},   {"+1:02", true, 1, 2, 0, 0},
        {"11:59:59.99p", true, 23, 59, 59, 99},
        {"5", true, 5, 0, 0, 0},           {"0", true, 0, 0, 0, 0},         {"P", false, 0, 0, 0, 0},
        {"x", false, 0, 0, 0, 0},          {"", false, 0, 0, 0, 0},
        {"ab", false, 0, 0, 0, 0},         {"24:00", false, 0, 0, 0, 0},    {"1:60", false, 0, 0, 0, 0},
        {"2147483647P", false, 0, 0, 0, 0},  {"2147483648:1", false, 0, 0, 0, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.token);
        int32_t h = -1, m = -1, s = -1, hs = -1;
        EXPECT_EQ(date_scan_time(h, m, s, hs, c.token), c.accepted);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(hs, c.hs);
    }
}

}  // namespace
