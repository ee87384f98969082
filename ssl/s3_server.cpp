// The server side of the SSL 3.0 / TLS 1.0 handshake: a resumable state machine that reads the
// client's hello, chooses a suite, sends its certificate, key exchange, certificate request and
// done, reads the client's certificate, key exchange and certificate verify, then exchanges change
// cipher spec and Finished; a cached session goes from the server hello straight to the change
// cipher spec.
//
// Every call runs as far as the I/O objects allow and returns their result when it would block; the
// next call resumes in the same state. Every length in a client message is checked against the
// bytes that arrived before it is used. A client hello that arrives after a completed handshake
// without a hello request from this side is refused: the server takes no part in a renegotiation
// that the peer starts. The RSA pre-master secret is taken without a branch on its validity: a
// failed decryption or a wrong version yields a random secret, and the handshake then fails at the
// client's Finished like any other wrong key.
//
// A refused flight always ends with a fatal alert, so that the client is never left waiting:
// decode_error for a TLS RSA value whose length prefix is wrong, bad_certificate for a client
// certificate that does not decode, internal_error when no session can be made or no certificate
// is there to send.
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/err/err.h"
#include "common/evp/evp.h"
#include "common/os/lock/lock.h"
#include "common/rand/prng.h"
#include "common/stack/ptr_stack.h"
#include "common/time/time_hooks.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/ssl_keys.h"
#include "crypto/sslcert/sslcert.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

namespace {

// A hello request went out: the client's next hello starts a handshake this side asked for.
constexpr uint32_t SSL3_FLAGS_HELLO_REQUEST_SENT = 0x40;

// The four message limits here and below are the maximum body sizes handed to SSL3_GET_MESSAGE, so
// an oversized message is turned away by its stated length and the parsers below work on a bounded
// buffer.
constexpr int32_t kClientHelloMax = 16384;
constexpr int32_t kClientKeyExchangeMax = 8192;
// A certificate verify is a two-byte length and a signature, so this leaves 1024 bytes for the
// signature itself, which is the size an 8192-bit RSA key produces.
constexpr int32_t kCertificateVerifyMax = 1026;
constexpr int kPreMasterLength = SSL3_MASTER_SECRET_SIZE;
constexpr int kMd5Length = 16;
constexpr int kSha1Length = 20;
// 16 + 20 = 36 bytes, the MD5 hash followed by the SHA-1 hash. RSA signatures in this handshake
// cover both halves; DSA signatures cover only the SHA-1 half, which starts at offset 16.
constexpr int kSignedHashLength = kMd5Length + kSha1Length;
constexpr int kSha1Type = 64;  // the object identifier of SHA-1

// A failed signature of the key exchange is recorded with the number of the library that failed as
// its reason: 4 RSA, 6 the digest envelope, 10 DSA.
constexpr int kSigningFailedRsa = ERR_LIB_RSA;
constexpr int kSigningFailedDigest = ERR_LIB_EVP;
constexpr int kSigningFailedDsa = ERR_LIB_DSA;

// Records the error and sends the fatal alert; the step's result is then -1.
int fail(SSL* ssl, int function, int reason, int alert) {
    ERR_add_error(ERR_LIB_SSL, function, reason);
    // A negative alert records the error without sending anything. The fixed result of -1 lets a
    // step write "return fail(...)" and have SSL3_ACCEPT stop, since that loop leaves on any
    // result of 0 or less.
    if (alert >= 0) SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL, alert);
    return -1;
}

// Offset 0 means different things by direction: in a message being built it is the handshake
// header and the body starts at 4, while a message that SSL3_GET_MESSAGE delivered has its body at
// offset 0. Take the pointer again after growing the buffer, because growth may move the data.
uint8_t* message_body(SSL* ssl) {
    return reinterpret_cast<uint8_t*>(ssl->init_buf->data);
}

// Writes the 4-byte handshake header in front of a body of `length` bytes at offset 4 and sets the
// message up for SSL3_DO_WRITE.
void finish_message(SSL* ssl, int type, int length) {
    // The length field is three bytes, high byte first, and leaves the header itself out, while
    // init_num counts it. A body of 70 bytes gives the type, then 00 00 46, and init_num becomes
    // 74.
    uint8_t* p = message_body(ssl);
    p[0] = uint8_t(type);
    p[1] = uint8_t(length >> 16);
    p[2] = uint8_t(length >> 8);
    p[3] = uint8_t(length);
    ssl->init_num = length + SSL3_HM_HEADER_LENGTH;
    ssl->init_off = 0;
}

// The handshake message buffer grown to hold `length` bytes; false (with "BUF lib") when it cannot.
bool grow_message_buffer(SSL* ssl, int function, int length) {
    // The buffer is grown only when its capacity is too small, so it keeps the largest size
    // reached until the handshake ends and SSL3_ACCEPT releases it.
    if (ssl->init_buf->max >= length || BUF_MEM_grow(ssl->init_buf, length) != 0) return true;
    ERR_add_error(ERR_LIB_SSL, function, SSL_R_SRV_BUF_LIB);
    return false;
}

// The 32 random bytes of a hello: the low four bytes of the current time in seconds, then 28 bytes
// of the toolkit's generator.
int fill_hello_random(uint8_t out[SSL3_RANDOM_SIZE]) {
    // If the clock cannot be read, the first four bytes stay zero and the hello still goes out;
    // the other 28 carry the randomness. The result is therefore decided by the generator alone,
    // which must deliver all 28 bytes.
    TIME_OBJ now{};
    uint8_t seconds[8] = {};
    if (TIME_set_now(&now)) TIME_format(&now, 3, reinterpret_cast<char*>(seconds), sizeof(seconds));
    std::memcpy(out, seconds + 4, 4);
    return PRNG_bytes(PRNG_get_default(), out + 4, SSL3_RANDOM_SIZE - 4) == SSL3_RANDOM_SIZE - 4;
}

bool is_export(const SSL_CIPHER* cipher) { return (cipher->algorithms & SSL_EXP) != 0; }

// Largest key of an export suite in bits: 512 for 40-bit export, 1024 for 56-bit export.
int export_key_bits(const SSL_CIPHER* cipher) { return int((cipher->strength >> 8) & 0xff) * 256; }

// The class of temporary RSA key a suite uses: 0 non-export, 1 export, 2 56-bit export (also the
// callback's argument).
int rsa_key_class(const SSL_CIPHER* cipher) {
    // The result picks the slot in rsa_slot and is passed to the temporary key callbacks, so both
    // the sending and the reading side of the key exchange must derive it from the same suite.
    if (!is_export(cipher)) return 0;
    return (cipher->strength & SSL_EXP56) ? 2 : 1;
}

// Returns a reference to the pointer in the set, so that temporary_rsa_key can store a new key
// through it as well as look one up.
RSA*& rsa_slot(SSL_CERT* cert, int key_class) {
    return key_class == 0 ? cert->rsa_tmp : key_class == 1 ? cert->rsa_tmp_512 : cert->rsa_tmp_1024;
}

// Null both when the connection has no session and when the session has no certificate set yet.
// SSL3_ACCEPT fills the set in before the server key exchange step, which is what the temporary
// key lookups rely on.
SSL_CERT* session_cert(SSL* ssl) {
    return ssl->session ? ssl->session->sess_cert : nullptr;
}

// A number item without its leading zero bytes.
KEY_VALUE magnitude(const KEY_VALUE& item) {
    // The result points into the same bytes as the item and owns nothing, so it must not outlive
    // the key the item came from. Four bytes 00 01 00 01 become the three bytes 01 00 01; a value
    // made only of zeros ends with length 0.
    auto* data = static_cast<uint8_t*>(item.data);
    int32_t length = item.length;
    while (length > 0 && data && *data == 0) {
        ++data;
        --length;
    }
    return KEY_VALUE{length, data};
}

// MD5 and then SHA-1, each over the client random, the server random and `data`, into out[36].
bool hash_randoms_and(SSL* ssl, const uint8_t* data, size_t length, uint8_t out[kSignedHashLength]) {
    // One digest context serves both hashes in turn. A digest that is missing or cannot start ends
    // the loop early, and a result of the wrong size clears ok; the final check that exactly 36
    // bytes were written catches a partial result as well.
    EVP_MD_CTX* md = EVP_MD_CTX_NEW();
    if (!md) return false;
    bool ok = true;
    const EVP_MD* digests[2] = {ssl->ctx->md5, ssl->ctx->sha1};
    uint8_t* at = out;
    for (const EVP_MD* digest : digests) {
        unsigned written = 0;
        ok = ok && digest && EVP_DIGESTINIT(md, digest);
        if (!ok) break;
        // The order client random, server random, data is fixed by the protocol. The client hashes
        // the same three pieces to verify the signature, and the randoms tie the signed parameters
        // to this one handshake, so they cannot be replayed in another.
        EVP_DIGESTADD(md, ssl->s3->client_random, SSL3_RANDOM_SIZE);
        EVP_DIGESTADD(md, ssl->s3->server_random, SSL3_RANDOM_SIZE);
        EVP_DIGESTADD(md, data, length);
        ok = EVP_DIGESTFINISH(md, at, &written) && written == unsigned(EVP_MD_DIGEST_SIZE(digest));
        at += written;
    }
    EVP_MD_CTX_RELEASE(md);
    return ok && at == out + kSignedHashLength;
}

