// Shared helpers of the curve tests: hex, the curve descriptions the model reads, and the model's
// output.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cryptocore/pubkey/cc_ec.h"
#include "tests/cryptocore/ber_test_support.h"
#include "tests/tokencode/run_python.h"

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

// Runs ec_model.py with the given mode over the descriptions; returns its lines split in words.
inline std::vector<std::vector<std::string>> run_model(const std::string& mode, const std::string& input) {
    char path[] = "/tmp/ec_model_inputXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    const ssize_t written = write(fd, input.data(), input.size());
    close(fd);
    std::vector<std::vector<std::string>> out;
    if (written == ssize_t(input.size())) {
        const char* root = std::getenv("PROJECT_SOURCE_DIR");
        const std::string script = std::string(root ? root : ".") + "/tests/cryptocore/pubkey/ec_model.py";
        std::istringstream lines(tokencode_test::run_python(script, mode, path));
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

}  // namespace ectest
