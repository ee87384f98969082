// The SSLv2 server handshake: client hello (with session resumption), server hello with the server
// certificate and the suites both sides have, client master key (RSA-decrypted, a bad block replaced
// by random bytes without a trace), server verify, client finished, an optional client-certificate
// request, and the server finished with the session id.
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
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"
#include "ssl/s2_state.h"
#include "ssl/ssl_err.h"

// Verify-mode bit: request a client certificate only when the session has none yet.
inline constexpr int SSL2_VERIFY_CLIENT_ONCE = 0x4;

namespace {

constexpr int kLockSslCert = 13;

// Callers fetch this pointer anew after growing the buffer or reading more of a message, instead
// of keeping one that the reallocation could leave dangling.
uint8_t* message(SSL* ssl) { return reinterpret_cast<uint8_t*>(ssl->init_buf->data); }

// Compares ids rather than pointers, so two descriptions of the same suite match.
bool list_has_id(PTR_STACK* list, uint32_t id) {
    for (int i = 0; i < PTR_STACK_count(list); ++i)
        if (static_cast<const SSL_CIPHER*>(PTR_STACK_value(list, i))->id == id) return true;
    return false;
}

// Resumable in three states: A arms the check of the first record, B reads the 9 fixed bytes, C
// reads the rest. The lengths from B are kept in s2, because a call that resumes in C does not
// parse the fixed part again.
int get_client_hello(SSL* ssl) {
    constexpr int F = SSL_F_SSL2_GET_CLIENT_HELLO;
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (ssl->options & SSL2_OP_NO_SSLV2) {
        SSL_error(F, SSL2_R_NO_PROTOCOLS_AVAILABLE);
        return -1;
    }
    // Done once per handshake: it makes read_internal insist that the first record is an SSLv2
    // hello.
    if (ssl->state == SSL2_ST_GET_CLIENT_HELLO_A) {
        ssl->first_packet = 1;
        ssl->state = SSL2_ST_GET_CLIENT_HELLO_B;
    }
    if (ssl->state == SSL2_ST_GET_CLIENT_HELLO_B) {
        // The fixed part is 1 byte of type, 2 of version, and 2 each for the lengths of the
        // suites, the session id and the challenge.
        const int part = SSL2_READ_MESSAGE_PART(ssl, F, 9);
        if (part <= 0) return part;
        const uint8_t* p = message(ssl);
        if (p[0] != SSL2_MT_CLIENT_HELLO) {
            SSL2_WRONG_MESSAGE(ssl, F, p[0]);
            return -1;
        }
        const int version = base::load_be16(p + 1);
        // The version is only ever lowered to the client's, never raised above what this side set.
        if (version < ssl->version) ssl->version = version;
        s2->tmp.cipher_spec_length = base::load_be16(p + 3);
        s2->tmp.session_id_length = base::load_be16(p + 5);
        const int challenge_length = base::load_be16(p + 7);
        // Either no session id or one of exactly the fixed size; nothing between is accepted.
        if (s2->tmp.session_id_length != 0 && s2->tmp.session_id_length != SSL2_SESSION_ID_LENGTH) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
            SSL_error(F, SSL2_R_BAD_SSL_SESSION_ID_LENGTH);
            return -1;
        }
        // The upper bound also protects the copy into s2->challenge at the end of this function.
        if (challenge_length < SSL2_MIN_CHALLENGE_LENGTH || challenge_length > SSL2_MAX_CHALLENGE_LENGTH) {
            SSL_error(F, SSL2_R_INVALID_CHALLENGE_LENGTH);
            return -1;
        }
        s2->challenge_length = challenge_length;
        ssl->state = SSL2_ST_GET_CLIENT_HELLO_C;
    }
    const int specs_length = s2->tmp.cipher_spec_length;
    const int session_id_length = s2->tmp.session_id_length;
    // Counted from the start of the message: 9 bytes of suites, a 16-byte session id and a 16-byte
    // challenge make 50. The three variable parts follow in that order.
    const int total = 9 + specs_length + session_id_length + s2->challenge_length;
    const int part = SSL2_READ_MESSAGE_PART(ssl, F, total);
    if (part <= 0) return part;
    const uint8_t* p = message(ssl) + 9;
    const uint8_t* session_id = p + specs_length;
    const uint8_t* challenge = session_id + session_id_length;

