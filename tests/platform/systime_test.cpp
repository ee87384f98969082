/*
 * Checks the conversions between calendar records and 64-bit tick counts, the clock readings, the
 * time zone record and the scaling of Sleep. Ticks are 100 ns units counted from 1601, so 10000000
 * make a second and 11644473600 seconds lead to the Unix epoch. Conversions are tested first
 * against fixed dates, then against gmtime_r, and both directions must agree to the millisecond.
 * The zone and sleep tests change process-wide settings, the environment among them, and put the
 * environment back afterwards.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/win32/systime.h"
#include "platform/win32/text.h"

namespace {

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t ticks(const FILETIME& ft) { return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }
FILETIME filetime(uint64_t t) { return {DWORD(t), DWORD(t >> 32)}; }

TEST(SystemTime, FileTimesOfKnownDates) {
    // The third field of SYSTEMTIME is the day of the week, with Sunday as 0, and the day of the
    // month comes fourth: {1970, 1, 4, 1} is Thursday, 1 January. In the leap-day row the tick
    // count ends in 9990000, which is the 999 ms at 10000 ticks each.
    struct Case {
        SYSTEMTIME st;
        uint64_t ticks;
    } cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{2000, 1, 6, 1, 0, 0, 0, 0}, 125911584000000000ull},
        {{2038, 1, 2, 19, 3, 14, 8, 0}, 137919572480000000ull},
        {{2000, 2, 2, 29, 23, 59, 59, 999}, 125963423999990000ull},
        {{30827, 12, 5, 31, 23, 59, 59, 999}, 0x7FFF35F4F06C58F0ull},  // the last moment Windows accepts
    };
    for (const Case& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
        EXPECT_EQ(ticks(ft), c.ticks) << c.st.wYear;
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek) << c.st.wYear;
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    }
}

TEST(SystemTime, OutOfRangeFieldsAreRefused) {
    // Each row breaks one limit: a year outside 1601 to 30827, a month, day or time field out of
    // range, or 29 February in a common year. 1900 and 2100 are common years because they divide
    // by 100 but not by 400.
    const SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0}, {30828, 1, 0, 1, 0, 0, 0, 0}, {2001, 2, 0, 29, 0, 0, 0, 0},
        {1900, 2, 0, 29, 0, 0, 0, 0},  {2100, 2, 0, 29, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0},
        {2000, 0, 0, 1, 0, 0, 0, 0},   {2000, 4, 0, 31, 0, 0, 0, 0}, {2000, 1, 0, 0, 0, 0, 0, 0},
        {2000, 1, 0, 1, 24, 0, 0, 0},  {2000, 1, 0, 1, 0, 60, 0, 0}, {2000, 1, 0, 1, 0, 0, 60, 0},
        {2000, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const SYSTEMTIME& st : bad) {
        FILETIME ft;
        // Clearing the error in each round keeps the code left by the previous row from satisfying
        // the check.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // This sets bit 63 alone, a count that would be negative as a signed 64-bit number.
    FILETIME too_big = {0, 0x80000000u};
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&too_big, &st));
}

// The C library's gmtime is an independent calendar: random moments over four centuries agree.
TEST(SystemTime, AgreesWithTheCLibraryCalendar) {
    // The fixed seed repeats the same moments on each run, so a failure can be reproduced.
    std::mt19937_64 rng(9);
    for (int round = 0; round < 20000; ++round) {
        // The range runs from 73000 days before 1970 to 73400 days after it, roughly 1770 to 2170.
        // It stays after 1601, so the tick count below cannot go negative.
        const int64_t seconds = int64_t(rng() % (400ull * 366 * 86400)) - int64_t(200ull * 365 * 86400);
        FILETIME ft = filetime(uint64_t(seconds + 11644473600ll) * 10000000ull + rng() % 10000000);
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        time_t t = seconds;
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        ASSERT_EQ(st.wYear, tm.tm_year + 1900) << seconds;
        ASSERT_EQ(st.wMonth, tm.tm_mon + 1) << seconds;
        ASSERT_EQ(st.wDay, tm.tm_mday) << seconds;
        ASSERT_EQ(st.wDayOfWeek, tm.tm_wday) << seconds;
        ASSERT_EQ(st.wHour, tm.tm_hour);
        ASSERT_EQ(st.wMinute, tm.tm_min);
        ASSERT_EQ(st.wSecond, tm.tm_sec);
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        // A SYSTEMTIME holds nothing finer than a millisecond, so the trip back loses the
        // remainder below 10000 ticks: an ending of 1234567 becomes 1230000.
        ASSERT_EQ(ticks(back), ticks(ft) - ticks(ft) % 10000);
    }
}

TEST(SystemTime, ClockReadingsAgree) {
    SYSTEMTIME st;
    GetSystemTime(&st);
    FILETIME from_record, now;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &from_record));
    GetSystemTimeAsFileTime(&now);
    const int64_t unix_now = int64_t(ticks(now) / 10000000ull) - 11644473600ll;
    EXPECT_LE(std::llabs(unix_now - int64_t(time(nullptr))), 2);
    // The record was read first and cut to a millisecond, so it should not be later than `now`.
    // The subtraction is unsigned: a later record would wrap to a huge number and fail the
    // two-second limit.
    EXPECT_LE(ticks(now) - ticks(from_record), 20000000ull);
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10000000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_LE(a.QuadPart, b.QuadPart);
    EXPECT_EQ(a.LowPart, DWORD(a.QuadPart));
    ULONGLONG t1 = GetTickCount64(), t2 = GetTickCount64();
    EXPECT_LE(t1, t2);
    // The 32-bit tick count wraps, so the distance is taken in both directions and one of them
    // must be small. With readings 5 and 10, 5 - 10 wraps to a huge value, but 10 - 5 passes.
    EXPECT_EQ(DWORD(t2) - GetTickCount() <= 1000 || GetTickCount() - DWORD(t2) <= 1000, true);
}

// TZ belongs to the whole process, so the fixture saves it when constructed, before a test body
// can change it, and restores it after each test. The tzset calls make the C library take up each
// change.
class TimeZone : public ::testing::Test {
protected:
    void set(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    void TearDown() override {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // Must stay declared before `old_`, whose initializer reads it. It also tells an unset TZ from
    // an empty one.
    bool had_ = std::getenv("TZ") != nullptr;
    std::string old_ = had_ ? std::getenv("TZ") : "";
};

// A year of 0 marks a rule that recurs yearly. The wDay field then holds which occurrence of the
// weekday is meant, 1 to 5, with 5 for the last in the month.
void expect_rule(const SYSTEMTIME& st, WORD month, WORD day_of_week, WORD week, WORD hour) {
    EXPECT_EQ(st.wYear, 0);
    EXPECT_EQ(st.wMonth, month);
    EXPECT_EQ(st.wDayOfWeek, day_of_week);
    EXPECT_EQ(st.wDay, week);
    EXPECT_EQ(st.wHour, hour);
    EXPECT_EQ(st.wMinute, 0);
}

TEST_F(TimeZone, RulesOfTheCLibraryZone) {
    TIME_ZONE_INFORMATION tz;
    set("EST5EDT,M3.2.0,M11.1.0");
    DWORD id = GetTimeZoneInformation(&tz);
    // The answer depends on the date of the run, so either season is accepted.
    EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    // Bias is the number of minutes to add to local time to reach UTC: five hours behind gives
    // 300, and daylight time adds -60 to make 240. Zones east of UTC are therefore negative, as in
    // the cases below.
    EXPECT_EQ(tz.Bias, 300);
    EXPECT_EQ(tz.StandardBias, 0);
    EXPECT_EQ(tz.DaylightBias, -60);
    expect_rule(tz.DaylightDate, 3, 0, 2, 2);   // second Sunday of March, 2:00
    expect_rule(tz.StandardDate, 11, 0, 1, 2);  // first Sunday of November, 2:00
    EXPECT_EQ(std::u16string(tz.StandardName), u"EST");
    EXPECT_EQ(std::u16string(tz.DaylightName), u"EDT");

    set("CET-1CEST,M3.5.0,M10.5.0/3");
    GetTimeZoneInformation(&tz);
    EXPECT_EQ(tz.Bias, -60);
    // The first rule names no hour and takes the POSIX default of 2:00; the second asks for 3:00
    // with "/3".
    expect_rule(tz.DaylightDate, 3, 0, 5, 2);   // last Sunday of March
    expect_rule(tz.StandardDate, 10, 0, 5, 3);  // last Sunday of October, 3:00

    set("AEST-10AEDT,M10.1.0,M4.1.0/3");  // the southern half: the year begins in daylight time
    GetTimeZoneInformation(&tz);
    EXPECT_EQ(tz.Bias, -600);
    EXPECT_EQ(tz.DaylightBias, -60);
    expect_rule(tz.DaylightDate, 10, 0, 1, 2);
    expect_rule(tz.StandardDate, 4, 0, 1, 3);

    set("UTC0");
    EXPECT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(tz.Bias, 0);
    EXPECT_EQ(tz.DaylightDate.wMonth, 0);

    set("IST-5:30");
    EXPECT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(tz.Bias, -330);
}

TEST(Sleep, ScaleShortensWaits) {
    using clock = std::chrono::steady_clock;
    win32::set_sleep_scale(0.0001);
    auto start = clock::now();
    Sleep(60000);  // 6 ms at this scale
    // The limit is loose enough for a slow machine, yet far below the unscaled 60 seconds.
    EXPECT_LT(clock::now() - start, std::chrono::seconds(5));
    win32::set_sleep_scale(1.0);
    start = clock::now();
    Sleep(30);
    EXPECT_GE(clock::now() - start, std::chrono::milliseconds(30));
    // A negative scale drops the value set by the test, so the environment variable decides. The
    // checks that follow make no further call to set_sleep_scale, so they pass only if the
    // variable is looked at anew each time. Text that is no number counts as 1.0, as does an unset
    // variable.
    win32::set_sleep_scale(-1);
    setenv("AGENT_SLEEP_SCALE", "0.25", 1);
    EXPECT_DOUBLE_EQ(win32::sleep_scale(), 0.25);
    setenv("AGENT_SLEEP_SCALE", "fast", 1);
    EXPECT_DOUBLE_EQ(win32::sleep_scale(), 1.0);
    unsetenv("AGENT_SLEEP_SCALE");
    EXPECT_DOUBLE_EQ(win32::sleep_scale(), 1.0);
}

}  // namespace
