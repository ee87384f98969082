/*
 * Builds the emulated machine's folder tree, translates paths between Windows and host form, and
 * answers directory, name, environment and id queries from host state. The internal work is done
 * on UTF-8 strings, and the W entry points convert on the way in and out. The root is read from
 * the environment at every use and never cached, so a changed AGENT_ROOT takes effect with the
 * next call. The directory queries set the machine up before they answer, while path mapping
 * creates nothing. Setting a variable changes the real process environment, which the look-up and
 * expansion code then reads.
 */
#include "platform/win32/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/internal.h"
#include "platform/win32/text.h"

extern char** environ;

namespace win32 {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool make_dir(const std::string& path, mode_t mode) {
    // EEXIST counts as success, so a repeated set-up, or another process creating the same folder
    // at the same moment, does not fail.
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
    set_last_error_from_errno();
    return false;
}

// Creates every missing folder of an absolute or relative path.
bool make_dirs(const std::string& path, mode_t mode) {
    // Starting at 1 skips the leading slash, which would otherwise give an empty prefix: "/a/b"
    // makes "/a" and then "/a/b".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!make_dir(path.substr(0, i), mode)) return false;
        }
    }
    return true;
}

// An array rather than a pointer, so that sizeof gives the length of the text to write.
const char kDefaultHosts[] =
    "# Host names of the emulated machine, read before the system resolver.\n"
    "127.0.0.1       localhost\n";

}  // namespace

