// The admin session's link over the TLS communication layer: a client context with the cipher set
// "RC4:3DES", one connection pinned to server.cer, TCP connect with the layer's time-out, the
// client handshake, the message layer's TLS transport, and the close.
#include <unistd.h>

#include <memory>

#include "hostenroll/admin/admin_link.h"
#include "hostenroll/nml/ssl_transport.h"
#include "hostenroll/tls/ssl_layer.h"
#include "ssl/ssl.h"

namespace {

class TlsLink final : public AdmLink {
public:
    ~TlsLink() override { close(); }

    int open(const char* cert_directory) override {
        if (int status = SslNewContext(&context_, kSslRoleClient)) return status;
        if (int status = SslNewConnection(context_, &ssl_)) return status;
        return SslTrustServerCert(ssl_, cert_directory);
    }
    int tcp_connect(const char* name, uint16_t port, uint32_t address, int32_t by_name) override {
        SOCKET s = INVALID_SOCKET;
        const int status = SslTcpConnect(name, port, &s, address, by_name);
        if (status == 0) socket_ = s;
        return status;
    }
    int handshake() override {
        const int status = SslHandshake(ssl_, socket_, kSslRoleClient);
        if (status == 0) transport_ = std::make_unique<NmlSslTransport>(ssl_, socket_);
        return status;
    }
    int socket() const override { return socket_; }
    NmlTransport& transport() override {
        if (transport_) return *transport_;
        return closed_;
    }
    void close() override {
        transport_.reset();
        // A connection that never got a socket has nothing to shut down: it is only released.
        if (ssl_ && socket_ != INVALID_SOCKET) SslClose(ssl_, socket_);  // closes the socket too
        else if (ssl_) SSL_RELEASE(ssl_);
        if (context_) SslFreeContext(context_);
        ssl_ = nullptr;
        context_ = nullptr;
        socket_ = INVALID_SOCKET;
    }

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    SOCKET socket_ = INVALID_SOCKET;
    std::unique_ptr<NmlSslTransport> transport_;
    NmlSocketTransport closed_{-1};  // a closed link's transport: every send and read fails
};

}  // namespace

std::unique_ptr<AdmLink> AdmNewTlsLink() { return std::make_unique<TlsLink>(); }
