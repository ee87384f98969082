// The verified library loader: its search list, its checks and reports, the code-sign log, the
// load policy, the COM server check and the network check.
#include "ntclient/src/clntsrc/library_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ntclient/src/clntsrc/network_check.h"
#include "ntclient/src/clntsrc/sign_log.h"
#include "platform/win32/eventlog.h"
#include "platform/win32/library.h"
#include "platform/win32/systime.h"
#include "tests/ntclient/logon_fixture.h"
#include "tests/platform/hostile_files.h"

namespace {

using logon_test::read_file;
using logon_test::set_string;
using logon_test::set_value;
using logon_test::utf16_bytes;

// Drives a library loader that looks for a file in an ordered list of directories, refuses copies
// with a foreign owner or with write access for group or others, and loads the first good one.
// Tests place modules on a simulated machine, set the search list and switches in its registry,
// call the loader and read back the module's path, the code-sign log and the event log. Refused
// files raise events, while files missing during the search leave a log line. A policy library
// decides about COM servers that fail the check. Steps within a test share that machine and build
// on each other.
constexpr char kProgram[] = "ntclient_library_loader_test";

class Loader : public logon_test::LogonMachine {
protected:
    // The text is stored as given, so the caller supplies the zeros between and after the entries;
    // logon_test::multi builds such a list.
    void search_paths(const std::u16string& multi) {
        set_value(HKEY_LOCAL_MACHINE, kCompanyKey, kLibrarySearchPathsValue, REG_MULTI_SZ, utf16_bytes(multi));
    }
    void sign_log_on() { set_string(HKEY_LOCAL_MACHINE, kCompanyKey, kSignLogValue, u"1"); }
    std::string sign_log_path() { return host("C:\\WINDOWS\\Temp\\ZorCodeSign.log"); }
    std::string sign_log() { return read_file(sign_log_path()); }
    // The Windows path of a loaded module.
    std::string loaded_from(HMODULE m) {
        char16_t name[MAX_PATH];
        DWORD n = GetModuleFileNameW(m, name, MAX_PATH);
        return win32::to_utf8(std::u16string_view(name, n));
    }
    std::vector<win32::EventRecord> events() { return win32::read_event_log(); }
    bool has_line(const std::string& text, const std::string& message) {
        // A log line reads "(time) (program)= text". Searching with ")= " in front ties the
        // message to the start of that text, and messages given with "\n" are tied to its end as
        // well.
        return text.find(std::string(")= ") + message) != std::string::npos;
    }
};

// Semicolons and zeros both separate entries, and an empty entry ends the list: C:\a;;D:\b gives
// C:\a alone, and a leading semicolon gives nothing. The rows with zeros inside pass an explicit
// length (11 and 7), because a plain literal would stop at the first zero.
TEST(SplitPathList, EntriesUntilAnEmptyOne) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> entries;
    } cases[] = {
        {u"C:\\a;D:\\b", {u"C:\\a", u"D:\\b"}},
        {u"C:\\a;D:\\b;", {u"C:\\a", u"D:\\b"}},
        {u"C:\\a;;D:\\b", {u"C:\\a"}},
        {u";C:\\a", {}},
        {std::u16string(u"C:\\a\0D:\\b\0\0", 11), {u"C:\\a", u"D:\\b"}},
        {std::u16string(u"C:\\a\0;x", 7), {u"C:\\a"}},
        {u"", {}},
        {u"single", {u"single"}},
    };
    for (const Case& c : cases) {
        // An entry already in the list shows that SplitPathList appends and does not clear its
        // output.
        std::vector<std::u16string> list = {u"kept"};
        SplitPathList(c.text, list);
        std::vector<std::u16string> expected = {u"kept"};
        expected.insert(expected.end(), c.entries.begin(), c.entries.end());
        EXPECT_EQ(list, expected) << win32::to_utf8(c.text);
    }
}

