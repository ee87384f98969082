#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/text.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"
#include "tests/platform/unseen_change.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

HKEY create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &k, nullptr), ERROR_SUCCESS) << path;
    return k;
}

Bytes query(HKEY k, const char* name, DWORD* type = nullptr) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(k, name, nullptr, type, nullptr, &size), ERROR_SUCCESS) << name;
    Bytes data(size);
    EXPECT_EQ(RegQueryValueExA(k, name, nullptr, type, data.data(), &size), ERROR_SUCCESS) << name;
    data.resize(size);
    return data;
}

Bytes query_w(HKEY k, const char16_t* name, DWORD* type = nullptr) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(k, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
    Bytes data(size);
    EXPECT_EQ(RegQueryValueExW(k, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
    data.resize(size);
    return data;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The files in the registry's folder that a change writes before renaming them over a hive.
std::vector<std::string> temporary_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("HKLM.reg.", 0) == 0 || name.rfind("HKCU.reg.", 0) == 0) names.push_back(name);
    }
    return names;
}
Bytes bytes_of(std::u16string_view s) {
    Bytes b;
    for (char16_t u : s) {
        b.push_back(uint8_t(u));
        b.push_back(uint8_t(u >> 8));
    }
    return b;
}

TEST(Registry, BinaryValuesRoundTripByteExact) {
    TempAgentRoot root;
    Bytes every_byte;
    for (int i = 0; i < 256; ++i) every_byte.push_back(uint8_t(i));
    const Bytes cases[] = {{}, {0x00}, {0x0A}, {0x0D}, {0x0D, 0x0A, 0x00, 0xFF, 0x22, 0x5C}, every_byte};
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zor Zirudire\\Bin");
    int n = 0;
    for (const Bytes& c : cases) {
        std::string name = "v" + std::to_string(n++);
        for (DWORD type : {REG_BINARY, REG_NONE, DWORD(0x1234)}) {
            ASSERT_EQ(RegSetValueExA(k, name.c_str(), 0, type, c.data(), DWORD(c.size())), ERROR_SUCCESS);
            DWORD got_type = 99;
            EXPECT_EQ(query(k, name.c_str(), &got_type), c);
            EXPECT_EQ(got_type, type);
        }
    }
    RegCloseKey(k);
    // The hive on disk is text, and a new handle reads it back the same.
    std::string text = read_file(root.path() + "/registry/HKLM.reg");
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zor Zirudire\\Bin]"), std::string::npos);
    EXPECT_NE(text.find("\"v4\"=hex(1234):0d,0a,00,ff,22,5c\n"), std::string::npos);
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zor Zirudire\\Bin", 0, KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_EQ(query(again, "v5"), every_byte);
    RegCloseKey(again);
}

TEST(Registry, ValuesHaveReadableForms) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Forms");
    const char text[] = "C:\\Agent \"x\"\n";
    DWORD ten = 10;
    const uint8_t bin[] = {0x0a, 0x0d, 0x00};
    const char multi[] = "a\0b\0";
    RegSetValueExA(k, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegSetValueExA(k, "N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ten), 4);
    RegSetValueExA(k, "Bin", 0, REG_BINARY, bin, 3);
    RegSetValueExA(k, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi);
    RegSetValueExA(k, "Exp", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%SystemRoot%"), 13);
    RegSetValueExA(k, "Cut", 0, REG_SZ, reinterpret_cast<const BYTE*>("ab"), 2);  // no terminator
    RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("def"), 4);
    RegCloseKey(k);
    const std::string expected =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Forms]\n"
        "\"Text\"=sz:\"C:\\\\Agent \\\"x\\\"\\n\"\n"
        "\"N\"=dword:0000000a\n"
        "\"Bin\"=hex:0a,0d,00\n"
        "\"Multi\"=multi_sz:\"a\\0b\\0\"\n"
        "\"Exp\"=expand_sz:\"%SystemRoot%\"\n"
        "\"Cut\"=hex(1):61,00,62,00\n"
        "@=sz:\"def\"\n";
    EXPECT_NE(read_file(root.path() + "/registry/HKLM.reg").find(expected), std::string::npos)
        << read_file(root.path() + "/registry/HKLM.reg");
}

