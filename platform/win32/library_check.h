// The check LoadLibrary applies before it loads a file, for callers that want to know the answer
// beforehand (the tools' signature hook, which reports a refused library): the name is an absolute
// path (a Windows path with a drive, or a host path), the file is a regular file, owned by root or by
// the running user, and neither group nor others may write it.
#pragma once

#include <string_view>

namespace win32 {

// False with the last error (ERROR_MOD_NOT_FOUND, ERROR_ACCESS_DENIED) when the file fails.
bool library_file_trusted(std::string_view path);

}  // namespace win32
