// The SSLv2 connection state and the protocol-wide routines of the SSLv2 engine: state set-up and
// release, pending bytes, shutdown, the 3-byte error message, handshake message writes and partial
// reads, key-material generation and the RSA key-transport helpers.
#include <algorithm>
#include <cstring>

#include "base/wipe.h"
#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/evp/evp.h"
#include "common/mem/mem.h"
#include "common/rand/prng.h"
#include "common/sio/sio.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/pubkey/ssl_keys.h"
#include "ssl/s2_state.h"
#include "ssl/ssl_err.h"

namespace {

// Takes the pointer by reference so that the owner's field becomes null along with the release; a
// second call on the same field then does nothing. The size must be the one recorded for that
// buffer.
void free_buffer(uint8_t*& buffer, int32_t size) {
    if (buffer) MEM_free_clean(buffer, size_t(size));
    buffer = nullptr;
}

}  // namespace

int SSL2_CREATE_STATE(SSL* ssl) {
    auto* s2 = static_cast<SSL2_CONN_STATE*>(MEM_alloc(sizeof(SSL2_CONN_STATE)));
    if (!s2) return 0;
    // The zeroing has to come before the reset, which reads the buffer pointers and sizes out of
    // the block and would otherwise wipe through garbage pointers.
    std::memset(s2, 0, sizeof *s2);
    ssl->s2 = s2;
    SSL2_RESET_STATE(ssl);
    return 1;
}

// Brings the state back to that of a fresh connection while keeping the two buffers and their
// sizes. Keys, sequence numbers, challenge and pending error bytes are all zeroed with the struct.
// Without a state it does nothing and leaves the version alone.
void SSL2_RESET_STATE(SSL* ssl) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (!s2) return;
    // The pointers and sizes are held in locals because the wipe of the whole struct below erases
    // the fields; they are put back right after it.
    uint8_t* rbuf = s2->rbuf;
    uint8_t* wbuf = s2->wbuf;
    const int32_t rsize = s2->rbuf_size;
    const int32_t wsize = s2->wbuf_size;
    // The buffers stay, but nothing of the last connection may be read from them again.
    if (rbuf) base::secure_wipe(rbuf, size_t(rsize));
    if (wbuf) base::secure_wipe(wbuf, size_t(wsize));
    base::secure_wipe(s2, sizeof *s2);
    s2->rbuf = rbuf;
    s2->wbuf = wbuf;
    s2->rbuf_size = rsize;
    s2->wbuf_size = wsize;
    // This has to follow the wipe, which left the flag at zero.
    s2->clear_text = 1;
    // Points at the start of the kept read buffer, or is null when no buffer has been allocated
    // yet.
    ssl->packet = s2->rbuf;
    ssl->packet_length = 0;
    ssl->version = SSL2_VERSION;
}

void SSL2_RELEASE_STATE(SSL* ssl) {
    SSL2_CONN_STATE* s2 = ssl ? ssl->s2 : nullptr;
    if (!s2) return;
    // The packet pointer may lie inside the read buffer, its end included, and would dangle once
    // the buffer is freed. A pointer to anywhere else is left as it is.
    if (s2->rbuf && ssl->packet >= s2->rbuf && ssl->packet <= s2->rbuf + s2->rbuf_size) {
        ssl->packet = nullptr;
        ssl->packet_length = 0;
    }
    free_buffer(s2->rbuf, s2->rbuf_size);
    free_buffer(s2->wbuf, s2->wbuf_size);
    MEM_free_clean(s2, sizeof *s2);
    ssl->s2 = nullptr;
}

int SSL2_PENDING(const SSL* ssl) { return ssl && ssl->s2 ? ssl->s2->ract_data_length : 0; }

