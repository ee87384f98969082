// The registry of the emulated machine: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, each a readable
// text file below $AGENT_ROOT/registry (HKLM.reg, HKCU.reg):
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Zor Zirudire]
//   "MainProductName"=sz:"Zor Passvane"
//   "LibrarySearchPaths"=multi_sz:"C:\\Agent\\bin\0D:\\lib\0"
//   "Retries"=dword:0000000a
//   "Secret"=hex:0a,0d,00
//   @=sz:"the key's default value"
//
// String values are kept as Windows keeps them, in UTF-16; `sz`, `expand_sz` and `multi_sz` show
// them as quoted text (escapes \\ \" \n \r \t \0 and \uXXXX; the terminating zero is implied), and
// any value that does not fit its readable form (no terminator, odd length, a DWORD not of 4
// bytes, another type) is written as hex(type):bytes, so every byte survives. Names keep the case
// they were created with and are compared without regard to case. Key and value names are data
// inside the file, never paths: no name can reach outside the root.
//
// Every change takes an exclusive lock on the hive's lock file, reads the hive afresh, changes it,
// writes a temporary file, flushes it and renames it over the hive: a crash leaves the old hive
// whole, and two processes that write at the same time lose nothing. A reader never locks; it sees
// the hive before or after a change. A call that finds nothing to change (RegCreateKeyEx of a key
// that is there, a delete of a value or key that is not, or of a key that has sub-keys) is answered
// as a question is, without the lock. An open key handle keeps the key's path, not a copy of it: a
// change through the handle of a key deleted since fails with ERROR_KEY_DELETED.
//
// The calls return ERROR_SUCCESS or a Windows error code (they do not set the last error).
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(uintptr_t(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(uintptr_t(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(uintptr_t(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(uintptr_t(0x80000003u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Key names: components separated by backslashes, each at most 255 characters; a trailing
// backslash is allowed, a leading one or an empty component is ERROR_BAD_PATHNAME. A null or
// empty sub-key opens the given key again. Keys lie at most 512 levels below a hive's root:
// RegCreateKeyEx of a deeper one is ERROR_INVALID_PARAMETER. Value names: null or empty is the
// key's default value.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// Writes nothing: every change is already on disk when its call returns.
LSTATUS RegFlushKey(HKEY key);

// Type and exact bytes. With a data buffer too small: ERROR_MORE_DATA and the size needed in
// *data_size; with no data buffer: the size alone. The A forms give string values in UTF-8.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size);
// The A form takes string values in UTF-8 and keeps them in UTF-16, as Windows does.
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD data_size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD data_size);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);

// Sub-keys are listed in order of their upper-case names, values in the order they were created.
// Name sizes count characters (bytes in the A forms) and include the terminator on the way in but
// not on the way out. Past the end: ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPSTR key_class, LPDWORD class_size, PFILETIME last_write);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPWSTR key_class, LPDWORD class_size, PFILETIME last_write);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size);
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR key_class, LPDWORD class_size, LPDWORD reserved,
                         LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD max_class_len,
                         LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                         LPDWORD security_descriptor_size, PFILETIME last_write);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR key_class, LPDWORD class_size, LPDWORD reserved,
                         LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD max_class_len,
                         LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                         LPDWORD security_descriptor_size, PFILETIME last_write);