// Trailing slashes are cut because callers append "/c/..." to the result and ensure_machine
// compares it with the default: "/srv/m//" becomes "/srv/m". A lone "/" is kept.
std::string agent_root() {
    const char* env = std::getenv("AGENT_ROOT");
    std::string root = env && *env ? env : kDefaultAgentRoot;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

bool ensure_machine() {
    const std::string root = agent_root();
    // A root that spells the default path is checked, even when AGENT_ROOT names it. Any other
    // root is created, with its missing parents, by make_dirs below.
    if (root == kDefaultAgentRoot) {
        if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
            set_last_error_from_errno();
            return false;
        }
        // lstat does not follow a symbolic link, so a link in place of the folder fails the
        // S_ISDIR test. A folder owned by root is accepted besides one owned by the effective
        // user.
        struct stat st;
        if (lstat(root.c_str(), &st) != 0) {
            set_last_error_from_errno();
            return false;
        }
        if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    // This folder doubles as the mark of a finished set-up. It is created last, so a run that
    // failed halfway is repeated by the next call, and later calls return after one stat.
    const std::string last = root + "/eventlog";
    struct stat st;
    if (stat(last.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;

    // Creating this path also creates c/WINDOWS, which the Temp folder needs as its parent, and
    // the root itself, which registry needs.
    const std::string etc = root + "/c/WINDOWS/system32/drivers/etc";
    if (!make_dirs(etc, 0755) || !make_dir(root + "/c/WINDOWS/Temp", 0755) ||
        !make_dir(root + "/registry", 0700)) {
        return false;
    }
    const std::string hosts = etc + "/hosts";
    // O_EXCL leaves a hosts file that is already there untouched, with its edits. Failing to
    // create one does not fail the set-up.
    int fd = open(hosts.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, kDefaultHosts, sizeof(kDefaultHosts) - 1);
        (void)ignored;
        close(fd);
    }
    return make_dir(last, 0755);
}

// Writes `host` only on success; on failure it keeps its old value and the last error tells why.
bool host_path(std::string_view win, std::string& host) {
    if (win.find('\0') != std::string_view::npos || win.empty()) {
        SetLastError(win.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
        return false;
    }
    // This prefix itself starts with two separators, so it must go before the UNC test below:
    // "\\?\C:\a" is then mapped like "C:\a".
    if (win.size() >= 4 && win.substr(0, 4) == "\\\\?\\") win.remove_prefix(4);
    if (win.size() >= 2 && is_separator(win[0]) && is_separator(win[1])) {
        SetLastError(ERROR_BAD_NETPATH);
        return false;
    }
    const bool has_drive = win.size() >= 2 && win[1] == ':' &&
                           ((win[0] >= 'A' && win[0] <= 'Z') || (win[0] >= 'a' && win[0] <= 'z'));
    // Without a drive only the separators change: no root is put in front, letter case is not
    // matched, and ".." is left for the host to resolve.
    if (!has_drive) {
        host.assign(win);
        for (char& c : host)
            if (c == '\\') c = '/';
        return true;
    }

    std::string out = agent_root();
    out += '/';
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'C' (0x43) becomes 'c'
    // (0x63).
    out += char(win[0] | 0x20);
    const size_t base_len = out.size();
    bool exists = true;  // whether `out` still names something that exists
    // Lengths of `out` before each component, so that ".." can cut the last one off. With the root
    // "/r", "C:\WINDOWS\..\Temp" grows "/r/c" to "/r/c/WINDOWS", cuts it back to length 4 and ends
    // as "/r/c/Temp".
    std::vector<size_t> marks;
    // Scanning starts right after the colon, so "C:a" and "C:\a" name the same file.
    size_t i = 2;
    while (i < win.size()) {
        while (i < win.size() && is_separator(win[i])) ++i;
        size_t j = i;
        while (j < win.size() && !is_separator(win[j])) ++j;
        std::string_view comp = win.substr(i, j - i);
        i = j;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            // No marks left means `out` is the drive folder itself. Refusing here is what keeps a
            // path such as "C:\a\..\.." below its drive.
            if (marks.empty()) {
                SetLastError(ERROR_BAD_PATHNAME);
                return false;
            }
            out.resize(marks.back());
            marks.pop_back();
            // The parent may be missing too, but then the look-up of the next component fails and
            // clears the flag again.
            exists = true;
            continue;
        }
        marks.push_back(out.size());
        out += '/';
        std::string name(comp);
        // Below a missing folder nothing can match, so the remaining names are taken as written
        // without reading directories.
        if (exists) {
            struct stat st;
            std::string candidate = out + name;
            // The exact spelling is tried first: it saves the directory scan and wins when names
            // differing only in case exist side by side.
            if (lstat(candidate.c_str(), &st) != 0) {
                // Look for the same name in other letter case.
                std::string dir = out.substr(0, out.size() - 1);
                bool found = false;
                if (DIR* d = opendir(dir.c_str())) {
                    // When several entries match, the first one readdir returns is taken.
                    while (dirent* e = readdir(d)) {
                        if (equal_ignore_case(std::string_view(e->d_name), comp)) {
                            name = e->d_name;
                            found = true;
                            break;
                        }
                    }
                    closedir(d);
                }
                exists = found;
            }
        }
        out += name;
    }
    // A bare drive keeps a trailing slash: "C:" and "C:\" both give "/r/c/" for the root "/r".
    if (out.size() == base_len) out += '/';
    host = std::move(out);
    return true;
}

std::string host_path(std::string_view windows_path) {
    std::string host;
    return win32::host_path(windows_path, host) ? host : std::string();
}

// Path and root both go through realpath, so a root reached by a symbolic link still matches. A
// path that cannot be resolved, such as one that does not exist, is compared as given.
std::string windows_path(std::string_view host) {
    std::string path(host);
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) path = buf;
    std::string root = agent_root();
    if (realpath(root.c_str(), buf)) root = buf;
    std::string out;
    // The root must be followed by a single small letter that ends the path or stands before a
    // slash. For the root "/r", "/r/c/WINDOWS" becomes "C:\WINDOWS", but "/r/registry" is no drive
    // and becomes "\r\registry".
    if (path.size() >= root.size() + 2 && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/' && path[root.size() + 1] >= 'a' && path[root.size() + 1] <= 'z' &&
        (path.size() == root.size() + 2 || path[root.size() + 2] == '/')) {
        out += char(path[root.size() + 1] - 32);
        out += ':';
        std::string_view rest = std::string_view(path).substr(root.size() + 2);
        out += rest.empty() ? std::string_view("/") : rest;
    } else {
        out = path;
    }
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string computer_name() {
    // The last byte is never offered to gethostname and stays zero, so the name is terminated even
    // if it was cut.
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "LOCALHOST";
    std::string name(buf);
    // Without a dot, find gives npos and the whole name stays. "build-server-0042.lan" ends up as
    // "BUILD-SERVER-00".
    name = name.substr(0, name.find('.'));
    if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return name;
}

bool get_environment(std::string_view name, std::string& value) {
    if (name.empty() || name.find('=') != std::string_view::npos) return false;
    std::string key(name);
    // A variable set to an empty string counts as found and hides the built-in values below.
    if (const char* v = std::getenv(key.c_str())) {
        value = v;
        return true;
    }
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        if (eq != std::string_view::npos && equal_ignore_case(entry.substr(0, eq), name)) {
            value.assign(entry.substr(eq + 1));
            return true;
        }
    }
    if (equal_ignore_case(name, "SystemRoot") || equal_ignore_case(name, "windir")) {
        value = kWindowsDirectory;
    } else if (equal_ignore_case(name, "SystemDrive")) {
        value = "C:";
    } else if (equal_ignore_case(name, "COMPUTERNAME")) {
        value = computer_name();
    } else if (equal_ignore_case(name, "TEMP") || equal_ignore_case(name, "TMP")) {
        // Has no trailing backslash, unlike kTempDirectory, which GetTempPath returns.
        value = "C:\\WINDOWS\\Temp";
    } else {
        return false;
    }
    return true;
}

// Makes a single pass; text that comes from a variable's value is not expanded again.
std::string expand_environment(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        std::string value;
        // In "50%%TEMP%" the first pair encloses an empty name, so one '%' is copied and the
        // second opens %TEMP%. The index moves to `close`, which lies beyond `open`, so the loop
        // always advances.
        std::string_view name = text.substr(open + 1, close - open - 1);
        if (!name.empty() && get_environment(name, value)) {
            out += value;
            i = close + 1;
        } else {
            // Not a variable: keep the text; the closing '%' may open the next reference.
            out += '%';
            out.append(name);
            i = close;
        }
    }
    return out;
}

}  // namespace win32

