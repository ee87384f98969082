// Shared helpers of the curve tests: hex, the curve descriptions the model reads, and the model's
// output.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/pubkey/cc_ec.h"
#include "tests/cryptocore/ber_test_support.h"

namespace ectest {

using cctest::bytes;
using cctest::from_hex;

inline std::string hex(const uint8_t* data, uint32_t length) {
    return length ? cctest::to_hex(data, length) : "00";
}
inline std::string hex(const cc_ec_octets& o) { return hex(o.data, o.length); }
inline std::string hex(const bytes& b) { return cctest::to_hex(b.data(), uint32_t(b.size())); }

// One line of the model's input: id, field type, field, a, b, G, n, h, field bits, flag.
inline std::string describe(uint32_t id, const cc_ec_curve& c) {
    return std::to_string(id) + " " + std::to_string(c.field_type) + " " + hex(c.field) + " " + hex(c.a) + " " +
           hex(c.b) + " " + hex(c.g) + " " + hex(c.n) + " " + hex(c.h) + " " + std::to_string(c.field_bits) +
           " " + std::to_string(c.flag) + "\n";
}

// Every curve the table holds, with its id.
inline std::vector<std::pair<uint32_t, cc_ec_curve>> named_curves() {
    std::vector<std::pair<uint32_t, cc_ec_curve>> out;
    for (uint32_t id = cc_ec_first_named_id; id <= cc_ec_last_named_id; ++id) {
        cc_ec_curve c{};
        if (cc_ec_named_curve_get(id, &c) == 0) out.emplace_back(id, c);
    }
    return out;
}

// Runs a command with the input on its standard input; returns its lines split in words (and a
// test failure when it cannot run or fails).
inline std::vector<std::vector<std::string>> run_lines(const std::string& command, const std::string& input) {
    char path[] = "/tmp/ec_inputXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    const ssize_t written = write(fd, input.data(), input.size());
    close(fd);
    std::vector<std::vector<std::string>> out;
    if (written == ssize_t(input.size())) {
        FILE* pipe = popen((command + " < '" + path + "'").c_str(), "r");
        std::string text;
        if (pipe) {
            char buffer[65536];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
            EXPECT_EQ(pclose(pipe), 0) << command;
        } else {
            ADD_FAILURE() << "cannot start " << command;
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            out.push_back(w);
        }
    }
    unlink(path);
    return out;
}

inline std::string source_file(const std::string& name) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/cryptocore/pubkey/" + name;
}

// Runs the integer model ec_model.py in the given mode on the input lines and returns its output
// lines split into fields.
inline std::vector<std::vector<std::string>> run_model(const std::string& mode, const std::string& input) {
    return run_lines("/usr/bin/python3 '" + source_file("ec_model.py") + "' " + mode, input);
}

}  // namespace ectest
