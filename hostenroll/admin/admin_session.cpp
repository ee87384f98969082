// The admin session (realm_sess), its request/reply transaction over the session's link, and the
// request catalogue.
#include "hostenroll/admin/admin_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "hostenroll/admin/admin_link.h"
#include "hostenroll/config/record_file.h"
#include "hostenroll/nml/message_layer.h"
#include "hostenroll/prompt/coded_prompt.h"
#include "hostenroll/serverlayout/server_paths.h"

namespace {

constexpr const char* kRequestType = "TOLV_ADM_SRV";
constexpr size_t kClientNameSize = 256;

int32_t g_raw_prompts = 0;
int32_t g_reply_timeout = kAdmReplyTimeoutSeconds;

// An object that is freed when it goes out of scope.
struct Message {
    // Functions with an ExternalObject** result fill p directly. Copying is deleted because two
    // owners would free the same object twice.
    ExternalObject* p = nullptr;
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { reset(); }
    void reset() {
        NmlFree(p);
        p = nullptr;
    }
};

// 21003 unless the object is a realm_sess; with `handle`, also its realm_handle (21022 when it has
// none).
int check_session(ExternalObject* session, int32_t* handle) {
    // Without handle only the type name is checked, which is enough for callers that send no
    // realm_handle. Codes other than kEodNotFound from the lookup are passed on as they are.
    char type[kEodMaxName + 1] = {};
    if (!session || EodGetTypeName(session, type) || std::strcmp(type, "realm_sess") != 0)
        return kAdmNotASession;
    if (!handle) return 0;
    const int status = EodGetInt(session, "realm_handle", handle);
    return status == kEodNotFound ? kAdmNoRealmHandle : status;
}

// A new request holding the session's realm_handle.
int start_request(ExternalObject* session, Message& request) {
    // The session is checked before anything is created. If adding the handle fails, the half-made
    // request stays in the caller's Message, which frees it.
    int32_t handle = 0;
    if (int status = check_session(session, &handle)) return status;
    if (int status = EodCreate(&request.p, kRequestType)) return status;
    return EodAddInt(request.p, "realm_handle", handle);
}

// Adds the fields in order; the first failure is returned.
struct Field {
    // kind tells which of the other members counts. Text and bytes are borrowed pointers, so what
    // they point to must live until add_fields has run.
    enum Kind { kInt, kFlag, kText, kBytes } kind;
    const char* name;
    int32_t number = 0;
    const char* text = nullptr;
    const void* bytes = nullptr;
    size_t length = 0;
};
Field int_field(const char* name, int32_t v) { return {Field::kInt, name, v}; }
Field flag_field(const char* name, int32_t v) { return {Field::kFlag, name, v}; }
// A null text is sent as an empty field, not left out.
Field text_field(const char* name, const char* t) { return {Field::kText, name, 0, t ? t : ""}; }
Field bytes_field(const char* name, const void* b, size_t n) {
    return {Field::kBytes, name, 0, nullptr, b, n};
}

int add_fields(ExternalObject* request, std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
        int status = 0;
        switch (f.kind) {
            case Field::kInt: status = EodAddInt(request, f.name, f.number); break;
            case Field::kFlag: status = EodAddBool(request, f.name, f.number); break;
            case Field::kText: status = EodAddString(request, f.name, f.text); break;
            case Field::kBytes: status = EodAddBytes(request, f.name, f.bytes, f.length); break;
        }
        if (status) return status;
    }
    return 0;
}

// Transacts the request (then freed) and reads the reply's adm_ret_status.
int exchange(ExternalObject* session, int32_t number, Message& request, Message& reply,
             int32_t* status) {
    // There are two results: the return value reports a failed transfer or an unreadable reply,
    // while *status is the server's own verdict. The request is freed on both paths once the
    // transfer is over.
    const int result = AdmTransact(session, number, request.p, &reply.p);
    request.reset();
    if (result) return result;
    return EodGetInt(reply.p, "adm_ret_status", status);
}

// A request of realm_handle and the fields; the reply when the status is 0, else the status.
int request_reply(ExternalObject* session, int32_t number, std::initializer_list<Field> fields,
                  Message& reply) {
    Message request;
    if (int status = start_request(session, request)) return status;
    if (int status = add_fields(request.p, fields)) return status;
    int32_t status = 0;
    if (int result = exchange(session, number, request, reply, &status)) return result;
    return status;
}