// Sends nothing to the peer: it only marks both directions as closed, so it succeeds at once.
int SSL2_SHUTDOWN(SSL* ssl) {
    ssl->shutdown = SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Error messages and handshake message I/O

int SSL2_WRITE_ERROR(SSL* ssl) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    // The error field counts the bytes of the 3-byte message that are still unsent: 3 means none
    // has gone out, 0 means nothing is pending. Any other value is dropped as if nothing were
    // pending.
    const int left = ssl->error;
    if (!s2 || left <= 0 || left > 3) {
        ssl->error = 0;
        return 1;
    }
    // SSL2_WRITE sends a pending error first; clear it while this write runs.
    ssl->error = 0;
    // The offset skips what has already gone out. With 2 bytes left, the write starts at index 1
    // and sends the two code bytes.
    const int written = SSL2_WRITE(ssl, s2->error_message + (3 - left), left);
    if (written < 0) {
        // Restores the count so that a later call tries the same bytes again.
        ssl->error = left;
        return written;
    }
    ssl->error = left - written;
    if (ssl->debug && ssl->wbio) BIO_ctrl(ssl->wbio, BIO_CTRL_FLUSH, 0, nullptr);
    // The message callback runs once per error, when the last byte has been written, not after
    // each partial write.
    if (ssl->error == 0) {
        void* argument = nullptr;
        if (SSL_MSG_CB cb = SSL_EFFECTIVE_MSG_CALLBACK(ssl, &argument)) cb(ssl, 0x4008, ssl->error_code, argument);
    }
    return written;
}

// Queues an error message and tries to send it at once. An error that is still pending wins over a
// new one. The result of the write is ignored here, because unsent bytes stay counted in the error
// field and can go out later. The code is stored high byte first: 0x0102 becomes 1, 2.
void SSL2_RETURN_ERROR(SSL* ssl, int code) {
    if (ssl->error != 0 || !ssl->s2) return;
    ssl->s2->error_message[0] = SSL2_MT_ERROR;
    ssl->s2->error_message[1] = uint8_t(code >> 8);
    ssl->s2->error_message[2] = uint8_t(code);
    ssl->error = 3;
    ssl->error_code = code;
    SSL2_WRITE_ERROR(ssl);
}

// Returns 1 when the rest of the message went out, 0 when only part did and -1 on failure. After a
// partial write the offset and count move on, so calling again continues: with 10 bytes to send
// and 4 written, the offset grows by 4, 6 remain and the result is 0.
int SSL2_DO_WRITE(SSL* ssl) {
    const int written = SSL2_WRITE(ssl, ssl->init_buf->data + ssl->init_off, ssl->init_num);
    if (written == ssl->init_num) return 1;
    if (written < 0) return -1;
    ssl->init_off += written;
    ssl->init_num -= written;
    return 0;
}

