// String tables of libraries (LoadString).
//
// A library of this platform carries its string table behind the export "LoadStringResource":
//
//   extern "C" int LoadStringResource(UINT id, LPWSTR buffer, int size);
//
// which copies the string with that id as LoadStringW does (at most size - 1 characters and a
// terminator) and returns the characters copied, or -1 when the table holds no such id.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

// The export through which LoadStringW reaches a library's string table.
inline constexpr char kStringTableExport[] = "LoadStringResource";
using StringTableFunction = int (*)(UINT id, LPWSTR buffer, int size);

// Copies string `id` of the module's table into the buffer (at most size - 1 characters, always
// terminated) and returns the characters copied; 0 with ERROR_RESOURCE_NAME_NOT_FOUND when the
// module has no such string (a null module: the program, which has none), ERROR_INVALID_PARAMETER
// for a null buffer or a size below 1.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);
