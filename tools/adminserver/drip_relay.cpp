// The relay of the admin test server's slow peer.
#include "tools/adminserver/drip_relay.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "hostenroll/nml/transport.h"

namespace adminserver {

namespace {

constexpr size_t kPiece = 16384;

// Hands every byte to the socket (never raising SIGPIPE).
bool send_all(int s, const char* data, size_t size) {
    return NmlSocketTransport(s).send_all(reinterpret_cast<const uint8_t*>(data), size);
}

}  // namespace

DripRelay::DripRelay(int agent_socket, std::chrono::milliseconds interval, bool dripping)
    : agent_socket_(agent_socket), interval_(interval), dripping_(dripping) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    backend_socket_ = pair[0];
    relay_socket_ = pair[1];
    inbound_ = std::thread(&DripRelay::to_backend, this);
    outbound_ = std::thread(&DripRelay::to_agent, this);
}

void DripRelay::stop() {
    if (backend_socket_ < 0) return;
    stopping_ = true;
    ::shutdown(backend_socket_, SHUT_RDWR);
    ::shutdown(agent_socket_, SHUT_RD);
    inbound_.join();
    outbound_.join();
    ::close(backend_socket_);
    ::close(relay_socket_);
    backend_socket_ = relay_socket_ = -1;
}

void DripRelay::to_backend() {
    char piece[kPiece];
    while (!stopping_) {
        const ssize_t n = ::recv(agent_socket_, piece, sizeof piece, 0);
        // The accepted socket's receive bound only means the agent is quiet.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0 || !send_all(relay_socket_, piece, size_t(n))) break;
    }
    ::shutdown(relay_socket_, SHUT_WR);  // the back end sees the agent's end
}

void DripRelay::to_agent() {
    char piece[kPiece];
    for (bool open = true; open;) {
        const ssize_t n = ::recv(relay_socket_, piece, dripping_ ? 1 : sizeof piece, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Dripping may have begun while the read waited: what it brought is dripped as well.
        const bool drip = dripping_;
        for (size_t at = 0, step = 0; at < size_t(n); at += step) {
            step = drip ? 1 : size_t(n) - at;
            if (drip) std::this_thread::sleep_for(interval_);
            if (stopping_ || !send_all(agent_socket_, piece + at, step)) {
                unsent_ += size_t(n) - at;
                open = false;
                break;
            }
            if (drip) dripped_ += step;
        }
    }
    int queued = 0;
    if (::ioctl(relay_socket_, FIONREAD, &queued) == 0 && queued > 0) unsent_ += size_t(queued);
    ::shutdown(relay_socket_, SHUT_RDWR);  // the back end's further writes fail
    ::shutdown(agent_socket_, SHUT_WR);
}

}  // namespace adminserver
