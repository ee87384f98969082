// launchgate: starts a program under another user's account once that user's token passcode is
// verified.
#include <cstdio>

#include "ntclient/src/launchgate/runas/run_as_app.h"
#include "platform/win32/text.h"

int wmain(int argc, char16_t** argv) {
    ZorRunAsApp app;
    if (app.parseCommandLine(argc, argv) != 0) return 0;
    if (app.authenticate() != 0) {
        std::fputs("\nLAUNCHGATE Error: \n", stderr);
        std::fputs("Zor Quorvid authentication failed.\n", stderr);
        return -1;
    }
    const int status = app.invokeApplication();
    if (status != 0) std::fprintf(stderr, "System error code %d occurred\n", status);
    return 0;
}

int main(int argc, char** argv) { return win32::run_wmain(argc, argv, wmain); }
