// Stand-in of the agent's message library: the string table of the console prompt class, reached
// through LoadStringW (platform/win32/resources.h). Texts of the system directory's promptres.ini
// take the place of the built-in ones:
//
//   [Strings]
//   2 = Access denied.
//   133 = <missing>        ; the table holds no string with this id
#include <cstring>
#include <string>

#include "platform/win32/ini_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"

namespace {

struct StringEntry {
    UINT id;
    const char16_t* text;
};

constexpr StringEntry kStrings[] = {
    {4039, u"Zor Quorvid authentication is required to continue."},
    {2, u"Access denied."},
    {3, u"Wait for the code on your token to change, then enter the new code."},
    {4, u"Your new PIN has been accepted. Wait for the code on your token to change, then log on with the new PIN."},
    {6, u"The new PIN was rejected."},
    {7, u"Passcode accepted."},
    {2456, u"The authentication server cannot be reached. Try again later."},
    {2458, u"Your token is disabled. Contact your administrator."},
    {133, u"Enter your Zor Quorvid passcode."},
    {2453, u"Reserve password accepted."},
    {2454, u"Reserve password rejected."},
    {2449, u"The logon was cancelled."},
};

constexpr char kMissing[] = "<missing>";

}  // namespace

extern "C" __attribute__((visibility("default"))) int LoadStringResource(UINT id, LPWSTR buffer, int size) {
    if (!buffer || size < 1) return -1;
    std::u16string text;
    bool found = false;
    win32::IniFile overrides;
    if (overrides.load(win32::host_path(std::string(win32::kSystemDirectory) + "\\promptres.ini"))) {
        if (auto v = overrides.get("Strings", std::to_string(id))) {
            if (*v == kMissing) return -1;
            text = win32::to_utf16(*v);
            found = true;
        }
    }
    for (const StringEntry& e : kStrings) {
        if (!found && e.id == id) {
            text = e.text;
            found = true;
        }
    }
    if (!found) return -1;
    const size_t n = text.size() < size_t(size) ? text.size() : size_t(size) - 1;
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = u'\0';
    return int(n);
}
