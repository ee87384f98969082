// A few calls of the user's session that only the console tools make: the system metric that
// tells a safe-mode start, the machine profile (win.ini) strings, and UTF-16 console output.
//
// The emulated machine started in safe mode when $AGENT_ROOT/boot/cleanboot holds 1 (safe mode)
// or 2 (safe mode with networking); a missing file, one that cannot be read (no regular file, over
// 64 KiB) or any other text is a normal start (0).
#pragma once

#include "platform/win32/types.h"

constexpr int SM_CLEANBOOT = 67;

// SM_CLEANBOOT as above; every other metric is 0 (this machine has no screen).
int GetSystemMetrics(int index);

// The value of `key` in section `app` of win.ini in the Windows directory (both names compared
// without regard to case), or `fallback` when there is none, copied into `buffer` of `size`
// characters: the characters written without the terminator, size - 1 when the text was cut.
DWORD GetProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer, DWORD size);

// Writes `count` UTF-16 characters to a console handle (any output handle here), as UTF-8.
BOOL WriteConsoleW(HANDLE output, const void* buffer, DWORD count, LPDWORD written, LPVOID reserved);
