// The TLS transport of the message layer: SslRead and SslWrite of the TLS layer, with the socket
// under the connection used only to wait for data.
#include "hostenroll/nml/ssl_transport.h"

#include <poll.h>

#include <algorithm>

#include "hostenroll/tls/ssl_layer.h"

bool NmlSslTransport::send_all(const uint8_t* data, size_t size) {
    while (size > 0) {
        int32_t n = int32_t(std::min<size_t>(size, INT32_MAX));
        const int result_class = SslWrite(ssl_, data, &n);
        if (result_class == kSslResultDone) {
            data += n;
            size -= size_t(n);
            continue;
        }
        // The connection asks to wait: once, for as long as a stalled peer is given.
        short events = 0;
        if (result_class == kSslResultWantWrite) events = POLLOUT;
        if (result_class == kSslResultWantRead) events = POLLIN;
        if (!events || NmlPollSocket(socket_, events, kSslStallSeconds * 1000) != Wait::kReady) {
            return false;
        }
    }
    return true;
}

NmlTransport::Io NmlSslTransport::receive_some(uint8_t* buffer, size_t max, size_t* got) {
    int32_t n = int32_t(std::min(max, kMaxRead));
    switch (SslRead(ssl_, buffer, &n)) {
        case kSslResultDone:
            *got = size_t(n);
            return Io::kDone;
        case kSslResultWantRead:
            return Io::kWouldBlock;
        case kSslResultPeerClosed:
            return Io::kClosed;
        default:
            return Io::kFailed;
    }
}

NmlTransport::Wait NmlSslTransport::wait_readable(int32_t timeout_ms) {
    // Bytes already decrypted would never show on the socket.
    if (SslPending(ssl_) > 0) return Wait::kReady;
    return NmlPollSocket(socket_, POLLIN, timeout_ms);
}

int NmlSslTransport::read_failure() const {
    return kNmlTlsReadFailed;
}

size_t NmlSslTransport::max_read() const {
    return kMaxRead;
}

bool NmlSslTransport::peer_closed_after_bad_prefix() {
    if (SslPending(ssl_) == 0 && NmlPollSocket(socket_, POLLIN, kBadPrefixWaitMs) != Wait::kReady) {
        return false;
    }
    uint8_t byte = 0;
    int32_t n = 1;
    return SslRead(ssl_, &byte, &n) == kSslResultPeerClosed;
}

void NmlSslTransport::bound_reads(std::chrono::steady_clock::time_point deadline) {
    SslSetDeadline(ssl_, deadline);
}
