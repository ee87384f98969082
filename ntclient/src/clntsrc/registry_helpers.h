// Registry helpers of the client library. Each takes a root key (the forms without one use
// HKEY_LOCAL_MACHINE), a sub-key path and a value name, all UTF-16.
//
// The checked helpers return 0, kRegBadArgument when a required argument is null or a given length
// is 0, and kRegFailed when the key does not open or the query or write fails. The raw helpers
// return the registry's own error code (ERROR_INVALID_PARAMETER for a null argument).
#pragma once

#include <cstdint>

#include "platform/win32/registry.h"
#include "platform/win32/types.h"

inline constexpr LONG kRegFailed = 5001;
inline constexpr LONG kRegBadArgument = 5002;
// RegDeleteTree and RegDeleteSubKeyEverywhere with an empty name.
inline constexpr LONG kRegEmptyKeyName = 1010;
// The size argument of RegSetValueAuto that asks for the size to be computed from the data.
inline constexpr DWORD kRegComputeSize = DWORD(-1);

// Checked helpers.

// Reads the value into the caller's buffer; *size is its byte size in and the value's size out.
LONG RegReadValue(HKEY root, LPCWSTR key, LPCWSTR name, LPBYTE data, LPDWORD size);
LONG RegReadValue(LPCWSTR key, LPCWSTR name, LPBYTE data, LPDWORD size);
// Reads a string value of at most 64 bytes and reads its text as a decimal number.
LONG RegReadNumberText(HKEY root, LPCWSTR key, LPCWSTR name, int32_t* number);
LONG RegReadNumberText(LPCWSTR key, LPCWSTR name, int32_t* number);
// Succeeds only for a REG_DWORD of exactly 4 bytes.
LONG RegReadDword(HKEY root, LPCWSTR key, LPCWSTR name, DWORD* value);
LONG RegReadDword(LPCWSTR key, LPCWSTR name, DWORD* value);
// Creates or opens the key, deletes the value and writes the `bytes` bytes of text and a terminator
// as REG_SZ (REG_EXPAND_SZ).
LONG RegWriteString(HKEY root, LPCWSTR key, LPCWSTR name, LPCWSTR text, DWORD bytes);
LONG RegWriteString(LPCWSTR key, LPCWSTR name, LPCWSTR text, DWORD bytes);
LONG RegWriteExpandString(HKEY root, LPCWSTR key, LPCWSTR name, LPCWSTR text, DWORD bytes);
LONG RegWriteExpandString(LPCWSTR key, LPCWSTR name, LPCWSTR text, DWORD bytes);
LONG RegWriteDword(HKEY root, LPCWSTR key, LPCWSTR name, DWORD value);
LONG RegWriteDword(LPCWSTR key, LPCWSTR name, DWORD value);
LONG RegWriteBinary(HKEY root, LPCWSTR key, LPCWSTR name, const BYTE* data, DWORD size);
LONG RegWriteBinary(LPCWSTR key, LPCWSTR name, const BYTE* data, DWORD size);

// Raw helpers.

LONG RegQueryValueSize(HKEY root, LPCWSTR key, LPCWSTR name, LPDWORD size);
// The value's size first; with a buffer too small ERROR_MORE_DATA and the size needed in *size,
// otherwise its data and, when `type` is given, its type.
LONG RegQueryValueData(HKEY root, LPCWSTR key, LPCWSTR name, LPBYTE data, LPDWORD size, LPDWORD type = nullptr);
LONG RegReadData(HKEY root, LPCWSTR key, LPCWSTR name, LPBYTE data, LPDWORD size);
// *number is `fallback` unless the string value is read; then the number its text starts with.
LONG RegReadNumber(HKEY root, LPCWSTR key, LPCWSTR name, int32_t* number, int32_t fallback);
// *value is `fallback` unless a value of at most 4 bytes is read; then those bytes, little-endian.
LONG RegReadDwordDefault(HKEY root, LPCWSTR key, LPCWSTR name, DWORD* value, DWORD fallback);
// Opens the key for writing, or creates it (with these options and security) when it does not
// exist, and writes the value. A size of kRegComputeSize is computed from the data: (length + 1) x 2
// for REG_SZ and REG_EXPAND_SZ, 4 for REG_DWORD and REG_DWORD_BIG_ENDIAN, the bytes up to and
// including the closing empty string for REG_MULTI_SZ; for another type it is
// ERROR_INVALID_PARAMETER.
LONG RegSetValueAuto(HKEY root, LPCWSTR key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size,
                     DWORD options = REG_OPTION_NON_VOLATILE, LPSECURITY_ATTRIBUTES security = nullptr);
LONG RegWriteNumberText(HKEY root, LPCWSTR key, LPCWSTR name, int32_t number);
LONG RegWriteDwordAuto(HKEY root, LPCWSTR key, LPCWSTR name, DWORD value);
LONG RegWriteDwordAutoVolatile(HKEY root, LPCWSTR key, LPCWSTR name, DWORD value);
LONG RegWriteBinaryAuto(HKEY root, LPCWSTR key, LPCWSTR name, const BYTE* data, DWORD size);
LONG RegDeleteSubKey(HKEY root, LPCWSTR key, LPCWSTR sub_key);
LONG RegDeleteValueOf(HKEY root, LPCWSTR key, LPCWSTR name);
// Deletes the key and everything below it, depth first. Stops at the first part that cannot be
// deleted and returns its error; kRegEmptyKeyName for an empty path.
LONG RegDeleteTree(HKEY root, LPCWSTR key);
// Deletes the sub-key `child` of every sub-key of `key`; 0 (kRegEmptyKeyName for an empty name).
LONG RegDeleteSubKeyEverywhere(HKEY root, LPCWSTR key, LPCWSTR child);

// Makes the `bytes` bytes of a string value read into `buffer` (of `capacity` bytes) a terminated
// text: terminated after its last unit unless it holds a terminator already. False when the value
// fills the buffer without one, so no room is left for it.
bool TerminateRegText(char16_t* buffer, DWORD bytes, DWORD capacity);

// "REG_NONE", "REG_SZ", ..., "REG_MULTI_SZ" for the types 0 to 7; "REG_NONE" for others.
const char* RegTypeName(DWORD type);
