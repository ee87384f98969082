// Environment blocks of accounts, as the user-environment library makes them.
//
// An account's environment holds the machine's system variables (SystemRoot, windir, SystemDrive,
// COMPUTERNAME, TEMP, TMP, AGENT_ROOT - the emulated machine a program started for the account
// sees - and the host's PATH) and the account's own (USERNAME, USERDOMAIN, USERPROFILE, HOMEDRIVE,
// HOMEPATH, and HOME, USER and LOGNAME of the host account it runs under). With `inherit` these
// are set over a copy of this process's environment. Names are unique without regard to case and
// the variables are sorted by name, as Windows keeps them.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace win32 {

struct AccountIdentity {
    std::string user;       // the Windows account name
    std::string domain;     // its domain (the computer name for a local account)
    std::string host_user;  // the host account programs of the account run under
    std::string host_home;  // that account's home folder
};

// The identity of the account this process runs under.
AccountIdentity current_account();

// "NAME=value" texts of the account's environment in the form above.
std::vector<std::string> account_environment(const AccountIdentity& who, bool inherit);

// The variables as a UTF-16 block: each text ended by a zero, the block by another (new[]'d).
char16_t* make_environment_block(const std::vector<std::string>& variables);

}  // namespace win32

// The environment of the account of `token` (a token handle of this process, which is the running
// user's; null gives the system variables only) in a UTF-16 block, to be passed with
// CREATE_UNICODE_ENVIRONMENT and released with DestroyEnvironmentBlock.
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
BOOL DestroyEnvironmentBlock(LPVOID environment);
