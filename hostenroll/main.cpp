// hostenroll: registers this agent host with the authentication server's admin service, or updates
// its registration, and refreshes the volatile fields of qvconf.rec.
//
//   hostenroll [-register | -r...] [-conf | -c...] [-usage | -u...]
//
// No option refreshes the record, then registers. Exit code 0 on success or usage, 1 on a bad
// option or a failed step (which the event log tells).
#include <cstdio>
#include <cstdlib>

#include "hostenroll/driver/options.h"

// The registration road plugs in here. It calls the admin session, its server connection and the
// TLS layer, which are not part of this build yet; once they are linked into hostenroll_lib, set
// this to 1.
#define HOSTENROLL_ROAD_LINKED 0

#if HOSTENROLL_ROAD_LINKED
#include "hostenroll/driver/road.h"
#endif

int main(int argc, char** argv) {
    int32_t mask = 0;
    if (ParseOptions(argc, argv, &mask) != kParseOk) {
        PrintUsage();
        std::exit(1);
    }
    if (mask & kOptUsage) {
        PrintUsage();
        std::exit(0);
    }
#if HOSTENROLL_ROAD_LINKED
    std::exit(RunRegistrationRoad(mask));
#else
    std::fputs("hostenroll: this build cannot reach the admin service yet; nothing was done.\n",
               stderr);
    std::exit(1);
#endif
}