TEST(Registry, StringsAreKeptInUtf16AndComeBackThroughBothForms) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Strings");
    // A form in, W form out: UTF-16 with the terminator.
    const char narrow[] = "J\xC3\xBCrgen";
    ASSERT_EQ(RegSetValueExA(k, "A", 0, REG_SZ, reinterpret_cast<const BYTE*>(narrow), sizeof narrow), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(query_w(k, u"A", &type), bytes_of(std::u16string_view(u"J\u00FCrgen", 7)));
    EXPECT_EQ(type, REG_SZ);
    // W form in, A form out.
    const char16_t wide[] = u"Zor\u20AC";
    ASSERT_EQ(RegSetValueExW(k, u"W", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), sizeof wide), ERROR_SUCCESS);
    EXPECT_EQ(query(k, "W"), bytes_of(std::string_view("Zor\xE2\x82\xAC", 7)));
    // Sixteen bytes that hold an address text, its terminator and leftovers, as AgentDBIP is written.
    const char dbip[16] = {'1', '0', '.', '0', '.', '0', '.', '7', 0, '\x7f', '\xff', 'z', 0, 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(k, "AgentDBIP", 0, REG_SZ, reinterpret_cast<const BYTE*>(dbip), 16), ERROR_SUCCESS);
    EXPECT_EQ(query(k, "AgentDBIP"), Bytes(dbip, dbip + 16));
    EXPECT_EQ(query_w(k, u"AgentDBIP").size(), 32u);
    RegCloseKey(k);
}

