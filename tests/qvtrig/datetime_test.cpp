// Date and time routines against Python's datetime and zoneinfo (datetime_reference.py), in UTC
// and in zones with daylight saving, across their changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hostenroll/support/run_program.h"
#include "tests/hostenroll/support/scoped_zone.h"
#include "tests/qvtrig/hlc_driver.h"

namespace {

using namespace hlctest;

// Runs the script and keeps the lines whose first word starts with the given letter. That word
// stays at index 0, so a case's data begins at index 1. An empty result fails, since a test
// looping over no cases would pass without checking a thing.
std::vector<std::vector<std::string>> reference(char kind) {
    const auto r = testrun::run(
        {"/usr/bin/python3", testrun::env("PROJECT_SOURCE_DIR") + "/tests/qvtrig/datetime_reference.py"}, "");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::vector<std::string>> cases;
    for (const auto& line : r.lines()) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;) f.push_back(w);
        if (!f.empty() && f[0][0] == kind) cases.push_back(f);
    }
    EXPECT_FALSE(cases.empty());
    return cases;
}

// std::stol throws on text that is not a number, so a malformed reference field fails the test
// instead of reading as zero.
int32_t num(const std::string& s) { return int32_t(std::stol(s)); }

// zone_ lives for the whole test, and each reference row sets its own zone on it before calling a
// routine.
class HlcDateTime : public HlcTest {
protected:
    ScopedZone zone_;
};

// A C row holds the zone, the local month, day, year and seconds, the expected status, then the
// GMT year, month, day and seconds. The two dates are in different order.
TEST_F(HlcDateTime, LocalToGmtConversionAgreesWithPython) {
    for (const auto& c : reference('C')) {
        SCOPED_TRACE(c[1] + " " + c[2] + "/" + c[3] + "/" + c[4] + " +" + c[5]);
        zone_.set(c[1]);
        HlcRuntimeReset();
        HlcRuntimeDefineInteger("iSecs", num(c[5]));
        HlcRuntimeDefineInteger("iYear", num(c[4]));
        HlcRuntimeDefineInteger("iMonth", num(c[2]));
        HlcRuntimeDefineInteger("iDay", num(c[3]));
        // The starting values, -1 here and 9 for the status, differ from any right answer, so an
        // output that was never written shows up.
        HlcRuntimeDefineInteger("iGmtSecs", -1);
        HlcRuntimeDefineDate("dGmt");
        HlcRuntimeDefineInteger("iStatus", 9);
        // The routine returns 0 even when the conversion fails; the outcome is in iStatus alone.
        ASSERT_EQ(call({"errQVCvtLocalToGMTDateTime", "iSecs", "iYear", "iMonth", "iDay", "iGmtSecs", "dGmt",
                        "iStatus"}),
                  0);
        ASSERT_EQ(integer("iStatus"), num(c[6]));
        // The GMT fields are read only for a row that converts. For the others the date must stay
        // unwritten.
        if (num(c[6]) == 0) {
            EXPECT_EQ(integer("iGmtSecs"), num(c[10]));
            EXPECT_EQ(date("dGmt"), (HlcDate{num(c[7]), num(c[8]), num(c[9])}));
        } else {
            EXPECT_EQ(writes("dGmt"), 0);
        }
    }
}

// An N row holds the zone and the clock's value, then the seconds, year, month and day, first
// local and then GMT.
TEST_F(HlcDateTime, CurrentDateAndTimeAgreeWithPython) {
    for (const auto& c : reference('N')) {
        SCOPED_TRACE(c[1] + " " + c[2]);
        zone_.set(c[1]);
        ScopedClock clock(std::stoll(c[2]));
        HlcRuntimeReset();
        for (const char* v : {"iLocal", "iGmt", "iStatus"}) HlcRuntimeDefineInteger(v, -1);
        HlcRuntimeDefineDate("dLocal");
        HlcRuntimeDefineDate("dGmt");
        ASSERT_EQ(call({"errQVGetCurrentDateTime", "iLocal", "dLocal", "iGmt", "dGmt", "iStatus"}), 0);
        EXPECT_EQ(integer("iStatus"), 0);
        EXPECT_EQ(integer("iLocal"), num(c[3]));
        EXPECT_EQ(date("dLocal"), (HlcDate{num(c[4]), num(c[5]), num(c[6])}));
        EXPECT_EQ(integer("iGmt"), num(c[7]));
        EXPECT_EQ(date("dGmt"), (HlcDate{num(c[8]), num(c[9]), num(c[10])}));
    }
}

