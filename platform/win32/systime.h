// Time: system and local time in the Windows record, file times, the time-zone information of the C
// library's zone, tick and performance counters, and a Sleep that tests can shorten.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1-12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using PSYSTEMTIME = SYSTEMTIME*;
using LPSYSTEMTIME = SYSTEMTIME*;

struct TIME_ZONE_INFORMATION {
    LONG Bias;  // minutes west of UTC in standard time
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;  // when standard time begins, as the daylight clock shows it
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;  // when daylight time begins, as the standard clock shows it
    LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

void GetSystemTime(LPSYSTEMTIME time);  // UTC
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
// FALSE with ERROR_INVALID_PARAMETER for a field out of range (years 1601 to 30827).
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);

// The zone of the C library (TZ, or /etc/localtime). The transition dates are given in the
// "day-of-week" form (wYear 0, wDay 1-5 for the first to the last such weekday of the month), found
// from this year's transitions. TIME_ZONE_ID_UNKNOWN for a zone without daylight time, else whether
// daylight time is in force now.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info);

DWORD GetTickCount();        // milliseconds since boot, wrapping after 49.7 days
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(PLARGE_INTEGER count);
BOOL QueryPerformanceFrequency(PLARGE_INTEGER frequency);  // 10 MHz

// Sleeps `milliseconds` times the sleep scale (see below); INFINITE sleeps for ever.
void Sleep(DWORD milliseconds);

namespace win32 {

// The factor by which Sleep stretches or shortens its waits: set_sleep_scale, else the environment
// variable AGENT_SLEEP_SCALE (a decimal number such as 0.01), else 1. A negative scale resets to the
// environment's.
void set_sleep_scale(double scale);
double sleep_scale();

}  // namespace win32
