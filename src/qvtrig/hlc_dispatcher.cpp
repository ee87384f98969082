// The CALL dispatcher, log routing, identity level and the credential log line.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostenroll/host/sockets.h"
#include "platform/progress/hlc_runtime.h"
#include "src/qvtrig/hlc_internal.h"
#include "src/qvtrig/hlc_routines.h"

namespace {

// Shared by the line buffers of this file; snprintf and vsnprintf cut a longer text to fit, so a
// long argument shortens the message instead of overrunning the buffer.
constexpr size_t kLineSize = 256;  // 255 characters and a zero

// One row ties the name used in a CALL to its function. HlcCallDispatcher finds a routine only
// through such a row, so a new routine needs one here besides its declaration in the header.
struct DispatchEntry {
    const char* name;
    HlcRoutine routine;
};

// Searched in this order.
constexpr DispatchEntry kRoutines[] = {
    {"errQVGetVersion", errQVGetVersion},
    {"errQVGetTime", errQVGetTime},
    {"vQVHLCCredLog", vQVHLCCredLog},
    {"errQVHLCGetUniqueID", errQVHLCGetUniqueID},
    {"errCheckValidName", errCheckValidName},
    {"errQVGetCurrentDateTime", errQVGetCurrentDateTime},
    {"errQVCvtLocalToGMTDateTime", errQVCvtLocalToGMTDateTime},
    {"errQVGetIdentity", errQVGetIdentity},
    {"iQVSetFilteredStatus", iQVSetFilteredStatus},
    {"iQVIsLogFilteringSummaryTime", iQVIsLogFilteringSummaryTime},
    {"iQVIsFilteringAndSysloggingDisabled", iQVIsFilteringAndSysloggingDisabled},
    {"iQVSendToSyslog", iQVSendToSyslog},
    {"errInitializeServerList", errInitializeServerList},
    {"iQVOnHost", iQVOnHost},
    {"iQVGetThisHost", iQVGetThisHost},
    {"iQVIsNoDeltas", iQVIsNoDeltas},
};

// Set only after the start-up returned 0, so a failed start is tried again on the next call.
bool g_sockets_started = false;
HlcStartupFunction g_startup = QVSocketStartup;
HlcLogCallback g_log_callback = nullptr;
int32_t g_log_context = 0;
// Raised by a line starting with "ERROR: locked" or by HlcSetLocked, and kept until
// HlcClearLocked.
int g_locked = 0;

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// "src/qvtrig/hlc_host.cpp" gives "hlc_host.cpp". The result points into `path`, so it lives only
// as long as `path` does.
const char* HlcFileBase(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A null text is copied as an empty one. Size 0 leaves at once, since not even the terminating
// zero would fit.
void HlcCopyText(char* buffer, size_t size, const char* text) {
    if (size == 0) return;
    std::snprintf(buffer, size, "%s", text ? text : "");
}

// `size` must be at least 1, because both the first and the last byte are written whatever prordc
// does. The early zero leaves an empty text if the read fails without storing anything.
int HlcReadText(const char* name, char* buffer, size_t size, int* unknown) {
    int unknown_flag = 0, length = 0;
    buffer[0] = '\0';
    const int rc = prordc(name, 0, buffer, &unknown_flag, int(size), &length);
    buffer[size - 1] = '\0';
    if (unknown) *unknown = unknown_flag;
    return rc;
}

// `*status` is written only on success; a caller that gets false must not rely on it.
bool HlcReadStatusOrShow(int argc, char** argv, int* status) {
    int32_t value = 0;
    int unknown = 0;
    if (argc >= 2 && prordi(argv[1], 0, &value, &unknown) == 0) {
        *status = value;
        return true;
    }
    char line[kLineSize];
    std::snprintf(line, sizeof line, "prordi failed accessing %s", argc > 1 ? argv[1] : "");
    promsg(line);
    return false;
}

// The start-up runs before the name is looked up, so even an unknown name triggers it. A routine's
// own result is passed back unchanged; 1 also stands for a failed start or a name not found, both
// of which are shown first.
int HlcCallDispatcher(const char* name, int argc, char** argv) {
    if (!g_sockets_started) {
        const int rc = g_startup();
        if (rc != 0) {
            char line[kLineSize];
            std::snprintf(line, sizeof line, "Socket Initialization failed. (%d)", rc);
            promsg(line);
            return 1;
        }
        g_sockets_started = true;
    }
    const char* wanted = name ? name : "";
    // The comparison is exact and case-sensitive. A null name was turned into "", which matches no
    // row.
    for (const auto& entry : kRoutines)
        if (std::strcmp(entry.name, wanted) == 0) return entry.routine(argc, argv);
    char line[kLineSize];
    std::snprintf(line, sizeof line, "Can not find HLC \"%s\"", argc > 0 && argv && argv[0] ? argv[0] : wanted);
    promsg(line);
    promsg("Call Statement Failed");
    return 1;
}

void HlcResetSocketsStarted() { g_sockets_started = false; }

// Replacing the function does not clear the started flag: once a start has succeeded, the new
// function runs only after HlcResetSocketsStarted.
void HlcSetSocketStartup(HlcStartupFunction startup) { g_startup = startup ? startup : QVSocketStartup; }

void HlcSetLogCallback(HlcLogCallback callback, int32_t context) {
    g_log_callback = callback;
    g_log_context = context;
}

void HlcRouteLogLine(const char* line) {
    if (starts_with(line, "TRIGERROR:")) {
        if (g_log_callback)
            g_log_callback(line, g_log_context);
        else
            promsg(line);
    } else if (starts_with(line, "ERROR: locked")) {
        g_locked = 1;
    }
}

// The line sits in a stack buffer, so a log callback that wants to keep it must copy the text
// before returning.
void HlcLog(const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    HlcRouteLogLine(line);
}

void HlcClearLocked() { g_locked = 0; }
void HlcSetLocked() { g_locked = 1; }
int HlcIsLocked() { return g_locked; }

// The credential log line: the text of element 1, then each named integer variable. The values
// are not written: these variables carry the caller check's words, which no log may hold.
int vQVHLCCredLog(int argc, char** argv) {
    char line[kLineSize];
    // Element 1 is literal text and also decides the routing: the finished line goes out only if
    // this text begins with a prefix HlcRouteLogLine knows.
    HlcCopyText(line, sizeof line, argc > 1 ? argv[1] : "");
    for (int i = 2; i < argc; ++i) {
        int32_t value = 0;
        int unknown = 0;
        const int rc = prordi(argv[i], 0, &value, &unknown);
        const char* state = rc != 0 ? "unreadable" : unknown ? "unknown" : "set";
        const size_t used = std::strlen(line);
        // Appends at the current terminator: "TRIGERROR: x" with variable v becomes "TRIGERROR: x,
        // v = <set>. ". `used` is at most 255, so at least one byte remains, and a full line
        // simply takes no more text.
        std::snprintf(line + used, sizeof line - used, ", %s = <%s>. ", argv[i], state);
    }
    HlcRouteLogLine(line);
    return 0;
}

int errQVGetIdentity(int argc, char** argv) {
    if (argc < 2) return -1;
    const int rc = prowti(argv[1], 0, HlcGetIdentity(), 0);
    if (rc != 0) {
        HlcLog("TRIGERROR: %s, %d:errQVGetIdentity: prowti failed, ret = %d", HLC_WHERE, rc);
        return 1;
    }
    return 0;
}

int errInitializeServerList(int, char**) { return 0; }
