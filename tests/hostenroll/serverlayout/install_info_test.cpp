// The install information over the platform layer's registry, each case on a fresh emulated machine.
#include "hostenroll/serverlayout/install_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostenroll/serverlayout/server_paths.h"
#include "platform/win32/windows.h"
#include "tests/platform/temp_root.h"

namespace {

// Writes and reads install information through the registry calls and checks it from both sides.
// Some tests store raw values with set_value and read them through the code under test; others let
// that code write and look at the stored bytes with query_text. The fixture sets up the machine
// before each test, so a test sees only the values it stored itself, and the one about a missing
// key depends on that.
void set_value(const char* name, const std::string& text) {
    HKEY key = nullptr;
    // Creates the key or opens an existing one, so repeated calls add to it. A failed assertion
    // here returns from this helper only; the calling test goes on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kQVInstallInfoKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating null, as REG_SZ data should.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Returns the stored bytes as they are, terminator included, so expected texts are built with an
// explicit length. A missing key and a missing value give different marker texts, and a value over
// 512 bytes also reads as "<no value>".
std::string query_text(const char* path, const char* name, DWORD* type_out = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[512] = {};
    DWORD size = sizeof data, type = 0;
    const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (type_out) *type_out = type;
    if (status != ERROR_SUCCESS) return "<no value>";
    return std::string(data, size);
}

class InstallInfoTest : public ::testing::Test {
protected:
    // The member root_ is constructed before SetUp runs, so it is in place when the machine is
    // made.
    void SetUp() override { ASSERT_TRUE(win32::ensure_machine()); }
    TempAgentRoot root_;
};

TEST_F(InstallInfoTest, ReadsTheValuesItKnows) {
    set_value("Location", "D:\\Zor\\Corvane");
    set_value("Language", "english");
    set_value("Date", "2003-05-14");
    set_value("Time", "12:30");
    set_value("Type", "server");
    // The port is stored as text and comes back as a number.
    set_value("DPSPortNumber", "5581");
    // A name the reader does not know must neither fail the read nor disturb the other values.
    set_value("Something", "else");
    QVInstallInfo info{};
    ASSERT_EQ(QVInstallInfoRead(&info), 1);
    EXPECT_STREQ(info.location, "D:\\Zor\\Corvane");
    EXPECT_STREQ(info.language, "english");
    EXPECT_STREQ(info.date, "2003-05-14");
    EXPECT_STREQ(info.time, "12:30");
    EXPECT_EQ(info.type, QV_INSTALL_SERVER);
    EXPECT_EQ(info.dps_port, 5581);
}

TEST_F(InstallInfoTest, TypeTextsAndLengths) {
    const struct {
        const char* text;
        int32_t type;
    } types[] = {{"server", 1}, {"client", 2}, {"Server", 0}, {"CLIENT", 0}, {"servers", 0}, {"", 0}};
    for (const auto& t : types) {
        set_value("Type", t.text);
        QVInstallInfo info{};
        // The 77 shows that an unknown text overwrites the type with 0 instead of leaving it
        // alone. The match is exact, so "Server" and "servers" both count as unknown.
        info.type = 77;
        ASSERT_EQ(QVInstallInfoRead(&info), 1);
        EXPECT_EQ(info.type, t.type) << '"' << t.text << '"';
    }
    // Texts keep at most 31 characters (the location 260); a value too long for the enumeration's
    // buffer is passed over without hiding the values after it.
    set_value("Language", std::string(40, 'l'));
    set_value("Location", std::string(300, 'x'));
    set_value("Date", "after the long one");
    QVInstallInfo info{};
    ASSERT_EQ(QVInstallInfoRead(&info), 1);
    // 40 characters are cut to 31, while the 300-character location is not cut but skipped, so its
    // field stays empty.
    EXPECT_EQ(std::string(info.language), std::string(31, 'l'));
    EXPECT_EQ(info.location[0], '\0');
    EXPECT_STREQ(info.date, "after the long one");
}

TEST_F(InstallInfoTest, MissingKeyLeavesTheRecordAndDefaultsFillIt) {
    QVInstallInfo info{};
    // These two values make it visible whether a failed read touches the record.
    std::strcpy(info.language, "kept");
    info.type = 9;
    EXPECT_EQ(QVInstallInfoRead(&info), 0);
    EXPECT_STREQ(info.language, "kept");
    // Fills only the texts that are empty: the language stays "kept", location and date become
    // "<Unknown>". The type ends as 0, not 9.
    QVInstallInfoDefaults(&info);
    EXPECT_STREQ(info.location, "<Unknown>");
    EXPECT_STREQ(info.language, "kept");
    EXPECT_STREQ(info.date, "<Unknown>");
    EXPECT_EQ(info.type, 0);
    // No record is passed in, so the missing location shows up as "<Unknown>" in the path as well.
    EXPECT_EQ(QVServerSubdir("data"), "<Unknown>\\data");
}

TEST_F(InstallInfoTest, WriteThenReadBack) {
    QVInstallInfo info{};
    std::strcpy(info.location, "C:\\Program Files\\Zor");
    std::strcpy(info.language, "german");
    std::strcpy(info.date, "d");
    std::strcpy(info.time, "t");
    info.type = QV_INSTALL_OTHER;  // written as "client"
    info.dps_port = -12;
    ASSERT_EQ(QVInstallInfoWrite(&info), 1);
    DWORD type = 0;
    // The length 7 keeps the terminator in the expected string; without it the literal would end
    // at the null.
    EXPECT_EQ(query_text(kQVInstallInfoKey, "Type", &type), std::string("client\0", 7));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(query_text(kQVInstallInfoKey, "DPSPortNumber"), std::string("-12\0", 4));
    QVInstallInfo back{};
    ASSERT_EQ(QVInstallInfoRead(&back), 1);
    EXPECT_STREQ(back.location, info.location);
    // The type does not survive the round trip: QV_INSTALL_OTHER is stored as "client" and so
    // reads back as QV_INSTALL_CLIENT.
    EXPECT_EQ(back.type, QV_INSTALL_CLIENT);
    EXPECT_EQ(back.dps_port, -12);
}

TEST_F(InstallInfoTest, WriteRegistryValueTextAndNumber) {
    const char* path = "SOFTWARE\\Zor Zirudire\\Agent\\Common";
    ASSERT_EQ(QVWriteRegistryValue(path, "AgentDBIP", "192.0.2.7", REG_SZ), 1);
    // Nine characters and the terminator make 10 bytes, though the call is given no length.
    EXPECT_EQ(query_text(path, "AgentDBIP"), std::string("192.0.2.7\0", 10));
    const uint32_t number = 0x01020304;
    DWORD type = 0;
    // A number is passed by address and stored as four bytes, lowest first: 0x01020304 becomes 04
    // 03 02 01.
    ASSERT_EQ(QVWriteRegistryValue(path, "Count", &number, REG_DWORD), 1);
    EXPECT_EQ(query_text(path, "Count", &type), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(type, REG_DWORD);
}

TEST_F(InstallInfoTest, ProbeOfTheRuntimeKeys) {
    HKEY key = nullptr;
    // Only this key is created, so one of the three probes finds something and the other two
    // report error 2, file not found.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PSC1", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVProbe4glRegistry(), 1);
    // Fetching the text also ends the capture, and the comparison fixes the order of the probes as
    // well as their wording.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Did not find HKEY_LOCAL_MACHINE\\SOFTWARE\\PSC (err= 2).\n"
              "Found HKEY_LOCAL_MACHINE\\SOFTWARE\\PSC1.\n"
              "Did not find HKEY_CURRENT_USER\\SOFTWARE\\PSC1 (err= 2).\n");
}

}  // namespace
