/*
 * Checks who the user is and then runs the system's net.exe with "use" and the caller's arguments,
 * reading its output through pipes. The command line is parsed once; then authentication, building
 * the command and running it repeat for as long as pass is not 0. The methods share state: parsing
 * decides whether a token is needed, verification records whether a session certificate is held,
 * and both settle whether a password is handed to net. The output handler can set pass to 2, which
 * asks for one more round with a typed passcode.
 */
#include "ntclient/src/launchgate/netuse/net_use_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/wipe.h"
#include "ntclient/src/PasscodeInteraction/masked_input.h"
#include "ntclient/src/QuorvidAuthenticator/logon_session_info.h"
#include "ntclient/src/clntsrc/qvtrace.h"
#include "ntclient/src/clntsrc/text_convert.h"
#include "ntclient/src/launchgate/netuse/authcore_binding.h"
#include "ntclient/src/launchgate/netuse/domain_list.h"
#include "platform/win32/files.h"
#include "platform/win32/format.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/messages.h"
#include "platform/win32/text.h"
#include "platform/win32/winuser.h"

namespace {

constexpr DWORD kProcessUserChars = 64;
// This size is in bytes, as the session calls expect; the buffer declared from it has half as many
// characters.
constexpr DWORD kSessionDomainBytes = LogonSessionInfo::kUserDomainBytes;
constexpr int kMaxArguments = 6;
constexpr int kPasscodeChars = 256;
constexpr int kAnsiChars = 1024;
constexpr DWORD kStopWaitMs = 5000;

constexpr const char* kUsage[] = {
    "\nDRIVEGATE USAGE: \n",
    "DRIVEGATE [devicename | *] [\\\\computername\\sharename[\\volume]] \n",
    "          [/PASSCODE:passcode]\n",
    "          [/USER:[domainname\\]username]\n",
    "          [/USER:[dotted domain name\\]username]\n",
    "          [/USER:[username@dotted domain name]\n",
    "          [[/DELETE] | [/PERSISTENT:{YES | NO}]]\n",
    "DRIVEGATE {devicename | *} [/PASSCODE:passcode] /HOME\n",
    "DRIVEGATE [/PERSISTENT:{YES | NO}]\n",
};

constexpr const char* kHelp[] = {
    "\nDRIVEGATE connects a computer to a shared resource or disconnects a computer from a shared\n",
    "resource, once the user's Zor Quorvid passcode has been verified. Used without options, it\n",
    "lists the computer's connections.\n\n",
    "devicename      Assigns a name to connect to the resource or specifies the device to be\n",
    "                disconnected. There are two kinds of device names: disk drives (D: through Z:)\n",
    "                and printers (LPT1: through LPT3:). Type an asterisk instead of a specific\n",
    "                device name to assign the next available device name.\n",
    "\\\\computername  Is the name of the computer controlling the shared resource.\n",
    "\\sharename      Is the network name of the shared resource.\n",
    "\\volume         Specifies a NetWare volume on the server.\n",
    "/passcode       Is the Zor Quorvid passcode needed to access the shared \n",
    "                resource.\n",
    "/USER           Specifies a different user name with which the connection is made.\n",
    "domainname      Specifies another domain. If domain is omitted, the current logged on\n",
    "                domain is used.\n",
    "username        Specifies the user name with which to logon.\n",
    "/HOME           Connects a user to their home directory.\n",
    "/DELETE         Cancels a network connection and removes the connection from the list of\n",
    "                persistent connections.\n",
    "/PERSISTENT     Controls the use of persistent network connections. The default is the\n",
    "                setting used last.\n",
    "YES             Saves connections as they are made, and restores them at next logon.\n",
    "NO              Does not save the connection being made or subsequent connections;\n",
    "                existing connections will be restored at next logon.\n",
};

bool starts_with(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && win32::equal_ignore_case(text.substr(0, prefix.size()), prefix);
}
bool same(std::u16string_view a, std::u16string_view b) { return win32::equal_ignore_case(a, b); }

// A failed close is only traced, so it doesn't change the outcome of the run.
bool close_traced(HANDLE h, const char* what) {
    if (CloseHandle(h)) return true;
    QV_TRACE_DETAIL("invokeApplication() could not close %s, GetLastError=%d", what, int(GetLastError()));
    return false;
}

// The password and its line end as ANSI, written into `out`.
void password_line(LPCWSTR password, base::SecretString& out) {
    char ansi[kAnsiChars];
    const int n = WideToAnsi(password, ansi, sizeof ansi);
    // n counts the terminator: "abc" gives 4, three characters are kept, and the line has 5 bytes
    // with its end. When the conversion returns 0, only the line end remains.
    out.assign(ansi, n > 0 ? size_t(n - 1) : 0);
    out += "\r\n";
    SecureWipe(ansi, sizeof ansi);
}

}  // namespace

