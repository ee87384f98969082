/*
 * Acts as a GnuTLS client for one connection per call: it builds fresh credentials and a fresh
 * session, opens a loopback socket, shakes hands, exchanges data and frees its handles before
 * returning. Results travel back by value in a GnutlsOutcome, so a later call can take the session
 * bytes of an earlier one through its options. Between calls only the one-time library
 * initialisation and the constant suite table remain.
 */
#include "tests/ssl/server/gnutls_peer.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace servertest {

void set_socket_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connect_with_timeouts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    set_socket_timeouts(fd, 5);
    return fd;
}

GnutlsOutcome gnutls_talk(int port, const GnutlsOptions& options) {
    static std::once_flag once;
    std::call_once(once, [] { gnutls_global_init(); });
    GnutlsOutcome out;
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    if (!options.cert_pem.empty())
        gnutls_certificate_set_x509_key_file(credentials, options.cert_pem.c_str(), options.key_pem.c_str(),
                                             GNUTLS_X509_FMT_PEM);
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_CLIENT);
    const char* error_at = nullptr;
    gnutls_priority_set_direct(session, options.priority.c_str(), &error_at);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    // Resumption data has to be in place before the handshake, because the client hello is what
    // offers the old session.
    if (options.session)
        gnutls_session_set_data(session, options.session->data(), options.session->size());
    const int fd = connect_with_timeouts(port);
    gnutls_transport_set_int(session, fd);
    gnutls_handshake_set_timeout(session, 10000);
    int rc;
    // Warning alerts and interrupted or timed-out socket calls come back as non-fatal codes, so
    // the handshake is called again until it ends in success or a fatal error.
    do {
        rc = gnutls_handshake(session);
    } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
    out.handshake = rc;
    if (rc < 0) {
        out.error = gnutls_strerror(rc);
    } else {
        out.resumed = gnutls_session_is_resumed(session) != 0;
        gnutls_datum_t data{};
        // The library allocates this buffer, hence the copy and the gnutls_free.
        if (gnutls_session_get_data2(session, &data) == 0) {
            out.session.assign(data.data, data.data + data.size);
            gnutls_free(data.data);
        }
        gnutls_record_send(session, options.message.data(), options.message.size());
        char buffer[4096];
        for (;;) {
            const ssize_t n = gnutls_record_recv(session, buffer, sizeof buffer);
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
            // Zero is the peer's orderly close; a negative code leaves its text in error while
            // handshake keeps its success value.
            if (n <= 0) {
                if (n < 0) out.error = gnutls_strerror(int(n));
                break;
            }
            out.received.append(buffer, size_t(n));
        }
        gnutls_bye(session, GNUTLS_SHUT_WR);
    }
    // The session refers to the credentials without copying them, so it goes first.
    gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);
    if (fd >= 0) close(fd);
    return out;
}

// Starting from NONE leaves only what is added: "AES128-SHA" ends in +AES-128-CBC:+SHA1:+RSA, one
// cipher, MAC and key exchange. A suite missing from the table makes at() throw std::out_of_range.
std::string gnutls_priority(const std::string& suite) {
    static const std::map<std::string, std::string> parts = {
        {"RC4-MD5", "+ARCFOUR-128:+MD5:+RSA"},
        {"RC4-SHA", "+ARCFOUR-128:+SHA1:+RSA"},
        {"DES-CBC3-SHA", "+3DES-CBC:+SHA1:+RSA"},
        {"AES128-SHA", "+AES-128-CBC:+SHA1:+RSA"},
        {"AES256-SHA", "+AES-256-CBC:+SHA1:+RSA"},
        {"EDH-RSA-DES-CBC3-SHA", "+3DES-CBC:+SHA1:+DHE-RSA"},
        {"EDH-RSA-AES128-SHA", "+AES-128-CBC:+SHA1:+DHE-RSA"},
    };
    return "NONE:+VERS-TLS1.0:+COMP-NULL:+SIGN-ALL:+CTYPE-X509:" + parts.at(suite);
}

}  // namespace servertest
