// Event reporting over the emulated machine's event log, its fallback text log with rotation, and
// the message table.
#include "hostenroll/events/event_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "hostenroll/events/event_messages.h"
#include "platform/win32/eventlog.h"
#include "platform/win32/machine.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

// Binary mode keeps the carriage returns that the log patterns below look for. A file that cannot
// be opened reads as an empty string, so a missing log shows up as a failed comparison in the
// caller.
std::string read_file(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// GoogleTest builds a new fixture for each test, and root_ is constructed before SetUp runs, so
// the machine is set up with the temporary root already in place. The tests count log entries from
// zero and therefore rely on this.
class Events : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(win32::ensure_machine()); }
    // Number 0 stands for the current log and any other number for a rotated one. The Windows path
    // is turned into a host path so that the standard file functions can open it.
    std::string log_host(int number = 0) const {
        return win32::host_path(number ? EvtNumberedLogPath(EvtLogPath(), number) : EvtLogPath());
    }
    // Creates an empty file with this name in the root's eventlog folder; the name is the whole
    // message. The stream does not create folders and its failure is not reported here, so the
    // folder has to exist already.
    void switch_on(const char* name) { std::ofstream(root_.path() + "/eventlog/" + name).close(); }
    TempAgentRoot root_;
};

TEST_F(Events, FailedStepBecomesOneErrorEventWithTheStepName) {
    struct Case {
        uint32_t id;
        const char* step;
        std::vector<std::string> strings;
        const char* message;
    } cases[] = {
        {1009,
         "Opening Realm",
         {"Opening Realm"},
         "Execution failed.  Could not contact administration server."},
        {1007,
         "Initialization",
         {"Initialization"},
         "Execution Failed.  The qvconf.rec file could not Be found."},
        {1022,
         "Registration",
         {"Registration"},
         "Add Agent Host failed.  Auto Agent Registration is not allowed."},
        // A server status of the refresh step has no text of its own.
        {21046, "Configuration Update", {"Configuration Update"}, ""},
        {1020, nullptr, {""}, "Execution failed.  Failed reading qvconf.rec file."},
    };
    for (const Case& c : cases) EvtReportError(c.id, c.step);
    // Unlike EvtReportError, which turns a null step into one empty string (the 1020 row), a null
    // string here must leave the event with no strings.
    EvtReportEvent(1016, nullptr);

    const auto events = win32::read_event_log();
    // This has to stop the test when it fails, because the loop indexes events by case. The extra
    // one is the 1016 event sent after the table.
    ASSERT_EQ(events.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(events[i].source, "hostenroll");
        EXPECT_EQ(events[i].type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(events[i].category, 1);
        EXPECT_EQ(events[i].id, cases[i].id);
        EXPECT_TRUE(events[i].data.empty());
        EXPECT_EQ(events[i].strings, cases[i].strings);
        // The message is expected without the line break that ends each text in the message table.
        // For 21046, which has no text, it is empty while the step name is still kept in the
        // strings.
        EXPECT_EQ(events[i].message, cases[i].message);
    }
    EXPECT_TRUE(events.back().strings.empty());  // no insertion string at all
    // An event that the log accepted must not be written to the fallback log as well.
    EXPECT_FALSE(std::filesystem::exists(log_host()));
}

TEST_F(Events, StepNamesAreCutTo1023Characters) {
    const std::string step(5000, 'x');
    EvtReportError(1009, step.c_str());
    const auto events = win32::read_event_log();
    ASSERT_EQ(events.size(), 1u);
    // The event still carries exactly one string: of the 5000 characters the first 1023 stay, and
    // the rest is dropped rather than carried into a second string.
    EXPECT_EQ(events[0].strings, std::vector<std::string>{std::string(1023, 'x')});
}

TEST_F(Events, WithoutAnEventSourceTheEntryGoesToTheFallbackLog) {
    switch_on("fail-register");
    EvtReportError(1009, "Opening Realm");
    EvtReportError(21046, "Configuration Update");  // no text: the prefix alone
    EvtReportError(1010, "Initialization");
    EXPECT_TRUE(win32::read_event_log().empty());

    const std::string log = read_file(log_host());
    // The hour is padded with a space, not a zero: " 9:05:07.123" matches and "09:05:07.123" does
    // not.
    const std::string prefix = R"(\[\*\*\*\*Error\*\*\*\*\] [ 12]\d:[0-5]\d:[0-5]\d\.\d{3} # )";
    // The prefix appears twice in a row because the entry for 21046 has neither text nor line
    // break, so the entry for 1010 continues on the same line.
    const std::regex pattern(
        prefix + "Execution failed.  Could not contact administration server.\r\n" + prefix +
        prefix + "Execution failed.  Agent hostname could not be obtained from the OS.\r\n");
    // The whole log has to match, so an extra entry or a stray byte before, between or after the
    // three also fails.
    EXPECT_TRUE(std::regex_match(log, pattern)) << log;
}

TEST_F(Events, FallbackSeverityWords) {
    const char* const inserts[] = {"Registration"};
    // These calls go straight to the fallback writer, so no switch is needed to make registration
    // fail. Message 1 reads the same with an insertion string as without one.
    EvtLogFallback(kEvtError, 1, inserts);
    EvtLogFallback(kEvtWarning, 1, inserts);
    EvtLogFallback(kEvtInformational, 1, {});
    // 7 stands for a severity outside the three named ones; it must be written with the
    // informational word.
    EvtLogFallback(7, 1, {});
    // Each severity word fills 13 characters, for example 4 + 5 + 4 for "****Error****", so one
    // fixed width captures them all.
    const std::regex line(R"(\[(.{13})\] [ 12]\d:\d\d:\d\d\.\d\d\d # Registration failed\r\n)");
    const std::string log = read_file(log_host());
    std::vector<std::string> words;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        words.push_back((*it)[1]);
    EXPECT_EQ(words, (std::vector<std::string>{"****Error****", "***Warning***", "Informational",
                                               "Informational"}));
}

TEST_F(Events, RefusedReportIsToldOnStandardErrorOnly) {
    // Here the source registers and only the report itself is refused. That case must not use the
    // fallback log, which serves a failed registration.
    switch_on("fail-report");
    testing::internal::CaptureStderr();
    EvtReportError(1009, "Opening Realm");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nError Reporting Event to Event Service.\n");
    EXPECT_FALSE(std::filesystem::exists(log_host()));
}

// A folder, a FIFO or a link to a device in the place of the event log or of the fallback log: the
// report ends at once, as for a log that cannot be opened. A refused event is told on standard
// error; an entry for the fallback log is lost. Nothing is written over the thing in the log's
// place.
TEST_F(Events, ALogThatIsNoRegularFileEndsTheReportAtOnce) {
    // Left unhandled, the alarm's signal ends the whole test program, so a blocked report becomes
    // a failure instead of a hang. The alarm(0) at the end cancels it for the tests that follow.
    alarm(60);  // a report that waited on the FIFO for a reader would not come back
    const struct {
        const char* what;
        bool fallback;  // the event source cannot be registered
        const char* told;
    } logs[] = {
        {"event log", false, "\nError Reporting Event to Event Service.\n"},
        {"fallback log", true, ""},
    };
    for (const auto& l : logs) {
        SCOPED_TRACE(l.what);
        // The switch is not turned off again within this test, so the event log row has to come
        // before the fallback row.
        if (l.fallback) switch_on("fail-register");
        const std::string place = l.fallback ? log_host() : win32::event_log_path();
        for (const auto& kind : hostile::kKinds) {
            if (kind.kind == hostile::Kind::oversized) continue;  // a regular file takes the entry
            SCOPED_TRACE(kind.what);
            // Clears what the previous kind left at this path, so that each kind is made in an
            // empty place.
            hostile::remove(place);
            ASSERT_TRUE(hostile::make(kind.kind, place));
            testing::internal::CaptureStderr();
            EvtReportError(1009, "Opening Realm");
            EXPECT_EQ(testing::internal::GetCapturedStderr(), l.told);
            EXPECT_TRUE(hostile::still_there(kind.kind, place));
        }
        hostile::remove(place);
    }
    alarm(0);
}

TEST_F(Events, LogRotatesOnceItHoldsOneMebibyte) {
    switch_on("fail-register");
    // One byte below the limit: one more entry goes in without rotating.
    std::ofstream(log_host()).close();
    // Truncate lengthens the file here, filling it with zero bytes. It does not create a file,
    // which is why an empty log is made first.
    ASSERT_EQ(truncate(log_host().c_str(), kEvtLogLimit - 1), 0);
    EvtReportError(1009, "Opening Realm");
    const auto size_after_first = std::filesystem::file_size(log_host());
    // The size is checked before an entry is written, not after: at one byte below the limit the
    // entry still goes in, and the log ends up larger than the limit.
    EXPECT_GT(size_after_first, kEvtLogLimit);
    EXPECT_FALSE(std::filesystem::exists(log_host(1)));
    // Now full: the next entry rotates and starts a new log.
    EvtReportError(1010, "Initialization");
    // An equal size shows that the full log was moved aside whole, without the new entry being
    // added to it first.
    EXPECT_EQ(std::filesystem::file_size(log_host(1)), size_after_first);
    EXPECT_NE(read_file(log_host()).find("Agent hostname could not be obtained"),
              std::string::npos);
    // Room for one entry only, so none of the old content can have stayed in the new log.
    EXPECT_LT(std::filesystem::file_size(log_host()), 200u);
}

TEST_F(Events, AfterTenRotationsNineOlderLogsRemain) {
    switch_on("fail-register");
    // Each round fills the log past the limit with a marker of its round, then one entry rotates
    // it.
    for (int round = 1; round <= 10; ++round) {
        {
            // Appending matters from round 2 on, when the log already holds the entry that
            // followed the last rotation.
            std::ofstream out(log_host(), std::ios::app);
            out << "round " << round << "\n";
        }
        // Pads the log with zero bytes to exactly the limit, which is already enough for the next
        // entry to rotate it.
        ASSERT_EQ(truncate(log_host().c_str(), kEvtLogLimit), 0);
        EvtReportError(1009, "Opening Realm");
    }
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(std::filesystem::exists(log_host(n)));
        // Number 1 is the newest: the log that round 10 filled.
        EXPECT_NE(read_file(log_host(n)).find("round " + std::to_string(11 - n) + "\n"),
                  std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(log_host(10)));
    int files = 0;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(log_host()).parent_path()))
        files += e.path().filename().string().starts_with("TOLVEvent");
    // Counting by name prefix also catches a leftover under an unexpected number or a temporary
    // name, which the check for number 10 would miss.
    EXPECT_EQ(files, 10);  // the log and nine older ones; round 1 is gone
}

