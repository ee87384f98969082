// A hand-built SSLv3/TLSv1 connection in the established state, over memory BIOs, with the keys of
// a given master secret and randoms; shared by the record tests and the record fuzz target (no test
// framework here).
#pragma once

#include <cstdint>
#include <cstring>

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/evp/evp.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"

namespace record_test {

inline const SSL_CIPHER* suite_by_name(const char* name) {
    for (const SSL_CIPHER& c : SSL3_CIPHERS)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

class EstablishedConn {
public:
    // master: 48 bytes; randoms: 32 bytes each. ok() tells whether the state could be made.
    EstablishedConn(SSL_CTX* ctx, int version, const SSL_CIPHER* suite, bool server, const uint8_t* master,
                    const uint8_t* client_random, const uint8_t* server_random) {
        ssl_.ctx = ctx;
        ssl_.method = version == 0x300 ? SSLV3_BASE_TABLE() : TLSV1_BASE_TABLE();
        ssl_.server = server ? 1 : 0;
        ssl_.read_buffer_len = 4096;
        ssl_.write_buffer_len = 16384;
        ssl_.rstate = SSL_ST_READ_HEADER;
        ok_ = ssl_.method->ssl_new(&ssl_) == 1;
        ssl_.handshake_digest = EVP_MD_CTX_NEW();
        ssl_.rbio = BIO_new(BIO_memory_method());
        ssl_.wbio = BIO_new(BIO_memory_method());
        session_.cipher = suite;
        session_.master_key_length = SSL3_MASTER_SECRET_SIZE;
        std::memcpy(session_.master_key, master, SSL3_MASTER_SECRET_SIZE);
        ssl_.session = &session_;
        ssl_.state = SSL_ST_OK;
        if (!ok_) return;
        SSL3_CONN_STATE* st = ssl_.s3;
        st->new_cipher = suite;
        std::memcpy(st->client_random, client_random, SSL3_RANDOM_SIZE);
        std::memcpy(st->server_random, server_random, SSL3_RANDOM_SIZE);
    }
    ~EstablishedConn() {
        if (ok_) ssl_.method->ssl_free(&ssl_);
        for (SSL_CIPHER_STATE* d : {&ssl_.read_state, &ssl_.write_state}) {
            EVP_CIPHER_CTX_RELEASE(d->cipher);
            if (d->mac && ssl_.mac_free) ssl_.mac_free(d->mac);
        }
        EVP_MD_CTX_RELEASE(ssl_.handshake_digest);
        BIO_free_chain(ssl_.rbio);
        BIO_free_chain(ssl_.wbio);
        BUF_MEM_release(ssl_.init_buf);
    }
    EstablishedConn(const EstablishedConn&) = delete;
    EstablishedConn& operator=(const EstablishedConn&) = delete;

    bool ok() const { return ok_; }
    SSL* ssl() { return &ssl_; }
    SSL3_CONN_STATE* s3() { return ssl_.s3; }

    // Sets up the key block and switches both directions to the new keys.
    bool activate() {
        const SSL_ENC_TABLE* enc = ssl_.method->enc;
        if (!enc->setup_key_block(&ssl_)) return false;
        const int write = ssl_.server ? SSL3_CHANGE_CIPHER_SERVER_WRITE : SSL3_CHANGE_CIPHER_CLIENT_WRITE;
        const int read = ssl_.server ? SSL3_CHANGE_CIPHER_SERVER_READ : SSL3_CHANGE_CIPHER_CLIENT_READ;
        return enc->change_cipher_state(&ssl_, write) && enc->change_cipher_state(&ssl_, read);
    }

private:
    SSL ssl_{};
    SSL_SESSION session_{};
    bool ok_ = false;
};

}  // namespace record_test
