// The TCP side of the TLS layer: the connection to the admin server with its time-out, the plain
// blocking connect of the server role, and the check whether a socket can still carry the close
// exchange.
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "hostenroll/host/host_names.h"
#include "hostenroll/host/sockets.h"
#include "hostenroll/tls/ssl_layer.h"

namespace {

std::atomic<int32_t> g_connect_timeout{2};

// Seconds the socket lingers on close to deliver what it still holds.
constexpr int kLingerSeconds = 10;
// SslSocketUsable: rounds of waiting, each of this many seconds, and tries of the peek.
constexpr int kUsableWaits = 2;
constexpr int kUsableWaitSeconds = 5;
constexpr int kUsablePeeks = 2;

// The first IPv4 address of the host's entry, in network order.
bool look_up(const char* host, uint32_t* address) {
    char error_cell[kQVErrorCellSize] = {};
    const hostent* entry = host ? QVGetHostByNameTS(error_cell, host) : nullptr;
    if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
        !entry->h_addr_list[0]) {
        return false;
    }
    std::memcpy(address, entry->h_addr_list[0], 4);
    return true;
}

sockaddr_in ipv4(uint32_t address, int32_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = address;
    return to;
}

}  // namespace

void SslSetConnectTimeout(int32_t seconds) {
    g_connect_timeout = seconds;
}

int SslTcpConnect(const char* host, int32_t port, SOCKET* out, uint32_t address, int by_name) {
    *out = INVALID_SOCKET;
    if (by_name && !look_up(host, &address)) return kSslHostNotFound;
    SOCKET s = QVSocket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kSslSocketSetupFailed;
    const linger lingering{1, kLingerSeconds};
    if (QVSetSockOpt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lingering),
                     sizeof lingering) != 0) {
        QVCloseSocket(&s);
        return kSslSocketSetupFailed;
    }
    // Non-blocking connect bounded by the time-out; a refused connection ends the wait at once
    // (its pending error is read), and the socket is back in blocking mode either way.
    const sockaddr_in to = ipv4(address, port);
    if (QVConnectWithTimeout(s, reinterpret_cast<const sockaddr*>(&to), sizeof to,
                             g_connect_timeout) != 0) {
        QVShutdown(s, SD_BOTH);
        QVCloseSocket(&s);
        return kSslConnectFailed;
    }
    *out = s;
    return kSslOk;
}

int SslTcpConnectBlocking(const char* host, int32_t port, SOCKET* out) {
    *out = INVALID_SOCKET;
    uint32_t address = 0;
    if (!look_up(host, &address)) return kSslHostNotFound;
    SOCKET s = QVSocket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kSslSocketSetupFailed;
    const sockaddr_in to = ipv4(address, port);
    if (QVConnect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        QVCloseSocket(&s);
        return kSslConnectFailed;
    }
    *out = s;
    return kSslOk;
}

int SslSocketUsable(SOCKET s) {
    if (s < 0) return 0;  // no socket: nothing to wait for
    pollfd p{s, POLLIN | POLLOUT, 0};
    int ready = 0;
    for (int round = 0; round < kUsableWaits && ready == 0; ++round) {
        p.revents = 0;
        ready = ::poll(&p, 1, kUsableWaitSeconds * 1000);
        if (ready < 0 && errno != EINTR) return 0;
        if (ready < 0) ready = 0;
    }
    if (ready == 0 || (p.revents & POLLNVAL)) return 0;
    const bool writable = p.revents & POLLOUT;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!writable) return 0;
        bool peeked = false;
        for (int attempt = 0; attempt < kUsablePeeks && !peeked; ++attempt) {
            char byte;
            if (::recv(s, &byte, 0, MSG_PEEK | MSG_DONTWAIT) >= 0) {
                peeked = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return 0;
            }
        }
        if (!peeked) return 0;
    }
    return writable ? 1 : 0;
}
