// The step runner: order, stops, messages, the status dialog and the restart question, with the
// steps' endings played by a stand-in launcher (exit codes such as 3010 and 1603 cannot come from a
// real process here) and by real processes for RunAndWait.
#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "deploygate/ini_section_reader.h"
#include "deploygate/setup_runner.h"
#include "platform/win32/machine.h"
#include "platform/win32/process.h"
#include "platform/win32/security.h"
#include "tests/platform/temp_root.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Kind = StepResult::Kind;

std::string step(const std::string& name, const std::string& extra = "") {
    // The extra text comes last, after SILENT_INSTALL=NO. A test that passes its own
    // SILENT_INSTALL line thus has the key twice and counts on the later one to win.
    return "[" + name + "]\n"
           "APP_PRODUCTNAME=Product " + name + "\n"
           "APP_NAME=<Root>" + name + ".exe\n"
           "APP_ARGS=/q <Root>data\n"
           "APP_SUCCESS=0,3010\n"
           "APP_ERROR=1603,Fatal error in " + name + "\n"
           "APP_DEF_ERRMSG=" + name + " failed\n"
           "APP_MESSAGE=Installing " + name + "...\n"
           "MSG_TITLE=Setup of " + name + "\n"
           "SILENT_INSTALL=NO\n" + extra;
}

const char kFinal[] = "[final]\nMSG_TITLE=Restart\nAPP_MESSAGE=Restart Windows now?\n";

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        // Questions are answered from a terminal when standard input is one: never in these tests.
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        ASSERT_TRUE(win32::ensure_machine());
        // The backslash at the end matters: <Root> is directly followed by a file name, so
        // <Root>A.exe becomes C:\Setup\A.exe.
        SetSetupFolder("C:\\Setup\\");
        reset_token();
    }
    void TearDown() override {
        mfc::end_user_interface_threads();
        reset_token();
    }
    static void reset_token() {
        HANDLE token;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
        // TRUE as the second argument disables all privileges of the process token, so a privilege
        // that one test or case turned on does not carry over to the next.
        AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);
        CloseHandle(token);
    }

    std::vector<ReadSection> sections(const std::string& text) {
        std::filesystem::create_directories(win32::host_path("C:\\Setup"));
        std::ofstream(win32::host_path("C:\\Setup") + "/deploygate.ini") << text;
        std::vector<ReadSection> out;
        IniSectionReader reader;
        EXPECT_EQ(reader.loadAllSections("C:\\Setup\\deploygate.ini", out), "");
        return out;
    }
    void answers(const std::string& text) {
        std::filesystem::create_directories(root_.path() + "/mfc");
        std::ofstream(root_.path() + "/mfc/answers") << text;
    }

    // Runs the sections with each program ending as `endings` says (by program name; exit 0 when
    // not listed); the commands seen and the console output are kept.
    SetupOutcome run(const std::string& text, std::map<std::string, StepResult> endings) {
        auto all = sections(text);
        commands.clear();
        CaptureStdout();
        SetupOutcome outcome = RunSetupSteps(all, [&](const CString& command) {
            commands.push_back(command.str());
            // The backslash before the name makes the file name match from its start, so B would
            // not match AB.exe. The first match returns; a program that is not listed falls
            // through to exit code 0.
            for (const auto& [name, result] : endings)
                if (command.Find(("\\" + name + ".exe").c_str()) >= 0) return result;
            return StepResult{Kind::Exited, 0};
        });
        console = GetCapturedStdout();
        return outcome;
    }

    std::vector<std::string> commands;
    std::string console;
    TempAgentRoot root_;
};

TEST_F(Runner, RunsEveryStepInOrderWithRootReplaced) {
    // 3010 is in the success list of step(), so B counts as done and the run goes on; the overall
    // result is still 0.
    SetupOutcome o = run(step("A") + step("B") + step("C"), {{"B", {Kind::Exited, 3010}}});
    EXPECT_EQ(o.end, SetupOutcome::End::AllDone);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(commands, (std::vector<std::string>{"C:\\Setup\\A.exe /q C:\\Setup\\data",
                                                  "C:\\Setup\\B.exe /q C:\\Setup\\data",
                                                  "C:\\Setup\\C.exe /q C:\\Setup\\data"}));
    EXPECT_EQ(console, "") << "no silent step, no message";
    EXPECT_FALSE(StatusShown());
    EXPECT_EQ(mfc::user_interface_threads(), 0u);
}

