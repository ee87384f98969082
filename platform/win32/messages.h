// Message texts: the program's own message table (the texts its event ids and status codes stand
// for), the system's error texts, and FormatMessage over both, with the local heap calls that its
// allocated buffers use.
#pragma once

#include <cstdarg>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD SUBLANG_ENGLISH_US = 0x01;
constexpr WORD MAKELANGID(WORD primary, WORD sub) { return WORD(sub << 10 | primary); }

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success, as Windows does.
HLOCAL LocalFree(HLOCAL memory);

// Formats a message of the program's table (FORMAT_MESSAGE_FROM_HMODULE with a null module or the
// program's own), of the system's error texts (FORMAT_MESSAGE_FROM_SYSTEM) or a given text
// (FORMAT_MESSAGE_FROM_STRING). Insertions %1 to %99 take their values from an argument array
// (FORMAT_MESSAGE_ARGUMENT_ARRAY; `arguments` then points at DWORD_PTR values: strings, or numbers
// for %n!d!, !u!, !x!, !X!, !lu!, !ld!, !lx!, !i!); variable argument lists are not offered. The
// escapes %0 %n %r %t %b %% %. %! and "% " are honoured. With FORMAT_MESSAGE_ALLOCATE_BUFFER the
// buffer argument is really a pointer to a pointer that receives a LocalAlloc'ed text. Returns the
// length written without the terminator; 0 with the last error on failure (ERROR_MR_MID_NOT_FOUND
// for an id without a text, ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language, LPSTR buffer,
                     DWORD size, va_list* arguments);
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language, LPWSTR buffer,
                     DWORD size, va_list* arguments);

namespace win32 {

struct MessageText {
    DWORD id;
    const char* text;  // as the message compiler leaves it: ends with "\r\n" unless %0 ends it
};

// Installs the program's message table: the texts that FormatMessage finds for the program's own
// module and that the event log shows for the program's events. The table must outlive its use.
void set_message_table(std::span<const MessageText> table);
// The program's text for an id, or nullptr.
const char* find_message(DWORD id);

// A message with its insertion strings put in, the way the event log shows it: an insertion with
// no string stays as written.
std::string render_message(std::string_view text, const std::vector<std::string>& inserts);

}  // namespace win32
