// hostenroll: registers this agent host with the authentication server's admin service, or updates
// its registration, and refreshes the volatile fields of qvconf.rec.
//
//   hostenroll [-register | -r...] [-conf | -c...] [-usage | -u...]
//
// No option refreshes the record, then registers. Exit code 0 on success or usage, 1 on a bad
// option or a failed step (which the event log tells).
#include <cstdlib>

#include "hostenroll/driver/options.h"

#include "hostenroll/driver/road.h"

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
    std::exit(RunRegistrationRoad(mask));
}
