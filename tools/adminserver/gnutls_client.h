// A GnuTLS client of the admin protocol, for the tests of the admin test server and the benchmark
// that sets hostenroll's road beside the same exchange made with GnuTLS.
#pragma once

#include <gnutls/gnutls.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hostenroll/eod/external_object.h"
#include "tools/adminserver/gnutls_transport.h"

namespace adminserver {

// TLS 1.0 with the agent's suites.
inline constexpr const char* kAgentLikePriority =
    "NONE:+VERS-TLS1.0:+3DES-CBC:+ARCFOUR-128:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL";

class GnutlsAdminClient {
public:
    GnutlsAdminClient() = default;
    GnutlsAdminClient(const GnutlsAdminClient&) = delete;
    GnutlsAdminClient& operator=(const GnutlsAdminClient&) = delete;
    ~GnutlsAdminClient() { close(); }

    // Connects to address:port (IPv4 text) and shakes hands; true when the server's certificate
    // is exactly expected_der.
    bool connect(const char* address, uint16_t port, const std::string& expected_der,
                 const char* priority = kAgentLikePriority);
    // Sends the request given as text; the reply, or null when none came within wait_seconds.
    // The caller frees the reply.
    ExternalObject* ask(const std::string& request_text, int32_t wait_seconds = 5);
    // The adm_ret_status of the reply, or -1 when there is none.
    int32_t status_of(const std::string& request_text);
    void close();

private:
    int socket_ = -1;
    gnutls_session_t session_ = nullptr;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    std::unique_ptr<GnutlsTransport> transport_;
};

}  // namespace adminserver
