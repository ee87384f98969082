// The SSLv2 client handshake: client hello, server hello with the server certificate, client master
// key (the secret part RSA-encrypted to the server), client finished, server verify, an optional
// client certificate, and the server finished with the session id.
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/err/err.h"
#include "common/evp/evp.h"
#include "common/rand/prng.h"
#include "common/stack/ptr_stack.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"
#include "ssl/s2_state.h"
#include "ssl/ssl_err.h"

namespace {

// The handshake builds outgoing messages and collects incoming ones in the same init_buf. The
// functions below fetch this pointer after they grow the buffer or read into it, since growth may
// move the data; a pointer taken earlier must not be kept across such a call.
uint8_t* message(SSL* ssl) { return reinterpret_cast<uint8_t*>(ssl->init_buf->data); }

// Works in two states. In the A state the hello is built and init_num/init_off are set to cover
// it; the state then moves to B, so a call repeated after an incomplete write goes straight to
// SSL2_DO_WRITE and sends the same bytes, with the same challenge.
int client_hello(SSL* ssl) {
    if (ssl->options & SSL2_OP_NO_SSLV2) {
        SSL_error(SSL_F_SSL2_CLIENT_HELLO, SSL2_R_NO_PROTOCOLS_AVAILABLE);
        return -1;
    }
    if (ssl->state == SSL2_ST_SEND_CLIENT_HELLO_A) {
        SSL_SESSION* session = ssl->session;
        // A session is offered for resumption when it was made under this protocol version and is
        // not marked as unusable; otherwise a fresh one takes its place.
        if (!session || session->ssl_version != ssl->version || session->not_resumable) {
            if (!SSL_GET_NEW_SESSION(ssl, 0)) {
                SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
                return -1;
            }
            session = ssl->session;
        }
        PTR_STACK* ciphers = SSL_GET_CIPHERS(ssl);
        // An empty or oversized id counts as none. This also bounds the memcpy below, and the
        // server sees a zero length, which asks for a full handshake.
        const int session_id_length =
            session->session_id_length >= 1 && session->session_id_length <= SSL_MAX_SSL_SESSION_ID_LENGTH
                ? int(session->session_id_length)
                : 0;
        // Nine header bytes, three bytes per suite, the id and the challenge. With 5 suites and no
        // id that is 9 + 15 + 0 + SSL2_CHALLENGE_LENGTH. It is an upper bound; the length sent
        // comes from where d ends.
        const int64_t size = 9 + 3 * int64_t(PTR_STACK_count(ciphers)) + session_id_length + SSL2_CHALLENGE_LENGTH;
        if (!SSL2_GROW_MESSAGE_BUFFER(ssl, SSL_F_SSL2_CLIENT_HELLO, size)) return -1;
        uint8_t* buf = message(ssl);
        uint8_t* d = buf + 9;
        const int specs = SSL_CIPHER_LIST_TO_BYTES(ssl, ciphers, d);
        if (specs == 0) {
            SSL2_MESSAGE_CALLBACK(ssl, 0x4008, 1);
            SSL_error(SSL_F_SSL2_CLIENT_HELLO, SSL2_R_NO_CIPHERS_AVAILABLE);
            return -1;
        }
        d += specs;
        std::memcpy(d, session->session_id, size_t(session_id_length));
        d += session_id_length;
        ssl->s2->challenge_length = SSL2_CHALLENGE_LENGTH;
        // The challenge stays in the SSLv2 state because get_server_verify later compares the
        // server's answer with it.
        if (PRNG_bytes(PRNG_get_default(), ssl->s2->challenge, SSL2_CHALLENGE_LENGTH) != SSL2_CHALLENGE_LENGTH) {
            SSL_error(SSL_F_SSL2_CLIENT_HELLO, ERR_R_INTERNAL_ERROR);
            return -1;
        }
        std::memcpy(d, ssl->s2->challenge, SSL2_CHALLENGE_LENGTH);
        d += SSL2_CHALLENGE_LENGTH;
        // The header goes in last, once the lengths are known: type at 0, version at 1, suite
        // bytes at 3, id length at 5, challenge length at 7. SSL23_CLIENT_HELLO has the same
        // fields two bytes further on, as it writes the record header itself.
        buf[0] = SSL2_MT_CLIENT_HELLO;
        base::store_be16(buf + 1, SSL2_VERSION);
        base::store_be16(buf + 3, uint16_t(specs));
        base::store_be16(buf + 5, uint16_t(session_id_length));
        base::store_be16(buf + 7, SSL2_CHALLENGE_LENGTH);
        ssl->client_version = SSL2_VERSION;
        ssl->state = SSL2_ST_SEND_CLIENT_HELLO_B;
        ssl->init_num = int32_t(d - buf);
        ssl->init_off = 0;
    }
    return SSL2_DO_WRITE(ssl);
}

// Takes the server's certificate: decoded, verified as a chain of one, and kept as the session's
// peer certificate set with an RSA key. 1 or 0.
int set_server_certificate(SSL* ssl, int length, const uint8_t* data) {
    // The decoder moves the pointer it is given, so it gets a copy.
    const uint8_t* cursor = data;
    X509* x = SSLCERT_FROM_BINARY(nullptr, &cursor, length);
    if (!x) {
        SSL2_MESSAGE_CALLBACK(ssl, 0x4004, 0);
        SSL_error(SSL_F_SSL2_SET_CERTIFICATE, ERR_R_X509_LIB);
        return 0;
    }
    SSLCERT_set_meth_data(x, ssl->hw_handle);
    PTR_STACK* chain = PTR_STACK_new(nullptr);
    // Until the certificate is stored in the session's set, this function owns x and must release
    // it on each failure path. The chain does not own it: freeing the stack below leaves x usable.
    if (!chain || !PTR_STACK_push(chain, x)) {
        PTR_STACK_free(chain);
        SSLCERT_FREE(x);
        SSL_error(SSL_F_SSL2_SET_CERTIFICATE, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    const int verified = SSL_VERIFY_CERT_CHAIN(ssl, chain);
    PTR_STACK_free(chain);
    // A failed verification ends the handshake only when verify_mode is non-zero. With mode 0 the
    // certificate is stored all the same.
    if (verified <= 0 && ssl->verify_mode != 0) {
        SSL2_MESSAGE_CALLBACK(ssl, 0x4004, 0);
        SSL_error(SSL_F_SSL2_SET_CERTIFICATE, SSL_R_CERTIFICATE_VERIFY_FAILED);
        SSLCERT_FREE(x);
        return 0;
    }
    SSL_CERT* peer = SSL_CERT_NEW();
    if (!peer) {
        SSLCERT_FREE(x);
        SSL_error(SSL_F_SSL2_SET_CERTIFICATE, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    SSL_SESSION* session = ssl->session;
    // A set left from an earlier handshake on this session is released before the pointer is
    // replaced.
    if (session->sess_cert) SSL_CERT_FREE(session->sess_cert);
    session->sess_cert = peer;
    peer->pkeys[SSL_PKEY_RSA_ENC].x509 = x;  // the set takes the decoder's reference
    peer->key = &peer->pkeys[SSL_PKEY_RSA_ENC];
    EVP_PKEY* key = SSLCERT_GET_PUBKEY(x);
    // From here on failures return without freeing x, because the session's certificate set now
    // holds that reference; freeing it here would release it twice.
    if (!key) {
        SSL2_MESSAGE_CALLBACK(ssl, 0x4004, 0);
        SSL_error(SSL_F_SSL2_SET_CERTIFICATE, SSL2_R_UNABLE_TO_EXTRACT_PUBLIC_KEY);
        return 0;
    }
    const bool rsa = EVP_PKEY_BASE_TYPE(key) == EVP_PKEY_RSA;
    // client_master_key encrypts the secret part of the master key with this key by RSA, so
    // another key type cannot carry the handshake on.
    if (!rsa) {
        SSL2_MESSAGE_CALLBACK(ssl, 0x4004, 0);
        SSL_error(SSL_F_SSL2_SET_CERTIFICATE, SSL2_R_PUBLIC_KEY_NOT_RSA);
        return 0;
    }
    peer->cert_type = SSL2_CT_X509_CERTIFICATE;
    return 1;
}

// Reads in two steps: 11 fixed bytes that give the lengths, then the whole message. The lengths
// are kept in s2->tmp and the state moves to B, so a call repeated after a short read resumes
// without parsing the header again. Returns 1 when the message is complete and accepted.
int get_server_hello(SSL* ssl) {
    constexpr int F = SSL_F_SSL2_GET_SERVER_HELLO;
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (ssl->state == SSL2_ST_GET_SERVER_HELLO_A) {
        const int part = SSL2_READ_MESSAGE_PART(ssl, F, 11);
        if (part <= 0) return part;
        const uint8_t* p = message(ssl);
        if (p[0] != SSL2_MT_SERVER_HELLO) {
            SSL2_WRONG_MESSAGE(ssl, F, p[0]);
            return -1;
        }
        // The server decides whether the offered session is resumed; this flag selects the branch
        // below and, in client_step, whether a master key is sent.
        ssl->hit = p[1] ? 1 : 0;
        s2->tmp.cert_type = p[2];
        const int version = base::load_be16(p + 3);
        // The version can go down to the server's but is not raised by it.
        if (version < ssl->version) ssl->version = version;
        s2->tmp.cert_length = base::load_be16(p + 5);
        s2->tmp.csl = base::load_be16(p + 7);
        s2->tmp.conn_id_length = base::load_be16(p + 9);
        // The id is copied into conn_id at the end, so its length is bounded before the state
        // moves on.
        if (s2->tmp.conn_id_length > SSL2_MAX_CONNECTION_ID_LENGTH) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
            SSL_error(F, SSL2_R_INVALID_CONNECTION_ID_LENGTH);
            return -1;
        }
        ssl->state = SSL2_ST_GET_SERVER_HELLO_B;
    }
    // The count runs from the start of the message, so the 11 bytes already read are included.
    // With a 500-byte certificate, 9 bytes of suites and a 16-byte connection id, total is 536:
    // the certificate starts at 11, the suites at 511 and the id at 520.
    const int total = 11 + s2->tmp.cert_length + s2->tmp.csl + s2->tmp.conn_id_length;
    const int part = SSL2_READ_MESSAGE_PART(ssl, F, total);
    if (part <= 0) return part;
    const uint8_t* p = message(ssl) + 11;
    SSL_SESSION* session = ssl->session;
    if (ssl->hit) {
        int reason = 0;
        // A resumed session already has its certificate and suite, so these fields must be empty.
        // The check also keeps p right: it still points just past the header, which is where the
        // connection id starts when both lengths are zero.
        if (s2->tmp.cert_length != 0)
            reason = SSL2_R_REUSE_CERT_LENGTH_NOT_ZERO;
        else if (s2->tmp.cert_type != 0 && !(ssl->options & SSL2_OP_REUSE_CERT_TYPE_OK))
            reason = SSL2_R_REUSE_CERT_TYPE_NOT_ZERO;
        else if (s2->tmp.csl != 0)
            reason = SSL2_R_REUSE_CIPHER_LIST_NOT_ZERO;
        if (reason) {
            SSL2_MESSAGE_CALLBACK(ssl, 0x4004, 0);
            SSL_error(F, reason);
            return -1;
        }
    } else {
        // An id here means a session was offered and the server declined it. A new session is made
        // first, so that the certificate and suite stored below do not overwrite the old one; the
        // local pointer must then be reloaded.
        if (session->session_id_length > 0) {
            if (!SSL_GET_NEW_SESSION(ssl, 0)) {
                SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
                return -1;
            }
            session = ssl->session;
        }
        if (!set_server_certificate(ssl, s2->tmp.cert_length, p)) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_BAD_CERTIFICATE);
            return -1;
        }
        p += s2->tmp.cert_length;
        if (s2->tmp.csl == 0) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_NO_CIPHER);
            SSL_error(F, SSL2_R_NO_CIPHER_LIST);
            return -1;
        }
        // The parsed list is also stored in session->ciphers, so it is not released here.
        PTR_STACK* offered = SSL2_PEER_SUITES(ssl, F, p, s2->tmp.csl, &session->ciphers);
        p += s2->tmp.csl;
        if (!offered) return -1;
        // Lookups must match suites by id. Clearing sorted marks that the list's present order
        // does not follow the comparator just set.
        offered->comp = SSL_CIPHER_PTR_ID_CMP;
        offered->sorted = 0;
        // Our own preference decides among the suites the server lists.
        const SSL_CIPHER* chosen = nullptr;
        PTR_STACK* ours = SSL_GET_CIPHERS(ssl);
        // If ours is A, B, C and the server lists C, B, then A is not found, B is taken, and the
        // loop ends before C is tried.
        for (int i = 0; i < PTR_STACK_count(ours) && !chosen; ++i) {
            const void* c = PTR_STACK_value(ours, i);
            if (PTR_STACK_find(offered, c) >= 0) chosen = static_cast<const SSL_CIPHER*>(c);
        }
        if (!chosen) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_NO_CIPHER);
            SSL_error(F, SSL2_R_NO_CIPHER_MATCH);
            return -1;
        }
        session->cipher = chosen;
        session->cipher_id = chosen->id;
        // The certificate is now held twice, by sess_cert and by session->peer, so a second
        // reference is taken for the latter.
        X509* server_cert = session->sess_cert->key->x509;
        if (session->peer) SSLCERT_FREE(session->peer);
        SSLCERT_REFERENCE_INC(server_cert);
        session->peer = server_cert;
    }
    // In both branches p has reached the connection id by now. It is kept because client_finished
    // sends it back.
    s2->conn_id_length = s2->tmp.conn_id_length;
    std::memcpy(s2->conn_id, p, size_t(s2->conn_id_length));
    return 1;
}