// Requests whose only result is the status.
int status_request(ExternalObject* session, int32_t number, std::initializer_list<Field> fields) {
    Message reply;
    return request_reply(session, number, fields, reply);
}

// Requests without fields that answer one int (or flag) field.
int int_query(ExternalObject* session, int32_t number, const char* result, int32_t* value,
              bool flag = false);

// AdmQueryInt, then read(reply) when the status is 0.
template <class Read>
int query_value(ExternalObject* session, int32_t number, int32_t value, const char* field,
                Read read) {
    // read runs only when both the transfer result and the server's status are 0. The reply is
    // freed on return, so read must copy out what it needs.
    Message reply;
    int32_t status = 0;
    if (int r = AdmQueryInt(session, number, value, field, &reply.p, &status)) return r;
    if (status) return status;
    return read(reply.p);
}

int int_query(ExternalObject* session, int32_t number, const char* result, int32_t* value,
              bool flag) {
    return query_value(session, number, 0, nullptr, [&](ExternalObject* reply) {
        return flag ? EodGetBool(reply, result, value) : EodGetInt(reply, result, value);
    });
}

// Writes text into a caller buffer of *length bytes, cut to the capacity and terminated.
void put_text(char* out, size_t capacity, const char* text) {
    // Cuts the text to fit and terminates it: with capacity 5, "Network" becomes "Netw". A
    // capacity of 0 is caught first because capacity - 1 would wrap round.
    if (!out || capacity == 0) return;
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Connects, sends the opening request and copies the realm_handle from its reply into the session,
// where start_request finds it for every later request. The caller gets the session only when all
// of that worked; until then *out stays null.
int open_realm(ExternalObject** out, int32_t number, std::initializer_list<Field> version) {
    if (!out) return kEodNoOutObject;
    *out = nullptr;
    ExternalObject* session = nullptr;
    if (int status = EodCreate(&session, "realm_sess")) return status;
    if (int status = AdmConnect(session)) {
        // AdmConnect has cleaned up its own link when it fails, so only the object is freed here.
        EodFree(session);
        return status;
    }
    const auto fail = [&](int status) {
        // The link must go first, because AdmDisconnect reads its ids from the session.
        AdmDisconnect(session);
        EodFree(session);
        return status;
    };
    Message request, reply;
    char client_name[kClientNameSize] = {};
    size_t length = sizeof client_name;
    // start_request cannot be used here, as it needs the realm_handle that this very request
    // brings.
    if (int status = EodCreate(&request.p, kRequestType)) return fail(status);
    if (int status = EodGetString(session, "client_name", client_name, &length)) return fail(status);
    if (int status = EodAddString(request.p, "client_name", client_name)) return fail(status);
    if (int status = add_fields(request.p, version)) return fail(status);
    int32_t status = 0;
    if (int result = exchange(session, number, request, reply, &status)) return fail(result);
    // For request 49 the code kAdmOldClientAccepted counts as success: the session is handed out
    // and the code is returned with it. A caller must therefore not take every non-zero result of
    // AdmOpenRealmVersioned to mean that there is no session to close.
    if (status != 0 && !(number == 49 && status == kAdmOldClientAccepted)) return fail(status);
    int32_t handle = 0;
    if (int result = EodGetInt(reply.p, "realm_handle", &handle)) return fail(result);
    if (int result = EodAddInt(session, "realm_handle", handle)) return fail(result);
    *out = session;
    return status;
}

// Admin login and responses: steps shared by requests 39 and 40.
int admin_login(ExternalObject* session, int32_t number, std::initializer_list<Field> fields,
                char* prompt, size_t* length, int32_t* done, int32_t* no_echo,
                int32_t* max_response, int32_t* timeout) {
    if (!prompt || !length || *length == 0) return kEodNoLengthPlace;
    const size_t capacity = *length;
    // The prompt buffer is loaded with the message for the step about to run, so an early return
    // leaves a fitting text for the user. The same is done again before the transfer and before
    // the reply is read.
    put_text(prompt, capacity, "Bad realm handle.");
    Message request, reply;
    if (int status = start_request(session, request)) return status;
    put_text(prompt, capacity, "Network error.");
    if (int status = add_fields(request.p, fields)) return status;
    int32_t status = 0;
    const int result = AdmTransact(session, number, request.p, &reply.p);
    request.reset();
    if (result) return result;
    put_text(prompt, capacity, "Invalid packet from server.");
    if (int r = EodGetInt(reply.p, "adm_ret_status", &status)) return r;
    // AdmAdminLogin passes null and skips this field. For a response the reply must carry it,
    // whatever its status.
    if (done)
        if (int r = EodGetBool(reply.p, "auth_done_fld", done)) return r;
    // These fields are read only from a reply with status 0. Outputs the caller left null go to
    // scratch, so a missing field is an error either way.
    if (status == 0) {
        int32_t scratch = 0;
        if (int r = EodGetBool(reply.p, "auth_no_echo_fld", no_echo ? no_echo : &scratch)) return r;
        if (int r = EodGetInt(reply.p, "auth_max_resp_fld", max_response ? max_response : &scratch))
            return r;
        if (int r = EodGetInt(reply.p, "auth_timeout_fld", timeout ? timeout : &scratch)) return r;
    }
    // The text is read whatever the status, so a reply without it fails even when the server
    // refuses.
    size_t got = capacity;
    if (int r = EodGetString(reply.p, "auth_challenge_fld", prompt, &got)) return r;
    reply.reset();
    // Raw mode covers only status 0; the text of any other status is still translated.
    if (g_raw_prompts && status == 0) {
        *length = got;
        return 0;
    }
    // prompt is both the source and the output of the translation, so the coded text is copied
    // aside first.
    char coded[kCpTextSize] = {};
    put_text(coded, sizeof coded, prompt);
    int translated = 0;
    // Text that does not fit coded with its terminator would be translated cut short, so it is
    // treated as untranslatable. The capacity is limited to INT32_MAX because CpTranslate takes an
    // int.
    if (std::strlen(prompt) >= sizeof coded ||
        CpTranslate(prompt, int(std::min<size_t>(capacity, INT32_MAX)), &translated, coded) != 0) {
        static const char kCannot[] = "Cannot convert prompt returned by server";
        put_text(prompt, capacity, kCannot);
        *length = sizeof kCannot;
        return kAdmPromptNotTranslated;
    }
    *length = size_t(translated) + 1;
    return status;
}

}  // namespace

