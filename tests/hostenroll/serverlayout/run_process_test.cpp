// QVRunProcess through the platform layer: the exit code, each failing step, and a command line
// that is split by the Windows rules and never reaches a shell.
#include "hostenroll/serverlayout/run_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/windows.h"

namespace fs = std::filesystem;

namespace {

class RunProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvrun-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(RunProcessTest, ExitCodesAndFailures) {
    const struct {
        std::string command;
        uint32_t result;
        int32_t status;
    } cases[] = {
        {"sh -c \"exit 0\"", 0, 0},
        {"sh -c \"exit 7\"", 0, 7},
        {"\"sh\" -c \"exit 255\"", 0, 255},
        {"no-such-program-here --x", ERROR_FILE_NOT_FOUND, QV_RUN_START_FAILED},
        // A child ended by a signal is not a success.
        {"sh -c \"kill -KILL $$\"", 0, int32_t(win32::exit_code_for_signal(9))},
    };
    for (const auto& c : cases) {
        int32_t status = -1;
        EXPECT_EQ(QVRunProcess(c.command.c_str(), dir_.c_str(), &status, 1), c.result) << c.command;
        EXPECT_EQ(status, c.status) << c.command;
    }
}

TEST_F(RunProcessTest, RunsInTheGivenDirectoryWithoutAShell) {
    int32_t status = -1;
    ASSERT_EQ(QVRunProcess("sh -c \"pwd > where.txt\"", dir_.c_str(), &status, 0), 0u);
    EXPECT_EQ(status, 0);
    std::ifstream in(dir_ / "where.txt");
    std::string where;
    std::getline(in, where);
    EXPECT_EQ(fs::canonical(where), fs::canonical(dir_));

    // Shell syntax in the command line reaches the program as text.
    const std::string marker = (dir_ / "touched").string();
    const std::string line = "true ; touch " + marker + " && touch " + marker;
    ASSERT_EQ(QVRunProcess(line.c_str(), dir_.c_str(), &status, 1), 0u);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