TEST(Registry, NamesCompareWithoutRegardToCase) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\Common");
    RegSetValueExA(k, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\x"), 5);
    RegCloseKey(k);

    HKEY o = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\ZOR ZIRUDIRE\\zor pallister\\currentversion\\COMMON\\",
                            0, KEY_ALL_ACCESS, &o), ERROR_SUCCESS);
    EXPECT_EQ(query(o, "INSTALLPATH"), bytes_of(std::string_view("C:\\x", 5)));
    // Setting under another case changes the value; the name keeps the case it was created with.
    RegSetValueExA(o, "installpath", 0, REG_SZ, reinterpret_cast<const BYTE*>("D:"), 3);
    char name[32];
    DWORD name_size = sizeof name;
    ASSERT_EQ(RegEnumValueA(o, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "InstallPath");
    EXPECT_EQ(RegEnumValueA(o, 1, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(query(o, "InstallPath"), bytes_of(std::string_view("D:", 3)));
    RegCloseKey(o);

    // Creating under another case opens the existing key.
    DWORD disposition = 0;
    HKEY c = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\zor zirudire", 0, nullptr, 0, KEY_READ,
                              nullptr, &c, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    DWORD sub_keys = 0;
    ASSERT_EQ(RegQueryInfoKeyA(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(sub_keys, 1u);
    RegCloseKey(c);
}

TEST(Registry, ShortBufferGivesMoreDataAndTheSize) {
    TempAgentRoot root;
    HKEY k = create(HKEY_CURRENT_USER, "Volatile Environment");
    const char16_t user[] = u"tokenuser";
    RegSetValueExW(k, u"QuorvidTokenUser", 0, REG_SZ, reinterpret_cast<const BYTE*>(user), sizeof user);

    uint8_t buf[64];
    std::memset(buf, 0xAA, sizeof buf);
    DWORD size = 4, type = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"QuorvidTokenUser", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof user);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(buf[0], 0xAA);

    size = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"QuorvidTokenUser", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof user);
    size = sizeof user;
    EXPECT_EQ(RegQueryValueExW(k, u"QuorvidTokenUser", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(buf, user, sizeof user), 0);

    // The A form counts the UTF-8 bytes.
    size = 3;
    EXPECT_EQ(RegQueryValueExA(k, "QuorvidTokenUser", nullptr, nullptr, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(RegQueryValueExA(k, "QuorvidTokenUser", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);

    char name[8];
    DWORD name_size = 5;  // "QuorvidTokenUser" does not fit
    DWORD data_size = sizeof buf;
    EXPECT_EQ(RegEnumValueA(k, 0, name, &name_size, nullptr, nullptr, buf, &data_size), ERROR_MORE_DATA);
    char16_t big_name[32];
    name_size = 32;
    data_size = 2;
    EXPECT_EQ(RegEnumValueW(k, 0, big_name, &name_size, nullptr, nullptr, buf,
                            &data_size), ERROR_MORE_DATA);
    EXPECT_EQ(data_size, sizeof user);
    RegCloseKey(k);
}

TEST(Registry, ErrorsAreTheWindowsCodes) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent\\Child");
    HKEY ro = nullptr, out = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent", 0, KEY_READ, &ro), ERROR_SUCCESS);
    const BYTE one[4] = {1, 0, 0, 0};
    struct Case {
        const char* what;
        LSTATUS got;
        LSTATUS want;
    } cases[] = {
        {"missing key", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND},
        {"leading backslash", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &out), ERROR_BAD_PATHNAME},
        {"empty component", RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\x", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr), ERROR_BAD_PATHNAME},
        {"long component", RegCreateKeyExA(HKEY_LOCAL_MACHINE, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr), ERROR_INVALID_PARAMETER},
        {"missing value", RegQueryValueExA(k, "nothing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND},
        {"bad handle", RegQueryValueExA(reinterpret_cast<HKEY>(uintptr_t(0x1234)), "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE},
        {"write on a read handle", RegSetValueExA(ro, "x", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED},
        {"delete a key with sub-keys", RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"), ERROR_ACCESS_DENIED},
        {"delete a missing key", RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope"), ERROR_FILE_NOT_FOUND},
        {"delete a missing value", RegDeleteValueA(k, "nothing"), ERROR_FILE_NOT_FOUND},
        {"enumerate past the end", RegEnumKeyExA(k, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS},
        {"delete a hive", RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED},
        {"data without a size", RegSetValueExA(k, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t(0x1234))), ERROR_INVALID_HANDLE);

    // A handle keeps the key's path: once the key is deleted, the handle reports it.
    ASSERT_EQ(RegDeleteKeyA(ro, "Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_DWORD, one, 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(k, "x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(k);
    RegCloseKey(ro);
}

TEST(Registry, EnumerationListsKeysByNameAndValuesInOrder) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\List");
    for (const char* sub : {"beta", "Alpha", "gamma", "ALPHA2"}) RegCloseKey(create(k, sub));
    for (const char* v : {"z", "a", "m"}) RegSetValueExA(k, v, 0, REG_BINARY, nullptr, 0);
    std::vector<std::string> keys, values;
    char name[64];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        LSTATUS rc = RegEnumKeyExA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(size, std::strlen(name));
        keys.push_back(name);
    }
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumValueA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        values.push_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));
    EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "m"}));
    DWORD sub_keys, max_key, n_values, max_name;
    ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &sub_keys, &max_key, nullptr, &n_values, &max_name,
                               nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(sub_keys, 4u);
    EXPECT_EQ(max_key, 6u);
    EXPECT_EQ(n_values, 3u);
    EXPECT_EQ(max_name, 1u);
    // A key deletes itself through its own handle once it has no sub-keys.
    HKEY leaf = create(k, "beta");
    EXPECT_EQ(RegDeleteKeyA(leaf, ""), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(leaf, ""), ERROR_KEY_DELETED);
    RegCloseKey(leaf);
    RegCloseKey(k);
}

// Every file the registry writes stays in the registry folder, whatever the names say.
std::set<std::string> files_below(const std::string& dir) {
    std::set<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.insert(e.path().string().substr(dir.size()));
    return out;
}

TEST(Registry, NoNameReachesOutsideTheHive) {
    TempAgentRoot root;
    const char* key_names[] = {"..", "..\\..\\..\\etc", "a/../../b", "x]\n[HKEY_LOCAL_MACHINE\\Injected",
                               "100%", "%2e%2e", "/etc/passwd"};
    HKEY base = create(HKEY_LOCAL_MACHINE, "SOFTWARE");
    for (const char* name : key_names) {
        HKEY k = create(base, name);
        ASSERT_NE(k, nullptr) << name;
        const char* value_names[] = {"../../../outside", "a\\b/c", "\"]\n[x]\n\"q\"=sz:\"", "..", "%"};
        for (const char* v : value_names)
            ASSERT_EQ(RegSetValueExA(k, v, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), DWORD(std::strlen(name) + 1)), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    RegCloseKey(base);
    EXPECT_EQ(files_below(root.path() + "/registry"), (std::set<std::string>{"/HKLM.reg", "/HKLM.lock"}));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/outside"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/registry/outside"));

    // Each name is one component of its own and reads back as written.
    HKEY dotdot = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\..\\..\\..\\etc", 0, KEY_READ, &dotdot), ERROR_SUCCESS);
    const char dotdot_name[] = "..\\..\\..\\etc";
    EXPECT_EQ(query(dotdot, ".."), bytes_of(std::string_view(dotdot_name, sizeof dotdot_name)));
    EXPECT_EQ(query(dotdot, "\"]\n[x]\n\"q\"=sz:\""), query(dotdot, ".."));
    RegCloseKey(dotdot);
    HKEY injected = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Injected", 0, KEY_READ, &injected), ERROR_FILE_NOT_FOUND);
    HKEY odd = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\x]\n[HKEY_LOCAL_MACHINE\\Injected", 0, KEY_READ, &odd), ERROR_SUCCESS);
    const char odd_name[] = "x]\n[HKEY_LOCAL_MACHINE\\Injected";
    EXPECT_EQ(query(odd, "a\\b/c"), bytes_of(std::string_view(odd_name, sizeof odd_name)));
    RegCloseKey(odd);
}

TEST(Registry, TwoProcessesWritingTheSameKeyLoseNothing) {
    TempAgentRoot root;
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared"));
    constexpr int kWriters = 4, kValues = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HKEY k = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) _exit(2);
            for (int i = 0; i < kValues; ++i) {
                std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                DWORD v = DWORD(w * 1000 + i);
                if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS) _exit(3);
                if (RegSetValueExA(k, "counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS) _exit(4);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(values, DWORD(kWriters * kValues + 1));
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            DWORD v = DWORD(w * 1000 + i);
            EXPECT_EQ(query(k, name.c_str()), Bytes(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4));
        }
    }
    RegCloseKey(k);
}

TEST(Registry, CrashBetweenWriteAndRenameLeavesTheOldValue) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Crash");
    ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4), ERROR_SUCCESS);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        win32::set_crash_before_rename(true);
        RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 4);
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 86);
    EXPECT_EQ(query(k, "v"), bytes_of(std::string_view("old", 4)));
    // The half-done change is left over in a file of its own; the next change goes through and
    // removes it.
    EXPECT_EQ(temporary_files(root.path() + "/registry").size(), 1u);
    ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("next"), 5), ERROR_SUCCESS);
    EXPECT_EQ(query(k, "v"), bytes_of(std::string_view("next", 5)));
    EXPECT_EQ(temporary_files(root.path() + "/registry").size(), 0u);
    RegCloseKey(k);
}

