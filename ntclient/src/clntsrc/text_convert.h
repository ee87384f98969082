// Text conversions of the client library. The system ANSI code page is UTF-8 on this platform.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win32/types.h"

// UTF-16 text (zero-terminated) to ANSI into a buffer of `size` bytes, terminated. A null buffer
// (or size 0) asks for the size needed, terminator included. Returns the bytes written with the
// terminator, or 0 when the text does not fit (nothing is left in the buffer but an empty text).
int WideToAnsi(LPCWSTR text, char* buffer, int size);
// ANSI text (zero-terminated) to UTF-16 into a buffer of `size` characters, the same way.
int AnsiToWide(LPCSTR text, char16_t* buffer, int size);
// A narrow copy that keeps the low byte of each UTF-16 unit, at most size - 1 of them, terminated.
// Returns the number of characters copied.
int WideToNarrowLowByte(LPCWSTR text, char* buffer, int size);

// The number at the start of a UTF-16 text, as the C runtime's _wtoi reads it: blanks, an optional
// sign, decimal digits up to the first other character; 0 when there are none; values beyond the
// 32-bit range are clamped to it.
int32_t ParseDecimalText(std::u16string_view text);
