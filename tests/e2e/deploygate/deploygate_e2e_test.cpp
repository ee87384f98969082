// deploygate as a user runs it: the real program in C:\Setup of a fresh emulated machine, beside
// its deploygate.ini, with test programs as the steps. What it shows, which steps ran in which
// order, what the pre-install check saw and whether a restart was requested are checked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/process.h"
#include "platform/win32/text.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Lines lines_of(const std::string& text) {
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One step of the file: the test program under the name `name`, with its arguments.
std::string step(const std::string& name, const std::string& args, const std::string& extra = "") {
    return "[" + name + "]\r\n"
           "APP_PRODUCTNAME=Product " + name + "\r\n"
           "APP_NAME=<Root>step.exe\r\n"
           "APP_ARGS=" + name + " " + args + "\r\n"
           "APP_SUCCESS=0,3\r\n"
           "APP_ERROR=7,Step " + name + " reported error 7.\r\n"
           "APP_DEF_ERRMSG=Step " + name + " failed.\r\n"
           "APP_MESSAGE=Installing " + name + "...\r\n"
           "MSG_TITLE=" + name + " Setup\r\n"
           "SILENT_INSTALL=YES\r\n" + extra;
}

const char kFinal[] = "[final]\r\nMSG_TITLE=Setup complete\r\nAPP_MESSAGE=Restart Windows now?\r\n";

class DeployGate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::ensure_machine());
        setup_ = win32::host_path("C:\\Setup");
        fs::create_directories(setup_);
        const std::string bin = std::string(std::getenv("PROJECT_BINARY_DIR")) + "/bin/";
        fs::copy_file(bin + "deploygate", setup_ + "/deploygate");
        fs::copy_file(bin + "deploygate_test_step", setup_ + "/step");
    }

    void ini(const std::string& text) { std::ofstream(setup_ + "/deploygate.ini", std::ios::binary) << text; }
    void file(const std::string& relative, const std::string& text) {
        fs::create_directories(fs::path(root_.path() + "/" + relative).parent_path());
        std::ofstream(root_.path() + "/" + relative) << text;
    }
    std::string file(const std::string& relative) { return read_file(root_.path() + "/" + relative); }

    // Runs deploygate as a user starts it, without a terminal; returns what it printed. A run that
    // goes on longer than `milliseconds` is stopped and fails the test. `environment` ("NAME=value"
    // each), when given, is the program's whole environment.
    std::string run(DWORD milliseconds = 60000, const std::vector<std::string>& environment = {}) {
        std::string block;
        for (const std::string& entry : environment) block += entry + '\0';
        block += '\0';
        HANDLE read_end, write_end;
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = write_end;
        PROCESS_INFORMATION pi{};
        std::string out;
        if (!win32::create_process({setup_ + "/deploygate"}, TRUE, 0,
                                   environment.empty() ? nullptr : block.data(), nullptr, &si,
                                   &pi)) {
            ADD_FAILURE() << "deploygate did not start: " << GetLastError();
            return out;
        }
        CloseHandle(write_end);
        CloseHandle(pi.hThread);
        if (win32::wait_and_drain(pi.hProcess, read_end, milliseconds, out) == WAIT_OBJECT_0) {
            DWORD code = 1;
            EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
            EXPECT_EQ(code, 0u) << "the program ends with 0 after any message";
        } else {
            ADD_FAILURE() << "deploygate still ran after " << milliseconds << " ms";
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, INFINITE);
        }
        CloseHandle(pi.hProcess);
        CloseHandle(read_end);
        return out;
    }

    // The steps that ran, in order (their first argument).
    Lines steps_run() {
        Lines names;
        for (const std::string& line : lines_of(file("steps.log"))) names.push_back(line.substr(0, line.find(' ')));
        return names;
    }
    // The lines of the output that are not a step's own output.
    static Lines shown(const std::string& out) {
        Lines kept;
        for (const std::string& line : lines_of(out))
            if (line.find(" output line ") == std::string::npos) kept.push_back(line);
        return kept;
    }

    TempAgentRoot root_;
    std::string setup_;
};

