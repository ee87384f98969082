// Log filtering state, the summary interval and the hooks that forward entries to a syslog sender
// a host installs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostenroll/host/host_names.h"
#include "hostenroll/host/process_text.h"
#include "hostenroll/host/sockets.h"
#include "hostenroll/qvtime/qv_time.h"
#include "platform/progress/hlc_runtime.h"
#include "src/qvtrig/hlc_internal.h"
#include "src/qvtrig/hlc_routines.h"

namespace {

constexpr int64_t kDefaultInterval = 12 * 3600;
constexpr size_t kHostSize = 51;  // 50 characters and a zero
constexpr int kPatternSlots = 50;
constexpr size_t kPatternSize = 128;  // 127 characters and a zero

enum Mode : int { kHostFromRecord = 0, kHostGiven = 1, kDisabled = 2 };

struct LogFilterState {
    int filtered = 0;
    int32_t filtered_count = 0;
    int64_t interval = kDefaultInterval;
    int64_t start_time = 0;
    char host[kHostSize] = {};
    char second_host[kHostSize] = {};
    int mode = kHostFromRecord;
    int no_deltas = 0;
    HlcSyslogCallback syslog = nullptr;
    intptr_t syslog_context = 0;
    char patterns[kPatternSlots][kPatternSize] = {};
};

LogFilterState g_filter;

// Splits the '|'-ended patterns of `list` into the pattern area; the count.
int split_patterns(const char* list) {
    int count = 0;
    const char* p = list;
    while (count < kPatternSlots) {
        const char* bar = std::strchr(p, '|');
        if (!bar) break;
        const size_t n = size_t(bar - p) < kPatternSize - 1 ? size_t(bar - p) : kPatternSize - 1;
        std::memcpy(g_filter.patterns[count], p, n);
        g_filter.patterns[count][n] = '\0';
        ++count;
        p = bar + 1;
    }
    return count;
}

// The summary interval for a number of hours (fractions allowed), truncated to whole seconds. Hours
// that are not finite, are negative or give more seconds than the interval holds are refused and
// leave the 12-hour default: a negative interval would never fall due, and the others have no
// integer value at all.
int64_t interval_from_hours(const char* hours) {
    const double seconds = std::strtod(hours, nullptr) * 3600.0;
    if (!(seconds >= 0.0 && seconds < 0x1p63)) return kDefaultInterval;  // NaN fails both
    return int64_t(seconds);
}

}  // namespace

void HlcInitLogSummary(const char* host) {
    QVSocketStartup();
    if (const char* hours = std::getenv("QV_LOG_SUMMARY_INTERVAL_HOURS"))
        g_filter.interval = interval_from_hours(hours);
    g_filter.start_time = QVNow();
    g_filter.filtered_count = 0;
    if (g_filter.mode == kHostFromRecord) {
        char name[kQVConfigHostNameSize] = {};
        if (QVGetConfigHostName(name, sizeof name) != 0) name[0] = '\0';
        HlcCopyText(g_filter.host, sizeof g_filter.host, name);
        HlcCopyText(g_filter.second_host, sizeof g_filter.second_host, name);
    } else if (g_filter.mode == kHostGiven) {
        HlcCopyText(g_filter.host, sizeof g_filter.host, host);
        char name[256] = {}, address[48] = {};
        if (QVResolveHostAndAddress("", name, address, sizeof name, sizeof address) != 0) name[0] = '\0';
        HlcCopyText(g_filter.second_host, sizeof g_filter.second_host, name);
    }
}

int HlcInitLogSummaryArgs(int argc, char** argv) {
    if (argc == 2) {
        g_filter.mode = kHostGiven;
        HlcInitLogSummary(argv[1]);
    } else {
        HlcInitLogSummary("");
    }
    return 0;
}

void HlcSetFilteringDisabled() { g_filter.mode = kDisabled; }
void HlcSetNoDeltas() { g_filter.no_deltas = 1; }

void HlcSetSyslogCallback(HlcSyslogCallback callback, intptr_t context) {
    g_filter.syslog = callback;
    g_filter.syslog_context = context;
}

int HlcReadAndClearFiltered() {
    const int was = g_filter.filtered;
    g_filter.filtered = 0;
    return was;
}

void HlcClearFiltered() { g_filter.filtered = 0; }

void HlcResetLogFilter() { g_filter = LogFilterState{}; }

int iQVSetFilteredStatus(int, char**) {
    g_filter.filtered = 1;
    ++g_filter.filtered_count;
    return 0;
}

int iQVIsLogFilteringSummaryTime(int argc, char** argv) {
    if (argc != 6) return -1;
    const int64_t now = QVNow();
    if (uint64_t(now - g_filter.start_time) < uint64_t(g_filter.interval)) {
        prowtl(argv[1], 0, 0, 0);
        return 0;
    }
    prowtl(argv[1], 0, 1, 0);
    prowti(argv[2], 0, g_filter.filtered_count + 1, 0);
    prowti(argv[3], 0, int32_t(QVGetPid()), 0);
    prowtc(argv[4], 0, g_filter.host, 0);
    prowtc(argv[5], 0, g_filter.second_host, 0);
    g_filter.filtered_count = 0;
    g_filter.start_time = now;
    return 0;
}

int iQVIsFilteringAndSysloggingDisabled(int argc, char** argv) {
    if (argc != 2) return -1;
    prowtl(argv[1], 0, g_filter.mode == kDisabled ? 1 : 0, 0);
    return 0;
}

int iQVIsNoDeltas(int argc, char** argv) {
    if (argc != 2) return -1;
    prowtl(argv[1], 0, g_filter.no_deltas, 0);
    return 0;
}

// Elements: 1 integer variable with the kind, 2 pattern list, 3-7 field filters, 8-13 the entry's
// fields, 14-15 two more values.
int iQVSendToSyslog(int argc, char** argv) {
    if (!g_filter.syslog || argc != 16) return -1;
    if (argv[2][0] != '\0') {
        const int count = split_patterns(argv[2]);
        bool found = false;
        for (int p = 0; p < count && !found; ++p)
            for (int field = 8; field <= 13 && !found; ++field)
                found = std::strstr(argv[field], g_filter.patterns[p]) != nullptr;
        if (!found) return 0;
    }
    for (int filter = 3; filter <= 7; ++filter)
        if (argv[filter][0] != '\0' && !std::strstr(argv[filter + 6], argv[filter])) return 0;
    int32_t kind = 0;
    int unknown = 0;
    if (prordi(argv[1], 0, &kind, &unknown) != 0 || unknown) return -1;
    g_filter.syslog(kind, argv[9], argv[10], argv[11], argv[14], argv[15], argv[12], argv[13],
                    g_filter.syslog_context);
    return 0;
}
