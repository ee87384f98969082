// The platform calls only drivegate and launchgate make: starting a program under an account of the
// emulated machine, environment blocks, the thread token, network enumeration, win.ini strings, the
// safe-mode metric, UTF-16 console output and the stand-ins' records.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/logon_process.h"
#include "platform/win32/network.h"
#include "platform/win32/process.h"
#include "platform/win32/records.h"
#include "platform/win32/security.h"
#include "platform/win32/userenv.h"
#include "platform/win32/winuser.h"
#include "tests/ntclient/gates/gates_fixture.h"

namespace {

namespace fs = std::filesystem;
using gates_test::lines_of;

// Splits an environment block, a run of NUL-terminated strings closed by an empty one. Each step
// skips a string and its NUL, and the loop ends at the empty string, so a block without entries
// gives an empty list.
std::vector<std::string> block_lines(const char16_t* block) {
    std::vector<std::string> out;
    for (const char16_t* p = block; *p; p += win32::u16len(p) + 1) out.push_back(win32::to_utf8(p));
    return out;
}

// Compares whole lines, so USER=nobody is not satisfied by a line that merely contains it.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GatesPlatform : public gates_test::GateMachine {
protected:
    // Starts the probe as `user` of `domain` and returns the last error (0 on success) and, once it
    // ran, its record.
    DWORD start_probe(const std::u16string& user, const std::u16string& domain, const std::string& password,
                      DWORD flags, std::vector<std::string>& record, const std::string& folder = "") {
        const std::string dir = folder.empty() ? root_.path() : folder;
        // The counter gives every start a file of its own, so a record left by an earlier run
        // can't be taken for this one's.
        const std::string file = dir + "/probe-" + std::to_string(++runs_) + ".log";
        // The command must be a writable buffer, as CreateProcessWithLogonW takes it non-const. No
        // application name is passed, so the program is read from the front of this string, which
        // is not quoted.
        std::u16string command = win32::to_utf16(gates_test::program_path("gates_probe") + " " + file);
        const std::u16string p = win32::to_utf16(password);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // On failure the last error is returned at once, before another call can change it. No
        // handles were handed out then, and record keeps what it held.
        if (!CreateProcessWithLogonW(user.c_str(), domain.c_str(), p.c_str(), flags, nullptr, command.data(), 0,
                                     nullptr, nullptr, &si, &pi))
            return GetLastError();
        // The record is read only after the probe has ended; before that the file could be absent
        // or half written.
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        record = lines_of(gates_test::read_file(file));
        return 0;
    }
    int runs_ = 0;
};

TEST_F(GatesPlatform, CreateProcessWithLogonChecksTheAccount) {
    const std::string me = gates_test::caller();
    account("CORP\\alice", "Winter-2024", me);
    account("bob", "Spring-2024", me);  // a local account
    account("CORP\\carol", "Autumn-2024", "no-such-host-account-here");
    // This section is written by hand because account() always stores a hash. It has to follow the
    // last account() call, since account() rewrites the whole file from its own text and would
    // drop the section.
    logon_test::write_file(root_.path() + "/security/accounts.ini",
                           gates_test::read_file(root_.path() + "/security/accounts.ini") +
                               "[CORP\\nohash]\nPassword =\nHostUser = " + me + "\n");
    const std::u16string computer = win32::to_utf16(win32::computer_name());
    // An error of 0 means that the program must really run. USERNAME then repeats the name as the
    // call spelled it, so ALICE stays in capitals though the account is alice. With
    // LOGON_NETCREDENTIALS_ONLY the unknown dave is accepted and the program keeps the caller's
    // name. Carol's password is right, but her host account does not exist, which is a different
    // error from a failed logon. Flags 3 is LOGON_WITH_PROFILE (1) together with
    // LOGON_NETCREDENTIALS_ONLY (2).
    struct Case {
        const char* what;
        std::u16string user, domain;
        std::string password;
        DWORD flags;
        DWORD error;
        std::string username;  // USERNAME the program sees
    } cases[] = {
        {"right password", u"alice", u"CORP", "Winter-2024", 0, 0, "alice"},
        {"names ignore case", u"ALICE", u"corp", "Winter-2024", LOGON_WITH_PROFILE, 0, "ALICE"},
        {"wrong password", u"alice", u"CORP", "winter-2024", 0, ERROR_LOGON_FAILURE, ""},
        {"empty password", u"alice", u"CORP", "", 0, ERROR_LOGON_FAILURE, ""},
        {"other domain", u"alice", u"SALES", "Winter-2024", 0, ERROR_LOGON_FAILURE, ""},
        {"unknown user", u"dave", u"CORP", "Winter-2024", 0, ERROR_LOGON_FAILURE, ""},
        {"no hash opens nothing", u"nohash", u"CORP", "", 0, ERROR_LOGON_FAILURE, ""},
        {"local account by dot", u"bob", u".", "Spring-2024", 0, 0, "bob"},
        {"local account by computer name", u"bob", computer, "Spring-2024", 0, 0, "bob"},
        {"no host account", u"carol", u"CORP", "Autumn-2024", 0, ERROR_NO_SUCH_USER, ""},
        {"network credentials only: not checked here", u"dave", u"CORP", "Net-Only-77", LOGON_NETCREDENTIALS_ONLY, 0, me},
        {"both logon flags", u"alice", u"CORP", "Winter-2024", 3, ERROR_INVALID_PARAMETER, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.password.empty()) secret(c.password);
        std::vector<std::string> record;
        EXPECT_EQ(start_probe(c.user, c.domain, c.password, c.flags, record), c.error);
        // A refused start leaves no record to look at.
        if (c.error) continue;
        // In every row that succeeds the program runs under the caller's own host account, so
        // these cases need no right to switch users.
        EXPECT_TRUE(has(record, "host-user=" + me));
        EXPECT_TRUE(has(record, "env USERNAME=" + c.username));
    }
}

