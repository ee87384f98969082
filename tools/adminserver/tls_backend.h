// The TLS side of the admin test server. A back end loads the server's certificate and key and runs
// the server handshake on each accepted socket; the server then speaks the message layer's framed
// objects through the session's transport and knows nothing else of TLS.
//
// Files, as the admin server installation keeps them:
//   server.cer  one DER-encoded X.509 certificate, no armour
//   server.key  bytes 0-27 skipped, 28-29 the key's length N (big-endian), 30 to 30+N-1 the DER of
//               an RSA private key (PKCS#1)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/wipe.h"
#include "hostenroll/nml/transport.h"

namespace adminserver {

struct TlsServerSettings {
    std::string cert_path;  // server.cer
    std::string key_path;   // server.key
    // The back end's own spelling of the protocol versions and suites it offers; empty: its
    // default, which speaks the agent's suites (TLS 1.0 and SSL 3.0 with RC4 and 3DES over RSA).
    std::string priority;
};

// One server-side TLS connection on an accepted socket.
class TlsServerSession {
public:
    virtual ~TlsServerSession() = default;
    // The message layer's transport over the connection.
    virtual NmlTransport& transport() = 0;
    // Sends the close-notify (without waiting for the peer's) and releases the connection. The
    // socket stays with the caller.
    virtual void close() = 0;
};

class TlsServerBackend {
public:
    virtual ~TlsServerBackend() = default;
    // Loads the credentials and the priority. False with a message for the operator.
    virtual bool load(const TlsServerSettings& settings, std::string& error) = 0;
    // Runs the server handshake on an accepted socket, at most timeout_ms. Null with a message
    // when it fails.
    virtual std::unique_ptr<TlsServerSession> accept(int socket, int32_t timeout_ms,
                                                     std::string& error) = 0;
};

// The back end of that name: "gnutls" (GnuTLS, the default). Null with a message for an unknown
// name.
std::unique_ptr<TlsServerBackend> make_tls_backend(const std::string& name, std::string& error);

// The RSA key DER of a server.key file. False with a message when the file is missing, shorter
// than its length says, or holds an empty key.
bool read_server_key(const std::string& path, base::SecretBytes& der, std::string& error);

}  // namespace adminserver
