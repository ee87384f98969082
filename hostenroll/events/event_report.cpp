/*
 * Sends failures to the Windows event log or, when no event source can be registered, to a
 * rotating text log. EvtReportError makes a step name the insertion string for EvtReportEvent,
 * which falls back to EvtLogFallback; that formats a time-stamped prefix and the message and
 * passes both to EvtAppendLogFile, which rotates the files when needed. Logging is best effort: a
 * text log that cannot be opened or written gives the caller no error.
 */
#include "hostenroll/events/event_report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "hostenroll/events/event_messages.h"
#include "platform/win32/eventlog.h"
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/machine.h"
#include "platform/win32/messages.h"
#include "platform/win32/systime.h"

namespace {

// Each word is 13 characters wide, so the times line up in the log. A value other than kEvtError
// and kEvtWarning reads as informational.
const char* severity_word(int severity) {
    switch (severity) {
        case kEvtError:
            return "****Error****";
        case kEvtWarning:
            return "***Warning***";
        default:
            return "Informational";
    }
}

// Opens the log to append, created when missing. A folder, FIFO, device or link in its place cannot
// be opened (a FIFO does not stall the program, a link does not lead the entry out of the machine's
// folders): the entry is then lost, as for any failed open.
HANDLE open_log_at_end(const std::string& path, uint64_t& size) {
    HANDLE h = win32::open_log_to_append(path.c_str());
    if (h == INVALID_HANDLE_VALUE) return h;
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(h, &s)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    size = uint64_t(s.QuadPart);
    return h;
}

}  // namespace

const std::string& EvtLogPath() {
    static const std::string path = [] {
        char dir[MAX_PATH + 1] = {};
        // On success n leaves out the terminator; a buffer too small gives the needed size, and
        // failure gives 0. In both those cases the path is just "\TOLVEvent.log".
        const UINT n = GetWindowsDirectoryA(dir, sizeof dir);
        return std::string(dir, n < sizeof dir ? n : 0) + "\\TOLVEvent.log";
    }();
    return path;
}

std::string EvtNumberedLogPath(const std::string& path, int number) {
    const size_t dot = path.rfind('.');
    const std::string n = std::to_string(number);
    if (dot == std::string::npos) return path + n;
    return path.substr(0, dot) + n + path.substr(dot);
}

void EvtRotateLogFiles(const std::string& path) {
    DeleteFileA(EvtNumberedLogPath(path, kEvtKeptLogs).c_str());
    // Highest number first, so each target has already been moved away: 8 to 9, then 7 to 8, down
    // to 1 to 2. In rising order, log 1 would replace log 2 and then be carried on to 9. A missing
    // number only makes its own move fail, which is ignored.
    for (int n = kEvtKeptLogs - 1; n >= 1; --n)
        MoveFileExA(EvtNumberedLogPath(path, n).c_str(), EvtNumberedLogPath(path, n + 1).c_str(),
                    MOVEFILE_REPLACE_EXISTING);
    MoveFileExA(path.c_str(), EvtNumberedLogPath(path, 1).c_str(), MOVEFILE_REPLACE_EXISTING);
}

void EvtAppendLogFile(const char* prefix, const char* text, bool line_end) {
    const std::string& path = EvtLogPath();
    uint64_t size = 0;
    HANDLE h = open_log_at_end(path, size);
    if (h == INVALID_HANDLE_VALUE) return;
    // The size is the one before this entry, so a log of 1048575 bytes still takes one more and
    // the next entry rotates it.
    if (size >= kEvtLogLimit) {
        // Closed before the rename, because the handle would go on referring to the renamed file.
        CloseHandle(h);
        EvtRotateLogFiles(path);
        h = open_log_at_end(path, size);
        if (h == INVALID_HANDLE_VALUE) return;
    }
    // One write per entry, so that entries of programs appending at once never interleave.
    std::string entry = prefix ? prefix : "";
    if (text) entry += text;
    if (line_end) entry += "\r\n";
    DWORD written = 0;
    WriteFile(h, entry.data(), DWORD(entry.size()), &written, nullptr);
    CloseHandle(h);
}

void EvtLogFallback(int severity, uint32_t message_id, std::span<const char* const> inserts) {
    // FormatMessageA finds its text through the installed table, so this must come first.
    EvtInstallMessageTable();
    SYSTEMTIME now;
    GetLocalTime(&now);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[%s] %2u:%02u:%02u.%03u # ", severity_word(severity),
                  unsigned(now.wHour), unsigned(now.wMinute), unsigned(now.wSecond),
                  unsigned(now.wMilliseconds));
    // FormatMessageA knows inserts %1 to %99, hence the 99 slots; surplus inserts are dropped and
    // unused slots stay zero.
    DWORD_PTR arguments[99] = {};
    const size_t count = inserts.size() < 99 ? inserts.size() : 99;
    for (size_t i = 0; i < count; ++i) arguments[i] = reinterpret_cast<DWORD_PTR>(inserts[i]);
    char* text = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       nullptr, message_id, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPSTR>(&text), 0, reinterpret_cast<va_list*>(arguments));
    EvtAppendLogFile(prefix, n ? text : "", false);
    if (text) LocalFree(text);
}

void EvtReportEvent(uint32_t event_id, const char* insertion) {
    EvtInstallMessageTable();
    HANDLE source = RegisterEventSourceA(nullptr, kEvtSourceName);
    const char* strings[1] = {insertion};
    if (!source) {
        EvtLogFallback(kEvtError, event_id,
                       std::span<const char* const>(strings, insertion ? 1 : 0));
        return;
    }
    if (!ReportEventA(source, EVENTLOG_ERROR_TYPE, 1, event_id, nullptr, insertion ? 1 : 0, 0,
                      insertion ? strings : nullptr, nullptr))
        std::fputs("\nError Reporting Event to Event Service.\n", stderr);
    // Also reached after a failed report, so the source is released either way.
    DeregisterEventSource(source);
}

void EvtReportError(uint32_t event_id, const char* step) {
    // strncpy adds no terminator when it cuts at kEvtMaxInsertion, so the extra zeroed byte
    // supplies it.
    char copy[kEvtMaxInsertion + 1] = {};
    if (step) std::strncpy(copy, step, kEvtMaxInsertion);
    EvtReportEvent(event_id, copy);
}
