// Host, unique id and name routines on an emulated machine: this node from the server record,
// whether a host is this machine, canonical names through the hosts file (the system resolver is
// off), and name validation by the install language in the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/host/host_names.h"
#include "hostenroll/serverlayout/install_info.h"
#include "platform/win32/windows.h"
#include "tests/platform/temp_root.h"
#include "tests/qvtrig/hlc_driver.h"

namespace {

using namespace hlctest;

// Drives the host, id and name routines through 4GL-style argument vectors against one emulated
// machine whose registry, hosts file and configuration record sit under a temporary root. The
// environment object builds that machine before the first test. The fixture then removes the
// record, drops the cached configuration and redefines the variables the routines write to. Tests
// steer the routines through the record, the install language and the hosts file, and read results
// back from the variable table. The routines keep cached values, so a change to the record or
// language has to be followed by the matching reset, as the two static helpers do.
std::unique_ptr<TempAgentRoot> g_root;

// The server layout is built once per program, so the machine is set up once for all tests.
class Machine : public ::testing::Environment {
public:
    // A failed ASSERT here leaves the function at once, and GoogleTest then runs none of the
    // tests, so they can't report misleading failures on a half-built machine.
    void SetUp() override {
        g_root = std::make_unique<TempAgentRoot>();
        ASSERT_TRUE(win32::ensure_machine());
        // With the system resolver off, a name such as nosuchhost fails the same way on whatever
        // network the tests run in.
        win32::set_system_resolver(false);
        // This has to name the same directory as record_path(): C:\Zor\Corvane is c/Zor/Corvane
        // under the root.
        const char location[] = "C:\\Zor\\Corvane";
        ASSERT_EQ(QVWriteRegistryValue(kQVInstallInfoKey, "Location", location, REG_SZ), 1);
        // An ofstream creates no directories, so data must exist before a test can put a record
        // there.
        std::filesystem::create_directories(g_root->path() + "/c/Zor/Corvane/data");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the first lookup. On a hosts line the full name comes first and the aliases follow,
        // which is why looking up loopback yields loopback.example.
        std::ofstream(g_root->path() + "/c/WINDOWS/system32/drivers/etc/hosts")
            << "127.0.0.1   loopback.example loopback\n"
               "10.9.9.9    faraway.example faraway\n";
    }
    void TearDown() override {
        // The resolver switch is process-wide, so it is put back for whatever runs after this
        // environment.
        win32::set_system_resolver(true);
        g_root.reset();
    }
};
// GoogleTest takes ownership of the object, so nothing here deletes it. The initialiser runs
// before main, which registers the environment before the tests start.
const auto* const g_machine = ::testing::AddGlobalTestEnvironment(new Machine);

// Built on demand because g_root is null until the environment has been set up; a constant
// initialised at program start would dereference that null pointer.
std::string record_path() { return g_root->path() + "/c/Zor/Corvane/data/qvconf.rec"; }

class HostRoutines : public HlcTest {
protected:
    void SetUp() override {
        // The base set-up resets the runtime, so it must run before the variables below are
        // defined.
        HlcTest::SetUp();
        // Removing a file that isn't there is no error, so the first test passes through here as
        // well. The cache is dropped afterwards, or a record read by an earlier test could still
        // answer.
        std::filesystem::remove(record_path());
        QVResetConfigCache();
        // The statuses and results expected below are 0 or greater, so a -1 that survives a call
        // shows that the routine didn't write its variable.
        HlcRuntimeDefineInteger("iStatus", -1);
        HlcRuntimeDefineInteger("iResult", -1);
        HlcRuntimeDefineInteger("iMode", 0);
        HlcRuntimeDefineInteger("iTrusted", -1);
        HlcRuntimeDefineCharacter("cName", "");
        HlcRuntimeDefineCharacter("cAddress", "");
    }
    // A server record whose this-node slot holds the name and address.
    static void write_this_node(const char* name, const char* address, int32_t trusted) {
        // Value initialisation zeroes the other slots, leaving this node as the one entry with a
        // name and address.
        QVConfigRecord record{};
        record.version = kQVConfigVersion;
        record.trusted = trusted;
        std::strcpy(record.server_name[QV_SLOT_THIS_NODE], name);
        in_addr a{};
        inet_pton(AF_INET, address, &a);
        record.server_addr[QV_SLOT_THIS_NODE] = a.s_addr;
        int error_number = 0;
        // An ASSERT in a helper leaves just the helper: the failure is recorded, but the calling
        // test carries on.
        ASSERT_EQ(QVWriteServerConfigRecord(record, &error_number), 0);
        QVResetConfigCache();
    }
    static void set_language(const char* language) {
        ASSERT_EQ(QVWriteRegistryValue(kQVInstallInfoKey, "Language", language, REG_SZ), 1);
        // The language type is remembered between calls, so without this reset the next check
        // would still use the previous row's language.
        HlcResetLanguageType();
    }
};

// Walks through three states of the record: absent (18), too short (19) and complete (0). The call
// itself returns 0 in all three, so the outcome has to be read from iStatus, and on failure cName
// carries the message instead of a host.
TEST_F(HostRoutines, ThisHostFromTheServerRecord) {
    const std::vector<std::string> call_this = {"iQVGetThisHost", "iStatus", "cName", "cAddress", "iTrusted"};
    EXPECT_EQ(call(call_this), 0);
    EXPECT_EQ(integer("iStatus"), 18);
    EXPECT_EQ(text("cName"), "Returning bad fopen.");

    // Five bytes open without trouble but can't fill a record, which moves the failure from the
    // open to the read.
    std::ofstream(record_path()) << "short";
    QVResetConfigCache();
    EXPECT_EQ(call(call_this), 0);
    EXPECT_EQ(integer("iStatus"), 19);
    EXPECT_EQ(text("cName"), "Returning bad fread.");

    write_this_node("thisnode.example", "10.3.3.3", 1);
    EXPECT_EQ(call(call_this), 0);
    EXPECT_EQ(integer("iStatus"), 0);
    EXPECT_EQ(text("cName"), "thisnode.example");
    EXPECT_EQ(text("cAddress"), "10.3.3.3");
    EXPECT_EQ(integer("iTrusted"), 1);
}

// The record holds the alias loopback while the summary reports loopback.example, so the node's
// name goes through the hosts file on its way out.
TEST_F(HostRoutines, SummaryHostsComeFromTheRecordsNode) {
    write_this_node("loopback", "127.0.0.1", 0);
    // Host names have a cache of their own, apart from the record cache that write_this_node()
    // drops. It is cleared here and again at the end so that names don't pass from one test to
    // another.
    QVResetConfigHostNameCache();
    HlcInitLogSummary("ignored in mode 0");
    HlcRuntimeDefineLogical("lDue");
    HlcRuntimeDefineInteger("iCount", 0);
    HlcRuntimeDefineInteger("iPid", 0);
    HlcRuntimeDefineCharacter("cHost2", "");
    // QVNow() is evaluated before the constructor installs the fake clock, so this is real time
    // plus 13 hours, past the 12-hour default interval.
    ScopedClock clock(QVNow() + 13 * 3600);
    ASSERT_EQ(call({"iQVIsLogFilteringSummaryTime", "lDue", "iCount", "iPid", "cName", "cHost2"}), 0);
    EXPECT_EQ(integer("lDue"), 1);
    EXPECT_EQ(text("cName"), "loopback.example");
    EXPECT_EQ(text("cHost2"), "loopback.example");
    QVResetConfigHostNameCache();
}

TEST_F(HostRoutines, OnHostByAddressOrName) {
    const struct {
        int32_t mode;
        const char* host;
        const char* address;
        int32_t result;
    } cases[] = {
        {0, "", "127.0.0.1", 0},       {0, "", "192.0.2.1", 1},        {0, "", "not an address", 1},
        {0, "", "", 1},                {1, "loopback", "", 0},         {1, "faraway", "127.0.0.1", 1},
        {1, "nosuchhost", "", 1},      {1, "127.0.0.1", "", 0},        {1, "127.0.0.256", "", 1},
    };
    for (const auto& c : cases) {
        HlcRuntimeDefineInteger("iMode", c.mode);
        EXPECT_EQ(call({"iQVOnHost", "iResult", "iMode", c.host, c.address}), 0) << c.host << c.address;
        EXPECT_EQ(integer("iResult"), c.result) << c.mode << " " << c.host << " " << c.address;
    }
    // The third argument makes the variable unknown. An unknown or undefined mode fails the call
    // itself with -1, unlike a host that merely doesn't match.
    HlcRuntimeDefineInteger("iMode", 0, true);
    EXPECT_EQ(call({"iQVOnHost", "iResult", "iMode", "", "127.0.0.1"}), -1);
    EXPECT_EQ(call({"iQVOnHost", "iResult", "iNoMode", "", "127.0.0.1"}), -1);
}

// Status 1 is a missing argument, 2 a blank host, 3 an output variable that is undefined or not a
// character one, and 4 a name that can't be resolved.
TEST_F(HostRoutines, CanonicalHostNameStatuses) {
    const struct {
        std::vector<std::string> elements;
        int32_t status;
        const char* name;
    } cases[] = {
        {{"x", "iStatus", "loopback", "cName"}, 0, "loopback.example"},
        {{"x", "iStatus", "loopback"}, 1, ""},
        {{"x", "iStatus", "", "cName"}, 2, ""},
        {{"x", "iStatus", "loopback", "cMissing"}, 3, ""},
        {{"x", "iStatus", "nosuchhost", "cName"}, 4, ""},
        {{"x", "iStatus", "loopback", "iTrusted"}, 3, ""},
    };
    for (const auto& c : cases) {
        HlcRuntimeDefineCharacter("cName", "");
        EXPECT_EQ(call_direct(errQVGetCanonicalHostName, c.elements), 0);
        EXPECT_EQ(integer("iStatus"), c.status) << c.elements[2];
        EXPECT_EQ(text("cName"), c.name);
    }
    // With no status variable to write to, the problem surfaces as a runtime message, and the
    // return value is still 0.
    EXPECT_EQ(call_direct(errQVGetCanonicalHostName, {"x", "iNone", "loopback", "cName"}), 0);
    EXPECT_EQ(HlcRuntimeMessages().back(), "prordi failed accessing iNone");
}

TEST_F(HostRoutines, UniqueIdIsStoredAndWritten) {
    HlcRuntimeDefineInteger("iId", 0);
    EXPECT_EQ(call({"errQVHLCGetUniqueID", "-42", "iId"}), 0);
    EXPECT_EQ(integer("iId"), -42);
    EXPECT_EQ(HlcGetUniqueId(), -42);
    // The output variable doesn't exist, so the call returns 1, yet the id has already changed to
    // 17: storing it doesn't depend on the write succeeding.
    EXPECT_EQ(call({"errQVHLCGetUniqueID", "17", "iMissing"}), 1);
    EXPECT_EQ(HlcGetUniqueId(), 17);
}

// Trailing blanks fail for French, English and Japanese but pass for Korean. In Shift-JIS, 0xb1
// and 0xb2 are complete single-byte characters, whereas 0x82 needs a trail byte, so alone at the
// end it is refused.
TEST_F(HostRoutines, ValidNamesByInstallLanguage) {
    const std::string sjis_pair = "\x82\xa0";       // a lead byte and a trail byte
    const std::string sjis_broken = "a\x82\x21z";  // a lead byte followed by a byte below 0x40
    const struct {
        const char* language;
        std::string text;
        int result;
    } cases[] = {
        {"French", "nom ", -1},       {"French", " nom", 0},        {"french", "nom", 0},
        {"English", "a\tb", -1},      {"English", "?x", -1},        {"English", "", 0},
        {"", "plain", 0},             {"Korean", " any\t", 0},      {"ALL_VALID", "\x01", 0},
        {"Klingon", "plain", -1},     {"Japanese", sjis_pair, 0},   {"Japanese", sjis_broken, -1},
        {"Japanese", "\xb1\xb2", 0},  {"Japanese", "ab ", -1},      {"Japanese", "\x82", -1},
    };
    for (const auto& c : cases) {
        set_language(c.language);
        HlcRuntimeClearMessages();
        EXPECT_EQ(call({"errCheckValidName", c.text, "site"}), c.result) << c.language << " [" << c.text << "]";
        if (c.result != 0) {
            ASSERT_EQ(HlcRuntimeMessages().size(), 1u);
            // The message quotes the text as it was passed in, not a cleaned form.
            EXPECT_EQ(HlcRuntimeMessages()[0], "TRIGERROR: site: Invalid string: \"" + c.text + "\".");
        }
    }
}

// Unwanted characters at the start and end are dropped, and those inside become a space. In
// "a\x82\x21z " the broken lead byte turns into a space, '!' stays and the last blank goes, giving
// "a !z".
TEST_F(HostRoutines, ValidationCleansTheText) {
    const struct {
        const char* language;
        const char* text;
        const char* cleaned;
    } cases[] = {
        {"English", "?\t\x01name\tx\x02y  ", "name x y"},
        {"English", "ok", "ok"},
        {"Japanese", "\x82\x21z", "!z"},
        {"Japanese", "a\x82\x21z ", "a !z"},
    };
    for (const auto& c : cases) {
        set_language(c.language);
        // The routine edits its argument in place, so it gets a writable copy instead of the
        // literal.
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "%s", c.text);
        // The result is 1 when the text was already clean and 0 when it had to be changed.
        EXPECT_EQ(HlcValidateName("label", buffer, 0), std::strcmp(c.text, c.cleaned) == 0 ? 1 : 0) << c.text;
        EXPECT_STREQ(buffer, c.cleaned);
    }
}

