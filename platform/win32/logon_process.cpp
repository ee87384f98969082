/*
 * Starts a program under another account after checking the password against accounts.ini.
 * CreateProcessWithLogonW resolves the program, finds the account, compares the hash, maps the
 * account to a host user and, when that user is not the current one, puts setpriv in front of the
 * command; create_process then does the start. With LOGON_NETCREDENTIALS_ONLY the account steps
 * are skipped and the program runs as the current user. account_password_hash produces hashes in
 * the form that password_matches accepts.
 */
#include "platform/win32/logon_process.h"

#include <crypt.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/wipe.h"
#include "platform/win32/ini_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"
#include "platform/win32/userenv.h"

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
const HANDLE kCurrentThread = win32::make_handle(~uintptr_t(1));  // -2, as on Windows

// The account's entry of accounts.ini.
struct Account {
    std::string hash;
    std::string host_user;
};

// On a computer named PC1, PC1\svc looks for [PC1\svc] and then [svc]; CORP\svc looks only for
// [CORP\svc], so a bare section never answers for another domain. A missing Password becomes an
// empty hash, which password_matches refuses; a missing HostUser means the host user has the
// account's name.
std::optional<Account> find_account(const std::string& domain, const std::string& user) {
    win32::IniFile accounts;
    if (!accounts.load(win32::agent_root() + "/security/accounts.ini")) return std::nullopt;
    std::string section = domain + "\\" + user;
    if (!accounts.has_section(section) && win32::equal_ignore_case(domain, win32::computer_name()))
        section = user;
    if (!accounts.has_section(section)) return std::nullopt;
    Account a;
    a.hash = accounts.get(section, "Password").value_or("");
    a.host_user = accounts.get(section, "HostUser").value_or(user);
    return a;
}

// Whether `password` (UTF-8) hashes to `hash`; the work area of the hash is wiped.
bool password_matches(const base::SecretString& password, const std::string& hash) {
    if (hash.empty() || hash[0] != '$') return false;  // no usable hash: no password opens it
    // On the heap because crypt_data takes tens of kilobytes.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), int(sizeof *data));
    // Lengths are compared first so that ct_equal reads within both texts. out points into the
    // work area, so the comparison must come before the wipe.
    const bool match = out && std::strlen(out) == hash.size() && base::ct_equal(out, hash.data(), hash.size());
    base::secure_wipe(data.get(), sizeof *data);
    return match;
}

struct HostAccount {
    uid_t uid;
    gid_t gid;
    std::string home;
};

std::optional<HostAccount> host_account(const std::string& name) {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    // An unknown user gives a return of 0 with res null, hence both tests. The strings in pw point
    // into buf and are copied before it is freed.
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || !res) return std::nullopt;
    return HostAccount{pw.pw_uid, pw.pw_gid, pw.pw_dir};
}

base::SecretString utf8_secret(LPCWSTR text) {
    std::string converted = win32::to_utf8(win32::view(text));
    base::SecretString out{std::string_view(converted)};
    // This plain string holds the password too, so it is wiped before its memory is released.
    base::secure_wipe(converted);
    return out;
}

}  // namespace

namespace win32 {

// "$6$" selects SHA-512 crypt; the count of 0 means the default cost, and the null pointer lets
// the library fetch its own random bytes for the salt. An empty result means failure.
std::string account_password_hash(std::string_view password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt)) return {};
    base::SecretString pw(password);
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const char* out = crypt_rn(pw.c_str(), salt, data.get(), int(sizeof *data));
    // Copied before the wipe, since out points into the work area.
    std::string hash = out && out[0] == '$' ? out : "";
    base::secure_wipe(data.get(), sizeof *data);
    return hash;
}

}  // namespace win32

HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL OpenThreadToken(HANDLE thread, DWORD, BOOL, PHANDLE token) {
    if (!token || thread != kCurrentThread) {
        SetLastError(token ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    // The Windows answer for a thread that impersonates nobody; callers commonly go on to the
    // process token.
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
}

BOOL CreateProcessWithLogonW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logon_flags,
                             LPCWSTR application, LPWSTR command_line, DWORD creation_flags,
                             LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                             LPPROCESS_INFORMATION info) {
    // Flags may be zero or one of the two known bits: both together, or any other bit, are
    // refused. A null domain is allowed and becomes this computer's name below.
    if (!user || !*user || !password || !info || (!application && !command_line) ||
        (logon_flags & ~(LOGON_WITH_PROFILE | LOGON_NETCREDENTIALS_ONLY)) ||
        logon_flags == (LOGON_WITH_PROFILE | LOGON_NETCREDENTIALS_ONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string account_user = win32::to_utf8(win32::view(user));
    std::string account_domain = win32::to_utf8(win32::view(domain));
    if (account_domain.empty() || account_domain == ".") account_domain = win32::computer_name();

    std::vector<std::string> argv =
        win32::split_command_line(win32::to_utf8(win32::view(command_line ? command_line : application)));
    // application decides which file runs, while the command line, when given, supplies the
    // arguments. With no application, "tool -v" is split into "tool" and "-v", and "tool" is
    // looked up.
    const std::string program =
        win32::find_program(application ? win32::to_utf8(win32::view(application)) : argv[0]);
    if (program.empty()) return FALSE;
    argv[0] = program;

    // Who the program runs as, and with which environment.
    std::vector<std::string> variables;
    if (logon_flags != LOGON_NETCREDENTIALS_ONLY) {
        const std::optional<Account> account = find_account(account_domain, account_user);
        base::SecretString secret = utf8_secret(password);
        // An unknown account and a wrong password end in the same error, so the caller cannot tell
        // which it was.
        if (!account || !password_matches(secret, account->hash)) {
            SetLastError(ERROR_LOGON_FAILURE);
            return FALSE;
        }
        const std::optional<HostAccount> host = host_account(account->host_user);
        if (!host) {
            SetLastError(ERROR_NO_SUCH_USER);
            return FALSE;
        }
        // No switch is needed when the account maps to the current user; otherwise only root can
        // change to another uid.
        if (host->uid != geteuid()) {
            if (geteuid() != 0) {
                SetLastError(ERROR_PRIVILEGE_NOT_HELD);
                return FALSE;
            }
            // For uid and gid 1001 the command becomes "/usr/bin/setpriv --reuid=1001 --regid=1001
            // --init-groups -- program args". The "--" ends setpriv's own options, so the
            // program's arguments are not read as such.
            argv.insert(argv.begin(), {kSetpriv, "--reuid=" + std::to_string(host->uid),
                                       "--regid=" + std::to_string(host->gid), "--init-groups", "--"});
        }
        if (!environment)
            variables = win32::account_environment({account_user, account_domain, account->host_user, host->home}, false);
    } else if (!environment) {
        variables = win32::account_environment(win32::current_account(), true);
    }

    std::unique_ptr<char[]> block;
    if (!environment) {
        std::string text;
        // Each variable ends in a NUL and one more NUL ends the block: "A=1" and "B=2" take 4 + 4
        // + 1 = 9 bytes. block has to outlive the create_process call, because environment points
        // into it.
        for (const std::string& v : variables) text.append(v).push_back('\0');
        text.push_back('\0');
        block = std::make_unique<char[]>(text.size());
        std::memcpy(block.get(), text.data(), text.size());
        environment = block.get();
        // The block just built is made of single bytes, so a caller's flag announcing UTF-16 must
        // not reach create_process.
        creation_flags &= ~CREATE_UNICODE_ENVIRONMENT;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    BOOL inherit = FALSE;
    if (startup) {
        si.dwFlags = startup->dwFlags;
        si.wShowWindow = startup->wShowWindow;
        si.hStdInput = startup->hStdInput;
        si.hStdOutput = startup->hStdOutput;
        si.hStdError = startup->hStdError;
        // This call has no parameter for handle inheritance, so it is turned on only when the
        // caller supplies standard handles, which the child could not use otherwise.
        inherit = (startup->dwFlags & STARTF_USESTDHANDLES) ? TRUE : FALSE;
    }
    // The program does not belong to the caller's console: in a process group of its own, the end
    // of the caller's terminal session does not end it.
    creation_flags |= CREATE_NEW_PROCESS_GROUP;
    const std::string dir = win32::to_utf8(win32::view(directory));
    // A null directory stays null and is not turned into an empty path; dir lives until the call
    // returns.
    return win32::create_process(argv, inherit, creation_flags, environment, directory ? dir.c_str() : nullptr, &si,
                                 info);
}