TEST_F(Runner, StopsAtTheFirstFailedStep) {
    // The result is the code as a signed number, so uint32_t(-2) comes back as -2. A code listed
    // in APP_ERROR shows its own text, the others show APP_DEF_ERRMSG, and endings other than an
    // exit add a line that tells what happened. Codes 5 and 6 are also results of the restart
    // question, so a caller has to look at end to tell them apart.
    struct Case {
        const char* name;
        StepResult ending;
        const char* shown;  // the message box
        int32_t result;
    } cases[] = {
        {"listed error", {Kind::Exited, 1603}, "[Setup of B] (stop) Fatal error in B\n", 1603},
        {"unlisted code", {Kind::Exited, 7}, "[Setup of B] (stop) B failed\n", 7},
        {"code 5, no restart", {Kind::Exited, 5}, "[Setup of B] (stop) B failed\n", 5},
        {"code 6, no restart", {Kind::Exited, 6}, "[Setup of B] (stop) B failed\n", 6},
        {"negative code", {Kind::Exited, uint32_t(-2)}, "[Setup of B] (stop) B failed\n", -2},
        {"killed by a signal",
         {Kind::Signalled, win32::exit_code_for_signal(9)},
         "[Setup of B] (stop) B failed\n[Setup of B] (The program was ended by signal 9.)\n",
         int32_t(win32::exit_code_for_signal(9))},
        // A start failure is no exit code, though its number is in the success list.
        {"program missing",
         {Kind::StartFailed, 3010},
         "[Setup of B] (stop) B failed\n[Setup of B] (The program could not be started: error 3010.)\n",
         3010},
        {"wait failed",
         {Kind::WaitFailed, 3},
         "[Setup of B] (stop) B failed\n[Setup of B] (Waiting for the program failed: 3.)\n",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupOutcome o = run(step("A") + step("B") + step("C") + kFinal, {{"B", c.ending}});
        EXPECT_EQ(o.end, SetupOutcome::End::StepFailed);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(commands.size(), 2u) << "C never runs";
        EXPECT_EQ(console, std::string(c.shown) + "[Setup of B] -> OK\n");
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/shutdown/requests.log"));
}

TEST_F(Runner, SuccessCodesAreDecimalConversions) {
    struct Case {
        const char* success;
        uint32_t code;
        bool ok;
    } cases[] = {
        {"", 0, true},          // an empty code converts to 0
        {"", 1, false},
        {"0, 3010", 3010, true},  // leading blanks are skipped
        {"12abc", 12, true},    // the conversion stops at the first other character
        {"-1", uint32_t(-1), true},
        {"x", 0, true},
        {"3010", 3011, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("APP_SUCCESS=") + c.success);
        std::string text = step("A");
        // 18 is the length of APP_SUCCESS=0,3010, so just that entry is exchanged and the rest of
        // the step stays as it was.
        text.replace(text.find("APP_SUCCESS=0,3010"), 18, std::string("APP_SUCCESS=") + c.success);
        SetupOutcome o = run(text, {{"A", {Kind::Exited, c.code}}});
        EXPECT_EQ(o.end, c.ok ? SetupOutcome::End::AllDone : SetupOutcome::End::StepFailed);
    }
}

// The value is compared whole and in any letter case: yes and Yes show the dialog, while YESS
// counts as no. C keeps the NO of step().
TEST_F(Runner, StatusDialogForSilentStepsOnly) {
    // (A silent step without APP_MESSAGE never gets here: the reader refuses it.)
    std::string text = step("A", "SILENT_INSTALL=yes\n") + step("B", "SILENT_INSTALL=YESS\n") + step("C") +
                       step("D", "SILENT_INSTALL=Yes\n");
    SetupOutcome o = run(text, {});
    EXPECT_EQ(o.end, SetupOutcome::End::AllDone);
    EXPECT_EQ(console,
              "[Installation Status] (shown)\n[Installation Status] Installing A...\n"
              "[Installation Status] (closed)\n"
              "[Installation Status] (shown)\n[Installation Status] Installing D...\n"
              "[Installation Status] (closed)\n");
    EXPECT_FALSE(StatusShown());
    EXPECT_EQ(mfc::user_interface_threads(), 2u) << "one status thread each time the dialog was made";
    mfc::end_user_interface_threads();
    EXPECT_EQ(mfc::user_interface_threads(), 0u);
}

TEST_F(Runner, FinalSectionAsksAndEndsTheRun) {
    // Agreeing gives 5, or 6 when the shutdown privilege is withheld; No and an unanswered box
    // give 0. The end is Final in each case, even when the restart could not be requested.
    struct Case {
        const char* final_name;
        const char* answer;
        const char* withheld;
        int32_t result;
    } cases[] = {
        {"final", "yes", "", 5},
        {"FINAL", "Yes", "", 5},
        {"final", "no", "", 0},
        {"final", "yes", "SeShutdownPrivilege", 6},
        {"final", nullptr, "", 0},  // no answer left: the box closes with No
    };
    // Each box of the process takes the next scripted answer.
    std::string script;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.final_name) + " answered " + (c.answer ? c.answer : "nothing"));
        reset_token();
        // Lines are only added, because the count of answers taken goes on from case to case: the
        // second case passes over the first yes and takes the second line. The last case adds
        // nothing, so all four lines are already used up.
        if (c.answer) script += std::string(c.answer) + "\n";
        answers(script);
        std::filesystem::create_directories(root_.path() + "/security");
        // Written anew for each case, so an empty text also lifts what the case before withheld.
        std::ofstream(root_.path() + "/security/withheld-privileges") << c.withheld;
        // Only the exact name "final" is spared the step keys by the reader.
        std::string final_section = kFinal;
        final_section.replace(1, 5, c.final_name);
        if (std::string(c.final_name) != "final")
            final_section += "APP_PRODUCTNAME=p\nAPP_NAME=n\nAPP_SUCCESS=0\nAPP_DEF_ERRMSG=e\nSILENT_INSTALL=NO\n";
        SetupOutcome o = run(step("A") + final_section + step("After"), {});
        EXPECT_EQ(o.end, SetupOutcome::End::Final);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(commands.size(), 1u) << "sections after the final one never run";
        // Only the question is compared, up to its line end, because the answer line differs from
        // case to case.
        EXPECT_EQ(console.substr(0, console.find('\n') + 1), "[Restart] (question) Restart Windows now?\n");
    }
}

