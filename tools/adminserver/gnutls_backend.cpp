// The GnuTLS back end of the admin test server, and the server.key reader the back ends share.
#include <gnutls/gnutls.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/bytes.h"
#include "hostenroll/nml/message_layer.h"
#include "tools/adminserver/engine_backend.h"
#include "tools/adminserver/gnutls_transport.h"
#include "tools/adminserver/tls_backend.h"

namespace adminserver {

namespace {

// TLS 1.0 and SSL 3.0 with the suites of the agent's "RC4:3DES": RSA key exchange, RC4-128 or
// 3DES-CBC, SHA-1 or MD5.
constexpr const char* kDefaultPriority =
    "NONE:+VERS-TLS1.0:+VERS-SSL3.0:+ARCFOUR-128:+3DES-CBC:+RSA:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL:"
    "%COMPAT";
constexpr size_t kMaxRecord = 16384;

// A file that cannot be opened and an empty one both give an empty vector, which load() reports as
// unreadable.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), {}};
}

// Owns the GnuTLS session but not the socket, which stays the caller's.
class GnutlsSession final : public TlsServerSession {
public:
    GnutlsSession(gnutls_session_t session, int socket)
        : session_(session), transport_(session, socket) {}
    ~GnutlsSession() override { close(); }

    NmlTransport& transport() override { return transport_; }
    // May be called again, as the destructor does, because session_ is null after the first time.
    // The bye sends the close-notify without waiting for the agent's. The transport holds its own
    // copy of the session pointer, so it is replaced by an empty one whose reads fail.
    void close() override {
        if (!session_) return;
        gnutls_bye(session_, GNUTLS_SHUT_WR);
        gnutls_deinit(session_);
        session_ = nullptr;
        transport_ = GnutlsTransport(nullptr, -1);
    }

private:
    gnutls_session_t session_;
    GnutlsTransport transport_;
};

// load() must succeed before accept(). The credentials and priorities it sets up are shared by the
// sessions made afterwards, so the back end has to outlive them.
class GnutlsBackend final : public TlsServerBackend {
public:
    GnutlsBackend() { gnutls_global_init(); }
    ~GnutlsBackend() override {
        if (priority_) gnutls_priority_deinit(priority_);
        if (credentials_) gnutls_certificate_free_credentials(credentials_);
        gnutls_global_deinit();
    }

    bool load(const TlsServerSettings& settings, std::string& error) override {
        const std::vector<uint8_t> cert = read_file(settings.cert_path);
        if (cert.empty()) {
            error = "cannot read the certificate " + settings.cert_path;
            return false;
        }
        base::SecretBytes key;
        if (!read_server_key(settings.key_path, key, error)) return false;
        gnutls_certificate_allocate_credentials(&credentials_);
        // The datums only point at cert and key, which therefore have to live until the call below
        // has parsed them. Both must be DER, as one format argument covers the two.
        const gnutls_datum_t cert_datum{const_cast<uint8_t*>(cert.data()), unsigned(cert.size())};
        const gnutls_datum_t key_datum{key.data(), unsigned(key.size())};
        int r = gnutls_certificate_set_x509_key_mem(credentials_, &cert_datum, &key_datum,
                                                    GNUTLS_X509_FMT_DER);
        if (r < 0) {
            error = std::string("certificate and key not accepted: ") + gnutls_strerror(r);
            return false;
        }
        const std::string priority =
            settings.priority.empty() ? kDefaultPriority : settings.priority;
        // On a syntax error GnuTLS points this into the priority string, so the message quotes the
        // text from the offending place on.
        const char* where = nullptr;
        r = gnutls_priority_init(&priority_, priority.c_str(), &where);
        if (r < 0) {
            error = std::string("priority not accepted at \"") + (where ? where : "") + "\": " +
                    gnutls_strerror(r);
            return false;
        }
        return true;
    }

