// Time and date functions: tables from Python's datetime, calendar and zoneinfo in four zones
// (UTC, New York with daylight saving, Kolkata at +5:30, Adelaide at +9:30 with daylight saving),
// the 1986 epoch, dates past 2038, and the replaceable clock.
#include "hostenroll/qvtime/qv_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "platform/win32/systime.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/hostenroll/support/scoped_zone.h"

namespace {

// Installs a clock for one test.
int64_t g_fake_now = 0;
// Seconds the fake clock moves on after a reading; at 0 it stands still until a test sets
// g_fake_now.
int g_fake_step = 0;
// Returns the time before the step is added, so the first reading is exactly the time that was
// installed and the second is one step later.
int64_t fake_clock() {
    const int64_t now = g_fake_now;
    g_fake_now += g_fake_step;
    return now;
}
// The time and step live in globals because the clock is a plain function without a context. Two
// of these therefore cannot overlap: the inner one would overwrite the outer one's time and remove
// the clock when it ends.
struct ScopedClock {
    explicit ScopedClock(int64_t now, int step = 0) {
        g_fake_now = now;
        g_fake_step = step;
        QVSetTimeSource(fake_clock);
    }
    // Runs also when an ASSERT leaves the test early, so the fake clock does not stay installed
    // for the tests after it.
    ~ScopedClock() { QVSetTimeSource(nullptr); }
};

// Starts Python on the first call and keeps the output for the rest of the process, as several
// tests read different kinds of line from it. The exit code is checked on each call, so a failed
// script is reported in every test that depends on it.
std::string reference() {
    static const testrun::Result output =
        testrun::run({"/usr/bin/python3", testrun::env("PROJECT_SOURCE_DIR") +
                                              "/tests/hostenroll/qvtime/time_reference.py"},
                     "");
    EXPECT_EQ(output.exit_code, 0);
    return output.out;
}

// Calls check with each reference line of one kind, read past its kind letter; the count of lines.
template <class Check>
int for_each_case(char kind, Check check) {
    const std::string ref = reference();
    EXPECT_FALSE(ref.empty());
    std::istringstream lines(ref);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        // The first character of a line names its kind; lines of other kinds are left to the other
        // tests.
        if (line.empty() || line[0] != kind) continue;
        SCOPED_TRACE(line);
        std::istringstream in(line.substr(1));
        // An ASSERT inside check returns from check alone: the line is still counted and the loop
        // goes on with the next one.
        check(in);
        ++count;
    }
    return count;
}

// The zone changes from line to line. The GMT result is checked under the same zone as the local
// one, so a GMT parser that let the local zone in would differ from the reference.
TEST(QVTimeReference, ParsingAgreesWithPython) {
    ScopedZone zone("UTC");
    const int checked = for_each_case('P', [&](std::istringstream& in) {
        std::string tz, text;
        int32_t seconds;
        int64_t local, gmt;
        in >> tz >> text >> seconds >> local >> gmt;
        // The reference writes underscores for spaces, because >> would end the text at a space.
        std::replace(text.begin(), text.end(), '_', ' ');
        zone.set(tz);
        EXPECT_EQ(QVParseDateLocal(text.c_str(), seconds), local);
        EXPECT_EQ(QVParseDateGmt(text.c_str(), seconds), gmt);
    });
    // A floor on the count: without it, a script that printed no lines of this kind would let the
    // test pass with nothing compared.
    EXPECT_GT(checked, 800);
}

// One moment is formatted twice, as local and as GMT date, each with its seconds into that day.
// Near midnight the two dates can differ.
TEST(QVTimeReference, FormattingAgreesWithPython) {
    ScopedZone zone("UTC");
    const int checked = for_each_case('F', [&](std::istringstream& in) {
        std::string tz, local_text, gmt_text;
        int64_t t;
        int32_t local_seconds, gmt_seconds;
        in >> tz >> t >> local_text >> local_seconds >> gmt_text >> gmt_seconds;
        zone.set(tz);
        char text[kQVDateTextSize];
        int32_t seconds = -1;
        ASSERT_EQ(QVFormatLocalDate(text, &seconds, t), kQVTimeOk);
        EXPECT_EQ(text, local_text);
        EXPECT_EQ(seconds, local_seconds);
        ASSERT_EQ(QVFormatGmtDate(text, &seconds, t), kQVTimeOk);
        EXPECT_EQ(text, gmt_text);
        EXPECT_EQ(seconds, gmt_seconds);
    });
    EXPECT_GT(checked, 1000);
}

