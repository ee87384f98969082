/*
 * Drives a whole run: set up the admin client, open a session, save the failover list, create a
 * registration handle, then refresh the configuration and register the host as the mask asks. The
 * session and the handle are shared by the later steps and are released on each way out. The first
 * fatal step reports one event and ends the run with exit code 1, so a failed refresh prevents
 * registration.
 */
#include "hostenroll/driver/road.h"

#include <cstdio>

#include "hostenroll/admin/admin_connection.h"
#include "hostenroll/admin/admin_session.h"
#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/driver/directories.h"
#include "hostenroll/driver/options.h"
#include "hostenroll/events/event_report.h"
#include "hostenroll/tls/ssl_layer.h"

namespace {

// Server statuses of the admin catalogue that the registration tells apart.
enum AdminStatus : int {
    kAdmHostNotFound = 21020,
    kAdmHostNameTooLong = 21014,
    kAdmHostExists = 21015,
    kAdmAutoRegistrationRefused = 21046,
    kAdmSecondaryExists = 21049,
};

constexpr int32_t kConnectTimeoutSeconds = 10;
constexpr int32_t kServerModePrimary = 5;

// Common exit for failures once the session is open. It releases session and handle before
// reporting, and returns the exit code for the caller to pass on. The handle is null when its
// creation was what failed.
int fail_step(ExternalObject* session, RegistrationHandle* handle, int status, const char* step) {
    AdmCloseRealm(session);
    RegFreeHandle(handle);
    EvtReportError(uint32_t(status), step);
    return 1;
}

}  // namespace

int RegDoConfigUpdate(RegistrationHandle* handle) {
    if (!handle) return kRegNoHandle;
    int changed = 0;
    const int status = RegFetchVolatileFields(handle, &changed);
    // This one server status is translated to a message id; other failures pass through unchanged.
    if (status == kAdmAutoRegistrationRefused) return kRegAutoRegistrationRefused;
    if (status) return status;
    // The record is rewritten only when the fetch reports a change, and the write's status then
    // becomes the result.
    return changed == 1 ? RegWriteConfigRecord(handle) : kRegOk;
}

int RegDoRegistration(RegistrationHandle* handle) {
    if (!handle) return kRegNoHandle;
    // A host with a node secret takes the update request and never falls through to the add
    // request, even when the server does not find it.
    if (RegHasNodeSecret(handle)) {
        switch (RegUpdateWithNodeSecret(handle)) {
            case 0:
                return kRegOk;
            case kAdmHostNotFound:
                return kRegHostNotFound;
            case kAdmSecondaryExists:
                return kRegSecondaryExists;
            default:
                return kRegUpdateFailed;
        }
    }
    switch (RegAddAgentHost(handle)) {
        case 0:
            return kRegOk;
        case kAdmHostNameTooLong:
            return kRegHostNameTooLong;
        case kAdmHostExists:
            return kRegHostExists;
        case kAdmAutoRegistrationRefused:
            return kRegAutoRegistrationRefused;
        case kAdmSecondaryExists:
            return kRegSecondaryExists;
        // Statuses not listed above, whatever their cause, end up as kRegNoAdminServer; the update
        // path uses kRegUpdateFailed for the same purpose.
        default:
            return kRegNoAdminServer;
    }
}

int RunRegistrationRoad(int32_t mask) {
    // These settings are made before AdmOpenRealm opens the session.
    SslSetConnectTimeout(kConnectTimeoutSeconds);
    AdmSetDataDirectory(RegGetSystemDirectory());
    AdmSetCertDirectory(RegGetCertDirectory());
    AdmSetFailoverMode(1, 0);
    AdmSetServerMode(kServerModePrimary);

    ExternalObject* session = nullptr;
    if (AdmOpenRealm(&session) != 0) {
        EvtReportError(kRegNoAdminServer, kStepOpeningRealm);
        return 1;
    }
    FailoverList list{};
    // The failover file is optional: failing to get the list, or to write it, does not stop the
    // run.
    if (AdmGetFailoverList(session, &list) == 0)
        AdmWriteFailoverFile(RegGetSystemDirectory(), &list, 0);
    QVDisableConfigCache();

    RegistrationHandle* handle = nullptr;
    if (int status = RegCreateHandle(session, &handle))
        return fail_step(session, nullptr, status, kStepInitialization);
    RegDumpHandle(handle);
    std::printf("Command Line Option is :  %d\n", mask);

    // Mask 0 and mask 3 run both steps, 2 only this one, 1 only the registration. The success line
    // below needs an explicit option, so mask 0 refreshes without it.
    if (mask == 0 || (mask & kOptConf)) {
        if (int status = RegDoConfigUpdate(handle))
            return fail_step(session, handle, status, kStepConfigurationUpdate);
        if (mask & kOptConf) std::printf("Qvconf.rec successfully updated.\n");
    }
    if (mask == 0 || (mask & kOptRegister)) {
        if (int status = RegDoRegistration(handle))
            return fail_step(session, handle, status, kStepRegistration);
        std::printf("Agent Host added successfully.\n");
    }
    AdmCloseRealm(session);
    RegFreeHandle(handle);
    return 0;
}