// Constant-time helpers for the pre-master secret: all-ones when the condition holds, else zero.
inline uint32_t ct_mask_eq(uint32_t a, uint32_t b) {
    // For any nonzero x either x or its negation has the top bit set, so the shift yields 1 for
    // different inputs and 0 for equal ones. With 48 and 48, x is 0 and the result is 0 - 1 =
    // 0xffffffff; with 48 and 47, x is 0x1f, the top bit comes from the negation, and the result
    // is 0.
    const uint32_t x = a ^ b;
    return uint32_t(0) - (((x | (uint32_t(0) - x)) >> 31) ^ 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The state machine

int SSL3_ACCEPT(SSL* ssl) {
    // Each case does one step, sets the next state and breaks; a step that returns 0 or less
    // leaves through "end" with the state the step itself left behind. The states ending in _A
    // build or start a message and those ending in _B continue it, so both share a case and the
    // step function tells them apart.
    const SSL_INFO_CB info = SSL_HANDSHAKE_ENTER(ssl);
    int ret = -1;
    SSL3_CONN_STATE* s3 = ssl->s3;

    for (;;) {
        // The state on entry is kept because the case overwrites ssl->state; the report after the
        // switch needs the step that has just run, not the one to come.
        const int state = ssl->state;
        bool skip = false;
        switch (state) {
            case SSL_ST_RENEGOTIATE:
                // This state is how this side starts a renegotiation. It sets the new-session flag
                // but is exempt from the refusal below, which tests for the other entry states.
                ssl->new_session = 1;
                [[fallthrough]];
            case SSL_ST_ACCEPT:
            case SSL_ST_ACCEPT | SSL_ST_OK:
            case SSL_ST_BEFORE:
            case SSL_ST_BEFORE_ACCEPT: {
                // A hello that arrives after a completed handshake restarts the machine here with
                // the new-session flag set; unless this side asked for it with a hello request,
                // it is refused.
                if (state != SSL_ST_RENEGOTIATE && ssl->new_session &&
                    !(s3->flags & SSL3_FLAGS_HELLO_REQUEST_SENT)) {
                    ret = fail(ssl, SSL_F_SSL3_ACCEPT, SSL_R_SRV_NO_RENEGOTIATION,
                               SSL3_AD_HANDSHAKE_FAILURE);
                    goto end;
                }
                // The permission is used up here, so one hello request allows one further
                // handshake; a second unasked hello is refused again.
                s3->flags &= ~SSL3_FLAGS_HELLO_REQUEST_SENT;
                ssl->server = 1;
                if (info) info(ssl, SSL_CB_HANDSHAKE_START, 1);
                // Only protocol versions with major number 3 run through this machine, so 0x300
                // and 0x301 pass and 0x002 does not.
                if ((ssl->version >> 8) != 3) {
                    ERR_add_error(ERR_LIB_SSL, SSL_F_SSL3_ACCEPT, SSL_R_SRV_INTERNAL_ERROR);
                    goto end;
                }
                ssl->type = SSL_ST_ACCEPT;
                // A call that resumes, or a new handshake after a failed one, may find the buffer
                // already there and keeps it. Until the assignment at the end the buffer belongs
                // to this block, so it is released here if it cannot be grown.
                if (!ssl->init_buf) {
                    BUF_MEM* buf = BUF_MEM_new();
                    if (!buf) goto end;
                    if (!BUF_MEM_grow(buf, SSL3_HANDSHAKE_BUFFER_START)) {
                        BUF_MEM_release(buf);
                        goto end;
                    }
                    ssl->init_buf = buf;
                }
                ssl->init_num = 0;
                if (!SSL3_SETUP_BUFFERS(ssl)) goto end;
                // When this side asks for the renegotiation, only the hello request goes out now.
                // The digests and the write buffering are set up in the other branch, which runs
                // when the client's answering hello restarts the machine.
                if (state == SSL_ST_RENEGOTIATE) {
                    SSL_CTX_STAT_ADD(&ssl->ctx->stats.sess_accept_renegotiate);
                    ssl->state = SSL3_ST_SW_HELLO_REQ_A;
                } else {
                    if (!SSL_INIT_WBIO_BUFFER(ssl, 1)) goto end;
                    if (!SSL3_INIT_FINISHED_MAC(ssl)) goto end;
                    SSL_CTX_STAT_ADD(&ssl->ctx->stats.sess_accept);
                    // The flag stays clear until the point where the client's change cipher spec
                    // is due: after its key exchange, after its certificate verify, or, on
                    // resumption, after the server's Finished. Setting it earlier would accept a
                    // change of cipher before the keys are agreed.
                    s3->flags &= ~SSL3_FLAGS_CCS_OK;
                    ssl->state = SSL3_ST_SR_CLNT_HELLO_A;
                }
                break;
            }

            case SSL3_ST_SW_HELLO_REQ_A:
            case SSL3_ST_SW_HELLO_REQ_B:
                ssl->shutdown = 0;
                ret = SSL3_SEND_HELLO_REQUEST(ssl);
                if (ret <= 0) goto end;
                // The flush state is shared by several steps, so each one that enters it first
                // stores in next_state where the machine goes on afterwards.
                s3->next_state = SSL3_ST_SW_HELLO_REQ_C;
                ssl->state = SSL3_ST_SW_FLUSH;
                ssl->init_num = 0;
                // The digests start afresh after the hello request, because that message does not
                // count in the handshake hashes that the Finished messages cover.
                if (!SSL3_INIT_FINISHED_MAC(ssl)) {
                    ret = -1;
                    goto end;
                }
                break;

            case SSL3_ST_SW_HELLO_REQ_C:
                // The client is expected to start over with a hello of its own.
                s3->flags |= SSL3_FLAGS_HELLO_REQUEST_SENT;
                ssl->state = SSL_ST_OK;
                ret = 1;
                goto end;

            case SSL3_ST_SR_CLNT_HELLO_A:
            case SSL3_ST_SR_CLNT_HELLO_B:
            case SSL3_ST_SR_CLNT_HELLO_C:
                ssl->shutdown = 0;
                ret = SSL3_GET_CLIENT_HELLO(ssl);
                if (ret <= 0) goto end;
                ssl->state = SSL3_ST_SW_SRVR_HELLO_A;
                ssl->init_num = 0;
                break;

            case SSL3_ST_SW_SRVR_HELLO_A:
            case SSL3_ST_SW_SRVR_HELLO_B:
                ret = SSL3_SEND_SERVER_HELLO(ssl);
                if (ret <= 0) goto end;
                // A resumed session already has its master key, so the certificate and key
                // exchange steps are left out and the server changes cipher first; in a full
                // handshake the client does so first.
                ssl->state = ssl->hit ? SSL3_ST_SW_CHANGE_A : SSL3_ST_SW_CERT_A;
                ssl->init_num = 0;
                break;

            case SSL3_ST_SW_CERT_A:
            case SSL3_ST_SW_CERT_B:
                // An anonymous suite has no certificate to send. The step is marked as skipped so
                // that the info callback is not told of a message that was not sent.
                if (!(s3->new_cipher->algorithms & SSL_aNULL)) {
                    ret = SSL3_SEND_SERVER_CERTIFICATE(ssl);
                    if (ret <= 0) goto end;
                } else {
                    skip = true;
                }
                ssl->state = SSL3_ST_SW_KEY_EXCH_A;
                ssl->init_num = 0;
                break;

            case SSL3_ST_SW_KEY_EXCH_A:
            case SSL3_ST_SW_KEY_EXCH_B: {
                const uint32_t algorithms = s3->new_cipher->algorithms;
                if (!ssl->session->sess_cert) {
                    SSL_CERT* cert = ssl->cert ? ssl->cert : ssl->ctx->cert;
                    // The session holds a reference of its own on the certificate set, because the
                    // connection or context it is shared with may drop theirs while the session
                    // lives on.
                    if (cert) LOCK_add(&cert->references, 1, LOCK_SSL_CERT);
                    ssl->session->sess_cert = cert;
                }
                s3->use_rsa_tmp = (ssl->options & SSL_OP_EPHEMERAL_RSA) ? 1 : 0;
                // Ephemeral and fixed DH suites and the ephemeral RSA option call for this message
                // outright. A plain RSA suite needs it only when the certificate's key cannot be
                // used for the exchange, which the next block decides.
                bool send = s3->use_rsa_tmp || (algorithms & (SSL_kDHr | SSL_kDHd | SSL_kFZA | SSL_kEDH));
                if (!send && (algorithms & SSL_kRSA)) {
                    EVP_PKEY* key = ssl->cert ? ssl->cert->pkeys[SSL_PKEY_RSA_ENC].privatekey : nullptr;
                    if (!key) {
                        send = true;
                    } else if (is_export(s3->new_cipher)) {
                        const auto* rsa = static_cast<const RSA*>(EVP_PKEY_GET_KEY(key));
                        // An export suite limits the key that may encrypt the secret. With a limit
                        // of 512 bits, a 128-byte modulus gives 1024 > 512 and a temporary key is
                        // sent; a 64-byte modulus gives 512, which is within the limit, and the
                        // certificate's key is used directly.
                        send = RSA_modulus_size(rsa) * 8 > export_key_bits(s3->new_cipher);
                    }
                }
                if (send) {
                    ret = SSL3_SEND_SERVER_KEY_EXCHANGE(ssl);
                    if (ret <= 0) goto end;
                } else {
                    skip = true;
                }
                ssl->state = SSL3_ST_SW_CERT_REQ_A;
                ssl->init_num = 0;
                break;
            }

            case SSL3_ST_SW_CERT_REQ_A:
            case SSL3_ST_SW_CERT_REQ_B:
                // No certificate is requested when peer verification is off, or when the session
                // already has a peer certificate and bit 0x4 of the mode is set. cert_request
                // records the choice for the later steps, which use it to decide whether to read a
                // certificate and a certificate verify.
                if (!(ssl->verify_mode & SSL_VERIFY_PEER) ||
                    (ssl->session->peer && (ssl->verify_mode & 0x4))) {
                    skip = true;
                    s3->cert_request = 0;
                } else {
                    s3->cert_request = 1;
                    ret = SSL3_SEND_CERTIFICATE_REQUEST(ssl);
                    if (ret <= 0) goto end;
                }
                ssl->state = SSL3_ST_SW_SRVR_DONE_A;
                ssl->init_num = 0;
                break;

            case SSL3_ST_SW_SRVR_DONE_A:
            case SSL3_ST_SW_SRVR_DONE_B:
                // With a certificate request the server done went out with it.
                if (!s3->cert_request) {
                    ret = SSL3_SEND_SERVER_DONE(ssl);
                    if (ret <= 0) goto end;
                }
                // The client speaks next, so everything written so far must reach it before the
                // machine waits for its certificate; without the flush both sides could wait for
                // each other.
                s3->next_state = SSL3_ST_SR_CERT_A;
                ssl->state = SSL3_ST_SW_FLUSH;
                ssl->init_num = 0;
                break;

            case SSL3_ST_SW_FLUSH:
                // If the flush cannot finish, the state stays here and rwstate still says that
                // writing is pending, so the caller knows what to wait for and the next call
                // simply tries the flush again.
                ssl->rwstate = SSL_WRITING;
                if (BIO_ctrl(ssl->wbio, BIO_CTRL_FLUSH, 0, nullptr) <= 0) {
                    ret = -1;
                    goto end;
                }
                ssl->rwstate = SSL_NOTHING;
                ssl->state = s3->next_state;
                break;

            case SSL3_ST_SR_CERT_A:
            case SSL3_ST_SR_CERT_B:
                // The usual successor is set before the read because SSL3_GET_CLIENT_CERTIFICATE
                // may replace it: a client that starts over with a new hello sends the machine
                // back to the hello state.
                s3->next_state = SSL3_ST_SR_KEY_EXCH_A;
                if (s3->cert_request) {
                    ret = SSL3_GET_CLIENT_CERTIFICATE(ssl);
                    if (ret <= 0) goto end;
                } else {
                    skip = true;
                }
                ssl->state = s3->next_state;
                ssl->init_num = 0;
                break;

            case SSL3_ST_SR_KEY_EXCH_A:
            case SSL3_ST_SR_KEY_EXCH_B:
                ret = SSL3_GET_CLIENT_KEY_EXCHANGE(ssl);
                if (ret <= 0) goto end;
                ssl->init_num = 0;
                if (s3->cert_request) {
                    // The certificate verify signs the handshake up to here.
                    const SSL_ENC_TABLE* enc = ssl->method->enc;
                    // These hashes must be taken now, before the certificate verify message is
                    // read and enters the running digests. The MD5 result fills the first 16 bytes
                    // of peer_finish_md and the SHA-1 result the next 20; SSL3_GET_CERT_VERIFY
                    // checks the signature against them.
                    enc->cert_verify_mac(ssl, s3->finish_dgst1, s3->peer_finish_md);
                    enc->cert_verify_mac(ssl, s3->finish_dgst2, s3->peer_finish_md + kMd5Length);
                    ssl->state = SSL3_ST_SR_CERT_VRFY_A;
                } else {
                    s3->flags |= SSL3_FLAGS_CCS_OK;
                    ssl->state = SSL3_ST_SR_FINISHED_A;
                }
                break;

            case SSL3_ST_SR_CERT_VRFY_A:
            case SSL3_ST_SR_CERT_VRFY_B:
                // Only a client that sent a certificate sends a certificate verify; without one the
                // change cipher spec comes next.
                if (ssl->session->peer) {
                    ret = SSL3_GET_CERT_VERIFY(ssl);
                    if (ret <= 0) goto end;
                } else {
                    skip = true;
                }
                s3->flags |= SSL3_FLAGS_CCS_OK;
                ssl->state = SSL3_ST_SR_FINISHED_A;
                ssl->init_num = 0;
                break;

            case SSL3_ST_SR_FINISHED_A:
            case SSL3_ST_SR_FINISHED_B:
                ret = SSL3_GET_FINISHED(ssl, SSL3_ST_SR_FINISHED_A, SSL3_ST_SR_FINISHED_B);
                if (ret <= 0) goto end;
                // On resumption the server's Finished has already gone out, so the client's is the
                // last message. In a full handshake the server still has to send its own change
                // cipher spec and Finished.
                ssl->state = ssl->hit ? SSL_ST_OK : SSL3_ST_SW_CHANGE_A;
                ssl->init_num = 0;
                break;

            case SSL3_ST_SW_CHANGE_A:
            case SSL3_ST_SW_CHANGE_B:
                // The session must name the suite before the key block is set up. On resumption
                // new_cipher may differ from the suite the session was stored with, so this
                // assignment also brings the session up to date.
                ssl->session->cipher = s3->new_cipher;
                if (!ssl->method->enc->setup_key_block(ssl)) {
                    ret = -1;
                    goto end;
                }
                ret = SSL3_SEND_CHANGE_CIPHER_SPEC(ssl, SSL3_ST_SW_CHANGE_A, SSL3_ST_SW_CHANGE_B);
                if (ret <= 0) goto end;
                ssl->state = SSL3_ST_SW_FINISHED_A;
                ssl->init_num = 0;
                // The write keys change after the change cipher spec has gone out and before the
                // Finished is built. Done earlier, the change cipher spec itself would go out
                // under the new keys; done later, the Finished would go out under the old ones.
                if (!ssl->method->enc->change_cipher_state(ssl, SSL3_CHANGE_CIPHER_SERVER_WRITE)) {
                    ret = -1;
                    goto end;
                }
                break;

            case SSL3_ST_SW_FINISHED_A:
            case SSL3_ST_SW_FINISHED_B: {
                const SSL_ENC_TABLE* enc = ssl->method->enc;
                ret = SSL3_SEND_FINISHED(ssl, SSL3_ST_SW_FINISHED_A, SSL3_ST_SW_FINISHED_B,
                                         enc->server_finished_label,
                                         enc->server_finished_label_length);
                if (ret <= 0) goto end;
                ssl->state = SSL3_ST_SW_FLUSH;
                // On resumption the client's change cipher spec and Finished are still to come, so
                // the flag that admits them is set here; in a full handshake they have already
                // been read and the handshake is complete after the flush.
                if (ssl->hit) {
                    s3->next_state = SSL3_ST_SR_FINISHED_A;
                    s3->flags |= SSL3_FLAGS_CCS_OK;
                } else {
                    s3->next_state = SSL_ST_OK;
                }
                ssl->init_num = 0;
                break;
            }

            case SSL_ST_OK:
                // Key material and buffers needed only during the handshake go first. The session
                // is offered to the cache here and not earlier, since by now the client's Finished
                // has been accepted, which proves that both sides hold the same master key.
                SSL3_CLEANUP_KEY_BLOCK(ssl);
                BUF_MEM_release(ssl->init_buf);
                ssl->init_buf = nullptr;
                SSL_DROP_WRITE_BUFFERING(ssl);
                ssl->new_session = 0;
                ssl->init_num = 0;
                SSL_UPDATE_SESSION_CACHE(ssl, SSL_SESS_CACHE_SERVER);
                SSL_CTX_STAT_ADD(&ssl->ctx->stats.sess_accept_good);
                ssl->handshake_func = SSL_SERVER_HANDSHAKE;
                if (info) info(ssl, SSL_CB_HANDSHAKE_DONE, 1);
                ret = 1;
                goto end;

            default:
                ERR_add_error(ERR_LIB_SSL, SSL_F_SSL3_ACCEPT, SSL_R_SRV_UNKNOWN_STATE);
                ret = -1;
                goto end;
        }

        // A skipped step, or one that left its message for the next step, has produced nothing to
        // report. With debug set, the output is flushed after each reported step, so a flush that
        // blocks can also end the call here.
        if (!s3->reuse_message && !skip) {
            if (ssl->debug && (ret = int(BIO_ctrl(ssl->wbio, BIO_CTRL_FLUSH, 0, nullptr))) <= 0)
                goto end;
            SSL_REPORT_STEP(ssl, info, state, SSL_CB_ACCEPT_LOOP);
        }
    }

end:
    // Every exit passes this point, so the handshake nesting count goes down once per call and the
    // info callback sees the final result, including one that only means that the call would
    // block.
    --ssl->in_handshake;
    if (info) info(ssl, SSL_CB_ACCEPT_EXIT, ret);
    return ret;
}

// ---------------------------------------------------------------------------------------------
// Messages the server sends

int SSL3_SEND_HELLO_REQUEST(SSL* ssl) {
    // As in the other send functions, the message is built only in the _A state and the state then
    // moves to _B. A call that resumes after a blocked write goes straight to SSL3_DO_WRITE and
    // continues with the same bytes.
    if (ssl->state == SSL3_ST_SW_HELLO_REQ_A) {
        finish_message(ssl, SSL3_MT_HELLO_REQUEST, 0);
        ssl->state = SSL3_ST_SW_HELLO_REQ_B;
    }
    return SSL3_DO_WRITE(ssl, SSL3_RT_HANDSHAKE);
}

// The random, the session id and the suite are fixed once, in the _A state. Building the message
// again after a blocked write would draw a new server random, which would no longer match the one
// the client receives and derives its keys from.
int SSL3_SEND_SERVER_HELLO(SSL* ssl) {
    if (ssl->state == SSL3_ST_SW_SRVR_HELLO_A) {
        SSL3_CONN_STATE* s3 = ssl->s3;
        // The version is chosen: from here on every record of the client must carry it.
        ssl->first_packet = 0;
        if (!fill_hello_random(s3->server_random)) return -1;
        SSL_SESSION* session = ssl->session;
        // With neither cache mode bit set the session id is sent empty, which tells the client
        // that this session cannot be resumed.
        if (!(ssl->ctx->session_cache_mode & (SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_CACHING)))
            session->session_id_length = 0;
        const auto id_length = int(session->session_id_length);
        // Version, random, id length, id, suite and compression method. With a 32-byte session id
        // this is 2 + 32 + 1 + 32 + 2 + 1 = 70 bytes; with an empty id it is 38.
        const int body = 2 + SSL3_RANDOM_SIZE + 1 + id_length + 2 + 1;
        if (!grow_message_buffer(ssl, SSL_F_SSL3_SEND_SERVER_HELLO, SSL3_HM_HEADER_LENGTH + body))
            return -1;
        uint8_t* p = message_body(ssl) + SSL3_HM_HEADER_LENGTH;
        *p++ = uint8_t(ssl->version >> 8);
        *p++ = uint8_t(ssl->version);
        std::memcpy(p, s3->server_random, SSL3_RANDOM_SIZE);
        p += SSL3_RANDOM_SIZE;
        *p++ = uint8_t(id_length);
        std::memcpy(p, session->session_id, size_t(id_length));
        p += id_length;
        p += ssl->method->put_cipher_by_char(s3->new_cipher, p);
        *p++ = 0;  // compression: none
        // The length is taken from where the writing stopped, not from the estimate above, so it
        // agrees with what put_cipher_by_char actually reported as written.
        finish_message(ssl, SSL3_MT_SERVER_HELLO, int(p - message_body(ssl)) - SSL3_HM_HEADER_LENGTH);
        ssl->state = SSL3_ST_SW_SRVR_HELLO_B;
    }
    return SSL3_DO_WRITE(ssl, SSL3_RT_HANDSHAKE);
}

// Refusals here return 0 and not -1; SSL3_ACCEPT stops on both. The state stays at _A in that
// case, as nothing has been prepared for writing.
int SSL3_SEND_SERVER_CERTIFICATE(SSL* ssl) {
    if (ssl->state == SSL3_ST_SW_CERT_A) {
        X509* certificate = SSL_GET_SERVER_SEND_CERT(ssl);
        if (!certificate) {
            fail(ssl, SSL_F_SSL3_SEND_SERVER_CERTIFICATE, SSL_R_SRV_INTERNAL_ERROR,
                 SSL3_AD_INTERNAL_ERROR);
            return 0;
        }
        // SSL3_OUTPUT_CERT_CHAIN builds the whole message and returns its length, so init_num
        // takes that value directly and finish_message is not called. A length of 0 is its
        // failure.
        const int32_t length = SSL3_OUTPUT_CERT_CHAIN(ssl, certificate);
        if (length == 0) {
            fail(ssl, SSL_F_SSL3_SEND_SERVER_CERTIFICATE, SSL_R_SRV_INTERNAL_ERROR,
                 SSL3_AD_INTERNAL_ERROR);
            return 0;
        }
        ssl->init_num = length;
        ssl->init_off = 0;
        ssl->state = SSL3_ST_SW_CERT_B;
    }
    return SSL3_DO_WRITE(ssl, SSL3_RT_HANDSHAKE);
}

namespace {

// The temporary RSA key of the suite's class: the session's set, its callback, the context's slot,
// the context's callback. The key found is stored in the session's set with a reference of its own.
RSA* temporary_rsa_key(SSL* ssl, const SSL_CIPHER* cipher) {
    // The lookup fails without a session certificate set, because the key found has to be stored
    // there: SSL3_GET_CLIENT_KEY_EXCHANGE looks in that set first when it decrypts the client's
    // secret.
    SSL_CERT* cert = session_cert(ssl);
    SSL_CERT* ctx_cert = ssl->ctx->cert;
    const int key_class = rsa_key_class(cipher);
    const int bits = is_export(cipher) ? export_key_bits(cipher) : 1024;
    if (!cert) return nullptr;
    // A key already in the slot is returned as it is; the slot's own reference covers it and no
    // new one is taken.
    if (RSA* rsa = rsa_slot(cert, key_class)) return rsa;
    RSA* rsa = nullptr;
    if (cert->rsa_tmp_cb) rsa = cert->rsa_tmp_cb(ssl, key_class, bits);
    // When the session shares the context's set there is nothing new to find, as its slot and its
    // callback have just been tried.
    if (!rsa && ctx_cert && ctx_cert != cert) {
        if (key_class == 0) {
            rsa = ctx_cert->rsa_tmp;
        } else {
            const uint32_t strength = cipher->strength & 0xffff;
            // The range 1024 to 1279 is 0x400 to 0x4ff, the same strengths for which
            // export_key_bits gives 4 * 256 = 1024. Other export strengths get the 512-bit key.
            rsa = (strength >= 1024 && strength <= 1279) ? ctx_cert->rsa_tmp_1024
                                                          : ctx_cert->rsa_tmp_512;
        }
        if (!rsa && ctx_cert->rsa_tmp_cb) {
            // The context's callback runs under the context lock because several connections may
            // share that context; the session's own callback above runs without it.
            LOCK_apply(LOCK_WRITE_LOCK, LOCK_SSL_CTX);
            rsa = ctx_cert->rsa_tmp_cb(ssl, key_class, bits);
            LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_SSL_CTX);
        }
    }
    if (!rsa) return nullptr;
    SSL_RSA_SET_METH_DATA(rsa, ssl->hw_handle);
    // The key may still belong to the context or to the callback's owner, so the session's slot
    // takes a reference of its own. Without it, releasing the session's set would free a key that
    // others use.
    LOCK_add(&rsa->references, 1, LOCK_RSA);
    rsa_slot(cert, key_class) = rsa;
    return rsa;
}

// The temporary DH key template of the suite's class, found in the same order.
DH* temporary_dh_template(SSL* ssl, const SSL_CIPHER* cipher) {
    SSL_CERT* cert = session_cert(ssl);
    SSL_CERT* ctx_cert = ssl->ctx->cert;
    const bool exported = is_export(cipher);
    const int bits = exported ? export_key_bits(cipher) : 1024;
    DH* dh = nullptr;
    // Nothing is stored and no reference is taken here, unlike with the RSA key: the caller copies
    // the template at once. The callback's flag is 0 for an export suite and 1 otherwise, the
    // reverse of what the RSA key class might suggest.
    if (cert) {
        dh = exported ? cert->dh_tmp_512 : cert->dh_tmp;
        if (!dh && cert->dh_tmp_cb) dh = cert->dh_tmp_cb(ssl, exported ? 0 : 1, bits);
    }
    if (!dh && ctx_cert && ctx_cert != cert) {
        dh = exported ? ctx_cert->dh_tmp_512 : ctx_cert->dh_tmp;
        if (!dh && ctx_cert->dh_tmp_cb) {
            LOCK_apply(LOCK_WRITE_LOCK, LOCK_SSL_CTX);
            dh = ctx_cert->dh_tmp_cb(ssl, exported ? 0 : 1, bits);
            LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_SSL_CTX);
        }
    }
    return dh;
}

bool dh_has_pair(DH* dh) {
    // SSL_DH_GET_ITEM returns 0 on success, so this is true only when both halves of the pair are
    // present; a template with parameters alone gets a key generated.
    KEY_VALUE value{};
    return SSL_DH_GET_ITEM(dh, DH_ITEM_PUBLIC, &value) == 0 && SSL_DH_GET_ITEM(dh, DH_ITEM_PRIVATE, &value) == 0;
}

}  // namespace

