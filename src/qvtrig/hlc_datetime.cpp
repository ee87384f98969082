// Date and time routines: the current local and GMT times, local-to-GMT conversion, the time of day
// and the hour difference between GMT and local time.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hostenroll/qvtime/qv_time.h"
#include "platform/progress/hlc_runtime.h"
#include "src/qvtrig/hlc_internal.h"
#include "src/qvtrig/hlc_routines.h"

namespace {

int32_t seconds_of_day(const std::tm& t) { return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec; }

// A time value, or false for the parse's error codes (1, 2) in its place.
bool parsed(int64_t t) { return t != kQVTimeOutOfRange && t != kQVTimeNotADate; }

bool read_integer(const char* name, int32_t* value) {
    int unknown = 0;
    return prordi(name, 0, value, &unknown) == 0 && !unknown;
}

// Writes a "M/D/Y" date text as a 4GL date when all three numbers are non-zero.
int write_date_text(const char* variable, const char* text) {
    int32_t month = 0, day = 0, year = 0;
    if (std::sscanf(text, "%" SCNd32 "/%" SCNd32 "/%" SCNd32, &month, &day, &year) != 3 || !month || !day || !year) return -1;
    return prowtd(variable, 0, int(year), int(month), int(day), 0);
}

}  // namespace

int errQVGetCurrentDateTime(int argc, char** argv) {
    if (argc != 6) return 0;
    const int64_t now = QVNow();
    int status = 1;
    std::tm local{}, gmt{};
    const std::tm* l = QVLocalTime(now);
    if (l) local = *l;
    const std::tm* g = QVGmtTime(now);
    if (g) gmt = *g;
    if (l && g && prowti(argv[1], 0, seconds_of_day(local), 0) == 0 &&
        prowtd(argv[2], 0, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0) == 0 &&
        prowti(argv[3], 0, seconds_of_day(gmt), 0) == 0 &&
        prowtd(argv[4], 0, gmt.tm_year + 1900, gmt.tm_mon + 1, gmt.tm_mday, 0) == 0)
        status = 0;
    prowti(argv[5], 0, status, 0);
    return 0;
}

int errQVCvtLocalToGMTDateTime(int argc, char** argv) {
    if (argc != 8) return 0;
    int32_t status = 0, seconds = 0, year = 0, month = 0, day = 0;
    bool ok = read_integer(argv[7], &status) && read_integer(argv[1], &seconds) && read_integer(argv[2], &year) && read_integer(argv[3], &month) &&
              read_integer(argv[4], &day);
    if (ok) {
        char text[40];
        std::snprintf(text, sizeof text, "%" PRId32 "/%" PRId32 "/%" PRId32, month, day, year);
        const int64_t t = QVParseDateLocal(text, seconds);
        char gmt_text[kQVDateTextSize] = {};
        int32_t gmt_seconds = 0;
        ok = parsed(t) && QVFormatGmtDate(gmt_text, &gmt_seconds, t) == kQVTimeOk &&
             prowti(argv[5], 0, gmt_seconds, 0) == 0 && write_date_text(argv[6], gmt_text) == 0;
    }
    prowti(argv[7], 0, ok ? 0 : 1, 0);
    return 0;
}

// Elements: 1 status, 2 date text (month/day/year, 13 bytes), 3 seconds of day, 4 "yes" when the
// date is GMT. Converts GMT to local or local to GMT and writes text and seconds back. A text that
// is no date writes nothing and gives status 4, as a failed write of the date would.
int errQVConvertDate(int argc, char** argv) {
    int status = 0;
    if (!HlcReadStatusOrShow(argc, argv, &status)) return 0;
    if (argc != 5) {
        prowti(argv[1], 0, 1, 0);
        return 0;
    }
    char text[13];
    int32_t seconds = 0;
    if (HlcReadText(argv[2], text, sizeof text, nullptr) != 0) status = 2;
    else if (!read_integer(argv[3], &seconds)) status = 3;
    else {
        const bool from_gmt = std::strcmp(argv[4], "yes") == 0;
        const int64_t t = from_gmt ? QVParseDateGmt(text, seconds) : QVParseDateLocal(text, seconds);
        char out[kQVDateTextSize] = {};
        int32_t out_seconds = 0;
        const int rc = !parsed(t) ? 1
                       : from_gmt ? QVFormatLocalDate(out, &out_seconds, t)
                                  : QVFormatGmtDate(out, &out_seconds, t);
        if (rc != 0 || prowtc(argv[2], 0, out, 0) != 0) status = 4;
        else if (prowti(argv[3], 0, out_seconds, 0) != 0) status = 5;
        else status = 0;
    }
    prowti(argv[1], 0, status, 0);
    return 0;
}

// Elements: 1 status, 2 a character variable "HH:MM" or "HHMM", 3 the integer variable that gets
// the seconds since midnight.
int errQVTimeOfDay(int argc, char** argv) {
    if (argc < 4) return 0;
    char text[100];
    int rc = HlcReadText(argv[2], text, sizeof text, nullptr);
    char line[300];
    if (rc != 0) {
        std::snprintf(line, sizeof line, "prordc failed accessing %s", argv[2]);
        promsg(line);
        prowti(argv[1], 0, rc, 0);
        return 0;
    }
    int hours = 0, minutes = 0;
    std::sscanf(text, "%2d:%2d", &hours, &minutes);
    if (minutes == 0) {
        hours = 0;
        std::sscanf(text, "%2d%2d", &hours, &minutes);
    }
    const int32_t seconds = (hours * 60 + minutes) * 60;
    rc = prowti(argv[3], 0, seconds, 0);
    if (rc != 0) {
        std::snprintf(line, sizeof line, "prowti failed to write tod %d", seconds);
        promsg(line);
    }
    prowti(argv[1], 0, rc, 0);
    return 0;
}

// Elements: 1 date text (literal), 2 seconds of day (decimal text), 3 integer variable that gets
// (GMT - local) / 3600 for that date and time.
int errQVGetHourDifference(int argc, char** argv) {
    if (argc != 4) return 1;
    char text[14];
    HlcCopyText(text, sizeof text, argv[1]);
    const int32_t seconds = int32_t(std::strtol(argv[2], nullptr, 10));
    const int64_t gmt = QVParseDateGmt(text, seconds);
    const int64_t local = QVParseDateLocal(text, seconds);
    if (!parsed(gmt) || !parsed(local)) return 1;  // no difference to tell for a date that does not parse
    return prowti(argv[3], 0, int32_t((gmt - local) / 3600), 0);
}
