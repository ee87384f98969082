// A fresh emulated machine for each test of the logon tools: its own AGENT_ROOT, the stand-in
// libraries installed on request, the trace switched on, and at the end a search of everything the
// test left on the machine (trace, code-sign log, event log, registry, captured console output) for
// the passcodes, PINs and passwords it used. What the search looked at is also kept, with the list
// of secrets, for the final scan over all tests (secret_scan_test.cpp).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "tests/ntclient/secret_scan.h"
#include "tests/platform/temp_root.h"

namespace logon_test {

namespace fs = std::filesystem;

// The built stand-in libraries.
inline std::string module_path(const std::string& file) {
    const char* b = std::getenv("PROJECT_BINARY_DIR");
    return std::string(b ? b : ".") + "/lib/" + file;
}

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets a REG_SZ value.
inline void set_string(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& value) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             DWORD((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// Sets a value of any type from its bytes.
inline void set_value(HKEY root, const std::u16string& key, const std::u16string& name, DWORD type,
                      const std::vector<BYTE>& data) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, type, data.data(), DWORD(data.size())), ERROR_SUCCESS);
    RegCloseKey(k);
}

inline std::vector<BYTE> utf16_bytes(const std::u16string& text, bool terminator = true) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(BYTE(c & 0xFF));
        out.push_back(BYTE(c >> 8));
    }
    if (terminator) out.insert(out.end(), {0, 0});
    return out;
}

// The text of a REG_MULTI_SZ: each entry and its terminator (the closing one comes with
// utf16_bytes).
inline std::u16string multi(std::initializer_list<std::u16string> entries) {
    std::u16string out;
    for (const auto& e : entries) {
        out += e;
        out += u'\0';
    }
    return out;
}

class LogonMachine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        ASSERT_TRUE(win32::ensure_machine());
        set_string(HKEY_LOCAL_MACHINE, u"Software\\Zor Zirudire", u"TraceFile", u"C:\\WINDOWS\\Temp\\qvtrace.log");
    }

    void TearDown() override {
        // Everything on the machine except the stand-ins' own settings, which hold the secrets by
        // design, and the libraries.
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
            if (!e.is_regular_file()) continue;
            const std::string ext = e.path().extension().string();
            if (ext == ".ini" || ext == ".dll") continue;
            files.push_back(e.path().string());
        }
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                                 std::string(".") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        keep_for_final_scan(name, files, secrets_);
        for (const std::string& f : files) {
            EXPECT_EQ(find_secret(read_file(f), secrets_), "") << "a secret in " << f;
        }
    }

    // A passcode, PIN or password the test uses: nothing the test leaves may hold it.
    const std::string& secret(const std::string& s) {
        secrets_.push_back(s);
        return secrets_.back();
    }

    std::string host(const std::string& windows_path) { return win32::host_path(windows_path); }
    std::string system_dir() { return host("C:\\WINDOWS\\system32"); }

    // Copies a stand-in library into a folder of the machine, with the mode given.
    std::string install_module(const std::string& file, const std::string& windows_dir = "C:\\WINDOWS\\system32",
                               const std::string& as = "", mode_t mode = 0755) {
        const std::string dir = host(windows_dir);
        fs::create_directories(dir);
        const std::string target = dir + "/" + (as.empty() ? file : as);
        fs::copy_file(module_path(file), target, fs::copy_options::overwrite_existing);
        chmod(target.c_str(), mode);
        return target;
    }

    void write_ini(const std::string& name, const std::string& text) { write_file(system_dir() + "/" + name, text); }

    // Console output the test captured, kept on the machine so that the search covers it.
    void keep_output(const std::string& what, const std::string& text) {
        write_file(root_.path() + "/outputs/" + what + ".txt", text);
    }

    std::string trace() { return read_file(host("C:\\WINDOWS\\Temp\\qvtrace.log")); }

    TempAgentRoot root_;
    std::vector<std::string> secrets_;
};

}  // namespace logon_test