ZorNetUseApp::ZorNetUseApp() = default;
ZorNetUseApp::~ZorNetUseApp() = default;

void ZorNetUseApp::printUsage() {
    for (const char* line : kUsage) std::fputs(line, stderr);
}

void ZorNetUseApp::printHelp() {
    printUsage();
    for (const char* line : kHelp) std::fputs(line, stderr);
}

// Collects the options and their positions in one pass, then checks which combination they form,
// and last settles whose account is used and whether a token is needed. A nonzero result means the
// caller must not go on to authenticate or run net.
int ZorNetUseApp::parseCommandLine(int argc, char16_t** argv) {
    QV_TRACE_ENTER("ZorNetUseApp::parseCommandLine, entering");
    auto leave = [](int status) {
        QV_TRACE_EXIT("ZorNetUseApp::parseCommandLine() exited, dwStatus=%d", status);
        return status;
    };
    auto usage = [&]() {
        printUsage();
        return leave(kNetUseUsage);
    };
    // The logon object is created here, so this method has to run before the others, which use it
    // without a check.
    logon = std::make_unique<ZorAppLogon>();
    const int args = argc - 1;
    if (args >= 1 && (args > kMaxArguments || win32::view(argv[1]) == u"?")) return usage();

    LogonSessionInfo session;
    char16_t session_domain[kSessionDomainBytes / 2] = {};
    DWORD bytes = kSessionDomainBytes;
    if (session.getUserDomain(session_domain, &bytes) != ERROR_SUCCESS || !session_domain[0]) {
        // The first call may have changed the size, so it is set again before the DNS name is
        // requested. If that fails too, the domain is empty.
        bytes = kSessionDomainBytes;
        if (session.getUserDnsDomain(session_domain, &bytes) != ERROR_SUCCESS) session_domain[0] = u'\0';
    }
    DWORD logon_type = 0;
    if (session.getLogonType(&logon_type) != ERROR_SUCCESS) logon_type = 0;
    if (logon_type == kWindowsLogonType) QV_TRACE_DETAIL("User's logon type is WINDOWS_LOGON_TYPE");
    char16_t process_user[kProcessUserChars] = {};
    DWORD user_count = kProcessUserChars;
    if (!GetUserNameW(process_user, &user_count)) {
        std::fputs("Failed to get process user name\n", stderr);
        return leave(kNetUseUsage);
    }

    // Positions in argv, with -1 for an option that was not given; position 0 is the program
    // itself. If an option is repeated, the last position counts.
    int user_index = -1, home_index = -1, delete_index = -1, persistent_index = -1;
    bool question = false, help = false, unc = false;
    for (int i = 1; i < argc; ++i) {
        const std::u16string_view arg = win32::view(argv[i]);
        if (starts_with(arg, u"/user:")) {
            // The user option can't come first, since a device or share has to stand before it.
            if (i == 1) {
                std::fputs("Failed to provide user name in correct order\n", stderr);
                return usage();
            }
            if (logon->initName(std::u16string(arg.substr(6)).c_str(), kNameModeSessionDomain) != 0) {
                std::fputs("Failed to parse user name and domain name. Correct it and try again. \n", stderr);
                return usage();
            }
            user_index = i;
        } else if (starts_with(arg, u"/passcode:")) {
            passcodeGiven = true;
            passcodeIndex = i;
            // The prefix "/passcode:" is 10 characters long. The passcode must be copied before
            // the next line wipes it, and its length comes from the view, which was measured while
            // the text was still whole.
            logon->setPasscode(argv[i] + 10, unsigned(arg.size() - 10));
            SecureWipe(argv[i] + 10, (arg.size() - 10) * sizeof(char16_t));
        } else if (arg == u"/?") {
            question = true;
        } else if (same(arg, u"/home")) {
            home_index = i;
        } else if (same(arg, u"/delete")) {
            delete_index = i;
        } else if (starts_with(arg, u"/PERSISTENT:")) {
            persistent_index = i;
        } else if (same(arg, u"/Help")) {
            help = true;
        } else if (arg.substr(0, 2) == u"\\\\") {
            unc = true;
        }
    }
    // Answered only after the loop, so that a passcode elsewhere on the line has been taken and
    // wiped by then.
    if (question) return usage();
    if (help) {
        printHelp();
        return leave(kNetUseUsage);
    }

    // The forms are tried in this order and the first one that applies decides: /HOME, no
    // arguments, /PERSISTENT, /DELETE, and then the plain connection.
    const int last = argc - 1;
    if (home_index > 0) {
        // Two forms are accepted: "X: /HOME", where a password mark may later go in before /HOME,
        // and "X: /PASSCODE:... /HOME".
        if (args == 2 && home_index == 2) insertIndex = 2;
        else if (!(args == 3 && passcodeIndex == 2 && home_index == 3)) return usage();
    } else if (args == 0) {
        // Without arguments net only lists the connections, which takes no token.
        tokenNeeded = 0;
    } else if (persistent_index > 0) {
        if (persistent_index != last || delete_index > 0) return usage();
        // /PERSISTENT on its own changes a setting and connects nothing, so no token is asked for.
        if (args == 1) tokenNeeded = 0;
    } else if (delete_index > 0) {
        if (delete_index != last) return usage();
        // Removing a connection needs no token, but a passcode given with it is still verified.
        if (!passcodeGiven) tokenNeeded = 0;
    } else if (win32::view(argv[last]) == u"*") {
        // An asterisk is accepted as the device name but not as the last argument, where net would
        // take it as a request for a password.
        return usage();
    }

    // Without /USER: the connection is made as the process's own user in the session's domain.
    if (user_index < 0) {
        sameUser = true;
        if (logon->setUser(process_user, user_count) != 0) {
            std::fputs("User name exceeds maximum length.\n", stderr);
            return leave(kNetUseUsage);
        }
        if (logon->setDomain(session_domain, unsigned(win32::u16len(session_domain))) != 0) {
            std::fputs("Domain name exceeds maximum length.\n", stderr);
            return leave(kNetUseUsage);
        }
    } else {
        // No argument holds the place of the passcode here, so the password mark will go in right
        // before the user option.
        if (!passcodeGiven) insertIndex = user_index;
        // Without a \\server argument no share is named, and the token is not needed.
        if (!unc) tokenNeeded = 0;
        // Naming oneself counts as the same user only if both the name and the domain agree,
        // ignoring case.
        if (same(win32::view(logon->getUser()), win32::view(process_user)) &&
            same(win32::view(logon->getDomain()), win32::view(session_domain)))
            sameUser = true;
    }
    if (logon_type == kWindowsLogonType && sameUser) tokenNeeded = 0;
    return leave(0);
}