int SSL2_ACCOUNT_PART_READ(SSL* ssl, int function, int read_result) {
    const auto* p = reinterpret_cast<const uint8_t*>(ssl->init_buf->data);
    // An error message can be recognised only at the very start of a message, hence the test for
    // no earlier bytes, and only when its type and both code bytes arrived together.
    if (ssl->init_num == 0 && read_result >= 3 && p[0] == SSL2_MT_ERROR) {
        const int code = p[1] << 8 | p[2];
        int reason = SSL2_R_UNKNOWN_REMOTE_ERROR_TYPE;
        switch (code) {
            case SSL2_PE_NO_CIPHER: reason = SSL2_R_PEER_ERROR_NO_CIPHER; break;
            case SSL2_PE_NO_CERTIFICATE: reason = SSL2_R_PEER_ERROR_NO_CERTIFICATE; break;
            case SSL2_PE_BAD_CERTIFICATE: reason = SSL2_R_PEER_ERROR_CERTIFICATE; break;
            case SSL2_PE_UNSUPPORTED_CERTIFICATE_TYPE: reason = SSL2_R_PEER_ERROR_UNSUPPORTED_CERTIFICATE_TYPE; break;
            default: break;
        }
        SSL_error(function, reason);
        return -1;
    }
    // A failed read must not touch the count. Otherwise the bytes are added and 0 tells the caller
    // that the message is still incomplete.
    if (read_result < 0) return read_result;
    ssl->init_num += read_result;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Keys

int SSL2_GENERATE_KEY_MATERIAL(SSL* ssl) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    SSL_SESSION* session = ssl->session;
    const EVP_MD* md5 = ssl->ctx ? ssl->ctx->rsa_md5 : nullptr;
    // The upper limits keep the loop below inside the key material array and the master key. The
    // caller sets the key material length, and the challenge and connection id must be in place
    // before this runs, since they are hashed too.
    if (!md5 || !session || s2->key_material_length <= 0 || s2->key_material_length > SSL2_MAX_KEY_MATERIAL_LENGTH ||
        session->master_key_length < 0 || session->master_key_length > SSL_MAX_MASTER_KEY_LENGTH)
        return 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    if (!ctx) return 0;
    uint8_t block[64];
    base::WipeOnExit wipe_block(block);
    const int block_length = EVP_MD_DIGEST_SIZE(md5);
    if (block_length <= 0 || block_length > int(sizeof block)) {
        EVP_MD_CTX_RELEASE(ctx);
        return 0;
    }
    // The counter is a character that goes into the hash, so each round gives a different block
    // from otherwise equal input.
    uint8_t counter = '0';
    int ok = 1;
    // Each round yields one digest and the last may be cut short. With a 16-byte digest, 48 bytes
    // take three rounds with '0', '1' and '2', while 10 bytes take one round of which 10 bytes are
    // kept.
    for (int done = 0; done < s2->key_material_length && ok; done += block_length, ++counter) {
        unsigned produced = 0;
        ok = EVP_DIGESTINIT(ctx, md5);
        EVP_DIGESTADD(ctx, session->master_key, size_t(session->master_key_length));
        EVP_DIGESTADD(ctx, &counter, 1);
        EVP_DIGESTADD(ctx, s2->challenge, size_t(s2->challenge_length));
        EVP_DIGESTADD(ctx, s2->conn_id, size_t(s2->conn_id_length));
        ok = ok && EVP_DIGESTFINISH(ctx, block, &produced) && int(produced) == block_length;
        const int take = std::min(block_length, s2->key_material_length - done);
        std::memcpy(s2->key_material + done, block, size_t(take));
    }
    EVP_MD_CTX_RELEASE(ctx);
    return ok;
}

namespace {

using RSA_OPERATION = int (*)(int length, const uint8_t* from, uint8_t* to, RSA* rsa, int padding);

// Runs one RSA operation of the key transport with the key given, recording why it cannot.
int rsa_transport(EVP_PKEY* key, int function, int missing_reason, RSA_OPERATION operation, int length,
                  const uint8_t* from, uint8_t* to, int padding) {
    if (!key) {
        SSL_error(function, missing_reason);
        return -1;
    }
    if (EVP_PKEY_BASE_TYPE(key) != EVP_PKEY_RSA) {
        SSL_error(function, SSL2_R_PUBLIC_KEY_IS_NOT_RSA);
        return -1;
    }
    const int written = operation(length, from, to, static_cast<RSA*>(EVP_PKEY_GET_KEY(key)), padding);
    // An empty result counts as a failure too, so callers see either a positive length or -1.
    if (written <= 0) {
        SSL_error(function, ERR_R_RSA_LIB);
        return -1;
    }
    return written;
}

}  // namespace

int SSL_RSA_PUBLIC_ENCRYPT(SSL_CERT* cert, int length, const uint8_t* from, uint8_t* to, int padding) {
    // The certificate's key is not a new reference.
    EVP_PKEY* key = cert && cert->key && cert->key->x509 ? SSLCERT_GET_PUBKEY(cert->key->x509) : nullptr;
    return rsa_transport(key, SSL_F_SSL_RSA_PUBLIC_ENCRYPT, SSL2_R_NO_PUBLICKEY, SSL_RSA_KEY_ENCRYPT, length, from,
                         to, padding);
}

