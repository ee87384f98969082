// The logon core: the logon record's setters, the user-name forms with UPN resolution through the
// directory and the UPNMap cache, the logon-session values, and authenticateUser against every
// answer the credbroker stand-in can give.
#include "ntclient/src/QuorvidAuthenticator/zor_app_logon.h"

#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cryptocore/tokencode/tcode_classic.h"
#include "ntclient/src/QuorvidAuthenticator/logon_session_info.h"
#include "ntclient/src/QuorvidAuthenticator/upn_resolver.h"
#include "ntclient/src/clntsrc/registry_helpers.h"
#include "platform/win32/eventlog.h"
#include "tests/ntclient/logon_fixture.h"

namespace {

using logon_test::set_string;
using logon_test::set_value;
using logon_test::utf16_bytes;

std::u16string u(const std::string& s) { return win32::to_utf16(s); }

TEST(LogonRecord, SettersKeepTheirLimits) {
    ZorAppLogon logon;
    EXPECT_EQ(std::u16string(logon.getUser()), u"");
    EXPECT_EQ(std::u16string(logon.getPassword()), u"");
    // The limit counts characters without the terminator. The password, for one, takes 253 and
    // refuses 254.
    struct Setter {
        const char* what;
        int (ZorAppLogon::*set)(LPCWSTR, unsigned);
        LPCWSTR (ZorAppLogon::*get)() const;
        unsigned limit;
    } setters[] = {
        {"user", &ZorAppLogon::setUser, &ZorAppLogon::getUser, 63},
        {"domain", &ZorAppLogon::setDomain, &ZorAppLogon::getDomain, 507},
        {"passcode", &ZorAppLogon::setPasscode, &ZorAppLogon::getPasscode, 253},
        {"password", &ZorAppLogon::setPassword, &ZorAppLogon::getPassword, 253},
    };
    for (const Setter& s : setters) {
        const std::u16string longest(s.limit, u'x');
        EXPECT_EQ((logon.*s.set)(longest.c_str(), s.limit), 0) << s.what;
        EXPECT_EQ(std::u16string((logon.*s.get)()), longest) << s.what;
        const std::u16string too_long(s.limit + 1, u'y');
        EXPECT_EQ((logon.*s.set)(too_long.c_str(), s.limit + 1), -1) << s.what;
        EXPECT_EQ(std::u16string((logon.*s.get)()), longest) << s.what << ": a refused text changes nothing";
        EXPECT_EQ((logon.*s.set)(nullptr, 3), -1) << s.what;
        // The length cuts the text: 3 of "abcdef" stores "abc". It is an upper bound, so "ab" with
        // 6 stores two characters.
        EXPECT_EQ((logon.*s.set)(u"abcdef", 3), 0) << s.what;
        EXPECT_EQ(std::u16string((logon.*s.get)()), u"abc") << s.what;
        EXPECT_EQ((logon.*s.set)(u"ab", 6), 0) << s.what;  // stops at the terminator
        EXPECT_EQ(std::u16string((logon.*s.get)()), u"ab") << s.what;
    }
    logon.setPassword(u"secret", 6);
    logon.wipePassword();
    // Goes through the whole buffer, since a check that stopped at the first zero would pass after
    // clearing one character.
    for (unsigned i = 0; i < ZorAppLogon::kPasswordChars; ++i) ASSERT_EQ(logon.getPassword()[i], u'\0');
}

TEST(UserNameForms, DetectionAndSplit) {
    EXPECT_TRUE(CP__HasUsernameUPN(u"alice@corp"));
    EXPECT_FALSE(CP__HasUsernameUPN(u"CORP\\alice"));
    EXPECT_TRUE(CP__HasUsernameDomain(u"CORP\\alice"));
    EXPECT_FALSE(CP__HasUsernameDomain(u"alice"));
    // The first backslash splits the name: a\b\c gives domain a and user b\c. Without one the
    // whole text is the user and the domain is empty.
    struct Case {
        std::u16string account, user, domain;
    } cases[] = {
        {u"CORP\\alice", u"alice", u"CORP"}, {u"CORP\\", u"", u"CORP"},   {u"\\alice", u"alice", u""},
        {u"a\\b\\c", u"b\\c", u"a"},         {u"alice", u"alice", u""},
    };
    for (const Case& c : cases) {
        // Both outputs start with text, so a part that comes out empty shows that it was
        // overwritten and not left alone.
        std::u16string user = u"old", domain = u"old";
        SplitDomainUser(c.account, user, domain);
        EXPECT_EQ(user, c.user) << win32::to_utf8(c.account);
        EXPECT_EQ(domain, c.domain) << win32::to_utf8(c.account);
    }
}

class LogonCore : public logon_test::LogonMachine {
protected:
    void session(const char16_t* name, const std::u16string& value) {
        set_string(HKEY_CURRENT_USER, kVolatileEnvironmentKey, name, value);
    }
    void directory(const std::string& text) { logon_test::write_file(root_.path() + "/directory/directory.ini", text); }
    void cache(const std::u16string& upn, DWORD type, const std::vector<BYTE>& data) {
        set_value(HKEY_LOCAL_MACHINE, kUpnMapKey, upn, type, data);
    }
    // The cached account of a UPN, or "<none>".
    std::u16string cached(const std::u16string& upn) {
        HKEY k;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpnMapKey, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return u"<none>";
        char16_t buf[300] = {};
        // Two bytes are held back, so the last character of the zeroed buffer stays a terminator
        // even when the stored value has none.
        DWORD size = sizeof buf - 2;
        LONG rc = RegQueryValueExW(k, upn.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? std::u16string(buf) : u"<none>";
    }
};

TEST_F(LogonCore, PlainAndDomainNames) {
    // Mode decides what happens to a plain name: 0 refuses it with -1, and 1 takes the session's
    // domain, then the DNS domain when that is empty or missing, then an empty one. A part that is
    // too long gives -104 and leaves both names empty. Session domains are limited in bytes with
    // their terminator: 126 characters take 254 bytes and pass, 127 take 256 and fail.
    struct Case {
        const char* what;
        std::u16string name;
        int mode;
        std::u16string user_domain, dns_domain;  // session values; "-" leaves them out
        int result;
        std::u16string user, domain;
    } cases[] = {
        {"DOMAIN\\user", u"CORP\\alice", 0, u"-", u"-", 0, u"alice", u"CORP"},
        {"ends with the backslash", u"CORP\\", 1, u"-", u"-", 0, u"", u"CORP"},
        {"plain name, run-as mode", u"alice", 0, u"SESSION", u"-", -1, u"", u""},
        {"plain name, session domain", u"alice", 1, u"SESSION", u"dns.example.com", 0, u"alice", u"SESSION"},
        {"session domain empty", u"alice", 1, u"", u"dns.example.com", 0, u"alice", u"dns.example.com"},
        {"session domain missing", u"alice", 1, u"-", u"dns.example.com", 0, u"alice", u"dns.example.com"},
        {"no session values", u"alice", 1, u"-", u"-", 0, u"alice", u""},
        {"session domain of 254 bytes", u"alice", 1, std::u16string(126, u'd'), u"-", 0, u"alice",
         std::u16string(126, u'd')},
        {"session domain of 256 bytes", u"alice", 1, std::u16string(127, u'd'), u"-", -104, u"", u""},
        {"DNS domain of 256 bytes", u"alice", 1, u"", std::u16string(127, u'd'), -104, u"", u""},
        {"user of 31", u"CORP\\" + std::u16string(31, u'u'), 0, u"-", u"-", 0, std::u16string(31, u'u'), u"CORP"},
        {"user of 32", u"CORP\\" + std::u16string(32, u'u'), 0, u"-", u"-", -104, u"", u""},
        {"plain user of 32", std::u16string(32, u'u'), 1, u"S", u"-", -104, u"", u""},
        {"domain of 253", std::u16string(253, u'd') + u"\\alice", 0, u"-", u"-", 0, u"alice", std::u16string(253, u'd')},
        {"domain of 254", std::u16string(254, u'd') + u"\\alice", 0, u"-", u"-", -104, u"", u""},
    };
    for (const Case& c : cases) {
        // Values from the previous row would answer for a row that leaves them out, so they are
        // deleted first. A key that does not open has nothing to delete.
        HKEY k;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kVolatileEnvironmentKey, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
            RegDeleteValueW(k, kUserDomainValue);
            RegDeleteValueW(k, kUserDnsDomainValue);
            RegCloseKey(k);
        }
        // A missing value and an empty one are separate cases, so "-" skips the write and ""
        // stores an empty string.
        if (c.user_domain != u"-") session(kUserDomainValue, c.user_domain);
        if (c.dns_domain != u"-") session(kUserDnsDomainValue, c.dns_domain);
        ZorAppLogon logon;
        // A name set beforehand shows that initName clears the record even where it fails.
        logon.setUser(u"previous", 8);
        EXPECT_EQ(logon.initName(c.name.c_str(), c.mode), c.result) << c.what;
        EXPECT_EQ(std::u16string(logon.getUser()), c.user) << c.what;
        EXPECT_EQ(std::u16string(logon.getDomain()), c.domain) << c.what;
    }
    const std::string t = trace();
    EXPECT_NE(t.find("CP__HasUsernameDomain domain name get is :CORP"), std::string::npos);
    EXPECT_NE(t.find("getting domain name from registry"), std::string::npos);
    EXPECT_NE(t.find("ZorAppLogon::initName() exited, dwStatus=-104"), std::string::npos);
}

TEST_F(LogonCore, UpnThroughTheDirectory) {
    directory("[Names]\nalice@corp.example.com = CORP\\alice\n");
    ZorAppLogon logon;
    ASSERT_EQ(logon.initName(u"alice@corp.example.com", 1), 0);
    EXPECT_EQ(std::u16string(logon.getUser()), u"alice");
    EXPECT_EQ(std::u16string(logon.getDomain()), u"CORP");
    EXPECT_EQ(cached(u"alice@corp.example.com"), u"CORP\\alice");  // the answer is cached
    EXPECT_NE(trace().find("CP__HasUsernameUPN domain name get is :CORP"), std::string::npos);

    // The directory goes away: the cache answers the same.
    logon_test::fs::remove(root_.path() + "/directory/directory.ini");
    // A new record is used, so the answer has to come from the entry cached above. Mode 0, which
    // refuses plain names, accepts a UPN.
    ZorAppLogon again;
    ASSERT_EQ(again.initName(u"alice@corp.example.com", 0), 0);
    EXPECT_EQ(std::u16string(again.getUser()), u"alice");
    EXPECT_EQ(std::u16string(again.getDomain()), u"CORP");
    EXPECT_NE(trace().find("Failed to bind with error: 1722"), std::string::npos);
}

TEST_F(LogonCore, UpnUnknownToTheDirectoryLeavesTheCache) {
    directory("[Names]\n");
    // The cache holds a usable account, but a directory that answers and does not know the name
    // overrules it: the entry is deleted and the names stay empty. When the directory cannot be
    // reached, the cache is used instead.
    cache(u"gone@corp.example.com", REG_SZ, utf16_bytes(u"CORP\\gone"));
    ZorAppLogon logon;
    // initName returns 0 even though nothing was resolved; a caller sees it by the empty user and
    // domain.
    EXPECT_EQ(logon.initName(u"gone@corp.example.com", 1), 0);
    EXPECT_EQ(std::u16string(logon.getUser()), u"");
    EXPECT_EQ(std::u16string(logon.getDomain()), u"");
    EXPECT_EQ(cached(u"gone@corp.example.com"), u"<none>");
}

TEST_F(LogonCore, UpnFromTheCache) {
    struct Case {
        const char* what;
        std::string directory;  // "" : none, the directory cannot be asked
        DWORD type;
        std::vector<BYTE> value;  // empty: no cache value
        std::u16string user, domain;
        std::string traced;
    } cases[] = {
        {"account name", "", REG_SZ, utf16_bytes(u"CORP\\bob"), u"bob", u"CORP", ""},
        {"domain only", "", REG_SZ, utf16_bytes(u"corp"), u"bob", u"corp", ""},
        {"directory item fails", "[Names]\nbob@corp.example.com = status:3\n", REG_SZ, utf16_bytes(u"CORP\\bob"), u"bob",
         u"CORP", ""},
        {"directory gives two items", "[Service]\nItems = 2\n[Names]\nbob@corp.example.com = X\\y\n", REG_SZ,
         utf16_bytes(u"CORP\\bob"), u"bob", u"CORP", "Failed to get back enough converted names, received 2"},
        {"directory cannot crack", "[Service]\nCrack = 1722\n", REG_SZ, utf16_bytes(u"CORP\\bob"), u"bob", u"CORP",
         "Failed to crack names with error: 1722"},
        {"expandable string", "", REG_EXPAND_SZ, utf16_bytes(u"CORP\\bob"), u"bob", u"CORP",
         "Unexpected data type: REG_EXPAND_SZ"},
        {"not a string", "", REG_BINARY, utf16_bytes(u"CORP\\bob"), u"", u"", "Unexpected data type: REG_BINARY"},
        {"a 64-bit number", "", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, u"", u"", "Unexpected data type: REG_UNKNOWN"},
        {"no terminator", "", REG_SZ, utf16_bytes(u"CORP\\bob", false), u"bob", u"CORP", ""},
        {"larger than the buffer", "", REG_SZ, utf16_bytes(std::u16string(300, u'c')), u"", u"",
         "Cannot determine domain from UPN: error 234"},
        {"no value", "", REG_NONE, {}, u"", u"", "Cannot determine domain from UPN: error 2"},
    };
    for (const Case& c : cases) {
        // Directory and cache key are both removed, so a row cannot be answered by what an earlier
        // one left.
        logon_test::fs::remove_all(root_.path() + "/directory");
        if (!c.directory.empty()) directory(c.directory);
        RegDeleteTree(HKEY_LOCAL_MACHINE, kUpnMapKey);
        // The key is made even for a row without a value, so that the failure comes from reading
        // the value and not from opening the key.
        if (!c.value.empty()) cache(u"bob@corp.example.com", c.type, c.value);
        else UpnCacheCreateKey();
        testing::internal::CaptureStderr();
        ZorAppLogon logon;
        EXPECT_EQ(logon.initName(u"bob@corp.example.com", 1), 0) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::u16string(logon.getUser()), c.user) << c.what;
        EXPECT_EQ(std::u16string(logon.getDomain()), c.domain) << c.what;
        if (!c.traced.empty()) {
            EXPECT_NE(trace().find(c.traced), std::string::npos) << c.what;
        }
        // True for the row of 300 characters alone: with the terminator that makes 301 characters
        // or 602 bytes, the numbers in the message. Other rows must write nothing to standard
        // error.
        if (c.value.size() > 520) {
            EXPECT_EQ(err, "ERROR_MORE_DATA: need 602 bytes; 301 TCHARS\n") << c.what;
        }
        else EXPECT_EQ(err, "") << c.what;
    }
    EXPECT_NE(trace().find("RegQueryValueEx(): error 2"), std::string::npos);
}