// An unknown value fails the call whether it is an input such as iDay or the status variable
// itself. The status is still set to 1 and the result keeps its -1.
TEST_F(HlcDateTime, AnUnknownInputGivesStatusOne) {
    for (const char* v : {"iSecs", "iYear", "iMonth", "iDay", "iGmtSecs"}) HlcRuntimeDefineInteger(v, 1);
    HlcRuntimeDefineInteger("iYear", 2024);
    HlcRuntimeDefineDate("dGmt");
    for (const char* unknown : {"iStatus", "iDay"}) {
        HlcRuntimeDefineInteger(unknown, 0, true);
        HlcRuntimeDefineInteger("iGmtSecs", -1);
        ASSERT_EQ(call({"errQVCvtLocalToGMTDateTime", "iSecs", "iYear", "iMonth", "iDay", "iGmtSecs", "dGmt",
                        "iStatus"}),
                  0);
        EXPECT_EQ(integer("iStatus"), 1) << unknown;
        EXPECT_EQ(integer("iGmtSecs"), -1) << unknown;
        // Makes the variable known again, so the next pass has a single unknown one; this also
        // defines iStatus for the iDay pass.
        HlcRuntimeDefineInteger(unknown, 1);
    }
}

// iGmt and dGmt come after the failing dLocal in the argument list and must stay unwritten, while
// iStatus, the last argument, is still set.
TEST_F(HlcDateTime, AFailedWriteStopsTheWritesAndSetsTheStatus) {
    for (const char* v : {"iLocal", "iGmt", "iStatus"}) HlcRuntimeDefineInteger(v, -1);
    HlcRuntimeDefineDate("dGmt");
    // "dLocal" is not a variable of the procedure.
    ASSERT_EQ(call({"errQVGetCurrentDateTime", "iLocal", "dLocal", "iGmt", "dGmt", "iStatus"}), 0);
    EXPECT_EQ(integer("iStatus"), 1);
    EXPECT_EQ(writes("iGmt"), 0);
    EXPECT_EQ(writes("dGmt"), 0);
}

// An H row holds the zone, a date, the seconds into the day and the expected hours. The date and
// seconds go in as text, and only the result is named as a variable.
TEST_F(HlcDateTime, HourDifferenceAgreesWithPython) {
    for (const auto& c : reference('H')) {
        SCOPED_TRACE(c[1] + " " + c[2] + " +" + c[3]);
        zone_.set(c[1]);
        HlcRuntimeReset();
        HlcRuntimeDefineInteger("iHours", 99);
        ASSERT_EQ(call_direct(errQVGetHourDifference, {"errQVGetHourDifference", c[2], c[3], "iHours"}), 0);
        EXPECT_EQ(integer("iHours"), num(c[4]));
    }
    // Without a variable for the result the call itself fails, as it does below for a date it
    // refuses: one without a year, one whose year it does not take and one with month zero.
    EXPECT_EQ(call_direct(errQVGetHourDifference, {"errQVGetHourDifference", "1/1/2024", "0"}), 1);
    for (const char* bad : {"13/45", "6/15/2036", "0/1/2024"}) {
        HlcRuntimeDefineInteger("iHours", 99);
        EXPECT_EQ(call_direct(errQVGetHourDifference, {"errQVGetHourDifference", bad, "0", "iHours"}), 1) << bad;
        EXPECT_EQ(integer("iHours"), 99) << "nothing written for a date that does not parse";
    }
}

// A V row holds the zone, date, seconds and direction, then the expected date and seconds. cDate
// and iSecs are input and output at once: the routine replaces them with the converted values.
TEST_F(HlcDateTime, DateConversionBothWaysAgreesWithPython) {
    for (const auto& c : reference('V')) {
        SCOPED_TRACE(c[1] + " " + c[2] + " +" + c[3] + " " + c[4]);
        zone_.set(c[1]);
        HlcRuntimeReset();
        HlcRuntimeDefineInteger("iStatus", 9);
        HlcRuntimeDefineCharacter("cDate", c[2]);
        HlcRuntimeDefineInteger("iSecs", num(c[3]));
        ASSERT_EQ(call_direct(errQVConvertDate, {"errQVConvertDate", "iStatus", "cDate", "iSecs", c[4]}), 0);
        EXPECT_EQ(integer("iStatus"), 0);
        EXPECT_EQ(text("cDate"), c[5]);
        EXPECT_EQ(integer("iSecs"), num(c[6]));
    }
}

