/*
 * Opens a TCP connection, runs a GnuTLS client handshake over it and exchanges admin requests as
 * message objects. connect() comes first and sets up the transport that ask() sends and receives
 * through; status_of() builds on ask() and reduces the reply to one number. An early return from
 * connect() leaves what it has made in the members, and close() releases it.
 */
#include "tools/adminserver/gnutls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostenroll/nml/message_layer.h"

namespace adminserver {

bool GnutlsAdminClient::connect(const char* address, uint16_t port, const std::string& expected_der,
                                const char* priority) {
    close();
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1 ||
        ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return false;
    gnutls_certificate_allocate_credentials(&credentials_);
    gnutls_init(&session_, GNUTLS_CLIENT);
    if (gnutls_priority_set_direct(session_, priority, nullptr) < 0) return false;
    gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
    gnutls_transport_set_int(session_, socket_);
    gnutls_handshake_set_timeout(session_, 5000);
    int r;
    do r = gnutls_handshake(session_);
    while (r < 0 && !gnutls_error_is_fatal(r));
    if (r < 0) return false;
    unsigned count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session_, &count);
    if (!peers || count == 0) return false;
    // Made only after the handshake, since ask() takes a set transport_ to mean a usable session.
    transport_ = std::make_unique<GnutlsTransport>(session_, socket_);
    // The first entry is the server's own certificate. It is compared byte for byte, and no chain
    // is checked.
    return std::string(reinterpret_cast<const char*>(peers[0].data), peers[0].size) == expected_der;
}

ExternalObject* GnutlsAdminClient::ask(const std::string& request_text, int32_t wait_seconds) {
    ExternalObject* request = nullptr;
    if (!transport_ || EodParse(&request, request_text.data(), request_text.size()) != 0)
        return nullptr;
    const int sent = NmlSendOver(*transport_, request);
    // Freed whether or not the send worked; reply stays null if it failed.
    EodFree(request);
    ExternalObject* reply = nullptr;
    if (sent == 0) NmlReceiveOver(*transport_, &reply, wait_seconds);
    return reply;
}

int32_t GnutlsAdminClient::status_of(const std::string& request_text) {
    ExternalObject* reply = ask(request_text);
    int32_t status = -1;
    // A reply without the field also gives -1, whatever the failed lookup left in status.
    if (reply && EodGetInt(reply, "adm_ret_status", &status) != 0) status = -1;
    EodFree(reply);
    return status;
}

// The transport goes first because it points at the session, and the bye needs the socket still
// open. Clearing the members lets connect() and the destructor call this at any time.
void GnutlsAdminClient::close() {
    transport_.reset();
    if (session_) {
        gnutls_bye(session_, GNUTLS_SHUT_WR);
        gnutls_deinit(session_);
    }
    if (credentials_) gnutls_certificate_free_credentials(credentials_);
    if (socket_ >= 0) ::close(socket_);
    session_ = nullptr;
    credentials_ = nullptr;
    socket_ = -1;
}

}  // namespace adminserver
