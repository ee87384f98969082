// The dispatcher as the 4GL runtime drives it: every routine of its table by name with the argument
// vectors a 4GL procedure passes, wrong counts, unknown names, the socket start-up of the first
// call, log routing, the credential log line and the identity level.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/temp_root.h"
#include "tests/qvtrig/hlc_driver.h"

namespace {

using namespace hlctest;

// Defines the variables as known and neutral, so a failed read or write in a test comes from what
// that test changes. The fresh temporary root holds no configuration record, which the
// iQVGetThisHost row relies on.
class Dispatcher : public HlcTest {
protected:
    void SetUp() override {
        HlcTest::SetUp();
        // Every variable a row below names.
        for (const char* name : {"iStatus", "iLocalSecs", "iGmtSecs", "iResult", "iMode", "iTrusted", "iId",
                                 "iCount", "iPid", "iKind", "iWho", "iCford", "iUserNum", "iAdminType",
                                 "iLevel", "iSecs", "iYear", "iMonth", "iDay"})
            HlcRuntimeDefineInteger(name, 0);
        for (const char* name : {"cName", "cAddress", "cHost", "cHost2"}) HlcRuntimeDefineCharacter(name, "");
        for (const char* name : {"dLocal", "dGmt"}) HlcRuntimeDefineDate(name);
        for (const char* name : {"lDue", "lDisabled", "lNoDeltas"}) HlcRuntimeDefineLogical(name);
    }
    TempAgentRoot root_;
};

// The first element is the routine's name and the rest are its arguments. result is what the call
// returns, which for several routines is 0 even on failure; check then looks at the variables.
struct Row {
    std::vector<std::string> elements;
    int result;
    std::function<void()> check;  // what the routine wrote, or null
};

// The rows run in order on one set of variables, so a row sees what earlier ones wrote:
// errQVGetTime, for one, replaces the 0 in iWho.
TEST_F(Dispatcher, EveryRoutineByNameWithTheVectorsA4glProcedurePasses) {
    HlcRuntimeDefineInteger("iYear", 2024);
    HlcRuntimeDefineInteger("iMonth", 7);
    HlcRuntimeDefineInteger("iDay", 14);
    HlcRuntimeDefineInteger("iSecs", 3600);
    ScopedClock clock(1721000000);  // 2024-07-14 23:33:20 UTC
    const std::vector<Row> rows = {
        // Without a caller check passed, the proof it asks for is refused.
        {{"errQVGetVersion"}, 1, nullptr},
        {{"errQVGetTime"}, 0, [] {
             // iWho goes in as a table position, here 0, and comes back as the word stored there.
             // The user number and admin type are -1 as long as none has been set.
             EXPECT_EQ(integer("iWho"), 0x1B2E4D7);
             EXPECT_EQ(integer("iUserNum"), -1);
             EXPECT_EQ(integer("iAdminType"), -1);
             EXPECT_EQ(integer("iCford"), 0);
         }},
        {{"vQVHLCCredLog", "checking", "iWho"}, 0, nullptr},
        {{"errQVHLCGetUniqueID", "4711", "iId"}, 0, [] { EXPECT_EQ(integer("iId"), 4711); }},
        {{"errCheckValidName", "agent-7", "host name"}, 0, nullptr},
        {{"errQVGetCurrentDateTime", "iLocalSecs", "dLocal", "iGmtSecs", "dGmt", "iStatus"}, 0, [] {
             EXPECT_EQ(integer("iStatus"), 0);
             // 82800 + 1980 + 20 = 84800 seconds since midnight UTC. The local values are not
             // compared, as they depend on the zone of the machine.
             EXPECT_EQ(integer("iGmtSecs"), 23 * 3600 + 33 * 60 + 20);
             EXPECT_EQ(date("dGmt"), (HlcDate{2024, 7, 14}));
         }},
        {{"errQVCvtLocalToGMTDateTime", "iSecs", "iYear", "iMonth", "iDay", "iGmtSecs", "dGmt", "iStatus"}, 0,
         [] { EXPECT_EQ(integer("iStatus"), 0); }},
        {{"errQVGetIdentity", "iLevel"}, 0, [] { EXPECT_EQ(integer("iLevel"), 0); }},
        {{"iQVSetFilteredStatus"}, 0, nullptr},
        {{"iQVIsLogFilteringSummaryTime", "lDue", "iCount", "iPid", "cHost", "cHost2"}, 0, [] {
             EXPECT_EQ(integer("lDue"), 1);
             EXPECT_EQ(integer("iCount"), 2);
         }},
        {{"iQVIsFilteringAndSysloggingDisabled", "lDisabled"}, 0, [] { EXPECT_EQ(integer("lDisabled"), 0); }},
        // No syslog sender is installed in this program.
        {{"iQVSendToSyslog", "iKind", "", "", "", "", "", "", "a", "b", "c", "d", "e", "f", "g", "h"}, -1, nullptr},
        {{"errInitializeServerList"}, 0, nullptr},
        {{"iQVOnHost", "iResult", "iMode", "", "127.0.0.1"}, 0, [] { EXPECT_EQ(integer("iResult"), 0); }},
        // No configuration record on this machine.
        {{"iQVGetThisHost", "iStatus", "cName", "cAddress", "iTrusted"}, 0, [] {
             // The failure is reported through the status and a text in the name variable, while
             // the call returns 0.
             EXPECT_EQ(integer("iStatus"), 18);
             EXPECT_EQ(text("cName"), "Returning bad fopen.");
         }},
        {{"iQVIsNoDeltas", "lNoDeltas"}, 0, [] { EXPECT_EQ(integer("lNoDeltas"), 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.elements[0]);
        EXPECT_EQ(call(row.elements), row.result);
        if (row.check) row.check();
    }
}

// A wrong count shows in different ways. Some routines return an error. The two date routines take
// their status variable last, so a short vector leaves them nowhere to report; they return 0 and
// write nothing. iQVGetThisHost takes it first and can still set it.
TEST_F(Dispatcher, WrongArgumentCounts) {
    const std::vector<Row> rows = {
        {{"errQVHLCGetUniqueID", "4711"}, 1, [] { EXPECT_EQ(writes("iId"), 0); }},
        {{"errCheckValidName", "name"}, -1, [] {
             // The counts include the routine's own name: one argument makes two elements, where
             // the name and two arguments make three.
             EXPECT_EQ(HlcRuntimeMessages().back(), "ERROR: errCheckValidName takes 3 arguments but received 2.");
         }},
        {{"errQVGetCurrentDateTime", "iLocalSecs", "dLocal", "iGmtSecs", "dGmt"}, 0, [] {
             for (const char* v : {"iLocalSecs", "dLocal", "iGmtSecs", "dGmt"}) EXPECT_EQ(writes(v), 0) << v;
         }},
        {{"errQVCvtLocalToGMTDateTime", "iSecs", "iYear", "iMonth", "iDay", "iGmtSecs", "dGmt"}, 0,
         [] { EXPECT_EQ(writes("iGmtSecs"), 0); }},
        {{"iQVIsLogFilteringSummaryTime", "lDue"}, -1, [] { EXPECT_EQ(writes("lDue"), 0); }},
        {{"iQVIsFilteringAndSysloggingDisabled"}, -1, nullptr},
        {{"iQVIsNoDeltas", "lNoDeltas", "extra"}, -1, [] { EXPECT_EQ(writes("lNoDeltas"), 0); }},
        {{"iQVGetThisHost", "iStatus", "cName"}, 0, [] {
             EXPECT_EQ(integer("iStatus"), 15);
             EXPECT_EQ(writes("cName"), 0);
         }},
        {{"iQVSendToSyslog", "iKind"}, -1, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.elements[0]);
        // Clears the messages of the previous row, so that back() in a check can only find one
        // from this call.
        HlcRuntimeClearMessages();
        EXPECT_EQ(call(row.elements), row.result);
        if (row.check) row.check();
    }
}

// Names match exactly, including case. errQVFourG and errCheckVal are real routines but not in the
// dispatcher's table, so a call by name does not find them; the caller check tests call them
// directly.
TEST_F(Dispatcher, UnknownNamesAreShownAndFail) {
    for (const char* name : {"errQVGetTimes", "errqvgettime", "", "errQVFourG", "errCheckVal"}) {
        HlcRuntimeClearMessages();
        EXPECT_EQ(call({name}), 1) << name;
        EXPECT_EQ(HlcRuntimeMessages(),
                  (std::vector<std::string>{"Can not find HLC \"" + std::string(name) + "\"", "Call Statement Failed"}));
    }
}

// A global, because the start-up hooks are plain functions with no state of their own. The test
// sets it to zero before use.
int g_startups = 0;
int failing_startup() {
    ++g_startups;
    return 10091;  // WSASYSNOTREADY
}
int counting_startup() {
    ++g_startups;
    return 0;
}

// The failed start is not remembered as done, so the second call tries again. Its success is
// remembered and the third call starts nothing, which makes two attempts for three calls.
TEST_F(Dispatcher, SocketsStartOnTheFirstCallAndAgainAfterAFailure) {
    g_startups = 0;
    HlcSetSocketStartup(failing_startup);
    EXPECT_EQ(call({"errInitializeServerList"}), 1);
    EXPECT_EQ(HlcRuntimeMessages(), (std::vector<std::string>{"Socket Initialization failed. (10091)"}));
    HlcSetSocketStartup(counting_startup);
    EXPECT_EQ(call({"errInitializeServerList"}), 0);
    EXPECT_EQ(call({"errInitializeServerList"}), 0);
    EXPECT_EQ(g_startups, 2) << "tried again after the failure, then never again";
}

// Without a callback the start of a line decides: TRIGERROR: is shown, the locked line only sets
// the flag that HlcIsLocked returns, and an ordinary line is not shown.
TEST_F(Dispatcher, LogLinesAreRoutedByTheirStart) {
    HlcLog("TRIGERROR: shown %d", 1);
    HlcLog("an ordinary line");
    EXPECT_EQ(HlcRuntimeMessages(), (std::vector<std::string>{"TRIGERROR: shown 1"}));
    EXPECT_EQ(HlcIsLocked(), 0);
    HlcLog("ERROR: locked by %s", "another session");
    EXPECT_EQ(HlcIsLocked(), 1);
    EXPECT_EQ(HlcRuntimeMessages().size(), 1u) << "the locked line is not shown";

    // The number given with the callback is handed back with each line, which logged_context()
    // then shows.
    HlcSetLogCallback(capture_log, 77);
    // The prefix has 11 characters, so the full line would be 411 long and has to be cut.
    HlcLog("TRIGERROR: %s", std::string(400, 'x').c_str());
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].size(), 255u) << "a line is cut to 255 characters";
    EXPECT_EQ(logged_context(), 77);
    EXPECT_EQ(HlcRuntimeMessages().size(), 1u) << "with a callback nothing goes to the message output";
}

// The log names each variable with its state in place of its value, so a lookup or answer word
// cannot leak through it. iLookup is set, iGone is defined but unknown, and iMissing is not
// defined at all.
TEST_F(Dispatcher, CredentialLogLineNamesVariablesWithoutTheirValues) {
    HlcSetLogCallback(capture_log, 0);
    HlcRuntimeDefineInteger("iLookup", 918273645);
    HlcRuntimeDefineInteger("iGone", 5, true);
    EXPECT_EQ(call({"vQVHLCCredLog", "just a text"}), 0);
    EXPECT_TRUE(logged().empty()) << "a line that does not start TRIGERROR: is dropped";
    EXPECT_EQ(call({"vQVHLCCredLog", "TRIGERROR: check", "iLookup", "iGone", "iMissing"}), 0);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0], "TRIGERROR: check, iLookup = <set>. , iGone = <unknown>. , iMissing = <unreadable>. ");
    // Searches for the value itself, so a change of wording around it cannot hide a leak.
    EXPECT_EQ(logged()[0].find("918273645"), std::string::npos);
}

