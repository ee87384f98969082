// A fresh emulated agent host for one registration test: hosts file, qvconf.rec, doubles reset.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "hostenroll/ciphers/qv_cipher.h"
#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/qvtime/qv_time.h"
#include "hostenroll/registration/registration_handle.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/systime.h"
#include "tests/hostenroll/doubles/admin_double.h"
#include "tests/hostenroll/doubles/host_double.h"
#include "tests/hostenroll/doubles/md5_double.h"
#include "tests/platform/temp_root.h"

namespace registration_test {

constexpr const char* kConfigPath = "C:\\WINDOWS\\system32\\qvconf.rec";
constexpr const char* kClientKey = "SOFTWARE\\Tolv\\QELCLIENT";
// The AgentDBIP value is written only where this key exists, so a test that expects the value
// creates the key first.
constexpr const char* kOasvcKey =
    "SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\Local\\OASVC";

// A node secret with the bytes that text-mode files would change.
constexpr std::array<uint8_t, 16> kSecret = {0x0a, 0x0d, 0x00, 0xff, 0x0d, 0x0a, 0x1a, 0x7f,
                                             0x80, 0x0a, 0x41, 0x0d, 0x0d, 0x0a, 0x0a, 0x00};

// Most numeric fields differ from each other, so an accessor that returned the wrong one would
// show. Tests compare against these values directly; changing one here means changing them there.
inline QVConfigRecord base_record() {
    QVConfigRecord r{};
    r.version = 10;
    r.version_extended = 14;
    r.acmmaxretries = 3;
    r.acmmaxservers = 4;
    r.acmbasetimeout = 5;
    r.use_des = 0;
    r.trusted = 0;
    r.acmport = 5600;
    r.spare_40 = 77;
    std::strcpy(r.acmservice, "qvacm");
    std::strcpy(r.acmprotocol, "udp");
    const char* names[] = {"master.example.com", "slave.example.com", "thisnode.example.com",
                           "primary.example.com"};
    for (int i = 0; i < kQVConfigServerSlots; ++i) {
        std::strcpy(r.server_name[i], names[i]);
        r.server_addr[i] = htonl(0x0a000001u + uint32_t(i));
    }
    r.use_slave = 1;
    return r;
}

// A failed assertion here leaves only this helper: the failure is recorded, but the calling test
// runs on.
inline void write_record(const QVConfigRecord& r) {
    int error_number = 0;
    ASSERT_EQ(QVWriteConfigRecord(kConfigPath, r, &error_number), 0);
}

// The record as qvconf.rec holds it now.
inline QVConfigRecord read_record() {
    QVConfigRecord r{};
    int error_number = 0;
    EXPECT_EQ(QVReadConfigRecord(kConfigPath, 0, &r, &error_number), 0);
    return r;
}

// The 512-byte node-secret image: filler with line-end bytes, the enciphered secret at 64.
inline std::vector<uint8_t> secret_image(int32_t cipher_type,
                                         const std::array<uint8_t, 16>& secret = kSecret) {
    std::vector<uint8_t> image(kNodeSecretImageSize);
    // Fills the image with a repeating 0x0a, 0x0d and the low byte of the index: byte 2 is 0x02,
    // byte 257 is 0x01.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i % 3 == 0 ? 0x0a : i % 3 == 1 ? 0x0d : i);
    // The plain secret is copied in first and then enciphered where it lies, with the key that the
    // registration code itself provides. Only these 16 bytes change; the filler stays plain.
    std::memcpy(image.data() + kNodeSecretOffset, secret.data(), secret.size());
    const auto key = RegNodeSecretKey();
    EXPECT_EQ(QVEncipher(std::span<uint8_t>(image.data() + kNodeSecretOffset, 16),
                         std::span<const uint8_t>(key.data(), key.size()), cipher_type),
              QV_CIPHER_OK);
    return image;
}

// With a null name only the key is created. An existing key is opened and keeps its other values.
inline void set_registry_value(const char* key_name, const char* name, DWORD type, const void* data,
                               DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (name) {
        EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// The value's bytes, or nothing when it does not exist.
inline std::vector<uint8_t> registry_value(const char* key_name, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_name, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    std::vector<uint8_t> data;
    // The first query asks for the size only, the second fetches that many bytes. An empty value
    // and a missing one both come back as an empty vector.
    if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        RegQueryValueExA(key, name, nullptr, nullptr, data.data(), &size);
    }
    RegCloseKey(key);
    return data;
}

// A missing key or value is passed over in silence.
inline void delete_registry_value(const char* key_name, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_name, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// Gives the path on the host, for the file functions of the standard library; the Reg functions
// take the Windows path.
inline std::string system_file(const std::string& name) {
    return win32::host_path(std::string(win32::kSystemDirectory) + "\\" + name);
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_admin_double();
        reset_host_double();
        md5_double() = {};
        ASSERT_TRUE(win32::ensure_machine());
        // Retries that sleep take no time in the tests.
        win32::set_sleep_scale(0.0);
        // The cache is emptied and switched off so that a record rewritten in the middle of a test
        // is read from the file again.
        QVResetConfigCache();
        QVDisableConfigCache();
        write_hosts_file(
            "10.20.30.40 agent7.example.com agent7\n10.1.1.9 other.example.com other\n");
        // Must follow reset_host_double. The short name leads through the hosts file to
        // agent7.example.com and 10.20.30.40.
        host_double().local_name = "agent7";
        record_ = base_record();
        write_record(record_);
        ASSERT_EQ(EodCreate(&session_, "realm_sess"), 0);
        // The number turns up again in the handle dump as the realm handle.
        EodAddInt(session_, "realm_handle", 4711);
    }
    // Puts process-wide settings back for the next test, among them a clock set by
    // QVSetTimeSource. A handle keeps the session pointer, so tests free their handles before this
    // runs.
    void TearDown() override {
        EodFree(session_);
        QVSetTimeSource(nullptr);
        win32::set_sleep_scale(-1.0);
        QVResetConfigCache();
    }

    // A handle of agent7, built as the road builds it.
    RegistrationHandle* create() {
        // Stays null when creation fails, which is why callers assert on the pointer before they
        // use it.
        RegistrationHandle* h = nullptr;
        EXPECT_EQ(RegCreateHandle(session_, &h), 0);
        return h;
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the emulated
    // root outlasts both.
    TempAgentRoot root_;
    QVConfigRecord record_{};
    ExternalObject* session_ = nullptr;
};

}  // namespace registration_test