// A process that asks its hive many questions reads the hive's file once while the file stays the
// same; a change made between two questions, by another process or by this one, is read by the
// second, also when it keeps the file's size.
TEST(Registry, AHiveIsReadOnceWhileItsFileStaysTheSame) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Cached");
    ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4), ERROR_SUCCESS);
    // A file changed less than the kept file's margin before it is read is read again by each
    // question, since it could change once more without new times: the clock stands past the margin.
    TestFileClock clock(TestFileClock::after(win32::file_clock_now(), 3600 * 1000));
    const uint64_t reads = win32::kept_file_reads();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(query(k, "v"), bytes_of(std::string_view("old", 4)));
    EXPECT_EQ(win32::kept_file_reads(), reads + 1);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _exit(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 4) == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(query(k, "v"), bytes_of(std::string_view("new", 4)));
    ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("own"), 4), ERROR_SUCCESS);
    EXPECT_EQ(query(k, "v"), bytes_of(std::string_view("own", 4)));
    RegCloseKey(k);
}

// A change reads the hive's file itself, under the hive's lock, never the tree kept for questions.
// Here the kept tree is stale on purpose: the clock stands past the margin, so the tree is trusted,
// and another process's change reaches the file without new times, as one in the same second does on
// a file system of whole-second times. This process's next change keeps it.
TEST(Registry, AChangeNeverWritesAStaleKeptHiveBack) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept");
    ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("AAAAAAAA"), 9), ERROR_SUCCESS);
    const std::string path = root.path() + "/registry/HKLM.reg";
    UnseenChanges file(path);
    ASSERT_TRUE(file.mapped());
    TestFileClock clock(TestFileClock::after(file.last_change(), 3600 * 1000));
    EXPECT_EQ(query(k, "v"), bytes_of(std::string_view("AAAAAAAA", 9)));

    ASSERT_TRUE(file.replace("AAAAAAAA", "CCCCCCCC"));
    ASSERT_TRUE(file.unseen()) << "the file took new times: the change is seen anyway";
    ASSERT_EQ(RegSetValueExA(k, "w", 0, REG_SZ, reinterpret_cast<const BYTE*>("own"), 4), ERROR_SUCCESS);
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\"v\"=sz:\"CCCCCCCC\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"w\"=sz:\"own\""), std::string::npos) << text;
    EXPECT_EQ(query(k, "v"), bytes_of(std::string_view("CCCCCCCC", 9)));
    RegCloseKey(k);
}

