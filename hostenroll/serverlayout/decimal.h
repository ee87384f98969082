// Decimal texts from the registry and the environment, read as the runtime's atoi reads them (0
// when the text is not a number) but held to the 32-bit range instead of overflowing.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace hostenroll::serverlayout {

inline int32_t parse_decimal(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

}  // namespace hostenroll::serverlayout