// Runs once in each round. The passcode is checked only if a token is needed and no session
// certificate is held; otherwise the status is 0. Except with a certificate, pass is set to 0
// here, so a further round happens only if the output handler asks for it.
int ZorNetUseApp::authenticateUser() {
    QV_TRACE_ENTER("ZorNetUseApp::authenticateUser, entering");
    // This has to come first: verifySameUser() finds the certificate or prompts for the passcode,
    // and the code below relies on what it leaves in sessionCertHeld and in the logon object.
    if (!passcodeGiven && tokenNeeded == 1 && verifySameUser() != 0) {
        std::fputs("\nVerify user failed \n", stderr);
        QV_TRACE_EXIT("ZorNetUseApp::authenticateUser() exited, dwStatus=%d", kNetUseUserNotVerified);
        return kNetUseUserNotVerified;
    }
    int status = 0;
    if (sessionCertHeld || tokenNeeded != 1) {
        if (tokenNeeded != 1) pass = 0;
    } else {
        pass = 0;
        status = logon->authenticateUser();
    }
    // The check is done: the passcode is not kept while net runs.
    logon->wipePasscode();
    QV_TRACE_EXIT("ZorNetUseApp::authenticateUser() exited, dwStatus=%d", status);
    return status;
}

// Looks for a session certificate in the first round and falls back to prompting for a passcode.
// After a rejected certificate pass is 2, so the certificate is not consulted again:
// sessionCertHeld stays false and the prompt follows.
int ZorNetUseApp::verifySameUser() {
    QV_TRACE_ENTER("ZorNetUseApp::verifySameUser, entering");
    auto leave = [](int status) {
        QV_TRACE_EXIT("ZorNetUseApp::verifySameUser() exited, dwStatus=%d", status);
        return status;
    };
    DomainList domains;
    // The result is not needed: if the network enumeration fails, the names found before it are
    // still searched.
    GetDomains(domains, kMaxDomains);
    char domain[kAnsiChars] = {};
    // The domain is narrowed in the same way as the list entries, by low byte, so that equal names
    // also compare equal outside ASCII.
    WideToNarrowLowByte(logon->getDomain(), domain, sizeof domain);
    const int domain_index = FindDomainIndex(domains, domain);

    char user[kAnsiChars] = {};
    WideToAnsi(logon->getUser(), user, sizeof user);
    // Cleared in each round, so that an earlier certificate can't stand in for the passcode now
    // required.
    sessionCertHeld = false;
    if (!BindAuthcore()) {
        std::fputs("\nFailed to load authcore.dll.\n", stderr);
        return leave(kVerifyNoAuthcore);
    }
    const AuthcoreCalls& agent = Authcore();
    if (pass == 1) {
        const int32_t started = agent.QVAgentStartup(1, 0, 0);
        QV_TRACE_DETAIL("QVAgentStartup returned %d", int(started));
        if (domain_index >= 0) {
            if (started != 0) {
                std::fputs("\nQVAgentStartup failed \n", stderr);
                QV_TRACE_DETAIL("QVAgentStartup failed %d", int(started));
            } else if (!sameUser) {
                // A session certificate speaks for the user who holds the session, never for
                // another user named on the command line.
                QV_TRACE_DETAIL("Session certificate not consulted for another user");
            } else {
                // The certificate is asked for under the list's spelling of the domain, which may
                // be only the first part of a dotted name. The branch is reached with a valid
                // index only.
                const int32_t held = agent.CMCheckSessionCert(user, domains[size_t(domain_index)].c_str());
                QV_TRACE_DETAIL("CMCheckSessionCert returned %d", int(held));
                sessionCertHeld = held != 0;
            }
        }
        // Marks the first round as used, whether or not a certificate was found.
        pass = 0;
    }
    if (!sessionCertHeld && !passcodeGiven) {
        std::fputs("\nEnter your Zor Quorvid passcode/password: ", stdout);
        std::fflush(stdout);
        char16_t typed[kPasscodeChars] = {};
        const int count = ReadMaskedInput(typed);
        if (count <= 0) {
            // Only an empty entry gets a message; a negative count ends the same way but prints
            // nothing.
            if (count == 0) std::fputs("\nFailed to get passcode/password. \n", stderr);
            SecureWipe(typed, sizeof typed);
            // QVAgentRundown() must come before the release: `agent` refers to the shared table,
            // whose pointers are null after UnbindAuthcore().
            agent.QVAgentRundown();
            UnbindAuthcore();
            return leave(kVerifyNoPasscode);
        }
        passcodeGiven = true;
        logon->setPasscode(typed, unsigned(count));
        SecureWipe(typed, sizeof typed);
    }
    agent.QVAgentRundown();
    UnbindAuthcore();
    return leave(0);
}