int SSL_RSA_PRIVATE_DECRYPT(SSL_CERT* cert, int length, const uint8_t* from, uint8_t* to, int padding) {
    // A missing certificate structure and an empty key slot both end as a null key, which the
    // shared helper reports as a missing private key.
    EVP_PKEY* key = cert ? cert->pkeys[SSL_PKEY_RSA_ENC].privatekey : nullptr;
    return rsa_transport(key, SSL_F_SSL_RSA_PRIVATE_DECRYPT, SSL2_R_NO_PRIVATEKEY, RSA_PRIVATE_DECIPHER, length,
                         from, to, padding);
}

// Reads until the buffer holds the first total bytes of the message, counted from its type byte.
// Returns 1 when they are there, 0 when more must come and a negative value on failure. With total
// 11 and 1 byte present it asks for 10; if 4 arrive, the count becomes 5 and the next call asks
// for 6.
int SSL2_READ_MESSAGE_PART(SSL* ssl, int function, int total) {
    const int want = total - ssl->init_num;
    if (want <= 0) return 1;
    // Growing comes before the read because it may move the buffer, and the target address is
    // computed from its data pointer.
    if (!SSL2_GROW_MESSAGE_BUFFER(ssl, function, total)) return -1;
    const int got = SSL2_READ(ssl, ssl->init_buf->data + ssl->init_num, want);
    if (got < want) return SSL2_ACCOUNT_PART_READ(ssl, function, got);
    ssl->init_num += got;
    return 1;
}

void SSL2_WRONG_MESSAGE(SSL* ssl, int function, uint8_t type) {
    // A peer that reported an error gets none in return; it is only recorded locally.
    if (type == SSL2_MT_ERROR) {
        SSL_error(function, SSL2_R_PEER_ERROR);
        return;
    }
    SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
    SSL_error(function, SSL2_R_READ_WRONG_PACKET_TYPE);
}

