/*
 * Finds out whether networking is up by asking the service control manager for the state of
 * "Tcpip"; a manager or service that does not open counts as not running. WaitForNetwork repeats
 * that check with pauses.
 */
#include "ntclient/src/clntsrc/network_check.h"

#include "ntclient/src/clntsrc/qvtrace.h"
#include "platform/win32/services.h"
#include "platform/win32/systime.h"

int checkNetworkActive() {
    QV_TRACE_ENTER("Entering checkNetworkActive()");
    int active = 0;
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
        if (SC_HANDLE service = OpenServiceW(manager, u"Tcpip", SERVICE_QUERY_STATUS)) {
            SERVICE_STATUS status{};
            if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING) active = 1;
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    QV_TRACE_EXIT("Leaving checkNetworkActive(), return code: %d", active);
    return active;
}

int WaitForNetwork(int count) {
    if (count <= 0) return 0;
    int active = 0;
    // Odd counts round up: 5 gives (5 + 1) / 2 = 3 checks, 4 gives 2.
    for (int i = 0; i < (count + 1) / 2; ++i) {
        active = checkNetworkActive();
        if (active) break;
        Sleep(1000);
    }
    return active;
}
