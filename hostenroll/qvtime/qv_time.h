// Time and date functions of the agent library.
//
// A time value counts seconds since 1970-01-01 00:00:00 UTC, in 64 bits. A 1986 time is a time
// value minus kQVSeconds1970To1986, an unsigned 32-bit count (1986 to 2122). A date text is
// month/day/year as "MM/DD/YYYY"; the time of day goes beside it as seconds since midnight.
//
// Local time is the platform layer's zone: the C library's zone from TZ or /etc/localtime. Nothing
// here changes TZ.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/win32/systime.h"

inline constexpr int64_t kQVSeconds1970To1986 = 504921600;
// Room for a date text and its terminating zero.
inline constexpr int kQVDateTextSize = 11;

enum QVTimeStatus : int {
    kQVTimeOk = 0,
    // A month or day of 0, a year the date texts do not take, or a value no field holds.
    kQVTimeOutOfRange = 1,
    // The text does not hold three numbers.
    kQVTimeNotADate = 2,
};

// A time value and microseconds.
struct QVTimeval {
    int64_t seconds;
    int32_t microseconds;
};

using QVClockFunction = int64_t (*)();

// The installed clock's time, else the system clock's.
int64_t QVNow();
// Installs a clock; null restores the system clock.
void QVSetTimeSource(QVClockFunction clock);
// The system clock. The first call sets up the zone of local time for the process.
int64_t QVSystemNow();

// Sleeps `seconds` (nothing for 0 or less); returns the requested seconds minus those QVNow saw
// pass (0 normally).
int32_t QVSleep(int32_t seconds);
void QVSleepMs(uint32_t milliseconds);

// 1986 times. QVTo86 and QVNow86 give kQVTimeOutOfRange for a time outside 1986-2122.
int QVNow86(uint32_t* time86);
int QVTo86(int64_t time, uint32_t* time86);
int64_t QVFrom86(uint32_t time86);

// The broken-down GMT or local time of a time value (0 = now), in a static record of each kind that
// the next call overwrites; null when the year does not fit the record.
std::tm* QVGmtTime(int64_t time);
std::tm* QVLocalTime(int64_t time);

// Writes the date text "MM/DD/YYYY" of a time value (0 = now) into `text` (kQVDateTextSize bytes)
// and its seconds of the day, in GMT or local time. kQVTimeOutOfRange, with an empty text and 0
// seconds, for a year outside 0-9999.
int QVFormatGmtDate(char* text, int32_t* seconds, int64_t time);
int QVFormatLocalDate(char* text, int32_t* seconds, int64_t time);
int QVFormatGmtDate86(char* text, int32_t* seconds, uint32_t time86);

// The time value of a date text and seconds of the day, read as local time or as GMT; or, in place
// of a time value, kQVTimeNotADate (2) when the text does not hold three numbers "%d/%d/%d", and
// kQVTimeOutOfRange (1) for a month or day of 0 or a year other than 0-35 (2000-2035), 70-99
// (1970-1999) or 1970-2035. Month and day are carried over as the calendar does (2/30 is March).
int64_t QVParseDateLocal(const char* text, int32_t seconds);
int64_t QVParseDateGmt(const char* text, int32_t seconds);
// The GMT result as a 1986 time, or 1 and 2 as above (1 also for a date before 1986).
int64_t QVParseDateGmt86(const char* text, int32_t seconds);

// Compare two GMT dates with their seconds of the day: 0 with *result 1 when the first is earlier
// (QVDateBefore) or the same second (QVDateEqual), else 0; or the first text's error (1 or 2),
// then the second's, with *result left alone.
int QVDateBefore(const char* text1, int32_t seconds1, const char* text2, int32_t seconds2,
                 int* result);
int QVDateEqual(const char* text1, int32_t seconds1, const char* text2, int32_t seconds2,
                int* result);

// One reading of QVNow as a local and a GMT date text with their seconds of the day.
int QVGetCurrentDates(char* local_text, int32_t* local_seconds, char* gmt_text,
                      int32_t* gmt_seconds);

// 1 when today's local date differs from the one the previous call saw (the first call: 1), else 0.
int QVDayChanged();

// The Windows system time (UTC) as a time pair.
int QVGetSystemTimeval(QVTimeval* out);
// A UTC system-time record as a time pair; kQVTimeOutOfRange for a field out of range.
int QVSystemTimeToTimeval(const SYSTEMTIME* system_time, QVTimeval* out);
// The UTC system-time record of a time pair's seconds (milliseconds 0); kQVTimeOutOfRange outside
// the years 1601-30827 that the record holds.
int vConvertTimevalToSystemTime(SYSTEMTIME* system_time, const QVTimeval* time);
