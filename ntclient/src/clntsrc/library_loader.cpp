/*
 * Loads libraries only after their file has passed win32::library_file_trusted, and decides
 * whether a COM server may be used. QuickLoadLibrary builds the candidate paths and hands each to
 * QuickLoadLibraryAbs, which opens, checks and then loads the file; signature failures go through
 * ReportLoadEvent to the event log. CheckComServerSigned does not load the server: it finds the
 * file in the registry, runs the same check and, on failure, leaves the decision to AskLoadPolicy.
 * No state is kept between calls, so the search paths and the product name are read from the
 * registry each time they are needed.
 */
#include "ntclient/src/clntsrc/library_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "ntclient/src/clntsrc/registry_helpers.h"
#include "ntclient/src/clntsrc/sign_log.h"
#include "platform/win32/eventlog.h"
#include "platform/win32/files.h"
#include "platform/win32/format.h"
#include "platform/win32/handles.h"
#include "platform/win32/host_file.h"
#include "platform/win32/library.h"
#include "platform/win32/library_check.h"
#include "platform/win32/machine.h"
#include "platform/win32/psapi.h"
#include "platform/win32/text.h"

namespace {

constexpr char16_t kDefaultProductSource[] = u"Zor Passvane";
constexpr char16_t kPallisterProduct[] = u"Zor Pallister for Windows";
constexpr char16_t kLoadPolicyLibrary[] = u"loadpolicy.dll";
constexpr char16_t kClassesKey[] = u"Software\\Classes\\CLSID\\";
constexpr DWORD kPolicyPathChars = 1024;
// LibrarySearchPaths is read up to this size.
constexpr DWORD kMaxSearchPathsBytes = 64 * 1024;

// A string value read raw, up to its size; empty when it cannot be read. `type` gets its type.
std::u16string read_string_value(LPCWSTR key, LPCWSTR name, DWORD max_bytes, DWORD& type) {
    DWORD size = 0;
    type = REG_NONE;
    if (RegQueryValueSize(HKEY_LOCAL_MACHINE, key, name, &size) != ERROR_SUCCESS || size == 0) return {};
    // The cap does not shorten a long value: RegQueryValueData refuses a buffer smaller than the
    // value, so a value above max_bytes comes back empty with `type` still REG_NONE.
    if (size > max_bytes) size = max_bytes;
    // The extra unit also makes room for an odd byte: 7 bytes give 3 + 1 units, or 8 bytes of
    // buffer.
    std::vector<char16_t> units(size / sizeof(char16_t) + 1, u'\0');
    DWORD got = size;
    if (RegQueryValueData(HKEY_LOCAL_MACHINE, key, name, reinterpret_cast<LPBYTE>(units.data()), &got, &type) !=
        ERROR_SUCCESS) {
        return {};
    }
    // Terminators stored in the value stay in the result, which lets SplitPathList see the NULs of
    // a REG_MULTI_SZ; callers that want plain text cut at the first NUL themselves.
    return std::u16string(units.data(), got / sizeof(char16_t));
}

// Whether the library's file opens for reading. Only a regular file opens, without waiting: a FIFO
// in the library's place would hold a plain open until a writer came.
bool file_opens_for_reading(LPCWSTR path) {
    std::string host;
    int fd = -1;
    if (!win32::host_path(win32::to_utf8(win32::view(path)), host) ||
        win32::open_host_file(host, O_RDONLY, 0, fd) != ERROR_SUCCESS)
        return false;
    close(fd);
    return true;
}

bool is_absolute(std::u16string_view path) {
    // Accepts "C:\x" and "C:/x" but not the drive-relative "C:x". The second test accepts a single
    // leading slash and turns down two, as in "\\server\share".
    if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) return true;
    return !path.empty() && (path[0] == u'\\' || path[0] == u'/') &&
           !(path.size() >= 2 && (path[1] == u'\\' || path[1] == u'/'));
}

// The message with which the load policy is asked about a COM server's file.
std::u16string policy_message(const std::u16string& path) {
    return win32::format(u"%s \n %s", u"Code Signing failed for:", path.c_str());
}

}  // namespace

