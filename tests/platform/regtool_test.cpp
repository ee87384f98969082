// regtool as a person or a script uses it, against the registry calls.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/registry.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

extern char** environ;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs regtool with the arguments and gives its exit status and standard output; a run that has not
// ended after 20 seconds is killed, and a run ended by a signal, has the status -1. A file-size limit
// in blocks of 1 KiB, when given, holds for regtool alone (as `ulimit -f` would set it).
ToolRun regtool(std::vector<std::string> args, int file_size_limit = 0) {
    std::string bin = std::string(std::getenv("PROJECT_BINARY_DIR")) + "/bin/regtool";
    args.insert(args.begin(), bin);
    if (file_size_limit > 0) {
        const std::string limit = "ulimit -c 0 && ulimit -f " + std::to_string(file_size_limit) +
                                  " && exec \"$0\" \"$@\"";
        args.insert(args.begin(), {"/bin/sh", "-c", limit});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    ToolRun r;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            ended = true;
            break;
        }
        r.out.append(buf, size_t(n));
    }
    close(fds[0]);
    if (!ended) kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

const char kKey[] = "HKLM\\SOFTWARE\\Zor Zirudire";

TEST(Regtool, SetsWhatTheRegistryCallsRead) {
    TempAgentRoot root;
    ASSERT_EQ(regtool({"set", kKey, "Bin", "binary", "0a,0d,00"}).status, 0);
    ASSERT_EQ(regtool({"set", kKey, "N", "dword", "0x10"}).status, 0);
    ASSERT_EQ(regtool({"set", kKey, "Paths", "multi_sz", "C:\\a", "D:\\b"}).status, 0);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\zor zirudire", 0, KEY_READ, &k), ERROR_SUCCESS);
    uint8_t data[64];
    DWORD size = sizeof data, type = 0;
    ASSERT_EQ(RegQueryValueExA(k, "Bin", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), (std::vector<uint8_t>{0x0a, 0x0d, 0x00}));
    size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(k, "N", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(data[0], 16);
    size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(k, "Paths", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("C:\\a\0D:\\b\0\0", 11));
    RegCloseKey(k);
}

TEST(Regtool, ReadsWhatTheRegistryCallsSet) {
    TempAgentRoot root;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Volatile Environment", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr), ERROR_SUCCESS);
    RegSetValueExA(k, "QuorvidTokenUser", 0, REG_SZ, reinterpret_cast<const BYTE*>("J\xC3\xBCrgen"), 8);
    DWORD seven = 7;
    RegSetValueExA(k, "QuorvidLogonType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4);
    RegCloseKey(k);
    EXPECT_EQ(regtool({"get", "HKCU\\Volatile Environment", "quorvidtokenuser"}).out, "J\xC3\xBCrgen\n");
    EXPECT_EQ(regtool({"get", "HKEY_CURRENT_USER\\Volatile Environment", "QuorvidLogonType"}).out, "7\n");
    ToolRun list = regtool({"list", "HKCU\\Volatile Environment"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "\"QuorvidTokenUser\"=sz:\"J\xC3\xBCrgen\"\n\"QuorvidLogonType\"=dword:00000007\n");
}

TEST(Regtool, DeletesAndReportsErrors) {
    TempAgentRoot root;
    ASSERT_EQ(regtool({"set", kKey, "", "sz", "default"}).status, 0);
    EXPECT_EQ(regtool({"get", kKey, ""}).out, "default\n");
    EXPECT_EQ(regtool({"delete", kKey, ""}).status, 0);
    EXPECT_EQ(regtool({"get", kKey, ""}).status, 1);
    EXPECT_EQ(regtool({"delete", "HKLM\\SOFTWARE"}).status, 1);  // it has a sub-key
    EXPECT_EQ(regtool({"delete", kKey}).status, 0);
    EXPECT_EQ(regtool({"get", kKey, "x"}).status, 1);
    struct Case {
        std::vector<std::string> args;
    } usage_errors[] = {
        {{}},
        {{"get", kKey}},
        {{"get", "HKXX\\a", "v"}},
        {{"set", kKey, "v", "dword", "-1"}},
        {{"set", kKey, "v", "dword", "4294967296"}},
        {{"set", kKey, "v", "binary", "0g"}},
        {{"set", kKey, "v", "qword", "1"}},
        {{"frobnicate", kKey}},
    };
    for (auto& c : usage_errors) EXPECT_EQ(regtool(c.args).status, 2);
    // The root can be given on the command line.
    EXPECT_EQ(regtool({"--root", root.path() + "/other", "set", kKey, "v", "sz", "x"}).status, 0);
    EXPECT_EQ(regtool({"--root", root.path() + "/other", "get", kKey, "v"}).out, "x\n");
    EXPECT_EQ(regtool({"get", kKey, "v"}).status, 1);
}

// A folder, a FIFO or a link to /dev/zero where a change was once written before being renamed over
// the hive: nothing there holds a change, which goes through a file of its own. Each set ends by
// itself and is read back, for either hive, and the thing stays.
TEST(Regtool, NothingAtTheHivesFormerTemporaryNameHoldsAChange) {
    TempAgentRoot root;
    for (const char* hive : {"HKLM", "HKCU"}) {
        const std::string key = std::string(hive) + "\\Software\\X";
        const std::string place = root.path() + "/registry/" + hive + ".reg.new";
        ASSERT_EQ(regtool({"set", key, "a", "sz", "first"}).status, 0);
        for (const auto& [what, kind] : hostile::kKinds) {
            if (kind == hostile::Kind::oversized) continue;
            SCOPED_TRACE(std::string(hive) + ", " + what);
            ASSERT_TRUE(hostile::make(kind, place));
            EXPECT_EQ(regtool({"set", key, "a", "sz", what}).status, 0);
            EXPECT_EQ(regtool({"set", key, "b", "dword", "7"}).status, 0);
            EXPECT_EQ(regtool({"get", key, "a"}).out, std::string(what) + "\n");
            EXPECT_EQ(regtool({"get", key, "b"}).out, "7\n");
            EXPECT_TRUE(hostile::still_there(kind, place));
            hostile::remove(place);
        }
    }
}

// A change killed while it writes its new hive (here by the file-size limit's SIGXFSZ) leaves that
// file beside the hive; the next change that goes through removes every one of them, and its value
// is read back.
TEST(Regtool, ChangesKilledWhileWritingLeaveNothingOnceAChangeGoesThrough) {
    TempAgentRoot root;
    const std::string key = "HKLM\\Software\\X", folder = root.path() + "/registry";
    const auto left_beside_the_hive = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename();
            if (name != "HKLM.reg" && name != "HKLM.lock") names.push_back(name);
        }
        return names;
    };
    ASSERT_EQ(regtool({"set", key, "filler", "sz", std::string(3000, 'f')}).status, 0);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(regtool({"set", key, "v", "sz", "killed"}, 2).status, -1);
    EXPECT_EQ(left_beside_the_hive().size(), 3u) << "the killed changes' files";
    EXPECT_EQ(regtool({"set", key, "v", "sz", "last"}).status, 0);
    EXPECT_EQ(left_beside_the_hive(), std::vector<std::string>{});
    EXPECT_EQ(regtool({"get", key, "v"}).out, "last\n");
}

}  // namespace
