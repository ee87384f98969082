// hostenroll with shorter waits for the admin server's replies and for the TLS handshake, so that
// the runs against a slow server end in seconds rather than the shipped two minutes:
//
//   hostenroll_short_deadlines REPLY_SECONDS HANDSHAKE_SECONDS [hostenroll options]
//
// The rest is hostenroll's own road, with its exit codes and events.
#include <cstdlib>

#include "hostenroll/admin/admin_session.h"
#include "hostenroll/driver/options.h"
#include "hostenroll/driver/road.h"
#include "hostenroll/tls/ssl_layer.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    AdmSetReplyTimeout(std::atoi(argv[1]));
    SslSetHandshakeTimeout(std::atoi(argv[2]));
    // What follows the two numbers is hostenroll's command line.
    argv[2] = argv[0];
    int32_t mask = 0;
    if (ParseOptions(argc - 2, argv + 2, &mask) != kParseOk || (mask & kOptUsage)) return 2;
    return RunRegistrationRoad(mask);
}