// Counts the opens of one file of a folder, as the kernel reports them: every read of a hive, the
// kept tree's and the change cycle's alike, opens the hive's file. The closes are watched as well,
// though not counted: the kernel merges an event with the one queued just before when the two are
// the same, which two opens of one file with nothing between them would be.
class OpenCounter {
public:
    OpenCounter(const std::string& folder, std::string name) : name_(std::move(name)) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE), 0);
    }
    ~OpenCounter() { close(fd_); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The opens reported since the last call.
    int opens() {
        int count = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && event->len && name_ == event->name) ++count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int fd_ = -1;
    std::string name_;
};

// A call that changes nothing is answered from the hive as questions see it and takes no lock to
// read the hive again: opening a key that is there through RegCreateKeyEx, deleting a value or a key
// that is not there, deleting a key that has sub-keys. On a hive last changed past the kept file's
// margin, many of them read its file at most once. A missing key, several levels deep, is still
// created, a value and a key that are there are still deleted, and a key deleted by another process
// after it was opened so is ERROR_KEY_DELETED to the next change through its handle.
TEST(Registry, ACallThatChangesNothingReadsTheHiveNoMore) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Present\\Leaf");
    RegCloseKey(k);
    k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Present");
    ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("kept"), 5), ERROR_SUCCESS);
    TestFileClock clock(TestFileClock::after(win32::file_clock_now(), 3600 * 1000));
    OpenCounter hive(root.path() + "/registry", "HKLM.reg");

    const struct {
        const char* what;
        std::function<LSTATUS()> call;
        LSTATUS result;
    } calls[] = {
        {"create a key that is there",
         [] {
             HKEY again = nullptr;
             DWORD disposition = 0;
             const LSTATUS rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\present\\", 0, nullptr, 0,
                                                KEY_ALL_ACCESS, nullptr, &again, &disposition);
             EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
             EXPECT_EQ(query(again, "v"), bytes_of(std::string_view("kept", 5)));
             RegCloseKey(again);
             return rc;
         },
         ERROR_SUCCESS},
        {"delete a value that is not there", [k] { return RegDeleteValueA(k, "missing"); },
         ERROR_FILE_NOT_FOUND},
        {"delete a key that is not there", [k] { return RegDeleteKeyA(k, "Missing\\Deeper"); },
         ERROR_FILE_NOT_FOUND},
        {"delete a key that has sub-keys",
         [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Present"); }, ERROR_ACCESS_DENIED},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        hive.opens();
        for (int i = 0; i < 50; ++i) ASSERT_EQ(call.call(), call.result);
        EXPECT_LE(hive.opens(), 1);
    }

    HKEY deep = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(k, "A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deep, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    ASSERT_EQ(RegSetValueExA(deep, "w", 0, REG_SZ, reinterpret_cast<const BYTE*>("deep"), 5), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(k, "v"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(k, "Leaf"), ERROR_SUCCESS);
    const std::string text = read_file(root.path() + "/registry/HKLM.reg");
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Present\\A\\B\\C]\n\"w\"=sz:\"deep\""), std::string::npos)
        << text;
    EXPECT_EQ(text.find("\"v\"="), std::string::npos) << text;
    EXPECT_EQ(text.find("Leaf"), std::string::npos) << text;

    // Opened from the kept tree; then deleted by another process.
    HKEY opened = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Present\\A\\B\\C");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(RegDeleteKeyA(deep, "") == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(RegSetValueExA(opened, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_KEY_DELETED);
    RegCloseKey(opened);
    RegCloseKey(deep);
    RegCloseKey(k);
}

TEST(Registry, DamagedHiveIsRefusedNotOverwritten) {
    TempAgentRoot root;
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE"));
    const std::string path = root.path() + "/registry/HKLM.reg";
    const std::string damaged = "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"v\"=dword:123\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(read_file(path), damaged);
}