// The message is put together in a separate vector: first the parameters, then, unless the suite
// is anonymous, a signature over both hello randoms and those parameters. It is copied into the
// handshake buffer only when complete, so a failure on the way leaves no half-built message there.
int SSL3_SEND_SERVER_KEY_EXCHANGE(SSL* ssl) {
    constexpr int F = SSL_F_SSL3_SEND_SERVER_KEY_EXCHANGE;
    SSL3_CONN_STATE* s3 = ssl->s3;
    if (ssl->state == SSL3_ST_SW_KEY_EXCH_A) {
        const SSL_CIPHER* cipher = s3->new_cipher;
        const uint32_t kx = cipher->algorithms & SSL_MKEY_MASK;
        // In wire order: modulus and exponent for RSA, or prime, generator and public value for
        // DH. The client reads them by position, so the order must not change.
        KEY_VALUE params[3] = {};
        int count = 0;
        int alert = SSL3_AD_HANDSHAKE_FAILURE;
        if (kx & SSL_kRSA) {
            RSA* rsa = temporary_rsa_key(ssl, cipher);
            if (!rsa) {
                fail(ssl, F, SSL_R_SRV_MISSING_TMP_RSA_KEY, alert);
                return -1;
            }
            if (RSA_get_info(rsa, RSA_ITEM_N, &params[0]) != 0 ||
                RSA_get_info(rsa, RSA_ITEM_E, &params[1]) != 0) {
                fail(ssl, F, SSL_R_SRV_INTERNAL_ERROR, SSL3_AD_INTERNAL_ERROR);
                return -1;
            }
            count = 2;
            s3->use_rsa_tmp = 1;
        } else if (kx & SSL_kEDH) {
            DH* tmpl = temporary_dh_template(ssl, cipher);
            if (!tmpl) {
                fail(ssl, F, SSL_R_SRV_MISSING_TMP_DH_KEY, alert);
                return -1;
            }
            // A key left from an earlier handshake on this connection is released before a new one
            // takes its place.
            if (s3->dh) {
                DH_free(s3->dh);
                s3->dh = nullptr;
            }
            // The template may be shared with other connections: only the copy is looked into.
            DH* dh = SSL_DH_NEW(tmpl, ssl->hw_handle);
            // A new pair is generated when the options ask for one per connection or when the copy
            // has none. Otherwise the pair that came with the template is used again.
            const bool fresh = dh && ((ssl->options & SSL_OP_SINGLE_DH_USE) || !dh_has_pair(dh));
            if (!dh || (fresh && !SSL_DH_GENERATE_KEY(dh))) {
                DH_free(dh);
                fail(ssl, F, SSL_R_SRV_DH_LIB, SSL3_AD_INTERNAL_ERROR);
                return -1;
            }
            // The private half is kept until the client's public value arrives;
            // SSL3_GET_CLIENT_KEY_EXCHANGE computes the shared secret with it and then frees it.
            s3->dh = dh;
            if (SSL_DH_GET_ITEM(dh, DH_ITEM_P, &params[0]) != 0 ||
                SSL_DH_GET_ITEM(dh, DH_ITEM_G, &params[1]) != 0 ||
                SSL_DH_GET_ITEM(dh, DH_ITEM_PUBLIC, &params[2]) != 0) {
                DH_free(s3->dh);
                s3->dh = nullptr;
                fail(ssl, F, SSL_R_SRV_DH_LIB, SSL3_AD_INTERNAL_ERROR);
                return -1;
            }
            count = 3;
        } else {
            fail(ssl, F, SSL_R_SRV_UNKNOWN_KEY_EXCHANGE_TYPE, alert);
            return -1;
        }

        std::vector<uint8_t> body;
        base::ByteWriter w(body);
        for (int i = 0; i < count; ++i) {
            // Each number goes out as a two-byte length and its bytes without leading zeros. An
            // exponent stored as 00 01 00 01 becomes 00 03 01 00 01.
            const KEY_VALUE value = magnitude(params[i]);
            w.put_u16be(uint16_t(value.length));
            w.put_bytes(value.data, size_t(value.length));
        }
        // The size is taken before the signature is appended to the same vector, so that the
        // hashes cover the parameters and nothing else.
        const size_t params_length = body.size();

        EVP_PKEY* key = nullptr;
        // An anonymous suite sends the parameters unsigned, and key stays null so that the
        // signature block is passed over.
        if (!(cipher->algorithms & SSL_aNULL)) {
            key = SSL_GET_SIGN_PKEY(ssl, cipher);
            if (!key) {
                SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL, SSL3_AD_DECODE_ERROR);
                goto failed;
            }
        }
        if (key) {
            // The signature is written here before its length is known, so the buffer is sized for
            // the key's largest output with 16 bytes to spare; only signature_length bytes go out.
            std::vector<uint8_t> signature(size_t(EVP_PKEY_OUTPUT_SIZE(key)) + 16);
            unsigned signature_length = 0;
            if (EVP_PKEY_BASE_TYPE(key) == EVP_PKEY_RSA) {
                uint8_t hashes[kSignedHashLength];
                base::WipeOnExit wipe(hashes);
                auto* rsa = static_cast<RSA*>(EVP_PKEY_GET_KEY(key));
                int n = 0;
                if (!hash_randoms_and(ssl, body.data(), params_length, hashes) ||
                    (n = RSA_PRIVATE_SIGN(kSignedHashLength, hashes, signature.data(), rsa, RSA_PADDING_PKCS1)) <= 0) {
                    ERR_add_error(ERR_LIB_SSL, F, kSigningFailedRsa);
                    SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL, SSL3_AD_INTERNAL_ERROR);
                    goto failed;
                }
                signature_length = unsigned(n);
            } else if (EVP_PKEY_BASE_TYPE(key) == EVP_PKEY_DSA) {
                EVP_MD_CTX* md = EVP_MD_CTX_NEW();
                if (!md || !ssl->ctx->dsa_sha1 || !EVP_DIGESTINIT(md, ssl->ctx->dsa_sha1)) {
                    EVP_MD_CTX_RELEASE(md);
                    ERR_add_error(ERR_LIB_SSL, F, kSigningFailedDigest);
                    SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL, SSL3_AD_INTERNAL_ERROR);
                    goto failed;
                }
                // DSA signs a single SHA-1 hash, so the MD5 half of the RSA case has no
                // counterpart here; the randoms and parameters go in the same order.
                EVP_DIGESTADD(md, s3->client_random, SSL3_RANDOM_SIZE);
                EVP_DIGESTADD(md, s3->server_random, SSL3_RANDOM_SIZE);
                EVP_DIGESTADD(md, body.data(), params_length);
                const int signed_ok = EVP_SIGNFINAL(md, signature.data(), &signature_length, key);
                EVP_MD_CTX_RELEASE(md);
                if (signed_ok <= 0) {
                    ERR_add_error(ERR_LIB_SSL, F, kSigningFailedDsa);
                    SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL, SSL3_AD_INTERNAL_ERROR);
                    goto failed;
                }
            } else {
                fail(ssl, F, SSL_R_SRV_UNKNOWN_PKEY_TYPE, SSL3_AD_HANDSHAKE_FAILURE);
                goto failed;
            }
            // The signature follows the parameters with a two-byte length of its own. DSA
            // signatures vary in size, so the length comes from the signing call and not from the
            // key size.
            w.put_u16be(uint16_t(signature_length));
            w.put_bytes(signature.data(), signature_length);
        }
        // One check at the end covers all the writes to the body. The buffer grows before
        // message_body is taken for the copy, since growth may move it.
        if (!w.ok() ||
            !grow_message_buffer(ssl, F, int(body.size()) + SSL3_HM_HEADER_LENGTH)) {
            SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL, SSL3_AD_INTERNAL_ERROR);
            goto failed;
        }
        std::memcpy(message_body(ssl) + SSL3_HM_HEADER_LENGTH, body.data(), body.size());
        finish_message(ssl, SSL3_MT_SERVER_KEY_EXCHANGE, int(body.size()));
        ssl->state = SSL3_ST_SW_KEY_EXCH_B;
    }
    return SSL3_DO_WRITE(ssl, SSL3_RT_HANDSHAKE);

