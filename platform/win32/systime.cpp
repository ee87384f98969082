/*
 * Converts between the host's clocks and the Windows time forms, and sleeps for a time that can be
 * scaled. File times are converted through a count of days since 1970, shifted to start at 1601.
 * The zone query finds daylight changes by probing localtime_r at many moments, then describes
 * them as weekday rules. The one state kept here is the sleep scale, where a negative value leaves
 * the choice to the environment.
 */
#include "platform/win32/systime.h"

#include <sched.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/win32/text.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;          // FILETIME counts 100 ns
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a Gregorian date, and back (H. Hinnant's algorithms, 64-bit).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of a year, where it shifts
    // no month.
    y -= m <= 2;
    // An era is 400 years. Division rounds towards zero, so 399 is taken off first for negative
    // years: -1 must give era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Days since 1 March: 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31, the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take out the leap days before the division, so the last day of a leap year
    // does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula: day 31 gives (155 + 2) / 153 = 1, which becomes month 4 and,
    // below, day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

SYSTEMTIME from_tm(const struct tm& tm, int64_t usec) {
    SYSTEMTIME st;
    st.wYear = WORD(tm.tm_year + 1900);
    st.wMonth = WORD(tm.tm_mon + 1);
    st.wDayOfWeek = WORD(tm.tm_wday);
    st.wDay = WORD(tm.tm_mday);
    st.wHour = WORD(tm.tm_hour);
    st.wMinute = WORD(tm.tm_min);
    st.wSecond = WORD(tm.tm_sec);
    st.wMilliseconds = WORD(usec / 1000);
    return st;
}

SYSTEMTIME now_record(bool local) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    time_t t = tv.tv_sec;
    if (local) localtime_r(&t, &tm);
    else gmtime_r(&t, &tm);
    return from_tm(tm, tv.tv_usec);
}

