// net use as drivegate runs it: the scan of the whole output (with the one retry after a rejected
// password when a session certificate was used), and the run of the stand-in net as a hidden child -
// the password on its standard input and never among its arguments, the output read while it runs,
// the wait bounded.
#include <chrono>

#include <gtest/gtest.h>

#include "ntclient/src/launchgate/netuse/net_use_app.h"
#include "tests/ntclient/gates/gates_fixture.h"

namespace {

const std::string kCompleted = "The command completed successfully.\r\n\r\n";
const std::string kError86 =
    "System error 86 has occurred.\r\n\r\nThe specified network password is not correct.\r\n\r\n";
const std::string kError1326 = "System error 1326 has occurred.\r\n\r\nLogon failure: unknown user name.\r\n\r\n";
const std::string kSyntax = "The syntax of this command is:\r\n\r\nNET USE\r\n[devicename | *] [password | *]\r\n";

TEST(DrivegateOutputScan, Table) {
    struct Case {
        const char* what;
        std::string output;
        bool session_cert;
        int retries_before;
        int result, pass, retries_after;
        bool echoed;
    } cases[] = {
        {"success", kCompleted, false, 0, 0, 0, 0, true},
        {"no output", "", false, 0, kNetUseNoOutput, 0, 0, false},
        {"syntax", kSyntax, true, 0, kNetUseUsage, 0, 0, false},
        {"password, no certificate", kError86, false, 0, kNetUsePasswordRejected, 0, 0, false},
        {"password after a certificate: retry", kError86, true, 0, 0, 2, 1, false},
        {"password again after the retry", kError86, true, 1, kNetUsePasswordRejected, 0, 2, false},
        {"1326 after a certificate: retry", kError1326, true, 0, 0, 2, 1, false},
        {"1326 without certificate: shown", kError1326, false, 0, 0, 0, 0, true},
        {"1326 again after the retry: shown", kError1326, true, 1, 0, 0, 2, true},
        // A reader of 255-byte pieces sees "pass" and "word" apart; the whole output holds the word.
        {"password across a 255-byte boundary", std::string(251, '.') + "password is not correct.\r\n", false, 0,
         kNetUsePasswordRejected, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZorNetUseApp app;
        app.pass = 0;
        app.sessionCertHeld = c.session_cert;
        app.retryCount = c.retries_before;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = app.ReadAndHandleOutput(c.output);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(app.pass, c.pass);
        EXPECT_EQ(app.retryCount, c.retries_after);
        EXPECT_EQ(out, c.echoed ? "\n" + c.output + "\n" : "");
        EXPECT_EQ(err.find("DRIVEGATE USAGE") != std::string::npos, c.result == kNetUseUsage) << err;
    }
}

class DrivegateRunsNet : public gates_test::GateMachine {
protected:
    // An application whose command is `args` and whose logon record holds `password`.
    std::unique_ptr<ZorNetUseApp> app_for(const std::vector<std::u16string>& args, const std::string& password) {
        auto app = std::make_unique<ZorNetUseApp>();
        app->logon = std::make_unique<ZorAppLogon>();
        const std::u16string p = win32::to_utf16(password);
        app->logon->setPassword(p.c_str(), unsigned(p.size()));
        app->command = args;
        for (const auto& a : args) app->passwordToChild |= a == u"*";
        return app;
    }
    void expect_wiped(const ZorNetUseApp& app) {
        for (unsigned i = 0; i < ZorAppLogon::kPasswordChars; ++i) ASSERT_EQ(app.logon->getPassword()[i], u'\0');
    }
};

TEST_F(DrivegateRunsNet, PasswordGoesToStandardInputOnly) {
    const std::string password = secret("Winter-2024 ok");
    net("check", password);
    auto app = app_for({u"use", u"Z:", u"\\\\FILES\\share", u"*", u"/user:SALES\\bob"}, password);
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->invokeApplication(), 0);
    keep_output("stdout", testing::internal::GetCapturedStdout());
    expect_wiped(*app);
    const auto runs = net_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], "run=1\targs=use|Z:|\\\\\\\\FILES\\\\share|*|/user:SALES\\\\bob\tinput=" +
                           std::to_string(password.size() + 2) + "\tpassword=matched\tanswer=success");

    // A wrong password reaches net the same way and is refused there.
    auto wrong = app_for({u"use", u"Z:", u"\\\\FILES\\share", u"*", u"/user:SALES\\bob"}, secret("Summer-2023"));
    EXPECT_EQ(wrong->invokeApplication(), kNetUsePasswordRejected);
    EXPECT_NE(net_runs().at(1).find("password=wrong\tanswer=password"), std::string::npos);
}

TEST_F(DrivegateRunsNet, WithoutAStarNothingIsSent) {
    net("check", "unused");
    auto app = app_for({u"use", u"Z:", u"\\\\FILES\\share"}, secret("Winter-2024"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->invokeApplication(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("The command completed successfully."), std::string::npos);
    expect_wiped(*app);
    EXPECT_NE(net_runs().at(0).find("\tinput=0\tpassword=none\tanswer=success"), std::string::npos);
}

TEST_F(DrivegateRunsNet, LongOutputIsReadWhileNetRuns) {
    // About 2 MB: far more than a pipe holds, so net would stall on a reader that waits first.
    net("success", "", 25000);
    auto app = app_for({u"use"}, "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(app->invokeApplication(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("share024999"), std::string::npos);
    EXPECT_NE(out.find("The command completed successfully."), std::string::npos);
}

TEST_F(DrivegateRunsNet, WaitIsBounded) {
    net("hang", "");
    auto app = app_for({u"use", u"Z:", u"\\\\FILES\\share"}, "");
    // Long enough for the stand-in to start and record its run on a loaded machine, far below the
    // real limit; the hanging net is then killed.
    app->childWaitLimit = 3000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app->invokeApplication(), int(ERROR_TIMEOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(net_runs().size(), 1u);
}

TEST_F(DrivegateRunsNet, MissingNetIsASystemError) {
    auto app = app_for({u"use"}, secret("Winter-2024"));
    EXPECT_EQ(app->invokeApplication(), int(ERROR_FILE_NOT_FOUND));
    expect_wiped(*app);
}

TEST_F(DrivegateRunsNet, SyntaxAnswerShowsTheUsage) {
    net("syntax", "");
    auto app = app_for({u"use", u"Z:"}, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->invokeApplication(), kNetUseUsage);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("DRIVEGATE USAGE"), std::string::npos);
}

}  // namespace