TEST_F(LogonCore, CacheKeyMissing) {
    std::u16string user = u"x", domain = u"y";
    // The trace names RegOpenKeyEx here and RegQueryValueEx when the key exists without the value,
    // which tells the two failures apart.
    EXPECT_EQ(CrackUpnFromCache(u"bob@corp.example.com", user, domain), kUpnNotCached);
    EXPECT_NE(trace().find("RegOpenKeyEx(): error 2"), std::string::npos);
    // The directory's answer is cached even when the key has to be made first.
    directory("[Names]\nbob@corp.example.com = CORP\\bob\n");
    EXPECT_EQ(CrackUpnWithDirectory(u"bob@corp.example.com", user, domain), kUpnResolved);
    EXPECT_EQ(cached(u"bob@corp.example.com"), u"CORP\\bob");
}

TEST_F(LogonCore, SessionValues) {
    LogonSessionInfo info;
    EXPECT_EQ(info.loadAll(), LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(info.logonType, 0u);
    EXPECT_EQ(info.tokenUser[0], u'\0');

    const std::u16string user = u"alice", domain = u"CORP", serial = u"000123456789";
    // std::copy writes no terminator; the strings end at the zeros that follow in the arrays.
    std::copy(user.begin(), user.end(), info.tokenUser.begin());
    std::copy(domain.begin(), domain.end(), info.userDomain.begin());
    std::copy(serial.begin(), serial.end(), info.tokenSerial.begin());
    info.logonType = 3;
    ASSERT_EQ(info.storeAll(), LONG(ERROR_SUCCESS));

    // A second object has none of the values set above, so what it holds after loading came from
    // the registry.
    LogonSessionInfo read;
    ASSERT_EQ(read.loadAll(), LONG(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(read.tokenUser.data()), user);
    EXPECT_EQ(std::u16string(read.userDomain.data()), domain);
    EXPECT_EQ(std::u16string(read.tokenSerial.data()), serial);
    EXPECT_EQ(read.logonType, 3u);
    // The size is in bytes with the terminator: five characters and a zero make 6 units of 2
    // bytes.
    EXPECT_EQ(read.tokenUserSize, 12u);

    // A start value other than those stored shows that a failed read leaves the output alone. The
    // registry value has four bytes like a DWORD, so its type is the reason for the refusal.
    DWORD type = 9;
    set_value(HKEY_CURRENT_USER, kVolatileEnvironmentKey, kLogonTypeValue, REG_BINARY, {0, 0, 0, 0});
    EXPECT_NE(read.getLogonType(&type), LONG(ERROR_SUCCESS));
    EXPECT_EQ(type, 9u);
    ASSERT_EQ(read.setLogonType(HKEY_CURRENT_USER, kWindowsLogonType), LONG(ERROR_SUCCESS));
    EXPECT_EQ(read.getLogonType(&type), LONG(ERROR_SUCCESS));
    EXPECT_EQ(type, kWindowsLogonType);

    // A value that does not fit its buffer with a terminator.
    ASSERT_EQ(read.setTokenSerial(u"0123456789ABCDEF"), LONG(ERROR_SUCCESS));  // 34 bytes
    // 16 units are 32 bytes, two short of the 34 the stored serial needs with its terminator. The
    // call reports the needed size through bytes.
    char16_t buf[16];
    DWORD bytes = sizeof buf;
    EXPECT_EQ(read.getTokenSerial(buf, &bytes), LONG(ERROR_MORE_DATA));
    EXPECT_EQ(bytes, 34u);
    // These 32 bytes would fill the buffer exactly and leave no room for the missing terminator,
    // so the read is refused just the same.
    set_value(HKEY_CURRENT_USER, kVolatileEnvironmentKey, kTokenSerialValue, REG_SZ,
              utf16_bytes(u"0123456789ABCDEF", false));  // 32 bytes, no terminator
    // The failed call changed this to 34, so the true buffer size has to be set again.
    bytes = sizeof buf;
    EXPECT_EQ(read.getTokenSerial(buf, &bytes), LONG(ERROR_MORE_DATA));
    EXPECT_EQ(buf[0], u'\0');
}

// One answer of the credbroker stand-in and what authenticateUser makes of it.
struct AuthCase {
    const char* what;
    std::string service;       // [Service] lines of credbroker.ini
    std::string user_section;  // the [User alice] lines; "" for no such user
    std::string passcode;      // what the user typed; "<token>" for PIN and the token's current code
    // The number tells how far the call came: -100 no usable service, -101 initialization failed,
    // -102 the service rejected the logon, -103 the credential could not be fetched or stored.
    int result;
    std::string password;      // the password stored afterwards
    std::string traced;
};

// This text goes into the ini file for the service, and token_passcode holds the same key as
// bytes. Both have to change together, or the computed code is rejected.
constexpr char kTokenKey[] = "0123456789abcdef";

class Authenticate : public LogonCore, public testing::WithParamInterface<AuthCase> {
protected:
    std::string token_passcode(const std::string& pin) {
        uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
        char code[16] = {};
        // The code is computed from the current time, so this has to run shortly before
        // authenticateUser.
        EXPECT_EQ(tcode_classic_code_at(code, int64_t(::time(nullptr)), key, 6, 60, 0), 0);
        return pin + code;
    }
};

TEST_P(Authenticate, ServiceAnswers) {
    const AuthCase& c = GetParam();
    install_module("credbroker.dll");
    std::string ini = "[Service]\n" + c.service + "\n";
    if (!c.user_section.empty()) ini += "[User alice]\n" + c.user_section + "\n";
    write_ini("credbroker.ini", ini);
    secret("Pw-Winter-7781");
    secret("pc-Kx93vQ");
    secret("zqx7");

    ZorAppLogon logon;
    ASSERT_EQ(logon.initName(u"CORP\\alice", 0), 0);
    const std::string passcode = c.passcode == "<token>" ? secret(token_passcode("zqx7")) : c.passcode;
    logon.setPasscode(u(passcode).c_str(), unsigned(u(passcode).size()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(logon.authenticateUser(), c.result);
    keep_output("stderr", testing::internal::GetCapturedStderr());
    EXPECT_EQ(win32::to_utf8(win32::view(logon.getPassword())), c.password);
    if (!c.traced.empty()) {
        EXPECT_NE(trace().find(c.traced), std::string::npos) << trace();
    }
    // A call that ended earlier, while loading or initializing the service, is left out, as it may
    // not have reached the user name yet.
    if (c.result == 0 || c.result <= kLogonPasscodeRejected) {
        EXPECT_NE(trace().find("szNameBuf: alice"), std::string::npos);
    }
}

const std::string kAlice = "Domain = CORP\nPassword = Pw-Winter-7781\nPIN = zqx7\nTokenKey = " +
                           std::string(kTokenKey) + "\n";
const std::string kFixed = "Passcode = pc-Kx93vQ\nPassword = Pw-Winter-7781\n";

INSTANTIATE_TEST_SUITE_P(
    Statuses, Authenticate,
    testing::Values(
        AuthCase{"fixed passcode", "", kFixed, "pc-Kx93vQ", 0, "Pw-Winter-7781", "ZorAppLogon::logonUser() exited, dwStatus=0"},
        AuthCase{"PIN and token code", "", kAlice, "<token>", 0, "Pw-Winter-7781", "Authentication successful, status: 0"},
        AuthCase{"wrong token code", "", kAlice, "zqx7000000", -102, "", "Authentication failed, status: 1"},
        AuthCase{"wrong passcode", "", kFixed, "pc-Kx93vQQ", -102, "", "Authentication failed, status: 1"},
        AuthCase{"unknown user", "", "", "pc-Kx93vQ", -102, "", "Authentication failed, status: 2"},
        AuthCase{"other domain", "", "Domain = ELSEWHERE\n" + kFixed, "pc-Kx93vQ", -102, "",
                 "Authentication failed, status: 2"},
        AuthCase{"service refuses everything", "Authenticate = 7", kFixed, "pc-Kx93vQ", -102, "",
                 "Authentication failed, status: 7"},
        AuthCase{"already initialized", "Initialize = 16", kFixed, "pc-Kx93vQ", -101, "",
                 "Fatal Error - Authentication Framework already initialized!"},
        AuthCase{"initialization fails", "Initialize = 5", kFixed, "pc-Kx93vQ", -101, "", "Auth Service initialize failed!"},
        AuthCase{"no service object", "Factory = none", kFixed, "pc-Kx93vQ", -100, "", "Unable to get class from factory."},
        AuthCase{"no size for the credential", "Credential = refuse", kFixed, "pc-Kx93vQ", -103, "",
                 "authenticateUser:  failed to get credential"},
        AuthCase{"second call fails", "Credential = fail-second", kFixed, "pc-Kx93vQ", -103, "",
                 "authenticateUser:  failed to get credential"},
        AuthCase{"size too small for the fields", "Credential = short-size", kFixed, "pc-Kx93vQ", -103, "",
                 "credential size 20 refused"},
        AuthCase{"characters outside the buffer", "Credential = outside-buffer", kFixed, "pc-Kx93vQ", -103, "",
                 "credential buffer does not hold its fields"},
        AuthCase{"count beyond the buffer", "Credential = long-count", kFixed, "pc-Kx93vQ", -103, "",
                 "credential buffer does not hold its fields"},
        AuthCase{"password of 253 characters", "", "Passcode = pc-Kx93vQ\nPassword = " + std::string(253, 'p'),
                 "pc-Kx93vQ", 0, std::string(253, 'p'), ""},
        AuthCase{"password too long for the record", "", "Passcode = pc-Kx93vQ\nPassword = " + std::string(254, 'p'),
                 "pc-Kx93vQ", -103, "", "password does not fit the logon record"},
        AuthCase{"password beyond ASCII", "", "Passcode = pc-Kx93vQ\nPassword = P\xc3\xa4ss-\xe2\x82\xac-\xf0\x9f\x94\x91",
                 "pc-Kx93vQ", 0, "P\xc3\xa4ss-\xe2\x82\xac-\xf0\x9f\x94\x91", ""}),
    [](const testing::TestParamInfo<AuthCase>& info) {
        std::string name;
        // gtest accepts letters, digits and underscores in these names; "PIN and token code"
        // becomes PIN_and_token_code. The cast is needed because isalnum is undefined for negative
        // char values.
        for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(LogonCore, ServiceLibraryMissingOrUnfit) {
    secret("pc-Kx93vQ");
    ZorAppLogon logon;
    logon.initName(u"CORP\\alice", 0);
    logon.setPasscode(u"pc-Kx93vQ", 9);
    EXPECT_EQ(logon.authenticateUser(), -100);
    EXPECT_NE(trace().find("Unable to load credbroker.dll"), std::string::npos);

    // A library without the Factory export.
    install_module("loadpolicy.dll", "C:\\WINDOWS\\system32", "credbroker.dll");
    testing::internal::CaptureStderr();
    // The same record is used again: the failed call before does not keep it from finding the
    // library that is there now.
    EXPECT_EQ(logon.authenticateUser(), -100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nLoad authentication service failed \n");
    EXPECT_NE(trace().find("Unable to get class factory."), std::string::npos);
}

TEST_F(LogonCore, RefusedServiceLibraryIsReported) {
    secret("pc-Kx93vQ");
    install_module("credbroker.dll", "C:\\WINDOWS\\system32", "", 0775);
    // The service would accept this passcode, so the failure has to come from the refused file,
    // which is group-writable.
    write_ini("credbroker.ini", "[User alice]\n" + kFixed);
    ZorAppLogon logon;
    logon.initName(u"CORP\\alice", 0);
    logon.setPasscode(u"pc-Kx93vQ", 9);
    EXPECT_EQ(logon.authenticateUser(), -100);
    auto events = win32::read_event_log();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "QELCLIENT");
    EXPECT_EQ(events[0].strings.at(1), "C:\\WINDOWS\\system32\\credbroker.dll");
}

TEST_F(LogonCore, RequestIsWipedOnceTheServiceHasAnswered) {
    secret("spy-passcode-1");
    // The spy is installed under the service's name, so authenticateUser loads it by the normal
    // route and needs no hook for the test.
    install_module("logon_spy_service.dll", "C:\\WINDOWS\\system32", "credbroker.dll");
    ZorAppLogon logon;
    logon.initName(u"CORP\\alice", 0);
    logon.setPasscode(u"spy-passcode-1", 14);
    // The spy releases its password only when the request's characters were all overwritten.
    EXPECT_EQ(logon.authenticateUser(), 0);
    EXPECT_EQ(std::u16string(logon.getPassword()), u"spy-ok");
}

}  // namespace