// A folder, a FIFO, a link to a device or a file over the cap in the hive's place: every call that
// reads the hive fails at once with ERROR_CANTREAD, nothing is written over it, and the other hive
// works. A missing hive is an empty one.
TEST(Registry, HiveThatIsNoRegularFileCannotBeRead) {
    alarm(60);  // a read that waited on the FIFO or read the device would not come back
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolv");
    ASSERT_EQ(
        RegSetValueExA(k, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\T"), 5),
        ERROR_SUCCESS);
    RegCloseKey(k);
    const std::string path = root.path() + "/registry/HKLM.reg";
    const std::string hive = read_file(path);
    for (const auto& kind : hostile::kKinds) {
        SCOPED_TRACE(kind.what);
        hostile::remove(path);
        ASSERT_TRUE(hostile::make(kind.kind, path, hive));
        k = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolv", 0, KEY_READ, &k),
                  ERROR_CANTREAD);
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_CANTREAD);
        EXPECT_EQ(k, nullptr);
        EXPECT_TRUE(hostile::still_there(kind.kind, path));
        RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Other"));
    }
    hostile::remove(path);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolv", 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolv"));
    alarm(0);
}

// A change that would make the hive larger than the reader takes is not written: the call fails and
// the hive stays as it was, readable.
TEST(Registry, ChangeThatOutgrowsTheHiveIsNotWritten) {
    TempAgentRoot root;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE");
    ASSERT_EQ(RegSetValueExA(k, "small", 0, REG_SZ, reinterpret_cast<const BYTE*>("kept"), 5),
              ERROR_SUCCESS);
    const std::string path = root.path() + "/registry/HKLM.reg";
    const std::string before = read_file(path);
    // Binary data takes three characters a byte in the hive's text.
    const Bytes big(win32::detail::kMaxHiveBytes / 3 + 1024, 0xab);
    EXPECT_EQ(RegSetValueExA(k, "big", 0, REG_BINARY, big.data(), DWORD(big.size())),
              ERROR_CANTWRITE);
    EXPECT_TRUE(read_file(path) == before) << "the hive changed";
    EXPECT_EQ(query(k, "small"), bytes_of(std::string_view("kept", 5)));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(k, "big", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);
}

TEST(Registry, HivesAreSeparate) {
    TempAgentRoot root;
    HKEY user = create(HKEY_CURRENT_USER, "Software\\Only");
    RegCloseKey(user);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Only", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Only", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_TRUE(std::filesystem::exists(root.path() + "/registry/HKCU.reg"));
}

// The text form carries any tree exactly: random names of awkward characters, random types and data.
TEST(Registry, TextFormCarriesAnyTreeExactly) {
    using win32::detail::RegKey;
    std::mt19937 rng(5);
    const char16_t alphabet[] = u"aZ09 \\\"]%[@=:;\n\r\t\x7f\xe9\x20ac\xd800\xdc80\xdfff\xfffd\x01";
    auto random_name = [&](bool allow_backslash) {
        std::u16string s;
        size_t n = 1 + rng() % 8;
        while (s.size() < n) {
            char16_t c = alphabet[rng() % (sizeof alphabet / 2 - 1)];
            if (c == u'\\' && !allow_backslash) continue;
            s += c;
        }
        return s;
    };
    for (int round = 0; round < 50; ++round) {
        RegKey tree;
        std::function<void(RegKey&, int)> fill = [&](RegKey& k, int depth) {
            for (int i = rng() % 4; i > 0; --i) {
                Bytes data(rng() % 12);
                for (auto& b : data) b = uint8_t(rng());
                DWORD types[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY, REG_NONE, 0x7FFFFFFF};
                DWORD type = types[rng() % 7];
                if (rng() % 2 && type <= REG_MULTI_SZ) data = bytes_of(random_name(true) + u'\0');
                k.set_value(rng() % 5 ? random_name(true) : u"", type, data);
            }
            if (depth < 3)
                for (int i = rng() % 3; i > 0; --i) {
                    bool created;
                    fill(k.add_sub_key(random_name(false), created), depth + 1);
                }
        };
        fill(tree, 0);
        for (auto hive : {win32::detail::Hive::LocalMachine, win32::detail::Hive::CurrentUser}) {
            std::string text = win32::detail::format_hive(hive, tree).value();
            RegKey back;
            ASSERT_TRUE(win32::detail::parse_hive(hive, text, back)) << text;
            EXPECT_EQ(win32::detail::format_hive(hive, back), text);
            std::function<void(const RegKey&, const RegKey&)> same = [&](const RegKey& a, const RegKey& b) {
                ASSERT_EQ(a.name, b.name);
                ASSERT_EQ(a.values.size(), b.values.size());
                for (size_t i = 0; i < a.values.size(); ++i) {
                    EXPECT_EQ(a.values[i].name, b.values[i].name);
                    EXPECT_EQ(a.values[i].type, b.values[i].type);
                    EXPECT_EQ(a.values[i].data, b.values[i].data);
                }
                ASSERT_EQ(a.sub_keys.size(), b.sub_keys.size());
                for (size_t i = 0; i < a.sub_keys.size(); ++i) same(a.sub_keys[i], b.sub_keys[i]);
            };
            same(tree, back);
        }
    }
}

