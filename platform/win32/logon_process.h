// Starting a program under another account (CreateProcessWithLogonW) and the thread token calls
// around it.
//
// The accounts of the emulated machine are the sections of $AGENT_ROOT/security/accounts.ini:
//
//   [CORP\alice]                  ; DOMAIN\user, both compared without regard to case; a local
//                                 ; account is named by the computer name (or "." or no domain)
//   Password = $6$...             ; the crypt(3) hash of the account's password
//   HostUser = alice              ; the host account its programs run under (default: the user name)
//
// The file holds no password, only hashes (account_password_hash makes one). A program starts under
// the account only where this process may do so: when the host account is the one this process runs
// under, or when this process runs as root (it then switches with setpriv(1) before the program
// starts). Otherwise the call fails with ERROR_PRIVILEGE_NOT_HELD and nothing starts.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/process.h"
#include "platform/win32/types.h"

constexpr DWORD ERROR_NO_SUCH_USER = 1317;

constexpr DWORD LOGON_WITH_PROFILE = 0x1;
constexpr DWORD LOGON_NETCREDENTIALS_ONLY = 0x2;

// Starts `command_line` (or `application`) as CreateProcessW does, under the account `user` of
// `domain` once `password` is verified: ERROR_LOGON_FAILURE for an unknown account or a wrong
// password, ERROR_NO_SUCH_USER when its host account does not exist. A null `environment` gives the
// account's own environment (userenv.h); a given one is used as it is (UTF-16 with
// CREATE_UNICODE_ENVIRONMENT). With LOGON_NETCREDENTIALS_ONLY the program runs as the caller, with
// the caller's environment, and the credentials (kept for the network only) are not checked here.
// The standard handles of `startup` are handed on with STARTF_USESTDHANDLES. The program runs in a
// process group of its own, as a program with a console of its own, so that it outlives the
// caller's terminal session.
BOOL CreateProcessWithLogonW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logon_flags,
                             LPCWSTR application, LPWSTR command_line, DWORD creation_flags,
                             LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                             LPPROCESS_INFORMATION info);

// The pseudo handle of the calling thread.
HANDLE GetCurrentThread();
// Threads of this layer never impersonate: FALSE with ERROR_NO_TOKEN for the calling thread.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, PHANDLE token);

namespace win32 {

// A crypt(3) hash (SHA-512, fresh salt) of a password, for the Password value of an account.
// Empty when no hash could be made.
std::string account_password_hash(std::string_view password);

}  // namespace win32
