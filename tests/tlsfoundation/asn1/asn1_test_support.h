// Helpers of the ASN.1, object table and template engine tests: hex fixtures, the error queue as a
// list, and running the Python peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/err/err.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace asn1_test {

using Bytes = std::vector<uint8_t>;
using crypto_test::hex;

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

// A decoder call that frees what it decoded and tells whether it succeeded.
template <class T>
auto decoding(T* (*decoder)(T**, const uint8_t**, int32_t), void (*release)(T*)) {
    return [=](const uint8_t** cursor, int32_t max) {
        T* value = decoder(nullptr, cursor, max);
        release(value);
        return value != nullptr;
    };
}

// The decoder refuses the input, leaves the cursor where it was, and queues the reason under the
// function of the ASN1 library.
template <class Decode>
void expect_refused(const std::string& der, Decode decode, int function, int reason) {
    SCOPED_TRACE(der);
    const Bytes in = hex(der);
    const uint8_t* p = in.data();
    EXPECT_FALSE(decode(&p, static_cast<int32_t>(in.size())));
    EXPECT_EQ(p, in.data());
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, function, reason));
}

// Every proper prefix of a valid encoding is refused and leaves the cursor where it was.
template <class Decode>
void expect_every_truncation_fails(const Bytes& full, Decode decode) {
    for (size_t k = 0; k < full.size(); ++k) {
        Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(k));
        const uint8_t* p = prefix.data();
        EXPECT_FALSE(decode(&p, static_cast<int32_t>(k))) << "prefix of " << k << " bytes of " << to_hex(full);
        EXPECT_EQ(p, prefix.data());
        ERR_clear_queue();
    }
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