TEST(Registry, DamagedTextIsRejected) {
    using win32::detail::Hive;
    const char* cases[] = {
        "\"v\"=sz:\"x\"\n",                                      // a value before any key
        "[HKEY_CURRENT_USER]\n",                                  // the other hive
        "[HKEY_LOCAL_MACHINE\\]\n",                               // an empty key name
        "[HKEY_LOCAL_MACHINE\\a\n",                               // no closing bracket
        "[HKEY_LOCAL_MACHINE]\n\"v\"=dword:1\n",                 // a short dword
        "[HKEY_LOCAL_MACHINE]\n\"v\"=hex:0g\n",                  // not hex
        "[HKEY_LOCAL_MACHINE]\n\"v\"=hex:00,\n",                 // a dangling comma
        "[HKEY_LOCAL_MACHINE]\n\"v\"=sz:\"a\\q\"\n",             // an unknown escape
        "[HKEY_LOCAL_MACHINE]\n\"v\"=sz:\"\xff\"\n",             // not UTF-8
        "[HKEY_LOCAL_MACHINE]\n\"v\"=sz:\"unterminated\n",
        "[HKEY_LOCAL_MACHINE]\n\"v\"=qword:1\n",                 // an unknown form
        "[HKEY_LOCAL_MACHINE]\n\"\"=sz:\"\"\n",                  // the default value is written @
        "[HKEY_LOCAL_MACHINE]\nv=sz:\"x\"\n",
        "[HKEY_LOCAL_MACHINE\\%zz]\n",
    };
    for (const char* text : cases) {
        win32::detail::RegKey root;
        EXPECT_FALSE(win32::detail::parse_hive(Hive::LocalMachine, text, root)) << text;
    }
    win32::detail::RegKey root;
    EXPECT_TRUE(win32::detail::parse_hive(Hive::LocalMachine, "; comment\r\n\r\n[HKEY_LOCAL_MACHINE\\a]\r\n@=hex:\r\n", root));
    ASSERT_EQ(root.sub_keys.size(), 1u);
    EXPECT_EQ(root.sub_keys[0].values.size(), 1u);
}

// The path of a key `depth` levels below SOFTWARE, each named "k".
std::string deep_path(size_t depth) {
    std::string path = "SOFTWARE";
    for (size_t i = 0; i < depth; ++i) path += "\\k";
    return path;
}

