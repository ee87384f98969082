/*
 * Clears memory through explicit_bzero, skipping null or empty ranges, and compares ranges by
 * gathering all byte differences, with no early exit on a mismatch.
 */
#include "base/wipe.h"

#include <string.h>

namespace base {

void secure_wipe(void* p, size_t n) noexcept {
    if (p && n) explicit_bzero(p, n);
}

bool ct_equal(const void* a, const void* b, size_t n) noexcept {
    const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
    const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= uint8_t(x[i] ^ y[i]);
    return diff == 0;
}

}  // namespace base