// Names the program by its path in the system directory, so the search path does not decide which
// net.exe is started.
std::u16string ZorNetUseApp::netProgram() {
    char16_t system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    return std::u16string(system, n < MAX_PATH ? n : 0) + u"\\net.exe";
}

void ZorNetUseApp::buildCommand(int argc, char16_t** argv) {
    QV_TRACE_ENTER("ZorNetUseApp::buildCommand, entering");
    // net gets a password only if the connection is for another user and no certificate vouches
    // for the session. The passcode argument itself is dropped in either case.
    const bool password_goes_in = !sameUser && !sessionCertHeld;
    // The list is built anew in each round, because the first round's certificate may be gone in
    // the second and the password mark is then decided again.
    command.assign({u"use"});
    passwordToChild = false;
    for (int i = 1; i < argc; ++i) {
        if (i == passcodeIndex) {
            // The asterisk makes net ask for the password. "X: \\srv\share /PASSCODE:...
            // /USER:corp\ann" becomes "use X: \\srv\share * /USER:corp\ann", with the mark in the
            // place of the passcode.
            if (password_goes_in) command.push_back(u"*");
            passwordToChild |= password_goes_in;
        } else if (i == insertIndex) {
            // This serves a passcode typed at the prompt, which has no argument of its own. The
            // mark goes in before the argument at this position, and that argument is still passed
            // on.
            if (passcodeGiven && password_goes_in) {
                command.push_back(u"*");
                passwordToChild = true;
            }
            command.push_back(argv[i]);
        } else {
            command.push_back(argv[i]);
        }
    }
    QV_TRACE_EXIT("ZorNetUseApp::buildCommand() exited, command=%S", commandLine().c_str());
}