// Keys lie at most 512 levels below the hive's root. A hive holding a deeper key is damaged: every
// call that reads it says so and none writes over it. A key one level deeper is not created, so the
// registry never writes a hive that it would refuse to read; one at the limit is created, changed
// and read back.
TEST(Registry, KeysLieAtMost512LevelsBelowTheRoot) {
    TempAgentRoot root;
    const std::string path = root.path() + "/registry/HKLM.reg";
    const size_t limit = win32::detail::kMaxKeyDepth;
    ASSERT_EQ(limit, 512u);

    HKEY deepest = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, deep_path(limit - 1).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &deepest, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    ASSERT_EQ(RegSetValueExA(deepest, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("deep"), 5), ERROR_SUCCESS);
    const std::string written = read_file(path);
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, deep_path(limit).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(deepest, "k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(k, nullptr);
    EXPECT_TRUE(read_file(path) == written) << "the hive changed";
    RegCloseKey(deepest);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, deep_path(limit - 1).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(query(k, "v"), bytes_of(std::string_view("deep", 5)));
    RegCloseKey(k);

    // The same hive with one more level below the deepest key, written by something else.
    const std::string header = "[HKEY_LOCAL_MACHINE\\" + deep_path(limit - 1) + "]";
    const size_t at = written.find(header);
    ASSERT_NE(at, std::string::npos);
    std::string damaged = written;
    damaged.insert(at + header.size() - 1, "\\k");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_TRUE(read_file(path) == damaged) << "the damaged hive was written over";
}

// A tree far deeper than any hive holds, made in memory: its text is refused once it passes the cap
// (each key's line repeats the whole path, so the text grows with the square of the depth), without
// walking the tree by recursion; and the tree is freed, or replaced, without recursion.
TEST(Registry, ADeepTreeIsWrittenAndFreedWithoutRecursion) {
    using win32::detail::RegKey;
    const auto grow = [](RegKey& top, size_t depth) {
        RegKey* k = &top;
        bool created = false;
        for (size_t i = 0; i < depth; ++i) k = &k->add_sub_key(u"k", created);
        k->set_value(u"v", REG_DWORD, {1, 0, 0, 0});
    };
    constexpr size_t kDepth = 200000;  // enough to exhaust the stack of a recursive walk
    {
        RegKey tree;
        grow(tree, kDepth);
        EXPECT_FALSE(win32::detail::format_hive(win32::detail::Hive::LocalMachine, tree));
        tree = RegKey{};
        EXPECT_TRUE(tree.sub_keys.empty());
        grow(tree, kDepth);
    }
    // The text of a tree at the limit is written and read back.
    RegKey tree;
    grow(tree, win32::detail::kMaxKeyDepth);
    const std::optional<std::string> text = win32::detail::format_hive(win32::detail::Hive::LocalMachine, tree);
    ASSERT_TRUE(text);
    RegKey back;
    EXPECT_TRUE(win32::detail::parse_hive(win32::detail::Hive::LocalMachine, *text, back));
    // A header one level deeper, and one as deep as the tree above, are damaged text.
    for (const size_t depth : {win32::detail::kMaxKeyDepth + 1, kDepth}) {
        std::string deep = "[HKEY_LOCAL_MACHINE";
        for (size_t i = 0; i < depth; ++i) deep += "\\k";
        deep += "]\n";
        EXPECT_FALSE(win32::detail::parse_hive(win32::detail::Hive::LocalMachine, deep, back)) << depth;
    }
}

// Names given again in the text keep their answers, whatever the order of the lines: a key named
// again (in any case) is the key of its first header, with that header's case, and gathers the
// values of both; a value named again keeps its first place and name, with the later data; sub-keys
// are listed by their upper-case names, values in the order first named.
TEST(Registry, NamesGivenAgainInTheTextKeepTheirAnswers) {
    using win32::detail::Hive;
    using win32::detail::RegKey;
    const std::string text =
        "[HKEY_LOCAL_MACHINE\\Soft\\zeta]\n"
        "\"b\"=dword:00000001\n"
        "\"A\"=dword:00000002\n"
        "[HKEY_LOCAL_MACHINE\\Soft\\Alpha]\n"
        "[HKEY_LOCAL_MACHINE\\SOFT\\ZETA]\n"
        "\"B\"=dword:00000003\n"
        "\"c\"=dword:00000004\n"
        "[HKEY_LOCAL_MACHINE\\soft\\mid\\x]\n"
        "[HKEY_LOCAL_MACHINE\\Soft\\Zeta]\n"
        "\"a\"=dword:00000005\n"
        "[HKEY_LOCAL_MACHINE\\Soft\\Zeta\\X]\n"
        "\"a\"=dword:00000006\n";
    RegKey root;
    ASSERT_TRUE(win32::detail::parse_hive(Hive::LocalMachine, text, root));
    ASSERT_EQ(root.sub_keys.size(), 1u);
    const RegKey& soft = root.sub_keys[0];
    EXPECT_TRUE(soft.name == u"Soft");
    ASSERT_EQ(soft.sub_keys.size(), 3u);
    EXPECT_TRUE(soft.sub_keys[0].name == u"Alpha");
    EXPECT_TRUE(soft.sub_keys[1].name == u"mid");
    EXPECT_TRUE(soft.sub_keys[2].name == u"zeta");
    // The same name in two keys names two keys.
    ASSERT_EQ(soft.sub_keys[1].sub_keys.size(), 1u);
    EXPECT_TRUE(soft.sub_keys[1].sub_keys[0].values.empty());
    const RegKey& zeta = soft.sub_keys[2];
    ASSERT_EQ(zeta.sub_keys.size(), 1u);
    EXPECT_EQ(zeta.sub_keys[0].values.size(), 1u);
    const struct {
        const char16_t* name;
        uint8_t data;
    } expected[] = {{u"b", 3}, {u"A", 5}, {u"c", 4}};
    ASSERT_EQ(zeta.values.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_TRUE(zeta.values[i].name == expected[i].name) << i;
        EXPECT_EQ(zeta.values[i].data, Bytes({expected[i].data, 0, 0, 0})) << i;
    }
}

}  // namespace