void AdmSetRawPrompts(int32_t flag) { g_raw_prompts = flag; }
void AdmSetReplyTimeout(int32_t seconds) { g_reply_timeout = seconds; }

int AdmOpenRealm(ExternalObject** session) { return open_realm(session, 1, {}); }

int AdmOpenRealmVersioned(ExternalObject** session, int32_t major, int32_t minor,
                          int32_t patch_head, int32_t patch_reg) {
    return open_realm(session, 49,
                      {int_field("major_version", major), int_field("minor_version", minor),
                       int_field("patch_version_head", patch_head),
                       int_field("patch_version_reg", patch_reg)});
}

int AdmCloseRealm(ExternalObject* session) {
    Message request, reply;
    // If the session is no realm_sess or has no realm_handle, the call returns here and the
    // session is not freed.
    if (int status = start_request(session, request)) return status;
    // The server's answer is ignored: the link and the session go even when the request fails, so
    // the session pointer is dead once 0 is returned.
    AdmTransact(session, 2, request.p, &reply.p);
    AdmDisconnect(session);
    EodFree(session);
    return 0;
}

// Only hands the request to the transport and waits for no reply. The number is added to the
// caller's request object, which the caller still owns afterwards.
int AdmSend(ExternalObject* session, int32_t request_number, ExternalObject* request) {
    if (!session) return kAdmNotASession;
    if (!request) return kEodNoObject;
    if (int status = EodAddInt(request, "adm_req_type", request_number)) return status;
    int32_t socket = 0, context = 0;
    // The socket is only checked to be there; the link is found through ssl_context. An id already
    // released is reported with the same code as a missing field.
    if (EodGetInt(session, "socket", &socket) || EodGetInt(session, "ssl_context", &context))
        return kAdmNoRealmHandle;
    AdmLink* link = AdmFindLink(context);
    if (!link) return kAdmNoRealmHandle;
    return NmlSendOver(link->transport(), request) == 0 ? 0 : kAdmSendFailed;
}