// The A state draws the key, stores it in the session and builds the message; the B state just
// sends. Drawing the key again on a retry would leave the session with another key than the one
// the server gets.
int client_master_key(SSL* ssl) {
    constexpr int F = SSL_F_SSL2_CLIENT_MASTER_KEY;
    if (ssl->state == SSL2_ST_SEND_CLIENT_MASTER_KEY_A) {
        SSL_SESSION* session = ssl->session;
        const EVP_CIPHER* cipher = nullptr;
        const EVP_MD* md = nullptr;
        if (!SSL_CIPHER_GET_EVP(session->cipher, &cipher, &md)) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_NO_CIPHER);
            SSL_error(F, SSL2_R_PROBLEMS_MAPPING_CIPHER_FUNCTIONS);
            return -1;
        }
        const int iv_length = cipher->iv_length;
        const int key_length = cipher->key_length;
        // The number of key bytes to be sent encrypted; zero in the suite's entry means the whole
        // key. For a 16-byte key with 5 secret bytes, 11 go in the clear; with 0, secret becomes
        // 16 and none do.
        int secret = int(session->cipher->strength & SSL_STRENGTH_KEY_BYTES);
        if (secret == 0) secret = key_length;
        // Keeps the clear length from going negative and makes the key and IV fit the session's
        // arrays before random bytes are written there.
        if (key_length < secret || key_length > SSL_MAX_MASTER_KEY_LENGTH || iv_length > SSL_MAX_KEY_ARG_LENGTH) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
            SSL_error(F, SSL2_R_CIPHER_TABLE_SRC_ERROR);
            return -1;
        }
        session->key_arg_length = uint32_t(iv_length);
        session->master_key_length = key_length;
        // A cipher without an IV needs no key argument, so that draw is skipped when iv_length is
        // 0.
        if ((iv_length > 0 && PRNG_bytes(PRNG_get_default(), session->key_arg, iv_length) != iv_length) ||
            PRNG_bytes(PRNG_get_default(), session->master_key, key_length) != key_length) {
            SSL_error(F, ERR_R_INTERNAL_ERROR);
            return -1;
        }
        // Room for the encrypted key: the server key's modulus size.
        int encrypted_max = 0;
        if (X509* server_cert = session->sess_cert ? session->sess_cert->key->x509 : nullptr) {
            if (EVP_PKEY* key = SSLCERT_GET_PUBKEY(server_cert)) encrypted_max = EVP_PKEY_OUTPUT_SIZE(key);
        }
        // Counts the full key length although just its clear part is copied. For a 16-byte key
        // with 5 secret bytes, a 128-byte modulus and an 8-byte IV, this reserves 162 bytes, while
        // the message takes 10 + 11 + 128 + 8 = 157.
        if (!SSL2_GROW_MESSAGE_BUFFER(ssl, F, 10 + int64_t(key_length) + encrypted_max + iv_length)) return -1;
        uint8_t* buf = message(ssl);
        const int clear = key_length - secret;
        uint8_t* d = buf + 10;
        std::memcpy(d, session->master_key, size_t(clear));
        d += clear;
        const int padding = ssl->s2->ssl2_rollback ? RSA_PADDING_SSLV23 : RSA_PADDING_PKCS1;
        // Without a certificate or key the size stayed 0; the encryption is then skipped and the
        // -1 takes the common failure path below.
        if (encrypted_max <= 0) SSL_error(SSL_F_SSL_RSA_PUBLIC_ENCRYPT, SSL2_R_NO_PUBLICKEY);
        const int encrypted = encrypted_max > 0 ? SSL_RSA_PUBLIC_ENCRYPT(session->sess_cert, secret,
                                                                          session->master_key + clear, d, padding)
                                                : -1;
        if (encrypted <= 0 || encrypted > encrypted_max) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
            SSL_error(F, SSL2_R_PUBLIC_KEY_ENCRYPT_ERROR);
            return -1;
        }
        // Two test switches that spoil the exchange on purpose. The first alters the encrypted
        // part and needs d still at its start; the second changes our stored key after encryption,
        // so that the two sides hold different keys.
        if (ssl->options & SSL2_OP_TEST_BAD_ENCRYPTED_KEY) d[1]++;
        if (ssl->options & SSL2_OP_TEST_BAD_MASTER_KEY) session->master_key[clear]++;
        d += encrypted;
        // The key argument travels unencrypted after the encrypted part, and the server needs it
        // to set up the same cipher state.
        std::memcpy(d, session->key_arg, size_t(iv_length));
        d += iv_length;
        buf[0] = SSL2_MT_CLIENT_MASTER_KEY;
        // The suite takes three bytes at 1 to 3, followed by the clear, encrypted and key argument
        // lengths at 4, 6 and 8, which gives the 10-byte header.
        SSL2_CIPHER_TO_WIRE(session->cipher, buf + 1);
        base::store_be16(buf + 4, uint16_t(clear));
        base::store_be16(buf + 6, uint16_t(encrypted));
        base::store_be16(buf + 8, uint16_t(iv_length));
        ssl->state = SSL2_ST_SEND_CLIENT_MASTER_KEY_B;
        ssl->init_num = int32_t(d - buf);
        ssl->init_off = 0;
    }
    return SSL2_DO_WRITE(ssl);
}

