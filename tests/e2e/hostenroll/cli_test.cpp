// The hostenroll program on its command line: the usage text and its exit codes. Asking for the
// usage touches nothing: no file of the emulated machine, no network.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostenroll/support/run_program.h"
#include "tests/platform/temp_root.h"

namespace {

const char* const kUsage =
    "\nusage:\n\n"
    "         -c/onf             Refresh volatile fields in the qvconf.rec\n"
    "                            file with updates from the Primary Zor Corvane.\n\n"
    "         -r/egister         Register a new agent host, or update an \n"
    "                            IP address of an existing agent.\n\n"
    "         -usage             This message.\n\n";

// Runs bin/hostenroll with the arguments.
testrun::Result run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{testrun::env("PROJECT_BINARY_DIR") + "/bin/hostenroll"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testrun::run(argv, "");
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
        const testrun::Result r = run(c.arguments);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_TRUE(std::filesystem::is_empty(root.path()));
    }
}

}  // namespace
