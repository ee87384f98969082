// Event reporting: one error event per failed step in the event log, with a text log in the
// Windows directory as the fallback when the event source cannot be registered.
//
// Fallback log entries look like
//
//   [****Error****]  9:05:07.042 # Execution failed.  Could not contact administration server.
//
// (severity word, local time with the hour padded by a space, the message text with its own line
// end). The log rotates when it has reached kEvtLogLimit bytes: TOLVEvent.log becomes
// TOLVEvent1.log, the older files move up one number, and TOLVEvent9.log is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr const char* kEvtSourceName = "hostenroll";
inline constexpr uint32_t kEvtLogLimit = 1048576;
inline constexpr int kEvtKeptLogs = 9;
inline constexpr size_t kEvtMaxInsertion = 1023;

enum EvtSeverity : int { kEvtError = 1, kEvtWarning = 2, kEvtInformational = 3 };

// Reports event_id with the step name (cut to kEvtMaxInsertion characters) as its one insertion
// string; a null step is reported as one empty string.
void EvtReportError(uint32_t event_id, const char* step);

// Registers the event source, reports an error event of category 1 with one insertion string (none
// when null) and releases the source. When the source cannot be registered the entry goes to the
// fallback log; when the report itself fails, "\nError Reporting Event to Event Service.\n" goes to
// standard error.
void EvtReportEvent(uint32_t event_id, const char* insertion);

// Appends "[<severity>] <local time> # " and the program's text for message_id (the inserts fill
// its %1, %2, ...; no text leaves the prefix alone) to the fallback log.
void EvtLogFallback(int severity, uint32_t message_id, std::span<const char* const> inserts);

// Appends prefix, text and, when line_end is set, "\r\n" to the fallback log, rotating the log
// first when it holds kEvtLogLimit bytes or more. Nothing happens when the log cannot be opened,
// which includes a folder, FIFO or device in its place.
void EvtAppendLogFile(const char* prefix, const char* text, bool line_end);

// Shifts the numbered logs of `path` up by one (number 9 is deleted) and renames the log itself to
// number 1. The number goes before the last "." of the path, or at its end when there is none.
void EvtRotateLogFiles(const std::string& path);

// The Windows path of the fallback log: the Windows directory and "\TOLVEvent.log".
const std::string& EvtLogPath();

// The Windows path of the numbered log `number` of `path`.
std::string EvtNumberedLogPath(const std::string& path, int number);
