// Standard base64 (RFC 4648 alphabet, '=' padding to a multiple of four characters), as the text
// form of named-field objects carries byte values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace eod {

// Characters that base64_encode writes for n bytes.
constexpr size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }

// Writes base64_encoded_size(n) characters to out.
void base64_encode(const uint8_t* in, size_t n, char* out);

// Decodes exactly n characters (a multiple of four, only alphabet characters, '=' only as the last
// one or two characters) into out, which holds n / 4 * 3 bytes. Sets *written and returns true, or
// returns false for any other input.
bool base64_decode(const uint8_t* in, size_t n, uint8_t* out, size_t* written);

}  // namespace eod