TEST_F(Loader, SearchListFromTheRegistryThenTheSystem) {
    // Without a registry value the list still has the two system directories, system32 first.
    EXPECT_EQ(LibrarySearchList(), (std::vector<std::u16string>{u"C:\\WINDOWS\\system32", u"C:\\WINDOWS"}));
    search_paths(logon_test::multi({u"C:\\Agent\\bin", u"D:\\lib"}));
    EXPECT_EQ(LibrarySearchList(), (std::vector<std::u16string>{u"C:\\Agent\\bin", u"D:\\lib", u"C:\\WINDOWS\\system32",
                                                                u"C:\\WINDOWS"}));
    search_paths(logon_test::multi({u"C:\\A", u"", u"C:\\B"}));  // an empty entry ends the list
    EXPECT_EQ(LibrarySearchList(), (std::vector<std::u16string>{u"C:\\A", u"C:\\WINDOWS\\system32", u"C:\\WINDOWS"}));
    set_string(HKEY_LOCAL_MACHINE, kCompanyKey, kLibrarySearchPathsValue, u"C:\\Agent\\bin");  // REG_SZ: ignored
    EXPECT_EQ(LibrarySearchList(), (std::vector<std::u16string>{u"C:\\WINDOWS\\system32", u"C:\\WINDOWS"}));
}

TEST_F(Loader, FirstDirectoryThatHoldsAGoodFileWins) {
    sign_log_on();
    // Both copies are good, so their order in the search list decides which one loads.
    install_module("credbroker.dll", "C:\\Agent\\bin");
    install_module("credbroker.dll", "C:\\WINDOWS\\system32");
    search_paths(logon_test::multi({u"C:\\Agent\\bin"}));
    HMODULE m = QuickLoadLibrary(u"credbroker.dll", kClientEventSource);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(loaded_from(m), "C:\\Agent\\bin\\credbroker.dll");
    EXPECT_NE(GetProcAddress(m, "Factory"), nullptr);
    FreeLibrary(m);

    const std::string log = sign_log();
    // The hour may be padded with a space in place of a leading zero, hence [ \d]; the first two
    // parts of the date have one or two digits.
    const std::regex line(R"(\(\d{1,2}/\d{1,2}/\d{4} @[ \d]\d:\d\d:\d\d\) \()" + std::string(kProgram) + R"(\)= .*)");
    std::istringstream in(log);
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    // The search ends with the first good file: lines about the system32 copy would raise this
    // count.
    EXPECT_EQ(lines, 4);
    EXPECT_TRUE(has_line(log, "QuickLoadLibrary = credbroker.dll\n"));
    EXPECT_TRUE(has_line(log, "QuickLoadLibraryAbs = C:\\Agent\\bin\\credbroker.dll\n"));
    EXPECT_TRUE(has_line(log, "QuickIsSignedDll = C:\\Agent\\bin\\credbroker.dll, Quorvid ver\n"));
    EXPECT_TRUE(has_line(log, "QuickLoadLibrary loading from C:\\Agent\\bin\\credbroker.dll\n"));
    struct stat st;
    ASSERT_EQ(stat(sign_log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(events().empty());
}

TEST_F(Loader, RefusedFilesAreReportedAndSkipped) {
    sign_log_on();
    install_module("credbroker.dll", "C:\\Agent\\bin", "", 0775);  // group-writable
    install_module("credbroker.dll", "C:\\Agent\\other", "", 0757);  // writable by others
    install_module("credbroker.dll", "C:\\WINDOWS\\system32");
    search_paths(logon_test::multi({u"C:\\Agent\\bin", u"C:\\Agent\\other"}));
    HMODULE m = QuickLoadLibrary(u"credbroker.dll", kClientEventSource);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(loaded_from(m), "C:\\WINDOWS\\system32\\credbroker.dll");
    FreeLibrary(m);

    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    const char* refused[] = {"C:\\Agent\\bin\\credbroker.dll", "C:\\Agent\\other\\credbroker.dll"};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ev[i].source, "QELCLIENT");
        EXPECT_EQ(ev[i].type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(ev[i].category, kLoadEventCategory);
        EXPECT_EQ(ev[i].id, kEventSignatureFailed);
        EXPECT_EQ(ev[i].strings, (std::vector<std::string>{kProgram, refused[i]}));
    }
    const std::string log = sign_log();
    EXPECT_TRUE(has_line(log, "**QuickIsSignedDll failed for = C:\\Agent\\bin\\credbroker.dll **\n"));
    EXPECT_TRUE(has_line(log, "**Verificatin failed, reject loading library operation for = "
                              "C:\\Agent\\bin\\credbroker.dll **\n"));
}

TEST_F(Loader, ForeignOwnedFileIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const std::string lib = install_module("credbroker.dll");
    ASSERT_EQ(chown(lib.c_str(), 65534, 65534), 0);
    EXPECT_EQ(QuickLoadLibrary(u"credbroker.dll", nullptr), nullptr);
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].id, kEventSignatureFailed);
    // No source was passed and no product name is set, which selects the default name.
    EXPECT_EQ(ev[0].source, "Zor Passvane");
}