// Returns the connection id from the server hello. It runs after encryption was switched on, so a
// readable message shows the server that both sides have the same keys.
int client_finished(SSL* ssl) {
    return SSL2_SEND_SIMPLE_MESSAGE(ssl, SSL2_ST_SEND_CLIENT_FINISHED_A, SSL2_ST_SEND_CLIENT_FINISHED_B,
                                    SSL2_MT_CLIENT_FINISHED, ssl->s2->conn_id, ssl->s2->conn_id_length);
}

// The server must return the challenge from our hello, which shows that it has the session's keys.
// The stored challenge_length is used because a hello sent by SSL23_CLIENT_HELLO may have carried
// 16 or 32 bytes.
int get_server_verify(SSL* ssl) {
    return SSL2_GET_MATCHING_MESSAGE(ssl, SSL_F_SSL2_GET_SERVER_VERIFY, SSL2_ST_GET_SERVER_VERIFY_A,
                                     SSL2_ST_GET_SERVER_VERIFY_B, SSL2_MT_SERVER_VERIFY, ssl->s2->challenge,
                                     ssl->s2->challenge_length, SSL2_R_CHALLENGE_IS_DIFFERENT);
}

// Reads one byte first, since at this point the server may send either a certificate request or
// its finished message. A request leads to client_certificate, after which client_step comes back
// here for the finished message.
int get_server_finished(SSL* ssl) {
    constexpr int F = SSL_F_SSL2_GET_SERVER_FINISHED;
    if (ssl->state == SSL2_ST_GET_SERVER_FINISHED_A) {
        const int part = SSL2_READ_MESSAGE_PART(ssl, F, 1);
        if (part <= 0) return part;
        const uint8_t type = message(ssl)[0];
        if (type == SSL2_MT_REQUEST_CERTIFICATE) {
            // The request's type byte stays in the buffer for the client-certificate step.
            ssl->state = SSL2_ST_CLIENT_CERTIFICATE_REQUESTED;
            // The requested state exists just for this report to the info callback; the state that
            // does the work is set right after.
            SSL2_INFO(ssl, 0x1001, 1);
            ssl->state = SSL2_ST_SEND_CLIENT_CERTIFICATE_A;
            return 1;
        }
        if (type != SSL2_MT_SERVER_FINISHED) {
            SSL2_WRONG_MESSAGE(ssl, F, type);
            return -1;
        }
        ssl->state = SSL2_ST_GET_SERVER_FINISHED_B;
    }
    const int part = SSL2_READ_MESSAGE_PART(ssl, F, 1 + SSL2_SESSION_ID_LENGTH);
    if (part <= 0) return part;
    const uint8_t* id = message(ssl) + 1;
    SSL_SESSION* session = ssl->session;
    // A new session takes the id the server assigns, under which it can be offered later. For a
    // resumed one the id must equal the stored id, unless the option turns that check off.
    if (!ssl->hit) {
        session->session_id_length = SSL2_SESSION_ID_LENGTH;
        std::memcpy(session->session_id, id, SSL2_SESSION_ID_LENGTH);
    } else if (!(ssl->options & SSL2_OP_NO_SESSION_ID_CHECK)) {
        if (session->session_id_length != SSL2_SESSION_ID_LENGTH ||
            !base::ct_equal(session->session_id, id, SSL2_SESSION_ID_LENGTH)) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
            SSL_error(F, SSL2_R_SSL_SESSION_ID_IS_DIFFERENT);
            return -1;
        }
    }
    ssl->state = SSL_ST_OK;
    return 1;
}