TEST_F(DeployGate, RunsEveryStepThenRestartsWhenTheUserSaysYes) {
    ini("; deploygate test setup\r\n" + step("Alpha", "--lines 20000") + step("Beta", "--exit 3") +
        step("Gamma", "<Root>data.cab", "SILENT_INSTALL=no\r\n") + kFinal + step("Never", ""));
    file("mfc/answers", "yes\n");
    const std::string out = run();
    EXPECT_EQ(steps_run(), (Lines{"Alpha", "Beta", "Gamma"}));
    EXPECT_NE(file("steps.log").find("Gamma C:\\Setup\\data.cab\n"), std::string::npos) << "<Root> is the setup folder";
    EXPECT_EQ(shown(out), (Lines{
                              "[Installation Status] (shown)",
                              "[Installation Status] Installing Alpha...",
                              "[Installation Status] (closed)",
                              "[Installation Status] (shown)",
                              "[Installation Status] Installing Beta...",
                              "[Installation Status] (closed)",
                              "[Setup complete] (question) Restart Windows now?",
                              "[Setup complete] -> Yes (scripted)",
                          }));
    EXPECT_EQ(lines_of(out).size(), 20008u) << "the long output of Alpha came through whole";
    // The output of Alpha lies inside its status dialog's lines.
    EXPECT_LT(out.find("Installing Alpha..."), out.find("Alpha output line 0 "));
    EXPECT_LT(out.find("Alpha output line 19999 "), out.find("(closed)"));

    const Lines checks = lines_of(file("sysprobe/checks.log"));
    ASSERT_EQ(checks.size(), 1u) << "the pre-install check runs once";
    EXPECT_EQ(checks[0],
              "sections=5\tAlpha (Product Alpha)\tBeta (Product Beta)\tGamma (Product Gamma)\tfinal\tNever (Product Never)");
    EXPECT_EQ(lines_of(file("shutdown/requests.log")).size(), 1u);
    EXPECT_EQ(file("shutdown/requests.log").substr(0, 23), "reboot\tflags=0x00000002");
}

