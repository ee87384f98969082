// Feeds arbitrary bytes as the peer's records into a connection in the established state. The first
// byte chooses the version, the suite, whether keys are in use, read-ahead, large records and
// whether the bytes are read as application data or as one handshake message; the rest arrives
// through the read BIO in pieces whose sizes the input also chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/err/err.h"
#include "common/evp/evp.h"
#include "common/lib/lib.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"

namespace {

const char* const kSuites[] = {"RC4-MD5", "RC4-SHA", "DES-CBC3-SHA", "AES128-SHA"};

const SSL_CIPHER* suite_by_name(const char* name) {
    for (const SSL_CIPHER& c : SSL3_CIPHERS)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

SSL_CTX* context() {
    static SSL_CTX ctx = [] {
        LIB_init();
        SSL_CTX c{};
        c.md5 = EVP_find_digest_by_name("ssl3-md5");
        c.sha1 = EVP_find_digest_by_name("ssl3-sha1");
        return c;
    }();
    return &ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint8_t pieces = data[1];
    data += 2;
    size -= 2;

    SSL_CTX* ctx = context();
    SSL ssl{};
    SSL_SESSION session{};
    ssl.ctx = ctx;
    ssl.method = (mode & 1) ? SSLV3_BASE_TABLE() : TLSV1_BASE_TABLE();
    ssl.read_buffer_len = 4096;
    ssl.write_buffer_len = 16384;
    ssl.rstate = SSL_ST_READ_HEADER;
    ssl.read_ahead = (mode >> 4) & 1;
    if (mode & 0x20) ssl.options |= SSL_OP_LARGE_RECORDS;
    if (!ssl.method->ssl_new(&ssl)) return 0;
    ssl.handshake_digest = EVP_MD_CTX_NEW();
    ssl.rbio = BIO_new(BIO_memory_method());
    ssl.wbio = BIO_new(BIO_memory_method());
    const SSL_CIPHER* suite = suite_by_name(kSuites[(mode >> 1) & 3]);
    session.cipher = suite;
    session.master_key_length = 48;
    std::memset(session.master_key, 0x4b, 48);
    ssl.session = &session;
    ssl.s3->new_cipher = suite;
    std::memset(ssl.s3->client_random, 1, 32);
    std::memset(ssl.s3->server_random, 2, 32);
    ssl.state = SSL_ST_OK;
    SSL3_INIT_FINISHED_MAC(&ssl);
    if (mode & 0x40) {  // keys in use, as a server
        ssl.server = 1;
        const SSL_ENC_TABLE* enc = ssl.method->enc;
        enc->setup_key_block(&ssl);
        enc->change_cipher_state(&ssl, SSL3_CHANGE_CIPHER_SERVER_READ);
        enc->change_cipher_state(&ssl, SSL3_CHANGE_CIPHER_SERVER_WRITE);
    }
    const bool handshake = (mode & 0x80) != 0;
    if (handshake) {
        ssl.state = SSL3_ST_SR_CLNT_HELLO_A;
        ssl.in_handshake = 1;
        ssl.init_buf = BUF_MEM_new();
        BUF_MEM_grow(ssl.init_buf, SSL3_HANDSHAKE_BUFFER_START);
        ssl.s3->flags |= SSL3_FLAGS_CCS_OK;
    }

    // Deliver the bytes in up to `pieces` parts, reading after each.
    const size_t parts = size_t(pieces % 8) + 1;
    const size_t step = size / parts + 1;
    uint8_t buf[20000];
    for (size_t at = 0; at < size; at += step) {
        const size_t n = size - at < step ? size - at : step;
        BIO_write(ssl.rbio, data + at, int(n));
        for (int rounds = 0; rounds < 64; ++rounds) {
            int r;
            if (handshake) {
                int ok = 0;
                r = SSL3_GET_MESSAGE(&ssl, SSL3_ST_SR_CLNT_HELLO_A, SSL3_ST_SR_CLNT_HELLO_B, -1, 16384, &ok);
                if (ok) {
                    ssl.state = SSL3_ST_SR_CLNT_HELLO_A;
                    ssl.init_num = 0;
                    continue;
                }
            } else {
                r = (rounds & 1) ? SSL3_PEEK_DATA(&ssl, buf, int(sizeof buf)) : SSL3_READ_DATA(&ssl, buf, int(sizeof buf));
            }
            if (r <= 0) break;
        }
        uint8_t sink[4096];
        while (BIO_read(ssl.wbio, sink, sizeof sink) > 0) {
        }
    }

    ssl.method->ssl_free(&ssl);
    for (SSL_CIPHER_STATE* d : {&ssl.read_state, &ssl.write_state}) {
        EVP_CIPHER_CTX_RELEASE(d->cipher);
        if (d->mac && ssl.mac_free) ssl.mac_free(d->mac);
    }
    EVP_MD_CTX_RELEASE(ssl.handshake_digest);
    BIO_free_chain(ssl.rbio);
    BIO_free_chain(ssl.wbio);
    BUF_MEM_release(ssl.init_buf);
    ERR_clear_queue();
    return 0;
}
