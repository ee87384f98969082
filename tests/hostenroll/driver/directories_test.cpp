// The data and certificate directories over the emulated machine's registry.
#include "hostenroll/driver/directories.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/registry.h"
#include "tests/platform/temp_root.h"

namespace {

constexpr const char* kCommon = "SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\Common";
constexpr const char* kFormerCommon = "SOFTWARE\\Tolv\\Zor Pallister\\CurrentVersion\\Common";

// A null name creates the key without any value in it; type and text are then ignored.
void set_value(const char* key_name, const char* name, DWORD type, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (name) {
        // The size includes the terminating zero, as the registry expects for text values.
        EXPECT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                 DWORD(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

TEST(Directories, SystemDirectoryHasNoTrailingBackslash) {
    TempAgentRoot root;
    EXPECT_STREQ(RegGetSystemDirectory(), "C:\\WINDOWS\\system32");
}

TEST(Directories, CertificateDirectoryFromTheInstallPath) {
    // With "\Enrolware" the first reaches MAX_PATH characters, the second stays one below.
    const std::string long_path = "C:\\" + std::string(MAX_PATH - 3 - 10, 'p');
    // "\Enrolware" has 10 characters. With MAX_PATH at 260 this path has 3 + 246 = 249, giving 259
    // and leaving room for the terminating zero; the long one has 250 and reaches 260.
    const std::string fitting_path = "C:\\" + std::string(MAX_PATH - 3 - 11, 'p');
    const struct {
        const char* what;
        const char* common;  // InstallPath under the agent's key (null: no key)
        const char* former;  // under the former company's key
        // The type applies to whichever of the two keys the case writes. The REG_BINARY case shows
        // that a value of another type is not used as a path, even if its bytes would read as one.
        DWORD type = REG_SZ;
        std::string expected;
    } cases[] = {
        {"none", nullptr, nullptr, REG_SZ, "C:\\WINDOWS\\system32"},
        {"plain", "C:\\Program Files\\Zor Pallister", nullptr, REG_SZ,
         "C:\\Program Files\\Zor Pallister\\Enrolware"},
        {"trailing backslash", "C:\\Program Files\\Zor Pallister\\", nullptr, REG_SZ,
         "C:\\Program Files\\Zor Pallister\\Enrolware"},
        {"former company", nullptr, "D:\\Tolv\\", REG_SZ, "D:\\Tolv\\Enrolware"},
        {"both keys", "C:\\Agent", "D:\\Tolv", REG_SZ, "C:\\Agent\\Enrolware"},
        {"expandable", "C:\\Agent", nullptr, REG_EXPAND_SZ, "C:\\Agent\\Enrolware"},
        {"not a text", "C:\\Agent", nullptr, REG_BINARY, "C:\\WINDOWS\\system32"},
        {"too long", long_path.c_str(), nullptr, REG_SZ, "C:\\WINDOWS\\system32"},
        {"just fits", fitting_path.c_str(), nullptr, REG_SZ, fitting_path + "\\Enrolware"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own root, so a key written by one case cannot decide the result of
        // the next.
        TempAgentRoot root;
        if (c.common) set_value(kCommon, "InstallPath", c.type, c.common);
        if (c.former) set_value(kFormerCommon, "InstallPath", c.type, c.former);
        EXPECT_EQ(RegGetCertDirectory(), c.expected);
    }
}

TEST(Directories, AnAgentKeyWithoutInstallPathDoesNotFallBackToTheFormerKey) {
    TempAgentRoot root;
    // Creates the agent's key but leaves it empty, which differs from the "former company" case
    // above, where that key does not exist at all.
    set_value(kCommon, nullptr, REG_SZ, "");
    set_value(kFormerCommon, "InstallPath", REG_SZ, "D:\\Tolv");
    // The former key counts only when the agent's key is missing. Once the agent's key exists, a
    // missing InstallPath leads straight to the system directory.
    EXPECT_STREQ(RegGetCertDirectory(), "C:\\WINDOWS\\system32");
}

}  // namespace
