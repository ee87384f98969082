/*
 * Converts between time values and pairs of a month/day/year text and seconds of the day, in GMT
 * or local time. Parsing runs from read_date through midnight_of to parse, on which the
 * comparisons are built too; formatting goes from QVGmtTime or QVLocalTime into format. The
 * current time comes from QVNow, so a replaced clock takes effect here as well. The broken-down
 * times and the last day seen are kept in globals shared by all callers, without a lock.
 */
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hostenroll/qvtime/qv_time.h"

namespace {

std::tm g_gmt;
std::tm g_local;
int g_last_year = 0, g_last_month = 0, g_last_day = 0;

// A time of 0 stands for the present moment.
int64_t resolve(int64_t time) {
    return time ? time : QVNow();
}

enum class Number { none, ok, too_large };

// One number as "%d" reads it: spaces, an optional sign, at least one digit.
Number read_number(const char*& p, int& value) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return Number::none;
    int64_t v = 0;
    bool too_large = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) {
            too_large = true;
            // Starting again from 0 keeps the 64-bit sum from overflowing on any number of digits,
            // while the flag remembers the excess. The remaining digits are still consumed, so the
            // caller goes on at the character after the number.
            v = 0;
        }
    }
    value = int(negative ? -v : v);
    return too_large ? Number::too_large : Number::ok;
}

struct DateText {
    int status = kQVTimeOk;
    int month = 0, day = 0, year = 0;
};

// Reads "%d/%d/%d" and checks month, day and year as the date texts allow. A number that no int
// holds is out of range, never wrapped.
DateText read_date(const char* text) {
    // A null text reads as an empty one and so ends as not a date.
    const char* p = text ? text : "";
    int values[3] = {};
    bool too_large = false;
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && *p++ != '/') return {kQVTimeNotADate};
        const Number n = read_number(p, values[i]);
        if (n == Number::none) return {kQVTimeNotADate};
        too_large |= n == Number::too_large;
    }
    DateText d{kQVTimeOk, values[0], values[1], values[2]};
    // Only 0 is refused for month and day; other values outside the calendar are carried over
    // later, month 14 of 2001 becoming February 2002.
    if (too_large || d.month == 0 || d.day == 0) return {kQVTimeOutOfRange};
    // Two-digit years fall in 1970 to 2035: 35 becomes 2035 and 70 becomes 1970, while 36 to 69
    // are refused.
    if (d.year >= 0 && d.year <= 35)
        d.year += 2000;
    else if (d.year >= 70 && d.year <= 99)
        d.year += 1900;
    else if (d.year < 1970 || d.year > 2035)
        return {kQVTimeOutOfRange};
    return d;
}

// Midnight of the date as broken-down fields; the month is carried into the year so that no
// field leaves the range of an int.
std::tm midnight_of(const DateText& d) {
    const int64_t months = int64_t(d.year) * 12 + (int64_t(d.month) - 1);
    int64_t year = months / 12, month = months % 12;
    // The remainder takes the sign of the dividend, so a count of -1 months gives year 0, month
    // -1, which is turned into month 11 of year -1.
    if (month < 0) {
        month += 12;
        --year;
    }
    std::tm tm{};
    tm.tm_year = int(year - 1900);
    tm.tm_mon = int(month);
    tm.tm_mday = d.day;
    return tm;
}

// The time value of a date text and seconds of the day, as GMT or local time.
int parse(const char* text, int32_t seconds, bool gmt, int64_t& out) {
    const DateText d = read_date(text);
    if (d.status != kQVTimeOk) return d.status;
    std::tm tm = midnight_of(d);
    time_t t;
    if (gmt) {
        t = timegm(&tm);
        if (t == time_t(-1)) return kQVTimeOutOfRange;  // midnights are never -1 seconds
    } else {
        // Leaves it to mktime to find out whether daylight saving applies on that date.
        tm.tm_isdst = -1;
        t = mktime(&tm);
        if (t == time_t(-1)) {
            // -1 is also a real second: it is the answer only when it reads back as the date.
            std::tm check;
            const time_t minus_one = -1;
            if (!localtime_r(&minus_one, &check) || check.tm_year != tm.tm_year ||
                check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday ||
                check.tm_hour != tm.tm_hour || check.tm_min != tm.tm_min ||
                check.tm_sec != tm.tm_sec)
                return kQVTimeOutOfRange;
        }
    }
    // The seconds are added as they are, with no range check, so 86400 gives the next midnight in
    // GMT.
    out = int64_t(t) + seconds;
    return kQVTimeOk;
}