// Sends, then waits for one answer under the current reply timeout. The request stays the caller's
// to free, on success and on failure.
int AdmTransact(ExternalObject* session, int32_t request_number, ExternalObject* request,
                ExternalObject** reply) {
    if (!reply) return kEodNoOutObject;
    *reply = nullptr;
    if (int status = AdmSend(session, request_number, request)) return status;
    int32_t context = 0;
    // Results are not checked again, because AdmSend has just found the field and the link.
    EodGetInt(session, "ssl_context", &context);
    AdmLink* link = AdmFindLink(context);
    if (NmlReceiveOver(link->transport(), reply, g_reply_timeout) != 0) {
        // The stream is out of step now: a late reply would be read as the answer to the next
        // request. The connection is shut, so later requests fail at once.
        link->close();
        // The closed link stays registered, so AdmDisconnect still has to release it.
        return kAdmReceiveFailed;
    }
    return 0;
}

int AdmQueryInt(ExternalObject* session, int32_t request_number, int32_t value,
                const char* field_name, ExternalObject** reply, int32_t* status) {
    if (!reply || !status) return kEodNoOutObject;
    *reply = nullptr;
    Message request, answer;
    if (int r = start_request(session, request)) return r;
    if (field_name)
        if (int r = EodAddInt(request.p, field_name, value)) return r;
    // A reply with a non-zero status is handed over too, so the caller must test *status before
    // reading results and must free the reply in both cases.
    if (int r = exchange(session, request_number, request, answer, status)) return r;
    *reply = answer.p;
    // Ownership has passed to the caller; without this line the destructor would free the object
    // just handed out.
    answer.p = nullptr;
    return 0;
}

int AdmTransactObject(ExternalObject* session, int32_t request_number, ExternalObject* request,
                      ExternalObject* object, const char* nested_name, const char* field_name) {
    // Takes over the request: it is freed here when object cannot be added, and by owned on every
    // later path. object stays the caller's.
    if (int status = NmlAddObject(request, object)) {
        NmlFree(request);
        return status;
    }
    Message owned, reply, nested;
    owned.p = request;
    int32_t status = 0;
    if (int r = exchange(session, request_number, owned, reply, &status)) return r;
    if (status) return status;
    if (int r = NmlGetObject(reply.p, nested_name, &nested.p)) return r;
    // The old field is removed first so that the copy takes its place; the result is ignored since
    // the field may not be there yet.
    EodDeleteField(object, field_name);
    return EodCopyField(object, field_name, nested.p);
}

int AdmGetErrorText(ExternalObject* session, int32_t code, char* text, size_t* length) {
    if (!text || !length || *length == 0) return kEodNoLengthPlace;
    // The fallback text is written before any work, so the caller has something to show whatever
    // fails early. It is at most 34 + 11 = 45 characters long and fits the 64 bytes.
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "Admin agent API failed with error %d", code);
    put_text(text, *length, fallback);
    *length = std::strlen(text);
    Message request, reply;
    if (int status = start_request(session, request)) return status;
    if (int status = EodAddInt(request.p, "realm_err_status_fld", code)) return status;
    const int result = AdmTransact(session, 17, request.p, &reply.p);
    request.reset();
    if (result) return result;
    return EodGetString(reply.p, "adm_err_string", text, length);
}

// These getters differ only in request number, field name and field kind. The result may be a
// local code or the server's status, and the value counts only when it is 0.
int AdmGetCurrentUct(ExternalObject* s, int32_t* v) { return int_query(s, 7, "current_uct_fld", v); }
int AdmGetQvconfVersion(ExternalObject* s, int32_t* v) {
    return int_query(s, 14, "qvconf_version_fld", v);
}
int AdmGetClientTimeOut(ExternalObject* s, int32_t* v) {
    return int_query(s, 15, "client_time_out_fld", v);
}
int AdmGetClientNumRetries(ExternalObject* s, int32_t* v) {
    return int_query(s, 16, "client_num_retries_fld", v);
}
int AdmGetAuthUdpPort(ExternalObject* s, int32_t* v) { return int_query(s, 19, "auth_udp_port_fld", v); }
int AdmGetLookupByName(ExternalObject* s, int32_t* v) {
    return int_query(s, 21, "lookup_by_name_fld", v, true);
}
int AdmGetNetProto(ExternalObject* s, int32_t* v) { return int_query(s, 45, "net_proto_fld", v); }
int AdmGetAuthProto(ExternalObject* s, int32_t* v) { return int_query(s, 44, "auth_proto_fld", v); }

int AdmGetAuthUdpService(ExternalObject* session, char* service, size_t* length) {
    return query_value(session, 20, 0, nullptr, [&](ExternalObject* reply) {
        return EodGetString(reply, "auth_udp_service_fld", service, length);
    });
}