// Joins the words into one readable line for the trace; the launch builds its own argument list
// from the same words.
std::u16string ZorNetUseApp::commandLine() const {
    std::vector<std::string> words{"net"};
    for (const std::u16string& word : command) words.push_back(win32::to_utf8(word));
    return win32::to_utf16(win32::join_command_line(words));
}

// Starts net with the three given handles as its standard streams. Returns 0 with the process
// handle in `child`, which the caller must close, or the error code. The three handles stay the
// caller's to close in both cases.
int ZorNetUseApp::PrepAndLaunchRedirectedChild(HANDLE child_out, HANDLE child_in, HANDLE child_err,
                                               PROCESS_INFORMATION& child) {
    QV_TRACE_ENTER("ZorNetUseApp::PrepAndLaunchRedirectedChild, entering");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Without these flags the handles and SW_HIDE set below would be ignored.
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = child_out;
    startup.hStdInput = child_in;
    startup.hStdError = child_err;
    std::vector<std::string> argv{win32::to_utf8(netProgram())};
    for (const std::u16string& word : command) argv.push_back(win32::to_utf8(word));
    // Handle inheritance has to be on, or the child could not use the pipe ends named in the
    // startup data.
    if (!win32::create_process(argv, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &child)) {
        // Read before the trace call, which could change the last error.
        const int error = int(GetLastError());
        QV_TRACE_EXIT("Leaving PrepAndLaunchRedirectedChild CreateProcess failed %d", error);
        return error;
    }
    CloseHandle(child.hThread);
    child.hThread = nullptr;
    QV_TRACE_EXIT("ZorNetUseApp::PrepAndLaunchRedirectedChild() exited, dwStatus=%d", 0);
    return 0;
}

