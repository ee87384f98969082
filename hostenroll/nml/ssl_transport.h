// The message layer over a TLS connection of the TLS layer (transport kind 2): the framing of
// message_layer.h runs unchanged over SslRead and SslWrite, and the socket under the connection is
// used only to wait for data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostenroll/nml/message_layer.h"
#include "hostenroll/nml/transport.h"

struct SSL;

class NmlSslTransport final : public NmlTransport {
public:
    // After a malformed prefix byte, the longest wait for the one further read that tells a peer's
    // close from a malformed prefix.
    static constexpr int32_t kBadPrefixWaitMs = 1000;
    // The most bytes one TLS read asks for.
    static constexpr size_t kMaxRead = 0x7FFF;

    NmlSslTransport(SSL* ssl, NmlSocket socket) : ssl_(ssl), socket_(socket) {}

    bool send_all(const uint8_t* data, size_t size) override;
    Io receive_some(uint8_t* buffer, size_t max, size_t* got) override;
    // Bytes the connection has already decrypted count as ready without looking at the socket.
    Wait wait_readable(int32_t timeout_ms) override;
    int read_failure() const override;
    size_t max_read() const override;
    bool peer_closed_after_bad_prefix() override;
    // The TLS read of a whole record waits on the socket for every piece of it: the deadline
    // bounds those waits.
    void bound_reads(std::chrono::steady_clock::time_point deadline) override;

private:
    SSL* ssl_;
    NmlSocket socket_;
};

// The message layer's forms for a TLS connection and the socket under it.
inline int NmlSendSsl(SSL* ssl, NmlSocket socket, const ExternalObject* object) {
    NmlSslTransport tls(ssl, socket);
    return NmlSend(kNmlKindTls, &tls, socket, object);
}
inline int NmlReceiveStepSsl(SSL* ssl, NmlSocket socket, ExternalObject** out,
                             NmlReceiveState* state) {
    NmlSslTransport tls(ssl, socket);
    return NmlReceiveRaw(kNmlKindTls, &tls, socket, out, state);
}
inline int NmlReceiveSsl(SSL* ssl, NmlSocket socket, ExternalObject** out,
                         int32_t timeout_seconds) {
    NmlSslTransport tls(ssl, socket);
    return NmlReceive(kNmlKindTls, &tls, socket, out, timeout_seconds);
}
