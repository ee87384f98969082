// Process status (PSAPI): the base name of a module of the running process.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

// The file name of `module` without its folder ("drivegate.exe"); a null module is the program
// itself. Only the running process (GetCurrentProcess()) can be asked. A name that does not fit is
// cut to size - 1 characters. Returns the characters copied, 0 with the last error on failure.
DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR buffer, DWORD size);
DWORD GetModuleBaseNameA(HANDLE process, HMODULE module, LPSTR buffer, DWORD size);