TEST_F(GatesPlatform, AnotherHostAccountOnlyWhereThisProcessMaySwitch) {
    account("CORP\\alice", "Winter-2024", "nobody");
    std::vector<std::string> record;
    // Without root the switch to another host account must be refused, even though the password is
    // right, and there is nothing more to test.
    if (geteuid() != 0) {
        EXPECT_EQ(start_probe(u"alice", u"CORP", "Winter-2024", 0, record), ERROR_PRIVILEGE_NOT_HELD);
        return;
    }
    // As root: the program runs as nobody, who can write only to a folder open to all.
    const std::string open_dir = root_.path() + "/open";
    fs::create_directories(open_dir);
    // The mode is set explicitly because the one given by create_directories is cut down by the
    // umask.
    chmod(open_dir.c_str(), 0777);
    // nobody also has to pass through the root folder to reach the open one, which takes the
    // execute bit for others.
    chmod(root_.path().c_str(), 0755);
    const std::string probe = open_dir + "/gates_probe";
    // The probe is copied next to its output because the build folder may be closed to nobody.
    // That is also why start_probe, which runs the probe from the build folder, is not used here.
    fs::copy_file(gates_test::program_path("gates_probe"), probe);
    chmod(probe.c_str(), 0755);
    const std::string file = open_dir + "/probe.log";
    std::u16string command = win32::to_utf16(probe + " " + file);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessWithLogonW(u"alice", u"CORP", u"Winter-2024", 0, nullptr, command.data(), 0, nullptr,
                                        nullptr, &si, &pi))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // Starting from 1 keeps a failed GetExitCodeProcess from looking like a clean exit.
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    record = lines_of(gates_test::read_file(file));
    // Two identities meet in one program: the host account shows in host-user and USER, the
    // Windows account in USERNAME.
    EXPECT_TRUE(has(record, "host-user=nobody"));
    EXPECT_TRUE(has(record, "env USER=nobody"));
    EXPECT_TRUE(has(record, "env USERNAME=alice"));
    fs::remove(probe);
}

