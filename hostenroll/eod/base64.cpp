/*
 * Converts bytes to base64 text and back, three bytes to four characters at a time through a
 * 24-bit group. Encoding indexes the alphabet directly; decoding uses the inverse table built from
 * it at compile time, so the two cannot drift apart.
 */
#include "hostenroll/eod/base64.h"

#include <array>

namespace eod {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character to 6-bit value; 0xff for every character outside the alphabet.
constexpr std::array<uint8_t, 256> kValues = [] {
    std::array<uint8_t, 256> t{};
    t.fill(0xff);
    for (uint8_t i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = i;
    return t;
}();

}  // namespace

void base64_encode(const uint8_t* in, size_t n, char* out) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (i < n) {
        // One or two bytes remain and the missing ones count as zero: the single byte 0x4D gives
        // values 19 and 16, hence "TQ==".
        const bool two = n - i == 2;
        const uint32_t v = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = two ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
}

bool base64_decode(const uint8_t* in, size_t n, uint8_t* out, size_t* written) {
    if (n % 4 != 0) return false;
    size_t w = 0;
    for (size_t i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        // Padding: "xx==" or "xxx=", only in the last group.
        size_t pad = 0;
        // '=' has no value in kValues, so one in any other place is rejected by the loop below.
        // Zero characters decode to zero bytes.
        if (last && in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
        uint32_t v = 0;
        for (size_t k = 0; k < 4 - pad; ++k) {
            const uint8_t d = kValues[in[i + k]];
            if (d == 0xff) return false;
            // Characters land at shifts 18, 12, 6 and 0. "TQ==" gives 19 << 18 | 16 << 12 =
            // 0x4D0000, and pad 2 keeps just the top byte.
            v |= uint32_t(d) << (18 - 6 * k);
        }
        // Output is written group by group, so a failure further on leaves earlier bytes in out
        // while *written stays untouched.
        out[w++] = uint8_t(v >> 16);
        if (pad < 2) out[w++] = uint8_t(v >> 8);
        if (pad < 1) out[w++] = uint8_t(v);
    }
    *written = w;
    return true;
}

}  // namespace eod