failed:
    // Reached by failures after the parameters are collected. A DH key made for this message is
    // dropped with it, so that the next attempt starts without one; for RSA there is normally
    // nothing to free.
    DH_free(s3->dh);
    s3->dh = nullptr;
    return -1;
}

// The body holds the accepted certificate types with a one-byte count, then the list of authority
// names with a two-byte total length. The server done is appended behind it, so one write sends
// both messages and SSL3_ACCEPT passes over its own server done step.
int SSL3_SEND_CERTIFICATE_REQUEST(SSL* ssl) {
    constexpr int F = SSL_F_SSL3_SEND_CERTIFICATE_REQUEST;
    if (ssl->state == SSL3_ST_SW_CERT_REQ_A) {
        std::vector<uint8_t> body;
        base::ByteWriter w(body);
        uint8_t types[SSL3_CT_NUMBER + 1] = {};
        const int type_count = SSL3_GET_REQ_CERT_TYPES(ssl, types);
        w.put_u8(uint8_t(type_count));
        w.put_bytes(types, size_t(type_count));
        const size_t names_at = body.size();
        // The length of the name list is not known yet, so two zero bytes hold its place; names_at
        // remembers where, and the real value is written over them after the loop.
        w.put_u16be(0);
        PTR_STACK* names = SSL_GET_CLIENT_CA_LIST(ssl);
        const bool length_form = (ssl->options & SSL_OP_CA_NAMES_LENGTH_FORM) != 0;
        for (int i = 0; names && i < PTR_STACK_count(names); ++i) {
            const auto* name = static_cast<const X509_NAME*>(PTR_STACK_value(names, i));
            // The first call only measures the encoding and the second writes it. A name that
            // cannot be encoded is left out of the list and does not fail the handshake.
            const int32_t der_length = SSLCERT_NAME_TO_BINARY(name, nullptr);
            if (der_length <= 0) continue;
            std::vector<uint8_t> der(static_cast<size_t>(der_length));
            uint8_t* cursor = der.data();
            SSLCERT_NAME_TO_BINARY(name, &cursor);
            // For a 32-byte name the usual form is 00 20 and then all 32 bytes, 34 in total. With
            // the option set, the first two bytes of the name are replaced by 00 1e, its remaining
            // 30 bytes follow, and 32 bytes go out in total.
            if (length_form) {
                // The name's own first two bytes carry its length less 2.
                base::store_be16(der.data(), uint16_t(der_length - 2));
                w.put_bytes(der.data(), der.size());
            } else {
                w.put_u16be(uint16_t(der_length));
                w.put_bytes(der.data(), der.size());
            }
        }
        // The list length has to fit its two-byte field. body.size() - names_at - 2 counts the
        // names alone, without the type list in front and without the length field itself.
        if (!w.ok() || body.size() - names_at - 2 > 0xffff) {
            ERR_add_error(ERR_LIB_SSL, F, SSL_R_SRV_BUF_LIB);
            return -1;
        }
        base::store_be16(body.data() + names_at, uint16_t(body.size() - names_at - 2));
        const int total = int(body.size()) + SSL3_HM_HEADER_LENGTH;
        // Room for a second header is added for the server done. A body of 100 bytes gives total =
        // 104, the server done occupies offsets 104 to 107, and init_num becomes 108.
        if (!grow_message_buffer(ssl, F, total + SSL3_HM_HEADER_LENGTH)) return -1;
        std::memcpy(message_body(ssl) + SSL3_HM_HEADER_LENGTH, body.data(), body.size());
        finish_message(ssl, SSL3_MT_CERTIFICATE_REQUEST, int(body.size()));
        // The server done goes out in the same flight.
        uint8_t* done = message_body(ssl) + total;
        done[0] = SSL3_MT_SERVER_DONE;
        done[1] = done[2] = done[3] = 0;
        // finish_message has set init_num for the first message only; it is raised here so that
        // the write includes the server done as well.
        ssl->init_num = total + SSL3_HM_HEADER_LENGTH;
        ssl->state = SSL3_ST_SW_CERT_REQ_B;
    }
    return SSL3_DO_WRITE(ssl, SSL3_RT_HANDSHAKE);
}

