// The Windows base types, with the sizes they have on 32-bit Windows. DWORD and LONG are 32 bits
// here too (never `long`, which is 64 bits on this platform); wide characters are UTF-16 code units
// (`char16_t`, never `wchar_t`, which is 32 bits here).
//
// Handles (HANDLE, HKEY, HMODULE) are small numbers from the layer's handle table, carried in the
// Windows pointer types so that code can compare them with NULL and INVALID_HANDLE_VALUE; they are
// never addresses, so a 32-bit field that stores one loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int32_t;
using BOOLEAN = uint8_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using INT = int32_t;
using UINT = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using INT_PTR = intptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using CHAR = char;
using UCHAR = uint8_t;
using WCHAR = char16_t;

using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using LPCBYTE = const BYTE*;
using PWORD = WORD*;
using LPWORD = WORD*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using LPLONG = LONG*;
using LPBOOL = BOOL*;
using PBOOL = BOOL*;
using LPINT = INT*;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using PSTR = char*;
using PCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using PWSTR = char16_t*;
using PCWSTR = const char16_t*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Opaque handle types: distinct pointer types, so that a key cannot be passed where a module is
// expected.
struct HANDLE__;
struct HKEY__;
struct HINSTANCE__;
using HANDLE = HANDLE__*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HLOCAL = void*;
using REGSAM = DWORD;
using LSTATUS = LONG;

namespace win32 {
// A handle made from its number (and back); used by the layer itself.
inline HANDLE make_handle(uintptr_t n) { return reinterpret_cast<HANDLE>(n); }
inline uintptr_t handle_number(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }
}  // namespace win32

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~uintptr_t(0)))

constexpr DWORD MAX_PATH = 260;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

// A 64-bit value in two 32-bit halves, as the performance counter and file sizes use it.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    int64_t QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// 100-nanosecond intervals since 1 January 1601 (UTC), in two halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// A function found in a loaded library; callers cast it to the real signature (void (*)() is the
// function type that such casts may use without a warning).
using FARPROC = void (*)();
