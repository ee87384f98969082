// The final search: after every test of the logon tools has run, none of the passcodes, PINs and
// passwords they used may appear in anything they left - traces, code-sign logs, event logs,
// registry hives, console output.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ntclient/secret_scan.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SecretScan, NothingTheTestsLeftHoldsASecret) {
    const fs::path root = logon_test::artifacts_root();
    const fs::path list = root / "secrets.list";
    if (!fs::exists(list)) GTEST_SKIP() << "no test of the logon tools has run";

    std::vector<std::string> secrets;
    std::istringstream lines(read_all(list));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) secrets.push_back(logon_test::unhex(line));
    }
    ASSERT_FALSE(secrets.empty());

    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path() == list) continue;
        ++files;
        EXPECT_EQ(logon_test::find_secret(read_all(e.path()), secrets), "") << "a secret in " << e.path();
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
