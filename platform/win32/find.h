// Finding files by name or wildcard pattern on Windows paths. The last part of the pattern may hold
// '*' (any characters) and '?' (one character), matched without regard to case; "*.*" matches
// every name. The entries "." and ".." are not listed.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// The first match and a search handle for the next ones; INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND when nothing matches (ERROR_PATH_NOT_FOUND when the folder is missing).
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
// FALSE with ERROR_NO_MORE_FILES after the last match.
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);
