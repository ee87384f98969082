// Fixed values of the token-code algorithms. Every party that computes or checks the same codes
// (the token-code engine, the credential keys of the 4GL caller check, a peer holding the same seed)
// must use these same values, so they live here and nowhere else.
#pragma once

#include <cstdint>

// Subtracted from in the second data step of the classic 64-bit mixing function.
inline constexpr uint8_t tcode_step_constant = 100;

// The two fill bytes of the AES mode's key and code blocks.
inline constexpr uint8_t tcode_fill_byte_a = 0xAA;
inline constexpr uint8_t tcode_fill_byte_b = 0xBB;
