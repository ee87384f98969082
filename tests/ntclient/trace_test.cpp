// The trace sink and the tools' trace macros.
#include "platform/outside/tracesink/tracesink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ntclient/src/clntsrc/qvtrace.h"
#include "tests/ntclient/logon_fixture.h"

namespace {

using logon_test::read_file;

// Splits the trace at newlines, so the number of lines stands for the number of records: a record
// broken in two, or a blank line, would raise the count.
class TraceSink : public logon_test::LogonMachine {
protected:
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream in(trace());
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
};

TEST_F(TraceSink, OneLinePerCallWithItsPlace) {
    // The call stands one line below this one, so __LINE__ + 1 is the number its record has to
    // carry.
    const int line = __LINE__ + 1;
    QVTraceMessage(2, 6, "/src/ntclient/src/QuorvidAuthenticator/zor_app_logon.cpp", line, "%s, entering", "Op");
    // The path is cut after its last backslash, %S takes UTF-16 and comes out as UTF-8, and the
    // newline that ends the format adds no further line; 255 under %x becomes ff.
    QVTraceMessage(8, 6, "C:\\build\\x.cpp", 7, "user name:%S status %d %u %x\n", u"J\u00f6rg", -3, 4u, 255u);
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    const std::regex first(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+/\d+ L2 C6 zor_app_logon\.cpp\()" +
                           std::to_string(line) + R"(\): Op, entering)");
    EXPECT_TRUE(std::regex_match(l[0], first)) << l[0];
    EXPECT_NE(l[1].find(" L8 C6 x.cpp(7): user name:J\u00f6rg status -3 4 ff"), std::string::npos) << l[1];
    struct stat st;
    ASSERT_EQ(stat(host("C:\\WINDOWS\\Temp\\qvtrace.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceSink, MacrosUseTheirLevelsAndCategory) {
    QV_TRACE_ENTER("A, entering");
    QV_TRACE_EXIT("A() exited, dwStatus=%d", -104);
    QV_TRACE_DETAIL("detail %S", u"x");
    auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_NE(l[0].find(" L2 C6 trace_test.cpp("), std::string::npos);
    EXPECT_NE(l[1].find(" L4 C6 trace_test.cpp("), std::string::npos);
    EXPECT_NE(l[1].find("A() exited, dwStatus=-104"), std::string::npos);
    EXPECT_NE(l[2].find(" L8 C6 "), std::string::npos);
}

TEST_F(TraceSink, NothingWithoutTheSetting) {
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zor Zirudire", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    // Without the TraceFile value the call has to leave no log at all, not even an empty one.
    RegDeleteValueW(k, u"TraceFile");
    RegCloseKey(k);
    QVTraceMessage(2, 6, __FILE__, __LINE__, "nobody reads this");
    EXPECT_FALSE(logon_test::fs::exists(host("C:\\WINDOWS\\Temp\\qvtrace.log")));
}

// A link in the log's place must not be written through. The call still returns 0 and leaves the
// last error and errno as they were, so a trace can stand between a failing call and the check of
// its error.
TEST_F(TraceSink, NeverFollowsALinkAndNeverFailsItsCaller) {
    const std::string victim = root_.path() + "/victim.txt";
    logon_test::write_file(victim, "untouched\n");
    ASSERT_EQ(symlink(victim.c_str(), host("C:\\WINDOWS\\Temp\\qvtrace.log").c_str()), 0);
    SetLastError(1234);
    errno = 77;
    EXPECT_EQ(QVTraceMessage(4, 6, __FILE__, __LINE__, "through a link %d", 1), 0);
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_EQ(errno, 77);
    EXPECT_EQ(read_file(victim), "untouched\n");
    // A null file and a null format give 0 too.
    EXPECT_EQ(QVTraceMessage(4, 6, nullptr, 0, nullptr), 0);
}

TEST_F(TraceSink, LinesOfParallelCallersStayWhole) {
    constexpr int kThreads = 4, kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Thread 2 sends the letter c 300 times, so text of two threads mixed in one line
            // shows up in the check below.
            const std::string filler(300, char('a' + t));
            for (int i = 0; i < kLines; ++i) QVTraceMessage(8, 6, "p.cpp", i, "%d:%s:end", t, filler.c_str());
        });
    }
    // Joined before the log is read, or late lines would be missing from the count of 400.
    for (auto& th : threads) th.join();
    auto l = lines();
    ASSERT_EQ(l.size(), size_t(kThreads * kLines));
    const std::regex whole(R"(.* L8 C6 p\.cpp\(\d+\): ([0-3]):([a-d]{300}):end)");
    for (const std::string& s : l) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s, m, whole)) << s;
        EXPECT_EQ(m[2].str(), std::string(300, char('a' + std::stoi(m[1].str()))));
    }
}

}  // namespace