// From the A state the path goes to C when a certificate and key are already configured, else to
// the callback state, which leads on to C or to B. B sends a "no certificate" error; C signs and
// builds the certificate message, and D sends it. Blocks follow in that order, so one call can run
// through several of them.
int client_certificate(SSL* ssl) {
    constexpr int F = SSL_F_SSL2_CLIENT_CERTIFICATE;
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (ssl->state == SSL2_ST_SEND_CLIENT_CERTIFICATE_A) {
        // Type, authentication type and a challenge of 16 to 32 bytes, all in one record.
        const int want = 2 + SSL2_MAX_CERT_CHALLENGE_LENGTH - ssl->init_num;
        const int got = SSL2_READ(ssl, ssl->init_buf->data + ssl->init_num, want);
        // The challenge has no length field, so its size follows from what the read delivers. With
        // the type byte already held, init_num is 1: up to 33 bytes are asked for and at least 17
        // are needed, one for the authentication type and 16 of challenge.
        if (got < 2 + SSL2_MIN_CERT_CHALLENGE_LENGTH - ssl->init_num) return SSL2_ACCOUNT_PART_READ(ssl, F, got);
        ssl->init_num += got;
        const uint8_t* p = message(ssl);
        if (p[1] != SSL2_AT_MD5_WITH_RSA_ENCRYPTION) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNSUPPORTED_CERTIFICATE_TYPE);
            SSL_error(F, SSL2_R_BAD_AUTHENTICATION_TYPE);
            return -1;
        }
        // What remains after the two type bytes is the challenge. It is copied out because the
        // message buffer is reused for the answer.
        s2->tmp.ccl_length = ssl->init_num - 2;
        std::memcpy(s2->tmp.ccl, p + 2, size_t(s2->tmp.ccl_length));
        // Both the certificate and its private key must be present, as the answer has to be
        // signed.
        const CERT_PKEY* own = ssl->cert ? ssl->cert->key : nullptr;
        ssl->state = own && own->x509 && own->privatekey ? SSL2_ST_SEND_CLIENT_CERTIFICATE_C
                                                        : SSL2_ST_X509_GET_CLIENT_CERTIFICATE;
    }
    if (ssl->state == SSL2_ST_X509_GET_CLIENT_CERTIFICATE) {
        X509* x = nullptr;
        EVP_PKEY* key = nullptr;
        int supplied = 0;
        if (ssl->ctx->client_cert_cb) supplied = ssl->ctx->client_cert_cb(ssl, &x, &key);
        // A negative result means the application has no answer yet. The state is left unchanged
        // and rwstate tells the caller why, so the next call asks the callback again.
        if (supplied < 0) {
            ssl->rwstate = SSL_X509_LOOKUP;
            return -1;
        }
        ssl->rwstate = SSL_NOTHING;
        if (supplied == 1 && x && key) {
            // Set before the certificate and key are installed; if either step fails, supplied
            // drops to 0 and the block below replaces this state with B.
            ssl->state = SSL2_ST_SEND_CLIENT_CERTIFICATE_C;
            if (!SSL_USE_CERTIFICATE(ssl, x) || !SSL_USE_PRIVATEKEY(ssl, key)) supplied = 0;
        } else if (supplied == 1) {
            SSL_error(F, SSL2_R_BAD_DATA_RETURNED_BY_CALLBACK);
            supplied = 0;
        }
        // The references handed out by the callback end here, whether or not they were installed.
        if (x) SSLCERT_FREE(x);
        if (key) SSLCERT_PKEY_FREE(key);
        // Having no certificate is not a failure on this side: a three-byte error message is sent
        // instead, and the server decides whether to go on.
        if (supplied != 1) {
            uint8_t* buf = message(ssl);
            buf[0] = SSL2_MT_ERROR;
            buf[1] = 0;
            buf[2] = SSL2_PE_NO_CERTIFICATE;
            ssl->init_num = 3;
            ssl->init_off = 0;
            ssl->state = SSL2_ST_SEND_CLIENT_CERTIFICATE_B;
        }
    }
    if (ssl->state == SSL2_ST_SEND_CLIENT_CERTIFICATE_B) {
        const int done = SSL2_DO_WRITE(ssl);
        if (done <= 0) return done;
        // Reported after the write is complete, so retries do not repeat it. The result 1 lets the
        // handshake go on to the server finished message.
        SSL2_MESSAGE_CALLBACK(ssl, 0x4008, SSL2_PE_NO_CERTIFICATE);
        return 1;
    }
    if (ssl->state == SSL2_ST_SEND_CLIENT_CERTIFICATE_C) {
        X509* own = ssl->cert->key->x509;
        EVP_PKEY* key = ssl->cert->key->privatekey;
        EVP_MD_CTX* digest = nullptr;
        // The signature covers a digest made with the server's challenge and the server's
        // certificate, so it is tied to this exchange.
        if (!SSL2_MESSAGE_DIGEST(ssl, s2->tmp.ccl, s2->tmp.ccl_length, ssl->session->peer, &digest)) {
            SSL_error(F, ERR_R_INTERNAL_ERROR);
            return -1;
        }
        // With no output pointer the encoder just returns the length; the second call below writes
        // the bytes and moves d past them.
        const int32_t cert_length = SSLCERT_TO_BINARY(own, nullptr);
        const int signature_max = EVP_PKEY_OUTPUT_SIZE(key);
        // Both lengths go into 16-bit fields, so larger values are refused instead of being cut.
        // The digest context has to be released on this path too.
        if (cert_length <= 0 || signature_max <= 0 || cert_length > 0xffff || signature_max > 0xffff ||
            !SSL2_GROW_MESSAGE_BUFFER(ssl, F, 6 + int64_t(cert_length) + signature_max)) {
            EVP_MD_CTX_RELEASE(digest);
            SSL_error(F, ERR_R_INTERNAL_ERROR);
            return -1;
        }
        uint8_t* buf = message(ssl);
        uint8_t* d = buf + 6;
        SSLCERT_TO_BINARY(own, &d);
        unsigned signature_length = 0;
        const int signed_ok = EVP_SIGNFINAL(digest, d, &signature_length, key);
        // Released before the result is tested, so that success and failure both free it.
        EVP_MD_CTX_RELEASE(digest);
        if (!signed_ok || signature_length == 0) {
            SSL_error(F, ERR_R_RSA_LIB);
            return -1;
        }
        d += signature_length;
        // Six header bytes: message type, certificate type, then the certificate and signature
        // lengths at 2 and 4. The signature length is the size actually produced, which may be
        // below the maximum reserved.
        buf[0] = SSL2_MT_CLIENT_CERTIFICATE;
        buf[1] = SSL2_CT_X509_CERTIFICATE;
        base::store_be16(buf + 2, uint16_t(cert_length));
        base::store_be16(buf + 4, uint16_t(signature_length));
        ssl->state = SSL2_ST_SEND_CLIENT_CERTIFICATE_D;
        ssl->init_num = int32_t(d - buf);
        ssl->init_off = 0;
    }
    return SSL2_DO_WRITE(ssl);
}