TEST(EventLogNames, NumberGoesBeforeTheLastDot) {
    EXPECT_EQ(EvtNumberedLogPath("C:\\WINDOWS\\TOLVEvent.log", 1), "C:\\WINDOWS\\TOLVEvent1.log");
    EXPECT_EQ(EvtNumberedLogPath("C:\\WINDOWS\\TOLVEvent.log", 9), "C:\\WINDOWS\\TOLVEvent9.log");
    // With no dot in the path, the number goes at the very end.
    EXPECT_EQ(EvtNumberedLogPath("C:\\WINDOWS\\TOLVEvent", 3), "C:\\WINDOWS\\TOLVEvent3");
    EXPECT_EQ(EvtLogPath(), "C:\\WINDOWS\\TOLVEvent.log");
}

// The texts administrators know, spelling included.
TEST(MessageTable, HoldsEveryTextAsWritten) {
    // Rows are compared by position, so the order counts as well as the content: a new message
    // needs its row at the same place here as in the table.
    const std::pair<uint32_t, const char*> expected[] = {
        {1, "Registration failed"},
        {1000, "Initialization failed.  Possible memory allocation error."},
        {1001, "Execution failed.  Detected invalid or corrupt memory address."},
        {1002, "Execution failed, internal error.  Detected an invalid memory address."},
        {1003, "Update failed.  Node secret has already been established."},
        {1004, "Update failed.  Requested Agent Host was not found."},
        {1005, "Update Failed.  Secondary node exists."},
        {1006, "Registration failed.  Agent Host already exists in Primary database."},
        {1007, "Execution Failed.  The qvconf.rec file could not Be found."},
        {1008, "Execution failed.  Node secret was not found and is required."},
        {1009, "Execution failed.  Could not contact administration server."},
        {1010, "Execution failed.  Agent hostname could not be obtained from the OS."},
        {1011, "Execution failed.  Agent IP address could not be obtained from the OS."},
        {1012, "Execution failed.  Memory allocation error."},
        {1013, "Execution failed.  Unable to locate QELDATA directory."},
        {1014, "Execution failed.  Internal initialization error."},
        {1015, "Execution failed.  Node secret is invalid."},
        {1016, "Execution failed.  Unknown error."},
        {1017, "Execution failed.  Windows system directory path too long."},
        {1018, "Execution failed. Agent hostname too long; cannot be greater than 48 charachters."},
        {1019, "Execution failed.  Unable to hash node secret. Internal error."},
        {1020, "Execution failed.  Failed reading qvconf.rec file."},
        {1021, "Update failed.  Check logs on QEL/Server Primary for details."},
        {1022, "Add Agent Host failed.  Auto Agent Registration is not allowed."},
        {1023,
         "The required registry keys for Auto Agent Registration could not be found.  Please "
         "re-install."},
    };
    const auto table = EvtMessageTable();
    // Catches a row missing from either side, and stops the test before the loop could index past
    // the end of the expected rows.
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].id, expected[i].first);
        // The line break belongs to the stored text, so the fallback log gets its line ends from
        // the table. The rows above leave it out.
        EXPECT_EQ(table[i].text, std::string(expected[i].second) + "\r\n");
    }
}

}  // namespace
