/*
 * Every conversion runs through one of two internal converters, which build the whole result and
 * report in a flag whether the input was strictly well formed. The plain to_utf16 and to_utf8
 * ignore that flag, while the code-page calls turn it into an error when asked and then apply the
 * caller's buffer rules. The case-insensitive comparisons fold one UTF-16 unit at a time, and the
 * entry shim converts a program's arguments before it wipes any of them.
 */
#include "platform/win32/text.h"

#include <cstring>
#include <vector>

#include "base/wipe.h"
#include "platform/win32/errors.h"

namespace win32 {

namespace {

// Length of the well-formed UTF-8 sequence at s[0..n), and its code point; 0 when it is not one.
size_t decode_utf8(const unsigned char* s, size_t n, char32_t& cp) {
    // The lead byte is read before any length check, so callers must pass n of at least 1.
    unsigned char b = s[0];
    if (b < 0x80) { cp = b; return 1; }
    size_t len;
    char32_t min;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so neither is
    // accepted as a lead byte; a stray continuation byte (80 to BF) ends in the final else too.
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; min = 0x10000; }
    else return 0;
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    // min catches overlong forms: E0 80 80 decodes to 0, below 0x800. Refusing surrogates also
    // keeps the escape units unambiguous, since ED B2 80 would otherwise decode to U+DC80, the
    // unit that stands for a lone byte 80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Does no range check: the caller must not pass a surrogate or a value above U+10FFFF. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool is_escaped_byte(char16_t u) { return u >= 0xDC80 && u <= 0xDCFF; }

// Conversions that also tell whether the input was strictly well formed.
std::u16string utf8_to_utf16(std::string_view in, bool& clean) {
    std::u16string out;
    out.reserve(in.size());
    clean = true;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    while (i < in.size()) {
        char32_t cp;
        size_t len = decode_utf8(s + i, in.size() - i, cp);
        if (len == 0) {
            // Only bytes from 80 up can fail to decode, so the unit lies in DC80 to DCFF. Just one
            // byte is consumed, so decoding resumes at the next: E2 41 gives DCE2 and then 'A'.
            out += char16_t(0xDC00 | s[i]);
            clean = false;
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves F600 here; its upper ten bits give D83D and its lower ten DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 | cp >> 10);
            out += char16_t(0xDC00 | (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += len;
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view in, bool& clean) {
    std::string out;
    out.reserve(in.size());
    clean = true;
    for (size_t i = 0; i < in.size(); ++i) {
        char16_t u = in[i];
        // Pairs must be tested before escape units, because the second half of a pair can lie in
        // the escape range: D83D DC80 is U+1F480, not an escaped byte. utf8_to_utf16 writes no
        // lone high surrogate, so its own escape units cannot be taken for half of a pair.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (in[i + 1] - 0xDC00));
            ++i;
        } else if (is_escaped_byte(u)) {
            out += char(u & 0xFF);
            clean = false;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
            clean = false;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

std::u16string to_utf16(std::string_view utf8) {
    bool clean;
    return utf8_to_utf16(utf8, clean);
}

std::string to_utf8(std::u16string_view utf16) {
    bool clean;
    return utf16_to_utf8(utf16, clean);
}

bool is_well_formed_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp;
        size_t len = decode_utf8(s + i, bytes.size() - i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

size_t u16len(const char16_t* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Folding maps one unit to one unit, so texts of different lengths cannot be equal.
bool equal_ignore_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold_case(a[i]) != fold_case(b[i])) return false;
    return true;
}

bool equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() == b.size()) {
        bool ascii_equal = true;
        for (size_t i = 0; i < a.size() && ascii_equal; ++i) {
            unsigned char x = a[i], y = b[i];
            // All bytes before this one were ASCII and equal, but the comparison starts afresh in
            // UTF-16, where fold_case also covers Latin-1 letters. Pure ASCII names never reach
            // this and need no allocation.
            if (x >= 0x80 || y >= 0x80) return equal_ignore_case(to_utf16(a), to_utf16(b));
            if (x >= 'a' && x <= 'z') x -= 32;
            if (y >= 'a' && y <= 'z') y -= 32;
            ascii_equal = x == y;
        }
        return ascii_equal;
    }
    // Different byte lengths can still be equal texts only outside ASCII.
    return equal_ignore_case(to_utf16(a), to_utf16(b));
}

// The first differing folded unit decides; otherwise the shorter text comes first, so TEMP sorts
// before TEMPDIR. Folding to upper case puts letters before '_' (5F).
int compare_ignore_case(std::u16string_view a, std::u16string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = fold_case(a[i]), y = fold_case(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int run_wmain(int argc, char** argv, int (*wmain)(int, char16_t**)) { return run_wmain_hiding(argc, argv, wmain, {}); }

int run_wmain_hiding(int argc, char** argv, int (*wmain)(int, char16_t**), std::string_view secret_prefix) {
    std::vector<std::u16string> args;
    args.reserve(argc > 0 ? size_t(argc) : 0);
    // All arguments are converted before the loop below wipes any, since the wide copies are made
    // from the same bytes.
    for (int i = 0; i < argc; ++i) args.push_back(to_utf16(argv[i]));
    if (!secret_prefix.empty()) {
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg(argv[i]);
            const size_t n = secret_prefix.size();
            // An argument that is only the prefix has nothing to wipe. With the prefix "/p:",
            // "/P:abc" loses its last three bytes and keeps "/P:" and its length.
            if (arg.size() > n && equal_ignore_case(arg.substr(0, n), secret_prefix))
                base::secure_wipe(argv[i] + n, arg.size() - n);
        }
    }
    std::vector<char16_t*> ptrs;
    // These pointers lead into the strings of args, which must neither grow nor be changed until
    // wmain returns.
    for (auto& a : args) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    return wmain(argc, ptrs.data());
}

}  // namespace win32

namespace {

bool known_code_page(UINT cp) {
    return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8;
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_bytes, LPWSTR dst,
                        int dst_units) {
    // An empty source is refused, so a successful call returns at least 1 and 0 can only mean
    // failure.
    if (!known_code_page(code_page) || !src || src_bytes < -1 || src_bytes == 0 || dst_units < 0 ||
        (dst_units > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted and counted, so "ab" gives 3. With an explicit length
    // the output ends in a zero only if the source range does.
    size_t n = src_bytes == -1 ? std::strlen(src) + 1 : size_t(src_bytes);
    bool clean;
    std::u16string w = win32::utf8_to_utf16(std::string_view(src, n), clean);
    if (!clean && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (w.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    // The size query comes after the validity check, so malformed input fails here as well when
    // the flag is set.
    if (dst_units == 0) return int(w.size());
    if (w.size() > size_t(dst_units)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, w.data(), w.size() * sizeof(char16_t));
    return int(w.size());
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_units, LPSTR dst,
                        int dst_bytes, LPCSTR default_char, LPBOOL used_default) {
    // UTF-8 takes no default character, as on Windows.
    if (!known_code_page(code_page) || !src || src_units < -1 || src_units == 0 || dst_bytes < 0 ||
        (dst_bytes > 0 && !dst) || default_char || used_default) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = src_units == -1 ? win32::u16len(src) + 1 : size_t(src_units);
    bool clean;
    std::string s = win32::utf16_to_utf8(std::u16string_view(src, n), clean);
    // Escape units count as invalid too, so text holding bytes preserved by to_utf16 converts back
    // only without this flag.
    if (!clean && (flags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (s.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    if (dst_bytes == 0) return int(s.size());
    // Sizes are compared in bytes, not source units: U+00E9 with its terminator is 2 units but
    // needs 3 bytes. On failure dst is left untouched.
    if (s.size() > size_t(dst_bytes)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, s.data(), s.size());
    return int(s.size());
}