    // Any lookup result other than 1 is treated as a miss, and the handshake goes on with a new
    // session.
    ssl->hit = session_id_length != 0 && SSL_LOOKUP_SESSION(ssl, session_id, session_id_length) == 1;
    if (!ssl->hit) {
        if (!ssl->cert) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_NO_CERTIFICATE);
            SSL_error(F, SSL2_R_NO_CERTIFICATE_SET);
            return -1;
        }
        // The new session must exist before the suites are parsed, since the list is stored in it.
        if (!SSL_GET_NEW_SESSION(ssl, 1)) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
            return -1;
        }
        PTR_STACK* offered = SSL2_PEER_SUITES(ssl, F, p, specs_length, &ssl->session->ciphers);
        if (!offered) return -1;
        // Keep only what this connection allows.
        PTR_STACK* ours = SSL_GET_CIPHERS(ssl);
        // Walks backwards because a removal shifts the later entries down; going forwards would
        // skip the entry after each removed one. The client's order among the remaining suites is
        // kept.
        for (int i = PTR_STACK_count(offered) - 1; i >= 0; --i) {
            const auto* c = static_cast<const SSL_CIPHER*>(PTR_STACK_value(offered, i));
            if (!list_has_id(ours, c->id)) PTR_STACK_remove_at(offered, i);
        }
    }
    // Kept for server_verify, which returns it over the encrypted connection.
    std::memcpy(s2->challenge, challenge, size_t(s2->challenge_length));
    return 1;
}

// State A builds the message and moves to B; a write that is interrupted resumes in B and sends
// the same bytes, without drawing a new connection id.
int server_hello(SSL* ssl) {
    constexpr int F = SSL_F_SSL2_SERVER_HELLO;
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (ssl->state == SSL2_ST_SEND_SERVER_HELLO_A) {
        SSL_SESSION* session = ssl->session;
        // A resumed session keeps the certificate it already has; a new one, or a resumed one
        // without any, takes the connection's.
        if ((!ssl->hit || !session->sess_cert) && ssl->cert) {
            // Session and connection each hold a reference. Adding it before the old one is
            // released keeps the object alive even if both pointers are the same.
            LOCK_add(&ssl->cert->references, 1, kLockSslCert);
            if (session->sess_cert) SSL_CERT_FREE(session->sess_cert);
            session->sess_cert = ssl->cert;
        }
        SSL_CERT* cert = session->sess_cert;
        X509* x = cert ? cert->pkeys[SSL_PKEY_RSA_ENC].x509 : nullptr;
        // Checked for resumed sessions too, although their hello carries no certificate.
        if (!x || !cert->pkeys[SSL_PKEY_RSA_ENC].privatekey) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_NO_CERTIFICATE);
            SSL_error(F, SSL2_R_NO_CERTIFICATE_SPECIFIED);
            return -1;
        }
        int cert_length = 0;
        int specs_length = 0;
        if (!ssl->hit) {
            // A null output pointer asks only for the encoded length; the encoding itself is
            // written once the buffer is large enough.
            cert_length = SSLCERT_TO_BINARY(x, nullptr);
            // The length field in the message is 16 bits wide.
            if (cert_length <= 0 || cert_length > 0xffff) {
                SSL_error(F, ERR_R_X509_LIB);
                return -1;
            }
            // SSLv2 writes each suite as 3 bytes, so this reserves the space; the value sent is
            // the number of bytes really written below.
            specs_length = 3 * PTR_STACK_count(session->ciphers);
        }
        // The sum is taken in 64 bits. A 600-byte certificate and 5 suites need 11 + 600 + 15 =
        // 626 bytes before the connection id.
        if (!SSL2_GROW_MESSAGE_BUFFER(ssl, F, 11 + int64_t(cert_length) + specs_length + SSL2_CONNECTION_ID_LENGTH))
            return -1;
        uint8_t* buf = message(ssl);
        uint8_t* d = buf + 11;
        if (!ssl->hit) {
            // Writes the certificate and moves d behind it, to where the suites belong.
            SSLCERT_TO_BINARY(x, &d);
            specs_length = SSL_CIPHER_LIST_TO_BYTES(ssl, session->ciphers, d);
            d += specs_length;
        }
        s2->conn_id_length = SSL2_CONNECTION_ID_LENGTH;
        // The client has to return this value in its finished message, where get_client_finished
        // compares it.
        if (PRNG_bytes(PRNG_get_default(), s2->conn_id, SSL2_CONNECTION_ID_LENGTH) != SSL2_CONNECTION_ID_LENGTH) {
            SSL_error(F, ERR_R_INTERNAL_ERROR);
            return -1;
        }
        std::memcpy(d, s2->conn_id, SSL2_CONNECTION_ID_LENGTH);
        d += SSL2_CONNECTION_ID_LENGTH;
        buf[0] = SSL2_MT_SERVER_HELLO;
        // On a resumed session this flag is 1, while the certificate type and the two lengths are
        // 0, because the client already knows both.
        buf[1] = uint8_t(ssl->hit ? 1 : 0);
        buf[2] = uint8_t(ssl->hit ? 0 : SSL2_CT_X509_CERTIFICATE);
        base::store_be16(buf + 3, uint16_t(ssl->version));
        base::store_be16(buf + 5, uint16_t(cert_length));
        base::store_be16(buf + 7, uint16_t(specs_length));
        base::store_be16(buf + 9, SSL2_CONNECTION_ID_LENGTH);
        ssl->state = SSL2_ST_SEND_SERVER_HELLO_B;
        // SSL2_DO_WRITE works from these two fields, so they must be set before the message is
        // sent, and a retry must leave them alone.
        ssl->init_num = int32_t(d - buf);
        ssl->init_off = 0;
        // A resumed handshake sends hello, verify and finished together.
        if (ssl->hit && !SSL_INIT_WBIO_BUFFER(ssl, 1)) return -1;
    }
    return SSL2_DO_WRITE(ssl);
}

