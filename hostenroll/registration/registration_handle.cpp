/*
 * Builds a registration handle in stages and loads, saves, prints and releases it. Both create
 * functions allocate a zeroed handle with its data directory, fill in the host's name and address,
 * read the configuration record, try the node secret and then mark the handle initialised. The
 * record comes before the node secret because RegLoadNodeSecret takes its file name from the
 * record. A failing stage frees the partial handle, so the caller's pointer is set to a handle
 * only at the very end.
 */
#include "hostenroll/registration/registration_handle.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <new>
#include <string>

#include "base/wipe.h"
#include "hostenroll/driver/directories.h"
#include "hostenroll/events/event_report.h"
#include "hostenroll/host/host_names.h"
#include "hostenroll/host/sockets.h"
#include "hostenroll/qvtime/qv_time.h"
#include "hostenroll/registration/handle_text.h"
#include "platform/win32/winsock.h"

namespace registration {

std::string dotted(uint32_t address) {
    in_addr a;
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

}  // namespace registration

using registration::copy_text;
using registration::dotted;

namespace {

constexpr const char* kConfigFileName = "qvconf.rec";
// The host name is asked for again every 5 seconds while the waits add up to at most 2 minutes.
constexpr int32_t kHostNameRetrySeconds = 5;
constexpr int32_t kHostNameRetryLimit = 120;

// Blocks the caller while it retries. Tries fall at 0, 5, ... 120 seconds of waiting: 25 tries
// with 24 sleeps between them, then false.
bool local_host_name(char* name, int size) {
    for (int32_t waited = 0;; waited += kHostNameRetrySeconds) {
        if (win32::gethostname(name, size) == 0) return true;
        if (waited + kHostNameRetrySeconds > kHostNameRetryLimit) return false;
        QVSleep(kHostNameRetrySeconds);
    }
}

// The data directory is the system directory and a backslash.
int set_data_directory(RegistrationHandle* h) {
    const std::string system = RegGetSystemDirectory();
    if (system.empty()) return kRegNoDataDirectory;
    // The 2 bytes are for the backslash and the terminator: 1022 characters still fit the
    // 1024-byte buffer, and a longer path is refused, not cut short.
    if (system.size() > kRegDataDirectorySize - 2) return kRegPathTooLong;
    copy_text(h->data_directory, sizeof h->data_directory, (system + "\\").c_str());
    return kRegOk;
}

// The path of qvconf.rec, or false when it would not fit the directory buffer.
bool config_path(const RegistrationHandle* h, std::string& path) {
    path = std::string(h->data_directory) + kConfigFileName;
    return path.size() < kRegDataDirectorySize;
}

// Used for failed writes as well as failed reads, under the same event; the number in the text is
// the reader's or writer's status.
void report_record_status(int status) {
    char insertion[48];
    std::snprintf(insertion, sizeof insertion, "Message Status: %d", status);
    EvtReportError(kRegConfigReadFailed, insertion);
}

// A new handle with its session and data directory, or a status.
int allocate(ExternalObject* session, RegistrationHandle** out, RegistrationHandle*& h) {
    // These checks come before the allocation, so h stays null when they fail. That is how the
    // create functions tell whether there is a handle to free.
    if (!session) return kRegNoAdminServer;
    if (!out) return kRegNoHandle;
    *out = nullptr;
    // The braces zero the flags, so the handle counts as uninitialised and without a node secret
    // until later stages set them.
    h = new (std::nothrow) RegistrationHandle{};
    if (!h) return kRegNoMemory;
    h->session = session;
    // On a failure here h is already allocated and the caller must release it.
    return set_data_directory(h);
}

// Releases the partial handle and passes the status through. *out is still null from allocate.
int fail(RegistrationHandle* h, int status) {
    RegFreeHandle(h);
    return status;
}

// The handle becomes valid for the accessors here, after every required stage has succeeded. The
// cursor starts at 1, so RegGetNextServerName begins with slot 1, not slot 0.
int finish(RegistrationHandle* h, RegistrationHandle** out) {
    h->IsInitialized = 1;
    h->iServerCount = 1;
    *out = h;
    return kRegOk;
}

}  // namespace

int RegCreateHandle(ExternalObject* session, RegistrationHandle** out) {
    RegistrationHandle* h = nullptr;
    if (int status = allocate(session, out, h)) return h ? fail(h, status) : status;
    // Sockets must be started before the host name and address look-ups that follow.
    QVSocketStartup();

    char name[kRegHostNameSize] = {};
    // The length passed is one less than the buffer, so the last zero byte stays as a terminator
    // even if the name fills the rest.
    if (!local_host_name(name, kRegHostNameSize - 1)) return fail(h, kRegNoHostName);
    if (!QVGetCanonicalName(name, h->agent_host_name, sizeof h->agent_host_name))
        return fail(h, kRegNoHostName);
    if (RegResolveAddress(h->agent_host_name, &h->agent_address)) return fail(h, kRegNoHostAddress);
    const std::string text = dotted(h->agent_address);
    if (text.empty()) return fail(h, kRegNoHostAddress);
    copy_text(h->agent_address_text, sizeof h->agent_address_text, text.c_str());
    // Whatever went wrong with the record, the caller sees kRegNoConfigFile; a reader status is
    // kept in the reported event.
    if (RegLoadConfigRecord(h)) return fail(h, kRegNoConfigFile);
    RegLoadNodeSecret(h);  // without one the host registers anew
    return finish(h, out);
}

// A null name or address is taken as empty text. An empty name is accepted, but an empty address
// fails the parse below with kRegNoHostAddress.
int RegCreateHandleFor(ExternalObject* session, RegistrationHandle** out, const char* host_name,
                       const char* address_text, const char* node_secret_path) {
    RegistrationHandle* h = nullptr;
    if (int status = allocate(session, out, h)) return h ? fail(h, status) : status;
    copy_text(h->agent_host_name, sizeof h->agent_host_name, host_name ? host_name : "");
    copy_text(h->agent_address_text, sizeof h->agent_address_text,
              address_text ? address_text : "");
    in_addr a{};
    if (inet_pton(AF_INET, h->agent_address_text, &a) != 1) return fail(h, kRegNoHostAddress);
    h->agent_address = a.s_addr;
    if (RegLoadConfigRecord(h)) return fail(h, kRegNoConfigFile);
    // A secret that cannot be loaded does not fail the creation; HasNodeSecret then stays 0.
    if (node_secret_path) RegLoadNodeSecretFrom(h, node_secret_path);
    return finish(h, out);
}

// The whole handle is wiped before its memory is returned, because it holds the enciphered node
// secret. The session is left open, as it belongs to the caller.
int RegFreeHandle(RegistrationHandle* handle) {
    if (!handle) return kRegOk;
    base::secure_wipe(handle, sizeof *handle);
    delete handle;
    return kRegOk;
}

// IsInitialized is not required, since the create functions call this before finish. A path that
// is too long returns without an event.
int RegLoadConfigRecord(RegistrationHandle* handle) {
    if (!handle) return kRegNoHandle;
    std::string path;
    if (!config_path(handle, path)) return kRegPathTooLong;
    int error_number = 0;
    const int status = QVReadConfigRecord(path, 0, &handle->config, &error_number);
    if (status) report_record_status(status);
    return status;
}

int RegWriteConfigRecord(RegistrationHandle* handle) {
    // Unlike loading, writing demands a finished handle, so a half-built record never replaces the
    // file.
    if (int status = RegCheckHandle(handle)) return status;
    std::string path;
    if (!config_path(handle, path)) return kRegPathTooLong;
    int error_number = 0;
    const int status = QVWriteConfigRecord(path, handle->config, &error_number);
    if (status) report_record_status(status);
    return status;
}

// The look-up returns non-zero for success, which is turned round here into the 0 of a status
// code.
int RegResolveAddress(const char* name, uint32_t* address) {
    if (!address) return kRegNoBuffer;
    return QVGetVerifiedAddress(name ? name : "localhost", address) ? kRegOk : kRegNoHostAddress;
}

void RegZeroBytes(void* buffer, size_t length) {
    if (buffer) base::secure_wipe(buffer, length);
}

void RegDumpHandle(const RegistrationHandle* h, std::FILE* out) {
    if (!h || !h->IsInitialized || !out) return;
    std::fprintf(out, "\nStart Registration API Configuration Handle:\n\n");
    std::fprintf(out, "\tStart QV Configuration Record:\n");
    QVDumpConfigRecord(out, h->config);
    std::fprintf(out, "\tEnd   QV Configuration Record\n\n");
    std::fprintf(out, "\tAgent Host Name    : %s\n", h->agent_host_name);
    std::fprintf(out, "\tAgent Host IP      : %s\n", h->agent_address_text);
    std::fprintf(out, "\tAgent Host IP (u32): %d\n", int32_t(h->agent_address));
    std::fprintf(out, "\tHasNodeSecret  : %d\n", h->HasNodeSecret);
    std::fprintf(out, "Qel Data Directory:  %s\n", h->data_directory);
    std::fprintf(out, "IsInitialized: %d\n", h->IsInitialized);
    std::fprintf(out, "iServerCount:  %d\n", h->iServerCount);
    // The session is shown by the number the server gave it, not by its memory address.
    int32_t realm_handle = 0;
    // Without a session the number printed is 0.
    if (h->session) EodGetInt(h->session, "realm_handle", &realm_handle);
    std::fprintf(out, "Realm Handle Address:  %d\n", realm_handle);
    std::fprintf(out, "\nEnd Registration API Configuration Handle:\n\n");
}
