// The search for secrets in what the logon tools leave behind. A secret counts as found in its
// UTF-8 form and in its UTF-16 (little-endian) form, the two forms in which the tools hold text.
//
// Each test keeps what it searched, with the list of its secrets, below
// $PROJECT_BINARY_DIR/tests/ntclient/artifacts; the final scan (secret_scan_test.cpp) searches all
// of it once more after every test of the folder has run.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace logon_test {

inline std::string artifacts_root() {
    const char* b = std::getenv("PROJECT_BINARY_DIR");
    return std::string(b ? b : ".") + "/tests/ntclient/artifacts";
}

inline std::string utf16le(const std::string& ascii_or_utf8) {
    std::string out;
    for (unsigned char c : ascii_or_utf8) {
        out += char(c);
        out += '\0';
    }
    return out;
}

// The first secret that occurs in `data`, or "".
inline std::string find_secret(const std::string& data, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        if (s.empty()) continue;
        if (data.find(s) != std::string::npos || data.find(utf16le(s)) != std::string::npos) return s;
    }
    return "";
}

inline std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Copies the files into the test's own folder of the artifacts and adds its secrets (in hex, so
// that the list does not hold them itself) to the shared list.
inline void keep_for_final_scan(const std::string& test_name, const std::vector<std::string>& files,
                                const std::vector<std::string>& secrets) {
    namespace fs = std::filesystem;
    std::string folder_name = test_name;
    for (char& c : folder_name) {
        if (c == '/' || c == ' ') c = '_';
    }
    const fs::path folder = fs::path(artifacts_root()) / folder_name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    int n = 0;
    for (const std::string& f : files) {
        fs::copy_file(f, folder / (std::to_string(n++) + "_" + fs::path(f).filename().string()),
                      fs::copy_options::overwrite_existing, ec);
    }
    std::string lines;
    for (const std::string& s : secrets) lines += hex(s) + "\n";
    if (lines.empty()) return;
    const std::string list = artifacts_root() + "/secrets.list";
    int fd = open(list.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t w = write(fd, lines.data(), lines.size());  // one write: tests run side by side
        (void)w;
        close(fd);
    }
}

}  // namespace logon_test