using win32::detail::copy_text_inout;
using win32::detail::copy_text_out;

namespace {

template <class C>
std::basic_string<C> in_form(std::string_view utf8);
template <>
std::string in_form<char>(std::string_view utf8) { return std::string(utf8); }
template <>
std::u16string in_form<char16_t>(std::string_view utf8) { return win32::to_utf16(utf8); }

// The character type follows from the buffer, so one body serves the A and W calls. Setting the
// machine up first means that the folder exists by the time the caller learns its name; 0 is
// returned if that fails.
template <class C>
DWORD directory_out(const char* dir, C* buffer, DWORD size) {
    if (!win32::ensure_machine()) return 0;
    return copy_text_out<C>(in_form<C>(dir), buffer, size);
}

std::string user_name() {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 with a null result for a user without an entry, hence both tests. The
    // numeric id, such as "1000", then serves as the name.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res) return pw.pw_name;
    return std::to_string(geteuid());
}

// A null `value` removes the variable, while a pointer to an empty string sets it empty.
bool set_environment(std::string_view name, const std::string* value) {
    if (name.empty() || name.find('=') != std::string_view::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Windows names ignore case: change the variable that is already there under any case.
    std::string key(name);
    // With only PATH set, a call for "path" changes PATH instead of adding a second variable. An
    // exact match is left alone, in line with get_environment.
    if (!std::getenv(key.c_str())) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            size_t eq = entry.find('=');
            if (eq != std::string_view::npos && win32::equal_ignore_case(entry.substr(0, eq), name)) {
                key.assign(entry.substr(0, eq));
                break;
            }
        }
    }
    int rc = value ? setenv(key.c_str(), value->c_str(), 1) : unsetenv(key.c_str());
    if (rc != 0) {
        win32::set_last_error_from_errno();
        return false;
    }
    return true;
}

}  // namespace

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return directory_out(win32::kWindowsDirectory, buffer, size); }
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return directory_out(win32::kWindowsDirectory, buffer, size); }
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return directory_out(win32::kSystemDirectory, buffer, size); }
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return directory_out(win32::kSystemDirectory, buffer, size); }
DWORD GetTempPathA(DWORD size, LPSTR buffer) { return directory_out(win32::kTempDirectory, buffer, size); }
DWORD GetTempPathW(DWORD size, LPWSTR buffer) { return directory_out(win32::kTempDirectory, buffer, size); }

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    return copy_text_inout<char>(win32::computer_name(), buffer, size, ERROR_BUFFER_OVERFLOW, false);
}
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    return copy_text_inout<char16_t>(win32::to_utf16(win32::computer_name()), buffer, size,
                                     ERROR_BUFFER_OVERFLOW, false);
}
BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
    return copy_text_inout<char>(user_name(), buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
    return copy_text_inout<char16_t>(win32::to_utf16(user_name()), buffer, size,
                                     ERROR_INSUFFICIENT_BUFFER, true);
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    std::string value;
    if (!name || !win32::get_environment(name, value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // An empty value has length 0, which looks like failure, so the cleared last error is what
    // tells the two apart. It is cleared before the copy, so that an error set there survives.
    SetLastError(ERROR_SUCCESS);
    return copy_text_out<char>(value, buffer, size);
}
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    std::string value;
    if (!name || !win32::get_environment(win32::to_utf8(win32::view(name)), value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return copy_text_out<char16_t>(win32::to_utf16(value), buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    std::string v = value ? value : "";
    return set_environment(win32::view(name), value ? &v : nullptr);
}
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    std::string v = win32::to_utf8(win32::view(value));
    return set_environment(win32::to_utf8(win32::view(name)), value ? &v : nullptr);
}

DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size) {
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out = win32::expand_environment(src);
    DWORD n = copy_text_out<char>(out, dst, size);
    // A result equal to the text's length gets one added for the terminator, so "abc" gives 4. Any
    // other result is passed on unchanged.
    return n == out.size() ? n + 1 : n;
}
DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string out = win32::to_utf16(win32::expand_environment(win32::to_utf8(win32::view(src))));
    DWORD n = copy_text_out<char16_t>(out, dst, size);
    return n == out.size() ? n + 1 : n;
}

DWORD GetCurrentProcessId() { return DWORD(getpid()); }
// The kernel's thread id, which in the main thread equals the process id.
DWORD GetCurrentThreadId() { return DWORD(gettid()); }