TEST_F(GatesPlatform, EnvironmentBlocks) {
    // The marker exists only in this process's environment, so finding it in a block shows that
    // the block was inherited.
    setenv("GATES_MARKER", "caller", 1);
    const std::string me = gates_test::caller();
    // A row without a token asks for the system's variables alone, which must not include a
    // USERNAME. With a token the user's variables are added, and inherit adds those of the calling
    // process.
    struct Case {
        const char* what;
        bool token, inherit;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"caller's, inherited", true, true,
         {"GATES_MARKER=caller", "USERNAME=" + me, "SystemRoot=C:\\WINDOWS", "AGENT_ROOT=" + root_.path()}, {}},
        {"caller's own", true, false, {"USERNAME=" + me, "windir=C:\\WINDOWS"}, {"GATES_MARKER=caller"}},
        {"system only", false, false, {"SystemRoot=C:\\WINDOWS", "TEMP=C:\\WINDOWS\\Temp"}, {"USERNAME=" + me}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE token = nullptr;
        if (c.token) {
            ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        }
        LPVOID block = nullptr;
        ASSERT_TRUE(CreateEnvironmentBlock(&block, token, c.inherit));
        const auto lines = block_lines(static_cast<const char16_t*>(block));
        for (const auto& v : c.present) EXPECT_TRUE(has(lines, v)) << v;
        for (const auto& v : c.absent) EXPECT_FALSE(has(lines, v)) << v;
        // Sorted by name without regard to case, each name once.
        for (size_t i = 1; i < lines.size(); ++i) {
            // The name is the part before the first equals sign; comparing whole lines would let
            // the values influence the order.
            const auto name = [](const std::string& l) { return win32::to_utf16(l.substr(0, l.find('='))); };
            // Strictly less between neighbours proves both the order and that no name occurs
            // twice, even in different case.
            EXPECT_LT(win32::compare_ignore_case(name(lines[i - 1]), name(lines[i])), 0) << lines[i];
        }
        // The block belongs to the caller and is released by its own function; lines holds copies
        // and does not depend on it.
        DestroyEnvironmentBlock(block);
        if (token) CloseHandle(token);
    }
    LPVOID block = nullptr;
    // A handle value that was never opened must be refused, not treated like the null token that
    // asks for the system block.
    EXPECT_FALSE(CreateEnvironmentBlock(&block, win32::make_handle(0x7ffffff0), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    unsetenv("GATES_MARKER");

    HANDLE thread_token = nullptr;
    // The thread is not impersonating anyone, so it has no token of its own, which is reported as
    // ERROR_NO_TOKEN.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread_token));
    EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
}

TEST_F(GatesPlatform, NetworkEnumeration) {
    network("[Network]\nProvider = Test Network\nContainers = CORP, SALES, A-VERY-LONG-WORKGROUP-NAME\nBusy = 1\n",
            false);
    HANDLE top = nullptr;
    ASSERT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &top), NO_ERROR);
    // Entries are read in place as NETRESOURCEW, so the byte buffer needs that type's alignment.
    alignas(NETRESOURCEW) uint8_t buffer[4096];
    // A count of 0xFFFFFFFF asks for as many entries as fit, and the call replaces it with the
    // number delivered.
    DWORD count = 0xFFFFFFFFu, size = sizeof buffer;
    ASSERT_EQ(WNetEnumResourceW(top, &count, buffer, &size), NO_ERROR);
    ASSERT_EQ(count, 1u);
    // Only the structure is copied: its strings still lie in buffer, so the provider has to be
    // opened before buffer receives new entries.
    NETRESOURCEW provider = *reinterpret_cast<NETRESOURCEW*>(buffer);
    EXPECT_EQ(std::u16string(provider.lpProvider), u"Test Network");
    EXPECT_EQ(provider.dwDisplayType, RESOURCEDISPLAYTYPE_NETWORK);
    count = 1;
    EXPECT_EQ(WNetEnumResourceW(top, &count, buffer, &size), ERROR_NO_MORE_ITEMS);

    HANDLE list = nullptr;
    EXPECT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &provider, &list), ERROR_BUSY);
    ASSERT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &provider, &list), NO_ERROR);
    // Too small for one entry: the size it needs.
    alignas(NETRESOURCEW) uint8_t small[sizeof(NETRESOURCEW) + 8];
    count = 0xFFFFFFFFu;
    size = sizeof small;
    EXPECT_EQ(WNetEnumResourceW(list, &count, small, &size), ERROR_MORE_DATA);
    // The size needed is one structure plus its strings in UTF-16 with their NULs: CORP takes 5
    // units or 10 bytes, Test Network 13 units or 26 bytes. The 8 spare bytes in small can't hold
    // them.
    EXPECT_EQ(size, sizeof(NETRESOURCEW) + 10 + 26);
    // One at a time, then the rest.
    std::vector<std::string> names;
    count = 1;
    // The failed call left the needed size here, so the real size of buffer is put back. That call
    // consumed nothing either: the next entry is still CORP.
    size = sizeof buffer;
    ASSERT_EQ(WNetEnumResourceW(list, &count, buffer, &size), NO_ERROR);
    ASSERT_EQ(count, 1u);
    names.push_back(win32::to_utf8(reinterpret_cast<NETRESOURCEW*>(buffer)->lpRemoteName));
    count = 0xFFFFFFFFu;
    ASSERT_EQ(WNetEnumResourceW(list, &count, buffer, &size), NO_ERROR);
    // One of the three containers has been taken, so asking for all brings the other two.
    ASSERT_EQ(count, 2u);
    for (DWORD i = 0; i < count; ++i) {
        const NETRESOURCEW& r = reinterpret_cast<NETRESOURCEW*>(buffer)[i];
        names.push_back(win32::to_utf8(r.lpRemoteName));
        EXPECT_EQ(r.dwDisplayType, RESOURCEDISPLAYTYPE_DOMAIN);
        EXPECT_EQ(r.dwUsage, RESOURCEUSAGE_CONTAINER);
        // The strings follow the array of entries in the same buffer: with two entries none may
        // start before the end of the second structure or lie outside the buffer.
        EXPECT_GE(reinterpret_cast<uint8_t*>(r.lpRemoteName), buffer + 2 * sizeof(NETRESOURCEW));
        EXPECT_LT(reinterpret_cast<uint8_t*>(r.lpRemoteName), buffer + sizeof buffer);
    }
    // The names come in the order of the configuration, with the long one uncut.
    EXPECT_EQ(names, (std::vector<std::string>{"CORP", "SALES", "A-VERY-LONG-WORKGROUP-NAME"}));
    EXPECT_EQ(WNetEnumResourceW(list, &count, buffer, &size), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(WNetCloseEnum(list), NO_ERROR);
    // A closed enumeration handle is no longer valid, and closing it again has to report that.
    EXPECT_EQ(WNetCloseEnum(list), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WNetCloseEnum(top), NO_ERROR);

    network("[Network]\nAvailable = no\n", false);
    EXPECT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &top), ERROR_NO_NETWORK);
    // The network is still unavailable here, yet the answer concerns the scope, so an unsupported
    // scope is refused before availability is considered.
    EXPECT_EQ(WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_ANY, 0, nullptr, &top), ERROR_NOT_SUPPORTED);
}