TEST_F(Loader, NoBareNamesAndNoPathSearch) {
    sign_log_on();
    // Copies where a search along the working directory or "Path" would find them.
    const std::string elsewhere = install_module("credbroker.dll", "C:\\Elsewhere");
    // The working directory belongs to the whole process, so it is saved here and restored before
    // later steps and tests.
    const std::string cwd = logon_test::fs::current_path().string();
    ASSERT_EQ(chdir(logon_test::fs::path(elsewhere).parent_path().c_str()), 0);
    SetEnvironmentVariableW(u"Path", u"C:\\Elsewhere");
    EXPECT_EQ(QuickLoadLibrary(u"credbroker.dll", nullptr), nullptr);
    // The Abs form does no search of its own and refuses a name without a directory.
    EXPECT_EQ(QuickLoadLibraryAbs(u"credbroker.dll", nullptr), nullptr);
    SetEnvironmentVariableW(u"Path", nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    // A full name loads as it is.
    HMODULE m = QuickLoadLibrary(u"C:\\Elsewhere\\credbroker.dll", nullptr);
    EXPECT_NE(m, nullptr);
    if (m) FreeLibrary(m);
    // A null name is refused and still logged, as "(null)".
    EXPECT_EQ(QuickLoadLibrary(nullptr, nullptr), nullptr);
    EXPECT_TRUE(has_line(sign_log(), "**Missing file = C:\\WINDOWS\\system32\\credbroker.dll **\n"));
    EXPECT_TRUE(has_line(sign_log(), "QuickLoadLibrary = (null)\n"));
}

// A folder, a FIFO or a link to /dev/zero in a library's place does not open as a file: it is
// passed over at once as a missing file, without an event, and the next directory's copy loads.
TEST_F(Loader, WhatIsNoFileIsPassedOverAsMissing) {
    alarm(60);  // a check that waited on the FIFO would never come back
    sign_log_on();
    install_module("credbroker.dll", "C:\\WINDOWS");
    // system32 comes before C:\WINDOWS in the search list, so the odd entry is met first and the
    // good copy after it.
    const std::string place = system_dir() + "/credbroker.dll";
    for (const auto& [what, kind] : hostile::kKinds) {
        if (kind == hostile::Kind::oversized) continue;  // a regular file, refused by its content
        SCOPED_TRACE(what);
        ASSERT_TRUE(hostile::make(kind, place));
        // Each kind produces the same message, so the search below starts where the log ended
        // before this load.
        const size_t log_before = sign_log().size();
        HMODULE m = QuickLoadLibrary(u"credbroker.dll", kClientEventSource);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(loaded_from(m), "C:\\WINDOWS\\credbroker.dll");
        FreeLibrary(m);
        EXPECT_TRUE(has_line(sign_log().substr(log_before),
                             "**Missing file = C:\\WINDOWS\\system32\\credbroker.dll **\n"));
        EXPECT_TRUE(hostile::still_there(kind, place));
        hostile::remove(place);
    }
    EXPECT_TRUE(events().empty());
    // Cancels the timer, which would otherwise kill the process during a later test.
    alarm(0);
}

TEST_F(Loader, SignLogOnlyWhenSwitchedOnAndNeverThroughALink) {
    install_module("promptres.dll");
    // The empty text stands for a value that was never set, so it has to come first; the others
    // are set and still leave logging off.
    for (const char16_t* off : {u"", u"0", u"zero"}) {
        if (*off) set_string(HKEY_LOCAL_MACHINE, kCompanyKey, kSignLogValue, off);
        HMODULE m = QuickLoadLibrary(u"promptres.dll", nullptr);
        ASSERT_NE(m, nullptr);
        FreeLibrary(m);
        EXPECT_FALSE(logon_test::fs::exists(sign_log_path())) << win32::to_utf8(off);
    }
    const std::string victim = root_.path() + "/victim.txt";
    logon_test::write_file(victim, "untouched\n");
    // This works because no log was written above: symlink fails when the name already exists.
    ASSERT_EQ(symlink(victim.c_str(), sign_log_path().c_str()), 0);
    sign_log_on();
    WriteSignLog(u"through a link %s", u"x");
    EXPECT_EQ(read_file(victim), "untouched\n");
}

TEST_F(Loader, EventSourceFromTheProductName) {
    // Rows work on one registry value, and the missing one has to be first since nothing deletes
    // it. The name has to be a REG_SZ, so the expandable Acme falls back to the default; a name
    // with Pallister in it, here in upper case, becomes QELCLIENT.
    struct Case {
        const char* what;
        DWORD type;
        std::u16string value;
        std::string source;
    } cases[] = {
        {"missing", REG_NONE, u"", "Zor Passvane"},
        {"not a string", REG_DWORD, u"", "Zor Passvane"},
        {"expandable string", REG_EXPAND_SZ, u"Acme", "Zor Passvane"},
        {"the Pallister product", REG_SZ, u"zor PALLISTER for windows", "QELCLIENT"},
        {"another product", REG_SZ, u"Acme Guard", "Acme Guard"},
    };
    for (const Case& c : cases) {
        if (c.type == REG_DWORD) set_value(HKEY_LOCAL_MACHINE, kCompanyKey, kMainProductNameValue, REG_DWORD, {1, 0, 0, 0});
        else if (c.type != REG_NONE) set_value(HKEY_LOCAL_MACHINE, kCompanyKey, kMainProductNameValue, c.type, utf16_bytes(c.value));
        ReportLoadEvent(kEventComServerMissing, u"C:\\x.dll", nullptr);
        auto ev = events();
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.back().source, c.source) << c.what;
        EXPECT_EQ(ev.back().id, kEventComServerMissing);
    }
    // A source given by the caller wins over the product name, which is still Acme Guard at this
    // point.
    ReportLoadEvent(kEventSignatureFailed, u"C:\\y.dll", u"Own Source");
    EXPECT_EQ(events().back().source, "Own Source");
    EXPECT_EQ(events().back().strings, (std::vector<std::string>{kProgram, "C:\\y.dll"}));
}