// Clears both outputs before anything can fail, so an error leaves an empty text and 0 seconds. 3
// July 2005, 13:05:09 gives "07/03/2005" and 47109. text must have room for kQVDateTextSize bytes.
int format(char* text, int32_t* seconds, const std::tm* tm) {
    if (text) text[0] = 0;
    if (seconds) *seconds = 0;
    if (!text || !seconds) return kQVTimeOutOfRange;
    if (!tm || tm->tm_year < -1900 || tm->tm_year > 9999 - 1900) return kQVTimeOutOfRange;
    // Month, day and a year of 0-9999 make exactly kQVDateTextSize - 1 characters.
    char out[48];
    std::snprintf(out, sizeof out, "%.2d/%.2d/%.4d", tm->tm_mon + 1, tm->tm_mday,
                  tm->tm_year + 1900);
    std::memcpy(text, out, kQVDateTextSize);
    *seconds = tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
    return kQVTimeOk;
}

// Both texts are read as GMT, so the local zone has no effect. Since whole time values are
// compared, "1/1/2000" with 86400 seconds equals "1/2/2000" with 0. The result is written only
// when both texts parse.
int compare(const char* text1, int32_t seconds1, const char* text2, int32_t seconds2, int* result,
            bool equal) {
    int64_t a = 0, b = 0;
    if (int status = parse(text1, seconds1, true, a)) return status;
    if (int status = parse(text2, seconds2, true, b)) return status;
    if (result) *result = equal ? a == b : a < b;
    return kQVTimeOk;
}

}  // namespace

// The result points to a shared record that the next call overwrites; QVLocalTime has a separate
// one. Null when the time cannot be broken down.
std::tm* QVGmtTime(int64_t time) {
    const time_t t = time_t(resolve(time));
    return gmtime_r(&t, &g_gmt) ? &g_gmt : nullptr;
}

std::tm* QVLocalTime(int64_t time) {
    const time_t t = time_t(resolve(time));
    tzset();  // a change of zone is seen at once
    return localtime_r(&t, &g_local) ? &g_local : nullptr;
}

int QVFormatGmtDate(char* text, int32_t* seconds, int64_t time) {
    return format(text, seconds, QVGmtTime(time));
}

int QVFormatLocalDate(char* text, int32_t* seconds, int64_t time) {
    return format(text, seconds, QVLocalTime(time));
}

int QVFormatGmtDate86(char* text, int32_t* seconds, uint32_t time86) {
    // The 1986 offset is added first, so the test for 0 in resolve applies to the sum and not to
    // time86.
    return QVFormatGmtDate(text, seconds, QVFrom86(time86));
}

// A failure returns its status in place of the time.
int64_t QVParseDateLocal(const char* text, int32_t seconds) {
    int64_t t = 0;
    const int status = parse(text, seconds, false, t);
    return status ? status : t;
}

int64_t QVParseDateGmt(const char* text, int32_t seconds) {
    int64_t t = 0;
    const int status = parse(text, seconds, true, t);
    return status ? status : t;
}

int64_t QVParseDateGmt86(const char* text, int32_t seconds) {
    int64_t t = 0;
    if (int status = parse(text, seconds, true, t)) return status;
    uint32_t t86 = 0;
    if (QVTo86(t, &t86) != kQVTimeOk) return kQVTimeOutOfRange;
    return t86;
}

int QVDateBefore(const char* text1, int32_t seconds1, const char* text2, int32_t seconds2,
                 int* result) {
    return compare(text1, seconds1, text2, seconds2, result, false);
}

int QVDateEqual(const char* text1, int32_t seconds1, const char* text2, int32_t seconds2,
                int* result) {
    return compare(text1, seconds1, text2, seconds2, result, true);
}

int QVGetCurrentDates(char* local_text, int32_t* local_seconds, char* gmt_text,
                      int32_t* gmt_seconds) {
    // One reading of the clock serves both texts, so they describe the same moment even around
    // midnight.
    const int64_t now = QVNow();
    QVFormatLocalDate(local_text, local_seconds, now);
    QVFormatGmtDate(gmt_text, gmt_seconds, now);
    return 0;
}

// Each call stores the day it saw, so a change is reported once, to whichever caller asks first.
// The first call returns 1, since the initial day 0 matches no real date. If the local time cannot
// be had, the stored day is kept.
int QVDayChanged() {
    const std::tm* tm = QVLocalTime(QVNow());
    if (!tm) return 0;
    const bool changed = tm->tm_year != g_last_year || tm->tm_mon != g_last_month ||
                         tm->tm_mday != g_last_day || g_last_day == 0;
    g_last_year = tm->tm_year;
    g_last_month = tm->tm_mon;
    g_last_day = tm->tm_mday;
    return changed ? 1 : 0;
}
