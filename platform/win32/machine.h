// The emulated Windows machine: one root folder named by the environment variable AGENT_ROOT
// (default /var/tmp/agent-root), which holds
//
//   c/WINDOWS                      the Windows directory, C:\WINDOWS
//   c/WINDOWS/system32             the system directory, with drivers/etc/hosts and services
//   c/WINDOWS/Temp                 the temporary directory, "C:\WINDOWS\Temp\"
//   registry/HKLM.reg, HKCU.reg    the registry hives (see registry.h)
//   eventlog/Application.log       the event log (see eventlog.h)
//
// Windows paths ("C:\WINDOWS\qvconf.rec") keep their Windows form in the tools and become host
// paths only inside the layer's file calls: drive X: is the folder `x` of the root, names are
// matched without regard to case against what exists, and ".." never climbs above the drive. A
// path that begins with a separator but has no drive ("\usr\lib\x.so") or that is relative is a
// host path with its separators turned around.
//
// Also here: the small machine facts (directories, computer name, environment, process id, user).
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace win32 {

inline constexpr const char* kDefaultAgentRoot = "/var/tmp/agent-root";
inline constexpr const char* kWindowsDirectory = "C:\\WINDOWS";
inline constexpr const char* kSystemDirectory = "C:\\WINDOWS\\system32";
inline constexpr const char* kTempDirectory = "C:\\WINDOWS\\Temp\\";

// The root folder: $AGENT_ROOT, or the default when it is unset or empty.
std::string agent_root();

// Creates the machine's folders below the root when they are missing. The default root lies in a
// shared temporary folder, so it is made private (0700) and refused when it is a symbolic link or
// belongs to another user. False with the last error set when the machine cannot be set up.
bool ensure_machine();

// Maps a Windows path to the host path it names. False with the last error set
// (ERROR_INVALID_NAME, ERROR_BAD_NETPATH for UNC paths, ERROR_BAD_PATHNAME for ".." above a drive).
bool host_path(std::string_view windows_path, std::string& host);
// The same for code that only wants the answer (empty on failure).
std::string host_path(std::string_view windows_path);

// The Windows form of a host path: "X:\..." below a drive folder of the root, otherwise the host
// path with backslashes ("\usr\bin\net").
std::string windows_path(std::string_view host_path);

// The machine's name as GetComputerName gives it: the host name's first label in upper case, at
// most 15 characters.
std::string computer_name();

// Environment look-up as Windows does it: names compared without regard to case (an exact match
// wins); SystemRoot, windir, SystemDrive and COMPUTERNAME of the emulated machine are supplied
// when the process environment does not set them. False when the variable is not defined.
bool get_environment(std::string_view name, std::string& value);

// Expands %NAME% references with get_environment; undefined ones stay as written.
std::string expand_environment(std::string_view text);

}  // namespace win32

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
DWORD GetTempPathA(DWORD size, LPSTR buffer);
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
// The name of the user running the process; the size in and out counts the terminator.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// Returns the size of the expanded text with its terminator (written only when it fits), 0 on
// failure.
DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size);
DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
