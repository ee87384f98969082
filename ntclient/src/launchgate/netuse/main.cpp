// drivegate: maps a network drive with "net use" once the user's token passcode is verified.
#include <cstdio>
#include <memory>

#include "ntclient/src/clntsrc/qvtrace.h"
#include "ntclient/src/launchgate/netuse/net_use_app.h"
#include "platform/win32/text.h"

int wmain(int argc, char16_t** argv) {
    auto app = std::make_unique<ZorNetUseApp>();
    QV_TRACE_ENTER("drivegate, entering");
    int status = app->parseCommandLine(argc, argv);
    if (status == 0) {
        while (app->pass != 0) {
            status = app->authenticateUser();
            if (status != 0) {
                std::fprintf(stderr, "Zor Quorvid authentication failed with error %d.\n", status);
                QV_TRACE_EXIT("drivegate exited, dwStatus=%d", status);
                return -1;
            }
            app->buildCommand(argc, argv);
            status = app->invokeApplication();
            if (status != 0) std::fprintf(stderr, "System error code %d occurred\n", status);
        }
    }
    QV_TRACE_EXIT("drivegate exited, dwStatus=%d", status);
    return 0;
}

// A passcode given as /passcode: leaves the process's argument list as soon as it is copied.
int main(int argc, char** argv) { return win32::run_wmain_hiding(argc, argv, wmain, "/passcode:"); }
