// The admin session and its request catalogue: the client side of the administration protocol.
// A session is a "realm_sess" ExternalObject; every request and reply is a TOLV_ADM_SRV object
// carried by the message layer over the session's TLS connection.
//
// Every operation returns 0, a server status (a non-zero adm_ret_status, unchanged), a 21xxx code
// of the client, or a 16xxx/17xxx code of the layers below. Text results go to a caller buffer
// whose in/out length is the capacity going in and the field's full length coming out.
//
// Only the operations that hostenroll's road calls are declared so far; the admin session component
// implements them and adds the rest of the catalogue here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostenroll/admin/admin_connection.h"
#include "hostenroll/eod/external_object.h"

inline constexpr size_t kAdmAuthenticatorSize = 16;

// Creates the session, connects it and sends request 1; on any failure no session is returned.
int AdmOpenRealm(ExternalObject** session);
// Sends request 2, closes the connection and frees the session; 0 even when the request fails.
int AdmCloseRealm(ExternalObject* session);

// Request 50: the server's failover list as received (network byte order).
int AdmGetFailoverList(ExternalObject* session, FailoverList* list);

// The five volatile values of qvconf.rec: requests 16, 15, 21, 19 and 20.
int AdmGetClientNumRetries(ExternalObject* session, int32_t* retries);
int AdmGetClientTimeOut(ExternalObject* session, int32_t* timeout);
int AdmGetLookupByName(ExternalObject* session, int32_t* lookup_by_name);
int AdmGetAuthUdpPort(ExternalObject* session, int32_t* port);
int AdmGetAuthUdpService(ExternalObject* session, char* service, size_t* length);

// Request 46: adds this agent host (open_to_all_fld, cli_encrypt_type_fld); the server's status.
int AdmAddAgentHost(ExternalObject* session, const char* host_name, size_t host_name_length,
                    const char* address, size_t address_length, int32_t open_to_all,
                    int32_t encrypt_type);
// Request 47: updates the registration of a host that proves it holds the node secret with the
// authenticator made for current_time; the server's status.
int AdmUpdateAgentHost(ExternalObject* session, int32_t current_time,
                       const uint8_t authenticator[kAdmAuthenticatorSize], const char* host_name,
                       size_t host_name_length, const char* address, size_t address_length);
