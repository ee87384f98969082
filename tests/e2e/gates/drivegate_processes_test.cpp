// drivegate run as processes, without a terminal: a passcode given as /passcode: is gone from the
// process's argument list while net runs, many runs at once against one emulated host all map
// their drive, each recorded once by net under its own number, leaving no process and no file
// behind, and a run whose stand-ins find no regular file in their files' place ends at once.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/ntclient/gates/gates_fixture.h"
#include "tests/platform/hostile_files.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char kPasscode[] = "13572468";
const char kPassword[] = "Alice-Winter-2024";

// The ids of the processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0) continue;
        const std::string stat = gates_test::read_file("/proc/" + std::to_string(pid) + "/stat");
        // pid (name) state ppid ...: the name may hold spaces, so read after its closing parenthesis.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = -1;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// The exit status of a child, waiting at most `limit`; -1 (and the child killed, with the processes
// it started) when it runs on.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    for (pid_t child : children_of(pid)) kill(child, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The files below a folder, relative to it.
std::set<std::string> files_below(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory()) names.insert(fs::relative(e.path(), folder).string());
    return names;
}

class DrivegateProcesses : public gates_test::GateMachine {
protected:
    void SetUp() override {
        GateMachine::SetUp();
        network("[Workstation]\nLanGroup = CORP\n[Trusted domains]\nNames = SALES\n");
        session(1, u"CORP");
        broker_user("alice", "CORP", kPasscode, kPassword);
        agent("");
        outputs_ = root_.path() + "/../" + fs::path(root_.path()).filename().string() + ".outputs";
        fs::create_directories(outputs_);
    }
    void TearDown() override {
        fs::remove_all(outputs_);
        GateMachine::TearDown();
    }

