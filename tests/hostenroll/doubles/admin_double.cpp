/*
 * Replaces the admin client's functions with ones that work on a single global AdminDouble.
 * Setters store their arguments there; requests pass through answer(), which logs the request
 * number and returns the status the test scripted for it. A test fills in the double before the
 * run and reads the recorded calls and arguments afterwards, so it has to be reset between runs or
 * the call log keeps growing.
 */
#include "tests/hostenroll/doubles/admin_double.h"

#include <cstring>

#include "hostenroll/tls/ssl_layer.h"
#include "platform/win32/eventlog.h"

namespace {

AdminDouble g_double;

int answer(int request) {
    g_double.calls.push_back(std::to_string(request));
    // A request without a scripted status succeeds with 0. Using find instead of operator[] leaves
    // the test's map as it was.
    auto it = g_double.status.find(request);
    return it == g_double.status.end() ? 0 : it->second;
}

// The request's status; on success the scripted value goes out.
template <class T>
int answer(int request, const T& value, T* out) {
    const int status = answer(request);
    if (status == 0) *out = value;
    return status;
}

}  // namespace

AdminDouble& admin_double() {
    return g_double;
}
void reset_admin_double() {
    // The object is overwritten in place, so references obtained earlier from admin_double() stay
    // valid but now see the defaults.
    g_double = AdminDouble{};
}

void SslSetConnectTimeout(int32_t seconds) {
    g_double.connect_timeout = seconds;
}
void AdmSetDataDirectory(const char* directory) {
    g_double.data_directory = directory;
}
void AdmSetCertDirectory(const char* directory) {
    g_double.cert_directory = directory;
}
void AdmSetFailoverMode(int32_t failover, int32_t use_current) {
    g_double.failover = failover;
    g_double.use_current = use_current;
}
void AdmSetServerMode(int32_t mode) {
    g_double.server_mode = mode;
}

int AdmWriteFailoverFile(const char* directory, const FailoverList* list, int32_t apply) {
    // The suffix lets a test that expects plain "write failover.dat" also prove that apply was 0.
    g_double.calls.push_back("write failover.dat" + std::string(apply ? " and apply" : ""));
    g_double.failover_directory = directory;
    const auto* bytes = reinterpret_cast<const uint8_t*>(list);
    // The list is kept as raw bytes, so a test can check the layout as well as the values.
    g_double.failover_written.assign(bytes, bytes + sizeof *list);
    return g_double.write_failover_status;
}

int AdmOpenRealm(ExternalObject** session) {
    // A scripted failure returns before a session exists, so open_sessions counts only sessions
    // that need closing.
    if (int status = answer(1)) return status;
    if (int status = EodCreate(session, "realm_sess")) return status;
    EodAddInt(*session, "realm_handle", 4711);
    ++g_double.open_sessions;
    return 0;
}

int AdmCloseRealm(ExternalObject* session) {
    // Only the log entry matters here: a status scripted for request 2 is dropped and closing
    // reports 0.
    answer(2);
    // Counted before the session is freed, so a test can tell whether an event was reported before
    // or after the close.
    g_double.events_at_close = win32::read_event_log().size();
    if (session) --g_double.open_sessions;
    EodFree(session);
    return 0;
}

int AdmGetFailoverList(ExternalObject*, FailoverList* list) {
    return answer(50, g_double.failover_list, list);
}
int AdmGetClientNumRetries(ExternalObject*, int32_t* value) {
    return answer(16, g_double.retries, value);
}
int AdmGetClientTimeOut(ExternalObject*, int32_t* value) {
    return answer(15, g_double.timeout, value);
}
int AdmGetLookupByName(ExternalObject*, int32_t* value) {
    return answer(21, g_double.lookup_by_name, value);
}
int AdmGetAuthUdpPort(ExternalObject*, int32_t* value) {
    return answer(19, g_double.port, value);
}

// As the named-field getters do: a longer text is cut to the capacity - 1 and terminated; the
// length tells the field's full length.
int AdmGetAuthUdpService(ExternalObject*, char* text, size_t* length) {
    if (int status = answer(20)) return status;
    // On entry *length is the capacity and must be at least 1. With "radius" and a capacity of 4,
    // n is 3, the text becomes "rad" and *length leaves as 7.
    const size_t n = std::min(g_double.service.size(), *length - 1);
    std::memcpy(text, g_double.service.data(), n);
    text[n] = 0;
    *length = g_double.service.size() + 1;
    return 0;
}

int AdmAddAgentHost(ExternalObject*, const char* host_name, size_t host_name_length,
                    const char* address, size_t address_length, int32_t open_to_all,
                    int32_t encrypt_type) {
    g_double.host_name.assign(host_name, host_name_length);
    g_double.address.assign(address, address_length);
    g_double.open_to_all = open_to_all;
    g_double.encrypt_type = encrypt_type;
    // The arguments are stored before the status is looked up, so they can be inspected even when
    // the request is scripted to fail.
    return answer(46);
}

int AdmUpdateAgentHost(ExternalObject*, int32_t current_time,
                       const uint8_t authenticator[kAdmAuthenticatorSize], const char* host_name,
                       size_t host_name_length, const char* address, size_t address_length) {
    g_double.current_time = current_time;
    g_double.authenticator.assign(authenticator, authenticator + kAdmAuthenticatorSize);
    g_double.host_name.assign(host_name, host_name_length);
    g_double.address.assign(address, address_length);
    return answer(47);
}