// The level starts at 0 and is written to whichever variable the caller names.
TEST_F(Dispatcher, IdentityLevelAndItsFailedWrite) {
    EXPECT_EQ(call({"errQVGetIdentity", "iLevel"}), 0);
    EXPECT_EQ(integer("iLevel"), 0);
    HlcSetIdentityFive();
    EXPECT_EQ(call({"errQVGetIdentity", "iLevel"}), 0);
    EXPECT_EQ(integer("iLevel"), 5);
    // cName is a character variable, so the integer write fails with 3, and the message carries
    // that code.
    EXPECT_EQ(call({"errQVGetIdentity", "cName"}), 1);
    ASSERT_FALSE(HlcRuntimeMessages().empty());
    EXPECT_NE(HlcRuntimeMessages().back().find("errQVGetIdentity: prowti failed, ret = 3"), std::string::npos);
    HlcSetIdentity(2);
    EXPECT_EQ(HlcGetIdentity(), 2);
}

// Valid positions run from 0 to kHlcChallengeTableSize - 1. The loop tries one below, one above
// and a very large one, and the position must come back unchanged.
TEST_F(Dispatcher, GetTimeTableBoundsAndStoredUser) {
    for (int32_t who : {-1, kHlcChallengeTableSize, 1 << 30}) {
        HlcRuntimeDefineInteger("iWho", who);
        EXPECT_EQ(call({"errQVGetTime"}), 1) << who;
        EXPECT_EQ(integer("iWho"), who) << "nothing is written for a position outside the table";
    }
    HlcRuntimeDefineInteger("iWho", kHlcChallengeTableSize - 1);
    // The admin type comes before the user number: 2 ends up in iAdminType and 1234 in iUserNum.
    // With the number left out, the call is refused.
    EXPECT_EQ(call_direct(HlcSetUserAndAdminType, {"set", "2", "1234"}), 0);
    EXPECT_EQ(call_direct(HlcSetUserAndAdminType, {"set", "2"}), -1);
    EXPECT_EQ(call({"errQVGetTime"}), 0);
    EXPECT_EQ(integer("iUserNum"), 1234);
    EXPECT_EQ(integer("iAdminType"), 2);
    // Makes access to iUserNum fail with code 3 although the variable exists, to reach the error
    // path of that one write; the message names the field.
    HlcRuntimeFailVariable("iUserNum", 3);
    HlcRuntimeDefineInteger("iWho", 0);  // the call above wrote the table word into it
    EXPECT_EQ(call({"errQVGetTime"}), 1);
    EXPECT_NE(HlcRuntimeMessages().back().find("errQVGetTime:prowti:u32UserNum"), std::string::npos);
}

}  // namespace