int AdmGetAuthServerName(ExternalObject* session, int32_t number, char* name, size_t* length) {
    return query_value(session, 17, number, "auth_server_number_fld", [&](ExternalObject* reply) {
        return EodGetString(reply, "auth_server_name_fld", name, length);
    });
}

int AdmGetAuthServerAddress(ExternalObject* session, int32_t number, uint8_t* address,
                            size_t* length) {
    return query_value(session, 18, number, "auth_server_number_fld", [&](ExternalObject* reply) {
        return EodGetBytes(reply, "auth_server_ip_addr_fld", address, length);
    });
}

int AdmAddAgentHost(ExternalObject* session, const char* host_name, size_t host_name_length,
                    const char* address, size_t address_length, int32_t open_to_all,
                    int32_t encrypt_type) {
    // The lengths are explicit, so the inputs need no terminator. With a null pointer the length
    // is forced to 0, because a larger one would read past the empty literal.
    const std::string name(host_name ? host_name : "", host_name ? host_name_length : 0);
    const std::string where(address ? address : "", address ? address_length : 0);
    return status_request(session, 46,
                          {text_field("client_name_fld", name.c_str()),
                           text_field("client_address_fld", where.c_str()),
                           int_field("open_to_all_fld", open_to_all),
                           int_field("cli_encrypt_type_fld", encrypt_type)});
}

// authenticator must point to kAdmAuthenticatorSize readable bytes: the array size in the
// parameter list is not enforced by the language.
int AdmUpdateAgentHost(ExternalObject* session, int32_t current_time,
                       const uint8_t authenticator[kAdmAuthenticatorSize], const char* host_name,
                       size_t host_name_length, const char* address, size_t address_length) {
    const std::string name(host_name ? host_name : "", host_name ? host_name_length : 0);
    const std::string where(address ? address : "", address ? address_length : 0);
    return status_request(session, 47,
                          {int_field("current_time_fld", current_time),
                           bytes_field("cli_authenticator_fld", authenticator, kAdmAuthenticatorSize),
                           text_field("client_name_fld", name.c_str()),
                           text_field("client_address_fld", where.c_str())});
}

int AdmAdminLogin(ExternalObject* session, const char* login, char* prompt, size_t* length,
                  int32_t* no_echo, int32_t* max_response, int32_t* timeout) {
    return admin_login(session, 39, {text_field("admin_login_fld", login)}, prompt, length,
                       nullptr, no_echo, max_response, timeout);
}

int AdmAdminRespondEx(ExternalObject* session, const char* response, int32_t method,
                      int32_t change_trusted, char* prompt, size_t* length, int32_t* done,
                      int32_t* no_echo, int32_t* max_response, int32_t* timeout) {
    // Gives auth_done_fld somewhere to go when the caller does not want it, so the reply is
    // checked for it either way.
    int32_t scratch = 0;
    return admin_login(session, 40,
                       {text_field("auth_response_fld", response),
                        int_field("auth_method_fld", method),
                        int_field("auth_change_trusted_fld", change_trusted)},
                       prompt, length, done ? done : &scratch, no_echo, max_response, timeout);
}

int AdmAdminRespond(ExternalObject* session, const char* response, char* prompt, size_t* length,
                    int32_t* done, int32_t* no_echo, int32_t* max_response, int32_t* timeout) {
    if (!prompt || !length || *length == 0) return kEodNoLengthPlace;
    put_text(prompt, *length, "Bad realm handle.");
    if (int status = check_session(session, nullptr)) return status;
    return AdmAdminRespondEx(session, response, 0, 1, prompt, length, done, no_echo, max_response,
                             timeout);
}

int AdmRequest41(ExternalObject* session) { return status_request(session, 41, {}); }