void SplitPathList(std::u16string_view text, std::vector<std::u16string>& list) {
    std::u16string entry;
    for (char16_t c : text) {
        if (c != u';' && c != u'\0') {
            entry += c;
            continue;
        }
        // The closing empty string of a REG_MULTI_SZ ends the walk here. In the same way "a;b;;c"
        // gives a and b but not c, and a leading ';' gives nothing.
        if (entry.empty()) return;
        list.push_back(std::move(entry));
        // A moved-from string has an unspecified value, so it is cleared before the next entry is
        // collected.
        entry.clear();
    }
    if (!entry.empty()) list.push_back(std::move(entry));
}

std::vector<std::u16string> LibrarySearchList() {
    std::vector<std::u16string> list;
    DWORD type = REG_NONE;
    const std::u16string extra = read_string_value(kCompanyKey, kLibrarySearchPathsValue, kMaxSearchPathsBytes, type);
    // `type` is still REG_NONE when the read failed, so this test covers both a missing value and
    // one of another type.
    if (type == REG_MULTI_SZ) SplitPathList(extra, list);
    char16_t dir[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
    // The call returns the length without the terminator, 0 on failure, or the size needed when
    // the buffer is too small; the range test keeps the last two from being used as a length.
    if (n > 0 && n <= MAX_PATH) SplitPathList(std::u16string_view(dir, n), list);
    n = GetWindowsDirectoryW(dir, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) SplitPathList(std::u16string_view(dir, n), list);
    // The directories of "Path" are not searched: libraries load from the agent's own and the
    // system's directories only.
    return list;
}

HMODULE QuickLoadLibrary(LPCWSTR name, LPCWSTR event_source) {
    WriteSignLog(u"QuickLoadLibrary = %s", name);
    if (!name || !*name) return nullptr;
    // A candidate that is missing, fails the check or does not load only moves the search on to
    // the next directory, so one call can report several signature failures and still succeed.
    for (const std::u16string& dir : LibrarySearchList()) {
        const std::u16string path = dir + u"\\" + name;
        if (HMODULE h = QuickLoadLibraryAbs(path.c_str(), event_source)) {
            WriteSignLog(u"QuickLoadLibrary loading from %s", path.c_str());
            return h;
        }
    }
    // A full path is loaded as it is; a bare name is never looked for anywhere else.
    return is_absolute(win32::view(name)) ? QuickLoadLibraryAbs(name, event_source) : nullptr;
}

HMODULE QuickLoadLibraryAbs(LPCWSTR path, LPCWSTR event_source) {
    WriteSignLog(u"QuickLoadLibraryAbs = %s", path);
    // A missing file is written to the sign log but not to the event log, so a search through
    // several directories does not raise an event for each one without the library.
    if (!path || !file_opens_for_reading(path)) {
        WriteSignLog(u"**Missing file = %s **\n", path);
        return nullptr;
    }
    // The check has to come before LoadLibraryW, because loading already runs the library's
    // initialization code.
    if (!QuickIsSignedDll(path)) {
        WriteSignLog(u"**QuickIsSignedDll failed for = %s **\n", path);
        ReportLoadEvent(kEventSignatureFailed, path, event_source);
        WriteSignLog(u"**Verificatin failed, reject loading library operation for = %s **\n", path);
        return nullptr;
    }
    return LoadLibraryW(path);
}

bool QuickIsSignedDll(LPCWSTR path) {
    WriteSignLog(u"QuickIsSignedDll = %s, Quorvid ver", path);
    return path && win32::library_file_trusted(win32::to_utf8(win32::view(path)));
}

std::u16string DefaultEventSource() {
    DWORD type = REG_NONE;
    std::u16string product = read_string_value(kCompanyKey, kMainProductNameValue, 1024, type);
    // The raw value normally includes its terminator; left in place, it would make the comparison
    // with kPallisterProduct fail.
    product = product.substr(0, product.find(u'\0'));
    if (type != REG_SZ) return kDefaultProductSource;
    if (win32::equal_ignore_case(product, kPallisterProduct)) return kClientEventSource;
    return product;
}

std::u16string ProgramModuleName() {
    // The zeroed buffer makes the result an empty string when the name cannot be read. The null
    // module stands for the program's own executable.
    char16_t name[MAX_PATH] = {};
    GetModuleBaseNameW(GetCurrentProcess(), nullptr, name, MAX_PATH);
    return name;
}

void ReportLoadEvent(DWORD event_id, LPCWSTR path, LPCWSTR event_source) {
    const std::u16string source = event_source ? std::u16string(event_source) : DefaultEventSource();
    HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
    if (!log) return;
    // Kept in a local variable because `strings` holds only a pointer to its text, which must stay
    // valid until ReportEventW returns.
    const std::u16string module = ProgramModuleName();
    LPCWSTR strings[2] = {module.c_str(), path ? path : u""};
    ReportEventW(log, EVENTLOG_ERROR_TYPE, kLoadEventCategory, event_id, nullptr, 2, 0, strings, nullptr);
    DeregisterEventSource(log);
}

bool AskLoadPolicy(LPCWSTR message) {
    WriteSignLog(u"***** %s *****\n", message);
    char16_t paths[kPolicyPathChars] = {};
    // The last unit is held back from the read and stays zero, so the text is terminated even if
    // the value is not: 2048 - 2 = 2046 bytes. A longer value fails the read and means stop.
    DWORD size = sizeof paths - sizeof(char16_t);
    if (RegQueryValueData(HKEY_LOCAL_MACHINE, kCompanyKey, kLibrarySearchPathsValue, reinterpret_cast<LPBYTE>(paths),
                          &size) != ERROR_SUCCESS ||
        paths[0] == u'\0') {
        return true;
    }
    // Building the string from `paths` ends at the first NUL, which picks the first entry of a
    // REG_MULTI_SZ.
    const std::u16string path = std::u16string(paths) + u"\\" + kLoadPolicyLibrary;
    if (!file_opens_for_reading(path.c_str())) return true;  // nothing to ask
    // The policy library must pass the same check as the libraries it is asked about; otherwise
    // its answer is not sought and the result is stop.
    if (!QuickIsSignedDll(path.c_str())) {
        ReportLoadEvent(kEventSignatureFailed, path.c_str(), nullptr);
        WriteSignLog(u"*** QuickIsSignedDll failed for = %s ***\n", path.c_str());
        return true;
    }
    HMODULE policy = LoadLibraryW(path.c_str());
    if (!policy) return true;
    using ShouldStopFunction = int (*)(LPCWSTR);
    auto should_stop = win32::proc_address<ShouldStopFunction>(policy, "ShouldStop");
    // A library without the ShouldStop export also means stop. The answer is taken before
    // FreeLibrary, since the function's code is gone once the library is unloaded.
    const bool stop = !should_stop || should_stop(message) != 0;
    FreeLibrary(policy);
    return stop;
}

bool CheckComServerSigned(const char16_t* class_id) {
    if (!class_id || !*class_id) return false;
    const std::u16string key = std::u16string(kClassesKey) + class_id + u"\\InprocServer32";
    DWORD type = REG_NONE;
    // The empty value name selects the key's default value, where a COM class keeps the path of
    // its in-process server.
    std::u16string server = read_string_value(key.c_str(), u"", 64 * 1024, type);
    server = server.substr(0, server.find(u'\0'));
    if (server.empty()) return false;
    if (GetFileAttributesW(server.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (QuickIsSignedDll(server.c_str())) return true;
        ReportLoadEvent(kEventSignatureFailed, server.c_str(), nullptr);
        WriteSignLog(u"**QuickIsSignedDll failed for = %s **\n", server.c_str());
    } else {
        ReportLoadEvent(kEventComServerMissing, server.c_str(), nullptr);
        WriteSignLog(u"**Missing file = %s **\n", server.c_str());
    }
    // Both failures, a bad check and a missing file, end here with the same message text. The
    // result is inverted because AskLoadPolicy returns true for stop.
    return !AskLoadPolicy(policy_message(server).c_str());
}
