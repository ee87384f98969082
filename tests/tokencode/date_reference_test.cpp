// The date module against Python's datetime and calendar (date_reference.py): every day of
// 1970-2037 and random times up to 9999 through the time conversions, every weekday of 1970-2099 and
// random ones to 9999, month lengths and leap years.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "cryptocore/tokencode/date.h"
#include "tests/tokencode/run_python.h"

namespace {

using tokencode_test::run_python;
using tokencode_test::test_file;

// Lines read of each kind, checked at the end so that reference output cut short cannot pass
// unnoticed.
struct Counts {
    int times = 0, weekdays = 0, months = 0, leap_years = 0;
};

TEST(DateReference, AgreesWithPythonCalendar) {
    const std::string reference = run_python(test_file("date_reference.py"), "");
    ASSERT_FALSE(reference.empty());
    std::istringstream lines(reference);
    std::string line;
    Counts seen;
    int failures = 0;
    // Counts each mismatch but prints only the first 20. It captures the current line by
    // reference, so the message shows the reference data that disagreed.
    auto fail = [&](const std::string& what) {
        if (++failures <= 20) ADD_FAILURE() << what << " for: " << line;
    };
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        char kind = 0;
        in >> kind;
        if (kind == 'T') {
            int64_t t, periods;
            int32_t y, mo, d, h, mi, s, wd, yd;
            in >> t >> y >> mo >> d >> h >> mi >> s >> wd >> yd >> periods;
            date_record r{};
            ASSERT_EQ(date_from_time(&r, t), date_ok);
            const date_record expected{y, mo, d, h, mi, s, 0, wd, yd};
            if (std::memcmp(&r, &expected, sizeof r) != 0) fail("date_from_time");
            int64_t back = 0, p = 0;
            // The way back starts from the expected record, not from r, so an error in
            // date_from_time cannot be cancelled by a matching one in date_to_time.
            if (date_to_time(&expected, &back) != date_ok || back != t) fail("date_to_time");
            if (date_to_periods(&expected, &p) != date_ok || p != periods) fail("date_to_periods");
            date_record from_periods{};
            date_from_periods(&from_periods, periods);
            int64_t period_start = 0;
            date_to_time(&from_periods, &period_start);
            // A period lasts 30 seconds, so converting back gives the period's start: t = 59 must
            // come back as 59 - 29 = 30. Adding 30 before the second remainder keeps the result in
            // 0-29 for negative t too.
            if (period_start != t - ((t % 30) + 30) % 30) fail("date_from_periods");
            ++seen.times;
        } else if (kind == 'W') {
            int32_t y, mo, d, wd;
            in >> y >> mo >> d >> wd;
            if (date_weekday(y, mo, d) != wd) fail("date_weekday");
            ++seen.weekdays;
        } else if (kind == 'M') {
            int32_t y, mo, days;
            in >> y >> mo >> days;
            if (date_days_in_month(y, mo) != days) fail("date_days_in_month");
            // The month's last day is valid only in 1970-2037, while the day after it is invalid
            // in every year.
            if (date_valid(y, mo, days) != (y >= 1970 && y <= 2037 ? 1 : 0) || date_valid(y, mo, days + 1) != 0)
                fail("date_valid");
            ++seen.months;
        } else if (kind == 'L') {
            int32_t y, leap;
            in >> y >> leap;
            if (date_is_leap_year(y) != (leap == 1)) fail("date_is_leap_year");
            ++seen.leap_years;
        } else {
            fail("unknown line");
        }
    }
    // Needed besides the printed failures, because those stop at 20.
    EXPECT_EQ(failures, 0);
    // Every day of 1970-2037 (24837) and 5000 later times; every day of 1970-2099 (47482) and 5000 more.
    EXPECT_EQ(seen.times, 24837 + 5000);
    EXPECT_EQ(seen.weekdays, 47482 + 5000);
    EXPECT_GT(seen.months, 0);
    EXPECT_EQ(seen.leap_years, 9999);
}

}  // namespace
