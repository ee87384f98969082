// The hostenroll program on its command line: the usage text and its exit codes. Asking for the
// usage touches nothing: no file of the emulated machine, no network.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/temp_root.h"

extern char** environ;

namespace {

const char* const kUsage =
    "\nusage:\n\n"
    "         -c/onf             Refresh volatile fields in the qvconf.rec\n"
    "                            file with updates from the Primary Zor Corvane.\n\n"
    "         -r/egister         Register a new agent host, or update an \n"
    "                            IP address of an existing agent.\n\n"
    "         -usage             This message.\n\n";

struct Result {
    int exit_code = -1;
    std::string out;
};

// Runs bin/hostenroll with the arguments; its exit code and standard output.
Result run(const std::vector<std::string>& arguments) {
    const char* bin = std::getenv("PROJECT_BINARY_DIR");
    const std::string program = std::string(bin ? bin : ".") + "/bin/hostenroll";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    Result r;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0)
        << program;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(HostEnrollCli, UsageAndBadOptions) {
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
    } cases[] = {
        {{"-usage"}, 0},      {{"-u"}, 0},         {{"-uvw"}, 0}, {{"-register", "-usage"}, 0},
        {{"-c", "-u"}, 0},    {{"-x"}, 1},         {{"-C"}, 1},   {{"usage"}, 1},
        {{"-conf", "-x"}, 1}, {{"-usage", ""}, 1},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        TempAgentRoot root;
        const Result r = run(c.arguments);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_TRUE(std::filesystem::is_empty(root.path()));
    }
}

}  // namespace
