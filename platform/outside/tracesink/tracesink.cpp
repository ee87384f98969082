#include "platform/outside/tracesink/tracesink.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/win32/format.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace {

constexpr char16_t kSettingsKey[] = u"Software\\Zor Zirudire";
constexpr char16_t kTraceFileValue[] = u"TraceFile";

// The host path of the trace file, or empty when tracing is off. Read at each call, so that a
// changed setting counts at once.
std::string trace_file() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
    char16_t buf[1024] = {};
    DWORD type = 0, size = sizeof buf - sizeof(char16_t);
    LSTATUS rc = RegQueryValueExW(key, kTraceFileValue, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    std::string path = win32::to_utf8(win32::view(buf));
    if (path.empty()) return {};
    return win32::host_path(path);
}

std::string_view base_name(const char* path) {
    std::string_view p = win32::view(path);
    size_t cut = p.find_last_of("/\\");
    return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

std::string timestamp() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ts.tv_nsec / 1000000));
    return buf;
}

}  // namespace

extern "C" int32_t QVTraceMessage(int32_t level, int32_t category, const char* source_file, int32_t line,
                                  const char* format, ...) {
    const int saved_errno = errno;
    const DWORD saved_error = GetLastError();  // tracing never changes what the caller sees
    try {
        const std::string path = trace_file();
        if (!path.empty()) {
            va_list ap;
            va_start(ap, format);
            std::string message = win32::vformat(format ? format : "", ap);
            va_end(ap);
            while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
            std::string text = win32::format("%s %u/%u L%d C%d %.*s(%d): %s\n", timestamp().c_str(),
                                             unsigned(getpid()), unsigned(gettid()), level, category,
                                             int(base_name(source_file).size()), base_name(source_file).data(),
                                             line, message.c_str());
            // Only a regular file takes the line; anything else in its place loses it.
            win32::append_to_host_file(path, text, 0600, win32::Links::refuse);
        }
    } catch (...) {
        // No memory for a trace line: the line is dropped.
    }
    SetLastError(saved_error);
    errno = saved_errno;
    return 0;
}