TEST_F(DeployGate, StopsAtAFailedStepWithItsMessage) {
    struct Case {
        std::string args;
        Lines message;
    } cases[] = {
        {"--exit 7", {"[Beta Setup] (stop) Step Beta reported error 7."}},
        {"--exit 5", {"[Beta Setup] (stop) Step Beta failed."}},
        {"--exit 6", {"[Beta Setup] (stop) Step Beta failed."}},
        {"--signal 9", {"[Beta Setup] (stop) Step Beta failed.", "[Beta Setup] (The program was ended by signal 9.)"}},
        {"--lines 30000 --signal 15",
         {"[Beta Setup] (stop) Step Beta failed.", "[Beta Setup] (The program was ended by signal 15.)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove(root_.path() + "/steps.log");
        ini(step("Alpha", "") + step("Beta", c.args, "SILENT_INSTALL=NO\r\n") + step("Gamma", "") + kFinal);
        file("mfc/answers", "yes\n");
        Lines expected = c.message;
        expected.insert(expected.begin(), {"[Installation Status] (shown)", "[Installation Status] Installing Alpha...",
                                           "[Installation Status] (closed)"});
        expected.push_back("[Beta Setup] -> OK");
        EXPECT_EQ(shown(run()), expected);
        EXPECT_EQ(steps_run(), (Lines{"Alpha", "Beta"}));
    }
    EXPECT_EQ(file("shutdown/requests.log"), "") << "a failed step never restarts";
}

TEST_F(DeployGate, MissingProgramIsAFailedStartNotAnExitCode) {
    // 2, the system error of a missing file, is not taken for the exit code 2.
    std::string text = step("Alpha", "");
    text.replace(text.find("<Root>step.exe"), 14, "<Root>missing.exe");
    text.replace(text.find("APP_SUCCESS=0,3"), 15, "APP_SUCCESS=0,2");
    ini(text + step("Beta", ""));
    EXPECT_EQ(shown(run()), (Lines{"[Installation Status] (shown)", "[Installation Status] Installing Alpha...",
                                   "[Installation Status] (closed)", "[Alpha Setup] (stop) Step Alpha failed.",
                                   "[Alpha Setup] (The program could not be started: error 2, The system cannot "
                                   "find the file specified.)",
                                   "[Alpha Setup] -> OK"}));
    EXPECT_EQ(steps_run(), Lines{});
}

TEST_F(DeployGate, NothingRunsWithoutAValidFileOrWhenTheCheckRefuses) {
    struct Case {
        const char* name;
        std::string ini;  // empty: no file
        std::string refusal;
        Lines shown;
        size_t checks;
    } cases[] = {
        {"no file", "", "", {"[Error] (stop) Error: Unable to locate deploygate.ini file. Exiting", "[Error] -> OK"}, 0},
        {"missing key",
         step("Alpha", "") + "[Beta]\r\nAPP_NAME=x\r\n",
         "",
         {"[Error] (stop) Invalid value of APP_PRODUCTNAME in section Beta", "[Error] -> OK"},
         0},
        {"bad line",
         step("Alpha", "") + "just words\r\n",
         "",
         {"[Error] (stop) Error: Invalid INI file Format. Exiting.", "[Error] -> OK"},
         0},
        {"refused",
         step("Alpha", "") + kFinal,
         "Another version of the agent is installed.\nRemove it first.\n",
         {"[Error] (stop) Another version of the agent is installed.", "[Error] Remove it first.", "[Error] -> OK"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(setup_ + "/deploygate.ini");
        fs::remove(root_.path() + "/sysprobe/checks.log");
        fs::remove(root_.path() + "/sysprobe/refuse");
        if (!c.ini.empty()) ini(c.ini);
        if (!c.refusal.empty()) file("sysprobe/refuse", c.refusal);
        file("mfc/answers", "yes\n");
        EXPECT_EQ(shown(run()), c.shown);
        EXPECT_EQ(steps_run(), Lines{});
        EXPECT_EQ(lines_of(file("sysprobe/checks.log")).size(), c.checks);
    }
    EXPECT_EQ(file("shutdown/requests.log"), "");
}

// A deploygate.ini that is no text file at all: the program shows its format error and ends, at
// once, with its usual exit code; nothing runs and the check is never asked.
TEST_F(DeployGate, HostileIniFilesEndWithTheFormatError) {
    const std::string path = setup_ + "/deploygate.ini";
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"folder", [&] { fs::create_directories(path); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }},
        {"1 GiB sparse file",
         [&] {
             ini(step("Alpha", ""));
             ASSERT_EQ(truncate(path.c_str(), off_t(1) << 30), 0);
         }},
        {"UTF-16 text",
         [&] {
             const std::u16string text = u"\uFEFF" + win32::to_utf16(step("Alpha", "") + kFinal);
             std::ofstream(path, std::ios::binary)
                 .write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size() * 2));
         }},
        {"zero bytes", [&] { ini(step("Alpha", "") + std::string("APP_ARGS=x\0y\r\n", 14) + kFinal); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        fs::remove(root_.path() + "/sysprobe/checks.log");
        c.make();
        file("mfc/answers", "yes\n");
        EXPECT_EQ(shown(run()), (Lines{"[Error] (stop) Error: Invalid INI file Format. Exiting.", "[Error] -> OK"}));
        EXPECT_EQ(steps_run(), Lines{});
        EXPECT_EQ(file("sysprobe/checks.log"), "");
        fs::remove_all(path);
    }
}

// The check's refusal file as a folder or a FIFO: the stand-in still refuses, with its default text.
TEST_F(DeployGate, ARefusalThatIsNoFileStillRefuses) {
    const std::string refuse = root_.path() + "/sysprobe/refuse";
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        fs::remove_all(refuse);
        fs::create_directories(fs::path(refuse).parent_path());
        if (fifo) ASSERT_EQ(mkfifo(refuse.c_str(), 0600), 0);
        else fs::create_directories(refuse);
        ini(step("Alpha", "") + kFinal);
        file("mfc/answers", "yes\n");
        EXPECT_EQ(shown(run()), (Lines{"[Error] (stop) The pre-install check of this machine failed. Setup cannot "
                                       "continue.",
                                       "[Error] -> OK"}));
        EXPECT_EQ(steps_run(), Lines{});
    }
    fs::remove_all(refuse);
}

TEST_F(DeployGate, RestartQuestionAnswers) {
    struct Case {
        const char* name;
        const char* answer;
        const char* withheld;
        const char* restart_command;
        Lines after_question;
        size_t requests;
    } cases[] = {
        {"no", "no\n", "", "", {"[Setup complete] -> No (scripted)"}, 0},
        {"nobody answers", "", "", "", {"[Setup complete] -> No (no answer given)"}, 0},
        {"privilege withheld",
         "yes\n",
         "SeShutdownPrivilege\n",
         "",
         {"[Setup complete] -> Yes (scripted)", "[Error] (stop) Error : Failed to re-boot the system.", "[Error] -> OK"},
         0},
        {"restart command fails",
         "yes\n",
         "",
         "/bin/false",
         {"[Setup complete] -> Yes (scripted)", "[Error] (stop) Error : Failed to re-boot the system.", "[Error] -> OK"},
         1},
        {"restart command runs", "yes\n", "", "/usr/bin/touch", {"[Setup complete] -> Yes (scripted)"}, 1},
    };
    const std::string marker = root_.path() + "/restarted";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_.path() + "/shutdown/requests.log");
        // "FINAL" is the final section for the runner; the reader wants the step keys in it.
        ini(step("Alpha", "", "SILENT_INSTALL=NO\r\n") + "[FINAL]\r\n" + step("x", "").substr(5) +
            "MSG_TITLE=Setup complete\r\nAPP_MESSAGE=Restart Windows now?\r\n");
        file("mfc/answers", c.answer);
        file("security/withheld-privileges", c.withheld);
        const bool touches = std::string(c.restart_command) == "/usr/bin/touch";
        file("shutdown/restart-command", touches ? "/usr/bin/touch \"" + marker + "\"" : c.restart_command);
        Lines expected{"[Setup complete] (question) Restart Windows now?"};
        expected.insert(expected.end(), c.after_question.begin(), c.after_question.end());
        EXPECT_EQ(shown(run()), expected);
        EXPECT_EQ(lines_of(file("shutdown/requests.log")).size(), c.requests);
        EXPECT_EQ(fs::exists(marker), touches);
    }
}

