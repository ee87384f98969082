// Calendar arithmetic and the field reader shared by the time service and the ASN.1 time syntax
// checks. Proleptic Gregorian calendar; every count is 64-bit and divisions floor, so years before
// 1970 and times before the epoch come out right.
#pragma once

#include <cstdint>

namespace time_calendar {

inline constexpr int64_t kSecondsPerDay = 86400;

constexpr bool is_leap_year(int64_t year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

// Days before each month, common and leap year.
inline constexpr int kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

constexpr int days_in_month(int64_t year, int month) {
    const int leap = is_leap_year(year) ? 1 : 0;
    return kDaysBeforeMonth[leap][month] - kDaysBeforeMonth[leap][month - 1];
}

constexpr int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 1970-01-01 to the given date (negative before it). Month 1-12, day 1-31.
constexpr int64_t days_from_civil(int64_t year, int month, int day) {
    const int64_t y = year - 1;
    const int64_t leap_days_before = floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
    const int64_t days_before_year = (year - 1970) * 365 + leap_days_before - 477;
    return days_before_year + kDaysBeforeMonth[is_leap_year(year) ? 1 : 0][month - 1] + (day - 1);
}

struct CivilDate {
    int64_t year;
    int month;  // 1-12
    int day;    // 1-31
};

// The date of a day count from 1970-01-01: 400-year cycles of 146097 days, then years, then months.
constexpr CivilDate civil_from_days(int64_t days) {
    constexpr int64_t kDaysPer400Years = 146097;
    // Cycles are counted from 1600-01-01, the start of the cycle that holds 1970-01-01 (its day 135140).
    const int64_t from_1600 = days + 135140;
    const int64_t cycles = floor_div(from_1600, kDaysPer400Years);
    int64_t day_of_cycle = from_1600 - cycles * kDaysPer400Years;
    int64_t year = 1600 + cycles * 400;
    for (;;) {
        const int64_t length = is_leap_year(year) ? 366 : 365;
        if (day_of_cycle < length) break;
        day_of_cycle -= length;
        ++year;
    }
    const int leap = is_leap_year(year) ? 1 : 0;
    int month = 1;
    while (day_of_cycle >= kDaysBeforeMonth[leap][month]) ++month;
    return {year, month, static_cast<int>(day_of_cycle - kDaysBeforeMonth[leap][month - 1]) + 1};
}

// Reads the fields of a time text: digits, single characters and the zone at the end.
class FieldReader {
public:
    FieldReader(const char* text, uint64_t length) : p_(text), end_(text + length) {}

    bool at_end() const { return p_ == end_; }
    bool next_is(char c) const { return p_ != end_ && *p_ == c; }
    bool next_is_digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }
    bool skip(char c) {
        if (!next_is(c)) return false;
        ++p_;
        return true;
    }
    // n decimal digits (n <= 4) into value, within [low, high].
    bool number(int n, int low, int high, int& value) {
        if (end_ - p_ < n) return false;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const char c = p_[i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v < low || v > high) return false;
        p_ += n;
        value = v;
        return true;
    }
    // A fraction after '.' or ',': at least one digit; the first three give milliseconds (fewer are
    // scaled, ".5" is 500 ms), further digits are skipped. False when no fraction point is next or no
    // digit follows it.
    bool fraction(int& milliseconds) {
        if (!next_is('.') && !next_is(',')) return false;
        const char* q = p_ + 1;
        if (q == end_ || *q < '0' || *q > '9') return false;
        int ms = 0, scale = 100;
        for (; q != end_ && *q >= '0' && *q <= '9'; ++q) {
            ms += (*q - '0') * scale;
            scale /= 10;
        }
        p_ = q;
        milliseconds = ms;
        return true;
    }

    enum class Zone { kAbsent, kUtc, kOffset, kBad };
    // The zone that ends the text: nothing, 'Z' (or 'z' when lower_z), or +hhmm / -hhmm with hours
    // 0-12 and minutes 0-59. offset_seconds is what must be added to local time to give UTC.
    Zone zone(bool lower_z, int64_t& offset_seconds) {
        if (at_end()) return Zone::kAbsent;
        if (skip('Z') || (lower_z && skip('z'))) return at_end() ? Zone::kUtc : Zone::kBad;
        const bool ahead = next_is('+');
        if (!ahead && !next_is('-')) return Zone::kBad;
        ++p_;
        int hours = 0, minutes = 0;
        if (!number(2, 0, 12, hours) || !number(2, 0, 59, minutes) || !at_end()) return Zone::kBad;
        const int64_t offset = hours * 3600 + minutes * 60;
        offset_seconds = ahead ? -offset : offset;
        return Zone::kOffset;
    }

private:
    const char* p_;
    const char* end_;
};

}  // namespace time_calendar
