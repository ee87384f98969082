// Hex helpers and template runners shared by the codec tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/core/cc_mem.h"
#include "tests/tokencode/run_python.h"

namespace cctest {

using bytes = std::vector<uint8_t>;

// Hex digits to bytes; spaces are ignored.
inline bytes from_hex(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (c != ' ') hex += c;
    }
    bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string to_hex(const uint8_t* data, uint32_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string to_hex(const cc_bytes& b) { return to_hex(b.data, b.length); }
inline std::string to_hex(const bytes& b) { return to_hex(b.data(), uint32_t(b.size())); }

// An unsigned number as the peers print it: minimal hex, "00" for zero.
inline std::string number_hex(const cc_bytes& b) { return b.length ? to_hex(b) : "00"; }

// Encodes and returns the DER as hex ("" on failure, with the status in *status).
inline std::string encode_hex(const cc_ber_template_entry* tmpl, void* const* values,
                              int* status = nullptr) {
    cc_bytes out{};
    const int s = cc_ber_encode(tmpl, nullptr, values, &out);
    if (status) *status = s;
    std::string hex = s == 0 ? to_hex(out) : "";
    cc_mem_free(out.data);
    return hex;
}

// One line of ber_peer.py: kind, DER, and the components asn1crypto read.
struct peer_case {
    std::string kind;
    bytes der;
    std::vector<std::string> parts;
};

// The encodings ber_peer.py has pycryptodome, certtool and asn1crypto make (once per test run).
inline const std::vector<peer_case>& peer_cases() {
    static const std::vector<peer_case> cases = [] {
        const char* root = std::getenv("PROJECT_SOURCE_DIR");
        const std::string script = std::string(root ? root : ".") + "/tests/cryptocore/ber_peer.py";
        std::istringstream lines(tokencode_test::run_python(script, ""));
        std::vector<peer_case> out;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            peer_case c;
            std::string der;
            words >> c.kind >> der;
            c.der = from_hex(der);
            for (std::string w; words >> w;) c.parts.push_back(w);
            out.push_back(c);
        }
        return out;
    }();
    return cases;
}

}  // namespace cctest
