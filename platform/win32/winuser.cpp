/*
 * Answers session calls from the emulated machine's files and handles: the boot mode comes from a
 * small text file, profile strings from a section of win.ini, and console text goes out through
 * WriteFile. Text crosses between the callers' UTF-16 and the files' UTF-8 inside each call. The
 * calls share no state of their own and can be made in any order.
 */
#include "platform/win32/winuser.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/profile.h"
#include "platform/win32/text.h"

namespace {

constexpr size_t kMaxBootModeBytes = 64 * 1024;

}  // namespace

int GetSystemMetrics(int index) {
    if (index != SM_CLEANBOOT) return 0;
    // The first word of the file; one that cannot be read (no regular file, too large) is the
    // normal boot, as a missing one.
    std::string text;
    win32::read_host_file(win32::agent_root() + "/boot/cleanboot", kMaxBootModeBytes, text);
    constexpr const char* kSpace = " \t\n\v\f\r";
    const size_t start = text.find_first_not_of(kSpace);
    // With " 2\r\n" start is 1 and the word is "2"; "10" matches neither mode. Without trailing
    // space the count runs past the end and substr clamps it.
    const std::string mode = start == std::string::npos
                                 ? ""
                                 : text.substr(start, text.find_first_of(kSpace, start) - start);
    return mode == "1" ? 1 : mode == "2" ? 2 : 0;
}

DWORD GetProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string value(win32::view(fallback));
    if (app && key) {
        // The section's entries, "key=value" each ended by a zero.
        std::vector<char> entries(65536);
        const std::string section = win32::to_utf8(win32::view(app));
        const DWORD n = GetPrivateProfileSectionA(section.c_str(), entries.data(), DWORD(entries.size()), "win.ini");
        const std::u16string_view wanted = win32::view(key);
        // For "a=1\0b=2\0" with n = 8, `at` goes 0, 4, 8.
        for (size_t at = 0; at < n;) {
            const std::string_view entry(entries.data() + at);
            at += entry.size() + 1;
            const size_t eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            if (win32::equal_ignore_case(win32::to_utf16(entry.substr(0, eq)), wanted)) {
                value = win32::to_utf16(entry.substr(eq + 1));
                break;
            }
        }
    }
    // Size 4 and "abcde" keep 3 characters, leaving room for the zero.
    const size_t kept = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), kept * sizeof(char16_t));
    buffer[kept] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(kept);
}

BOOL WriteConsoleW(HANDLE output, const void* buffer, DWORD count, LPDWORD written, LPVOID) {
    if (!buffer && count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string text =
        win32::to_utf8(std::u16string_view(static_cast<const char16_t*>(buffer), buffer ? count : 0));
    DWORD bytes = 0;
    const BOOL ok = WriteFile(output, text.data(), DWORD(text.size()), &bytes, nullptr);
    // Counts the caller's UTF-16 units, not UTF-8 bytes: "é" reports 1 though two bytes go out.
    if (written) *written = ok ? count : 0;
    return ok;
}
