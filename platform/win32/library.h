// Loading libraries at run time. A library is loaded by absolute path only (a Windows path with a
// drive, or a host path), never found along a search path, and only when the file is owned by root
// or by the running user and cannot be written by group or others; the file that was checked is
// the file that is loaded.
#pragma once

#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

// Null with the last error: ERROR_MOD_NOT_FOUND for a name that is not an absolute path or a file
// that does not exist, ERROR_ACCESS_DENIED for a file that fails the ownership check,
// ERROR_BAD_EXE_FORMAT for a file that is no library. Loading the same library again gives the
// same handle; each load needs its FreeLibrary.
HMODULE LoadLibraryA(LPCSTR path);
HMODULE LoadLibraryW(LPCWSTR path);
// ERROR_PROC_NOT_FOUND for a missing name; ordinals are not offered.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// Only the running program itself (a null name) is known by name.
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE GetModuleHandleW(LPCWSTR name);
// The Windows form of the file of a module (null: the running program). A name that does not fit
// is cut to size - 1 characters and terminated, the result is `size` and the last error
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

namespace win32 {

// The typed form of GetProcAddress.
template <class F>
F proc_address(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace win32
