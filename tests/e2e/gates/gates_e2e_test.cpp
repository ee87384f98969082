// drivegate and launchgate as a user runs them: the real programs in a real terminal (a tmux pane)
// on a fresh emulated agent host, the passcode typed at the masked prompt. Checked: what the screen
// shows, the exit codes, what net was given (its arguments and how much arrived on its input), the
// calls into authcore, who launchgate's program runs as - and, at the end, that no passcode or
// password is left in any trace, record, event or screen.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cryptocore/tokencode/tcode_classic.h"
#include "ntclient/src/QuorvidAuthenticator/upn_resolver.h"
#include "tests/ntclient/gates/gates_fixture.h"
#include "tests/platform/hostile_files.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using gates_test::lines_of;
namespace fs = std::filesystem;

// Runs a program (no shell) and gives its output, which goes through the file `scratch`: a program
// that leaves a process behind (the tmux server) may keep a pipe open for ever, a file needs no end.
std::string run(const std::vector<std::string>& argv, const std::string& scratch) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return "";
    int status = 0;
    waitpid(pid, &status, 0);
    return gates_test::read_file(scratch);
}

std::string shell_quoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One tmux pane, on a server of its own, that stays after its program ends.
class Terminal {
public:
    explicit Terminal(const std::string& folder)
        : socket_(folder + "/tmux.sock"), scratch_(folder + "/tmux.out"), status_(folder + "/exit.status") {
        tmux({"-f", "/dev/null", "new-session", "-d", "-s", "gates", "-x", "160", "-y", "50", "sleep 600"});
        tmux({"set-option", "-w", "-g", "remain-on-exit", "on"});
    }
    ~Terminal() { tmux({"kill-server"}); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Starts a program with its arguments in the pane, as a person would type it at a shell, which
    // notes the exit status when the program ends.
    void start(const std::vector<std::string>& argv) {
        unlink(status_.c_str());
        std::string command;
        for (const std::string& a : argv) command += shell_quoted(a) + " ";
        command += "; echo $? > " + shell_quoted(status_ + ".new") + " && mv " + shell_quoted(status_ + ".new") + " " + shell_quoted(status_);
        tmux({"respawn-pane", "-k", "-t", "gates", command});
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-J", "-t", "gates", "-S", "-200"}); }
    bool wait_for(const std::string& text) {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms))
            if (screen().find(text) != std::string::npos) return true;
        return false;
    }
    // Types the keys once the program reads keys one by one (its terminal's echo is off), as a
    // person types after the prompt.
    void type(const std::string& keys) {
        std::string tty = tmux({"display-message", "-p", "-t", "gates", "#{pane_tty}"});
        while (!tty.empty() && tty.back() == '\n') tty.pop_back();
        const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << tty;
        for (auto until = std::chrono::steady_clock::now() + 20s; fd >= 0 && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(5ms)) {
            termios mode;
            if (tcgetattr(fd, &mode) == 0 && !(mode.c_lflag & ECHO)) break;
        }
        if (fd >= 0) close(fd);
        tmux({"send-keys", "-t", "gates", "-l", keys});
        tmux({"send-keys", "-t", "gates", "Enter"});
    }
    // The program's exit status once it has ended; -1 when it still runs after 20 seconds.
    int exit_status() {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms)) {
            const std::string status = gates_test::read_file(status_);
            if (!status.empty()) return std::atoi(status.c_str());
        }
        ADD_FAILURE() << "still running; the screen:\n" << screen();
        return -1;
    }

private:
    std::string tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket_});
        return run(args, scratch_);
    }
    std::string socket_, scratch_, status_;
};

class GatesEndToEnd : public gates_test::GateMachine {
protected:
    void SetUp() override {
        GateMachine::SetUp();
        me_ = gates_test::caller();
        network("[Workstation]\nLanGroup = CORP\n[Trusted domains]\nNames = SALES\n");
        session(1, u"CORP");
        install_module("credbroker.dll");
        // alice's token: PIN 2468 and the code of this key.
        for (const char* s : {"Alice-Winter-2024", "55667788", "Caller-Spring-2024"}) secret(s);
        write_ini("credbroker.ini", "[User alice]\nDomain = CORP\nPIN = 2468\nTokenKey = 0123456789abcdef\n"
                                    "Password = Alice-Winter-2024\n[User " + me_ + "]\nDomain = CORP\n"
                                    "Passcode = 55667788\nPassword = Caller-Spring-2024\n");
        agent("CORP\\" + me_);
        terminal_ = std::make_unique<Terminal>(root_.path());
    }
    void TearDown() override {
        keep_output("screen", terminal_->screen());
        terminal_.reset();
        GateMachine::TearDown();
    }

    // alice's passcode now: PIN and the token's current code.
    std::string passcode() {
        const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
        char code[16] = {};
        EXPECT_EQ(tcode_classic_code_at(code, int64_t(::time(nullptr)), key, 6, 60, 0), 0);
        return secret("2468" + std::string(code));
    }

