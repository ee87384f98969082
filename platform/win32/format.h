// printf as the Windows C runtime formats, for the trace sink and the logs of the tools.
//
// The rule that differs from glibc: in a narrow format "%s" is narrow (UTF-8) text and "%S" UTF-16
// text; in a wide format "%s" is UTF-16 text and "%S" narrow text ("%hs" is always narrow, "%ls"
// and "%ws" always UTF-16). "%c" and "%C" follow the same rule for one character. An "l" on an
// integer is 32 bits, as `long` is on Windows; "ll" and "I64" are 64 bits, "I", "z", "t" and "j"
// pointer-sized. Flags, width and precision (also "*") work as usual. "%n" writes nothing and
// prints nothing; an unknown conversion is printed as written. A null string prints "(null)".
#pragma once

#include <cstdarg>
#include <string>

namespace win32 {

// The narrow forms give UTF-8; UTF-16 arguments are converted.
std::string vformat(const char* format, va_list args);
std::string format(const char* format, ...);

// The wide forms give UTF-16; narrow arguments are converted from UTF-8.
std::u16string vformat(const char16_t* format, va_list args);
std::u16string format(const char16_t* format, ...);

}  // namespace win32
