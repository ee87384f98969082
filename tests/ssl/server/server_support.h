// The server tests' harness: this engine's server on a loopback port in a thread of its own, with
// the certtool-made fixtures of tests/ssl/support as its identity, and the client identity that the
// certificate tests offer.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/ssl/server/gnutls_peer.h"

struct SSL;
struct SSL_CTX;
struct SSL_METHOD;

namespace servertest {

// A server context on `method` with a certtool fixture ("server2048" or "server1024"), the cipher
// string (null: the default) and the server session cache; null when any step fails.
SSL_CTX* make_server_context(const SSL_METHOD* method, const char* ciphers,
                             const char* fixture = "server2048");

// The options of a GnuTLS client that offers a certificate (the 1024-bit fixture's).
GnutlsOptions with_client_certificate(const std::string& priority);

// A folder of the test process's own for files it makes.
const std::string& scratch_dir();

// A 1024-bit DSA key and a self-signed certificate for it (SHA-1), made by certtool once per process
// in the scratch folder; both empty when certtool failed.
struct DerCredentials {
    std::vector<uint8_t> certificate;
    std::vector<uint8_t> key;
};
const DerCredentials& dsa_credentials();

// What the server saw on one connection.
struct ServerResult {
    int handshake = 0;           // SSL_DO_HANDSHAKE's result
    bool reused = false;
    std::string cipher;          // name of the suite in use
    int version = 0;
    std::string received;        // application data up to the first newline
    bool peer_certificate = false;
    std::string error;           // the oldest queued error, as "FUNCTION: reason"
    int close_result = 0;
};

// This engine's server on 127.0.0.1 and a free port, answering `connections` connections in turn:
// handshake, read one line, answer "pong " + the line, close. Sockets time out after a few seconds,
// so a stalled peer ends the connection rather than the test.
class Server {
public:
    using Hook = std::function<void(SSL*)>;
    // `setup` runs before each handshake, `established` after each successful one.
    Server(SSL_CTX* ctx, int connections, Hook setup = nullptr, Hook established = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    int port() const { return port_; }
    // Waits for the thread and gives the results, one per connection.
    std::vector<ServerResult> finish();

private:
    void run();
    SSL_CTX* ctx_;
    int connections_;
    Hook setup_;
    Hook established_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<ServerResult> results_;
};

}  // namespace servertest
