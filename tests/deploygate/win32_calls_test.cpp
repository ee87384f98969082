// The platform calls that only the setup helper makes: finding files, the process token's
// privileges and the recorded (never performed) restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "platform/win32/files.h"
#include "platform/win32/find.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/security.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cap of the token's and the restart's settings files: a larger one cannot be read.
constexpr size_t kSettingBytes = 64 * 1024;

// A settings file of `bytes` bytes: `line`, then empty lines.
std::string padded(const std::string& line, size_t bytes) {
    return line + std::string(bytes - line.size(), '\n');
}

class Find : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::ensure_machine());
        const std::string dir = win32::host_path("C:\\Setup");
        std::filesystem::create_directories(dir + "/Sub");
        std::ofstream(dir + "/deploygate.ini") << "12345";
        std::ofstream(dir + "/Other.INI") << "";
        std::ofstream(dir + "/readme.txt") << "";
    }
    TempAgentRoot root_;
};

TEST_F(Find, ByNameAndByPattern) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("c:\\setup\\DEPLOYGATE.INI", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "deploygate.ini");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    struct Case {
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"C:\\Setup\\*.ini", {"deploygate.ini", "Other.INI"}},
        {"C:\\Setup\\*", {"deploygate.ini", "Other.INI", "readme.txt", "Sub"}},
        {"C:\\Setup\\*.*", {"deploygate.ini", "Other.INI", "readme.txt", "Sub"}},
        {"C:\\Setup\\?????.*", {"Other.INI"}},
        {"C:\\Setup\\s*", {"Sub"}},
        {"C:\\Setup\\Sub", {"Sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::set<std::string> names;
        HANDLE f = FindFirstFileA(c.pattern, &data);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        do {
            names.insert(data.cFileName);
            if (std::string(data.cFileName) == "Sub") {
                EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
            }
        } while (FindNextFileA(f, &data));
        FindClose(f);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(Find, MissingFilesAndFolders) {
    WIN32_FIND_DATAA data;
    struct Case {
        const char* pattern;
        DWORD error;
    } cases[] = {
        {"C:\\Setup\\missing.ini", ERROR_FILE_NOT_FOUND},
        {"C:\\Setup\\*.exe", ERROR_FILE_NOT_FOUND},
        {"C:\\Nowhere\\deploygate.ini", ERROR_PATH_NOT_FOUND},
        {"C:\\Nowhere\\*", ERROR_PATH_NOT_FOUND},
        {"C:\\Setup\\", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FindFirstFileA(c.pattern, &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::ensure_machine());
        reset_token();
    }
    void TearDown() override { reset_token(); }
    static void reset_token() {
        HANDLE token;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
        AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    // Enables the shutdown privilege as a setup program does; the last error afterwards.
    static DWORD enable_shutdown(DWORD access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY) {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), access, &token)) return GetLastError();
        TOKEN_PRIVILEGES tp{};
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid)) return GetLastError();
        AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
        DWORD error = GetLastError();
        CloseHandle(token);
        return error;
    }
    std::string requests() { return read_file(root_.path() + "/shutdown/requests.log"); }
    void configure(const std::string& file, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root_.path() + "/" + file).parent_path());
        std::ofstream(root_.path() + "/" + file) << text;
    }
    TempAgentRoot root_;
};

TEST_F(Shutdown, PrivilegeNames) {
    LUID luid{};
    EXPECT_TRUE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &luid));
    EXPECT_EQ(luid.LowPart, 19u);
    EXPECT_TRUE(LookupPrivilegeValueA("", "seshutdownprivilege", &luid));
    EXPECT_EQ(luid.LowPart, 19u);
    EXPECT_TRUE(LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &luid));
    EXPECT_EQ(luid.LowPart, 20u);
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeMadeUpPrivilege", &luid));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
    EXPECT_FALSE(LookupPrivilegeValueA("\\\\OTHER", "SeShutdownPrivilege", &luid));
    HANDLE token;
    EXPECT_FALSE(OpenProcessToken(win32::make_handle(4), TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Shutdown, RestartIsRecordedOnlyWithThePrivilegeEnabled) {
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(enable_shutdown(TOKEN_QUERY), ERROR_ACCESS_DENIED) << "the token was opened for query only";
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(requests(), "");

    EXPECT_EQ(enable_shutdown(), ERROR_SUCCESS);
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0x80020003));
    EXPECT_TRUE(ExitWindowsEx(EWX_LOGOFF, 0));
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(requests(), "reboot\tflags=0x00000002\treason=0x80020003\tpid=" + pid + "\n" +
                              "logoff\tflags=0x00000000\treason=0x00000000\tpid=" + pid + "\n");
}

