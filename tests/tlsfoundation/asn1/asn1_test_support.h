// Helpers of the ASN.1, object table and template engine tests: hex fixtures, the error queue as a
// list, and running the Python peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/err/err.h"

namespace asn1_test {

using Bytes = std::vector<uint8_t>;

// "30 0A 02 03" (spaces optional) to bytes.
inline Bytes hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) high = v;
        else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

// Takes every queued error, oldest first.
inline std::vector<uint32_t> drain_errors() {
    std::vector<uint32_t> codes;
    while (uint32_t code = ERR_take_error()) codes.push_back(code);
    return codes;
}

inline bool has_error(const std::vector<uint32_t>& codes, int library, int function, int reason) {
    for (uint32_t c : codes)
        if (c == ERR_PACK(library, function, reason)) return true;
    return false;
}
inline bool has_reason(const std::vector<uint32_t>& codes, int reason) {
    for (uint32_t c : codes)
        if (ERR_GET_REASON(c) == reason) return true;
    return false;
}

// Every test starts and ends with an empty error queue.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { ERR_clear_queue(); }
    void TearDown() override { ERR_clear_queue(); }
};

// Runs a command, returning its standard output and exit status.
inline int run_command(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string source_path(const std::string& relative) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace asn1_test
