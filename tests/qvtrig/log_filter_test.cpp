// Log filtering state, the summary interval and the syslog hooks, as 4GL code calls them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/winsock.h"
#include "tests/platform/temp_root.h"
#include "tests/qvtrig/hlc_driver.h"

namespace {

using namespace hlctest;

// Exercises the summary timer and the syslog sender with a fake clock and a recording callback in
// place of the real ones. The fixture clears the interval setting and the recorded calls and
// defines the variables that the routines fill; summary() and send() supply the long argument
// vectors. record_syslog() appends what reaches the sender to g_sent, where tests see whether an
// entry passed and in which order its values arrived. The interval is taken from the environment
// when a summary period is started, so a test sets the variable before that call and then moves
// fake_now() to the edge of the interval.
struct SyslogCall {
    int32_t kind;
    std::vector<std::string> values;
    intptr_t context;
};
// The callback is a plain function that can't capture anything, so the calls are collected in a
// global, which SetUp empties.
std::vector<SyslogCall> g_sent;

int record_syslog(int32_t kind, const char* a, const char* b, const char* c, const char* d, const char* e,
                  const char* f, const char* g, intptr_t context) {
    // The texts are copied into strings, so the recorded call stays valid after the sender's own
    // buffers are gone.
    g_sent.push_back({kind, {a, b, c, d, e, f, g}, context});
    return 0;
}

class LogFilter : public HlcTest {
protected:
    void SetUp() override {
        // Runs first because it resets the runtime's variables, which are defined further down.
        HlcTest::SetUp();
        win32::set_system_resolver(false);  // host names come from the emulated hosts file only
        // A value inherited from the shell would replace the 12-hour default that several tests
        // count on.
        unsetenv("QV_LOG_SUMMARY_INTERVAL_HOURS");
        g_sent.clear();
        HlcRuntimeDefineLogical("lDue");
        HlcRuntimeDefineInteger("iCount", -1);
        HlcRuntimeDefineInteger("iPid", -1);
        // Starts as "?" so that a blank host written by the routine can be told from a variable it
        // left alone.
        HlcRuntimeDefineCharacter("cHost", "?");
        HlcRuntimeDefineCharacter("cHost2", "?");
        HlcRuntimeDefineInteger("iKind", 6);
    }
    void TearDown() override {
        unsetenv("QV_LOG_SUMMARY_INTERVAL_HOURS");
        win32::set_system_resolver(true);
    }

    int summary() { return call({"iQVIsLogFilteringSummaryTime", "lDue", "iCount", "iPid", "cHost", "cHost2"}); }