// The call returns 0 throughout and the status tells the cause: 1 for a missing argument, 2 for a
// date text that cannot be read, 3 for unreadable seconds and 4 for a text that is no date. When
// the status variable itself is missing, only a message remains.
TEST_F(HlcDateTime, DateConversionStatuses) {
    HlcRuntimeDefineInteger("iStatus", 9);
    HlcRuntimeDefineInteger("iSecs", 0);
    EXPECT_EQ(call_direct(errQVConvertDate, {"errQVConvertDate", "iStatus", "cDate", "iSecs"}), 0);
    EXPECT_EQ(integer("iStatus"), 1);
    EXPECT_EQ(call_direct(errQVConvertDate, {"errQVConvertDate", "iStatus", "cMissing", "iSecs", "yes"}), 0);
    EXPECT_EQ(integer("iStatus"), 2);
    HlcRuntimeDefineCharacter("cDate", "1/2/2024");
    EXPECT_EQ(call_direct(errQVConvertDate, {"errQVConvertDate", "iStatus", "cDate", "iMissing", "yes"}), 0);
    EXPECT_EQ(integer("iStatus"), 3);
    HlcRuntimeDefineCharacter("cDate", "1/2/2024" + std::string(300, '0'));
    EXPECT_EQ(call_direct(errQVConvertDate, {"errQVConvertDate", "iStatus", "cDate", "iSecs", "yes"}), 0);
    EXPECT_EQ(integer("iStatus"), 2) << "a text longer than the 13-byte buffer is a failed read";
    HlcRuntimeDefineCharacter("cDate", "not a date");
    EXPECT_EQ(call_direct(errQVConvertDate, {"errQVConvertDate", "iStatus", "cDate", "iSecs", "yes"}), 0);
    EXPECT_EQ(integer("iStatus"), 4);
    EXPECT_EQ(call_direct(errQVConvertDate, {"errQVConvertDate", "iMissing", "cDate", "iSecs", "yes"}), 0);
    EXPECT_EQ(HlcRuntimeMessages().back(), "prordi failed accessing iMissing");
}

// The colon is optional and an hour may have one digit: 7:05 is 7 * 3600 + 5 * 60 = 25500. Empty
// text counts as midnight.
TEST_F(HlcDateTime, TimeOfDay) {
    const struct {
        const char* text;
        int32_t seconds;
    } cases[] = {{"12:30", 45000}, {"0930", 34200}, {"12:00", 43200}, {"7:05", 25500}, {"", 0}};
    for (const auto& c : cases) {
        HlcRuntimeDefineCharacter("cTime", c.text);
        HlcRuntimeDefineInteger("iTod", -1);
        HlcRuntimeDefineInteger("iStatus", -1);
        EXPECT_EQ(call_direct(errQVTimeOfDay, {"errQVTimeOfDay", "iStatus", "cTime", "iTod"}), 0);
        EXPECT_EQ(integer("iTod"), c.seconds) << c.text;
        EXPECT_EQ(integer("iStatus"), 0);
    }
    EXPECT_EQ(call_direct(errQVTimeOfDay, {"errQVTimeOfDay", "iStatus", "cNone", "iTod"}), 0);
    EXPECT_EQ(HlcRuntimeMessages().back(), "prordc failed accessing cNone");
    EXPECT_EQ(integer("iStatus"), 1);
    // A character variable cannot take the integer result. cTime still holds the empty text of the
    // last row, so the value reported as unwritten is 0.
    EXPECT_EQ(call_direct(errQVTimeOfDay, {"errQVTimeOfDay", "iStatus", "cTime", "cTime"}), 0);
    EXPECT_EQ(HlcRuntimeMessages().back(), "prowti failed to write tod 0");
}

}  // namespace
