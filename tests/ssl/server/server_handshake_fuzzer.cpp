// libFuzzer target: a client's flights of records fed to the server handshake. The first byte picks
// the server's settings (protocol method, certificate request, a few option bits); the rest is what
// the client sends, read through a memory I/O object that reports the end of the input as a closed
// connection. Whatever the server answers goes to a second memory object and is dropped.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bio/bio.h"
#include "common/err/err.h"
#include "common/lib/lib.h"
#include "ssl/ssl.h"
#include "ssl/ssl_local.h"

namespace {

// The 1024-bit fixture of the engine tests: a small key keeps each input's RSA decryption quick.
std::vector<uint8_t> fixture(const char* name) {
    std::ifstream in(std::string(SSL_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SSL_CTX* make_context(const SSL_METHOD* method) {
    SSL_CTX* ctx = SSL_CTX_NEW(method);
    if (!ctx) return nullptr;
    static const std::vector<uint8_t> cert = fixture("server1024.cert.der");
    static const std::vector<uint8_t> key = fixture("server1024.key.der");
    SSL_CTX_USE_CERTIFICATE_ASN1(ctx, cert.data(), int32_t(cert.size()));
    SSL_CTX_USE_RSAPRIVATEKEY_ASN1(ctx, key.data(), int32_t(key.size()));
    SSL_CTX_SET_TMP_KEYS(ctx, SSL_TMP_DH_512, 0);
    SSL_CTX_SET_CIPHER_STRING(ctx, "ALL:EXP");
    return ctx;
}

struct Contexts {
    SSL_CTX* tls;
    SSL_CTX* ssl3;
};

const Contexts& contexts() {
    static const Contexts c = [] {
        LIB_init();
        SSL_ENGINE_REGISTER();
        return Contexts{make_context(TLSV1_SERVER_TABLE()), make_context(SSLV3_SERVER_TABLE())};
    }();
    return c;
}

int always_accept(X509_STORE_CTX*, void*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Contexts& c = contexts();
    const uint8_t settings = data[0];
    SSL_CTX* ctx = (settings & 0x1) ? c.ssl3 : c.tls;
    if (!ctx) return 0;
    SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(ctx, always_accept, nullptr);
    SSL* ssl = SSL_NEW(ctx);
    if (!ssl) return 0;
    BIO* in = BIO_new(BIO_memory_method());
    BIO* out = BIO_new(BIO_memory_method());
    BIO_write(in, data + 1, int(size - 1));
    BIO_ctrl(in, BIO_CTRL_SET_EMPTY_READ, 0, nullptr);
    SSL_attach_bios(ssl, in, out);
    SSL_BECOME_SERVER(ssl);
    if (settings & 0x2) SSL_SET_VERIFY_MODE(ssl, SSL_VERIFY_PEER);
    if (settings & 0x4) SSL_SET_VERIFY_MODE(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    ssl->options |= (settings & 0x8 ? SSL_OP_EPHEMERAL_RSA : 0) |
                    (settings & 0x10 ? SSL_OP_HELLO_RESTARTS_AT_CLIENT_CERT : 0) |
                    (settings & 0x20 ? SSL_OP_RSA_KEY_EXCHANGE_WITHOUT_LENGTH | SSL_OP_DH_KEY_EXCHANGE_WITHOUT_LENGTH : 0);
    if (SSL_DO_HANDSHAKE(ssl) == 1) {
        char buffer[256];
        SSL_READ_DATA(ssl, buffer, sizeof buffer);
    }
    SSL_RELEASE(ssl);
    ERR_clear_queue();
    return 0;
}