    std::vector<std::string> drivegate(const std::vector<std::string>& args) {
        std::vector<std::string> argv{gates_test::program_path("drivegate")};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // What follows the prompt on the screen may only be masking.
    void expect_masked(const std::string& screen, size_t typed) {
        const std::string prompt = "Enter your Zor Quorvid passcode/password: ";
        const size_t at = screen.find(prompt);
        ASSERT_NE(at, std::string::npos) << screen;
        EXPECT_EQ(screen.substr(at + prompt.size(), typed + 1), std::string(typed, '*') + "\n") << screen;
    }

    std::string me_;
    std::unique_ptr<Terminal> terminal_;
};

TEST_F(GatesEndToEnd, MapsADriveWithTheTypedPasscode) {
    net("check", "Alice-Winter-2024");
    terminal_->start(drivegate({"Z:", "\\\\FILES\\projects", "/user:CORP\\alice"}));
    ASSERT_TRUE(terminal_->wait_for("passcode/password: "));
    const std::string code = passcode();
    terminal_->type(code);
    EXPECT_EQ(terminal_->exit_status(), 0);
    const std::string screen = terminal_->screen();
    expect_masked(screen, code.size());
    EXPECT_NE(screen.find("The command completed successfully."), std::string::npos) << screen;
    EXPECT_EQ(net_runs(), std::vector<std::string>{"run=1\targs=use|Z:|\\\\\\\\FILES\\\\projects|*|/user:CORP\\\\alice"
                                                   "\tinput=19\tpassword=matched\tanswer=success"});
    // Another user is named: no session certificate is consulted for alice.
    EXPECT_EQ(agent_calls(), (std::vector<std::string>{"QVAgentStartup 1 0 0 -> 0", "QVAgentRundown"}));
}

TEST_F(GatesEndToEnd, WrongPasscodeEndsWithMinusOne) {
    net("check", "Alice-Winter-2024");
    terminal_->start(drivegate({"Z:", "\\\\FILES\\projects", "/user:CORP\\alice"}));
    ASSERT_TRUE(terminal_->wait_for("passcode/password: "));
    terminal_->type(secret("2468000000"));
    EXPECT_EQ(terminal_->exit_status(), 255);
    EXPECT_NE(terminal_->screen().find("Zor Quorvid authentication failed with error -102."), std::string::npos);
    EXPECT_TRUE(net_runs().empty()) << "net never ran";
}

TEST_F(GatesEndToEnd, PasscodeOnTheCommandLine) {
    net("check", "Alice-Winter-2024");
    terminal_->start(drivegate({"Y:", "\\\\FILES\\projects", "/passcode:" + passcode(), "/USER:CORP\\alice",
                                "/PERSISTENT:NO"}));
    EXPECT_EQ(terminal_->exit_status(), 0);
    const std::string screen = terminal_->screen();
    EXPECT_EQ(screen.find("passcode/password: "), std::string::npos) << "no prompt";
    EXPECT_NE(screen.find("The command completed successfully."), std::string::npos) << screen;
    EXPECT_EQ(net_runs(), std::vector<std::string>{"run=1\targs=use|Y:|\\\\\\\\FILES\\\\projects|*|/USER:CORP\\\\alice|"
                                                   "/PERSISTENT:NO\tinput=19\tpassword=matched\tanswer=success"});
    EXPECT_TRUE(agent_calls().empty()) << "a given passcode needs no session check";
}

TEST_F(GatesEndToEnd, CallerWithASessionCertificateIsNotAsked) {
    net("success");
    terminal_->start(drivegate({"Z:", "\\\\FILES\\home"}));
    EXPECT_EQ(terminal_->exit_status(), 0);
    const std::string screen = terminal_->screen();
    EXPECT_EQ(screen.find("passcode/password: "), std::string::npos) << screen;
    EXPECT_NE(screen.find("The command completed successfully."), std::string::npos) << screen;
    EXPECT_EQ(net_runs(), std::vector<std::string>{
                              "run=1\targs=use|Z:|\\\\\\\\FILES\\\\home\tinput=0\tpassword=none\tanswer=success"});
    EXPECT_EQ(agent_calls(), (std::vector<std::string>{"QVAgentStartup 1 0 0 -> 0",
                                                       "CMCheckSessionCert " + me_ + " CORP -> 1", "QVAgentRundown"}));
}

TEST_F(GatesEndToEnd, RejectedPasswordAfterACertificateAsksOnce) {
    struct Case {
        const char* answers;
        const char* shown;
        size_t runs;
    } cases[] = {
        {"password, success", "The command completed successfully.", 2},
        {"password", "System error code -5 occurred", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        fs::remove(root_.path() + "/net/runs.log");
        net(c.answers);
        terminal_->start(drivegate({"Z:", "\\\\FILES\\home"}));
        ASSERT_TRUE(terminal_->wait_for("passcode/password: ")) << terminal_->screen();
        EXPECT_EQ(net_runs().size(), 1u) << "asked only after net refused";
        terminal_->type(secret("55667788"));
        EXPECT_EQ(terminal_->exit_status(), 0);
        const std::string screen = terminal_->screen();
        expect_masked(screen, 8);
        EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
        EXPECT_EQ(net_runs().size(), c.runs);
    }
}

TEST_F(GatesEndToEnd, LaunchgateStartsTheProgramAndDoesNotWait) {
    account("CORP\\alice", "Alice-Winter-2024", me_);
    const std::string record = root_.path() + "/probe.log", release = root_.path() + "/probe.release";
    terminal_->start({gates_test::program_path("launchgate"), "/user:CORP\\alice",
                      gates_test::program_path("gates_probe") + " " + record + " " + release});
    ASSERT_TRUE(terminal_->wait_for("passcode/password: "));
    const std::string code = passcode();
    terminal_->type(code);
    EXPECT_EQ(terminal_->exit_status(), 0);
    expect_masked(terminal_->screen(), code.size());
    std::vector<std::string> lines;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until && (lines.empty() || lines.back() != "started");
         std::this_thread::sleep_for(20ms))
        lines = lines_of(gates_test::read_file(record));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "started") << "launchgate ended while its program still runs";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "host-user=" + me_), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "env USERNAME=alice"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "env USERDOMAIN=CORP"), lines.end());
    logon_test::write_file(release, "");
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until && lines.back() != "ended"; std::this_thread::sleep_for(20ms))
        lines = lines_of(gates_test::read_file(record));
    EXPECT_EQ(lines.back(), "ended");
}