    // Starts drivegate mapping Z: for alice with her passcode on the command line; its input is
    // empty, its output goes to outputs/<name>.
    pid_t start(const std::string& name) {
        return start(name, {"Z:", "\\\\FILES\\projects", std::string("/passcode:") + kPasscode,
                            "/user:CORP\\alice"});
    }
    // Starts drivegate with the arguments given, in this process's environment or in `environment`
    // ("NAME=value" each) when one is given.
    pid_t start(const std::string& name, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv{gates_test::program_path("drivegate")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (outputs_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(),
                                   environment.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "drivegate did not start";
        return rc == 0 ? pid : -1;
    }
    std::string output(const std::string& name) { return gates_test::read_file(outputs_ + "/" + name); }

    std::string outputs_;
};

TEST_F(DrivegateProcesses, PasscodeLeavesTheArgumentListBeforeNetRuns) {
    secret(kPasscode);
    net("hang", kPassword);
    const pid_t drivegate = start("hang");
    ASSERT_GT(drivegate, 0);
    // net records its run, then waits until it is stopped: drivegate is waiting on it.
    bool net_running = false;
    for (auto until = Clock::now() + 30s; !net_running && Clock::now() < until; std::this_thread::sleep_for(10ms))
        net_running = net_runs().size() == 1;
    ASSERT_TRUE(net_running) << output("hang");
    std::string cmdline = gates_test::read_file("/proc/" + std::to_string(drivegate) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_NE(cmdline.find("/passcode:"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(kPasscode), std::string::npos) << "the passcode is readable in " << cmdline;
    EXPECT_NE(cmdline.find("/user:CORP\\alice"), std::string::npos) << cmdline;
    // Stopping net ends drivegate.
    for (pid_t net_pid : children_of(drivegate)) kill(net_pid, SIGKILL);
    EXPECT_GE(wait_exit(drivegate, 30s), 0);
    EXPECT_TRUE(children_of(getpid()).empty());
}

TEST_F(DrivegateProcesses, TwoHundredRunsEightAtATime) {
    net("check", kPassword);
    // One run alone first: the files it leaves are what every run may leave.
    const pid_t first = start("first");
    ASSERT_GT(first, 0);
    ASSERT_EQ(wait_exit(first, 60s), 0) << output("first");
    const std::set<std::string> after_one = files_below(root_.path());

    constexpr int kRuns = 200, kAtOnce = 8;
    std::vector<pid_t> running;
    int started = 0, succeeded = 0;
    std::vector<std::string> failures;
    const auto until = Clock::now() + 300s;
    while ((started < kRuns || !running.empty()) && Clock::now() < until) {
        while (started < kRuns && int(running.size()) < kAtOnce) {
            const pid_t pid = start("run" + std::to_string(started));
            if (pid <= 0) break;
            running.push_back(pid);
            ++started;
        }
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            if (waitpid(*it, &status, WNOHANG) == *it) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
                else failures.push_back("status " + std::to_string(status));
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    for (pid_t pid : running) wait_exit(pid, 1ms);
    EXPECT_TRUE(running.empty()) << running.size() << " runs did not end in time";
    EXPECT_EQ(started, kRuns);
    EXPECT_EQ(succeeded, kRuns) << (failures.empty() ? "" : failures.front());
    for (int i = 0; i < kRuns; ++i) {
        const std::string out = output("run" + std::to_string(i));
        EXPECT_NE(out.find("The command completed successfully."), std::string::npos) << "run " << i << ": " << out;
    }

    // net recorded every run once, each under its own number, each given the password.
    const std::vector<std::string> runs = net_runs();
    ASSERT_EQ(runs.size(), size_t(kRuns + 1));
    std::set<int> numbers;
    for (const std::string& line : runs) {
        numbers.insert(std::atoi(line.c_str() + 4));
        EXPECT_NE(line.find("\tpassword=matched\tanswer=success"), std::string::npos) << line;
    }
    EXPECT_EQ(numbers.size(), size_t(kRuns + 1));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kRuns + 1);

    // Nothing left behind: no process of ours, no file beyond what one run leaves.
    EXPECT_TRUE(children_of(getpid()).empty());
    EXPECT_EQ(files_below(root_.path()), after_one);
}

// The files that the stand-ins below drivegate keep - net's record and count of its runs, the
// credential library, authcore's record of its calls, the boot mode - with a folder, a FIFO or a
// link to /dev/zero in their place. Each run ends by itself within seconds, in bounded memory, as
// with a file that cannot be read: a record's line is lost and the drive is mapped, a run that
// cannot be counted is net's failure, a library that is no file is not loaded, and a boot mode that
// cannot be read is the normal boot. The thing stays where it was.
TEST_F(DrivegateProcesses, HostileFilesOfTheStandInsActAsUnreadableOnes) {
    const std::string me = gates_test::caller();
    const std::string computer = win32::computer_name();
    const std::vector<std::string> with_passcode{
        "Z:", "\\\\FILES\\projects", std::string("/passcode:") + kPasscode, "/user:CORP\\alice"};
    // Without a passcode, the caller's session certificate is asked for in authcore.
    const std::vector<std::string> as_caller{"Z:", "\\\\FILES\\home"};
    const std::string mapped = "The command completed successfully.";
    const struct {
        std::string place;
        const std::vector<std::string>& arguments;
        std::function<void()> setup;
        int exit_code;
        std::string shown;
    } cases[] = {
        {root_.path() + "/net/runs.log", with_passcode, [] {}, 0, mapped},
        {root_.path() + "/net/runs.count", with_passcode, [] {}, 0,
         "net: the run could not be counted"},
        {system_dir() + "/credbroker.dll", with_passcode, [] {}, 255,
         "Zor Quorvid authentication failed with error -100."},
        {root_.path() + "/authcore/calls.log", as_caller, [&] { agent("CORP\\" + me); }, 0, mapped},
        // The caller's session is in the computer's own domain, and a server is named: only in safe
        // mode is the computer a domain of its own. In the normal boot no certificate is asked for,
        // and the passcode is asked, of an input that is empty.
        {root_.path() + "/boot/cleanboot", as_caller,
         [&] {
             session(1, win32::to_utf16(computer));
             agent(computer + "\\" + me);
             logon_test::set_string(
                 HKEY_LOCAL_MACHINE,
                 u"SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\Settings\\QVNETWORK",
                 u"Server", u"AUTH1");
         },
         255, "Failed to get passcode/password."},
    };
    const std::vector<std::string> environment = hostile::bounded_environment();
    net("check", kPassword);
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        c.setup();
        for (const auto& [what, kind] : hostile::kKinds) {
            // These small files are never that large.
            if (kind == hostile::Kind::oversized) continue;
            SCOPED_TRACE(what);
            hostile::remove(c.place);
            fs::create_directories(fs::path(c.place).parent_path());
            ASSERT_TRUE(hostile::make(kind, c.place));
            const std::string name = "hostile" + std::to_string(run++);
            const pid_t drivegate = start(name, c.arguments, environment);
            ASSERT_GT(drivegate, 0);
            EXPECT_EQ(wait_exit(drivegate, 20s), c.exit_code) << output(name);
            EXPECT_NE(output(name).find(c.shown), std::string::npos) << output(name);
            EXPECT_TRUE(hostile::still_there(kind, c.place));
            hostile::remove(c.place);
        }
    }
    EXPECT_TRUE(children_of(getpid()).empty());
}

}  // namespace
