/*
 * Checks the event log and the message formatting of the platform layer. Events are reported
 * through a source handle, land as lines in a log file and are read back with read_event_log,
 * their message filled from the text registered for the id. The fixture installs that table before
 * a test and empties it afterwards, so later tests in the process do not see it. Some tests force
 * failures, by a switch or by an unusual object in the log's place; the FormatMessage tests need
 * no log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win32/eventlog.h"
#include "platform/win32/machine.h"
#include "platform/win32/messages.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

// The second text names %2 before %1, so a renderer that filled the inserts in order of appearance
// instead of by number would swap the two paths.
const win32::MessageText kTable[] = {
    {1009, "Execution failed.  Could not contact administration server.\r\n"},
    {0xC8080072, "Code signing failed for %2 (loaded by %1).\r\n"},
};

class EventLog : public ::testing::Test {
protected:
    void SetUp() override { win32::set_message_table(kTable); }
    void TearDown() override { win32::set_message_table({}); }
    TempAgentRoot root_;
};

TEST_F(EventLog, AReportedEventReadsBackWithAllItsFields) {
    HANDLE src = RegisterEventSourceA(nullptr, "hostenroll");
    ASSERT_NE(src, nullptr);
    LPCSTR strings[] = {"AdmOpenRealm"};
    // A zero, a newline and 0xff: bytes that a line-based text log can hold only in encoded form,
    // and that have to come back unchanged.
    const uint8_t data[] = {0x00, 0x0a, 0xff};
    ASSERT_TRUE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 1, 1009, nullptr, 1, sizeof data, strings,
                             const_cast<uint8_t*>(data)));
    LPCWSTR wide[] = {u"C:\\WINDOWS\\x.exe", u"C:\\lib\\tab\there.dll"};
    ASSERT_TRUE(ReportEventW(src, EVENTLOG_WARNING_TYPE, 12, 0xC8080072, nullptr, 2, 0, wide, nullptr));
    ASSERT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 4242, nullptr, 0, 0, nullptr, nullptr));
    LPCSTR empty[] = {""};
    ASSERT_TRUE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 1, 1, nullptr, 1, 0, empty, nullptr));
    ASSERT_TRUE(DeregisterEventSource(src));

    auto events = win32::read_event_log();
    ASSERT_EQ(events.size(), 4u);
    const auto& e = events[0];
    EXPECT_EQ(e.source, "hostenroll");
    EXPECT_EQ(e.type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(e.category, 1);
    EXPECT_EQ(e.id, 1009u);
    EXPECT_EQ(e.data, (std::vector<uint8_t>{0x00, 0x0a, 0xff}));
    EXPECT_EQ(e.message, "Execution failed.  Could not contact administration server.");
    EXPECT_EQ(e.strings, (std::vector<std::string>{"AdmOpenRealm"}));
    EXPECT_EQ(e.computer, win32::computer_name());
    // The time changes from run to run, so only its length is checked: 23 characters fit a form
    // such as YYYY-MM-DD HH:MM:SS.mmm, 10 + 1 + 12.
    EXPECT_EQ(e.time.size(), 23u);

    EXPECT_EQ(events[1].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(events[1].id, 0xC8080072u);
    EXPECT_EQ(events[1].message, "Code signing failed for C:\\lib\\tab\there.dll (loaded by C:\\WINDOWS\\x.exe).");
    EXPECT_EQ(events[1].strings[1], "C:\\lib\\tab\there.dll");
    // No text in the table: the message is empty; no strings and one empty string differ.
    EXPECT_EQ(events[2].message, "");
    EXPECT_TRUE(events[2].strings.empty());
    EXPECT_EQ(events[3].strings, (std::vector<std::string>{""}));

    // One line per event, tabs and backslashes escaped.
    std::ifstream in(win32::event_log_path());
    // Read past read_event_log to see the stored form: the newline in the first event's data must
    // not add to the four line ends.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4);
    EXPECT_NE(all.find("C:\\\\lib\\\\tab\\there.dll"), std::string::npos);
}

TEST_F(EventLog, FailRegisterSwitchMakesRegisteringFail) {
    // The eventlog folder has to exist before a switch file can be created in it.
    ASSERT_TRUE(win32::ensure_machine());
    std::ofstream(root_.path() + "/eventlog/fail-register").close();
    SetLastError(0);
    EXPECT_EQ(RegisterEventSourceA(nullptr, "hostenroll"), nullptr);
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    std::remove((root_.path() + "/eventlog/fail-register").c_str());
    setenv("AGENT_EVENTLOG_FAIL_REGISTER", "1", 1);
    EXPECT_EQ(RegisterEventSourceW(nullptr, u"hostenroll"), nullptr);
    // The value counts, not the mere presence of the variable: 1 makes registering fail, 0 does
    // not.
    setenv("AGENT_EVENTLOG_FAIL_REGISTER", "0", 1);
    HANDLE src = RegisterEventSourceA(nullptr, "hostenroll");
    EXPECT_NE(src, nullptr);
    unsetenv("AGENT_EVENTLOG_FAIL_REGISTER");

    // The report switch: registering works, reporting fails and nothing is written.
    std::ofstream(root_.path() + "/eventlog/fail-report").close();
    // The handle was opened before the switch file appeared, so the switch has to be looked up at
    // the time of the report.
    EXPECT_FALSE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 1, 1009, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_TRUE(win32::read_event_log().empty());
    DeregisterEventSource(src);
}

// A folder, a FIFO or a link to a device in the log's place: the report fails at once (the append
// does not wait for a FIFO's reader) and the log reads as empty; a 1 GiB log is a log like any
// other for the append, and more than the reader reads.
TEST_F(EventLog, ALogThatIsNoRegularFileRefusesTheReport) {
    alarm(60);  // a report or read that waited on the FIFO would not come back
    ASSERT_TRUE(win32::ensure_machine());
    const struct {
        hostile::Kind kind;
        DWORD error;  // of the report, ERROR_SUCCESS when it is written
    } cases[] = {
        {hostile::Kind::folder, ERROR_ACCESS_DENIED},
        {hostile::Kind::fifo, ERROR_NOT_SUPPORTED},
        {hostile::Kind::device_link, ERROR_ACCESS_DENIED},
        {hostile::Kind::oversized, ERROR_SUCCESS},
    };
    // One handle serves the four cases although the log is exchanged under it, so a report has to
    // deal with the file that is there at that moment, not with the one at registering.
    HANDLE src = RegisterEventSourceA(nullptr, "hostenroll");
    ASSERT_NE(src, nullptr);
    const std::string log = win32::event_log_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        hostile::remove(log);
        ASSERT_TRUE(hostile::make(c.kind, log));
        // Cleared because the oversized case expects ERROR_SUCCESS below, and the case before it
        // ends with ERROR_ACCESS_DENIED.
        SetLastError(0);
        EXPECT_EQ(ReportEventA(src, EVENTLOG_ERROR_TYPE, 1, 1009, nullptr, 0, 0, nullptr, nullptr),
                  c.error == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(win32::read_event_log().empty());
        // A refused report must not have replaced or removed the object. The oversized log was
        // appended to, so it is left out.
        if (c.error != ERROR_SUCCESS) {
            EXPECT_TRUE(hostile::still_there(c.kind, log));
        }
    }
    hostile::remove(log);
    DeregisterEventSource(src);
    // Cancels the timer, which would otherwise end the process during a later test.
    alarm(0);
}

TEST_F(EventLog, RefusedArguments) {
    EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegisterEventSourceA("\\\\OTHER-HOST-NAME", "x"), nullptr);
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    std::string self = "\\\\" + win32::computer_name();
    HANDLE src = RegisterEventSourceA(self.c_str(), "x");
    ASSERT_NE(src, nullptr);
    // Two strings are announced but the array is null; the call has to refuse instead of reading
    // through it.
    EXPECT_FALSE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 1, 1, nullptr, 2, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(DeregisterEventSource(src));
    EXPECT_FALSE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 1, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeregisterEventSource(src));
}

TEST_F(EventLog, FormatMessageUsesTheProgramsTable) {
    char* text = nullptr;
    LPCSTR args[] = {"hostenroll.exe", "C:\\x.dll"};
    // With ALLOCATE_BUFFER the buffer argument is the address of a pointer, hence the cast of
    // &text; the function stores a buffer there that the caller releases with LocalFree.
    // ARGUMENT_ARRAY makes the last argument a plain array, with args[0] as %1.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, 0xC8080072, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPSTR>(&text), 0, reinterpret_cast<va_list*>(args));
    ASSERT_NE(n, 0u);
    EXPECT_STREQ(text, "Code signing failed for C:\\x.dll (loaded by hostenroll.exe).\r\n");
    EXPECT_EQ(n, std::strlen(text));
    EXPECT_EQ(LocalFree(text), nullptr);

    char small[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 1009, 0, small, sizeof small, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 1234, 0, small, sizeof small, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    // Insertions without an argument array are refused unless they are to be ignored.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 0xC8080072, 0, small, sizeof small, nullptr), 0u);
    // Eight bytes would be too few as well, but the missing arguments are reported first.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    char buf[128];
    ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0xC8080072, 0, buf,
                             sizeof buf, nullptr), 0u);
    EXPECT_STREQ(buf, "Code signing failed for %2 (loaded by %1).\r\n");
}

TEST(FormatMessage, SystemTextsStringsAndEscapes) {
    char16_t wbuf[128];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_LOGON_FAILURE,
                             0, wbuf, 128, nullptr);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(std::u16string(wbuf), u"Logon failure: unknown user name or bad password.\r\n");

    // %n is a full line end, %r a bare carriage return, %b a space, and %0 ends the text at once.
    // In the fifth case the double dash is the separator followed by the sign of -5.
    struct Case {
        const char* format;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a%nb", "a\r\nb"},
        {"100%% %. %! %t|%r|%b", "100% . ! \t|\r| "},
        {"cut%0 here", "cut"},
        {"%1-%2!d!-%3!x!-%4!X!-%5!u!", "one--5-ff-AB-7"},
        {"%1%1", "oneone"},
    };
    // One slot per insert, holding a pointer or a number. The -5 passes through uint32_t, so in a
    // 64-bit slot it arrives as 4294967291, and !d! has to read the low 32 bits as signed to print
    // -5.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("one"), DWORD_PTR(uint32_t(-5)), 0xff, 0xab, 7};
    for (const Case& c : cases) {
        char buf[64];
        DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, c.format, 0, 0, buf,
                                   sizeof buf, reinterpret_cast<va_list*>(args));
        EXPECT_EQ(std::string(buf, len), c.out) << c.format;
    }
    char buf[64];
    // An unknown format between the exclamation marks fails the whole call rather than being
    // copied out.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1!q!", 0, 0, buf, sizeof buf,
                             reinterpret_cast<va_list*>(args)), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The wide form takes UTF-16 strings.
    DWORD_PTR wargs[] = {reinterpret_cast<DWORD_PTR>(u"J\u00FCrgen")};
    n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"Hello %1.", 0, 0, wbuf, 128,
                       reinterpret_cast<va_list*>(wargs));
    EXPECT_EQ(std::u16string(wbuf, n), u"Hello J\u00FCrgen.");
    // A list shorter than the inserts is no error here: %3 has no string and stays in the text
    // with its format.
    EXPECT_EQ(win32::render_message("%1 and %2 and %3!d!", {"a", "b"}), "a and b and %3!d!");
}

}  // namespace
