// The engine back end of the admin test server: the TLS layer's server role over the project's
// own protocol engine.
#include "tools/adminserver/engine_backend.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "hostenroll/nml/ssl_transport.h"
#include "hostenroll/tls/ssl_errors.h"
#include "hostenroll/tls/ssl_layer.h"
#include "ssl/ssl.h"

namespace adminserver {

namespace {

class EngineSession final : public TlsServerSession {
public:
    EngineSession(SSL* ssl, int socket) : ssl_(ssl), socket_(socket), transport_(ssl, socket) {}
    ~EngineSession() override { close(); }

    NmlTransport& transport() override { return transport_; }
    void close() override {
        if (!ssl_) return;
        // The layer's close closes the socket it is given; the caller keeps its own, so the
        // close runs on a duplicate. It waits briefly for the agent's close-notify.
        const int duplicate = ::dup(socket_);
        if (duplicate >= 0) {
            SslClose(ssl_, duplicate);
        } else {
            SSL_RELEASE(ssl_);
        }
        ssl_ = nullptr;
        transport_ = NmlSslTransport(nullptr, -1);
    }

private:
    SSL* ssl_;
    int socket_;
    NmlSslTransport transport_;
};

class EngineBackend final : public TlsServerBackend {
public:
    ~EngineBackend() override { SslFreeContext(context_); }

    bool load(const TlsServerSettings& settings, std::string& error) override {
        std::vector<uint8_t> cert;
        if (SslLoadCertificateFile(settings.cert_path.c_str(), &cert) != kSslOk) {
            error = "cannot read the certificate " + settings.cert_path;
            return false;
        }
        base::SecretBytes key;
        if (SslLoadKeyFile(settings.key_path.c_str(), &key) != kSslOk) {
            error = "cannot read the key " + settings.key_path;
            return false;
        }
        if (int status = SslNewContextEx(&context_, kSslRoleServer, kSslCipherSetRc4)) {
            error = "no server context (" + std::to_string(status) + ")";
            return false;
        }
        // A priority is a cipher string of the engine's own that takes the place of the layer's
        // on the version-negotiating context, so the agent's hello is always read and the suites
        // decide; export-grade suites stay out whatever it names.
        if (!settings.priority.empty() &&
            SSL_CTX_SET_CIPHER_STRING(context_, (settings.priority + ":!EXP").c_str()) != 1) {
            SslDrainErrors();
            error = "no suite of the cipher string \"" + settings.priority + "\" is known";
            return false;
        }
        // The credentials go on the context, so every connection made from it carries them.
        SSL* ssl = nullptr;
        int status = SslNewConnection(context_, &ssl);
        if (status == kSslOk) {
            status = SslUseCredentials(ssl, cert.data(), int32_t(cert.size()), key.data(),
                                       int32_t(key.size()));
            SSL_RELEASE(ssl);
        }
        if (status != kSslOk) {
            error = "certificate and key not accepted (" + std::to_string(status) + ")";
            return false;
        }
        return true;
    }

    // The handshake's waits are bounded by the layer (each read and write of the socket); the
    // caller's time-out is not applied beyond that.
    std::unique_ptr<TlsServerSession> accept(int socket, int32_t /*timeout_ms*/,
                                             std::string& error) override {
        SSL* ssl = nullptr;
        int status = SslNewConnection(context_, &ssl);
        if (status == kSslOk) status = SslHandshake(ssl, socket, kSslRoleServer);
        if (status != kSslOk) {
            if (ssl) SSL_RELEASE(ssl);
            error = "handshake failed (" + std::to_string(status) + ")";
            return nullptr;
        }
        return std::make_unique<EngineSession>(ssl, socket);
    }

private:
    SSL_CTX* context_ = nullptr;
};

}  // namespace

std::unique_ptr<TlsServerBackend> make_engine_backend() {
    return std::make_unique<EngineBackend>();
}

}  // namespace adminserver