uint64_t clock_ns(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

std::atomic<double> g_sleep_scale{-1.0};

// The offset from UTC (seconds east) and daylight flag of the zone at a moment.
struct ZoneAt {
    int64_t offset;
    bool dst;
    std::string name;
};

ZoneAt zone_at(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    return {tm.tm_gmtoff, tm.tm_isdst > 0, tm.tm_zone ? tm.tm_zone : ""};
}

// The first moment in (from, to] at which the daylight flag differs from its value at `from`.
time_t transition(time_t from, time_t to) {
    // A binary search that keeps the flag at `from` equal to start and the flag at `to` different,
    // so the two ends must differ on entry. A range of one day takes about 17 steps.
    const bool start = zone_at(from).dst;
    while (to - from > 1) {
        time_t mid = from + (to - from) / 2;
        if (zone_at(mid).dst == start) from = mid;
        else to = mid;
    }
    return to;
}

// A transition as the clock showed it just before, in the day-of-week form.
SYSTEMTIME rule_of(time_t when, int64_t offset_before) {
    // Adding the old offset and reading the result as UTC gives the clock before the change;
    // localtime_r would already show the new time.
    time_t wall = when + offset_before;
    struct tm tm;
    gmtime_r(&wall, &tm);
    SYSTEMTIME st{};
    st.wMonth = WORD(tm.tm_mon + 1);
    st.wDayOfWeek = WORD(tm.tm_wday);
    // Here wDay is the week within the month: day 8 gives 7 / 7 + 1 = 2.
    st.wDay = WORD((tm.tm_mday - 1) / 7 + 1);
    // A weekday that does not come again this month is the last one, written as 5: 25 March gives
    // 25 + 7 = 32 > 31, so 5 and not 4.
    if (unsigned(tm.tm_mday) + 7 > days_in_month(tm.tm_year + 1900, unsigned(tm.tm_mon + 1))) st.wDay = 5;
    st.wHour = WORD(tm.tm_hour);
    st.wMinute = WORD(tm.tm_min);
    st.wSecond = WORD(tm.tm_sec);
    return st;
}

void copy_name(WCHAR (&dst)[32], const std::string& name) {
    std::u16string w = win32::to_utf16(name);
    size_t n = std::min<size_t>(w.size(), 31);
    std::memcpy(dst, w.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

}  // namespace

void GetSystemTime(LPSYSTEMTIME time) { *time = now_record(false); }
void GetLocalTime(LPSYSTEMTIME time) { *time = now_record(true); }

void GetSystemTimeAsFileTime(LPFILETIME time) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t ticks = uint64_t((int64_t(ts.tv_sec) + kDaysFrom1601To1970 * 86400) * kTicksPerSecond + ts.tv_nsec / 100);
    time->dwLowDateTime = DWORD(ticks);
    time->dwHighDateTime = DWORD(ticks >> 32);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    // The month is tested before days_in_month, which uses it as an array index. The weekday is
    // not checked, as the result does not depend on it.
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > days_in_month(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = days_from_civil(st->wYear, st->wMonth, st->wDay) + kDaysFrom1601To1970;
    int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    uint64_t ticks = uint64_t(seconds * kTicksPerSecond + int64_t(st->wMilliseconds) * 10000);
    ft->dwLowDateTime = DWORD(ticks);
    ft->dwHighDateTime = DWORD(ticks >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    // Refusing the top bit keeps ticks below 2^63, and so the year within a WORD.
    if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t ticks = uint64_t(ft->dwHighDateTime) << 32 | ft->dwLowDateTime;
    const int64_t seconds = int64_t(ticks / kTicksPerSecond);
    // Negative before 1970, whereas rest comes from seconds counted since 1601 and is not.
    const int64_t days = seconds / 86400 - kDaysFrom1601To1970;
    const int64_t rest = seconds % 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    st->wYear = WORD(y);
    st->wMonth = WORD(m);
    st->wDay = WORD(d);
    // Day 0 gives 11 % 7 = 4, Thursday. The added 7 keeps earlier days from going negative: day -1
    // gives 10 % 7 = 3.
    st->wDayOfWeek = WORD(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    st->wHour = WORD(rest / 3600);
    st->wMinute = WORD(rest / 60 % 60);
    st->wSecond = WORD(rest % 60);
    st->wMilliseconds = WORD(ticks % kTicksPerSecond / 10000);
    return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    std::memset(info, 0, sizeof *info);
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // This year's transitions, found day by day and then to the second.
    struct tm jan1 = {};
    jan1.tm_year = local.tm_year;
    jan1.tm_mday = 1;
    // timegm takes 1 January as UTC, so the search starts 14 hours early for zones east of it. 367
    // days reach past the end even of a leap year.
    const time_t start = timegm(&jan1) - 14 * 3600;
    const time_t end = start + 367 * 86400;
    time_t to_dst = 0, to_std = 0;
    ZoneAt std_zone = zone_at(start), dst_zone = std_zone;
    bool have_std = !std_zone.dst, have_dst = std_zone.dst;
    for (time_t t = start; t < end && !(to_dst && to_std); t += 86400) {
        // Only a day whose two ends differ in the flag is searched to the second.
        if (zone_at(t).dst == zone_at(t + 86400).dst) continue;
        time_t when = transition(t, t + 86400);
        ZoneAt after = zone_at(when);
        // The first change in each direction is kept, in either order: south of the equator,
        // standard time usually comes first in the year.
        if (after.dst && !to_dst) {
            to_dst = when;
            dst_zone = after;
            have_dst = true;
        } else if (!after.dst && !to_std) {
            to_std = when;
            std_zone = after;
            have_std = true;
        }
    }
    if (!have_std) std_zone = zone_at(start);  // daylight all year: keep what there is
    // Bias counts minutes west of UTC, the reverse of offset: one hour east, 3600, gives -60.
    info->Bias = LONG(-std_zone.offset / 60);
    copy_name(info->StandardName, std_zone.name);
    // Without a change each way, both rule dates stay zero from the memset and both names are the
    // same.
    if (!to_dst || !to_std || !have_dst) {
        copy_name(info->DaylightName, std_zone.name);
        return TIME_ZONE_ID_UNKNOWN;
    }
    copy_name(info->DaylightName, dst_zone.name);
    info->DaylightBias = LONG(-(dst_zone.offset - std_zone.offset) / 60);
    // Each rule uses the offset in force before its change, hence the crossed zones: daylight time
    // begins by the standard clock and ends by the daylight clock.
    info->DaylightDate = rule_of(to_dst, std_zone.offset);
    info->StandardDate = rule_of(to_std, dst_zone.offset);
    return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

ULONGLONG GetTickCount64() { return clock_ns(CLOCK_BOOTTIME) / 1000000u; }
// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days.
DWORD GetTickCount() { return DWORD(GetTickCount64()); }

BOOL QueryPerformanceCounter(PLARGE_INTEGER count) {
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Nanoseconds / 100 match the rate that QueryPerformanceFrequency reports; the two must change
    // together.
    count->QuadPart = int64_t(clock_ns(CLOCK_MONOTONIC) / 100);
    return TRUE;
}

BOOL QueryPerformanceFrequency(PLARGE_INTEGER frequency) {
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = kTicksPerSecond;
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        for (;;) {
            struct timespec ts = {3600, 0};
            nanosleep(&ts, nullptr);
        }
    }
    const double scaled = double(milliseconds) * win32::sleep_scale();
    // A scale of 0 turns any finite sleep into a yield.
    if (milliseconds == 0 || scaled < 0.001) {
        sched_yield();
        return;
    }
    const double secs = std::floor(scaled / 1000.0);
    struct timespec ts = {time_t(secs), static_cast<decltype(timespec::tv_nsec)>((scaled - secs * 1000.0) * 1000000.0)};
    // Rounding could lift the fraction to a full second, which nanosleep rejects.
    if (ts.tv_nsec > 999999999) ts.tv_nsec = 999999999;
    // nanosleep writes the time left back into ts, so after a signal only the rest is slept.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

namespace win32 {

void set_sleep_scale(double scale) { g_sleep_scale = scale; }

double sleep_scale() {
    double s = g_sleep_scale;
    if (s >= 0) return s;
    if (const char* env = std::getenv("AGENT_SLEEP_SCALE")) {
        char* end = nullptr;
        double v = std::strtod(env, &end);
        // The whole text must be a finite number of at least 0; "5x" or "inf" falls back to 1.0.
        if (end != env && *end == 0 && v >= 0 && std::isfinite(v)) return v;
    }
    return 1.0;
}

}  // namespace win32
