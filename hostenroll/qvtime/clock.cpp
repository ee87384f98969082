#include <atomic>
#include <ctime>
#include <mutex>

#include "hostenroll/qvtime/qv_time.h"

namespace {

std::atomic<QVClockFunction> g_clock{nullptr};
std::once_flag g_zone_once;

constexpr int64_t kLast1986Time = kQVSeconds1970To1986 + int64_t(UINT32_MAX);

}  // namespace

int64_t QVSystemNow() {
    // The zone of local time comes from the platform layer (TZ or /etc/localtime), read once here.
    std::call_once(g_zone_once, [] { tzset(); });
    return int64_t(std::time(nullptr));
}

int64_t QVNow() {
    QVClockFunction clock = g_clock.load();
    return clock ? clock() : QVSystemNow();
}

void QVSetTimeSource(QVClockFunction clock) {
    g_clock.store(clock);
}

void QVSleepMs(uint32_t milliseconds) {
    // INFINITE is a value of its own to Sleep; a wait that long is made of two.
    if (milliseconds == INFINITE) {
        Sleep(INFINITE - 1);
        milliseconds = 1;
    }
    Sleep(milliseconds);
}

int32_t QVSleep(int32_t seconds) {
    const int64_t start = QVNow();
    for (int64_t left = seconds > 0 ? int64_t(seconds) * 1000 : 0; left > 0;) {
        const uint32_t step = left > int64_t(INFINITE - 1) ? INFINITE - 1 : uint32_t(left);
        Sleep(step);
        left -= step;
    }
    const int64_t rest = int64_t(seconds) - (QVNow() - start);
    return rest < INT32_MIN ? INT32_MIN : rest > INT32_MAX ? INT32_MAX : int32_t(rest);
}

int QVTo86(int64_t time, uint32_t* time86) {
    if (time < kQVSeconds1970To1986 || time > kLast1986Time) return kQVTimeOutOfRange;
    if (time86) *time86 = uint32_t(time - kQVSeconds1970To1986);
    return kQVTimeOk;
}

int64_t QVFrom86(uint32_t time86) {
    return int64_t(time86) + kQVSeconds1970To1986;
}

int QVNow86(uint32_t* time86) {
    return QVTo86(QVNow(), time86);
}

int QVSystemTimeToTimeval(const SYSTEMTIME* st, QVTimeval* out) {
    if (!st || !out) return kQVTimeOutOfRange;
    // The record is UTC, so it is converted as UTC: no zone and no daylight flag take part.
    FILETIME ft;
    if (!SystemTimeToFileTime(st, &ft)) return kQVTimeOutOfRange;
    std::tm tm{};
    tm.tm_year = st->wYear - 1900;
    tm.tm_mon = st->wMonth - 1;
    tm.tm_mday = st->wDay;
    const int64_t midnight = int64_t(timegm(&tm));  // a whole day, never the error value -1
    out->seconds = midnight + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    out->microseconds = 0;
    return kQVTimeOk;
}

int QVGetSystemTimeval(QVTimeval* out) {
    SYSTEMTIME st;
    GetSystemTime(&st);
    return QVSystemTimeToTimeval(&st, out);
}

int vConvertTimevalToSystemTime(SYSTEMTIME* st, const QVTimeval* time) {
    if (!st || !time) return kQVTimeOutOfRange;
    const time_t t = time_t(time->seconds);
    std::tm tm;
    if (!gmtime_r(&t, &tm) || tm.tm_year < 1601 - 1900 || tm.tm_year > 30827 - 1900)
        return kQVTimeOutOfRange;
    st->wYear = WORD(tm.tm_year + 1900);
    st->wMonth = WORD(tm.tm_mon + 1);
    st->wDayOfWeek = WORD(tm.tm_wday);
    st->wDay = WORD(tm.tm_mday);
    st->wHour = WORD(tm.tm_hour);
    st->wMinute = WORD(tm.tm_min);
    st->wSecond = WORD(tm.tm_sec);
    st->wMilliseconds = 0;
    return kQVTimeOk;
}