// State A reads the fixed part and checks the suite, state B reads the keys. The lengths are kept
// in s2 and the session so that a read interrupted in B can go on without parsing again.
int get_client_master_key(SSL* ssl) {
    constexpr int F = SSL_F_SSL2_GET_CLIENT_MASTER_KEY;
    SSL2_CONN_STATE* s2 = ssl->s2;
    SSL_SESSION* session = ssl->session;
    if (ssl->state == SSL2_ST_GET_CLIENT_MASTER_KEY_A) {
        // Type, 3 bytes of suite, and 2 bytes each for the lengths of the clear key, the encrypted
        // key and the key argument.
        const int part = SSL2_READ_MESSAGE_PART(ssl, F, 10);
        if (part <= 0) return part;
        const uint8_t* p = message(ssl);
        if (p[0] != SSL2_MT_CLIENT_MASTER_KEY) {
            SSL2_WRONG_MESSAGE(ssl, F, p[0]);
            return -1;
        }
        // Only a suite that was offered to the client may be chosen.
        const SSL_CIPHER* cipher = SSL2_CIPHER_FROM_WIRE(p + 1);
        if (!cipher || PTR_STACK_find(session->ciphers, cipher) < 0) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_NO_CIPHER);
            SSL_error(F, SSL2_R_NO_CIPHER_MATCH);
            return -1;
        }
        session->cipher = cipher;
        session->cipher_id = cipher->id;
        s2->tmp.clear = base::load_be16(p + 4);
        s2->tmp.enc = base::load_be16(p + 6);
        const int key_arg_length = base::load_be16(p + 8);
        // Checked before the length is stored, because it later sizes the copy into
        // session->key_arg.
        if (key_arg_length > SSL_MAX_KEY_ARG_LENGTH) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
            SSL_error(F, SSL2_R_INVALID_KEY_ARG_LENGTH);
            return -1;
        }
        session->key_arg_length = uint32_t(key_arg_length);
        ssl->state = SSL2_ST_GET_CLIENT_MASTER_KEY_B;
    }
    const int clear = s2->tmp.clear;
    const int encrypted = s2->tmp.enc;
    const int key_arg_length = int(session->key_arg_length);
    const int total = 10 + clear + encrypted + key_arg_length;
    const int part = SSL2_READ_MESSAGE_PART(ssl, F, total);
    if (part <= 0) return part;
    uint8_t* p = message(ssl) + 10;
    // The key argument is the last part of the message, behind the clear and the encrypted key
    // bytes.
    std::memcpy(session->key_arg, p + clear + encrypted, size_t(key_arg_length));

    EVP_PKEY* private_key = ssl->cert ? ssl->cert->pkeys[SSL_PKEY_RSA_ENC].privatekey : nullptr;
    if (!private_key) {
        SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
        SSL_error(F, SSL2_R_NO_PRIVATEKEY);
        return -1;
    }
    const EVP_CIPHER* cipher = nullptr;
    const EVP_MD* md = nullptr;
    if (!SSL_CIPHER_GET_EVP(session->cipher, &cipher, &md)) {
        SSL2_RETURN_ERROR(ssl, SSL2_PE_NO_CIPHER);
        SSL_error(F, SSL2_R_PROBLEMS_MAPPING_CIPHER_FUNCTIONS);
        return 0;
    }
    const bool is_export = (session->cipher->algorithms & SSL_EXP) != 0;
    // For an export suite only the secret bytes are encrypted and the rest travels in the clear: a
    // 16-byte key with 5 secret bytes requires clear = 11. For other suites the whole key is
    // encrypted.
    const int expected = is_export ? int(session->cipher->strength & SSL_STRENGTH_KEY_BYTES) : cipher->key_length;
    // The master key is the clear part followed by the decrypted part and must be exactly the
    // cipher's key: no clear bytes for a full-strength suite.
    if (clear + expected != cipher->key_length || cipher->key_length > SSL_MAX_MASTER_KEY_LENGTH) {
        SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
        SSL_error(F, SSL2_R_INVALID_MASTER_KEY_LENGTH);
        return -1;
    }

    // Decrypt; whatever comes out, the same work follows: a block that does not decrypt to exactly
    // the expected number of bytes is replaced by random bytes, so the handshake fails later at the
    // finished messages without telling the client why.
    const int modulus = EVP_PKEY_OUTPUT_SIZE(private_key);
    // Zero-filled and larger than the modulus by a full master key, so the loop below can read
    // expected bytes even when nothing was decrypted.
    base::SecretBytes plain(size_t(modulus > 0 ? modulus : 0) + SSL_MAX_MASTER_KEY_LENGTH, 0);
    uint8_t random_key[SSL_MAX_MASTER_KEY_LENGTH];
    base::WipeOnExit wipe_random(random_key);
    // Drawn before decryption and in every handshake, so that needing the replacement does not
    // show as extra work.
    if (PRNG_bytes(PRNG_get_default(), random_key, expected) != expected) {
        SSL_error(F, ERR_R_INTERNAL_ERROR);
        return -1;
    }
    int decrypted = -1;
    // An encrypted part longer than the modulus is not decrypted; decrypted stays -1 and the
    // random key takes over like for any other bad block.
    if (modulus > 0 && encrypted <= modulus) {
        // With ssl2_rollback set, the padding mode is the one that detects a client able to use a
        // newer protocol being pushed back to SSLv2.
        const int padding = s2->ssl2_rollback ? RSA_PADDING_SSLV23 : RSA_PADDING_PKCS1;
        decrypted = SSL_RSA_PRIVATE_DECRYPT(ssl->cert, encrypted, p + clear, plain.data(), padding);
    }
    // Removes what the decryption may have queued, so a bad block leaves no trace in the error
    // queue either.
    ERR_clear_queue();
    // mask is all ones when decrypted == expected, else zero, without a branch on the value.
    const uint32_t diff = uint32_t(decrypted ^ expected);
    // With expected 16 and decrypted 16, diff is 0, the shift gives 0, and subtracting 1 sets
    // every bit. With decrypted -1, diff is FFFFFFEF and its negation 11; the top bit of their OR
    // shifts down to 1, and the mask becomes 0.
    const uint8_t mask = uint8_t(((diff | (0u - diff)) >> 31) - 1u);
    session->master_key_length = clear + expected;
    std::memcpy(session->master_key, p, size_t(clear));
    // Both sources are read for each byte and the mask picks one, so the loop takes the same steps
    // for a good and a bad block.
    for (int i = 0; i < expected; ++i)
        session->master_key[clear + i] = uint8_t((plain[size_t(i)] & mask) | (random_key[i] & uint8_t(~mask)));
    // The message buffer stays in use for later messages, so the received key bytes are cleared
    // from it now.
    base::secure_wipe(p, size_t(clear + encrypted));
    return 1;
}

