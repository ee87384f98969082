// File calls on Windows paths. Paths map into the emulated machine as machine.h describes; the
// tools keep their Windows form. Share modes are accepted and not enforced (POSIX has no
// mandatory sharing); appends through FILE_APPEND_DATA are atomic between processes.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/types.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file with the last error
// ERROR_ALREADY_EXISTS (ERROR_SUCCESS otherwise). A directory cannot be opened. Failure gives
// INVALID_HANDLE_VALUE; ERROR_PATH_NOT_FOUND tells a missing folder from a missing file.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);

// On files, pipes and the standard handles; overlapped I/O is not offered (ERROR_INVALID_PARAMETER).
// Reading a file at its end gives TRUE with 0 bytes; reading a pipe whose writers are all gone gives
// FALSE with ERROR_BROKEN_PIPE. A write is complete or fails; writing to a pipe nobody reads gives
// FALSE with ERROR_NO_DATA and no signal.
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
BOOL FlushFileBuffers(HANDLE h);

DWORD GetFileSize(HANDLE h, LPDWORD size_high);
BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size);
// Returns the low 32 bits of the new position (INVALID_SET_FILE_POINTER with the last error on
// failure); with `high` the distance is its 64-bit join with `distance` and the new high part is
// written back.
DWORD SetFilePointer(HANDLE h, LONG distance, PLONG high, DWORD method);
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD method);
BOOL SetEndOfFile(HANDLE h);

BOOL DeleteFileA(LPCSTR name);
BOOL DeleteFileW(LPCWSTR name);
// Without MOVEFILE_REPLACE_EXISTING an existing target fails with ERROR_ALREADY_EXISTS; with it,
// the target is replaced atomically.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL MoveFileA(LPCSTR from, LPCSTR to);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryA(LPCSTR name);
BOOL RemoveDirectoryW(LPCWSTR name);
// FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_ARCHIVE for files (with
// FILE_ATTRIBUTE_READONLY when the owner may not write); INVALID_FILE_ATTRIBUTES when missing.
DWORD GetFileAttributesA(LPCSTR name);
DWORD GetFileAttributesW(LPCWSTR name);

namespace win32 {

// CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
// FILE_ATTRIBUTE_NORMAL, nullptr) for a log that is only ever appended to: only a regular file is
// opened, never through a link, and the open never waits for a FIFO's reader. A folder or a link
// gives ERROR_ACCESS_DENIED; a FIFO, device or socket ERROR_NOT_SUPPORTED. CreateFileA itself does
// not refuse those kinds.
HANDLE open_log_to_append(LPCSTR name);

}  // namespace win32
