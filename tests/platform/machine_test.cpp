/*
 * Checks the emulated Windows machine that lives in a folder tree of the host: its layout, the
 * mapping of paths in both directions, and the calls for directories, names and environment
 * variables. Tests that need the layout put a TempAgentRoot in place first and then call
 * ensure_machine. That order matters for path mapping, because the case of a name is matched
 * against folders that exist. The buffer tests pin down how each call counts the terminator, which
 * is not the same for all of them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/machine.h"
#include "tests/platform/temp_root.h"

namespace {

// True for a directory or a link to one, since stat follows links. A missing path gives false, and
// st is read only after stat has filled it.
bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Machine, LayoutIsCreatedBelowTheRoot) {
    TempAgentRoot root;
    ASSERT_TRUE(win32::ensure_machine());
    for (const char* dir : {"/c/WINDOWS", "/c/WINDOWS/system32/drivers/etc", "/c/WINDOWS/Temp",
                            "/registry", "/eventlog"}) {
        EXPECT_TRUE(is_dir(root.path() + dir)) << dir;
    }
    std::ifstream hosts(root.path() + "/c/WINDOWS/system32/drivers/etc/hosts");
    // Without the extra parentheses around the first argument this line would declare a function
    // instead of a string.
    std::string all((std::istreambuf_iterator<char>(hosts)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("127.0.0.1"), std::string::npos);
}

TEST(Machine, WindowsPathsMapIntoTheRoot) {
    TempAgentRoot root;
    ASSERT_TRUE(win32::ensure_machine());
    const std::string r = root.path();
    struct Case {
        const char* windows;
        std::string host;
    } cases[] = {
        {"C:\\WINDOWS\\system32\\drivers\\etc\\hosts", r + "/c/WINDOWS/system32/drivers/etc/hosts"},
        {"c:/windows/SYSTEM32", r + "/c/WINDOWS/system32"},          // case matched to what exists
        {"C:\\WINDOWS\\NewDir\\File.txt", r + "/c/WINDOWS/NewDir/File.txt"},  // kept as written
        {"C:\\Program Files\\..\\WINDOWS\\.\\Temp\\", r + "/c/WINDOWS/Temp"},
        {"C:\\\\WINDOWS//Temp", r + "/c/WINDOWS/Temp"},
        {"D:\\data\\x.rec", r + "/d/data/x.rec"},
        {"C:", r + "/c/"},
        {"C:\\", r + "/c/"},
        {"\\\\?\\C:\\WINDOWS", r + "/c/WINDOWS"},
        {"\\usr\\lib\\x.so", "/usr/lib/x.so"},                      // no drive: a host path
        {"relative\\dir\\f", "relative/dir/f"},
    };
    for (const Case& c : cases) {
        std::string host;
        ASSERT_TRUE(win32::host_path(c.windows, host)) << c.windows;
        EXPECT_EQ(host, c.host) << c.windows;
    }
}

TEST(Machine, PathsThatWouldLeaveTheDriveAreRefused) {
    TempAgentRoot root;
    // Climbing is measured from the drive's root: C:\WINDOWS\..\..\etc goes one step down and two
    // up, so it is refused, while a .. that stays inside the drive is accepted in the test above.
    // Two leading separators mean a server path, which has an error of its own.
    struct Case {
        const char* windows;
        DWORD error;
    } cases[] = {
        {"C:\\..", ERROR_BAD_PATHNAME},
        {"C:\\WINDOWS\\..\\..\\etc\\passwd", ERROR_BAD_PATHNAME},
        {"C:..\\x", ERROR_BAD_PATHNAME},
        {"\\\\server\\share\\file", ERROR_BAD_NETPATH},
        {"//server/share", ERROR_BAD_NETPATH},
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // The preset text shows that a refused path leaves the output string as it was.
        std::string host = "unchanged";
        SetLastError(0);
        EXPECT_FALSE(win32::host_path(c.windows, host)) << c.windows;
        EXPECT_EQ(GetLastError(), c.error) << c.windows;
        EXPECT_EQ(host, "unchanged");
    }
    std::string host;
    // The explicit length of 6 takes in the zero byte and the b behind it. A view made from the
    // bare literal would end at C:\a, which is a valid path.
    EXPECT_FALSE(win32::host_path(std::string_view("C:\\a\0b", 6), host));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(Machine, HostPathsTurnBackIntoWindowsPaths) {
    TempAgentRoot root;
    ASSERT_TRUE(win32::ensure_machine());
    // The path goes to the host and back, and returns in the case of the folders on disk.
    EXPECT_EQ(win32::windows_path(win32::host_path("c:\\windows\\system32")), "C:\\WINDOWS\\system32");
    EXPECT_EQ(win32::windows_path(root.path() + "/c"), "C:\\");
    // A path outside the root gets no drive letter, and its slashes turn into backslashes. This
    // reverses the mapping of paths without a drive.
    EXPECT_EQ(win32::windows_path("/nonexistent/bin/net"), "\\nonexistent\\bin\\net");
}

TEST(Machine, DirectoriesFollowTheBufferRules) {
    TempAgentRoot root;
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    // Too small a buffer gives the needed size with the terminator, 11, and success gives the
    // length without it, 10. A caller can thus detect failure by comparing the result with its
    // buffer size. The x checked next shows that nothing was written.
    EXPECT_EQ(GetWindowsDirectoryA(buf, 10), 11u);  // "C:\WINDOWS" needs 11 with its terminator
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(GetWindowsDirectoryA(buf, 11), 10u);
    EXPECT_STREQ(buf, "C:\\WINDOWS");
    EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 19u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\system32");
    // This call takes the size before the buffer, and its result ends in a backslash: 15
    // characters for the folder and 1 more.
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), 16u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\Temp\\");
    char16_t wbuf[32];
    EXPECT_EQ(GetSystemDirectoryW(wbuf, 32), 19u);
    EXPECT_EQ(std::u16string(wbuf), u"C:\\WINDOWS\\system32");
    // This test makes no call to ensure_machine, yet the folder that GetTempPathA names must
    // exist.
    EXPECT_TRUE(is_dir(root.path() + "/c/WINDOWS/Temp"));
}

TEST(Machine, ComputerNameIsAShortUpperCaseLabel) {
    char name[32];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_EQ(size, std::strlen(name));
    EXPECT_LE(size, MAX_COMPUTERNAME_LENGTH);
    EXPECT_EQ(std::string(name).find('.'), std::string::npos);
    for (char* p = name; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z');

    DWORD small = 1;
    EXPECT_FALSE(GetComputerNameA(name, &small));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    // A failed call reports the size needed with the terminator, while a successful one reports
    // the length without it.
    EXPECT_EQ(small, size + 1);

    char16_t wname[32];
    DWORD wsize = 32;
    ASSERT_TRUE(GetComputerNameW(wname, &wsize));
    EXPECT_EQ(wsize, size);
}

TEST(Machine, UserNameSizeCountsTheTerminator) {
    char name[256];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetUserNameA(name, &size));
    // Here success counts the terminator too, unlike GetComputerNameA, so success and failure
    // report the same number. The error code for a short buffer also differs between the two
    // calls.
    EXPECT_EQ(size, std::strlen(name) + 1);
    DWORD small = 1;
    EXPECT_FALSE(GetUserNameA(name, &small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, size);
}

TEST(Machine, EnvironmentNamesIgnoreCaseAndExpand) {
    TempAgentRoot root;
    setenv("Agent_Test_Var", "one", 1);
    // With SystemRoot gone from the host's environment, the expansion to C:\WINDOWS further down
    // must come from the emulation.
    unsetenv("SystemRoot");
    char buf[64];
    EXPECT_EQ(GetEnvironmentVariableA("AGENT_TEST_VAR", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(GetEnvironmentVariableA("agent_test_var", buf, 2), 4u);  // needs 4 with terminator

    ASSERT_TRUE(SetEnvironmentVariableA("AGENT_TEST_VAR", "two"));   // changes the existing one
    EXPECT_STREQ(std::getenv("Agent_Test_Var"), "two");
    EXPECT_EQ(GetEnvironmentVariableA("Agent_Test_Var_Missing", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

    // The variable holds "two" by now. An unknown name, a single percent sign and an empty name
    // between two signs stay in the text unchanged.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%SystemRoot%\\system32", "C:\\WINDOWS\\system32"},
        {"x%agent_test_var%y", "xtwoy"},
        {"%AGENT_TEST_VAR%%AGENT_TEST_VAR%", "twotwo"},
        {"%Agent_Undefined_Var%\\a", "%Agent_Undefined_Var%\\a"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[128];
        DWORD n = ExpandEnvironmentStringsA(c.in, out, sizeof out);
        // The result counts the terminator, so xtwoy gives 6 and the empty string gives 1.
        EXPECT_EQ(n, std::strlen(c.out) + 1) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char tiny[4];
    // C:\WINDOWS does not fit into 4 bytes, so the result is the size needed.
    EXPECT_EQ(ExpandEnvironmentStringsA("%SystemRoot%", tiny, sizeof tiny), 11u);

    // A null value deletes the variable, which is again found by a name in another case.
    ASSERT_TRUE(SetEnvironmentVariableA("agent_test_var", nullptr));
    EXPECT_EQ(std::getenv("Agent_Test_Var"), nullptr);
}

}  // namespace
