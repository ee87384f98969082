/*
 * Appends one formatted line to a log file in the temporary directory, provided a registry number
 * turns logging on. The setting, the path and the module name are asked for again at each call,
 * and no file handle or other state is held between calls. Whatever prevents the path from being
 * found drops the line without telling the caller.
 */
#include "ntclient/src/clntsrc/sign_log.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "ntclient/src/clntsrc/library_loader.h"
#include "ntclient/src/clntsrc/registry_helpers.h"
#include "platform/win32/format.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/systime.h"
#include "platform/win32/text.h"

namespace {

// The log file's Windows path: the temporary directory (however long it is) and the file name.
std::u16string sign_log_path() {
    std::vector<char16_t> dir(MAX_PATH + 1, u'\0');
    DWORD n = GetTempPathW(DWORD(dir.size()), dir.data());
    // On success the result is the length without the terminator; when the buffer is short it is
    // the size needed with it. Reaching dir.size() therefore means a second try with more room.
    if (n >= dir.size()) {
        dir.assign(size_t(n) + 1, u'\0');
        n = GetTempPathW(DWORD(dir.size()), dir.data());
    }
    if (n == 0 || n >= dir.size()) return {};
    return std::u16string(dir.data(), n) + kSignLogFileName;
}

}  // namespace

void WriteSignLog(const char16_t* format, ...) {
    int32_t enabled = 0;
    RegReadNumber(HKEY_LOCAL_MACHINE, kCompanyKey, kSignLogValue, &enabled, 0);
    if (enabled == 0 || !format) return;
    const std::u16string path = sign_log_path();
    std::string host;
    if (path.empty() || !win32::host_path(win32::to_utf8(path), host)) return;

    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::u16string module = ProgramModuleName();
    // The hour is padded with a blank, minutes and seconds with a zero: five past nine reads "@
    // 9:05:00".
    std::u16string line = win32::format(u"(%u/%u/%u @%2u:%02u:%02u) (%s)= ", unsigned(now.wMonth), unsigned(now.wDay),
                                        unsigned(now.wYear), unsigned(now.wHour), unsigned(now.wMinute),
                                        unsigned(now.wSecond), module.c_str());
    va_list ap;
    va_start(ap, format);
    line += win32::vformat(format, ap);
    va_end(ap);
    line += u"\n";
    // Only a regular file takes the line; anything else in its place loses it.
    win32::append_to_host_file(host, win32::to_utf8(line), 0600, win32::Links::refuse);
}