TEST_F(HostRoutines, LongNamesAreCutNotOverrun) {
    set_language("English");
    EXPECT_EQ(call({"errCheckValidName", std::string(1000, 'n'), "label"}), 0);
    // The trailing blank is character 1001, beyond the cut, so it can't cause the refusal that
    // "nom " gets above.
    EXPECT_EQ(call({"errCheckValidName", std::string(1000, 'n') + " ", "label"}), 0)
        << "only the first 255 characters are looked at";
}

// The maximum counts characters, not bytes: the four bytes 82 a0 82 a0 are two Japanese
// characters, which fit a maximum of 2 but not 1. Report "0" suppresses the message while lValid
// still becomes 0.
TEST_F(HostRoutines, NameCheckCodesAndMessages) {
    const struct {
        const char* language;
        std::vector<std::string> elements;  // label, text, maximum, report [, latin-1 only]
        int32_t valid;
        const char* message;                // null: none shown
    } cases[] = {
        {"English", {"user name", "bob", "10", "1"}, 1, nullptr},
        {"English", {"user name", "", "10", "1"}, 0, "ERROR: the user name is blank."},
        {"English", {"user name", "bobby", "3", "1"}, 0, "ERROR: the user name is too longblank."},
        {"English", {"user name", "?bob", "10", "1"}, 0, "ERROR: the user name contains invalid characters."},
        {"English", {"user name", "b\x01", "10", "1"}, 0,
         "ERROR: the user name contains invalid ISO LATIN-1 Characters."},
        {"English", {"user name", "b\x01", "10", "0"}, 0, nullptr},
        {"Japanese", {"site", "\x82\x21", "10", "1"}, 0, "ERROR: the site contains invalid Japanese characters."},
        {"Japanese", {"site", "\x82\xa0\x82\xa0", "2", "1"}, 1, nullptr},
        {"Japanese", {"site", "\x82\xa0\x82\xa0", "1", "1"}, 0, "ERROR: the site is too longblank."},
        {"Japanese", {"site", "\x80", "5", "1"}, 0, "ERROR: the site contains invalid characters."},
        {"Korean", {"site", "\x01", "1", "1"}, 1, nullptr},
        {"Klingon", {"site", "x", "5", "1"}, 0, "ERROR: language type is not specified."},
        {"Klingon", {"site", "", "5", "1", "1"}, 1, nullptr},
    };
    for (const auto& c : cases) {
        set_language(c.language);
        HlcRuntimeDefineLogical("lValid", false);
        HlcRuntimeClearMessages();
        std::vector<std::string> elements = {"errQVCheckName"};
        // The first four values go before the output variable and the optional fifth after it,
        // which is the order the routine reads them in.
        elements.insert(elements.end(), c.elements.begin(), c.elements.begin() + 4);
        elements.push_back("lValid");
        if (c.elements.size() == 5) elements.push_back(c.elements[4]);
        EXPECT_EQ(call_direct(errQVCheckName, elements), 0);
        EXPECT_EQ(integer("lValid"), c.valid) << c.language << " [" << c.elements[1] << "]";
        if (c.message)
            EXPECT_EQ(HlcRuntimeMessages(), std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(HlcRuntimeMessages().empty());
    }
}

// The length limits what is examined. "ab c" with 3 is checked as "ab " and fails for its trailing
// space, while "ab@" with 2 is checked as "ab" and passes. A length of 0, or one beyond the end of
// the text, is accepted.
TEST_F(HostRoutines, CharacterStringCheck) {
    const struct {
        const char* text;
        const char* length;
        int result;
        const char* logged;
    } cases[] = {
        {"abc", "3", 0, nullptr},           {"abc", "0", 0, nullptr},
        {" abc", "4", -1, "leading or trailing spaces"},
        {"ab c", "3", -1, "leading or trailing spaces"},
        {"a@b", "3", -1, "invalid character"},
        {"a\tb", "3", -1, "invalid character"},
        {"ab@", "2", 0, nullptr},           {"ab", "40", 0, nullptr},
    };
    HlcSetLogCallback(capture_log, 0);
    for (const auto& c : cases) {
        // Cleared for each row, so the single line expected below belongs to this call.
        logged().clear();
        EXPECT_EQ(call_direct(errValCharString, {"errValCharString", c.text, c.length}), c.result) << c.text;
        if (c.logged) {
            ASSERT_EQ(logged().size(), 1u);
            EXPECT_NE(logged()[0].find(c.logged), std::string::npos) << logged()[0];
        }
    }
}

}  // namespace