TEST_F(GatesPlatform, ProfileStringsMetricsConsoleAndRecords) {
    logon_test::write_file(host("C:\\WINDOWS\\win.ini"),
                           "[windows]\r\nload=\r\n[Winlogon]\r\nCachePrimaryDomain = CORP\r\nLong=abcdefghij\r\n");
    // The size counts characters including the NUL, so 5 leaves room for abcd out of abcdefghij.
    // Sections and keys match in any case. The default is returned for a missing section or key,
    // but not for load, which is present without a value.
    struct Case {
        const char16_t* app;
        const char16_t* key;
        DWORD size;
        std::u16string text;
    } cases[] = {
        {u"Winlogon", u"CachePrimaryDomain", 260, u"CORP"}, {u"WINLOGON", u"cacheprimarydomain", 260, u"CORP"},
        {u"Winlogon", u"Missing", 260, u"dflt"},            {u"Nothing", u"CachePrimaryDomain", 260, u"dflt"},
        {u"Winlogon", u"Long", 5, u"abcd"},                 {u"windows", u"load", 260, u""},
    };
    for (const Case& c : cases) {
        char16_t buffer[260];
        // The returned length leaves out the NUL, also when the text was cut.
        EXPECT_EQ(GetProfileStringW(c.app, c.key, u"dflt", buffer, c.size), c.text.size());
        EXPECT_EQ(std::u16string(buffer), c.text);
    }

    // No boot mode file has been written yet, and that counts as a normal boot.
    EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), 0);
    // The boot mode is read up to 64 KiB: one byte more and it is the normal boot, as a file that
    // cannot be read.
    constexpr size_t kBootModeBytes = 64 * 1024;
    // Builds a text of exactly the given size, a 1 followed by newlines, so the two long rows
    // differ only in length and not in their first digit. It needs at least 1 byte, as bytes - 1
    // would wrap at 0.
    const auto padded = [](size_t bytes) { return "1" + std::string(bytes - 1, '\n'); };
    for (const auto& [text, value] : std::vector<std::pair<std::string, int>>{
             {"1\n", 1},
             {"2", 2},
             {"x", 0},
             {padded(kBootModeBytes), 1},
             {padded(kBootModeBytes + 1), 0}}) {
        logon_test::write_file(root_.path() + "/boot/cleanboot", text);
        EXPECT_EQ(GetSystemMetrics(SM_CLEANBOOT), value)
            << text.substr(0, 2) << " in " << text.size() << " bytes";
    }

    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    DWORD written = 0;
    const std::u16string text = u"message    = \u00e9t\u00e9.\n";
    ASSERT_TRUE(WriteConsoleW(write_end, text.data(), DWORD(text.size()), &written, nullptr));
    // written counts UTF-16 units, not the bytes that reach the pipe: the text has 18 units but
    // arrives as 20 bytes, since each accented letter takes two in UTF-8.
    EXPECT_EQ(written, text.size());
    CloseHandle(write_end);
    char got[64] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(read_end, got, sizeof got, &n, nullptr));
    EXPECT_EQ(std::string(got, n), "message    = \xc3\xa9t\xc3\xa9.\n");
    CloseHandle(read_end);

    EXPECT_TRUE(win32::append_record("things", "calls.log", "one"));
    EXPECT_TRUE(win32::append_record("things", "calls.log", "two"));
    // append_record ends each entry with a newline itself and keeps what was there.
    EXPECT_EQ(win32::read_record("things", "calls.log"), "one\ntwo\n");
    struct stat st;
    ASSERT_EQ(stat((root_.path() + "/things/calls.log").c_str(), &st), 0);
    // Records are readable and writable by their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The link points to a file that does not exist. An append that followed it would create that
    // file, so both the refusal and the absence of the target are checked.
    fs::create_symlink(root_.path() + "/elsewhere", root_.path() + "/things/link.log");
    EXPECT_FALSE(win32::append_record("things", "link.log", "x"));
    EXPECT_FALSE(fs::exists(root_.path() + "/elsewhere"));
}

}  // namespace