// The system-time record is UTC: the zone of the machine plays no part in either direction.
TEST(QVTimeReference, SystemTimeRecordsAgreeWithPythonInEveryZone) {
    // These reference lines carry no zone, so the whole set is repeated under each zone and must
    // give the same numbers.
    for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata"}) {
        SCOPED_TRACE(tz);
        ScopedZone zone(tz);
        const int checked = for_each_case('S', [&](std::istringstream& in) {
            int y, mo, d, h, mi, s, wd;
            int64_t t;
            in >> y >> mo >> d >> h >> mi >> s >> wd >> t;
            // SYSTEMTIME keeps the day of the week between the month and the day, so wd comes
            // third here although it is read after the time of day.
            const SYSTEMTIME st{WORD(y), WORD(mo), WORD(wd), WORD(d),
                                WORD(h), WORD(mi), WORD(s),  0};
            // Starts at -1 so that a field the call left unwritten would show, the microseconds in
            // particular, which must come out as 0.
            QVTimeval tv{-1, -1};
            ASSERT_EQ(QVSystemTimeToTimeval(&st, &tv), kQVTimeOk);
            EXPECT_EQ(tv.seconds, t);
            EXPECT_EQ(tv.microseconds, 0);
            SYSTEMTIME back{};
            // The destination comes first here, while QVSystemTimeToTimeval takes its source
            // first.
            ASSERT_EQ(vConvertTimevalToSystemTime(&back, &tv), kQVTimeOk);
            // The day of the week is compared too. A timeval does not carry it, so the conversion
            // back has to work it out from the date.
            EXPECT_EQ(std::tie(back.wYear, back.wMonth, back.wDayOfWeek, back.wDay, back.wHour,
                               back.wMinute, back.wSecond, back.wMilliseconds),
                      std::tie(st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute,
                               st.wSecond, st.wMilliseconds));
        });
        EXPECT_GT(checked, 200);
    }
}

// Two kinds of failure are told apart: a text without the shape number/number/number is not a
// date, while one with that shape and an unacceptable number is out of range. An int that wrapped
// would take 4294967297 for 1 and 4294969299 for 2003, and so accept those rows.
TEST(QVTime, DateTextsThatDoNotParse) {
    ScopedZone zone("America/New_York");
    const struct {
        const char* text;
        int64_t result;
    } cases[] = {
        {"1/2/36", kQVTimeOutOfRange},
        {"1/2/1969", kQVTimeOutOfRange},
        {"0/2/2003", kQVTimeOutOfRange},
        {"1/0/2003", kQVTimeOutOfRange},
        {"1/2/2036", kQVTimeOutOfRange},
        {"1/2/69", kQVTimeOutOfRange},
        {"1/2/100", kQVTimeOutOfRange},
        {"1/2/-1", kQVTimeOutOfRange},
        {"1/2/1000", kQVTimeOutOfRange},
        {"1-2-2003", kQVTimeNotADate},
        {"", kQVTimeNotADate},
        {"1/2", kQVTimeNotADate},
        {"a/2/2003", kQVTimeNotADate},
        {"1 /2/2003", kQVTimeNotADate},
        {"1//2003", kQVTimeNotADate},
        // Numbers no int holds are out of range, not wrapped into a small one.
        {"4294967297/1/2003", kQVTimeOutOfRange},
        {"1/4294967297/2003", kQVTimeOutOfRange},
        {"1/1/4294969299", kQVTimeOutOfRange},
    };
    // The three parsers must agree on the status, the one for 1986 times included, so its failures
    // are not shifted by the epoch's offset.
    for (const auto& c : cases) {
        EXPECT_EQ(QVParseDateLocal(c.text, 0), c.result) << c.text;
        EXPECT_EQ(QVParseDateGmt(c.text, 0), c.result) << c.text;
        EXPECT_EQ(QVParseDateGmt86(c.text, 0), c.result) << c.text;
    }
    EXPECT_EQ(QVParseDateLocal(nullptr, 0), kQVTimeNotADate);
    // 1/2/03 is 2 January 2003; trailing text after the year is not looked at.
    EXPECT_EQ(QVParseDateGmt("1/2/03", 0), 1041465600);
    // The seconds are added to the start of the day: 1041465600 + 5. The "12:00" in the text adds
    // nothing.
    EXPECT_EQ(QVParseDateGmt("1/2/2003 12:00", 5), 1041465605);
}

