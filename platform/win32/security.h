// The process token's privileges and the shutdown call.
//
// The emulated account holds every privilege of the table in security.cpp (the rights of an
// administrator who runs a setup) except those named in $AGENT_ROOT/security/withheld-privileges,
// one name per line. A privilege must be enabled in the process token before a call that needs it,
// as on Windows.
//
// ExitWindowsEx never shuts this machine down by itself. It needs SeShutdownPrivilege enabled for a
// shutdown, restart or power-off, records each request as one line in
// $AGENT_ROOT/shutdown/requests.log ("reboot<TAB>flags=0x00000002<TAB>reason=0x00000000<TAB>pid=N"),
// and, for a restart only, runs the command configured in $AGENT_ROOT/shutdown/restart-command (its
// first line, a Windows command line started without a shell) and waits for it at most a minute.
// The call fails when the request cannot be recorded or the configured command fails.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x4;
inline constexpr const char* SE_SHUTDOWN_NAME = "SeShutdownPrivilege";

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

// PrivilegeCount entries follow in place of the one declared.
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

// Only the calling process (GetCurrentProcess()) can be opened.
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
// A null or empty system name only (this machine); ERROR_NO_SUCH_PRIVILEGE for an unknown name.
BOOL LookupPrivilegeValueA(LPCSTR system_name, LPCSTR name, PLUID luid);
// Enables or disables the listed privileges (all with `disable_all`). TRUE with the last error
// ERROR_SUCCESS when every one was changed, or ERROR_NOT_ALL_ASSIGNED when the account does not
// hold one of them (the others still change). The previous state is not offered (a non-null
// `previous_state` gives ERROR_NOT_SUPPORTED).
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state,
                           DWORD buffer_length, PTOKEN_PRIVILEGES previous_state,
                           PDWORD return_length);

constexpr UINT EWX_LOGOFF = 0x0;
constexpr UINT EWX_SHUTDOWN = 0x1;
constexpr UINT EWX_REBOOT = 0x2;
constexpr UINT EWX_FORCE = 0x4;
constexpr UINT EWX_POWEROFF = 0x8;
constexpr UINT EWX_FORCEIFHUNG = 0x10;

BOOL ExitWindowsEx(UINT flags, DWORD reason);