    std::unique_ptr<TlsServerSession> accept(int socket, int32_t timeout_ms,
                                             std::string& error) override {
        gnutls_session_t session = nullptr;
        gnutls_init(&session, GNUTLS_SERVER);
        gnutls_priority_set(session, priority_);
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE);
        gnutls_transport_set_int(session, socket);
        gnutls_handshake_set_timeout(session, unsigned(timeout_ms));
        int r;
        // Non-fatal results, such as an interrupted read or a warning alert, mean the handshake
        // can go on. Running out of time is a fatal error, so the time-out set above also ends
        // this loop.
        do r = gnutls_handshake(session);
        while (r < 0 && gnutls_error_is_fatal(r) == 0);
        if (r < 0) {
            error = std::string("handshake failed: ") + gnutls_strerror(r);
            // No GnutlsSession owns the session yet, so it is released here.
            gnutls_deinit(session);
            return nullptr;
        }
        return std::make_unique<GnutlsSession>(session, socket);
    }

private:
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_priority_t priority_ = nullptr;
};

}  // namespace

// One call sends at most one record, so longer data takes several rounds: with records of 16384
// bytes, 20000 bytes go out as 16384 and then 3616. After an interrupted call the same data and
// size are passed again, as GnuTLS requires. Without a session only an empty send succeeds.
bool GnutlsTransport::send_all(const uint8_t* data, size_t size) {
    while (size > 0 && session_) {
        const ssize_t n = gnutls_record_send(session_, data, size);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return size == 0;
}

// Sets got only when it returns kDone. An orderly close-notify and a connection cut without one
// both count as closed.
NmlTransport::Io GnutlsTransport::receive_some(uint8_t* buffer, size_t max, size_t* got) {
    if (!session_) return Io::kFailed;
    const ssize_t n = gnutls_record_recv(session_, buffer, max);
    if (n > 0) {
        *got = size_t(n);
        return Io::kDone;
    }
    if (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION) return Io::kClosed;
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) return Io::kWouldBlock;
    return Io::kFailed;
}

NmlTransport::Wait GnutlsTransport::wait_readable(int32_t timeout_ms) {
    // Asked before the poll because these bytes have already left the socket: if 50 bytes of a
    // 200-byte record were taken, poll would not see the other 150 and could wait in vain.
    if (session_ && gnutls_record_check_pending(session_) > 0) return Wait::kReady;
    pollfd p{socket_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0) return errno == EINTR ? Wait::kInterrupted : Wait::kFailed;
    // A hang-up or socket error also makes poll return above zero; it counts as ready, and the
    // next read tells what happened.
    return r == 0 ? Wait::kNothing : Wait::kReady;
}

int GnutlsTransport::read_failure() const { return kNmlTlsReadFailed; }

size_t GnutlsTransport::max_read() const { return kMaxRecord; }

// The back end is returned unloaded; its load() still has to be called.
std::unique_ptr<TlsServerBackend> make_tls_backend(const std::string& name, std::string& error) {
    if (name == "gnutls") return std::make_unique<GnutlsBackend>();
    if (name == "engine") return make_engine_backend();
    error = "unknown TLS back end \"" + name + "\" (known: gnutls, engine)";
    return nullptr;
}

// The file has 28 bytes that are skipped, a two-byte big-endian length and then the DER key.
// Length bytes 02 60 mean 608, so the key fills offsets 30 to 637 and the file needs at least 638
// bytes; what follows is ignored. At most 4096 bytes are read, which leaves room for a key of
// 4066.
bool read_server_key(const std::string& path, base::SecretBytes& der, std::string& error) {
    constexpr size_t kMaxRead = 4096, kLengthOffset = 28;
    base::SecretBytes file(kMaxRead);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the key " + path;
        return false;
    }
    in.read(reinterpret_cast<char*>(file.data()), std::streamsize(file.size()));
    // Cut to what was really read, so the reader's bounds checks notice a short file.
    file.resize(size_t(in.gcount()));
    base::ByteReader reader(file.data(), file.size());
    uint16_t length = 0;
    std::span<const uint8_t> key;
    if (!reader.skip(kLengthOffset) || !reader.read_u16be(length) || length == 0 ||
        !reader.read_span(length, key)) {
        error = "the key file " + path + " is shorter than its length says";
        return false;
    }
    // Copied because key is only a view into the local file buffer.
    der.assign(key.begin(), key.end());
    return true;
}

}  // namespace adminserver