TEST_F(Shutdown, WithheldPrivilegeIsNotAssigned) {
    configure("security/withheld-privileges", "SeDebugPrivilege\n  seshutdownprivilege \n");
    EXPECT_EQ(enable_shutdown(), ERROR_NOT_ALL_ASSIGNED);
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_TRUE(ExitWindowsEx(EWX_LOGOFF, 0)) << "logging off needs no privilege";
}

TEST_F(Shutdown, ConfiguredRestartCommandRunsWithoutAShell) {
    ASSERT_EQ(enable_shutdown(), ERROR_SUCCESS);
    const std::string marker = root_.path() + "/restarted; echo shell";
    configure("shutdown/restart-command", "/usr/bin/touch \"" + marker + "\"\nignored second line\n");
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_TRUE(std::filesystem::exists(marker)) << "one argument, with the ';' in it";
    EXPECT_TRUE(ExitWindowsEx(EWX_SHUTDOWN, 0));

    struct Case {
        const char* command;
        DWORD error;
    } failing[] = {
        {"/bin/false", ERROR_PROCESS_ABORTED},
        {"/nonexistent/restart-now", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.command);
        configure("shutdown/restart-command", c.command);
        EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
        EXPECT_EQ(GetLastError(), c.error);
    }
    const std::string recorded = requests();
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 4) << "every request is recorded";
}

// The token's and the restart's files with a folder, a FIFO or a link to /dev/zero in their place,
// each refused at once as a file that cannot be read or written: a list of withheld privileges that
// cannot be read shows the shutdown privilege not to be held; a request that cannot be recorded, or
// a restart command that cannot be read, fails the restart with the refusal as the last error. The
// settings that are read have a cap: a regular file of exactly 64 KiB is read, one byte more and it
// is refused as one that cannot be read, whatever it says.
TEST_F(Shutdown, FilesThatAreNoRegularFilesFailTheRestart) {
    alarm(60);  // a call that waited on a FIFO would never come back
    const struct {
        const char* file;
        DWORD adjusted;              // the last error after enabling the privilege
        DWORD folder, fifo, device;  // the last error of the failed restart, by kind
        // A settings file only (the log of requests is appended, never read): a first line that,
        // read, lets the restart through, and the last error of the restart when it heads a file
        // one byte over the cap.
        const char* line;
        DWORD over_cap;
    } cases[] = {
        {"security/withheld-privileges", ERROR_NOT_ALL_ASSIGNED, ERROR_PRIVILEGE_NOT_HELD,
         ERROR_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD, "SeDebugPrivilege",
         ERROR_PRIVILEGE_NOT_HELD},
        // The log of requests is never followed through a link.
        {"shutdown/requests.log", ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED,
         ERROR_ACCESS_DENIED, nullptr, 0},
        {"shutdown/restart-command", ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED,
         ERROR_NOT_SUPPORTED, "/bin/true", ERROR_FILE_TOO_LARGE},
    };
    // Enables the privilege and asks for a restart: the last errors of both, ERROR_SUCCESS for a
    // restart that went through.
    const auto restart = [](DWORD adjusted, DWORD error) {
        reset_token();
        EXPECT_EQ(enable_shutdown(), adjusted);
        EXPECT_EQ(ExitWindowsEx(EWX_REBOOT, 0) != FALSE, error == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), error);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string place = root_.path() + "/" + c.file;
        std::filesystem::create_directories(std::filesystem::path(place).parent_path());
        for (const auto& [kind, error] :
             {std::pair{hostile::Kind::folder, c.folder}, std::pair{hostile::Kind::fifo, c.fifo},
              std::pair{hostile::Kind::device_link, c.device}}) {
            SCOPED_TRACE(int(kind));
            hostile::remove(place);  // the log of a restart that went through in a row before
            ASSERT_TRUE(hostile::make(kind, place));
            restart(c.adjusted, error);
            EXPECT_TRUE(hostile::still_there(kind, place));
            hostile::remove(place);
        }
        if (!c.line) continue;
        for (const auto& [bytes, adjusted, error] :
             {std::tuple{kSettingBytes, DWORD(ERROR_SUCCESS), DWORD(ERROR_SUCCESS)},
              std::tuple{kSettingBytes + 1, c.adjusted, c.over_cap}}) {
            SCOPED_TRACE(bytes);
            configure(c.file, padded(c.line, bytes));
            restart(adjusted, error);
            std::filesystem::remove(place);
        }
    }
    alarm(0);
}

}  // namespace
