// UTF-16 text: conversions between UTF-8 (the console, file names and the narrow "ANSI" forms of
// this platform) and UTF-16 (the wide forms), the code-page calls the tools use, and the entry shim
// that hands a wide-character program its arguments in UTF-16.
//
// The conversions are lossless for any byte string: a byte that is not part of well-formed UTF-8
// becomes the unpaired code unit U+DC80 + (byte - 0x80) and turns back into the same byte, so a
// narrow value that passes through the wide forms (a registry string, a file name) comes back
// byte for byte. Other unpaired surrogates become U+FFFD in UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

// Windows' conversions. Every code page named above is UTF-8 on this platform. A source length of
// -1 means "up to and including the terminating zero"; a destination size of 0 asks for the size.
// Returns the number of units written (or needed), 0 on failure with the last error set
// (ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION with the *_ERR_INVALID_CHARS flag,
// ERROR_INVALID_PARAMETER).
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_bytes, LPWSTR dst,
                        int dst_units);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_units, LPSTR dst,
                        int dst_bytes, LPCSTR default_char, LPBOOL used_default);

namespace win32 {

std::u16string to_utf16(std::string_view utf8);
std::string to_utf8(std::u16string_view utf16);

// Whether a byte string is well-formed UTF-8 (no byte would need an escape unit).
bool is_well_formed_utf8(std::string_view bytes);

// Length of a zero-terminated UTF-16 text (0 for nullptr).
size_t u16len(const char16_t* s);

// A view of a zero-terminated text; nullptr gives the empty view.
inline std::string_view view(const char* s) { return s ? std::string_view(s) : std::string_view(); }
inline std::u16string_view view(const char16_t* s) {
    return s ? std::u16string_view(s, u16len(s)) : std::u16string_view();
}

// ASCII and Latin-1 letters folded to upper case, the way the registry and the environment compare
// names. Other code units are left as they are.
inline char16_t fold_case(char16_t c) {
    if (c >= u'a' && c <= u'z') return char16_t(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
    if (c == 0xFF) return 0x178;
    return c;
}
bool equal_ignore_case(std::u16string_view a, std::u16string_view b);
bool equal_ignore_case(std::string_view a, std::string_view b);
// Orders names as the registry lists them: by their upper-case forms.
int compare_ignore_case(std::u16string_view a, std::u16string_view b);

// Entry shim of a wide-character program: converts the arguments to UTF-16 and calls wmain. A
// program defines `int wmain(int, char16_t**)` and `int main(int c, char** v) { return
// win32::run_wmain(c, v, wmain); }`.
int run_wmain(int argc, char** argv, int (*wmain)(int, char16_t**));
// As run_wmain, and once the arguments are copied, overwrites in place what follows `secret_prefix`
// (compared without regard to case) in every original argument that begins with it: a secret given
// on the command line then no longer stays readable in the process's argument list
// (/proc/PID/cmdline) while the program runs. The wide copy is the program's to wipe.
int run_wmain_hiding(int argc, char** argv, int (*wmain)(int, char16_t**), std::string_view secret_prefix);

}  // namespace win32