// The files that the stand-ins below deploygate keep - the check's record, the scripted answers,
// the withheld privileges, the restart requests and the restart command - with a folder, a FIFO or
// a link to /dev/zero in their place. Each run ends by itself within seconds, in bounded memory, as
// with a file that cannot be read: the check's line is lost and setup goes on, the question gets no
// scripted answer, a privilege that cannot be shown to be held is not assigned, and a request or a
// command that cannot be read or recorded fails the restart. The thing stays where it was.
TEST_F(DeployGate, HostileFilesOfTheStandInsActAsUnreadableOnes) {
    const Lines restarted{"[Setup complete] -> Yes (scripted)"};
    const Lines failed{"[Setup complete] -> Yes (scripted)",
                       "[Error] (stop) Error : Failed to re-boot the system.", "[Error] -> OK"};
    const std::string requests = "shutdown/requests.log";
    const struct {
        std::string file;
        Lines after_question;
        size_t requests;  // lines in the restart requests afterwards
    } cases[] = {
        {"sysprobe/checks.log", restarted, 1},
        {"mfc/answers", {"[Setup complete] -> No (no answer given)"}, 0},
        {"security/withheld-privileges", failed, 0},
        {requests, failed, 0},
        {"shutdown/restart-command", failed, 1},
    };
    const std::vector<std::string> environment = hostile::bounded_environment();
    ini(step("Alpha", "") + kFinal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string place = root_.path() + "/" + c.file;
        for (const auto& [what, kind] : hostile::kKinds) {
            // These small files are never that large.
            if (kind == hostile::Kind::oversized) continue;
            SCOPED_TRACE(what);
            fs::remove(root_.path() + "/steps.log");
            fs::remove(root_.path() + "/" + requests);
            file("mfc/answers", "yes\n");
            hostile::remove(place);
            fs::create_directories(fs::path(place).parent_path());
            ASSERT_TRUE(hostile::make(kind, place));
            Lines expected{"[Installation Status] (shown)",
                           "[Installation Status] Installing Alpha...",
                           "[Installation Status] (closed)",
                           "[Setup complete] (question) Restart Windows now?"};
            expected.insert(expected.end(), c.after_question.begin(), c.after_question.end());
            EXPECT_EQ(shown(run(20000, environment)), expected);
            EXPECT_EQ(steps_run(), Lines{"Alpha"});
            if (c.file != requests) {
                EXPECT_EQ(lines_of(file(requests)).size(), c.requests);
            }
            EXPECT_TRUE(hostile::still_there(kind, place));
            hostile::remove(place);
        }
    }
}

