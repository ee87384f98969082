// The platform calls the logon tools need beyond the platform core: Windows printf rules, the
// stand-ins' settings files, directory-service name cracking, service status, library string
// tables, module base names and the library file check.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/format.h"
#include "platform/win32/handles.h"
#include "platform/win32/ini_file.h"
#include "platform/win32/library.h"
#include "platform/win32/library_check.h"
#include "platform/win32/ntdsapi.h"
#include "platform/win32/psapi.h"
#include "platform/win32/resources.h"
#include "platform/win32/services.h"
#include "tests/ntclient/logon_fixture.h"

namespace {

using logon_test::set_value;
using logon_test::write_file;

TEST(WindowsFormat, NarrowConversions) {
    // The low 32 bits of this value are zero, so a %lld or %I64d that fetched half of the argument
    // would print 0 instead of the full number.
    int64_t big = INT64_MIN;
    // Rows hold finished results, so the format calls run while the table is built. In a narrow
    // format %s takes narrow text and %S wide text. The h sizes cut the argument first: 70000 -
    // 65536 = 4464 for %hd and 300 - 256 = 44 for %hhu. %n uses up its argument but prints and
    // stores nothing, which is why a null pointer can stand there and the 3 still reaches %d.
    // Unknown conversions and a lone % at the end are copied as they are.
    struct Case {
        std::string got;
        std::string expected;
    } cases[] = {
        {win32::format("%d|%u|%x|%X|%o", -5, 4000000000u, 255u, 255u, 8u), "-5|4000000000|ff|FF|10"},
        {win32::format("%s and %S", "narrow", u"wide"), "narrow and wide"},
        {win32::format("%hs|%ls|%ws", "n", u"w", u"v"), "n|w|v"},
        {win32::format("[%5s|%-5s|%.2s|%.*s]", "ab", "ab", "abcdef", 3, "abcdef"), "[   ab|ab   |ab|abc]"},
        {win32::format("%S", u"\U0001F600\u00e9"), "\U0001F600\u00e9"},
        {win32::format("%ld|%lu|%lx", int32_t(-7), uint32_t(7), uint32_t(0xdeadbeef)), "-7|7|deadbeef"},
        {win32::format("%lld|%I64d|%I64u", big, big, uint64_t(18446744073709551615ull)),
         "-9223372036854775808|-9223372036854775808|18446744073709551615"},
        {win32::format("%zu|%Iu", size_t(12), size_t(13)), "12|13"},
        {win32::format("100%% %s", static_cast<const char*>(nullptr)), "100% (null)"},
        {win32::format("%S", static_cast<const char16_t*>(nullptr)), "(null)"},
        {win32::format("a%nb%d", static_cast<int*>(nullptr), 3), "ab3"},
        {win32::format("%q %y"), "%q %y"},
        {win32::format("(%u/%u @%2u:%02u:%02u)", 5u, 1u, 7u, 3u, 9u), "(5/1 @ 7:03:09)"},
        {win32::format("%c%C|%5c", 'a', u'\u00e9', 'z'), "a\u00e9|    z"},
        {win32::format("%*d|%-*d|%+d|%05d", 5, 42, 4, 1, 3, -42), "   42|1   |+3|-0042"},
        {win32::format("%.3f|%g", 3.14159, 0.5), "3.142|0.5"},
        {win32::format("%hd|%hhu", 70000, 300), "4464|44"},
        {win32::format("trailing %"), "trailing %"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    // Pointers print at full width, two hex digits for each byte, so a small value such as 0x1234
    // still takes 16 characters in a 64-bit build.
    EXPECT_EQ(win32::format("%p", reinterpret_cast<void*>(0x1234)).size(), 2 * sizeof(void*));
}

// In a wide format the plain letters swap meaning: %s and %c take wide arguments, %S and %C narrow
// ones. %hs and %ls keep their width in both kinds of format, so they suit code that must not
// depend on the format's own type.
TEST(WindowsFormat, WideConversions) {
    EXPECT_EQ(win32::format(u"%s|%S|%hs|%ls", u"w", "n", "n2", u"w2"), u"w|n|n2|w2");
    // The blank before the hour comes from %2u padding 9 to two places, not from the format text;
    // %02u turns 5 into 05.
    EXPECT_EQ(win32::format(u"(%u/%u/%u @%2u:%02u:%02u) (%s)= ", 12u, 31u, 2024u, 9u, 5u, 0u, u"drivegate.exe"),
              u"(12/31/2024 @ 9:05:00) (drivegate.exe)= ");
    EXPECT_EQ(win32::format(u"%c%C", u'\u20ac', 'x'), u"\u20acx");
    // This character is a surrogate pair in UTF-16, and both units must come through.
    EXPECT_EQ(win32::format(u"%s", u"\U0001F600"), u"\U0001F600");
    // A null format gives empty text instead of being read.
    EXPECT_EQ(win32::format(static_cast<const char16_t*>(nullptr)), u"");
}

TEST(IniFile, SectionsNamesAndValues) {
    win32::IniFile ini;
    // The text mixes line endings, comment lines, blanks around names and a line before the first
    // section. The commented Initialize = 3 must not replace 16, and the password line is split at
    // its first equals sign, so the later "=" and ";" stay in the value.
    ini.parse("top = level\n"
              "# comment = no\n"
              "[Service]\r\n"
              "  Initialize = 16  \n"
              "; Initialize = 3\n"
              "Hex=0x20\n"
              "Word = twelve\n"
              "Empty =\n"
              "no equals sign\n"
              "[ User alice ]\n"
              "Password = a = b ; kept\n");
    // Entries ahead of the first header belong to the section with the empty name.
    EXPECT_EQ(ini.get("", "top"), "level");
    EXPECT_EQ(ini.get("SERVICE", "initialize"), "16");
    EXPECT_EQ(ini.get_number("Service", "Initialize", -1), 16);
    EXPECT_EQ(ini.get_number("Service", "Hex", -1), 32);
    // Text that is no number, an empty value and a missing name fall back to the caller's default.
    // The three defaults differ, so a result cannot be mistaken for that of another lookup.
    EXPECT_EQ(ini.get_number("Service", "Word", -1), -1);
    EXPECT_EQ(ini.get_number("Service", "Empty", -2), -2);
    EXPECT_EQ(ini.get_number("Service", "Missing", -3), -3);
    EXPECT_EQ(ini.get("Service", "Empty"), "");
    EXPECT_EQ(ini.get("user ALICE", "password"), "a = b ; kept");
    EXPECT_TRUE(ini.has_section("User Alice"));
    EXPECT_FALSE(ini.has_section("User bob"));
    // Names come back in file order with their original spelling, although lookups ignore case.
    // Comments and the line without an equals sign add no name.
    EXPECT_EQ(ini.names("Service"), (std::vector<std::string>{"Initialize", "Hex", "Word", "Empty"}));
    EXPECT_FALSE(ini.load("/nonexistent/settings.ini"));
}

class PlatformCalls : public logon_test::LogonMachine {
protected:
    // Replaces the whole settings file, so nothing carries over: the Bind = 1355 of one step is
    // gone once the [Names] text is written, and the next bind succeeds.
    void directory(const std::string& text) { write_file(root_.path() + "/directory/directory.ini", text); }
};

TEST_F(PlatformCalls, DirectoryBindAndCrack) {
    HANDLE h = nullptr;
    EXPECT_EQ(DsBindW(nullptr, nullptr, &h), DWORD(RPC_S_SERVER_UNAVAILABLE));  // no directory: no domain
    EXPECT_EQ(h, nullptr);

    directory("[Service]\nBind = 1355\n");
    // The Bind number is handed back unchanged as the result of DsBindW, which lets a test choose
    // the failure.
    EXPECT_EQ(DsBindW(nullptr, nullptr, &h), 1355u);

    // An entry maps a principal name to an account, or forces a status: carol's status:3 comes
    // back as DS_NAME_ERROR_NOT_UNIQUE.
    directory("[Names]\nalice@corp.example.com = CORP\\alice\ncarol@corp.example.com = status:3\n");
    ASSERT_EQ(DsBindW(nullptr, nullptr, &h), DWORD(ERROR_SUCCESS));
    struct Case {
        const char16_t* name;
        DS_NAME_FORMAT offered;
        DWORD status;
        const char16_t* account;
        const char16_t* domain;
    } cases[] = {
        {u"alice@corp.example.com", DS_USER_PRINCIPAL_NAME, DS_NAME_NO_ERROR, u"CORP\\alice", u"corp.example.com"},
        {u"ALICE@Corp.Example.com", DS_USER_PRINCIPAL_NAME, DS_NAME_NO_ERROR, u"CORP\\alice", u"Corp.Example.com"},
        {u"bob@corp.example.com", DS_USER_PRINCIPAL_NAME, DS_NAME_ERROR_NOT_FOUND, nullptr, nullptr},
        {u"carol@corp.example.com", DS_USER_PRINCIPAL_NAME, DS_NAME_ERROR_NOT_UNIQUE, nullptr, nullptr},
        {u"no-at-sign", DS_USER_PRINCIPAL_NAME, DS_NAME_ERROR_NO_SYNTACTICAL_MAPPING, nullptr, nullptr},
        {u"CORP\\alice", DS_NT4_ACCOUNT_NAME, DS_NAME_ERROR_NO_MAPPING, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        PDS_NAME_RESULTW result = nullptr;
        const LPCWSTR names[] = {c.name};
        // The call succeeds even for a name that cannot be resolved; the failure is in the item's
        // own status. Callers therefore have to check both.
        ASSERT_EQ(DsCrackNamesW(h, DS_NAME_NO_FLAGS, c.offered, DS_NT4_ACCOUNT_NAME, 1, names, &result),
                  DWORD(ERROR_SUCCESS));
        // Must stop the test on a wrong count, because the lines below read item 0.
        ASSERT_EQ(result->cItems, 1u);
        EXPECT_EQ(result->rItems[0].status, c.status) << win32::to_utf8(c.name);
        if (c.account) {
            EXPECT_EQ(std::u16string(result->rItems[0].pName), c.account);
            EXPECT_EQ(std::u16string(result->rItems[0].pDomain), c.domain);
        } else {
            EXPECT_EQ(result->rItems[0].pName, nullptr);
        }
        // The name and domain strings belong to the result, so they are compared before it is
        // freed, and it is freed in this round because the next one starts with a new pointer.
        DsFreeNameResultW(result);
    }
    PDS_NAME_RESULTW result = nullptr;
    const LPCWSTR names[] = {u"alice@corp.example.com"};
    EXPECT_EQ(DsCrackNamesW(nullptr, 0, DS_USER_PRINCIPAL_NAME, DS_NT4_ACCOUNT_NAME, 1, names, &result),
              DWORD(ERROR_INVALID_PARAMETER));
    // Unbinding takes the handle's address and sets it to null, so the second call below sees a
    // null handle and is refused.
    EXPECT_EQ(DsUnBindW(&h), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(DsUnBindW(&h), DWORD(ERROR_INVALID_PARAMETER));
    // Freeing a null result must do no harm, as cleanup code may run after a failed call.
    DsFreeNameResultW(nullptr);
}

TEST_F(PlatformCalls, DirectoryMisbehaves) {
    // Items = 2 makes the directory answer one name with two items while Crack = 0 keeps the call
    // successful. It gives callers a reason to check the count and not just the return code.
    directory("[Service]\nItems = 2\nCrack = 0\n[Names]\na@b.c = B\\a\n");
    HANDLE h = nullptr;
    ASSERT_EQ(DsBindW(nullptr, nullptr, &h), DWORD(ERROR_SUCCESS));
    const LPCWSTR names[] = {u"a@b.c"};
    PDS_NAME_RESULTW result = nullptr;
    ASSERT_EQ(DsCrackNamesW(h, 0, DS_USER_PRINCIPAL_NAME, DS_NT4_ACCOUNT_NAME, 1, names, &result), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(result->cItems, 2u);
    DsFreeNameResultW(result);
    DsUnBindW(&h);

    directory("[Service]\nCrack = 8\n");
    ASSERT_EQ(DsBindW(nullptr, nullptr, &h), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(DsCrackNamesW(h, 0, DS_USER_PRINCIPAL_NAME, DS_NT4_ACCOUNT_NAME, 1, names, &result), 8u);
    // The pointer still held the result freed above. A failing call has to overwrite it with null,
    // or a caller that frees on its error path would free the same block twice.
    EXPECT_EQ(result, nullptr);
    DsUnBindW(&h);
}

TEST_F(PlatformCalls, ServiceStatus) {
    // A manager on another machine is refused; a null machine name means the local one.
    EXPECT_EQ(OpenSCManagerW(u"\\\\OTHER", nullptr, SC_MANAGER_CONNECT), nullptr);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(OpenServiceW(manager, u"Tcpip", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip";
    // Creating the service's registry key is what makes the service exist: the same OpenServiceW
    // call failed just before. With no State value the service counts as stopped.
    set_value(HKEY_LOCAL_MACHINE, key, u"Start", REG_DWORD, {1, 0, 0, 0});
    SC_HANDLE service = OpenServiceW(manager, u"Tcpip", SERVICE_QUERY_STATUS);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    // State is read at query time, so the handle opened earlier sees the change. The little-endian
    // bytes give 4, which is SERVICE_RUNNING.
    set_value(HKEY_LOCAL_MACHINE, key, u"State", REG_DWORD, {4, 0, 0, 0});
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_TRUE(CloseServiceHandle(service));
    // A closed handle must be refused, for a query here and for a second close of the manager
    // below.
    EXPECT_FALSE(QueryServiceStatus(service, &status));
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_FALSE(CloseServiceHandle(manager));
}

TEST_F(PlatformCalls, LibraryStringTable) {
    install_module("promptres.dll");
    HMODULE m = LoadLibraryW(u"C:\\WINDOWS\\system32\\promptres.dll");
    ASSERT_NE(m, nullptr);
    char16_t buf[1024];
    // These are the string ids that the console prompt class maps its messages to, so a text
    // missing from the library shows up here by its id.
    for (UINT id : {4039u, 2u, 3u, 4u, 6u, 7u, 2456u, 2458u, 133u, 2453u, 2454u, 2449u}) {
        EXPECT_GT(LoadStringW(m, id, buf, 1024), 0) << id;
    }
    // The count leaves out the closing zero: "Access denied." is 14 characters.
    EXPECT_EQ(LoadStringW(m, 2, buf, 1024), 14);
    EXPECT_EQ(std::u16string(buf), u"Access denied.");
    // The size counts the closing zero, so 7 leaves room for 6 characters.
    EXPECT_EQ(LoadStringW(m, 2, buf, 7), 6);  // cut to the buffer
    EXPECT_EQ(std::u16string(buf), u"Access");
    EXPECT_EQ(LoadStringW(m, 5, buf, 1024), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // The buffer still held "Access" from the call before; a failed load has to empty it so that
    // old text is not shown as the new message.
    EXPECT_EQ(buf[0], u'\0');
    EXPECT_EQ(LoadStringW(nullptr, 2, buf, 1024), 0);
    EXPECT_EQ(LoadStringW(m, 2, nullptr, 1024), 0);

    // Entries in the settings file replace the library's own texts, here with the module already
    // loaded, and <missing> makes an id behave as if the library lacked it.
    write_ini("promptres.ini", "[Strings]\n2 = Zugriff verweigert.\n133 = <missing>\n");
    EXPECT_EQ(LoadStringW(m, 2, buf, 1024), 19);
    EXPECT_EQ(std::u16string(buf), u"Zugriff verweigert.");
    EXPECT_EQ(LoadStringW(m, 133, buf, 1024), 0);
    FreeLibrary(m);
}

TEST_F(PlatformCalls, EachLibraryIsItsOwnModule) {
    // The tools load several libraries one after the other (authcore, then credbroker); each must
    // come back as itself, whether the one before is still loaded or was freed.
    install_module("promptres.dll");
    install_module("loadpolicy.dll");
    install_module("credbroker.dll");
    HMODULE messages = LoadLibraryW(u"C:\\WINDOWS\\system32\\promptres.dll");
    HMODULE policy = LoadLibraryW(u"C:\\WINDOWS\\system32\\loadpolicy.dll");
    ASSERT_NE(messages, nullptr);
    ASSERT_NE(policy, nullptr);
    EXPECT_NE(messages, policy);
    EXPECT_NE(GetProcAddress(policy, "ShouldStop"), nullptr);
    // The string table export belongs to the message library. Finding it here would mean that the
    // first module had been returned for the second path.
    EXPECT_EQ(GetProcAddress(policy, kStringTableExport), nullptr);
    FreeLibrary(policy);
    FreeLibrary(messages);
    HMODULE broker = LoadLibraryW(u"C:\\WINDOWS\\system32\\credbroker.dll");
    ASSERT_NE(broker, nullptr);
    EXPECT_NE(GetProcAddress(broker, "Factory"), nullptr);
    EXPECT_EQ(GetProcAddress(broker, "ShouldStop"), nullptr);
    HMODULE again = LoadLibraryW(u"C:\\WINDOWS\\system32\\credbroker.dll");
    EXPECT_EQ(again, broker);  // the same file is the same module
    // The second load returned the same handle but counts as a load of its own, so it takes two
    // frees to balance the two loads.
    FreeLibrary(again);
    FreeLibrary(broker);
}

TEST_F(PlatformCalls, ModuleBaseName) {
    char16_t name[MAX_PATH];
    // A null module asks for the program itself. The result is the length without the closing
    // zero.
    const DWORD n = GetModuleBaseNameW(GetCurrentProcess(), nullptr, name, MAX_PATH);
    EXPECT_EQ(std::u16string(name, n), u"ntclient_platform_calls_test");
    // Five places hold four characters and the closing zero, so the name is cut to "ntcl".
    EXPECT_EQ(GetModuleBaseNameW(GetCurrentProcess(), nullptr, name, 5), 4u);
    EXPECT_EQ(std::u16string(name), u"ntcl");
    char narrow[MAX_PATH];
    EXPECT_EQ(GetModuleBaseNameA(GetCurrentProcess(), nullptr, narrow, MAX_PATH), n);
    // A made-up process handle gives length 0 and sets the last error.
    EXPECT_EQ(GetModuleBaseNameW(win32::make_handle(12345), nullptr, name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(PlatformCalls, LibraryFileCheck) {
    // Puts the library under another name in C:\Agent and keeps the host path, which chmod and
    // chown need.
    const std::string lib = install_module("loadpolicy.dll", "C:\\Agent", "check.dll");
    // The mode is applied to the installed library even where the path names something else. 0775
    // adds write permission for the group and 0757 for others, and either is enough for a refusal.
    // Paths that are not absolute fail as not found, even though a file of that name exists in the
    // folder. The error column is compared for refused rows alone.
    struct Case {
        const char* what;
        mode_t mode;
        std::string path;
        bool trusted;
        DWORD error;
    } cases[] = {
        {"owner's file, 0755", 0755, "C:\\Agent\\check.dll", true, 0},
        {"host path", 0755, lib, true, 0},
        {"group-writable", 0775, "C:\\Agent\\check.dll", false, ERROR_ACCESS_DENIED},
        {"writable by others", 0757, "C:\\Agent\\check.dll", false, ERROR_ACCESS_DENIED},
        {"bare name", 0755, "check.dll", false, ERROR_MOD_NOT_FOUND},
        {"relative path", 0755, "Agent\\check.dll", false, ERROR_MOD_NOT_FOUND},
        {"missing file", 0755, "C:\\Agent\\none.dll", false, ERROR_MOD_NOT_FOUND},
        {"a folder", 0755, "C:\\Agent", false, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        chmod(lib.c_str(), c.mode);
        // Clears the error left by the row before, so a refusal has to set its own.
        SetLastError(0);
        EXPECT_EQ(win32::library_file_trusted(c.path), c.trusted) << c.what;
        if (!c.trusted) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    }
    // Puts back the mode that was accepted in the first row, so that the refusal after the change
    // of owner comes from the ownership.
    chmod(lib.c_str(), 0755);
    if (geteuid() == 0) {  // only root can give a file to another user
        ASSERT_EQ(chown(lib.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(win32::library_file_trusted("C:\\Agent\\check.dll"));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
}

}  // namespace