// Returning the challenge under the new keys proves to the client that this side knows the master
// key, which for a new session required the private key.
int server_verify(SSL* ssl) {
    return SSL2_SEND_SIMPLE_MESSAGE(ssl, SSL2_ST_SEND_SERVER_VERIFY_A, SSL2_ST_SEND_SERVER_VERIFY_B,
                                    SSL2_MT_SERVER_VERIFY, ssl->s2->challenge, ssl->s2->challenge_length);
}

// A matching connection id, received encrypted, shows that the client derived the same keys. A
// random master key put in by get_client_master_key makes the handshake fail here at the latest.
int get_client_finished(SSL* ssl) {
    return SSL2_GET_MATCHING_MESSAGE(ssl, SSL_F_SSL2_GET_CLIENT_FINISHED, SSL2_ST_GET_CLIENT_FINISHED_A,
                                     SSL2_ST_GET_CLIENT_FINISHED_B, SSL2_MT_CLIENT_FINISHED, ssl->s2->conn_id,
                                     ssl->s2->conn_id_length, SSL2_R_CONNECTION_ID_IS_DIFFERENT);
}

// Checks a client certificate and its response; 1, or -1 after sending the bad-certificate error.
int check_client_certificate(SSL* ssl, const uint8_t* cert, int cert_length, const uint8_t* response,
                             int response_length) {
    constexpr int F = SSL_F_SSL2_REQUEST_CERTIFICATE;
    SSL2_CONN_STATE* s2 = ssl->s2;
    // The decoder advances the pointer it is given, so it gets a copy.
    const uint8_t* cursor = cert;
    X509* x = SSLCERT_FROM_BINARY(nullptr, &cursor, cert_length);
    if (!x) {
        SSL2_RETURN_ERROR(ssl, SSL2_PE_BAD_CERTIFICATE);
        SSL_error(F, ERR_R_X509_LIB);
        return -1;
    }
    PTR_STACK* chain = PTR_STACK_new(nullptr);
    // The stack is only a container for the verification call: freeing it leaves x alone, so x
    // stays owned here and each failure path below releases it separately.
    if (!chain || !PTR_STACK_push(chain, x)) {
        PTR_STACK_free(chain);
        SSLCERT_FREE(x);
        SSL2_RETURN_ERROR(ssl, SSL2_PE_BAD_CERTIFICATE);
        SSL_error(F, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    const int verified = SSL_VERIFY_CERT_CHAIN(ssl, chain);
    PTR_STACK_free(chain);
    if (verified <= 0) {
        SSLCERT_FREE(x);
        SSL2_RETURN_ERROR(ssl, SSL2_PE_BAD_CERTIFICATE);
        return -1;
    }
    EVP_MD_CTX* digest = nullptr;
    // The signature is checked over the challenge sent by request_certificate together with this
    // server's certificate, so a response made for another challenge does not match.
    int good = SSL2_MESSAGE_DIGEST(ssl, s2->tmp.ccl, s2->tmp.ccl_length, ssl->cert->pkeys[SSL_PKEY_RSA_ENC].x509,
                                   &digest);
    EVP_PKEY* key = good ? SSLCERT_GET_PUBKEY(x) : nullptr;
    // Only 1 counts as valid; zero and negative results are both failures.
    good = key && EVP_VERIFYFINAL(digest, response, unsigned(response_length), key) == 1;
    EVP_MD_CTX_RELEASE(digest);
    if (!good) {
        SSLCERT_FREE(x);
        SSL2_RETURN_ERROR(ssl, SSL2_PE_BAD_CERTIFICATE);
        SSL_error(F, SSL2_R_BAD_CHECKSUM);
        return -1;
    }
    if (ssl->session->peer) SSLCERT_FREE(ssl->session->peer);
    // Ownership of x passes to the session, so it must not be freed after this point.
    ssl->session->peer = x;
    return 1;
}

// State A builds the request, B sends it, C reads the fixed part of the answer and D the
// certificate with its signature. Each state can be entered again after an interrupted read or
// write.
int request_certificate(SSL* ssl) {
    constexpr int F = SSL_F_SSL2_REQUEST_CERTIFICATE;
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (ssl->state == SSL2_ST_SEND_REQUEST_CERTIFICATE_A) {
        uint8_t* buf = message(ssl);
        // The challenge stays in s2->tmp until the answer arrives, because
        // check_client_certificate needs it to check the signature.
        s2->tmp.ccl_length = SSL2_MIN_CERT_CHALLENGE_LENGTH;
        if (PRNG_bytes(PRNG_get_default(), s2->tmp.ccl, s2->tmp.ccl_length) != s2->tmp.ccl_length) {
            SSL_error(F, ERR_R_INTERNAL_ERROR);
            return -1;
        }
        buf[0] = SSL2_MT_REQUEST_CERTIFICATE;
        buf[1] = SSL2_AT_MD5_WITH_RSA_ENCRYPTION;
        std::memcpy(buf + 2, s2->tmp.ccl, size_t(s2->tmp.ccl_length));
        ssl->state = SSL2_ST_SEND_REQUEST_CERTIFICATE_B;
        ssl->init_num = 2 + s2->tmp.ccl_length;
        ssl->init_off = 0;
    }
    if (ssl->state == SSL2_ST_SEND_REQUEST_CERTIFICATE_B) {
        const int done = SSL2_DO_WRITE(ssl);
        if (done <= 0) return done;
        // Up to now init_num was the length to send; from state C on it counts the bytes received,
        // so it has to start from zero.
        ssl->init_num = 0;
        ssl->state = SSL2_ST_SEND_REQUEST_CERTIFICATE_C;
    }
    if (ssl->state == SSL2_ST_SEND_REQUEST_CERTIFICATE_C) {
        // The fixed part of the answer: an error message (no certificate) is 3 bytes, a client
        // certificate message has 6 before its certificate.
        const int got = SSL2_READ(ssl, ssl->init_buf->data + ssl->init_num, 6 - ssl->init_num);
        if (got < 0) return got;
        ssl->init_num += got;
        // Too little to tell the two answers apart. The bytes stay counted in init_num, so the
        // next call reads on behind them.
        if (ssl->init_num < 3) return 0;
        const uint8_t* p = message(ssl);
        if (p[0] == SSL2_MT_ERROR) {
            // Whether a client may go without a certificate depends on this verify flag alone;
            // without it the handshake continues and session->peer is not changed.
            if (ssl->verify_mode & SSL_VERIFY_FAIL_IF_NO_PEER_CERT) {
                SSL2_RETURN_ERROR(ssl, SSL2_PE_BAD_CERTIFICATE);
                SSL_error(F, SSL2_R_PEER_DID_NOT_RETURN_A_CERTIFICATE);
                return -1;
            }
            return 1;
        }
        // From here the full 6 bytes are needed, since both lengths are taken from them.
        if (p[0] != SSL2_MT_CLIENT_CERTIFICATE || ssl->init_num < 6) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNDEFINED_ERROR);
            SSL_error(F, SSL2_R_SHORT_READ);
            return -1;
        }
        if (p[1] != SSL2_CT_X509_CERTIFICATE) {
            SSL2_RETURN_ERROR(ssl, SSL2_PE_UNSUPPORTED_CERTIFICATE_TYPE);
            SSL_error(F, SSL2_R_BAD_RESPONSE_ARGUMENT);
            return -1;
        }
        // Stored in s2 before the state changes, because a call resumed in state D starts below
        // without this block.
        s2->tmp.clen = base::load_be16(p + 2);
        s2->tmp.rlen = base::load_be16(p + 4);
        ssl->state = SSL2_ST_SEND_REQUEST_CERTIFICATE_D;
    }
    // Includes the 6 bytes already read. Two 16-bit lengths bound it at 6 + 65535 + 65535 =
    // 131076, which may exceed the buffer set up at the start, hence the growth.
    const int total = 6 + s2->tmp.clen + s2->tmp.rlen;
    if (!SSL2_GROW_MESSAGE_BUFFER(ssl, F, total)) {
        SSL2_RETURN_ERROR(ssl, SSL2_PE_BAD_CERTIFICATE);
        return -1;
    }
    const int part = SSL2_READ_MESSAGE_PART(ssl, F, total);
    if (part <= 0) return part;
    const uint8_t* p = message(ssl) + 6;
    // The signature follows the certificate directly.
    return check_client_certificate(ssl, p, s2->tmp.clen, p + s2->tmp.clen, s2->tmp.rlen);
}

