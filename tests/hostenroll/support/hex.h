// Hexadecimal text of bytes and back, for comparing digests and cipher blocks with published values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testhex {

inline std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

inline std::string hex(const std::vector<uint8_t>& b) { return hex(b.data(), b.size()); }

inline std::vector<uint8_t> from_hex(const std::string& h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace testhex
