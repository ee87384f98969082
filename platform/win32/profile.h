// Private profile (.ini) files, read the way Windows reads them. Only the section calls that the
// setup helper makes are offered.
//
// The file: lines ended by "\n" or "\r\n" (a UTF-8 byte-order mark at the start is skipped); spaces
// and tabs around a line are ignored; blank lines and lines whose first character is ';' are not
// part of any section; a line beginning with '[' starts a section named by the text up to ']'
// (or the end of the line), without its surrounding blanks. The other lines belong to the section
// above them (lines before the first section belong to none); a line with '=' is the entry
// "key=value" with the blanks around the key and the value removed, a line without '=' is the entry
// as it stands. Section names are compared without regard to case; when a name appears twice, the
// section calls read the first section of that name. A file name without a folder is looked for in
// the Windows directory, as Windows does.
//
// Lists come back in the caller's buffer as texts each ended by a zero, with one more zero after
// the last. When the list does not fit, the buffer holds as much of it as fits in `size` - 2
// characters followed by two zeros (so the last text is cut short), and the call returns `size` - 2;
// otherwise it returns the number of characters written without the final zero. A missing file or
// section gives the empty list and 0.
//
// Only a regular file of at most 32 MiB of ANSI text is read. Anything else gives the empty list, 0
// and the last error: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (missing), ERROR_ACCESS_DENIED (a
// folder), ERROR_NOT_SUPPORTED (a FIFO or a device), ERROR_FILE_TOO_LARGE, ERROR_INVALID_DATA (zero
// bytes, or UTF-16 text with its byte-order mark). A call that succeeds sets ERROR_SUCCESS. The file
// last read is kept, indexed, while it stays unchanged, so asking for many sections reads it once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

// The names of the file's sections in file order.
DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file);
// The entries of the named section in file order.
DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file);

namespace win32::detail {

// One section of a profile file: its name and its entries, as the section calls give them.
struct ProfileSection {
    std::string name;
    std::vector<std::string> entries;
};

// The sections of a profile file's text, in file order.
std::vector<ProfileSection> parse_profile(std::string_view text);

}  // namespace win32::detail