TEST_F(Loader, LoadPolicy) {
    sign_log_on();
    // True means stop, and it is the answer whenever the policy cannot be asked: no directory, no
    // library, no setting, a refused file or a library without ShouldStop.
    EXPECT_TRUE(AskLoadPolicy(u"no directory to ask"));
    search_paths(logon_test::multi({u"C:\\Agent\\bin"}));
    EXPECT_TRUE(AskLoadPolicy(u"no library to ask"));
    install_module("loadpolicy.dll", "C:\\Agent\\bin");
    EXPECT_TRUE(AskLoadPolicy(u"stops by default"));
    write_ini("loadpolicy.ini", "[Policy]\nStop = 0\n");
    EXPECT_FALSE(AskLoadPolicy(u"go on"));
    write_ini("loadpolicy.ini", "[Policy]\nStop = 1\n");
    EXPECT_TRUE(AskLoadPolicy(u"stop"));
    EXPECT_TRUE(has_line(sign_log(), "***** go on *****\n"));

    // With Stop = 0 a policy that was loaded would answer false, so the true below has to come
    // from the refusal.
    write_ini("loadpolicy.ini", "[Policy]\nStop = 0\n");
    chmod(host("C:\\Agent\\bin\\loadpolicy.dll").c_str(), 0775);
    EXPECT_TRUE(AskLoadPolicy(u"policy library refused"));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].id, kEventSignatureFailed);
    EXPECT_TRUE(has_line(sign_log(), "*** QuickIsSignedDll failed for = C:\\Agent\\bin\\loadpolicy.dll ***\n"));

    install_module("promptres.dll", "C:\\Agent\\bin", "loadpolicy.dll");  // a library without ShouldStop
    EXPECT_TRUE(AskLoadPolicy(u"no ShouldStop"));
}

