// The admin session and its request catalogue: the client side of the administration protocol.
// A session is a "realm_sess" ExternalObject; every request and reply is a TOLV_ADM_SRV object
// carried by the message layer over the session's TLS connection. A request lists realm_handle
// first (client_name for requests 1 and 49, neither for 500), then its own fields in catalogue
// order, and adm_req_type last.
//
// Every operation returns 0, a server status (a non-zero adm_ret_status, unchanged), a 21xxx code
// of the client (AdmSessionStatus, AdmConnectionStatus), or a 16xxx/17xxx code of the layers below.
// Text and byte results go to a caller buffer whose in/out length is the capacity going in and the
// field's full length coming out (a longer value is cut to the capacity).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostenroll/admin/admin_connection.h"
#include "hostenroll/eod/external_object.h"

inline constexpr size_t kAdmAuthenticatorSize = 16;
inline constexpr size_t kAdmRadiusCertSize = 8000;
inline constexpr size_t kAdmTokenSerialSize = 13;
inline constexpr size_t kAdmNameServiceSize = 512;
// The longest wait for a reply (the server is expected to answer at once; a silent one must not
// hold the agent for ever).
inline constexpr int32_t kAdmReplyTimeoutSeconds = 120;

enum AdmSessionStatus : int {
    kAdmNotASession = 21003,          // the object is not a realm_sess
    kAdmNoRealmHandle = 21022,        // no realm_handle, socket or ssl_context in the session
    kAdmSendFailed = 21033,
    kAdmReceiveFailed = 21034,
    kAdmOldClientAccepted = 21052,    // AdmOpenRealmVersioned: the session is open all the same
    kAdmNoServerKey = 21053,
    kAdmNoRootCert = 21054,
    kAdmNoFailoverField = 21055,      // missing, or not a well-formed 3044-byte list
    kAdmNoServerCert = 21056,
    kAdmNoRadiusCert = 21065,         // missing, too long, or radius.cer not written
    kAdmPromptNotTranslated = 10117,  // the login challenge is not a valid coded prompt
};

// Session and transaction.
// Creates the session, connects it and sends request 1; on any failure no session is returned.
int AdmOpenRealm(ExternalObject** session);
// Request 49 with the client's version; a server status 21052 leaves the session open and is
// returned.
int AdmOpenRealmVersioned(ExternalObject** session, int32_t major, int32_t minor,
                          int32_t patch_head, int32_t patch_reg);
// Sends request 2, closes the connection and frees the session; 0 even when the request fails.
int AdmCloseRealm(ExternalObject* session);
// Adds adm_req_type, sends the request and waits (at most the reply time-out) for one reply.
int AdmTransact(ExternalObject* session, int32_t request_number, ExternalObject* request,
                ExternalObject** reply);
int AdmSend(ExternalObject* session, int32_t request_number, ExternalObject* request);
// A request holding realm_handle and one int field (none when field_name is null); the reply and
// its adm_ret_status. The caller frees the reply.
int AdmQueryInt(ExternalObject* session, int32_t request_number, int32_t value,
                const char* field_name, ExternalObject** reply, int32_t* status);
// Nests object into the request; on status 0 replaces object's field `field_name` by the field of
// the same name in the reply's nested object `nested_name`.
int AdmTransactObject(ExternalObject* session, int32_t request_number, ExternalObject* request,
                      ExternalObject* object, const char* nested_name, const char* field_name);
// Non-zero: the admin login returns a successful challenge in its coded form.
void AdmSetRawPrompts(int32_t flag);
// The reply time-out in seconds (kAdmReplyTimeoutSeconds until set).
void AdmSetReplyTimeout(int32_t seconds);

// Catalogue.
int AdmGetErrorText(ExternalObject* session, int32_t code, char* text, size_t* length);  // 17
int AdmGetCurrentUct(ExternalObject* session, int32_t* uct);                            // 7
int AdmGetQvconfVersion(ExternalObject* session, int32_t* version);                     // 14
int AdmGetClientTimeOut(ExternalObject* session, int32_t* timeout);                     // 15
int AdmGetClientNumRetries(ExternalObject* session, int32_t* retries);                  // 16
int AdmGetAuthServerName(ExternalObject* session, int32_t number, char* name,
                         size_t* length);                                               // 17
