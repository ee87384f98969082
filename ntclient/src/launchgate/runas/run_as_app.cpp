/*
 * Turns the command line into a user name, a program and logon flags, obtains and checks the
 * passcode, then starts the program with the logon record's user, domain and password. The steps
 * share one ZorAppLogon and must run in that order: parsing gives it the name, authentication
 * works on it, and the launch reads the credentials back out. Each secret is wiped by the step
 * that uses it, on success and failure alike, so a second launch needs a new authentication.
 */
#include "ntclient/src/launchgate/runas/run_as_app.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "ntclient/src/PasscodeInteraction/masked_input.h"
#include "ntclient/src/clntsrc/qvtrace.h"
#include "platform/win32/handles.h"
#include "platform/win32/logon_process.h"
#include "platform/win32/process.h"
#include "platform/win32/security.h"
#include "platform/win32/text.h"
#include "platform/win32/userenv.h"

namespace {

constexpr int kPasscodeChars = 256;

constexpr const char* kUsage[] = {
    "\nLAUNCHGATE USAGE: \n",
    "LAUNCHGATE [/profile] [/env] [/netonly] /user:<UserName> program.\n",
    "  /profile        if the user's profile needs to be loaded.\n",
    "  /env            to use current environment instead of user's.\n",
    "  /netonly        use if the credentials specified are for remote access only.\n",
    "  /user           <UserName> should be in form USER@DOMAIN or DOMAIN\\USER.\n",
    "  /passcode       <passcode> the Zor Quorvid pascode.\n",
    "  program         command line for EXE.  See below for examples.\n",
    "\n",
    "Examples:\n",
    "> launchgate /profile /user:mymachine\\administrator cmd\n",
    "> launchgate /profile /env /user:mydomain\\admin \"mmc %windir%\\system32\\dsa.msc\"\n",
    "> launchgate /env /user:user@domain.microsoft.com \"notepad \\\"my file.txt\\\"\"\n",
    "\n",
    "NOTE:  Enter user's Zor Quorvid passcode only when prompted.\n",
    "NOTE:  USER@DOMAIN is not compatible with /netonly. \n",
    "NOTE:  /profile is not compatible with /netonly. \n",
};

// Ignores case and tests only the beginning, so a longer argument such as "/ENVIRONMENT" is
// accepted as "/env". The length test comes first, so a text shorter than the prefix never
// matches.
bool starts_with(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && win32::equal_ignore_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

ZorRunAsApp::ZorRunAsApp() : logon(std::make_unique<ZorAppLogon>()), program(new char16_t[kProgramChars]()) {}
ZorRunAsApp::~ZorRunAsApp() = default;

void ZorRunAsApp::printUsage() {
    for (const char* line : kUsage) std::fputs(line, stderr);
}

int ZorRunAsApp::parseCommandLine(int argc, char16_t** argv) {
    QV_TRACE_ENTER("ZorRunAsApp::parseCommandLine, entering");
    const int args = argc - 1;
    auto fail = [](const char* trace, bool usage) {
        QV_TRACE_EXIT("%s", trace);
        if (usage) printUsage();
        return -1;
    };
    // The last argument as the program: 0, or -1 when it is missing or too long.
    auto take_program = [&](int first_possible) {
        if (argc - 1 < first_possible)
            return fail("Leaving ZorRunAsApp::parseCommandLine No application name provided.", true);
        const std::u16string_view name = win32::view(argv[argc - 1]);
        // One of the 260 characters is kept for the terminator, so 259 is the longest program text
        // that passes. A longer one is refused rather than cut, which could start a different
        // command.
        if (name.size() > kProgramChars - 1) return fail(" Leaving ZorRunAsApp:: appname is to invalid", false);
        std::memcpy(program.get(), name.data(), name.size() * sizeof(char16_t));
        program[name.size()] = u'\0';
        return 0;
    };
    if (args < 1) return fail("Leaving ZorRunAsApp::parseCommandLine Wrong number of argument.", true);
    // This form is tested before the argument count and the user name, because it has no "/user:"
    // argument. It still needs a program after the switch: "/gui" alone makes args 1 and ends with
    // the usage.
    if (starts_with(win32::view(argv[1]), u"/gui")) {
        guiMode = true;
        if (take_program(2) != 0) return -1;
        QV_TRACE_EXIT("parseCommandLine() exited, dwStatus=%d", kRunAsGuiMode);
        return kRunAsGuiMode;
    }
    // The user name and the program are required and three options may precede them, hence 2 to 5
    // arguments.
    if (args < 2 || args > 5) return fail("Leaving ZorRunAsApp::parseCommandLine Wrong number of argument.", true);
    // The layout is fixed from the end: the program is last and the user name just before it. With
    // "launchgate /env /user:a@b cmd", argc is 4, so user_index is 2, the program is argv[3] and
    // the option loop covers only argv[1].
    const int user_index = argc - 2;
    const std::u16string_view user = win32::view(argv[user_index]);
    if (!starts_with(user, u"/user:"))
        return fail("Leaving ZorRunAsApp::parseCommandLine No user name provided.", true);
    // The 6 is the length of "/user:"; what follows goes to the logon record, and a name it
    // refuses ends with the usage.
    if (logon->initName(std::u16string(user.substr(6)).c_str(), kNameModeQualifiedOnly) != 0)
        return fail("Leaving ZorRunAsApp::parseCommandLine initName failed.", true);
    if (take_program(2) != 0) return -1;
    QV_TRACE_DETAIL("Getting options.");
    for (int i = 1; i < user_index; ++i) {
        const std::u16string_view option = win32::view(argv[i]);
        // The flags are assigned, not combined, so when "/profile" and "/netonly" are both given,
        // the later one decides. "/env" is kept separately and goes with either.
        if (starts_with(option, u"/profile")) logonFlags = LOGON_WITH_PROFILE;
        else if (starts_with(option, u"/env")) useCallerEnvironment = true;
        else if (starts_with(option, u"/netonly")) logonFlags = LOGON_NETCREDENTIALS_ONLY;
        else return fail("Leaving ZorRunAsApp::parseCommandLine unknown option.", true);
    }
    QV_TRACE_EXIT("parseCommandLine() exited, dwStatus=%d", 0);
    return 0;
}

int ZorRunAsApp::promptPasscode() {
    std::fputs("\nEnter your Zor Quorvid passcode/password: ", stdout);
    std::fflush(stdout);
    char16_t typed[kPasscodeChars] = {};
    const int count = ReadMaskedInput(typed);
    int result = -1;
    // Only a count of zero prints this message. A negative count is passed over silently, and
    // result stays -1 in both cases.
    if (count == 0) std::fputs("\nFailed to get passcode/password. \n", stderr);
    if (count > 0) result = logon->setPasscode(typed, unsigned(count)) == 0 ? 0 : -1;
    // The typed characters are wiped on every path, including when setPasscode refuses them, so
    // the stack buffer keeps no copy.
    SecureWipe(typed, sizeof typed);
    return result;
}

// Verification runs only after the prompt succeeded; otherwise the prompt's -1 is returned. The
// passcode is wiped in both cases, while the Windows password has to stay in the record until
// invokeApplication has used it.
int ZorRunAsApp::authenticate() {
    int status = promptPasscode();
    if (status == 0) status = logon->authenticateUser();
    logon->wipePasscode();
    return status;
}

int ZorRunAsApp::invokeApplication() {
    QV_TRACE_ENTER("ZorRunAsApp::invokeApplication, entering.");
    int result = 0;
    HANDLE token = nullptr;
    LPVOID environment = nullptr;
    bool skip = false;
    if (useCallerEnvironment) {
        // A token is needed only to build the caller's environment. The thread's token is tried
        // first, so an impersonating thread gets the environment of the user it acts for; TRUE
        // makes the access check use the process's own identity.
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
            // ERROR_NO_TOKEN is the normal case of a thread that isn't impersonating, and the
            // process token then stands in. Other errors end the attempt.
            if (GetLastError() == ERROR_NO_TOKEN) {
                if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
                    result = int(GetLastError());
                    QV_TRACE_DETAIL("OpenProcessToken failed %d.", result);
                    skip = true;
                }
            } else {
                result = int(GetLastError());
                skip = true;
            }
        }
        // TRUE lets the block inherit from the current process's environment as well as the token
        // user's variables.
        if (!skip && !CreateEnvironmentBlock(&environment, token, TRUE)) {
            // The error code is saved before tracing or cleanup, since later calls may overwrite
            // the last error.
            result = int(GetLastError());
            QV_TRACE_DETAIL("CreateEnvironmentBlock failed %d.", result);
            skip = true;
        }
    }
    QV_TRACE_DETAIL("Calling create process with app name %S", program.get());
    PROCESS_INFORMATION started{};
    if (!skip) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // The block CreateEnvironmentBlock gives is UTF-16.
        const DWORD flags = environment ? CREATE_UNICODE_ENVIRONMENT : 0;
        // With no application name, Windows takes the program from the start of the command line,
        // so a path containing spaces needs quotes. The call may write to that text, which is why
        // program is a mutable buffer. A null environment gives the new process one built from the
        // target user's profile.
        if (!CreateProcessWithLogonW(logon->getUser(), logon->getDomain(), logon->getPassword(), logonFlags, nullptr,
                                     program.get(), flags, environment, nullptr, &startup, &started)) {
            result = int(GetLastError());
            QV_TRACE_DETAIL("CreateProcessWithLogonW failed %d.", result);
        }
    }
    // Skipped launches pass through here too, so the password is gone whichever step failed.
    logon->wipePassword();
    if (environment) DestroyEnvironmentBlock(environment);
    // Closing these handles doesn't end the started program; it only gives up this process's
    // references to it.
    if (started.hProcess) CloseHandle(started.hProcess);
    if (started.hThread) CloseHandle(started.hThread);
    if (token) CloseHandle(token);
    QV_TRACE_EXIT("ZorAppLogon::invokeApplication() exited, dwStatus=%d", result);
    return result;
}