// The records appended below deploygate - the check's record and the restart requests - as links
// to a file outside the machine: neither is followed, and the run goes as when the record cannot be
// written (the check's line is lost and setup goes on; a request that cannot be recorded fails the
// restart). The file outside stays as it was.
TEST_F(DeployGate, AppendedRecordsAreNotFollowedOutOfTheMachine) {
    const Lines restarted{"[Setup complete] -> Yes (scripted)"};
    const Lines failed{"[Setup complete] -> Yes (scripted)",
                       "[Error] (stop) Error : Failed to re-boot the system.", "[Error] -> OK"};
    const struct {
        std::string file;
        Lines after_question;
    } cases[] = {
        {"sysprobe/checks.log", restarted},
        {"shutdown/requests.log", failed},
    };
    ini(step("Alpha", "") + kFinal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const hostile::OutsideFile outside;
        const std::string place = root_.path() + "/" + c.file;
        fs::remove(root_.path() + "/steps.log");
        file("mfc/answers", "yes\n");
        hostile::remove(place);
        fs::create_directories(fs::path(place).parent_path());
        ASSERT_TRUE(outside.link_from(place));
        Lines expected{"[Installation Status] (shown)", "[Installation Status] Installing Alpha...",
                       "[Installation Status] (closed)", "[Setup complete] (question) Restart Windows now?"};
        expected.insert(expected.end(), c.after_question.begin(), c.after_question.end());
        EXPECT_EQ(shown(run(20000, hostile::bounded_environment())), expected);
        EXPECT_EQ(steps_run(), Lines{"Alpha"});
        EXPECT_TRUE(outside.unchanged());
        hostile::remove(place);
    }
}

// The question asked on a real terminal: a person types the answer.
TEST_F(DeployGate, AsksThePersonAtTheTerminal) {
    ini(step("Alpha", "", "SILENT_INSTALL=NO\r\n") + kFinal);
    const std::string socket = root_.path() + "/tmux.sock";
    const std::string tmux = "tmux -S '" + socket + "' ";
    auto pane = [&] {
        std::string text;
        if (FILE* p = popen((tmux + "capture-pane -p -t dg 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
            pclose(p);
        }
        return text;
    };
    auto wait_for = [&](const std::string& wanted) {
        for (int i = 0; i < 200; ++i) {
            if (pane().find(wanted) != std::string::npos) return true;
            usleep(50000);
        }
        return false;
    };
    struct EndSession {
        std::string command;
        ~EndSession() { std::system(command.c_str()); }
    } end_session{tmux + "kill-server 2>/dev/null"};
    // capture-pane drops the blank after a prompt.
    ASSERT_EQ(std::system((tmux + "new-session -d -s dg -x 120 -y 30 \"AGENT_ROOT='" + root_.path() + "' '" +
                           setup_ + "/deploygate'; echo deploygate ended; sleep 60\"")
                              .c_str()),
              0);
    EXPECT_TRUE(wait_for("Restart Windows now?\n[Setup complete] Yes/No?")) << pane();
    std::system((tmux + "send-keys -t dg maybe Enter").c_str());
    EXPECT_TRUE(wait_for("Yes/No? maybe\n[Setup complete] Yes/No?")) << "asked again: " << pane();
    std::system((tmux + "send-keys -t dg y Enter").c_str());
    EXPECT_TRUE(wait_for("deploygate ended")) << pane();
    EXPECT_NE(pane().find("[Setup complete] -> Yes\n"), std::string::npos) << pane();
    EXPECT_EQ(steps_run(), Lines{"Alpha"});
    EXPECT_EQ(lines_of(file("shutdown/requests.log")).size(), 1u);
}

}  // namespace
