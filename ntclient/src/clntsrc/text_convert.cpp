/*
 * Converts zero-terminated text between UTF-16 and narrow characters in buffers the caller owns,
 * and reads a decimal number from UTF-16 text. The two full conversions return sizes that count
 * the terminator and use 0 for failure, while the low-byte copy returns a length without it. Text
 * may be secret, so the full conversions wipe their temporary copies before they return.
 */
#include "ntclient/src/clntsrc/text_convert.h"

#include <cstring>
#include <string>

#include "base/wipe.h"
#include "platform/win32/text.h"

namespace {

// The UTF-8 bytes of the code point that starts at text[i] (advancing i past it) into out[0..3].
// Unpaired surrogates follow the platform's text rules: U+DC80..U+DCFF stand for the raw bytes
// 0x80..0xFF, others become U+FFFD.
int encode_one(LPCWSTR text, size_t& i, char out[4]) {
    uint32_t c = text[i++];
    // Looking at text[i] stays within the text, since after a high surrogate it is at worst the
    // terminator, which fails the range test.
    if (c >= 0xD800 && c <= 0xDBFF && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second unit is consumed
        // here, so the caller continues after the pair.
        c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i++]) - 0xDC00);
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
        out[0] = char(c - 0xDC00);
        return 1;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | c >> 6);
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | c >> 12);
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | c >> 18);
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

int WideToAnsi(LPCWSTR text, char* buffer, int size) {
    if (!text) return 0;
    // Encoded straight into the caller's buffer: the text may be a passcode, and no copy of it is
    // left anywhere else.
    const bool measure = !buffer || size <= 0;
    size_t written = 0;
    for (size_t i = 0; text[i];) {
        char bytes[4];
        const int n = encode_one(text, i, bytes);
        if (!measure) {
            // The extra 1 keeps room for the terminator, so the write after the loop stays inside
            // the buffer. Text that does not fit is not cut short: what was already written is
            // wiped and 0 is returned.
            if (written + size_t(n) + 1 > size_t(size)) {
                base::secure_wipe(buffer, size_t(size));
                base::secure_wipe(bytes, sizeof bytes);
                return 0;
            }
            std::memcpy(buffer + written, bytes, size_t(n));
        }
        base::secure_wipe(bytes, sizeof bytes);
        written += size_t(n);
    }
    if (!measure) buffer[written] = '\0';
    return int(written + 1);
}

int AnsiToWide(LPCSTR text, char16_t* buffer, int size) {
    if (!text) return 0;
    std::u16string out = win32::to_utf16(text);
    // An empty text needs 1, so a result of 0 can't be mistaken for a converted empty text.
    const int needed = int(out.size()) + 1;
    int result = 0;
    if (!buffer || size <= 0) {
        result = needed;
    } else if (needed > size) {
        buffer[0] = u'\0';
    } else {
        std::memcpy(buffer, out.c_str(), size_t(needed) * sizeof(char16_t));
        result = needed;
    }
    base::secure_wipe(out);
    return result;
}

int WideToNarrowLowByte(LPCWSTR text, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    int n = 0;
    if (text) {
        // Text that is too long is cut at size - 1 characters without an error, unlike in the
        // other conversions.
        while (n < size - 1 && text[n]) {
            buffer[n] = char(text[n] & 0xFF);
            ++n;
        }
    }
    buffer[n] = '\0';
    return n;
}

int32_t ParseDecimalText(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        value = value * 10 + (text[i++] - u'0');
        // Holding the value at 2147483648 keeps long digit runs from overflowing, yet still lets
        // "-2147483648" come out exactly; without the minus sign the check below lowers it to
        // 2147483647.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}
