// Small text helpers shared by the registration handle's files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace registration {

// Copies at most size - 1 characters of text (which may lack a terminator within max) and always
// terminates; nothing for a size of 0.
inline void copy_text(char* out, size_t size, const char* text, size_t max = SIZE_MAX) {
    if (!out || size == 0) return;
    const size_t n = std::min(strnlen(text, max), size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// The dotted text of an IPv4 address in network order.
std::string dotted(uint32_t address);

}  // namespace registration