int SSL3_SEND_SERVER_DONE(SSL* ssl) {
    // The message has no body, so the header alone goes out. This step is used only when no
    // certificate was requested.
    if (ssl->state == SSL3_ST_SW_SRVR_DONE_A) {
        finish_message(ssl, SSL3_MT_SERVER_DONE, 0);
        ssl->state = SSL3_ST_SW_SRVR_DONE_B;
    }
    return SSL3_DO_WRITE(ssl, SSL3_RT_HANDSHAKE);
}

// ---------------------------------------------------------------------------------------------
// Messages the server reads

int SSL3_GET_CLIENT_HELLO(SSL* ssl) {
    constexpr int F = SSL_F_SSL3_GET_CLIENT_HELLO;
    SSL3_CONN_STATE* s3 = ssl->s3;
    // The flag is set once per hello, not on each resumed call. It stays set until
    // SSL3_SEND_SERVER_HELLO clears it, as the client cannot know the chosen version before then.
    if (ssl->state == SSL3_ST_SR_CLNT_HELLO_A) {
        ssl->first_packet = 1;
        ssl->state = SSL3_ST_SR_CLNT_HELLO_B;
    }
    int ok = 0;
    const int32_t n = SSL3_GET_MESSAGE(ssl, SSL3_ST_SR_CLNT_HELLO_B, SSL3_ST_SR_CLNT_HELLO_C,
                                       SSL3_MT_CLIENT_HELLO, kClientHelloMax, &ok);
    // With ok at zero there is no complete message yet or the read failed. The result is passed on
    // unchanged, and a resumed call continues in the state SSL3_GET_MESSAGE has set.
    if (!ok) return n;

    base::ByteReader r(std::span<const uint8_t>(message_body(ssl), size_t(n)));
    uint8_t major = 0, minor = 0, id_length = 0;
    std::span<const uint8_t> id, suites, methods;
    uint16_t suites_length = 0;
    // The client random is read straight into the connection state, where the key derivation and
    // the key exchange signature find it. Only the length of the suite list is read here; the list
    // itself follows once the version and the session are settled.
    if (!r.read_u8(major) || !r.read_u8(minor) || !r.read_bytes(s3->client_random, SSL3_RANDOM_SIZE) ||
        !r.read_u8(id_length) || !r.read_span(id_length, id) || !r.read_u16be(suites_length))
        return fail(ssl, F, SSL_R_SRV_LENGTH_MISMATCH, SSL3_AD_DECODE_ERROR);

    // The answer is the highest version both sides have, judged on the whole version the client
    // announced: a higher one gets this server's own, 3.0 gets SSLv3 from a TLSv1 server (unless
    // SSLv3 is off), and anything below what this server can speak is refused.
    const int32_t client_version = int32_t(major) << 8 | minor;
    const bool sslv3_off = (ssl->options & SSL_OP_NO_SSLv3) != 0;
    if (client_version < 0x300 || (client_version < ssl->version && sslv3_off))
        return fail(ssl, F, SSL_R_SRV_UNSUPPORTED_PROTOCOL, SSL3_AD_PROTOCOL_VERSION);
    // A server at 0x301 keeps 0x301 for a client that announces 0x303, and drops to 0x300 for one
    // that announces 0x300. The method table has to change along with the version, because the key
    // derivation and Finished functions are reached through it.
    if (client_version < ssl->version) {
        ssl->version = 0x300;
        ssl->method = SSLV3_SERVER_TABLE();
    }
    if (ssl->version == 0x300 && sslv3_off) {
        ERR_add_error(ERR_LIB_SSL, F, SSL_R_SRV_NO_PROTOCOLS_AVAILABLE);
        return -1;
    }
    // The version the client announced; its pre-master secret must carry it.
    ssl->client_version = client_version;

    if (id_length > SSL3_SESSION_ID_LENGTH)
        return fail(ssl, F, SSL_R_SRV_SSL3_SESSION_ID_TOO_LONG, SSL3_AD_ILLEGAL_PARAMETER);
    ssl->hit = 0;
    // Only a result of 1 counts as a resumption. An empty id, an unknown session and a failed
    // lookup all lead to a new session and a full handshake, so a client with a stale id is still
    // served.
    if (id_length != 0 && SSL_LOOKUP_SESSION(ssl, id.data(), id_length) == 1) {
        ssl->hit = 1;
    } else if (!SSL_GET_NEW_SESSION(ssl, 1)) {
        // The client is told the handshake cannot go on rather than left waiting.
        SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL, SSL3_AD_INTERNAL_ERROR);
        return -1;
    }

    // An empty suite list is refused at once only when the client named a session. Without an id
    // it passes on with ciphers null and is refused further down, after the compression methods
    // have been read.
    if (suites_length == 0 && id_length != 0)
        return fail(ssl, F, SSL_R_SRV_NO_CIPHERS_SPECIFIED, SSL3_AD_ILLEGAL_PARAMETER);
    if (!r.read_span(suites_length, suites))
        return fail(ssl, F, SSL_R_SRV_LENGTH_MISMATCH, SSL3_AD_DECODE_ERROR);
    // From here until the session takes it over, the list belongs to this function, so each
    // refusal on the way has to free it.
    PTR_STACK* ciphers = nullptr;
    if (suites_length != 0 &&
        !SSL_BYTES_TO_CIPHER_LIST(ssl, suites.data(), suites_length, &ciphers)) {
        // Either a list of odd length or one without any suite this engine knows.
        SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL,
                        (suites_length & 1) ? SSL3_AD_DECODE_ERROR : SSL3_AD_HANDSHAKE_FAILURE);
        return -1;
    }

    SSL_SESSION* session = ssl->session;
    // The client must offer the suite the session was made with, otherwise the resumption is
    // refused. The one exception needs the option to be set and a single suite on offer, which
    // then replaces the session's suite.
    if (ssl->hit && ciphers) {
        bool found = false;
        for (int i = 0; i < PTR_STACK_count(ciphers); ++i)
            if (static_cast<const SSL_CIPHER*>(PTR_STACK_value(ciphers, i))->id == session->cipher->id)
                found = true;
        if (!found) {
            if ((ssl->options & SSL_OP_RESUME_CIPHER_CHANGE) && PTR_STACK_count(ciphers) == 1) {
                session->cipher = static_cast<const SSL_CIPHER*>(PTR_STACK_value(ciphers, 0));
            } else {
                PTR_STACK_free(ciphers);
                return fail(ssl, F, SSL_R_SRV_REQUIRED_CIPHER_MISSING, SSL3_AD_ILLEGAL_PARAMETER);
            }
        }
    }

    uint8_t method_count = 0;
    if (!r.read_u8(method_count) || !r.read_span(method_count, methods)) {
        PTR_STACK_free(ciphers);
        return fail(ssl, F, SSL_R_SRV_LENGTH_MISMATCH, SSL3_AD_DECODE_ERROR);
    }
    bool null_compression = false;
    // The server hello answers with compression method 0, so the client must have that method in
    // its list; an empty list fails here too.
    for (uint8_t m : methods) null_compression = null_compression || m == 0;
    if (!null_compression) {
        PTR_STACK_free(ciphers);
        return fail(ssl, F, SSL_R_SRV_NO_COMPRESSION_SPECIFIED, SSL3_AD_DECODE_ERROR);
    }
    // Anything after the compression methods (hello extensions) is not used.

    if (ssl->hit) {
        // A resumed session keeps the list stored when it was made, so the one just parsed is
        // dropped.
        PTR_STACK_free(ciphers);
        s3->new_cipher = session->cipher;
        if ((ssl->options & SSL_OP_PREFER_NULL_OR_EXPORT_ON_RESUME) && session->ciphers) {
            const SSL_CIPHER* null_cipher = nullptr;
            const SSL_CIPHER* export_cipher = nullptr;
            // The loop does not stop at a match, so the last suite of each kind in the stored list
            // is the one kept. A suite without encryption is preferred to an export suite when
            // both occur.
            for (int i = 0; i < PTR_STACK_count(session->ciphers); ++i) {
                const auto* c = static_cast<const SSL_CIPHER*>(PTR_STACK_value(session->ciphers, i));
                if (c->algorithms & SSL_eNULL) null_cipher = c;
                if (is_export(c)) export_cipher = c;
            }
            if (null_cipher) s3->new_cipher = null_cipher;
            else if (export_cipher) s3->new_cipher = export_cipher;
        }
        return 1;
    }

    PTR_STACK_free(session->ciphers);
    // The session owns the list from here on, which is why the refusals below return without
    // freeing it.
    session->ciphers = ciphers;
    if (!ciphers) return fail(ssl, F, SSL_R_SRV_NO_CIPHERS_PASSED, SSL3_AD_ILLEGAL_PARAMETER);
    const SSL_CIPHER* chosen = SSL3_CHOOSE_CIPHER(ssl, session->ciphers, SSL_GET_CIPHERS(ssl));
    if (!chosen) return fail(ssl, F, SSL_R_SRV_NO_SHARED_CIPHER, SSL3_AD_HANDSHAKE_FAILURE);
    s3->new_cipher = chosen;
    return 1;
}