// One step of the handshake: false when the handshake stops with result.
bool client_step(SSL* ssl, int& result) {
    // Each exchange lists all its states in one case group, so a call repeated after blocked I/O
    // re-enters the same function, which picks up at its own sub-state. Returning true asks for
    // another step.
    switch (ssl->state) {
        case SSL_ST_BEFORE:
        case SSL_ST_CONNECT:
        case SSL_ST_BEFORE_CONNECT:
        case SSL_ST_OK | SSL_ST_CONNECT:
            ssl->server = 0;
            SSL2_INFO(ssl, 0x10, 1);
            ssl->version = SSL2_VERSION;
            ssl->type = SSL_ST_CONNECT;
            if (!SSL2_GROW_MESSAGE_BUFFER(ssl, SSL_F_SSL2_CONNECT, 2048) || !SSL2_SETUP_BUFFERS(ssl)) {
                result = -1;
                return false;
            }
            // The message functions count bytes in init_num from the start of the shared buffer,
            // so it is zeroed before a new message begins.
            ssl->init_num = 0;
            SSL_CTX_STAT_ADD(&ssl->ctx->stats.sess_connect);
            ssl->handshake_func = SSL_CLIENT_HANDSHAKE;
            ssl->state = SSL2_ST_SEND_CLIENT_HELLO_A;
            return true;
        case SSL2_ST_SEND_CLIENT_HELLO_A:
        case SSL2_ST_SEND_CLIENT_HELLO_B:
            ssl->shutdown = 0;
            result = client_hello(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            ssl->state = SSL2_ST_GET_SERVER_HELLO_A;
            return true;
        // A connection handed over by SSL23_GET_SERVER_HELLO starts at this state: its hello has
        // already been sent and its buffers set up, so the two groups above are skipped.
        case SSL2_ST_GET_SERVER_HELLO_A:
        case SSL2_ST_GET_SERVER_HELLO_B:
            result = get_server_hello(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            // A resumed session already holds its master key, so no key message is sent.
            ssl->state = ssl->hit ? SSL2_ST_CLIENT_START_ENCRYPTION : SSL2_ST_SEND_CLIENT_MASTER_KEY_A;
            return true;
        case SSL2_ST_SEND_CLIENT_MASTER_KEY_A:
        case SSL2_ST_SEND_CLIENT_MASTER_KEY_B:
            result = client_master_key(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            ssl->state = SSL2_ST_CLIENT_START_ENCRYPTION;
            return true;
        case SSL2_ST_CLIENT_START_ENCRYPTION:
            // Needs the master key and suite in the session. clear_text is dropped only after the
            // ciphers are ready, and the messages that follow go encrypted.
            if (!SSL2_ENC_INIT(ssl, 1)) {
                result = -1;
                return false;
            }
            ssl->s2->clear_text = 0;
            ssl->state = SSL2_ST_SEND_CLIENT_FINISHED_A;
            return true;
        case SSL2_ST_SEND_CLIENT_FINISHED_A:
        case SSL2_ST_SEND_CLIENT_FINISHED_B:
            result = client_finished(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            ssl->state = SSL2_ST_GET_SERVER_VERIFY_A;
            return true;
        case SSL2_ST_GET_SERVER_VERIFY_A:
        case SSL2_ST_GET_SERVER_VERIFY_B:
            result = get_server_verify(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            ssl->state = SSL2_ST_GET_SERVER_FINISHED_A;
            return true;
        case SSL2_ST_GET_SERVER_FINISHED_A:
        case SSL2_ST_GET_SERVER_FINISHED_B:
            result = get_server_finished(ssl);
            if (result <= 0) return false;
            // init_num is deliberately not reset here. After a certificate request it still counts
            // the type byte that client_certificate builds on; after the finished message the
            // final state clears it.
            return true;
        case SSL2_ST_SEND_CLIENT_CERTIFICATE_A:
        case SSL2_ST_SEND_CLIENT_CERTIFICATE_B:
        case SSL2_ST_SEND_CLIENT_CERTIFICATE_C:
        case SSL2_ST_SEND_CLIENT_CERTIFICATE_D:
        case SSL2_ST_X509_GET_CLIENT_CERTIFICATE:
            result = client_certificate(ssl);
            if (result <= 0) return false;
            // The answer is sent, so the buffer starts empty again and the server's next message
            // is read from its type byte.
            ssl->init_num = 0;
            ssl->state = SSL2_ST_GET_SERVER_FINISHED_A;
            return true;
        // The handshake is over: the message buffer is given back and the session goes to the
        // cache with its final id. Returning false with result 1 means success, not an error.
        case SSL_ST_OK:
            BUF_MEM_release(ssl->init_buf);
            ssl->init_buf = nullptr;
            ssl->init_num = 0;
            SSL_UPDATE_SESSION_CACHE(ssl, 1);
            if (ssl->hit) SSL_CTX_STAT_ADD(&ssl->ctx->stats.sess_hit);
            SSL_CTX_STAT_ADD(&ssl->ctx->stats.sess_connect_good);
            SSL2_INFO(ssl, 0x20, 1);
            result = 1;
            return false;
        default:
            SSL_error(SSL_F_SSL2_CONNECT, SSL2_R_UNKNOWN_STATE);
            result = -1;
            return false;
    }
    return true;
}

}  // namespace

// Supplies the client's step function to the shared SSLv2 handshake driver; the result a step
// leaves when it returns false is the handshake's outcome.
int SSL2_CONNECT(SSL* ssl) { return SSL2_RUN_HANDSHAKE(ssl, SSL_ST_CONNECT, client_step); }
