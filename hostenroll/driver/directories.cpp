/*
 * Finds the two directories the program works with and returns them as C strings backed by static
 * storage. The system directory is looked up once and kept, while the certificate directory is
 * read from the registry at each call and falls back to the system directory.
 */
#include "hostenroll/driver/directories.h"

#include <cstring>
#include <string>

#include "platform/win32/machine.h"
#include "platform/win32/registry.h"

namespace {

constexpr const char* kCommonKeys[] = {
    "SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\Common",
    "SOFTWARE\\Tolv\\Zor Pallister\\CurrentVersion\\Common",
};
constexpr const char* kCertSubdirectory = "\\Enrolware";

// InstallPath of the first Common key that opens, or false.
bool read_install_path(std::string& path) {
    HKEY key = nullptr;
    // The first key that opens is final: if it lacks a usable InstallPath, the second is not
    // tried.
    for (const char* name : kCommonKeys) {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_QUERY_VALUE, &opened) == ERROR_SUCCESS) {
            key = opened;
            break;
        }
    }
    if (!key) return false;
    char value[MAX_PATH] = {};
    DWORD size = sizeof value - 1;
    DWORD type = REG_NONE;
    const LSTATUS status =
        RegQueryValueExA(key, "InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // The stored size may or may not count a terminating zero, so the length is cut at the first
    // zero within size.
    path.assign(value, strnlen(value, size));
    return true;
}

}  // namespace

const char* RegGetSystemDirectory() {
    static const std::string directory = [] {
        char buffer[1024] = {};
        const UINT n = GetSystemDirectoryA(buffer, sizeof buffer);
        return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
    }();
    return directory.c_str();
}

const char* RegGetCertDirectory() {
    // Static so that the returned pointer outlives the call; a later call may overwrite the text.
    static std::string directory;
    std::string path;
    if (!read_install_path(path)) return RegGetSystemDirectory();
    if (!path.empty() && path.back() == '\\') path.pop_back();
    path += kCertSubdirectory;
    // A length equal to MAX_PATH is refused too, as the terminator needs a place.
    if (path.size() >= MAX_PATH) return RegGetSystemDirectory();
    directory = path;
    return directory.c_str();
}