int AdmGetServerCredentials(ExternalObject* session, uint8_t* key, size_t* key_length,
                            uint8_t* cert, size_t* cert_length, uint8_t* root,
                            size_t* root_length) {
    Message reply;
    int32_t status = 0;
    if (int r = AdmQueryInt(session, 48, 0, nullptr, &reply.p, &status)) return r;
    if (status) return status;
    // This certificate is not returned to the caller; it goes to radius.cer in the data directory.
    base::SecretBytes radius(kAdmRadiusCertSize);
    size_t radius_length = radius.size();
    // All four fields are fetched before any is judged, so the reply can be freed at one point.
    // The caller's buffers may thus be filled even when an error is returned for another field.
    const bool have_key = EodGetBytes(reply.p, "server_key_fld", key, key_length) == 0;
    const bool have_cert = EodGetBytes(reply.p, "server_cert_fld", cert, cert_length) == 0;
    const bool have_root = EodGetBytes(reply.p, "root_cert_fld", root, root_length) == 0;
    const bool have_radius =
        EodGetBytes(reply.p, "radius_cert_fld", radius.data(), &radius_length) == 0;
    reply.reset();
    if (!have_key) return kAdmNoServerKey;
    if (!have_cert) return kAdmNoServerCert;
    if (!have_root) return kAdmNoRootCert;
    // A certificate longer than the buffer would be written cut: refused instead.
    if (!have_radius || radius_length > radius.size()) return kAdmNoRadiusCert;

    char directory[1500] = {};
    // 1500 bytes hold any directory that can be set, since those are at most 1023 characters. An
    // empty one means the server layout's directory, as in AdmConnect.
    if (AdmGetDataDirectory(directory, sizeof directory) != 0) return kAdmNoRadiusCert;
    const std::string path =
        (directory[0] ? std::string(directory) : QVServerDataDir()) + "\\radius.cer";
    int error_number = 0;
    if (hostenroll::config::replace_file(path, {radius.data(), radius_length}, error_number) !=
        hostenroll::config::FileStatus::ok)
        return kAdmNoRadiusCert;
    return 0;
}

int AdmGetFailoverList(ExternalObject* session, FailoverList* list) {
    if (!list) return kEodNoOutObject;
    return query_value(session, 50, 0, nullptr, [&](ExternalObject* reply) {
        uint8_t bytes[kFailoverListSize] = {};
        size_t length = sizeof bytes;
        // Only a field of exactly 3044 bytes is decoded. The counts are left in network order, the
        // form AdmWriteFailoverFile expects.
        if (EodGetBytes(reply, "failover_fld", bytes, &length) != 0 || length != sizeof bytes)
            return int(kAdmNoFailoverField);
        return AdmFailoverFromBytes(bytes, list, false) ? 0 : int(kAdmNoFailoverField);
    });
}

int AdmLogToServer(ExternalObject* session, int32_t message, const char* login, const char* user,
                   const char* token, const char* group, const char* site, const char* agent_host,
                   const char* server, const char* error) {
    // Only the session's type is checked: this request carries no realm_handle.
    if (int status = check_session(session, nullptr)) return status;
    Message request;
    if (int status = EodCreate(&request.p, kRequestType)) return status;
    if (int status = add_fields(request.p, {int_field("msg_sl_fld", message),
                                            text_field("login_sl_fld", login)}))
        return status;
    const struct {
        const char* name;
        const char* text;
    } optional[] = {{"auser_sl_fld", user},  {"token_sl_fld", token},      {"group_sl_fld", group},
                    {"site_sl_fld", site},   {"ahost_sl_fld", agent_host}, {"server_sl_fld", server},
                    {"err_sl_fld", error}};
    for (const auto& o : optional) {
        // Null and empty texts are left out of the message, whereas the login is sent even when
        // empty.
        if (!o.text || !*o.text) continue;
        if (int status = EodAddString(request.p, o.name, o.text)) return status;
    }
    // No reply is read, so 0 means that the message was sent, not that the server accepted it.
    return AdmSend(session, 500, request.p);
}

int AdmCheckUserResponse(ExternalObject* session, const char* login, const char* response) {
    return status_request(session, 51, {text_field("user_login_fld", login),
                                        text_field("auth_response_fld", response)});
}

int AdmSendTokenSeed(ExternalObject* session, const char* login, const char* token, int32_t type,
                     int32_t size_bits, const uint8_t* seed, char* serial, size_t* serial_length) {
    // Bits become whole bytes: 128 gives 16, and 0 or less gives 0. A null seed is accepted only
    // with length 0, and otherwise refused before anything is sent.
    const size_t seed_length = size_bits > 0 ? size_t(size_bits) / 8 : 0;
    if (seed_length && !seed) return kEodNoObject;
    Message reply;
    if (int status = request_reply(session, 52,
                                   {text_field("user_login_fld", login),
                                    text_field("token_ssgp", token), int_field("type_ssgp", type),
                                    int_field("size_ssgp", size_bits),
                                    bytes_field("seed_ssgp", seed, seed_length)},
                                   reply))
        return status;
    // Only ever lowers the capacity. The serial comes back under the field name the token went out
    // in.
    if (serial_length) *serial_length = std::min(*serial_length, kAdmTokenSerialSize);
    return EodGetString(reply.p, "token_ssgp", serial, serial_length);
}

