// launchgate's application object: "[/profile] [/env] [/netonly] /user:<UserName> program", the
// passcode prompt, verification through the logon core, and the program started under the user's
// account with the released Windows password, which is wiped once the start was tried.
#pragma once

#include <memory>

#include "ntclient/src/QuorvidAuthenticator/zor_app_logon.h"
#include "platform/win32/types.h"

// parseCommandLine's result for "/gui": nothing is prompted or started.
inline constexpr int kRunAsGuiMode = 999;

class ZorRunAsApp {
public:
    static constexpr size_t kProgramChars = 260;

    ZorRunAsApp();
    ~ZorRunAsApp();
    ZorRunAsApp(const ZorRunAsApp&) = delete;
    ZorRunAsApp& operator=(const ZorRunAsApp&) = delete;

    // 0, -1 (after the usage, except for a program that is too long) or kRunAsGuiMode.
    int parseCommandLine(int argc, char16_t** argv);
    static void printUsage();

    // Prompts for the passcode (masked): 0, or -1 for no input or Ctrl-C.
    int promptPasscode();
    // promptPasscode, then ZorAppLogon::authenticateUser: 0 or non-zero.
    int authenticate();
    // Starts the program under the user's account without waiting for it: 0 or the system error
    // of the step that failed. The Windows password is wiped afterwards in any case.
    int invokeApplication();

    std::unique_ptr<ZorAppLogon> logon;
    std::unique_ptr<char16_t[]> program;  // kProgramChars characters, zeroed
    DWORD logonFlags = 0;
    bool useCallerEnvironment = false;
    bool guiMode = false;
};
