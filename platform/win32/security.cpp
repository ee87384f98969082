/*
 * Keeps one process-wide set of enabled privilege ids; a token handle stores only an access mask,
 * not privileges of its own. A caller opens a token, turns a name into an id, enables that id if
 * the account holds it, and then asks for a shutdown, which consults the same set. The request is
 * logged before a restart command runs, so a command that fails still leaves its line in the log.
 * The withheld list and the restart command are looked up again at each use.
 */
#include "platform/win32/security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/win32/handles.h"
#include "platform/win32/host_file.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/process.h"
#include "platform/win32/text.h"

namespace {

// The privileges of the platform with their well-known identifiers.
struct Privilege {
    const char* name;
    DWORD id;
};
constexpr Privilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},        {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},         {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},     {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},           {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},        {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},        {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14}, {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},   {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},           {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},             {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22}, {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
};
constexpr DWORD kShutdownPrivilege = 19;
constexpr DWORD kRestartCommandMilliseconds = 60000;
// The settings files below are a few short lines each.
constexpr size_t kMaxSettingBytes = 64 * 1024;

// The process token: which privileges are enabled.
std::mutex g_token_mu;
// Guarded by g_token_mu and shared by all token handles. An id stays here until a call disables
// it, even if the withheld list changes in the meantime.
std::set<DWORD> g_enabled;

// Carries the access mask asked for at open time, which AdjustTokenPrivileges checks. A duplicate
// is the same object and so has the same mask.
struct TokenObject : win32::detail::KernelObject {
    DWORD access;
    explicit TokenObject(DWORD a) : access(a) {}
    std::shared_ptr<KernelObject> duplicate(const std::shared_ptr<KernelObject>& self, bool) override {
        return self;
    }
};

// Returns a view into the caller's text, which must outlive it. A carriage return is dropped only
// at the end, so lines that end in CRLF still match.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Tells an absent settings file, which means the default, from one that exists but fails to read.
bool missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether the account holds a privilege: all of them but those listed, one a line, in
// $AGENT_ROOT/security/withheld-privileges. A list that is there but cannot be read (no regular
// file, too large) shows no privilege to be held.
bool account_holds(DWORD id) {
    const char* name = nullptr;
    for (const Privilege& p : kPrivileges)
        if (p.id == id) name = p.name;
    // An id outside the table is not held, whatever the file says.
    if (!name) return false;
    std::string text;
    const DWORD error = win32::read_host_file(win32::agent_root() + "/security/withheld-privileges",
                                              kMaxSettingBytes, text);
    if (missing(error)) return true;
    if (error != ERROR_SUCCESS) return false;
    // With "A\nB" the first pass compares "A" and drops two characters; the second finds no
    // newline, compares "B" and empties the view, which ends the loop.
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        if (win32::equal_ignore_case(trim(rest.substr(0, end)), std::string_view(name)))
            return false;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return true;
}

bool shutdown_enabled() {
    std::lock_guard lock(g_token_mu);
    return g_enabled.count(kShutdownPrivilege) != 0;
}

// Several flags may be set at once, so the order of the tests decides: 0x3 gives "reboot" and 0xA
// gives "poweroff". EWX_FORCE alone falls through to "logoff".
const char* action_name(UINT flags) {
    if (flags & EWX_POWEROFF) return "poweroff";
    if (flags & EWX_REBOOT) return "reboot";
    if (flags & EWX_SHUTDOWN) return "shutdown";
    return "logoff";
}

// EEXIST counts as success, so later requests reuse the directory the first one made.
bool make_private_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    win32::set_last_error_from_errno();
    return false;
}

bool record_request(UINT flags, DWORD reason) {
    if (!win32::ensure_machine()) return false;
    const std::string dir = win32::agent_root() + "/shutdown";
    if (!make_private_dir(dir)) return false;
    char line[160];
    // The longest line has 59 characters (an 8-letter action, two 8-digit hex values, a 10-digit
    // pid), so it fits and n can serve as its length.
    int n = std::snprintf(line, sizeof line, "%s\tflags=0x%08x\treason=0x%08x\tpid=%u\n", action_name(flags),
                          unsigned(flags), unsigned(reason), unsigned(getpid()));
    // Only a regular file takes the request: anything else in its place fails it at once.
    const DWORD error = win32::append_to_host_file(
        dir + "/requests.log", std::string_view(line, size_t(n)), 0600, win32::Links::refuse);
    if (error != ERROR_SUCCESS) SetLastError(error);
    return error == ERROR_SUCCESS;
}

