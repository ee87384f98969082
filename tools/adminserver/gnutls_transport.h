// The message layer's transport over a GnuTLS session on a socket: the admin test server's back end
// and the tests' GnuTLS clients use it. It does not own the session or the socket.
#pragma once

#include <gnutls/gnutls.h>

#include "hostenroll/nml/transport.h"

namespace adminserver {

class GnutlsTransport final : public NmlTransport {
public:
    GnutlsTransport(gnutls_session_t session, int socket) : session_(session), socket_(socket) {}

    bool send_all(const uint8_t* data, size_t size) override;
    Io receive_some(uint8_t* buffer, size_t max, size_t* got) override;
    // Records GnuTLS has already decrypted count as ready without looking at the socket.
    Wait wait_readable(int32_t timeout_ms) override;
    int read_failure() const override;
    size_t max_read() const override;

private:
    gnutls_session_t session_;
    int socket_;
};

}  // namespace adminserver