TEST(QVTime, The1986EpochIsTheSameInEveryZone) {
    ScopedZone zone("UTC");
    for (const char* tz :
         {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Adelaide", "Pacific/Chatham"}) {
        zone.set(tz);
        EXPECT_EQ(QVParseDateGmt("1/1/1986", 0), kQVSeconds1970To1986) << tz;
        EXPECT_EQ(QVParseDateGmt86("1/1/1986", 0), 0) << tz;
        // The two-digit year 86 is read as 1986, and the seconds pass straight into the result.
        EXPECT_EQ(QVParseDateGmt86("1/1/86", 3600), 3600) << tz;
        char text[kQVDateTextSize];
        int32_t seconds = -1;
        ASSERT_EQ(QVFormatGmtDate(text, &seconds, kQVSeconds1970To1986), kQVTimeOk);
        EXPECT_STREQ(text, "01/01/1986");
        EXPECT_EQ(seconds, 0);
        ASSERT_EQ(QVFormatGmtDate86(text, &seconds, 0), kQVTimeOk);
        EXPECT_STREQ(text, "01/01/1986");
        ASSERT_EQ(QVFormatGmtDate86(text, &seconds, UINT32_MAX), kQVTimeOk);
        EXPECT_STREQ(text, "02/07/2122");
        // 4294967295 seconds are 49710 whole days and 23295 seconds, which is 06:28:15.
        EXPECT_EQ(seconds, 6 * 3600 + 28 * 60 + 15);
    }
}

TEST(QVTime, NinetyEightySixTimesHoldOnly1986To2122) {
    // A value the calls below would not produce, so the check after the refused call shows that
    // the output was left alone.
    uint32_t t86 = 7;
    EXPECT_EQ(QVTo86(kQVSeconds1970To1986 - 1, &t86), kQVTimeOutOfRange);
    EXPECT_EQ(t86, 7u);
    EXPECT_EQ(QVTo86(kQVSeconds1970To1986, &t86), kQVTimeOk);
    EXPECT_EQ(t86, 0u);
    EXPECT_EQ(QVTo86(kQVSeconds1970To1986 + UINT32_MAX, &t86), kQVTimeOk);
    EXPECT_EQ(t86, UINT32_MAX);
    EXPECT_EQ(QVTo86(kQVSeconds1970To1986 + UINT32_MAX + 1, &t86), kQVTimeOutOfRange);
    EXPECT_EQ(QVFrom86(UINT32_MAX), kQVSeconds1970To1986 + int64_t(UINT32_MAX));
    // Dates before 1986, and carried past 2122 (month 1047 of 2035 is March 2122), are refused
    // as 1986 times instead of wrapping.
    EXPECT_EQ(QVParseDateGmt86("12/31/1985", 86399), kQVTimeOutOfRange);
    // Months above 12 carry into later years: 1046 is 87 years and 2 months, so this is 1 February
    // 2122, six days before the last day a 1986 time can hold.
    EXPECT_EQ(QVParseDateGmt86("1046/1/2035", 0), 4799347200 - kQVSeconds1970To1986);
    EXPECT_EQ(QVParseDateGmt86("1047/1/2035", 0), kQVTimeOutOfRange);
    ScopedClock clock(kQVSeconds1970To1986 - 10);
    // The current time goes through the same range check when it is converted.
    EXPECT_EQ(QVNow86(&t86), kQVTimeOutOfRange);
}

TEST(QVTime, DatesPast2038AndYearsTheTextCannotHold) {
    ScopedZone zone("Asia/Kolkata");
    char text[kQVDateTextSize];
    int32_t seconds = -1;
    EXPECT_EQ(QVFormatGmtDate(text, &seconds, 4102444800), kQVTimeOk);  // 2100-01-01
    EXPECT_STREQ(text, "01/01/2100");
    EXPECT_EQ(QVFormatLocalDate(text, &seconds, 4102444800), kQVTimeOk);
    EXPECT_STREQ(text, "01/01/2100");
    // Midnight UTC is 05:30 in Kolkata, on the same date.
    EXPECT_EQ(seconds, 5 * 3600 + 30 * 60);
    // 2038-12-01 and 68 years of seconds past the last accepted year.
    EXPECT_EQ(QVParseDateGmt("48/1/2035", 0), 2174774400);
    // The seconds are not limited to one day. The sum is far past what 32 bits hold, so the
    // addition has to be done in 64 bits.
    EXPECT_EQ(QVParseDateGmt("12/31/2035", INT32_MAX), 2082671999 + int64_t(INT32_MAX) + 1);
    // Year 10000 does not fit the text.
    EXPECT_EQ(QVFormatGmtDate(text, &seconds, 253402300800), kQVTimeOutOfRange);
    // A refused time still writes both outputs: the text becomes empty and the seconds, 19800 from
    // the call before, become 0.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(QVFormatGmtDate(nullptr, &seconds, 1), kQVTimeOutOfRange);
    // Before 1970 is a date like any other.
    EXPECT_EQ(QVFormatGmtDate(text, &seconds, -86400), kQVTimeOk);
    EXPECT_STREQ(text, "12/31/1969");
    // -1 is a real time here, the last second of 1969, and not an error mark. tm_year counts from
    // 1900, hence 69.
    ASSERT_NE(QVGmtTime(-1), nullptr);
    EXPECT_EQ(QVGmtTime(-1)->tm_year, 69);
    // The year of this time does not fit the int in struct tm, so there is no record to point to.
    EXPECT_EQ(QVGmtTime(INT64_MAX), nullptr);
}

// Each date is a text plus seconds, and the sums are compared: 5/1/2003 with 86400 seconds equals
// 5/2/2003 with 0. When both texts are bad, the status is that of the first, as the two rows with
// "" and "0/1/2003" in either order show.
TEST(QVTime, ComparingDates) {
    const struct {
        const char *a, *b;
        int32_t sa, sb;
        int status, before, equal;
    } cases[] = {
        {"5/1/2003", "5/1/2003", 10, 11, 0, 1, 0},
        {"5/1/2003", "5/1/2003", 11, 11, 0, 0, 1},
        {"5/2/2003", "5/1/2003", 0, 86400, 0, 0, 1},
        {"5/1/2004", "5/1/2003", 0, 0, 0, 0, 0},
        // Before 1986 too: compared as times, not as wrapped 1986 counts.
        {"12/31/1985", "1/1/1986", 0, 0, 0, 1, 0},
        {"5/1/2003", "", 0, 0, kQVTimeNotADate, -1, -1},
        {"", "0/1/2003", 0, 0, kQVTimeNotADate, -1, -1},
        {"0/1/2003", "", 0, 0, kQVTimeOutOfRange, -1, -1},
        {"5/1/2003", "5/1/1969", 0, 0, kQVTimeOutOfRange, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        // The rows that fail expect -1, so these values also check that a refused comparison
        // leaves its output untouched.
        int before = -1, equal = -1;
        EXPECT_EQ(QVDateBefore(c.a, c.sa, c.b, c.sb, &before), c.status);
        EXPECT_EQ(QVDateEqual(c.a, c.sa, c.b, c.sb, &equal), c.status);
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(equal, c.equal);
    }
}

TEST(QVTime, InstalledClockServesNowAndTheDayChange) {
    ScopedZone zone("Asia/Kolkata");
    // Noon in Kolkata is 06:30 UTC, so the local and GMT hours below cannot be mistaken for each
    // other.
    const int64_t noon = QVParseDateLocal("3/15/2024", 12 * 3600);
    ScopedClock clock(noon);
    EXPECT_EQ(QVNow(), noon);
    // An argument of 0 means the current time of the installed clock; taken as 1970 it would give
    // hour 0.
    EXPECT_EQ(QVGmtTime(0)->tm_hour, 6);
    EXPECT_EQ(QVLocalTime(0)->tm_hour, 12);
    EXPECT_EQ(QVLocalTime(0)->tm_min, 0);

    char local[kQVDateTextSize], gmt[kQVDateTextSize];
    int32_t local_seconds, gmt_seconds;
    // Changes the time under the clock that is already installed. Midnight UTC is 05:30 in
    // Kolkata, which gives the 19800 local seconds.
    g_fake_now = kQVSeconds1970To1986;
    EXPECT_EQ(QVGetCurrentDates(local, &local_seconds, gmt, &gmt_seconds), 0);
    EXPECT_STREQ(local, "01/01/1986");
    EXPECT_EQ(local_seconds, 19800);
    EXPECT_STREQ(gmt, "01/01/1986");
    EXPECT_EQ(gmt_seconds, 0);

    g_fake_now = noon;
    // QVDayChanged remembers the day it last saw, so the order of these calls matters: each answer
    // compares the clock with the day of the call before.
    EXPECT_EQ(QVDayChanged(), 1);
    g_fake_now = noon + 11 * 3600 + 59 * 60;  // 23:59 the same day
    EXPECT_EQ(QVDayChanged(), 0);
    // Local midnight is 18:30 UTC, still 15 March there, so the change reported here shows that
    // the local day is the one that counts.
    g_fake_now = noon + 12 * 3600;  // midnight: the next day
    EXPECT_EQ(QVDayChanged(), 1);
    // The call before has already stored the new day, so asking again at the same moment finds no
    // change.
    EXPECT_EQ(QVDayChanged(), 0);
    uint32_t t86 = 0;
    EXPECT_EQ(QVNow86(&t86), kQVTimeOk);
    EXPECT_EQ(t86, uint32_t(noon + 12 * 3600 - kQVSeconds1970To1986));
}

TEST(QVTime, SleepReturnsWhatTheClockDidNotSeePass) {
    win32::set_sleep_scale(0.0);
    {
        ScopedClock clock(1000000, 1);  // one second passes between the two readings
        // The clock is read before and after the sleep, 1000000 and then 1000001, so one second
        // has passed and 5 - 1 = 4 remain. For a sleep of 0 the same step gives -1.
        EXPECT_EQ(QVSleep(5), 4);
        EXPECT_EQ(QVSleep(0), -1);
    }
    // The block above has ended, so the stepping clock is no longer installed here.
    EXPECT_EQ(QVSleep(-3), -3);
    win32::set_sleep_scale(-1.0);
    EXPECT_EQ(QVSleep(0), 0);
}

TEST(QVTime, SystemClockAndSystemTimeAgree) {
    QVTimeval tv{};
    // The reading under test is taken between two others, so it can be checked without knowing the
    // time.
    const int64_t before = int64_t(std::time(nullptr));
    ASSERT_EQ(QVGetSystemTimeval(&tv), 0);
    const int64_t after = QVSystemNow();
    EXPECT_LE(before, tv.seconds);
    // QVSystemNow reads time(), the kernel's coarse clock, which can stay a tick behind the
    // precise clock of GetSystemTime across a second boundary.
    EXPECT_LE(tv.seconds, after + 1);
    // Records the system cannot hold.
    SYSTEMTIME bad{2024, 13, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(QVSystemTimeToTimeval(&bad, &tv), kQVTimeOutOfRange);
    // 2023 is not a leap year, so 29 February has to be refused even though the month and the day
    // are each in range on their own.
    bad = {2023, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_EQ(QVSystemTimeToTimeval(&bad, &tv), kQVTimeOutOfRange);
    SYSTEMTIME st{};
    // 2^40 seconds lie beyond the year 36000, while a SYSTEMTIME ends with the year 30827.
    const QVTimeval far{int64_t(1) << 40, 0};
    EXPECT_EQ(vConvertTimevalToSystemTime(&st, &far), kQVTimeOutOfRange);
    // The lower end: a SYSTEMTIME begins with the year 1601.
    const QVTimeval early{-12000000000, 0};  // 1589
    EXPECT_EQ(vConvertTimevalToSystemTime(&st, &early), kQVTimeOutOfRange);
}

}  // namespace