// Called only when a certificate was requested. It accepts any message type, because the client
// may answer with a certificate list, go straight on to its key exchange, or, if the options
// allow, start over with a hello.
int SSL3_GET_CLIENT_CERTIFICATE(SSL* ssl) {
    constexpr int F = SSL_F_SSL3_GET_CLIENT_CERTIFICATE;
    SSL3_CONN_STATE* s3 = ssl->s3;
    // A limit set on the connection takes precedence; 0 means that the context's limit applies.
    const int32_t limit =
        ssl->max_cert_list_client ? ssl->max_cert_list_client : ssl->ctx->max_cert_list_client;
    int ok = 0;
    const int32_t n = SSL3_GET_MESSAGE(ssl, SSL3_ST_SR_CERT_A, SSL3_ST_SR_CERT_B, -1, limit, &ok);
    if (!ok) return n;

    // Both flags are needed: the demand for a certificate has no effect unless peer verification
    // is on as well.
    const bool demand = (ssl->verify_mode & (SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT)) ==
                        (SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    if (s3->message_type == SSL3_MT_CLIENT_KEY_EXCHANGE) {
        if (demand)
            return fail(ssl, F, SSL_R_SRV_PEER_DID_NOT_RETURN_A_CERTIFICATE, SSL3_AD_HANDSHAKE_FAILURE);
        // In TLS a client without a certificate has to answer the request with an empty list, so
        // leaving the message out is an error. In SSL 3.0 it may be left out.
        if (ssl->version > 0x300 && s3->cert_request)
            return fail(ssl, F, SSL_R_SRV_TLS_PEER_DID_NOT_RESPOND_WITH_CERTIFICATE_LIST,
                        SSL3_AD_UNEXPECTED_MESSAGE);
        // The key exchange has been read already; the flag makes the next SSL3_GET_MESSAGE hand
        // out this same message again instead of waiting for another.
        s3->reuse_message = 1;
        return 1;
    }
    if (s3->message_type == SSL3_MT_CLIENT_HELLO && (ssl->options & SSL_OP_HELLO_RESTARTS_AT_CLIENT_CERT)) {
        // A client that starts over: its hello begins the handshake digests afresh.
        s3->reuse_message = 1;
        s3->next_state = SSL3_ST_SR_CLNT_HELLO_A;
        // Resetting the digests also discards the hello that has just been read, so it is fed in
        // again. Its header is no longer in the buffer and is rebuilt from the length: a body of
        // 300 bytes gives 00 01 2c after the type.
        if (!SSL3_INIT_FINISHED_MAC(ssl)) return -1;
        const uint8_t header[SSL3_HM_HEADER_LENGTH] = {SSL3_MT_CLIENT_HELLO, uint8_t(n >> 16),
                                                       uint8_t(n >> 8), uint8_t(n)};
        SSL3_UPDATE_HANDSHAKE_DIGESTS(ssl, header, SSL3_HM_HEADER_LENGTH);
        SSL3_UPDATE_HANDSHAKE_DIGESTS(ssl, message_body(ssl), n);
        return 1;
    }
    if (s3->message_type != SSL3_MT_CERTIFICATE)
        return fail(ssl, F, SSL_R_SRV_WRONG_MESSAGE_TYPE, SSL3_AD_UNEXPECTED_MESSAGE);

    base::ByteReader r(std::span<const uint8_t>(message_body(ssl), size_t(n)));
    uint32_t list_length = 0;
    // The three-byte total must account for the rest of the message exactly, neither more nor
    // less. Each certificate in the list then has a three-byte length of its own, checked in the
    // loop.
    if (!r.read_uint_be(3, list_length) || list_length != r.remaining())
        return fail(ssl, F, SSL_R_SRV_LENGTH_MISMATCH, SSL3_AD_DECODE_ERROR);
    PTR_STACK* chain = PTR_STACK_new(nullptr);
    if (!chain) return fail(ssl, F, SSL_R_SRV_MALLOC_FAILURE, SSL3_AD_INTERNAL_ERROR);
    // Freeing the stack does not free the certificates in it, so they are released one by one
    // first. Every exit after this point has to call it once.
    auto release_chain = [&] {
        for (int i = 0; i < PTR_STACK_count(chain); ++i) SSLCERT_FREE(static_cast<X509*>(PTR_STACK_value(chain, i)));
        PTR_STACK_free(chain);
    };
    while (!r.empty()) {
        uint32_t length = 0;
        std::span<const uint8_t> der;
        if (!r.read_uint_be(3, length) || !r.read_span(length, der)) {
            release_chain();
            return fail(ssl, F, SSL_R_SRV_CERT_LENGTH_MISMATCH, SSL3_AD_DECODE_ERROR);
        }
        const uint8_t* cursor = der.data();
        X509* certificate = SSLCERT_FROM_BINARY(nullptr, &cursor, int32_t(length));
        if (!certificate) {
            release_chain();
            return fail(ssl, F, SSL_R_SRV_ASN1_LIB, SSL3_AD_BAD_CERTIFICATE);
        }
        // The decoder moves the cursor past what it consumed. If it stops before the stated
        // length, extra bytes follow the certificate, and the entry is refused even though it
        // decoded.
        if (cursor != der.data() + length) {
            SSLCERT_FREE(certificate);
            release_chain();
            return fail(ssl, F, SSL_R_SRV_CERT_LENGTH_MISMATCH, SSL3_AD_DECODE_ERROR);
        }
        if (!PTR_STACK_push(chain, certificate)) {
            // The certificate is not in the chain when the push fails, so release_chain would miss
            // it and it is freed separately.
            SSLCERT_FREE(certificate);
            release_chain();
            return fail(ssl, F, SSL_R_SRV_MALLOC_FAILURE, SSL3_AD_INTERNAL_ERROR);
        }
    }

    // An empty list is the TLS way to say that the client has no certificate. It is accepted
    // unless one is demanded, and the session's peer is left as it was; SSL 3.0 does not have this
    // form and refuses it.
    if (PTR_STACK_count(chain) == 0) {
        release_chain();
        if (ssl->version == 0x300)
            return fail(ssl, F, SSL_R_SRV_NO_CERTIFICATES_RETURNED, SSL3_AD_HANDSHAKE_FAILURE);
        if (demand)
            return fail(ssl, F, SSL_R_SRV_PEER_DID_NOT_RETURN_A_CERTIFICATE, SSL3_AD_HANDSHAKE_FAILURE);
        return 1;
    }
    if (SSL_VERIFY_CERT_CHAIN(ssl, chain) <= 0) {
        // The alert is chosen from the verification result, so the client learns whether its
        // certificate was, for example, expired or of an unknown issuer.
        const int alert = SSL_VERIFY_ALERT_TYPE(ssl->verify_result);
        release_chain();
        return fail(ssl, F, SSL_R_SRV_NO_CERTIFICATE_RETURNED, alert);
    }
    // The first certificate becomes the session's peer; the rest of the list is released.
    X509* peer = static_cast<X509*>(PTR_STACK_shift(chain));
    SSLCERT_FREE(ssl->session->peer);
    ssl->session->peer = peer;
    release_chain();
    return 1;
}

int SSL3_GET_CLIENT_KEY_EXCHANGE(SSL* ssl) {
    constexpr int F = SSL_F_SSL3_GET_CLIENT_KEY_EXCHANGE;
    SSL3_CONN_STATE* s3 = ssl->s3;
    int ok = 0;
    const int32_t n = SSL3_GET_MESSAGE(ssl, SSL3_ST_SR_KEY_EXCH_A, SSL3_ST_SR_KEY_EXCH_B,
                                       SSL3_MT_CLIENT_KEY_EXCHANGE, kClientKeyExchangeMax, &ok);
    if (!ok) return n;
    const uint8_t* p = message_body(ssl);
    int32_t length = n;
    const uint32_t kx = s3->new_cipher->algorithms & SSL_MKEY_MASK;

    if (kx & SSL_kRSA) {
        RSA* rsa = nullptr;
        // The key has to be the one the client encrypted with: the temporary key from the server
        // key exchange if one was sent, otherwise the key of the RSA certificate. The session's
        // set is searched before the context's, the same order in which temporary_rsa_key works.
        if (s3->use_rsa_tmp) {
            const int key_class = rsa_key_class(s3->new_cipher);
            if (SSL_CERT* cert = session_cert(ssl)) rsa = rsa_slot(cert, key_class);
            if (!rsa && ssl->ctx->cert) rsa = rsa_slot(ssl->ctx->cert, key_class);
            if (!rsa) return fail(ssl, F, SSL_R_SRV_MISSING_TMP_RSA_PKEY, SSL3_AD_HANDSHAKE_FAILURE);
        } else {
            EVP_PKEY* key = ssl->cert ? ssl->cert->pkeys[SSL_PKEY_RSA_ENC].privatekey : nullptr;
            if (!key || EVP_PKEY_BASE_TYPE(key) != EVP_PKEY_RSA)
                return fail(ssl, F, SSL_R_SRV_MISSING_RSA_CERTIFICATE, SSL3_AD_HANDSHAKE_FAILURE);
            rsa = static_cast<RSA*>(EVP_PKEY_GET_KEY(key));
        }
        // TLS puts the value's length in front of it.
        if (ssl->version > 0x300) {
            const int32_t stated = n >= 2 ? int32_t(base::load_be16(p)) : -1;
            if (stated == n - 2) {
                p += 2;
                length = stated;
            } else if (!(ssl->options & SSL_OP_RSA_KEY_EXCHANGE_WITHOUT_LENGTH)) {
                return fail(ssl, F, SSL_R_SRV_TLS_RSA_ENCRYPTED_VALUE_LENGTH_IS_WRONG,
                            SSL3_AD_DECODE_ERROR);
            }
        }

        // One path for every outcome: the decrypted value is kept only when it is 48 bytes that
        // start with the client's version; otherwise a random secret of the right form is used and
        // the client's Finished will not verify.
        const int32_t k = RSA_modulus_size(rsa);
        // The buffer holds at least 48 bytes and starts as zeros, so the version checks and the
        // selection loop below can read all their bytes even if the decryption wrote nothing or
        // the modulus is smaller.
        base::SecretBytes decrypted(size_t(k > kPreMasterLength ? k : kPreMasterLength), 0);
        uint8_t random_secret[kPreMasterLength];
        uint8_t pre_master[kPreMasterLength];
        base::WipeOnExit wipe_random(random_secret);
        base::WipeOnExit wipe_pre_master(pre_master);
        // The random secret is drawn before the decryption and whatever its outcome will be.
        // Drawing it only after a failure would make the failure visible in the time taken.
        if (PRNG_bytes(PRNG_get_default(), random_secret, kPreMasterLength) != kPreMasterLength)
            return fail(ssl, F, SSL_R_SRV_INTERNAL_ERROR, SSL3_AD_INTERNAL_ERROR);
        random_secret[0] = uint8_t(ssl->version >> 8);
        random_secret[1] = uint8_t(ssl->version);
        // A value longer than the modulus cannot be decrypted and counts as a result of 0, which
        // then takes the same way as a failed decryption.
        const int got = length <= k ? RSA_PRIVATE_DECIPHER(length, p, decrypted.data(), rsa, RSA_PADDING_PKCS1) : 0;
        // A failed decryption leaves entries in the queue that must not tell it apart.
        ERR_clear_queue();
        // A negative result turns into a large unsigned number and so compares unequal to 48 like
        // any other wrong length. The mask is all ones only for exactly 48.
        uint32_t good = ct_mask_eq(uint32_t(got), kPreMasterLength);
        // The version compared is the one announced in the client hello, not the one chosen. A
        // client that announced 0x301 must have 03 01 here even if the connection runs at 0x300,
        // which exposes a hello whose version was lowered on the way.
        uint32_t version_ok = ct_mask_eq(decrypted[0], uint32_t(ssl->client_version >> 8) & 0xff) &
                              ct_mask_eq(decrypted[1], uint32_t(ssl->client_version) & 0xff);
        // The option is turned into a mask, all ones when it is set, so that it widens the
        // accepted versions without adding a branch on the decrypted bytes. The length condition
        // still applies.
        const uint32_t lenient = uint32_t(0) - uint32_t((ssl->options & SSL_OP_PREMASTER_CONNECTION_VERSION) != 0);
        version_ok |= lenient & ct_mask_eq(decrypted[0], uint32_t(ssl->version >> 8) & 0xff) &
                      ct_mask_eq(decrypted[1], 0);
        good &= version_ok;
        // The loop reads both secrets in full for every byte. With good all ones the decrypted
        // byte passes through and the random one is masked to 0; with good zero it is the other
        // way round.
        for (int i = 0; i < kPreMasterLength; ++i)
            pre_master[i] = uint8_t((decrypted[size_t(i)] & good) | (random_secret[i] & ~good));
        base::secure_wipe(decrypted);

        SSL_SESSION* session = ssl->session;
        // The master key is written directly into the session, and its length is the result; 0
        // means that the derivation failed.
        session->master_key_length = ssl->method->enc->generate_master_secret(
            ssl, session->master_key, pre_master, kPreMasterLength);
        if (session->master_key_length == 0) return fail(ssl, F, SSL_R_SRV_INTERNAL_ERROR, SSL3_AD_INTERNAL_ERROR);
        return 1;
    }

    if (kx & SSL_kEDH) {
        const int32_t stated = n >= 2 ? int32_t(base::load_be16(p)) : -1;
        if (stated == n - 2) {
            p += 2;
            length = stated;
        } else if (!(ssl->options & SSL_OP_DH_KEY_EXCHANGE_WITHOUT_LENGTH)) {
            return fail(ssl, F, SSL_R_SRV_DH_PUBLIC_VALUE_LENGTH_IS_WRONG, SSL3_AD_DECODE_ERROR);
        }
        // An empty value means in the protocol that the client's DH key is in its certificate.
        // That form is not supported here, so the exchange is refused.
        if (length == 0) return fail(ssl, F, SSL_R_SRV_UNABLE_TO_DECODE_DH_CERTS, SSL3_AD_HANDSHAKE_FAILURE);
        if (!s3->dh) return fail(ssl, F, SSL_R_SRV_MISSING_TMP_DH_KEY, SSL3_AD_HANDSHAKE_FAILURE);
        const int32_t size = DH_size(s3->dh);
        base::SecretBytes shared(size_t(size > 0 ? size : 0) + 1, 0);
        uint32_t shared_length = 0;
        const int computed = SSL_DH_COMPUTE_KEY(shared.data(), &shared_length, uint32_t(shared.size()),
                                                p, uint32_t(length), s3->dh);
        // The key is freed whether or not the computation succeeded, and before the result is
        // examined, so it serves one key exchange and no exit below has to release it.
        DH_free(s3->dh);
        s3->dh = nullptr;
        if (computed <= 0) return fail(ssl, F, SSL_R_SRV_DH_LIB, SSL3_AD_HANDSHAKE_FAILURE);
        // TLS 1.0 drops leading zero bytes of the shared secret before deriving keys, and both
        // sides must feed in the same bytes. A 64-byte secret that starts with 00 00 7a is used
        // from the third byte, with length 62; the option keeps all 64.
        uint32_t skip = 0;
        if (!(ssl->options & SSL_OP_KEEP_DH_LEADING_ZEROS))
            while (skip < shared_length && shared[skip] == 0) ++skip;
        SSL_SESSION* session = ssl->session;
        session->master_key_length = ssl->method->enc->generate_master_secret(
            ssl, session->master_key, shared.data() + skip, int(shared_length - skip));
        // The wipe comes after the derivation, which still reads from this buffer, and before the
        // check for failure, so both outcomes pass through it.
        base::secure_wipe(shared);
        if (session->master_key_length == 0) return fail(ssl, F, SSL_R_SRV_INTERNAL_ERROR, SSL3_AD_INTERNAL_ERROR);
        return 1;
    }

    return fail(ssl, F, SSL_R_SRV_UNKNOWN_CIPHER_TYPE, SSL3_AD_HANDSHAKE_FAILURE);
}

// The checks run as one chain in which each refusal leaves result at -1, and only a verified
// signature, or a missing message that is allowed to be missing, sets it to 1.
int SSL3_GET_CERT_VERIFY(SSL* ssl) {
    constexpr int F = SSL_F_SSL3_GET_CERT_VERIFY;
    SSL3_CONN_STATE* s3 = ssl->s3;
    int ok = 0;
    const int32_t n = SSL3_GET_MESSAGE(ssl, SSL3_ST_SR_CERT_VRFY_A, SSL3_ST_SR_CERT_VRFY_B, -1,
                                       kCertificateVerifyMax, &ok);
    if (!ok) return n;

    X509* peer = ssl->session->peer;
    EVP_PKEY* key = peer ? SSLCERT_GET_PUBKEY(peer) : nullptr;
    const uint32_t bits = peer ? SSL_pkey_algorithm_bits(SSLCERT_GET_SIGNATURE_TYPE(peer), key) : 0;
    constexpr uint32_t kCanSign = 0x10;
    int result = -1;
    // Another message type means the client sent no certificate verify. The message is kept for
    // the next step, and this is acceptable only when the certificate's key cannot sign; a client
    // with a signing key has to prove that it holds it.
    if (s3->message_type != SSL3_MT_CERTIFICATE_VERIFY) {
        s3->reuse_message = 1;
        if (peer && (bits & kCanSign)) {
            fail(ssl, F, SSL_R_SRV_MISSING_VERIFY_MESSAGE, SSL3_AD_UNEXPECTED_MESSAGE);
        } else {
            result = 1;
        }
    } else if (!peer) {
        fail(ssl, F, SSL_R_SRV_NO_CLIENT_CERT_RECEIVED, SSL3_AD_UNEXPECTED_MESSAGE);
    } else if (!(bits & kCanSign)) {
        fail(ssl, F, SSL_R_SRV_SIGNATURE_FOR_NON_SIGNING_CERTIFICATE, SSL3_AD_ILLEGAL_PARAMETER);
    } else if (s3->change_cipher_spec) {
        fail(ssl, F, SSL_R_SRV_CCS_RECEIVED_EARLY, SSL3_AD_UNEXPECTED_MESSAGE);
    } else {
        const uint8_t* p = message_body(ssl);
        const int32_t stated = n >= 2 ? int32_t(base::load_be16(p)) : -1;
        const int32_t key_size = key ? EVP_PKEY_OUTPUT_SIZE(key) : 0;
        // The stated length must lie within the bytes that arrived; a message too short to hold
        // the length field has stated = -1 and is refused here too.
        if (stated < 0 || stated > n - 2) {
            fail(ssl, F, SSL_R_SRV_LENGTH_MISMATCH, SSL3_AD_DECODE_ERROR);
        } else if (stated == 0 || stated > key_size || n - 2 > key_size) {
            fail(ssl, F, SSL_R_SRV_WRONG_SIGNATURE_SIZE, SSL3_AD_DECODE_ERROR);
        } else if (!SSL_PKEY_WITHIN_BOUNDS(ssl, key)) {
            fail(ssl, F, SSL_R_SRV_PUBLIC_KEY_FIELD_BIT_LENGTH_OUT_OF_BOUNDS, SSL3_AD_DECODE_ERROR);
        } else if (EVP_PKEY_BASE_TYPE(key) == EVP_PKEY_RSA) {
            auto* rsa = static_cast<RSA*>(EVP_PKEY_GET_KEY(key));
            std::vector<uint8_t> recovered(size_t(key_size) + 16);
            // Undoing the RSA signature must give exactly the 36 bytes of MD5 and SHA-1 that
            // SSL3_ACCEPT stored in peer_finish_md after the key exchange. A failed recovery and a
            // mismatch are recorded as different errors but answered with the same alert.
            const int got = RSA_PUBLIC_RECOVER(stated, p + 2, recovered.data(), rsa, RSA_PADDING_PKCS1);
            if (got <= 0)
                fail(ssl, F, SSL_R_SRV_BAD_RSA_DECRYPT, SSL3_AD_DECRYPT_ERROR);
            else if (got != kSignedHashLength || !base::ct_equal(recovered.data(), s3->peer_finish_md, kSignedHashLength))
                fail(ssl, F, SSL_R_SRV_BAD_RSA_SIGNATURE, SSL3_AD_DECRYPT_ERROR);
            else
                result = 1;
        } else if (EVP_PKEY_BASE_TYPE(key) == EVP_PKEY_DSA) {
            // DSA covers only the SHA-1 hash, so the first 16 bytes, the MD5 half, are passed
            // over. Zero means a wrong signature and a negative value an error in the check; both
            // are refused.
            const int verified = DSA_verify(kSha1Type, s3->peer_finish_md + kMd5Length, kSha1Length,
                                            p + 2, unsigned(stated), static_cast<DSA*>(EVP_PKEY_GET_KEY(key)));
            if (verified <= 0)
                fail(ssl, F, SSL_R_SRV_BAD_DSA_SIGNATURE, SSL3_AD_DECRYPT_ERROR);
            else
                result = 1;
        } else {
            fail(ssl, F, SSL_R_SRV_INTERNAL_ERROR, SSL3_AD_UNSUPPORTED_CERTIFICATE);
        }
    }
    return result;
}