// The session id reaches the client only now, encrypted; the client can present it in a later
// hello to resume this session.
int server_finished(SSL* ssl) {
    return SSL2_SEND_SIMPLE_MESSAGE(ssl, SSL2_ST_SEND_SERVER_FINISHED_A, SSL2_ST_SEND_SERVER_FINISHED_B,
                                    SSL2_MT_SERVER_FINISHED, ssl->session->session_id,
                                    int(ssl->session->session_id_length));
}

// Asks when peer verification is on, except that the once bit skips the request if the session
// already holds a certificate, for example after resumption.
bool wants_client_certificate(const SSL* ssl) {
    if (!(ssl->verify_mode & SSL_VERIFY_PEER)) return false;
    return !(ssl->session->peer && (ssl->verify_mode & SSL2_VERIFY_CLIENT_ONCE));
}

// One step of the handshake: false when the handshake stops with result.
bool server_step(SSL* ssl, int& result) {
    // Checked before every step; a certificate held by either the connection or its session is
    // enough to go on.
    if (!ssl->cert && !(ssl->session && ssl->session->sess_cert)) {
        SSL_error(SSL_F_SSL2_ACCEPT, SSL2_R_NO_CERTIFICATE_SET);
        result = -1;
        return false;
    }
    switch (ssl->state) {
        // All starting states share this setup, which leads to the first read of the client hello.
        case SSL_ST_BEFORE:
        case SSL_ST_ACCEPT:
        case SSL_ST_BEFORE_ACCEPT:
        case SSL_ST_OK | SSL_ST_ACCEPT:
            ssl->server = 1;
            SSL2_INFO(ssl, 0x10, 1);
            ssl->version = SSL2_VERSION;
            ssl->type = SSL_ST_ACCEPT;
            if (!SSL2_GROW_MESSAGE_BUFFER(ssl, SSL_F_SSL2_ACCEPT, SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER)) return false;
            ssl->init_num = 0;
            SSL_CTX_STAT_ADD(&ssl->ctx->stats.sess_accept);
            // From now on an application read or write can continue an unfinished handshake
            // through run_pending_handshake.
            ssl->handshake_func = SSL_SERVER_HANDSHAKE;
            if (!SSL2_SETUP_BUFFERS(ssl)) return false;
            ssl->state = SSL2_ST_GET_CLIENT_HELLO_A;
            return true;
        case SSL2_ST_GET_CLIENT_HELLO_A:
        case SSL2_ST_GET_CLIENT_HELLO_B:
        case SSL2_ST_GET_CLIENT_HELLO_C:
            ssl->shutdown = 0;
            result = get_client_hello(ssl);
            // The state is left as the step set it, so a later call resumes the same message. The
            // steps below follow this pattern as well.
            if (result <= 0) return false;
            // init_num counts the bytes of the current message and must be zero before the next
            // one begins.
            ssl->init_num = 0;
            ssl->state = SSL2_ST_SEND_SERVER_HELLO_A;
            return true;
        case SSL2_ST_SEND_SERVER_HELLO_A:
        case SSL2_ST_SEND_SERVER_HELLO_B:
            result = server_hello(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            // A resumed session already has its master key, so the key exchange is skipped.
            ssl->state = ssl->hit ? SSL2_ST_SERVER_START_ENCRYPTION : SSL2_ST_GET_CLIENT_MASTER_KEY_A;
            return true;
        case SSL2_ST_GET_CLIENT_MASTER_KEY_A:
        case SSL2_ST_GET_CLIENT_MASTER_KEY_B:
            result = get_client_master_key(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            ssl->state = SSL2_ST_SERVER_START_ENCRYPTION;
            return true;
        case SSL2_ST_SERVER_START_ENCRYPTION:
            // Keys must be set up before clear_text is cleared; from then on the record layer
            // encrypts and MACs what it sends and expects the same of what it reads.
            if (!SSL2_ENC_INIT(ssl, 0)) {
                result = -1;
                return false;
            }
            ssl->s2->clear_text = 0;
            ssl->state = SSL2_ST_SEND_SERVER_VERIFY_A;
            return true;
        case SSL2_ST_SEND_SERVER_VERIFY_A:
        case SSL2_ST_SEND_SERVER_VERIFY_B:
            result = server_verify(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            // Only a resumed handshake has buffered output, switched on in server_hello, so only
            // that one passes through the flush state before waiting for the client.
            ssl->state = ssl->hit ? SSL2_ST_SEND_SERVER_VERIFY_C : SSL2_ST_GET_CLIENT_FINISHED_A;
            return true;
        case SSL2_ST_SEND_SERVER_VERIFY_C:
            // Flush what the buffering I/O object holds, then write straight to the wire.
            if (ssl->wbio && BIO_ctrl(ssl->wbio, BIO_CTRL_INFO, 0, nullptr) != 0) {
                ssl->rwstate = SSL_WRITING;
                if (BIO_ctrl(ssl->wbio, BIO_CTRL_FLUSH, 0, nullptr) <= 0) {
                    result = -1;
                    return false;
                }
                ssl->rwstate = SSL_NOTHING;
            }
            SSL_DROP_WRITE_BUFFERING(ssl);
            // The flush has to come before this read: the client sends its finished message only
            // after getting the server's hello, so waiting with output still buffered would stall
            // both sides.
            ssl->state = SSL2_ST_GET_CLIENT_FINISHED_A;
            return true;
        case SSL2_ST_GET_CLIENT_FINISHED_A:
        case SSL2_ST_GET_CLIENT_FINISHED_B:
            result = get_client_finished(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            ssl->state = SSL2_ST_SEND_REQUEST_CERTIFICATE_A;
            return true;
        case SSL2_ST_SEND_REQUEST_CERTIFICATE_A:
        case SSL2_ST_SEND_REQUEST_CERTIFICATE_B:
        case SSL2_ST_SEND_REQUEST_CERTIFICATE_C:
        case SSL2_ST_SEND_REQUEST_CERTIFICATE_D:
            // When no certificate is wanted, the four request states collapse into a direct step
            // to the server finished message.
            if (wants_client_certificate(ssl)) {
                result = request_certificate(ssl);
                if (result <= 0) return false;
                ssl->init_num = 0;
            }
            ssl->state = SSL2_ST_SEND_SERVER_FINISHED_A;
            return true;
        case SSL2_ST_SEND_SERVER_FINISHED_A:
        case SSL2_ST_SEND_SERVER_FINISHED_B:
            result = server_finished(ssl);
            if (result <= 0) return false;
            ssl->init_num = 0;
            ssl->state = SSL_ST_OK;
            return true;
        case SSL_ST_OK:
            // The message buffer is needed only during the handshake; the starting states make
            // sure of one again for a new handshake.
            BUF_MEM_release(ssl->init_buf);
            ssl->init_buf = nullptr;
            ssl->init_num = 0;
            SSL_DROP_WRITE_BUFFERING(ssl);
            // Done only after both finished messages have gone through, so a session whose
            // handshake broke off is not stored by this step.
            SSL_UPDATE_SESSION_CACHE(ssl, 2);
            SSL_CTX_STAT_ADD(&ssl->ctx->stats.sess_accept_good);
            SSL2_INFO(ssl, 0x20, 1);
            // Returning false ends the run and result 1 marks it as success, unlike the other
            // stops.
            result = 1;
            return false;
        default:
            SSL_error(SSL_F_SSL2_ACCEPT, SSL2_R_UNKNOWN_STATE);
            result = -1;
            return false;
    }
    return true;
}

}  // namespace

// The shared runner repeats server_step, which does one state per call, until it returns false;
// result then says whether the handshake finished, must be called again or failed.
int SSL2_ACCEPT(SSL* ssl) { return SSL2_RUN_HANDSHAKE(ssl, SSL_ST_ACCEPT, server_step); }
