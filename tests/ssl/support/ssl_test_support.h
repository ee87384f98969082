// Helpers of the TLS engine tests: start-up, the certtool-made fixtures, a connected pair of engine
// connections over a socketpair with a handshake pump, and GnuTLS peers (gnutls-serv on a free
// loopback port with a bounded life, gnutls-cli runs with a time limit).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ssl/ssl_local.h"

namespace ssl_test {

// Toolkit start-up (LIB_init, error texts) and engine registration, once per process.
void start_engine();

// A file of tests/ssl/support/fixtures: server2048 / server1024 / server512 with .key.der (PKCS#1),
// .key.pem, .cert.der, .cert.pem. read_fixture fails the calling test (empty result) when the file
// is missing.
std::string fixture_path(const std::string& name);
std::vector<uint8_t> read_fixture(const std::string& name);

// Installs the DER certificate and RSA private key of a fixture ("server2048", "server1024", ...) on a
// context; true when all three steps (certificate, key, check) succeed.
bool use_fixture_credentials(SSL_CTX* ctx, const std::string& fixture);

// Two engine connections joined by a socketpair: a client on one end and a server on the other,
// each with its own context. The sockets are non-blocking; pump_handshakes drives both.
class ConnectedPair {
public:
    // With credentials, the server context gets the fixture's certificate and key.
    ConnectedPair(const SSL_METHOD* client_method, const SSL_METHOD* server_method,
                  const std::string& server_fixture = "server2048");
    ~ConnectedPair();
    ConnectedPair(const ConnectedPair&) = delete;
    ConnectedPair& operator=(const ConnectedPair&) = delete;

    bool ok() const { return client != nullptr && server != nullptr; }
    // Alternates SSL_DO_HANDSHAKE on both sides until both return 1 (true), one fails with anything
    // but want read/write (false), or max_rounds pass (false).
    bool pump_handshakes(int max_rounds = 1000);

    SSL_CTX* client_ctx = nullptr;
    SSL_CTX* server_ctx = nullptr;
    SSL* client = nullptr;
    SSL* server = nullptr;
    int client_fd = -1;
    int server_fd = -1;
};

// A gnutls-serv child on 127.0.0.1 and a free port, killed when the object goes and in any case
// after life_seconds. Extra arguments follow the port (for example "--x509keyfile", path).
class GnutlsServer {
public:
    explicit GnutlsServer(const std::vector<std::string>& arguments, int life_seconds = 60);
    ~GnutlsServer();
    GnutlsServer(const GnutlsServer&) = delete;
    GnutlsServer& operator=(const GnutlsServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A connected blocking TCP socket to 127.0.0.1:port, or -1.
int connect_loopback(int port);
// A free TCP port on 127.0.0.1 (bound and released; the caller binds it soon after).
int free_loopback_port();

struct RunResult {
    int exit_code = -1;  // 128 + signal when killed; -1 when it did not start
    std::string out;
};
// Runs gnutls-cli with the arguments, feeding input on its standard input, killed after
// limit_seconds.
RunResult run_gnutls_cli(const std::vector<std::string>& arguments, const std::string& input, int limit_seconds = 20);

// True when the GnuTLS tools are installed (tests that need them skip otherwise).
bool gnutls_tools_available();

}  // namespace ssl_test