// A folder, a FIFO or a link to /dev/zero where the hives' changes were once written before being
// renamed over them: launchgate with a user given by principal name, whose account it resolves
// through the directory and keeps in the registry's cache, goes its usual way. The program starts
// under the account, launchgate ends with 0, the account is cached, and the thing stays.
TEST_F(GatesEndToEnd, LaunchgateWithAPrincipalNameIsHeldByNothingAtTheHivesFormerTemporaryName) {
    account("CORP\\alice", "Alice-Winter-2024", me_);
    logon_test::write_file(root_.path() + "/directory/directory.ini",
                           "[Names]\nalice@corp.example.com = CORP\\alice\n");
    const std::u16string upn = u"alice@corp.example.com";
    const std::vector<std::string> places = {root_.path() + "/registry/HKLM.reg.new",
                                             root_.path() + "/registry/HKCU.reg.new"};
    for (const auto& [what, kind] : hostile::kKinds) {
        if (kind == hostile::Kind::oversized) continue;
        SCOPED_TRACE(what);
        HKEY cache = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpnMapKey, 0, KEY_ALL_ACCESS, &cache) == ERROR_SUCCESS) {
            RegDeleteValueW(cache, upn.c_str());
            RegCloseKey(cache);
        }
        for (const std::string& place : places) ASSERT_TRUE(hostile::make(kind, place));
        const std::string record = root_.path() + "/probe.log", release = root_.path() + "/probe.release";
        std::filesystem::remove(record);
        std::filesystem::remove(release);
        terminal_->start({gates_test::program_path("launchgate"), "/user:alice@corp.example.com",
                          gates_test::program_path("gates_probe") + " " + record + " " + release});
        ASSERT_TRUE(terminal_->wait_for("passcode/password: ")) << terminal_->screen();
        terminal_->type(passcode());
        EXPECT_EQ(terminal_->exit_status(), 0);
        std::vector<std::string> lines;
        for (auto until = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < until && (lines.empty() || lines.back() != "started");
             std::this_thread::sleep_for(20ms))
            lines = lines_of(gates_test::read_file(record));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "env USERNAME=alice"), lines.end());
        logon_test::write_file(release, "");
        char16_t account[64] = {};
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpnMapKey, 0, KEY_READ, &cache) == ERROR_SUCCESS) {
            DWORD size = sizeof account - sizeof(char16_t);
            RegQueryValueExW(cache, upn.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(account), &size);
            RegCloseKey(cache);
        }
        EXPECT_EQ(std::u16string(account), u"CORP\\alice") << "the account was not cached";
        for (const std::string& place : places) {
            EXPECT_TRUE(hostile::still_there(kind, place));
            hostile::remove(place);
        }
    }
}

TEST_F(GatesEndToEnd, LaunchgateRefusesAWrongPasscode) {
    account("CORP\\alice", "Alice-Winter-2024", me_);
    const std::string record = root_.path() + "/probe.log";
    terminal_->start({gates_test::program_path("launchgate"), "/env", "/user:CORP\\alice",
                      gates_test::program_path("gates_probe") + " " + record});
    ASSERT_TRUE(terminal_->wait_for("passcode/password: "));
    terminal_->type(secret("2468999999"));
    EXPECT_EQ(terminal_->exit_status(), 255);
    EXPECT_NE(terminal_->screen().find("Zor Quorvid authentication failed."), std::string::npos);
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
