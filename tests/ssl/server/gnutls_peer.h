// A client of the independent GnuTLS library for the server tests and the server benchmark: it
// connects to a loopback port, runs the handshake under a priority string, sends a line, reads until
// the server closes, and keeps the session's data for a resumption.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace servertest {

struct GnutlsOutcome {
    int handshake = 0;      // 0 on success, else the GnuTLS error code
    std::string error;      // its text
    bool resumed = false;
    std::string received;   // everything the server sent
    std::vector<uint8_t> session;
};

struct GnutlsOptions {
    GnutlsOptions(std::string priority_string = "") : priority(std::move(priority_string)) {}
    std::string priority;
    std::string cert_pem, key_pem;                  // a client certificate to offer, when set
    const std::vector<uint8_t>* session = nullptr;  // a session to resume
    std::string message = "ping\n";
};

// A connected TCP socket to 127.0.0.1:port whose reads and writes time out after a few seconds, or -1.
int connect_with_timeouts(int port);
void set_socket_timeouts(int fd, int seconds);

GnutlsOutcome gnutls_talk(int port, const GnutlsOptions& options);

// The GnuTLS TLS 1.0 priority string that offers exactly one suite of this engine ("RC4-MD5",
// "AES128-SHA", "EDH-RSA-DES-CBC3-SHA", ...).
std::string gnutls_priority(const std::string& suite);

}  // namespace servertest