    // An entry with fields 8-13 "prog", "auth", "host1", "message text", "detail", "user7" and the
    // two more values "v14", "v15".
    int send(const std::string& patterns, std::vector<std::string> filters = {"", "", "", "", ""}) {
        // Makes 16 elements: name, kind, patterns, five filters in 3 to 7 and eight values in 8 to
        // 15. filters has to hold exactly five strings, or the values behind them shift.
        std::vector<std::string> e = {"iQVSendToSyslog", "iKind", patterns};
        e.insert(e.end(), filters.begin(), filters.end());
        for (const char* f : {"prog", "auth", "host1", "message text", "detail", "user7", "v14", "v15"})
            e.push_back(f);
        return call(e);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the emulated files
    // exist for the whole test.
    TempAgentRoot root_;
};

TEST_F(LogFilter, ASummaryIsDueAtOnceBeforeAnyStart) {
    ScopedClock clock(1721000000);
    EXPECT_EQ(call({"iQVSetFilteredStatus"}), 0);
    // No interval has been started, so the summary is due without waiting. One entry was filtered,
    // which makes the reported count 1 + 1 = 2.
    EXPECT_EQ(summary(), 0);
    EXPECT_EQ(integer("lDue"), 1);
    EXPECT_EQ(integer("iCount"), 2) << "the filtered count plus one";
    EXPECT_GT(integer("iPid"), 0);
    EXPECT_EQ(text("cHost"), "");
    // The count restarts and the interval runs from now.
    HlcRuntimeDefineInteger("iCount", -1);
    EXPECT_EQ(summary(), 0);
    EXPECT_EQ(integer("lDue"), 0);
    // A summary that isn't due leaves the output variables untouched, so the -1 set above is still
    // there.
    EXPECT_EQ(integer("iCount"), -1);
    // 43199 seconds is one short of the 12 hours; the next second makes it due, so reaching the
    // interval exactly is enough.
    fake_now() += 12 * 3600 - 1;
    EXPECT_EQ(summary(), 0);
    EXPECT_EQ(integer("lDue"), 0);
    fake_now() += 1;
    EXPECT_EQ(summary(), 0);
    EXPECT_EQ(integer("lDue"), 1);
    // Nothing was filtered since the last summary, so the count is 0 + 1.
    EXPECT_EQ(integer("iCount"), 1);
    // The first read still gives 1 although two summaries have been reported since the entry was
    // filtered. Reading clears it, hence the 0 that follows.
    EXPECT_EQ(HlcReadAndClearFiltered(), 1);
    EXPECT_EQ(HlcReadAndClearFiltered(), 0);
}

TEST_F(LogFilter, IntervalFromTheEnvironmentInFractionsOfHours) {
    ScopedClock clock(1721000000);
    // Half an hour is 1800 seconds: not yet due at 1799, due at 1800.
    setenv("QV_LOG_SUMMARY_INTERVAL_HOURS", "0.5", 1);
    EXPECT_EQ(call_direct(HlcInitLogSummaryArgs, {"init", "collector.example"}), 0);
    fake_now() += 1799;
    EXPECT_EQ(summary(), 0);
    EXPECT_EQ(integer("lDue"), 0);
    fake_now() += 1;
    EXPECT_EQ(summary(), 0);
    EXPECT_EQ(integer("lDue"), 1);
    EXPECT_EQ(text("cHost"), "collector.example") << "mode 1 takes the given host";
}

// A setting that is not a finite number of hours whose seconds fit the interval leaves the 12-hour
// default, also after an earlier start took another interval.
TEST_F(LogFilter, AnIntervalOutOfRangeKeepsTheDefault) {
    const struct {
        const char* hours;
        int64_t seconds;
    } cases[] = {
        {"1e300", 12 * 3600},
        {"-1e300", 12 * 3600},
        {"inf", 12 * 3600},
        {"-inf", 12 * 3600},
        {"infinity", 12 * 3600},
        {"nan", 12 * 3600},
        {"-nan", 12 * 3600},
        {"1e16", 12 * 3600},                   // 3.6e19 seconds
        {"2562047788015216", 12 * 3600},      // just above 2^63 seconds
        {"-2562047788015216", 12 * 3600},
        {"-1", 12 * 3600},
        {"-0.0001", 12 * 3600},
        {"0x1p1000", 12 * 3600},
        {"2", 7200},
        {"0.25", 900},
        {"1e-300", 0},
        {"0", 0},
    };
    for (const auto& c : cases) {
        ScopedClock clock(1721000000);
        // Starts once with 1 hour before the row's own setting. A refused value must then lead
        // back to 43200 seconds; if the earlier interval were kept, the summary would already be
        // due at 3600.
        HlcResetLogFilter();
        setenv("QV_LOG_SUMMARY_INTERVAL_HOURS", "1", 1);
        HlcInitLogSummary("");
        setenv("QV_LOG_SUMMARY_INTERVAL_HOURS", c.hours, 1);
        HlcInitLogSummary("");
        // An interval of 0 has no second before it to test, so such rows go straight to the check
        // that a summary is due with no time passed.
        if (c.seconds > 0) {
            fake_now() += c.seconds - 1;
            EXPECT_EQ(summary(), 0);
            EXPECT_EQ(integer("lDue"), 0) << c.hours;
            fake_now() += 1;
        }
        EXPECT_EQ(summary(), 0);
        EXPECT_EQ(integer("lDue"), 1) << c.hours;
    }
}

TEST_F(LogFilter, AClockThatWentBackMakesTheSummaryDue) {
    ScopedClock clock(1721000000);
    HlcInitLogSummary("");
    // The elapsed time is now -10 seconds. Were that treated as not yet due, a clock set far back
    // would hold up summaries until it caught up.
    fake_now() -= 10;
    EXPECT_EQ(summary(), 0);
    EXPECT_EQ(integer("lDue"), 1);
}

TEST_F(LogFilter, ModesAndFlags) {
    // Starts as true, so the 0 read next must have been written by the routine.
    HlcRuntimeDefineLogical("lFlag", true);
    EXPECT_EQ(call({"iQVIsFilteringAndSysloggingDisabled", "lFlag"}), 0);
    EXPECT_EQ(integer("lFlag"), 0);
    HlcSetFilteringDisabled();
    EXPECT_EQ(call({"iQVIsFilteringAndSysloggingDisabled", "lFlag"}), 0);
    EXPECT_EQ(integer("lFlag"), 1);
    // Disabling filtering above hasn't touched the no-deltas flag, which shows that the two are
    // kept apart.
    EXPECT_EQ(call({"iQVIsNoDeltas", "lFlag"}), 0);
    EXPECT_EQ(integer("lFlag"), 0);
    HlcSetNoDeltas();
    EXPECT_EQ(call({"iQVIsNoDeltas", "lFlag"}), 0);
    EXPECT_EQ(integer("lFlag"), 1);
}

TEST_F(LogFilter, SyslogWithoutASenderOrWithAWrongCount) {
    // No callback is installed yet, so there is nowhere to send the entry.
    EXPECT_EQ(send(""), -1);
    HlcSetSyslogCallback(record_syslog, 5);
    EXPECT_EQ(call({"iQVSendToSyslog", "iKind"}), -1);
    // The third argument makes the kind unknown, and the entry is refused even though a sender is
    // now in place.
    HlcRuntimeDefineInteger("iKind", 0, true);
    EXPECT_EQ(send(""), -1) << "an unknown kind";
    EXPECT_TRUE(g_sent.empty());
}

// An entry goes out when the pattern list is blank or one of its patterns occurs in the entry, and
// when the filters that aren't blank match their own fields. In the row with "auth" and "nobody"
// the first filter matches but the second doesn't, so the entry is held back.
TEST_F(LogFilter, SyslogPatternsAndFieldFilters) {
    HlcSetSyslogCallback(record_syslog, 5);
    const struct {
        std::string patterns;
        std::vector<std::string> filters;
        bool sent;
    } cases[] = {
        {"", {"", "", "", "", ""}, true},
        {"text|", {"", "", "", "", ""}, true},
        {"nomatch|user7|", {"", "", "", "", ""}, true},
        {"nomatch|", {"", "", "", "", ""}, false},
        {"text", {"", "", "", "", ""}, false},            // no '|': no pattern at all
        {"nomatch|text", {"", "", "", "", ""}, false},    // text after the last '|' is ignored
        {"", {"", "host", "", "", ""}, true},             // element 4 in element 10 ("host1")
        {"", {"auth", "", "", "", ""}, true},             // element 3 in element 9
        {"", {"prog", "", "", "", ""}, false},            // "prog" is element 8, not 9
        {"", {"", "", "", "", "user"}, true},             // element 7 in element 13
        {"", {"", "", "", "tail", ""}, true},             // element 6 in element 12 ("detail")
        {"text|", {"auth", "", "", "", "nobody"}, false},
        {std::string(300, 'p') + "|text|", {"", "", "", "", ""}, true},
    };
    for (const auto& c : cases) {
        g_sent.clear();
        // The return value is 0 for a held-back entry too, so the recorded calls are what tell the
        // two cases apart.
        EXPECT_EQ(send(c.patterns, c.filters), 0) << c.patterns;
        EXPECT_EQ(g_sent.size(), c.sent ? 1u : 0u) << "[" << c.patterns << "] " << c.filters[0] << c.filters[1];
    }
    g_sent.clear();
    ASSERT_EQ(send(""), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].kind, 6);
    // The sender gets elements 9, 10, 11, 14, 15, 12 and 13 in that order; element 8, "prog",
    // isn't passed on.
    EXPECT_EQ(g_sent[0].values,
              (std::vector<std::string>{"auth", "host1", "message text", "v14", "v15", "detail", "user7"}));
    EXPECT_EQ(g_sent[0].context, 5);
}

TEST_F(LogFilter, ManyPatternsStopAtTheArea) {
    HlcSetSyslogCallback(record_syslog, 0);
    std::string list;
    for (int i = 0; i < 60; ++i) list += "p" + std::to_string(i) + "|";
    // "user7" would match element 13, as the test above shows, so an empty g_sent means this
    // pattern wasn't compared.
    list += "user7|";  // the 61st pattern does not fit the 50 slots
    EXPECT_EQ(send(list), 0);
    EXPECT_TRUE(g_sent.empty());
}

}  // namespace