TEST_F(Loader, ComServerCheck) {
    const std::u16string clsid = u"{12345678-1234-1234-1234-123456789ABC}";
    const std::u16string key = u"Software\\Classes\\CLSID\\" + clsid + u"\\InprocServer32";
    EXPECT_FALSE(CheckComServerSigned(clsid.c_str()));  // not registered
    EXPECT_FALSE(CheckComServerSigned(nullptr));

    search_paths(logon_test::multi({u"C:\\Policy"}));
    install_module("loadpolicy.dll", "C:\\Policy");
    install_module("promptres.dll", "C:\\Servers", "server.dll");
    set_string(HKEY_LOCAL_MACHINE, key, u"", u"C:\\Servers\\server.dll");
    // The policy library is installed without a setting and would stop, so true here shows that a
    // good server passes without its answer.
    EXPECT_TRUE(CheckComServerSigned(clsid.c_str()));
    EXPECT_TRUE(events().empty());

    chmod(host("C:\\Servers\\server.dll").c_str(), 0777);
    // From here the server fails its check and the policy decides: Stop = 1 gives false, Stop = 0
    // gives true. Either way the failure is reported, hence two events.
    write_ini("loadpolicy.ini", "[Policy]\nStop = 1\n");
    EXPECT_FALSE(CheckComServerSigned(clsid.c_str()));
    write_ini("loadpolicy.ini", "[Policy]\nStop = 0\n");
    EXPECT_TRUE(CheckComServerSigned(clsid.c_str()));
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].id, kEventSignatureFailed);

    // A server file that is gone also passes while the policy is still at Stop = 0, but it is
    // reported under its own event id.
    set_string(HKEY_LOCAL_MACHINE, key, u"", u"C:\\Servers\\gone.dll");
    EXPECT_TRUE(CheckComServerSigned(clsid.c_str()));
    ASSERT_EQ(events().size(), 3u);
    EXPECT_EQ(events()[2].id, kEventComServerMissing);
    EXPECT_EQ(events()[2].strings, (std::vector<std::string>{kProgram, "C:\\Servers\\gone.dll"}));
}

TEST_F(Loader, NetworkCheck) {
    win32::set_sleep_scale(0.001);
    EXPECT_EQ(checkNetworkActive(), 0);
    EXPECT_EQ(WaitForNetwork(3), 0);
    // The four bytes are a little-endian DWORD of value 4. With it the check returns 1, and
    // without the value 0.
    set_value(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Tcpip", u"State", REG_DWORD, {4, 0, 0, 0});
    EXPECT_EQ(checkNetworkActive(), 1);
    EXPECT_EQ(WaitForNetwork(1), 1);
    // A wait of zero or less returns 0 even though the check itself reports 1.
    EXPECT_EQ(WaitForNetwork(0), 0);
    EXPECT_EQ(WaitForNetwork(-4), 0);
    win32::set_sleep_scale(-1);
    EXPECT_NE(trace().find("Entering checkNetworkActive()"), std::string::npos);
    EXPECT_NE(trace().find("Leaving checkNetworkActive(), return code: 1"), std::string::npos);
}

}  // namespace
