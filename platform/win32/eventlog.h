// The event log of the emulated machine: $AGENT_ROOT/eventlog/Application.log, one readable line
// per event, appended whole (so programs writing at once never mix their lines):
//
//   time <TAB> computer <TAB> source <TAB> type <TAB> category <TAB> id <TAB> data <TAB> message
//        [<TAB> insertion string]...
//
// The time is local, "YYYY-MM-DD HH:MM:SS.mmm"; the type is Error, Warning, Information,
// AuditSuccess, AuditFailure or Success; the id is decimal; the data is hex; the message is the
// reporting program's own text for the id (see messages.h) with the insertion strings put in, or
// empty when it has none. Backslash, tab, carriage return, line feed and other control characters
// in a field are escaped (\\ \t \r \n \xHH). ReportEvent appends only to a regular file: a folder,
// FIFO, device or link in the log's place makes it fail at once (ERROR_ACCESS_DENIED or
// ERROR_NOT_SUPPORTED).
//
// Switches for the programs' fallback paths, which a test of another program can set: the file
// eventlog/fail-register (or the environment variable AGENT_EVENTLOG_FAIL_REGISTER=1) makes
// RegisterEventSource fail as it does when the event-log service is not available, and
// eventlog/fail-report (AGENT_EVENTLOG_FAIL_REPORT=1) makes ReportEvent fail.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

using PSID = void*;

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// `server` must be null, empty or the local computer. Null with the last error on failure
// (RPC_S_SERVER_UNAVAILABLE while the fail-register switch is set).
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
BOOL DeregisterEventSource(HANDLE source);
BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, PSID user, WORD num_strings,
                  DWORD data_size, LPCSTR* strings, LPVOID data);
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD event_id, PSID user, WORD num_strings,
                  DWORD data_size, LPCWSTR* strings, LPVOID data);

namespace win32 {

struct EventRecord {
    std::string time;
    std::string computer;
    std::string source;
    WORD type = 0;
    WORD category = 0;
    DWORD id = 0;
    std::vector<uint8_t> data;
    std::string message;
    std::vector<std::string> strings;
};

// The host path of the log file.
std::string event_log_path();
// The events of the log in the order they were reported (lines that do not parse are skipped);
// none when the log is no regular file or holds more than 256 MiB.
std::vector<EventRecord> read_event_log();

}  // namespace win32