int AdmGetAuthServerAddress(ExternalObject* session, int32_t number, uint8_t* address,
                            size_t* length);                                            // 18
int AdmGetAuthUdpPort(ExternalObject* session, int32_t* port);                          // 19
int AdmGetAuthUdpService(ExternalObject* session, char* service, size_t* length);       // 20
int AdmGetLookupByName(ExternalObject* session, int32_t* lookup_by_name);               // 21
int AdmGetNetProto(ExternalObject* session, int32_t* proto);                            // 45
int AdmGetAuthProto(ExternalObject* session, int32_t* proto);                           // 44

// Request 46: adds this agent host (open_to_all_fld, cli_encrypt_type_fld); the server's status.
int AdmAddAgentHost(ExternalObject* session, const char* host_name, size_t host_name_length,
                    const char* address, size_t address_length, int32_t open_to_all,
                    int32_t encrypt_type);
// Request 47: updates the registration of a host that proves it holds the node secret with the
// authenticator made for current_time; the server's status.
int AdmUpdateAgentHost(ExternalObject* session, int32_t current_time,
                       const uint8_t authenticator[kAdmAuthenticatorSize], const char* host_name,
                       size_t host_name_length, const char* address, size_t address_length);

// The admin login (39) and its responses (40). The prompt buffer always ends up holding a text for
// the user; the challenge is translated from its coded form unless raw prompts are on.
int AdmAdminLogin(ExternalObject* session, const char* login, char* prompt, size_t* length,
                  int32_t* no_echo, int32_t* max_response, int32_t* timeout);
int AdmAdminRespondEx(ExternalObject* session, const char* response, int32_t method,
                      int32_t change_trusted, char* prompt, size_t* length, int32_t* done,
                      int32_t* no_echo, int32_t* max_response, int32_t* timeout);
int AdmAdminRespond(ExternalObject* session, const char* response, char* prompt, size_t* length,
                    int32_t* done, int32_t* no_echo, int32_t* max_response, int32_t* timeout);
int AdmRequest41(ExternalObject* session);                                               // 41

// Request 48: the server key and certificate and the root certificate into the caller's buffers;
// the radius certificate into radius.cer in the data directory.
int AdmGetServerCredentials(ExternalObject* session, uint8_t* key, size_t* key_length,
                            uint8_t* cert, size_t* cert_length, uint8_t* root,
                            size_t* root_length);
// Request 50: the server's failover list as received (network byte order).
int AdmGetFailoverList(ExternalObject* session, FailoverList* list);
// Request 500: sent without realm_handle and without the empty texts; no reply is awaited.
int AdmLogToServer(ExternalObject* session, int32_t message, const char* login, const char* user,
                   const char* token, const char* group, const char* site, const char* agent_host,
                   const char* server, const char* error);
int AdmCheckUserResponse(ExternalObject* session, const char* login, const char* response);  // 51
// Request 52: seed of size_bits / 8 bytes; the token's serial text comes back (13 bytes).
int AdmSendTokenSeed(ExternalObject* session, const char* login, const char* token, int32_t type,
                     int32_t size_bits, const uint8_t* seed, char* serial, size_t* serial_length);
// Request 53: hash of hash_length bytes; the answer into hash_out (size_bits / 8 bytes).
int AdmSendTokenHash(ExternalObject* session, const char* token, int32_t size_bits,
                     int32_t hash_length, const uint8_t* hash, uint8_t* hash_out,
                     size_t* hash_out_length);
int AdmSetDirectoryBind(ExternalObject* session, int32_t active_directory, const char* host,
                        int32_t port, const char* user, const char* password,
                        int32_t use_ssl);                                                 // 510
// Request 451: ns_data into a caller buffer of 512 bytes.
int AdmQueryNameService(ExternalObject* session, int32_t priority, uint16_t port,
                        const char* name, const char* address, uint8_t* data, size_t* length);
// Request 450: with a non-zero col_size_fld, *data is a new block of *size bytes (the caller
// frees it with std::free) and *state the new state; else *data is null.
int AdmCollect(ExternalObject* session, int32_t type, int32_t* state, uint8_t** data,
               int32_t* size);