// Runs the configured restart command, the first line of $AGENT_ROOT/shutdown/restart-command, if
// any; false with the last error when it fails, or when the file is there but cannot be read.
bool run_restart_command() {
    std::string text;
    const DWORD error = win32::read_host_file(win32::agent_root() + "/shutdown/restart-command",
                                              kMaxSettingBytes, text);
    if (missing(error)) return true;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    // Without a newline, find gives npos and substr takes the whole text. A blank first line means
    // no command, which counts as success.
    const std::string_view line = trim(std::string_view(text).substr(0, text.find('\n')));
    if (line.empty()) return true;
    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (!win32::create_process(win32::split_command_line(line), FALSE, 0, nullptr, nullptr, &si,
                               &pi))
        return false;
    // The wait needs only the process handle, which stays open until the exit code has been read.
    CloseHandle(pi.hThread);
    DWORD code = 0;
    const DWORD waited = WaitForSingleObject(pi.hProcess, kRestartCommandMilliseconds);
    bool ok = waited == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code) && code == 0;
    // A timeout and a bad exit get different errors, so a caller can tell a command that was ended
    // here from one that failed on its own.
    if (waited == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        SetLastError(ERROR_TIMEOUT);
    } else if (waited == WAIT_OBJECT_0 && !ok) {
        SetLastError(ERROR_PROCESS_ABORTED);
    }
    CloseHandle(pi.hProcess);
    return ok;
}

}  // namespace

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *token = win32::make_handle(win32::detail::add_handle(std::make_shared<TokenObject>(access)));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR system_name, LPCSTR name, PLUID luid) {
    if (!name || !luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (system_name && *system_name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    for (const Privilege& p : kPrivileges) {
        // The table id becomes the low part and the high part is zero, the form that
        // AdjustTokenPrivileges accepts.
        if (win32::equal_ignore_case(std::string_view(p.name), std::string_view(name))) {
            *luid = LUID{p.id, 0};
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

// The token only decides whether the change is allowed. The change goes to the shared set, so it
// also counts for other token handles of the process.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD,
                           PTOKEN_PRIVILEGES previous_state, PDWORD return_length) {
    auto object = win32::detail::handle_object<TokenObject>(token);
    if (!object) return FALSE;
    if (!(object->access & TOKEN_ADJUST_PRIVILEGES)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (previous_state) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (return_length) *return_length = 0;
    if (disable_all) {
        // The list is not read on this path, so new_state may be null here.
        std::lock_guard lock(g_token_mu);
        g_enabled.clear();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (!new_state) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool all_assigned = true;
    const LUID_AND_ATTRIBUTES* entries = new_state->Privileges;
    for (DWORD i = 0; i < new_state->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& e = entries[i];
        // An entry that fails is passed over and the loop goes on: with ids 19 and 99, and 19
        // held, only 19 changes and the call returns TRUE with ERROR_NOT_ALL_ASSIGNED.
        if (e.Luid.HighPart != 0 || !account_holds(e.Luid.LowPart)) {
            all_assigned = false;
            continue;
        }
        // Taken after account_holds, so the lock is not held while the file is read. It covers one
        // entry, so another thread can see the list partly applied.
        std::lock_guard lock(g_token_mu);
        // Without the enabled bit the id is turned off, so attributes of 0 and
        // SE_PRIVILEGE_REMOVED act alike.
        if (e.Attributes & SE_PRIVILEGE_ENABLED) g_enabled.insert(e.Luid.LowPart);
        else g_enabled.erase(e.Luid.LowPart);
    }
    SetLastError(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
    // A log-off has none of these bits and needs no privilege.
    if ((flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) && !shutdown_enabled()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    if (!record_request(flags, reason)) return FALSE;
    if ((flags & EWX_REBOOT) && !run_restart_command()) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