// Sets up one pipe for net's output and one for its input, starts it, hands over the password if
// one is wanted, and collects the output until net ends or its time is up. The result is 0, an
// error code, or a status from ReadAndHandleOutput().
int ZorNetUseApp::invokeApplication() {
    QV_TRACE_ENTER("ZorNetUseApp::invokeApplication, entering");
    auto leave = [](int status) {
        QV_TRACE_EXIT("ZorNetUseApp::invokeApplication() exited, dwStatus=%d", status);
        return status;
    };
    const HANDLE self = GetCurrentProcess();
    // Both ends of each pipe start out inheritable; the ends the parent keeps are replaced below
    // by copies that are not.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read_tmp, out_write, err_write, in_read, in_write_tmp, out_read, in_write;
    if (!CreatePipe(&out_read_tmp, &out_write, &inheritable, 0)) {
        QV_TRACE_DETAIL("invokeApplication() exited could not create child pipe, GetLastError=%d", int(GetLastError()));
        return leave(kNetUseNoPipe);
    }
    // Output and errors share one pipe but have a handle each, so closing one does not close the
    // other and both arrive in a single text.
    if (!DuplicateHandle(self, out_write, self, &err_write, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        const int error = int(GetLastError());
        QV_TRACE_DETAIL("invokeApplication() exited could not create duplicate handle, GetLastError=%d", error);
        CloseHandle(out_read_tmp);
        CloseHandle(out_write);
        return leave(error);
    }
    if (!CreatePipe(&in_read, &in_write_tmp, &inheritable, 0)) {
        const int error = int(GetLastError());
        QV_TRACE_DETAIL("invokeApplication() exited could not create child pipe, GetLastError=%d", error);
        for (HANDLE h : {out_read_tmp, out_write, err_write}) CloseHandle(h);
        return leave(error);
    }
    // The parent's ends must not reach the child: net would never see its input end.
    out_read = in_write = nullptr;
    if (!DuplicateHandle(self, out_read_tmp, self, &out_read, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(self, in_write_tmp, self, &in_write, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        const int error = int(GetLastError());
        QV_TRACE_DETAIL("invokeApplication() exited could not create duplicate handle, GetLastError=%d", error);
        // A copy that was not made is still null and is skipped; the other handles are closed
        // whichever duplication failed.
        for (HANDLE h : {out_read_tmp, out_write, err_write, in_read, in_write_tmp, out_read, in_write})
            if (h) CloseHandle(h);
        return leave(error);
    }
    // DisplayError() ends the process, so nothing after this line runs if a close fails. An
    // inheritable end left open would pass into the child.
    if (!CloseHandle(out_read_tmp) || !CloseHandle(in_write_tmp)) DisplayError("CloseHandle");

    PROCESS_INFORMATION child{};
    const int started = PrepAndLaunchRedirectedChild(out_write, in_read, err_write, child);
    // The parent has to give up its copies of the child's ends. As long as it held a write end
    // itself, reading the output could never come to an end.
    close_traced(out_write, "the child's output");
    close_traced(in_read, "the child's input");
    close_traced(err_write, "the child's error output");
    // Checked only after the child's ends are closed, so that just the parent's two ends are left
    // to release here.
    if (started != 0) {
        CloseHandle(out_read);
        CloseHandle(in_write);
        logon->wipePassword();
        return leave(started);
    }

    // The password goes to net's standard input, never onto its command line; then the input ends.
    if (passwordToChild) {
        base::SecretString line;
        // The line is built in a secret string limited to this block, so the clear text is held no
        // longer than the write takes.
        password_line(logon->getPassword(), line);
        DWORD written = 0;
        if (!WriteFile(in_write, line.data(), DWORD(line.size()), &written, nullptr))
            QV_TRACE_DETAIL("invokeApplication() could not hand the password to net, GetLastError=%d", int(GetLastError()));
    }
    // Wiped whether or not net was given the password; a second round has to authenticate again
    // first.
    logon->wipePassword();
    close_traced(in_write, "the input to the child");

    // The output is read while net runs, so that a full pipe never stalls it, and net may run
    // only so long.
    std::string output;
    int result;
    const DWORD waited = win32::wait_and_drain(child.hProcess, out_read, childWaitLimit, output);
    if (waited == WAIT_OBJECT_0) {
        result = ReadAndHandleOutput(output);
        QV_TRACE_DETAIL("ReadAndHandleOutput returned %d", result);
    } else if (waited == WAIT_TIMEOUT) {
        QV_TRACE_DETAIL("net did not end within %u ms and is stopped", unsigned(childWaitLimit));
        TerminateProcess(child.hProcess, ERROR_TIMEOUT);
        // Termination only begins with the call above, so the process gets up to 5 seconds to
        // disappear before its handle is closed.
        WaitForSingleObject(child.hProcess, kStopWaitMs);
        result = int(ERROR_TIMEOUT);
    } else {
        result = int(GetLastError());
    }
    CloseHandle(child.hProcess);
    // A failed close replaces the result of the run.
    if (!CloseHandle(out_read)) result = int(GetLastError());
    return leave(result);
}

// Judges the run by words in net's output, with case respected and the tests in a fixed order:
// syntax, password, 1326, and then anything else, which is printed as it is. The exit code of net
// is not consulted. Setting pass to 2 requests another round.
int ZorNetUseApp::ReadAndHandleOutput(std::string_view output) {
    if (output.empty()) return kNetUseNoOutput;
    const std::string text(output);
    if (output.find("syntax") != std::string_view::npos) {
        std::fputs("\n", stderr);
        printUsage();
        return kNetUseUsage;
    }
    if (output.find("password") != std::string_view::npos) {
        QV_TRACE_DETAIL("Windows net use error is %s", text.c_str());
        // The counter moves only if a certificate was held, because the left side is tested first.
        // With it at 0, the first rejection makes it 1 and leads to a retry; without a certificate
        // the rejection is final.
        if (!sessionCertHeld || ++retryCount >= 2) {
            pass = 0;
            return kNetUsePasswordRejected;
        }
        pass = 2;
        return 0;
    }
    if (output.find("1326") != std::string_view::npos) {
        QV_TRACE_DETAIL("Windows net use error is %s", text.c_str());
        // The same single retry as above. When it is not available, the text is printed below and
        // the result is 0, whereas a final password rejection returns its own status and prints
        // nothing here.
        if (sessionCertHeld && ++retryCount < 2) {
            pass = 2;
            return 0;
        }
        pass = 0;
    }
    std::printf("\n%s\n", text.c_str());
    std::fflush(stdout);
    return 0;
}

// Prints the last error of the named call to the console and ends the process with that code, so
// it never returns to its caller.
void DisplayError(const char* api) {
    // Taken before anything else, as the calls below may overwrite it.
    const DWORD error = GetLastError();
    char16_t message[512] = {};
    // Inserts are ignored because no arguments are supplied for them. Line ends and full stops are
    // then cut from the end of the message, since the text below adds its own.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, message,
                             512, nullptr);
    while (n > 0 && (message[n - 1] == u'\n' || message[n - 1] == u'\r' || message[n - 1] == u'.')) message[--n] = 0;
    const std::u16string text =
        win32::to_utf16(win32::format("ERROR: API    = %s.\n   error code = %d.\n   message    = %S.\n", api,
                                      int(error), message));
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
    std::exit(int(error));
}
