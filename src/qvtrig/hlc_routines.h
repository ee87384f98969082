// The HLC routines that the linked 4GL runtime reaches through its CALL statement, and the
// dispatcher that finds them by name.
//
// Calling form of every routine: (argument count, argument vector). Element 0 is the routine's
// name; the others are names of 4GL variables (read and written through the runtime's
// host-language-call functions, element index 0) or literal values, as each routine says.
// Results: 0 success; 1 a failure that was logged (a "TRIGERROR:" line) or shown; -1 a wrong
// argument count or a failed check. Status codes for the 4GL code go into its variables.
#pragma once

#include <cstdint>

using HlcRoutine = int (*)(int argc, char** argv);

// Starts Windows Sockets on the first call of the process, then runs the routine named `name`. The
// linked 4GL runtime finds it by this unmangled name in the program.
extern "C" int HlcCallDispatcher(const char* name, int argc, char** argv);
// Forgets that Windows Sockets were started (for tests; as at process start).
void HlcResetSocketsStarted();
// Replaces the start-up the dispatcher runs (for tests); null restores QVSocketStartup.
using HlcStartupFunction = int (*)();
void HlcSetSocketStartup(HlcStartupFunction startup);

// --- Logging and identity ---------------------------------------------------------------------
using HlcLogCallback = void (*)(const char* line, int32_t context);
void HlcSetLogCallback(HlcLogCallback callback, int32_t context);
// Formats a line (at most 255 characters) and routes it: "TRIGERROR:" lines go to the callback, or
// without one to the runtime's message output; "ERROR: locked" sets the locked flag; others drop.
void HlcLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HlcRouteLogLine(const char* line);
void HlcClearLocked();
void HlcSetLocked();
int HlcIsLocked();
void HlcSetIdentity(int32_t level);
void HlcSetIdentityFive();
int32_t HlcGetIdentity();
// Stored user number and admin type from elements 2 and 1 of exactly 3 elements: 0, or -1.
int HlcSetUserAndAdminType(int argc, char** argv);
// Identity level, proof words and counters back to 0; closes an open challenge.
void HlcResetCallerCheck();

int vQVHLCCredLog(int argc, char** argv);
int errQVGetIdentity(int argc, char** argv);
int errInitializeServerList(int argc, char** argv);

// --- Caller check -----------------------------------------------------------------------------
// The text a caller names itself with in errQVFourG.
inline constexpr const char* kHlcCallerTag = "QV4GLHLC";
// The cipher type of the check's credential and the seconds a challenge's key time stays valid.
inline constexpr int16_t kHlcCheckCipherType = 4;
inline constexpr int16_t kHlcCheckRekeyStep = 90;
inline constexpr int kHlcChallengeTableSize = 16;

int errQVFourG(int argc, char** argv);
int errCheckVal(int argc, char** argv);
int errQVGetVersion(int argc, char** argv);
int errQVGetTime(int argc, char** argv);
// 1 when a caller check has passed and `value` is its second answer word, else 0.
int bCheckCredVal(int32_t value);
// The check's proof word for `who` (0 when no challenge was issued): the first 4 bytes, big-endian,
// of the credential's decipherment of who, ~who.
int HlcExpectedWord(int32_t who, uint32_t* word);

// --- Date, time, host and names ---------------------------------------------------------------
int errQVGetCurrentDateTime(int argc, char** argv);
int errQVCvtLocalToGMTDateTime(int argc, char** argv);
int errQVConvertDate(int argc, char** argv);
int errQVTimeOfDay(int argc, char** argv);
int errQVGetHourDifference(int argc, char** argv);
int iQVGetThisHost(int argc, char** argv);
int iQVOnHost(int argc, char** argv);
int errQVGetCanonicalHostName(int argc, char** argv);
int HlcAddressIsLocal(const char* address);

int32_t HlcSetUniqueId(const char* text);
int32_t HlcGetUniqueId();
int errQVHLCGetUniqueID(int argc, char** argv);
int errCheckValidName(int argc, char** argv);
int errQVCheckName(int argc, char** argv);
int errValCharString(int argc, char** argv);
int HlcGetLanguageType();
// 1 valid, 0 invalid; `text` (at most 255 characters and a zero) is replaced by its cleaned form.
int HlcValidateName(const char* label, char* text, int echo);
// Forgets the cached language type (for tests; as at process start).
void HlcResetLanguageType();

// --- Log filtering and syslog -----------------------------------------------------------------
using HlcSyslogCallback = int (*)(int32_t kind, const char* program, const char* facility,
                                  const char* host, const char* value14, const char* value15,
                                  const char* message, const char* detail, intptr_t context);
void HlcInitLogSummary(const char* host);
int HlcInitLogSummaryArgs(int argc, char** argv);
void HlcSetFilteringDisabled();
void HlcSetNoDeltas();
void HlcSetSyslogCallback(HlcSyslogCallback callback, intptr_t context);
int HlcReadAndClearFiltered();
void HlcClearFiltered();
// Every filtering and syslog value back to its start value (for tests).
void HlcResetLogFilter();

int iQVSetFilteredStatus(int argc, char** argv);
int iQVIsLogFilteringSummaryTime(int argc, char** argv);
int iQVIsFilteringAndSysloggingDisabled(int argc, char** argv);
int iQVSendToSyslog(int argc, char** argv);
int iQVIsNoDeltas(int argc, char** argv);
