// Calls that apply to every kernel handle of the layer (files, pipes, processes).
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

constexpr DWORD STD_INPUT_HANDLE = DWORD(-10);
constexpr DWORD STD_OUTPUT_HANDLE = DWORD(-11);
constexpr DWORD STD_ERROR_HANDLE = DWORD(-12);
constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// Closes a file, pipe or process handle. Closing a process handle does not stop the process.
BOOL CloseHandle(HANDLE h);
// The pseudo handle of the calling process (the value of INVALID_HANDLE_VALUE, as on Windows);
// the only process DuplicateHandle accepts.
HANDLE GetCurrentProcess();
// A second handle to the same object: a duplicate descriptor for files and pipes, the same child
// for processes. `inherit` marks it for the standard handles of a child.
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options);
// The handle of standard input, output or error (the same handle on every call).
HANDLE GetStdHandle(DWORD which);
