// A scripted TLS server made with GnuTLS (an independent implementation) for the TLS layer's tests.
// GnutlsPeer listens on a free loopback port, accepts one connection, runs the server handshake
// with the given certificate, key and priority, then the test's script (send these bytes, in these
// pieces, then close-notify, ...), which gnutls-serv cannot do. It can drip what it sends, one
// byte at a time, from the handshake on or after it. Every wait is bounded.
#pragma once

#include <gnutls/gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/win32/winsock.h"
#include "tests/hostenroll/tls/tls_test_support.h"

namespace tls_test {

// The suites and versions the agent speaks: TLS 1.0 with RC4 and 3DES over RSA.
inline constexpr const char* kAgentPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.0:+ARCFOUR-128:+3DES-CBC:+RSA:+SHA1:+MD5";

// One handshaken GnuTLS connection, as a test's script sees it.
class GnutlsSession {
public:
    GnutlsSession(gnutls_session_t session, int fd) : session_(session), fd_(fd) {}
    // One record per call.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = gnutls_record_send(session_, bytes.data(), bytes.size());
            if (n == GNUTLS_E_INTERRUPTED) continue;  // E_AGAIN: the socket's time-out
            if (n <= 0) return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }
    // Reads exactly n bytes (empty on failure or time-out).
    std::string receive(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = gnutls_record_recv(session_, out.data() + got, n - got);
            if (r == GNUTLS_E_INTERRUPTED) continue;
            if (r <= 0) return {};
            got += size_t(r);
        }
        return out;
    }
    // Sends the close-notify without waiting for the peer's.
    void bye() { gnutls_bye(session_, GNUTLS_SHUT_WR); }
    // Waits (bounded) for the peer's close-notify; true when it came.
    bool peer_closed() {
        char byte;
        for (;;) {
            const ssize_t r = gnutls_record_recv(session_, &byte, 1);
            if (r == GNUTLS_E_INTERRUPTED) continue;
            return r == 0;
        }
    }
    int fd() const { return fd_; }
    // The session's master secret and id, to hold against what the other side reports.
    std::string master_secret() const {
        gnutls_datum_t secret{};
        gnutls_session_get_master_secret(session_, &secret);
        return std::string(reinterpret_cast<const char*>(secret.data), secret.size);
    }
    std::string session_id() const {
        char id[32];
        size_t size = sizeof id;
        if (gnutls_session_get_id(session_, id, &size) != 0) return {};
        return std::string(id, size);
    }

private:
    gnutls_session_t session_;
    int fd_;
};

inline constexpr int kPeerWaitSeconds = 10;

// A peer's sending that trickles: while `on`, every byte goes to the socket alone, `interval` after
// the one before. `dripped` counts the bytes that went out so.
struct Drip {
    std::chrono::milliseconds interval{0};
    std::atomic<bool> on{false};
    std::atomic<size_t> dripped{0};
    int fd = -1;

    static ssize_t push(gnutls_transport_ptr_t to, const void* data, size_t size) {
        auto* d = static_cast<Drip*>(to);
        if (!d->on) return ::send(d->fd, data, size, MSG_NOSIGNAL);
        std::this_thread::sleep_for(d->interval);
        const ssize_t n = ::send(d->fd, data, 1, MSG_NOSIGNAL);
        if (n > 0) ++d->dripped;
        return n;
    }
};

// Makes a session in the role on a connected socket and runs its handshake; the socket's waits are
// bounded, so a time-out ends it. What the session sends goes through the drip when one is given.
// The caller deinits the session.
inline int handshake(gnutls_session_t& session, unsigned role, int fd, const char* priority,
                     gnutls_certificate_credentials_t credentials, Drip* drip = nullptr) {
    gnutls_init(&session, role);
    gnutls_priority_set_direct(session, priority, nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    gnutls_transport_set_int(session, fd);
    if (drip) {
        drip->fd = fd;
        gnutls_transport_set_ptr2(session, reinterpret_cast<gnutls_transport_ptr_t>(intptr_t(fd)),
                                  drip);
        gnutls_transport_set_push_function(session, Drip::push);
    }
    gnutls_handshake_set_timeout(session, kPeerWaitSeconds * 1000);
    int r;
    do r = gnutls_handshake(session);
    while (r == GNUTLS_E_INTERRUPTED);
    return r;
}

// Bounds every blocking read and write of a peer's socket.
inline void bound_waits(int fd, int seconds) {
    const timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

class GnutlsPeer {
public:
    using Session = GnutlsSession;
    using Script = std::function<void(Session&)>;

    GnutlsPeer(const std::string& cert_pem_path, const std::string& key_pem_path,
               const char* priority = kAgentPriority)
        : priority_(priority) {
        gnutls_certificate_allocate_credentials(&credentials_);
        ok_ = gnutls_certificate_set_x509_key_file(credentials_, cert_pem_path.c_str(),
                                                   key_pem_path.c_str(), GNUTLS_X509_FMT_PEM) >= 0;
        ok_ = ok_ && listener_.port > 0;
    }
    ~GnutlsPeer() {
        join();
        gnutls_certificate_free_credentials(credentials_);
    }
    GnutlsPeer(const GnutlsPeer&) = delete;
    GnutlsPeer& operator=(const GnutlsPeer&) = delete;

    bool ok() const { return ok_; }
    int32_t port() const { return listener_.port; }
    uint32_t address() const { return htonl(INADDR_LOOPBACK); }

    // Sends every byte alone, `interval` apart: from the first handshake byte on, or only what the
    // script sends. Called before serve.
    void drip(std::chrono::milliseconds interval, bool from_handshake) {
        drip_.interval = interval;
        drip_.on = from_handshake;
        drip_script_ = true;
    }
    // The bytes that went out dripping.
    size_t dripped() const { return drip_.dripped; }

    // Accepts one connection on a thread, runs the handshake and then the script.
    void serve(Script script) {
        thread_ = std::thread([this, script = std::move(script)] { run(script); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // After join: whether the handshake completed, and GnuTLS's error when it did not.
    bool handshake_done() const { return handshake_done_; }
    int handshake_error() const { return handshake_error_; }

    static constexpr int kWaitSeconds = kPeerWaitSeconds;

private:
    void run(const Script& script) {
        const int fd = listener_.accept_one(kWaitSeconds);
        if (fd < 0) return;
        bound_waits(fd, kWaitSeconds);
        gnutls_session_t session;
        const int r = handshake(session, GNUTLS_SERVER, fd, priority_, credentials_,
                                drip_script_ ? &drip_ : nullptr);
        handshake_done_ = r == 0;
        handshake_error_ = r;
        if (handshake_done_) {
            drip_.on = drip_script_;
            Session s(session, fd);
            script(s);
        }
        gnutls_deinit(session);
        ::close(fd);
    }

    gnutls_certificate_credentials_t credentials_ = nullptr;
    const char* priority_;
    LoopbackListener listener_;
    bool ok_ = false;
    std::thread thread_;
    bool handshake_done_ = false;
    int handshake_error_ = 0;
    Drip drip_;
    bool drip_script_ = false;
};

}  // namespace tls_test
