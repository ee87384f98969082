/*
 * Builds an account's environment in a map that ignores case in names, then flattens it into one
 * UTF-16 block. CreateEnvironmentBlock checks the token, obtains the identity, and passes it
 * through account_environment and make_environment_block. Identity fields left empty drop the
 * variables that depend on them. The caller owns the block until DestroyEnvironmentBlock.
 */
#include "platform/win32/userenv.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

extern char** environ;

namespace {

// Names compared as Windows compares them.
struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return win32::compare_ignore_case(win32::to_utf16(a), win32::to_utf16(b)) < 0;
    }
};
using Variables = std::map<std::string, std::string, NameLess>;

// Plain assignment would keep the spelling of the key already there; after an inherited "Path",
// setting "PATH" must leave "PATH".
void set(Variables& vars, const std::string& name, const std::string& value) {
    vars.erase(name);  // a name in another case goes too
    vars.emplace(name, value);
}

// Carries no drive, because HOMEPATH holds the bare path while USERPROFILE puts "C:" in front.
std::string profile_folder(const std::string& user) { return "\\Documents and Settings\\" + user; }

}  // namespace

namespace win32 {

AccountIdentity current_account() {
    AccountIdentity who;
    who.domain = computer_name();
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // fallback uses the numeric id as the name and leaves host_home empty, so HOME is not set from
    // it.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res) {
        who.host_user = pw.pw_name;
        who.host_home = pw.pw_dir;
    } else {
        who.host_user = std::to_string(geteuid());
    }
    char name[256];
    DWORD size = sizeof name;
    who.user = GetUserNameA(name, &size) ? name : who.host_user;
    return who;
}

// Later calls of set override earlier ones, so the inherited variables must go in first.
std::vector<std::string> account_environment(const AccountIdentity& who, bool inherit) {
    Variables vars;
    if (inherit) {
        for (char** e = environ; e && *e; ++e) {
            const std::string_view entry(*e);
            const size_t eq = entry.find('=');
            // Entries without a name are skipped. Only the first '=' separates, so "A=b=c" has the
            // value "b=c".
            if (eq == std::string_view::npos || eq == 0) continue;
            set(vars, std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        }
    }
    set(vars, "SystemRoot", kWindowsDirectory);
    set(vars, "windir", kWindowsDirectory);
    set(vars, "SystemDrive", "C:");
    set(vars, "COMPUTERNAME", computer_name());
    std::string temp(kTempDirectory);
    temp.pop_back();  // without the final backslash, as the variables hold it
    set(vars, "TEMP", temp);
    set(vars, "TMP", temp);
    set(vars, "AGENT_ROOT", agent_root());
    // Needed even after inheriting: the host may hold both "Path" and "PATH", which share one key
    // here, and this makes the host's PATH win.
    if (const char* path = std::getenv("PATH")) set(vars, "PATH", path);
    if (!who.user.empty()) {
        set(vars, "USERNAME", who.user);
        set(vars, "USERDOMAIN", who.domain);
        set(vars, "USERPROFILE", "C:" + profile_folder(who.user));
        set(vars, "HOMEDRIVE", "C:");
        set(vars, "HOMEPATH", profile_folder(who.user));
    }
    if (!who.host_user.empty()) {
        set(vars, "USER", who.host_user);
        set(vars, "LOGNAME", who.host_user);
    }
    if (!who.host_home.empty()) set(vars, "HOME", who.host_home);
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// "A=1" and "B=2" take 9 units: two texts of 3, a zero after each, and the final zero. A text must
// not be empty, as its zero would read as the end of the block.
char16_t* make_environment_block(const std::vector<std::string>& variables) {
    std::u16string block;
    for (const std::string& v : variables) {
        block += to_utf16(v);
        block += u'\0';
    }
    block += u'\0';
    auto* out = new char16_t[block.size()];
    std::memcpy(out, block.data(), block.size() * sizeof(char16_t));
    return out;
}

}  // namespace win32

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
    if (!environment) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *environment = nullptr;
    // Stays empty for a null token, which leaves out the account's own variables.
    win32::AccountIdentity who;
    if (token) {
        if (!win32::detail::find_handle(win32::handle_number(token))) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        who = win32::current_account();
    }
    *environment = win32::make_environment_block(win32::account_environment(who, inherit));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
    // The cast restores the type used with new[]; deleting through void* would be undefined. Null
    // is allowed and does nothing.
    delete[] static_cast<char16_t*>(environment);
    return TRUE;
}
