// launchgate below the program: its command line, the passcode prompt, and the start under the
// account with the released password - who the program runs as, with which environment, and that
// the password is zero after every attempt.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "ntclient/src/launchgate/runas/run_as_app.h"
#include "platform/win32/logon_process.h"
#include "tests/ntclient/gates/gates_fixture.h"

namespace {

using gates_test::WideArgs;
namespace fs = std::filesystem;

// Checks a run-as program at three points: how it parses its command line, how it prompts for a
// passcode, and how it starts a program under another account. The parse checks run a table of
// command lines, each through a new ZorRunAsApp. The start checks put a password straight into a
// parsed application, call invokeApplication and read a record that a probe program writes about
// itself. Test and probe share two files: the probe reports through the record and stays alive
// until TearDown writes the release file.
class LaunchgateCommandLine : public gates_test::GateMachine {};

// Where two switches set the same field their order matters: /profile then /netonly gives
// LOGON_NETCREDENTIALS_ONLY alone, and the reverse order LOGON_WITH_PROFILE alone, so the later
// one replaces the earlier and is not combined with it.
TEST_F(LaunchgateCommandLine, Table) {
    // The pair stands on both sides of the length limit: 259 characters parse, 260 are refused as
    // too long.
    const std::u16string longest(259, u'p'), too_long(260, u'p');
    // For a row with status -1 the flags, env and program columns are not compared, as the loop
    // leaves before them; the unknown switch row, for one, lists cmd there without effect.
    struct Case {
        const char* what;
        std::vector<std::u16string> args;
        int status;
        DWORD flags;
        bool env, gui;
        std::u16string program;
        const char* trace;  // a line the parser traced
        bool usage;
    } cases[] = {
        {"user and program", {u"/user:CORP\\alice", u"cmd /c dir"}, 0, 0, false, false, u"cmd /c dir",
         "parseCommandLine() exited, dwStatus=0", false},
        {"profile then netonly", {u"/profile", u"/netonly", u"/user:CORP\\alice", u"cmd"}, 0, LOGON_NETCREDENTIALS_ONLY,
         false, false, u"cmd", "Getting options.", false},
        {"netonly then profile", {u"/NETONLY", u"/Profile", u"/user:CORP\\alice", u"cmd"}, 0, LOGON_WITH_PROFILE, false,
         false, u"cmd", "Getting options.", false},
        {"env and profile", {u"/env", u"/profile", u"/user:alice@corp", u"cmd"}, 0, LOGON_WITH_PROFILE, true, false,
         u"cmd", "Getting options.", false},
        {"switches are prefixes", {u"/environment", u"/USER:CORP\\alice", u"cmd"}, 0, 0, true, false, u"cmd",
         "Getting options.", false},
        {"a longest program", {u"/user:CORP\\alice", longest}, 0, 0, false, false, longest, "dwStatus=0", false},
        {"gui", {u"/gui", u"/user:CORP\\alice", u"cmd"}, kRunAsGuiMode, 0, false, true, u"cmd", "dwStatus=999", false},
        {"gui without program", {u"/GUI"}, -1, 0, false, true, u"", "No application name provided.", true},
        {"no arguments", {}, -1, 0, false, false, u"", "Wrong number of argument.", true},
        {"one argument", {u"/user:CORP\\alice"}, -1, 0, false, false, u"", "Wrong number of argument.", true},
        {"six arguments", {u"/env", u"/env", u"/env", u"/env", u"/user:CORP\\alice", u"cmd"}, -1, 0, false, false, u"",
         "Wrong number of argument.", true},
        {"user not next to last", {u"/user:CORP\\alice", u"cmd", u"x"}, -1, 0, false, false, u"",
         "No user name provided.", true},
        {"a plain user", {u"/user:alice", u"cmd"}, -1, 0, false, false, u"", "initName failed.", true},
        {"an unknown switch", {u"/bogus", u"/user:CORP\\alice", u"cmd"}, -1, 0, false, false, u"cmd", "Getting options.",
         true},
        {"a program too long", {u"/user:CORP\\alice", too_long}, -1, 0, false, false, u"", "appname is to invalid",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Several rows expect the same trace line, such as "Getting options.", so the log of the
        // previous row has to go or it could satisfy this one.
        fs::remove(host("C:\\WINDOWS\\Temp\\qvtrace.log"));
        WideArgs args("launchgate", c.args);
        ZorRunAsApp app;
        testing::internal::CaptureStderr();
        EXPECT_EQ(app.parseCommandLine(args.argc(), args.argv()), c.status);
        const std::string err = testing::internal::GetCapturedStderr();
        // Both directions are tested: the usage line has to be there when the row says so and
        // absent otherwise. A program that is too long fails without it, unlike the other
        // refusals.
        EXPECT_EQ(err.find("LAUNCHGATE [/profile] [/env] [/netonly] /user:<UserName> program.\n") != std::string::npos,
                  c.usage)
            << err;
        EXPECT_NE(trace().find(c.trace), std::string::npos) << trace();
        // This is compared before refused rows are left, because /GUI without a program returns -1
        // and still has to set guiMode.
        EXPECT_EQ(app.guiMode, c.gui);
        if (c.status == -1) continue;
        EXPECT_EQ(app.logonFlags, c.flags);
        EXPECT_EQ(app.useCallerEnvironment, c.env);
        EXPECT_EQ(std::u16string(app.program.get()), c.program);
    }
}

class LaunchgateStart : public gates_test::GateMachine {
protected:
    void SetUp() override {
        GateMachine::SetUp();
        record_ = root_.path() + "/probe.log";
        release_ = root_.path() + "/probe.release";
        // The marker is set in the test's own environment, so finding it in the probe's record
        // tells whether the caller's environment was handed on.
        setenv("GATES_MARKER", "from-the-caller", 1);
    }
    void TearDown() override {
        // Let a started probe end before its machine goes.
        logon_test::write_file(release_, "");
        // No record means no probe started, and there is nothing to wait for. Otherwise the wait
        // lasts at most 10 seconds, so a stuck probe cannot hang the run.
        if (fs::exists(record_)) {
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                 std::chrono::steady_clock::now() < until &&
                 gates_test::read_file(record_).find("ended\n") == std::string::npos;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        unsetenv("GATES_MARKER");
        GateMachine::TearDown();
    }
    // An application ready to start the probe for CORP\alice with `password` released.
    std::unique_ptr<ZorRunAsApp> app_for(const std::vector<std::u16string>& options, const std::string& password) {
        std::vector<std::u16string> args = options;
        args.push_back(u"/user:CORP\\alice");
        // Program path, record and release file form one argument, since the parser takes the
        // whole command as its last one; the quotes keep a path with spaces together.
        args.push_back(win32::to_utf16("\"" + gates_test::program_path("gates_probe") + "\" " + record_ + " " + release_));
        WideArgs wide("launchgate", args);
        auto app = std::make_unique<ZorRunAsApp>();
        // EXPECT is used since gtest's ASSERT macros need a function that returns void.
        EXPECT_EQ(app->parseCommandLine(wide.argc(), wide.argv()), 0);
        const std::u16string p = win32::to_utf16(password);
        app->logon->setPassword(p.c_str(), unsigned(p.size()));
        return app;
    }
    // The probe's record once it has started (empty after 20 seconds without).
    std::vector<std::string> probe_record() {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            const auto lines = gates_test::lines_of(gates_test::read_file(record_));
            // The last line decides: a record still being written has neither marker at its end
            // and is read again.
            if (!lines.empty() && (lines.back() == "started" || lines.back() == "ended")) return lines;
        }
        return {};
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static void expect_wiped(const ZorRunAsApp& app) {
        // The whole buffer is read, not just up to the first zero, so leftovers behind a
        // terminator are found.
        for (unsigned i = 0; i < ZorAppLogon::kPasswordChars; ++i) ASSERT_EQ(app.logon->getPassword()[i], u'\0');
    }

    std::string record_, release_;
};

TEST_F(LaunchgateStart, StartsUnderTheAccountWithoutWaiting) {
    const std::string me = gates_test::caller();
    account("CORP\\alice", "Winter-2024", me);
    auto app = app_for({}, "Winter-2024");
    EXPECT_EQ(app->invokeApplication(), 0);
    expect_wiped(*app);
    const auto record = probe_record();
    ASSERT_FALSE(record.empty());
    // The release file is not written before TearDown, so a probe that is still waiting for it
    // proves that invokeApplication did not wait.
    EXPECT_EQ(record.back(), "started") << "launchgate returned while the program runs";
    EXPECT_TRUE(has(record, "host-user=" + me));
    EXPECT_TRUE(has(record, "env USERNAME=alice"));
    EXPECT_TRUE(has(record, "env USERDOMAIN=CORP"));
    EXPECT_TRUE(has(record, "env AGENT_ROOT=" + root_.path()));
    for (const auto& line : record) EXPECT_EQ(line.find("GATES_MARKER"), std::string::npos) << "the account's own environment";
}

TEST_F(LaunchgateStart, CallerEnvironmentWithEnv) {
    const std::string me = gates_test::caller();
    account("CORP\\alice", "Winter-2024", me);
    auto app = app_for({u"/env"}, "Winter-2024");
    EXPECT_EQ(app->invokeApplication(), 0);
    const auto record = probe_record();
    EXPECT_TRUE(has(record, "env GATES_MARKER=from-the-caller"));
    EXPECT_TRUE(has(record, "env USERNAME=" + me));
}

TEST_F(LaunchgateStart, FailedStartsReportTheSystemError) {
    account("CORP\\alice", "Winter-2024", gates_test::caller());
    // carol's password is right, but her host account does not exist, which gives a different
    // error from a failed logon.
    account("CORP\\carol", "Winter-2024", "no-such-host-account-here");
    struct Case {
        const char* what;
        std::u16string user;
        std::string password;
        int error;
    } cases[] = {
        {"wrong password", u"/user:CORP\\alice", "Winter-2025", int(ERROR_LOGON_FAILURE)},
        {"unknown account", u"/user:CORP\\dave", "Winter-2024", int(ERROR_LOGON_FAILURE)},
        {"account without host account", u"/user:CORP\\carol", "Winter-2024", int(ERROR_NO_SUCH_USER)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WideArgs wide("launchgate", {c.user, win32::to_utf16(gates_test::program_path("gates_probe") + " " + record_)});
        ZorRunAsApp app;
        ASSERT_EQ(app.parseCommandLine(wide.argc(), wide.argv()), 0);
        const std::u16string p = win32::to_utf16(secret(c.password));
        app.logon->setPassword(p.c_str(), unsigned(p.size()));
        EXPECT_EQ(app.invokeApplication(), c.error);
        expect_wiped(app);
        EXPECT_NE(trace().find("CreateProcessWithLogonW failed " + std::to_string(c.error)), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(record_)) << "nothing started";
}

TEST_F(LaunchgateStart, PromptTakesThePasscode) {
    // Carriage return ends the entry. Ctrl-C (\x03) drops the 47 already typed and fails without a
    // message, while an empty entry fails with one.
    struct Case {
        std::string keys;
        int result;
        std::u16string passcode;
        const char* err;
    } cases[] = {
        {"4711\r", 0, u"4711", ""},
        {"\r", -1, u"", "\nFailed to get passcode/password. \n"},
        {"47\x03", -1, u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ZorRunAsApp app;
        gates_test::StdinKeys keys(c.keys);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(app.promptPasscode(), c.result);
        // The prompt is 43 characters long with its leading newline; what follows it on standard
        // output is not compared.
        EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 43), "\nEnter your Zor Quorvid passcode/password: ");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(std::u16string(app.logon->getPasscode()), c.passcode);
    }
}

}  // namespace
