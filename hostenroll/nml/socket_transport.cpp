// The plain-socket transport: the only place where the message layer calls the socket functions.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>

#include "hostenroll/nml/message_layer.h"
#include "hostenroll/nml/transport.h"

// Any negative time-out becomes -1, which waits without limit. An interruption is handed back, not
// retried, so each caller decides: send_all polls again, while the receive functions stop with
// kNmlInterrupted.
NmlTransport::Wait NmlPollSocket(NmlSocket socket, short events, int32_t timeout_ms) {
    pollfd p{socket, events, 0};
    const int r = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0) {
        return errno == EINTR ? NmlTransport::Wait::kInterrupted : NmlTransport::Wait::kFailed;
    }
    if (r == 0) return NmlTransport::Wait::kNothing;
    // POLLNVAL means the descriptor is not open, so no later read could explain the failure.
    if (p.revents & POLLNVAL) return NmlTransport::Wait::kFailed;
    return NmlTransport::Wait::kReady;  // data, the peer's close or an error: a read will tell
}

// Loops because send may take only part of the data: if 4 of 10 bytes go out, the next call starts
// at the fifth with 6 left. The stall limit applies to each wait for buffer space, not to the
// whole send, and starts afresh after an interrupted wait.
bool NmlSocketTransport::send_all(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Wait w;
            do w = NmlPollSocket(socket_, POLLOUT, kSendStallSeconds * 1000);
            while (w == Wait::kInterrupted);
            if (w == Wait::kReady) continue;
        }
        return false;
    }
    return true;
}

// Sets got only together with kDone. max must be above 0, since a zero-length recv on a stream
// returns 0 and would be taken for the peer's close.
NmlTransport::Io NmlSocketTransport::receive_some(uint8_t* buffer, size_t max, size_t* got) {
    for (;;) {
        const ssize_t n = ::recv(socket_, buffer, max, 0);
        if (n > 0) {
            *got = size_t(n);
            return Io::kDone;
        }
        if (n == 0) return Io::kClosed;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Io::kWouldBlock : Io::kFailed;
    }
}

NmlTransport::Wait NmlSocketTransport::wait_readable(int32_t timeout_ms) {
    return NmlPollSocket(socket_, POLLIN, timeout_ms);
}

int NmlSocketTransport::read_failure() const { return kNmlSocketReadFailed; }

// Sets no cap of its own, so the remaining text and the message layer's piece size decide each
// read.
size_t NmlSocketTransport::max_read() const { return SIZE_MAX; }