int SSL2_GROW_MESSAGE_BUFFER(SSL* ssl, int function, int64_t size) {
    // The size is 64 bits wide so that callers can add the type byte to a length without overflow;
    // this limit makes the narrowing to int below lossless.
    if (size > 0x7fff0000) {
        SSL_error(function, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (!ssl->init_buf) ssl->init_buf = BUF_MEM_new();
    if (!ssl->init_buf) return 0;
    if (ssl->init_buf->length >= size) return 1;
    if (!BUF_MEM_grow(ssl->init_buf, int(size))) {
        SSL_error(function, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    return 1;
}

void SSL2_INFO(SSL* ssl, int where, int value) {
    if (SSL_INFO_CB cb = SSL_EFFECTIVE_INFO_CALLBACK(ssl)) cb(ssl, where, value);
}

void SSL2_MESSAGE_CALLBACK(SSL* ssl, int where, int value) {
    void* argument = nullptr;
    if (SSL_MSG_CB cb = SSL_EFFECTIVE_MSG_CALLBACK(ssl, &argument)) cb(ssl, where, value, argument);
}

int SSL2_MESSAGE_DIGEST(SSL* ssl, const uint8_t* challenge, int challenge_length, X509* certificate,
                        EVP_MD_CTX** out) {
    *out = nullptr;
    const EVP_MD* md5 = ssl->ctx ? ssl->ctx->rsa_md5 : nullptr;
    // The first call, with no output, only measures the encoding; the second fills a buffer of
    // that size and must report the same length.
    const int32_t der_length = certificate ? SSLCERT_TO_BINARY(certificate, nullptr) : 0;
    if (!md5 || der_length <= 0) return 0;
    base::SecretBytes der(size_t(der_length), 0);
    // A separate cursor is handed over because the encoder gets its address and may move it.
    uint8_t* cursor = der.data();
    if (SSLCERT_TO_BINARY(certificate, &cursor) != der_length) return 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    if (!ctx || !EVP_DIGESTINIT(ctx, md5)) {
        EVP_MD_CTX_RELEASE(ctx);
        return 0;
    }
    // The order of key material, challenge and certificate decides the digest. The context is left
    // unfinished and passes to the caller, who has to finish and release it; on failure the output
    // stays null.
    EVP_DIGESTADD(ctx, ssl->s2->key_material, size_t(ssl->s2->key_material_length));
    EVP_DIGESTADD(ctx, challenge, size_t(challenge_length));
    EVP_DIGESTADD(ctx, der.data(), der.size());
    *out = ctx;
    return 1;
}

int SSL2_SEND_SIMPLE_MESSAGE(SSL* ssl, int32_t state_a, int32_t state_b, uint8_t type, const uint8_t* body,
                             int length) {
    // The message is built only in the first state. A repeated call after a partial write finds
    // the second state and just sends what remains, without resetting the offset.
    if (ssl->state == state_a) {
        if (!SSL2_GROW_MESSAGE_BUFFER(ssl, SSL_F_SSL2_WRITE, 1 + int64_t(length))) return -1;
        auto* buf = reinterpret_cast<uint8_t*>(ssl->init_buf->data);
        buf[0] = type;
        std::memcpy(buf + 1, body, size_t(length));
        ssl->state = state_b;
        ssl->init_num = 1 + length;
        ssl->init_off = 0;
    }
    return SSL2_DO_WRITE(ssl);
}

int SSL2_GET_MATCHING_MESSAGE(SSL* ssl, int function, int32_t state_a, int32_t state_b, uint8_t type,
                              const uint8_t* expected, int length, int reason) {
    // The type byte is checked once, then the state moves on, so a resumed call goes straight to
    // the body. The byte count must be zero when a new message starts, or the old first byte would
    // be taken for its type.
    if (ssl->state == state_a) {
        const int part = SSL2_READ_MESSAGE_PART(ssl, function, 1);
        if (part <= 0) return part;
        const uint8_t got = static_cast<uint8_t>(ssl->init_buf->data[0]);
        if (got != type) {
            SSL2_WRONG_MESSAGE(ssl, function, got);
            return -1;
        }
        ssl->state = state_b;
    }
    // The total includes the type byte: for a 16-byte body it is 17, of which 1 is already
    // present.
    const int part = SSL2_READ_MESSAGE_PART(ssl, function, 1 + length);
    if (part <= 0) return part;
    if (!base::ct_equal(ssl->init_buf->data + 1, expected, size_t(length))) {
        SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
        SSL_error(function, reason);
        return -1;
    }
    return 1;
}

int SSL2_RUN_HANDSHAKE(SSL* ssl, int32_t role, bool (*step)(SSL* ssl, int& result)) {
    SSL_HANDSHAKE_ENTER(ssl);
    // This is the result if the step stops without setting one.
    int result = -1;
    for (;;) {
        const int32_t before = ssl->state;
        // A step returns false to end the loop, with its outcome in result. The loop callback is
        // then skipped, even if that last step changed the state.
        if (!step(ssl, result)) break;
        if (ssl->debug && ssl->wbio) BIO_ctrl(ssl->wbio, BIO_CTRL_FLUSH, 0, nullptr);
        if (ssl->state != before) {
            // The step-done callback sees the state the step started in.
            const int32_t now = ssl->state;
            ssl->state = before;
            SSL2_INFO(ssl, role | SSL_CB_LOOP, 1);
            ssl->state = now;
        }
    }
    ssl->in_handshake--;
    SSL2_INFO(ssl, role | SSL_CB_EXIT, result);
    return result;
}

PTR_STACK* SSL2_PEER_SUITES(SSL* ssl, int function, const uint8_t* specs, int length, PTR_STACK** list) {
    // Taken before the conversion, so that an unchanged value afterwards shows that it recorded no
    // error of its own.
    const int before = ERR_thread_state()->top;
    PTR_STACK* suites = SSL_BYTES_TO_CIPHER_LIST(ssl, specs, length, list);
    if (suites) return suites;
    SSL2_RETURN_ERROR(ssl, SSL2_PE_NO_CIPHER);
    // The conversion says why when the list was malformed or memory ran out; a list of nothing but
    // suites this engine does not know is simply no match.
    if (ERR_thread_state()->top == before) SSL_error(function, SSL2_R_NO_CIPHER_MATCH);
    return nullptr;
}
