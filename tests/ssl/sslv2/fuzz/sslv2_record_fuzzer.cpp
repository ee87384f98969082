// libFuzzer target over what the SSLv2 engine reads from a peer. The first byte picks the reader:
// 0 a server handshake (client hello, client master key and on), 1 a client handshake (server hello
// and on), 2 the protected record layer of a connection in its data phase (the byte after it picks
// the suite). The rest of the input is what the peer sent.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bio/bio.h"
#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/os/lock/lock.h"
#include "ssl/s2_state.h"
#include "ssl/ssl.h"
#include "ssl/ssl_local.h"

namespace {

std::vector<uint8_t> read_fixture(const char* name) {
    std::ifstream in(std::string(SSLV2_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Contexts {
    SSL_CTX* server = nullptr;
    SSL_CTX* client = nullptr;
};

Contexts set_up() {
    Contexts c;
    LIB_init();
    SSL_ENGINE_REGISTER();
    c.server = SSL_CTX_NEW(SSLV2_SERVER_TABLE());
    c.client = SSL_CTX_NEW(SSLV2_CLIENT_TABLE());
    const auto cert = read_fixture("server.cert.der");
    const auto key = read_fixture("server.key.der");
    SSL_CTX_USE_CERTIFICATE_ASN1(c.server, cert.data(), int32_t(cert.size()));
    SSL_CTX_USE_RSAPRIVATEKEY_ASN1(c.server, key.data(), int32_t(key.size()));
    SSL_CTX_COMMAND(c.server, 44, 0, nullptr);  // no session cache: every input starts afresh
    return c;
}

BIO* input_bio(const uint8_t* data, size_t size) {
    BIO* in = BIO_new(BIO_memory_method());
    BIO_ctrl(in, BIO_CTRL_SET_EMPTY_READ, -1, nullptr);
    if (size) BIO_write(in, data, int(size));
    return in;
}

void run_handshake(SSL_CTX* ctx, bool server, const uint8_t* data, size_t size) {
    SSL* ssl = SSL_NEW(ctx);
    if (!ssl) return;
    SSL_attach_bios(ssl, input_bio(data, size), BIO_new(BIO_memory_method()));
    if (server)
        SSL_BECOME_SERVER(ssl);
    else
        SSL_BECOME_CLIENT(ssl);
    // A few calls: each goes as far as the input allows.
    for (int i = 0; i < 4 && SSL_DO_HANDSHAKE(ssl) <= 0 && ssl->rwstate != SSL_NOTHING; ++i) {
    }
    uint8_t buf[512];
    while (SSL_GET_STATE(ssl) == SSL_ST_OK && SSL_READ_DATA(ssl, buf, sizeof buf) > 0) {
    }
    SSL_RELEASE(ssl);
}

void run_records(SSL_CTX* ctx, uint8_t pick, const uint8_t* data, size_t size) {
    SSL* ssl = SSL_NEW(ctx);
    if (!ssl) return;
    SSL_attach_bios(ssl, input_bio(data, size), BIO_new(BIO_memory_method()));
    SSL_SESSION* session = SSL_SESSION_NEW();
    session->ssl_version = 2;
    session->cipher = &SSL2_CIPHERS[pick % SSL2_CIPHER_TABLE_SIZE];
    session->master_key_length = 16;
    std::memset(session->master_key, 0x42, 16);
    session->key_arg_length = 8;
    ssl->session = session;
    ssl->state = SSL_ST_OK;
    if (SSL2_SETUP_BUFFERS(ssl)) {
        ssl->s2->challenge_length = 16;
        ssl->s2->conn_id_length = 16;
        if (SSL2_ENC_INIT(ssl, pick & 0x80 ? 1 : 0)) {
            ssl->s2->clear_text = 0;
            uint8_t buf[1024];
            while (SSL2_READ(ssl, buf, sizeof buf) >= 0 && BIO_ctrl(ssl->rbio, BIO_CTRL_PENDING, 0, nullptr) > 0) {
            }
        }
    }
    SSL_RELEASE(ssl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Contexts contexts = set_up();
    if (size < 2) return 0;
    switch (data[0] % 3) {
        case 0: run_handshake(contexts.server, true, data + 1, size - 1); break;
        case 1: run_handshake(contexts.client, false, data + 1, size - 1); break;
        default: run_records(contexts.server, data[1], data + 2, size - 2); break;
    }
    ERR_clear_queue();
    return 0;
}
