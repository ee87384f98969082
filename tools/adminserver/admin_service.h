// The admin test server's answers: one TOLV_ADM_SRV request in, its reply out (none for request
// 500), from the server's state, and the one log line that tells what was asked and answered.
#pragma once

#include <cstdint>
#include <string>

#include "hostenroll/eod/external_object.h"
#include "tools/adminserver/admin_state.h"

namespace adminserver {

// Statuses of this server where the protocol leaves the choice to the server.
inline constexpr int32_t kStatusUnknownRequest = 21002;
inline constexpr int32_t kStatusHostNameTooLong = 21014;   // longer than 48 characters
inline constexpr int32_t kStatusHostExists = 21015;
inline constexpr int32_t kStatusHostNotFound = 21020;
inline constexpr int32_t kStatusBadAuthenticator = 21041;  // or the host has no node secret
inline constexpr int32_t kStatusNoSuchAuthServer = 21042;
inline constexpr size_t kMaxHostName = 48;

struct Answer {
    ExternalObject* reply = nullptr;  // owned by the caller; null for request 500
    int32_t number = 0;                // the request number
    int32_t status = 0;                // the status answered
    bool state_changed = false;        // hosts were added or updated
    std::string log_line;              // "request 46 (client_name_fld "x") ... -> status 0"
};

// Answers one request. The state is updated for requests 46 and 47; `directory` is the data
// folder of the credential files. Secrets (node secrets, byte values, passwords, responses)
// never reach the log line.
Answer answer_request(ExternalObject* request, AdminState& state, const std::string& directory,
                      int32_t& next_realm_handle);

}  // namespace adminserver