int AdmSendTokenHash(ExternalObject* session, const char* token, int32_t size_bits,
                     int32_t hash_length, const uint8_t* hash, uint8_t* hash_out,
                     size_t* hash_out_length) {
    // The input length comes from hash_length and the output limit from size_bits: with
    // hash_length 20 and size_bits 128, 20 bytes go out and at most 16 are asked for from the
    // reply.
    const size_t in_length = hash_length > 0 ? size_t(hash_length) : 0;
    if (in_length && !hash) return kEodNoObject;
    Message reply;
    if (int status = request_reply(session, 53,
                                   {text_field("token_ssgp", token), int_field("size_ssgp", size_bits),
                                    int_field("hlen_ssgp", hash_length),
                                    bytes_field("hash_ssgp", hash, in_length)},
                                   reply))
        return status;
    const size_t out_size = size_bits > 0 ? size_t(size_bits) / 8 : 0;
    if (hash_out_length) *hash_out_length = std::min(*hash_out_length, out_size);
    return EodGetBytes(reply.p, "hash_ssgp", hash_out, hash_out_length);
}

int AdmSetDirectoryBind(ExternalObject* session, int32_t active_directory, const char* host,
                        int32_t port, const char* user, const char* password, int32_t use_ssl) {
    return status_request(session, 510,
                          {flag_field("bind_ad_fld", active_directory),
                           text_field("bind_host_fld", host), int_field("bind_port_fld", port),
                           text_field("bind_user_fld", user), text_field("bind_pwd_fld", password),
                           flag_field("bind_ssl_fld", use_ssl)});
}

int AdmQueryNameService(ExternalObject* session, int32_t priority, uint16_t port,
                        const char* name, const char* address, uint8_t* data, size_t* length) {
    Message reply;
    if (int status = request_reply(session, 451,
                                   {int_field("rrpr_fld", priority), int_field("rrpo_fld", port),
                                    text_field("rrnm_fld", name), text_field("rrip_fld", address)},
                                   reply))
        return status;
    if (length) *length = std::min(*length, kAdmNameServiceSize);
    return EodGetBytes(reply.p, "ns_data", data, length);
}

int AdmCollect(ExternalObject* session, int32_t type, int32_t* state, uint8_t** data,
               int32_t* size) {
    // *data and *size are cleared first, but *state is read for the request and changes only when
    // data is handed over.
    if (!state || !data || !size) return kEodNoOutObject;
    *data = nullptr;
    *size = 0;
    Message reply;
    if (int status = request_reply(session, 450,
                                   {int_field("col_type_fld", type), int_field("col_st_fld", *state)},
                                   reply))
        return status;
    int32_t col_size = 0;
    if (int r = EodGetInt(reply.p, "col_size_fld", &col_size)) return r;
    // Nothing collected: 0 is returned with null data, and *state keeps the value the caller
    // passed in.
    if (col_size == 0) return 0;
    // The size announced must be what the data field really holds.
    uint32_t field_type = 0;
    size_t held = 0;
    if (int r = EodGetFieldInfo(reply.p, "col_data_fld", &field_type, &held)) return r;
    // The sign is tested first because a negative size cast to size_t would become a huge number.
    if (col_size < 0 || size_t(col_size) != held) return kEodBadValue;
    // Allocated with malloc and owned by the caller after success, who releases it with free. Each
    // failure from here on frees it first.
    auto* block = static_cast<uint8_t*>(std::malloc(held));
    if (!block) return kEodNoMemory;
    size_t length = held;
    int32_t new_state = 0;
    if (int r = EodGetBytes(reply.p, "col_data_fld", block, &length)) {
        std::free(block);
        return r;
    }
    // The new state is read before any output is set, so a reply without it leaves the caller with
    // null data and the old state.
    if (int r = EodGetInt(reply.p, "col_st_fld", &new_state)) {
        std::free(block);
        return r;
    }
    *data = block;
    *size = col_size;
    *state = new_state;
    return 0;
}
