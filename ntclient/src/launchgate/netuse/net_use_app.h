// drivegate's application object: the "net use" command line plus "/passcode:", the decision
// whether a token check is needed, the passcode (given, prompted, or spared by a session
// certificate of the calling user), and "net use" run as a hidden child whose output is scanned.
//
// The released Windows password never appears on net's command line: "*" stands in its place, as
// "net use" takes it, and the password goes to the child's standard input, after which it is
// wiped. net runs from its absolute path in the system directory, from an argument vector.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ntclient/src/QuorvidAuthenticator/zor_app_logon.h"
#include "platform/win32/process.h"
#include "platform/win32/types.h"

// Statuses of the tool besides 0 and the system's error codes.
inline constexpr int kNetUseUserNotVerified = -3;   // the session check or the prompt failed
inline constexpr int kNetUseNoPipe = -4;
inline constexpr int kNetUsePasswordRejected = -5;
inline constexpr int kNetUseUsage = -6;              // usage shown, or "net use" answered with its syntax
inline constexpr int kNetUseNoOutput = -1;           // the child wrote nothing
// verifySameUser's failures.
inline constexpr int kVerifyNoAuthcore = -1;
inline constexpr int kVerifyNoPasscode = -2;

class ZorNetUseApp {
public:
    ZorNetUseApp();
    ~ZorNetUseApp();
    ZorNetUseApp(const ZorNetUseApp&) = delete;
    ZorNetUseApp& operator=(const ZorNetUseApp&) = delete;

    // Reads the command line (argv[0] is the program) and decides what the run needs: 0, or
    // kNetUseUsage after the usage, the help or an error message. The text of a "/passcode:"
    // argument is moved into the logon record and wiped in `argv`.
    int parseCommandLine(int argc, char16_t** argv);
    static void printUsage();
    static void printHelp();

    // Obtains and verifies the passcode where one is needed: 0, kNetUseUserNotVerified, or a
    // result of ZorAppLogon::authenticateUser.
    int authenticateUser();
    // Looks for the user's domain, checks for a session certificate of the calling user through
    // authcore (first pass only) and, without one, prompts for the passcode: 0,
    // kVerifyNoAuthcore or kVerifyNoPasscode.
    int verifySameUser();

    // Builds net's arguments from the tool's ("*" for the password where one goes in).
    void buildCommand(int argc, char16_t** argv);
    // Runs net with the built arguments and scans its output: 0, a status above, or a system
    // error code (ERROR_TIMEOUT when net did not end within the wait limit; it is then stopped).
    int invokeApplication();
    // Starts net on the given standard handles; 0 or the system error.
    int PrepAndLaunchRedirectedChild(HANDLE child_out, HANDLE child_in, HANDLE child_err, PROCESS_INFORMATION& child);
    // Scans the whole output of net: 0 (echoed, or a retry is due: pass = 2), kNetUseNoOutput,
    // kNetUsePasswordRejected or kNetUseUsage.
    int ReadAndHandleOutput(std::string_view output);

    // net's path in the system directory, and its command line as the trace shows it.
    static std::u16string netProgram();
    std::u16string commandLine() const;

    // What the run found out (see the data model of the tool).
    std::vector<std::u16string> command;  // net's arguments, "use" first
    std::unique_ptr<ZorAppLogon> logon;
    bool sameUser = false;
    bool passcodeGiven = false;
    bool sessionCertHeld = false;
    int tokenNeeded = 1;
    int retryCount = 0;
    int passcodeIndex = -1;
    int insertIndex = -1;
    int pass = 1;  // 1 first pass, 2 retry with the passcode prompt, 0 done
    bool passwordToChild = false;  // buildCommand put "*" in for the password
    // How long net may run (milliseconds).
    DWORD childWaitLimit = kDefaultChildWaitLimit;
    static constexpr DWORD kDefaultChildWaitLimit = 120000;
};

// Prints "ERROR: API ..." with the last error and its text to the console's standard output and
// ends the process with the last error as its exit code.
[[noreturn]] void DisplayError(const char* api);