class RealSteps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(win32::ensure_machine()); }
    std::string step_program() { return std::string(std::getenv("PROJECT_BINARY_DIR")) + "/bin/deploygate_test_step"; }
    TempAgentRoot root_;
};

TEST_F(RealSteps, RunAndWaitTellsEndingsApart) {
    // It takes kind and code together to tell the endings apart: a signal also yields a number,
    // taken from exit_code_for_signal, and only Signalled says that it is no exit code. 255 is the
    // highest code a POSIX process can exit with.
    struct Case {
        std::string args;
        Kind kind;
        uint32_t code;
    } cases[] = {
        {"a", Kind::Exited, 0},
        {"b --exit 3", Kind::Exited, 3},
        {"c --exit 255", Kind::Exited, 255},
        {"d --signal 9", Kind::Signalled, win32::exit_code_for_signal(9)},
        {"e --signal 15", Kind::Signalled, win32::exit_code_for_signal(15)},
        {"\"f; echo shell\" --exit 4", Kind::Exited, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        StepResult r = RunAndWait(CString((step_program() + " " + c.args).c_str()));
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.code, c.code);
    }
    std::ifstream log(root_.path() + "/steps.log");
    std::string last;
    // Keeps the last line, which belongs to the last case: the quotes have gone and the semicolon
    // has arrived as plain text.
    for (std::string line; std::getline(log, line);) last = line;
    EXPECT_EQ(last, "f; echo shell --exit 4") << "arguments reach the program without a shell";

    // Here code holds a Windows error number and not an exit code, which only kind shows.
    StepResult missing = RunAndWait("C:\\Setup\\missing.exe /q");
    EXPECT_EQ(missing.kind, Kind::StartFailed);
    EXPECT_EQ(missing.code, ERROR_FILE_NOT_FOUND);
}

}  // namespace
