// The client side of the SSL 3.0 / TLS 1.0 handshake: a resumable state machine that sends the
// client hello, reads the server's flight (hello, certificate, key exchange, certificate request,
// done), sends the client's flight (certificate, key exchange, certificate verify, change cipher
// spec, finished) and checks the server's finished, or takes the short road of a resumed session.
//
// Every step either finishes and moves the state on, or returns the I/O object's result with the
// state unchanged so that the next call resumes it. The server's messages are parsed with the
// bounded byte reader: no length taken from the wire reaches past what arrived.
//
// Peers are checked beyond what the protocol strictly needs: an authenticated suite requires the
// server's certificate message, a temporary RSA key is taken only for an export suite,
// Diffie-Hellman parameters and the server's public value are range-checked and a prime below
// 1024 bits is refused for a suite that is not export grade. (A hello request from the server is
// ignored by the record layer: the connection state forbids renegotiations the peer starts.)
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/evp/evp.h"
#include "common/rand/prng.h"
#include "common/stack/ptr_stack.h"
#include "common/time/time_hooks.h"
#include "common/time/time_service.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/ssl_keys.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "ssl/ssl_err.h"

namespace {

// This cap and the next bound the body length that SSL3_GET_MESSAGE accepts for two messages. A
// hello with a full 32-byte session id takes 2 + 32 + 1 + 32 + 2 + 1 = 70 bytes, well under the
// cap. The larger messages use max_server_message instead.
constexpr int kServerHelloMax = 1024;
constexpr int kServerDoneMax = 30;
constexpr int kMinimumDhBitsNotExport = 1024;
// Two bytes of protocol version followed by 46 random bytes; rsa_key_exchange fills both parts.
constexpr int kPreMasterSize = 48;

// Records the error, sends the fatal alert and gives the step's failure result.
int fail_with_alert(SSL* s, int alert, int function, int reason, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
    // The error goes on the queue before the alert is sent, and the outcome of sending does not
    // change the result. The default file and line arguments are evaluated at the call, so the
    // queue entry names the failing check and not this helper.
    SSL_error(function, reason, file, line);
    SSL3_SEND_ALERT(s, SSL3_AL_FATAL, alert);
    return -1;
}

// A limit set on the connection wins; zero there means that the context's limit applies.
int32_t max_server_message(const SSL* s) {
    return s->max_cert_list_server != 0 ? s->max_cert_list_server : s->ctx->max_cert_list_server;
}

// The start of init_buf, which has two meanings. For a received message the parsers read the body
// from here, as SSL3_GET_MESSAGE has dealt with the header. For an outgoing message this is where
// the 4-byte header goes, and the body starts SSL3_HM_HEADER_LENGTH bytes later.
uint8_t* message_body(SSL* s) { return reinterpret_cast<uint8_t*>(s->init_buf->data); }

// Makes room for a message of body length n behind its 4-byte header.
bool reserve_message(SSL* s, int n) {
    // Growing may move the buffer, so a pointer obtained from message_body before this call must
    // not be used after it. The senders below reserve first and compute their output pointer
    // afterwards.
    return s->init_buf->max >= n + SSL3_HM_HEADER_LENGTH || BUF_MEM_grow(s->init_buf, n + SSL3_HM_HEADER_LENGTH) != 0;
}

// Writes the 4-byte header of the message whose body of length n follows it and makes it the
// message to send.
void set_message_header(SSL* s, int type, int n) {
    // The length is a 3-byte big-endian number that excludes the header: a body of 260 bytes gives
    // 00 01 04, and init_num becomes 264. The body must already be in place or be written before
    // SSL3_DO_WRITE, which sends from init_off.
    uint8_t* d = message_body(s);
    d[0] = static_cast<uint8_t>(type);
    d[1] = static_cast<uint8_t>(n >> 16);
    d[2] = static_cast<uint8_t>(n >> 8);
    d[3] = static_cast<uint8_t>(n);
    s->init_num = n + SSL3_HM_HEADER_LENGTH;
    s->init_off = 0;
}

bool is_export(const SSL_CIPHER* c) { return (c->algorithms & SSL_EXP) != 0; }
bool is_export56(const SSL_CIPHER* c) { return is_export(c) && (c->strength & SSL_EXP56) != 0; }
// The largest temporary key an export suite may use: 512 or 1024 bits.
int export_key_limit_bits(const SSL_CIPHER* c) { return static_cast<int>((c->strength >> 8) & 0xFF) * 256; }

// Returns a reference so that the key exchange can store a key in the slot and later steps can
// find it by the same suite. The 56-bit test must come first, because such a suite also satisfies
// is_export and would otherwise land in the 512-bit slot.
RSA*& temporary_rsa_slot(SSL_CERT* sc, const SSL_CIPHER* c) {
    if (is_export56(c)) return sc->rsa_tmp_1024;
    if (is_export(c)) return sc->rsa_tmp_512;
    return sc->rsa_tmp;
}
// Export suites share one Diffie-Hellman slot whatever their limit; SSL3_CHECK_CERT_AND_ALGORITHM
// compares the size of the key with the suite's own limit.
DH*& temporary_dh_slot(SSL_CERT* sc, const SSL_CIPHER* c) { return is_export(c) ? sc->dh_tmp_512 : sc->dh_tmp; }

// Empties the five temporary slots. SSL3_GET_KEY_EXCHANGE calls it before storing a new key, so
// that the assignment to a slot cannot leak the old key and a key from an earlier exchange cannot
// be picked up for this one.
void drop_temporary_keys(SSL_CERT* sc) {
    for (RSA** k : {&sc->rsa_tmp, &sc->rsa_tmp_512, &sc->rsa_tmp_1024}) {
        if (*k) RSA_release(*k);
        *k = nullptr;
    }
    for (DH** k : {&sc->dh_tmp, &sc->dh_tmp_512}) {
        if (*k) DH_free(*k);
        *k = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Unsigned big-endian numbers as they arrive on the wire

std::span<const uint8_t> strip_leading_zeros(std::span<const uint8_t> v) {
    // Returns a view into the same bytes, without a copy. A number that is all zeros, or has no
    // bytes, becomes an empty span, which the callers treat as zero.
    size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return v.subspan(i);
}

// Counts whole bytes below the top one and then the bits of the top byte. For 00 01 FF the leading
// zero goes, one lower byte gives 8 and the top byte 01 adds 1, so the result is 9.
int bit_length(std::span<const uint8_t> v) {
    v = strip_leading_zeros(v);
    if (v.empty()) return 0;
    int bits = static_cast<int>(v.size() - 1) * 8;
    for (uint8_t top = v[0]; top; top >>= 1) ++bits;
    return bits;
}

// -1, 0 or 1 as a < b, a == b, a > b.
int compare_numbers(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // Without leading zeros the longer number is the larger one, and for equal lengths a byte
    // comparison from the top is a numeric comparison. Skipping the strip would make 00 05 count
    // as larger than 07.
    a = strip_leading_zeros(a);
    b = strip_leading_zeros(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int r = a.empty() ? 0 : std::memcmp(a.data(), b.data(), a.size());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// 1 < v < p - 1 for an odd p > 3 (p - 1 then differs from p only in its last byte).
bool strictly_inside_group(std::span<const uint8_t> v, std::span<const uint8_t> p) {
    // The last byte of an odd number is at least 1, so subtracting 1 there never borrows; an even
    // or zero p is refused before that. With p = 23 the values 2 to 21 pass, while 0, 1 and 22 are
    // refused because they confine the shared secret to trivial values.
    p = strip_leading_zeros(p);
    if (p.empty() || (p.back() & 1) == 0) return false;
    std::vector<uint8_t> p_minus_1(p.begin(), p.end());
    p_minus_1.back() -= 1;
    const uint8_t one = 1;
    return compare_numbers(v, {&one, 1}) > 0 && compare_numbers(v, p_minus_1) < 0;
}

// Reads a 2-byte length and then that many bytes as a view into the message. False means that the
// length or the announced bytes did not fit in what is left; a length of zero succeeds with an
// empty span.
bool read_vector16(base::ByteReader& r, std::span<const uint8_t>& out) {
    uint16_t n;
    return r.read_u16be(n) && r.read_span(n, out);
}

// ---------------------------------------------------------------------------------------------
// Client hello

int SSL3_CLIENT_HELLO(SSL* s) {
    // The version is fixed before this step, so an SSL 3.0 connection whose options forbid SSL 3.0
    // has nothing left to offer and stops before anything is sent.
    if (s->version == 0x300 && (s->options & SSL_OP_NO_SSLv3)) {
        SSL_error(SSL_F_SSL3_CLIENT_HELLO, SSL_R_NO_PROTOCOLS_AVAILABLE);
        return -1;
    }
    // The message is built in state A alone. When a write is interrupted the state is already B,
    // and the next call goes straight to SSL3_DO_WRITE with the same bytes; building again would
    // change the random that both sides hash into the keys.
    if (s->state == SSL3_ST_CW_CLNT_HELLO_A) {
        SSL_SESSION* sess = s->session;
        // A session is offered for resumption just when it has this protocol version and is not
        // marked as not resumable; otherwise a fresh one takes its place.
        if (!sess || sess->ssl_version != s->version || sess->not_resumable) {
            if (!SSL_GET_NEW_SESSION(s, 0)) return -1;
        }
        sess = s->session;
        SSL3_CONN_STATE* s3 = s->s3;
        // The first four bytes are the time, the rest comes from the generator.
        uint8_t now[8] = {};
        TIME_OBJ t{};
        if (TIME_set_now(&t)) TIME_format(&t, TIME_FORMAT_RAW_SECONDS, reinterpret_cast<char*>(now), sizeof now);
        std::memcpy(s3->client_random, now + 4, 4);
        // The 28 bytes behind the time must come from the generator; the step fails rather than
        // send a predictable random.
        if (PRNG_bytes(PRNG_get_default(), s3->client_random + 4, SSL3_RANDOM_SIZE - 4) <= 0) return -1;

        uint8_t* d = message_body(s);
        base::ByteWriter w(d + SSL3_HM_HEADER_LENGTH, static_cast<size_t>(s->init_buf->max - SSL3_HM_HEADER_LENGTH));
        // Remembers the version announced here, because the RSA pre-master secret must later carry
        // the version of the hello.
        s->client_version = s->version;
        w.put_u16be(static_cast<uint16_t>(s->version));
        w.put_bytes(s3->client_random, SSL3_RANDOM_SIZE);
        // On a renegotiation new_session is set, and an empty id is sent even if the current
        // session has one, which asks the server for a full handshake.
        const uint32_t sid_length = s->new_session ? 0 : sess->session_id_length;
        w.put_u8(static_cast<uint8_t>(sid_length));
        w.put_bytes(sess->session_id, sid_length);
        // The suites go in directly behind their 2-byte length.
        const size_t suites_at = w.size();
        w.put_u16be(0);
        PTR_STACK* list = SSL_GET_CIPHERS(s);
        // The 2-byte suite length is already counted in w.size(), so what must still fit is two
        // bytes for each suite plus two for the compression list: 10 suites need 22 bytes. This
        // check matters because the suites and the compression bytes are written through raw
        // pointers, past the bounded writer.
        const int room_needed = 2 * PTR_STACK_count(list) + 2;
        if (!w.ok() || static_cast<size_t>(room_needed) > static_cast<size_t>(s->init_buf->max) - SSL3_HM_HEADER_LENGTH - w.size()) {
            SSL_error(SSL_F_SSL3_CLIENT_HELLO, SSL_R_INTERNAL_ERROR);
            return -1;
        }
        uint8_t* suites = d + SSL3_HM_HEADER_LENGTH + suites_at;
        const int n = SSL_CIPHER_LIST_TO_BYTES(s, list, suites + 2);
        if (n == 0) {
            SSL_error(SSL_F_SSL3_CLIENT_HELLO, SSL_R_NO_CIPHERS_AVAILABLE);
            return -1;
        }
        // Replaces the zero placeholder now that the number of suite bytes is known. It can be
        // less than two per listed suite, so it is taken from the result of the conversion and not
        // from the list's count.
        base::store_be16(suites, static_cast<uint16_t>(n));
        // The body length up to the compression list. With an empty session id the suites start at
        // 2 + 32 + 1 = 35; 10 suites give 35 + 2 + 20 = 57, the compression bytes sit at body
        // offsets 57 and 58, and the header announces 59.
        const int length = static_cast<int>(suites_at) + 2 + n;
        d[SSL3_HM_HEADER_LENGTH + length] = 1;      // one compression method:
        d[SSL3_HM_HEADER_LENGTH + length + 1] = 0;  // null
        set_message_header(s, SSL3_MT_CLIENT_HELLO, length + 2);
        s->state = SSL3_ST_CW_CLNT_HELLO_B;
    }
    return SSL3_DO_WRITE(s, SSL3_RT_HANDSHAKE);
}

// ---------------------------------------------------------------------------------------------
// Server hello

int SSL3_GET_SERVER_HELLO(SSL* s) {
    constexpr int F = SSL_F_SSL3_GET_SERVER_HELLO;
    int ok = 0;
    // The hello is required here: SSL3_GET_MESSAGE is given its type, unlike the later steps that
    // pass -1 and look at message_type themselves. With ok at zero its return value is passed on
    // unchanged, which lets an interrupted read resume.
    const int32_t n = SSL3_GET_MESSAGE(s, SSL3_ST_CR_SRVR_HELLO_A, SSL3_ST_CR_SRVR_HELLO_B, SSL3_MT_SERVER_HELLO,
                                       kServerHelloMax, &ok);
    if (!ok) return n;
    base::ByteReader r(message_body(s), static_cast<size_t>(n));
    SSL3_CONN_STATE* s3 = s->s3;

    uint16_t version = 0;
    if (!r.read_u16be(version)) return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_PACKET_LENGTH);
    // The server must answer with exactly the version this connection offered. Before the alert
    // goes out the minor version is replaced by the server's, so an offer of 0x301 answered with
    // 0x300 leaves s->version at 0x300 while the alert is sent.
    if (version != s->version) {
        s->version = (s->version & 0xFF00) | (version & 0xFF);
        return fail_with_alert(s, SSL3_AD_PROTOCOL_VERSION, F, SSL_R_WRONG_SSL_VERSION);
    }
    uint8_t sid_length = 0;
    if (!r.read_bytes(s3->server_random, SSL3_RANDOM_SIZE) || !r.read_u8(sid_length))
        return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_PACKET_LENGTH);
    // The length is checked against the size of the session's id array before the id is copied
    // into it further down.
    if (sid_length > SSL3_SESSION_ID_LENGTH)
        return fail_with_alert(s, SSL3_AD_ILLEGAL_PARAMETER, F, SSL_R_SSL3_SESSION_ID_TOO_LONG);
    std::span<const uint8_t> sid;
    std::span<const uint8_t> suite;
    if (!r.read_span(sid_length, sid) || !r.read_span(2, suite))
        return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_PACKET_LENGTH);

    SSL_SESSION* sess = s->session;
    // The server accepts resumption by echoing the offered id. An empty id never counts as a hit,
    // since two empty ids would otherwise compare as equal and skip the key exchange.
    if (sid_length != 0 && sid_length == sess->session_id_length &&
        std::memcmp(sid.data(), sess->session_id, sid_length) == 0) {
        s->hit = 1;
    } else {
        s->hit = 0;
        // A session that already has an id was offered and declined, and it may still be in use
        // elsewhere, so a new object takes the server's id. A session without an id is new and can
        // be filled in directly.
        if (sess->session_id_length > 0) {
            if (!SSL_GET_NEW_SESSION(s, 0)) return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, ERR_R_MALLOC_FAILURE);
            sess = s->session;
        }
        sess->session_id_length = sid_length;
        if (sid_length) std::memcpy(sess->session_id, sid.data(), sid_length);
    }

    // The suite's two bytes are looked up in the method's table; the span is known to hold two
    // bytes because read_span succeeded.
    const SSL_CIPHER* c = s->method->get_cipher_by_char(suite.data());
    if (!c) return fail_with_alert(s, SSL3_AD_ILLEGAL_PARAMETER, F, SSL_R_UNKNOWN_CIPHER_RETURNED);
    // The server may choose only from what the client lists. The comparison is by pointer, which
    // relies on the lookup and the list handing out the same suite objects.
    PTR_STACK* offered = SSL_GET_CIPHERS(s);
    bool was_offered = false;
    for (int i = 0; i < PTR_STACK_count(offered); ++i)
        was_offered = was_offered || PTR_STACK_value(offered, i) == c;
    if (!was_offered) return fail_with_alert(s, SSL3_AD_ILLEGAL_PARAMETER, F, SSL_R_WRONG_CIPHER_RETURNED);
    // A resumed session keeps its master secret, so its suite must stay the same as well, unless
    // the option allows a change.
    if (s->hit && sess->cipher != c && !(s->options & SSL_OP_RESUME_CIPHER_CHANGE))
        return fail_with_alert(s, SSL3_AD_ILLEGAL_PARAMETER, F, SSL_R_OLD_SESSION_CIPHER_NOT_RETURNED);
    s3->new_cipher = c;

    uint8_t compression = 0;
    if (!r.read_u8(compression)) return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_PACKET_LENGTH);
    if (compression != 0)
        return fail_with_alert(s, SSL3_AD_ILLEGAL_PARAMETER, F, SSL_R_UNSUPPORTED_COMPRESSION_ALGORITHM);
    // Anything after the compression byte is refused, including hello extensions, which this
    // client does not send.
    if (!r.empty()) return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_PACKET_LENGTH);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Server certificate

int SSL3_GET_SERVER_CERTIFICATE(SSL* s) {
    constexpr int F = SSL_F_SSL3_GET_SERVER_CERTIFICATE;
    int ok = 0;
    // Type -1 lets any message through, so that a wrong one can be answered with the
    // unexpected-message alert below instead of being judged inside SSL3_GET_MESSAGE.
    const int32_t n = SSL3_GET_MESSAGE(s, SSL3_ST_CR_CERT_A, SSL3_ST_CR_CERT_B, -1, max_server_message(s), &ok);
    if (!ok) return n;
    // This step runs only for suites that authenticate the server: its certificate must come.
    if (s->s3->message_type != SSL3_MT_CERTIFICATE)
        return fail_with_alert(s, SSL3_AD_UNEXPECTED_MESSAGE, F, SSL_R_BAD_MESSAGE_TYPE);

    base::ByteReader r(message_body(s), static_cast<size_t>(n));
    uint32_t list_length = 0;
    // The list must fill the rest of the message exactly. One certificate of 1000 bytes makes an
    // entry of 1003, so the list length is 1003 and the whole body 1006.
    if (!r.read_uint_be(3, list_length) || list_length != r.remaining())
        return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_LENGTH_MISMATCH);

    PTR_STACK* chain = PTR_STACK_new(nullptr);
    // Releases the stack and the certificates in it. It is for the failures before the chain is
    // handed to the certificate set; after that the set owns the chain and calling this would free
    // it twice.
    auto free_chain = [&] { PTR_STACK_free_all(chain, [](void* x) { SSLCERT_FREE(static_cast<X509*>(x)); }); };
    if (!chain) {
        SSL_error(F, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    while (!r.empty()) {
        uint32_t length = 0;
        std::span<const uint8_t> der;
        if (!r.read_uint_be(3, length) || !r.read_span(length, der)) {
            free_chain();
            return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_CERT_LENGTH_MISMATCH);
        }
        const uint8_t* q = der.data();
        X509* x = SSLCERT_FROM_BINARY(nullptr, &q, static_cast<int32_t>(length));
        if (!x) {
            free_chain();
            return fail_with_alert(s, SSL3_AD_BAD_CERTIFICATE, F, ERR_R_ASN1_LIB);
        }
        // The parser advances q past what it consumed. If it stops before the entry's end there
        // are stray bytes behind the certificate, and the entry is refused.
        if (q != der.data() + der.size()) {
            SSLCERT_FREE(x);
            free_chain();
            return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_CERT_LENGTH_MISMATCH);
        }
        SSLCERT_set_meth_data(x, s->hw_handle);
        // Until the push succeeds x belongs to this loop, so a failed push has to free x
        // separately from the chain.
        if (!PTR_STACK_push(chain, x)) {
            SSLCERT_FREE(x);
            free_chain();
            SSL_error(F, ERR_R_MALLOC_FAILURE);
            return -1;
        }
    }

    // The chain is verified in each mode, but a negative verdict ends the handshake only when
    // verification is switched on. With SSL_VERIFY_NONE the handshake goes on, and the application
    // has to look at the stored result itself.
    const int verified = SSL_VERIFY_CERT_CHAIN(s, chain);
    if (s->verify_mode != SSL_VERIFY_NONE && verified <= 0) {
        free_chain();
        return fail_with_alert(s, SSL_VERIFY_ALERT_TYPE(s->verify_result), F, SSL_R_CERTIFICATE_VERIFY_FAILED);
    }
    // With verification off, a queued complaint about a missing verify callback is no failure, and
    // leaving it there could make a later call look failed. The queue is cleared just when that is
    // its oldest entry.
    if (s->verify_mode == SSL_VERIFY_NONE && ERR_GET_REASON(ERR_peek_oldest()) == SSL_R_NO_VERIFY_CALLBACK &&
        ERR_GET_LIB(ERR_peek_oldest()) == ERR_LIB_SSL)
        ERR_clear_queue();

    // A new set replaces the session's old one, so certificates and temporary keys of an earlier
    // handshake cannot mix with this one. It is allocated before the old set is freed, so running
    // out of memory leaves the session as it was.
    SSL_CERT* sc = SSL_CERT_NEW();
    if (!sc) {
        free_chain();
        SSL_error(F, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    if (s->session->sess_cert) SSL_CERT_FREE(s->session->sess_cert);
    s->session->sess_cert = sc;
    sc->extra_certs = chain;  // the peer's chain, freed with the set

    // The first certificate is the server's own. A missing certificate, an unreadable key or a key
    // that lacks its parameters ends in the same alert; the chain already belongs to the session,
    // so nothing is freed here.
    X509* x = static_cast<X509*>(PTR_STACK_value(chain, 0));
    EVP_PKEY* pkey = x ? SSLCERT_GET_PUBKEY(x) : nullptr;
    if (!pkey || SSL_PKEY_MISSING_PARAMS(pkey))
        return fail_with_alert(s, SSL3_AD_BAD_CERTIFICATE, F, SSL_R_UNABLE_TO_FIND_PUBLIC_KEY_PARAMETERS);
    const int index = SSL_CERT_TYPE(x, pkey);
    if (index < 0) return fail_with_alert(s, SSL3_AD_CERTIFICATE_UNKNOWN, F, SSL_R_UNKNOWN_CERTIFICATE_TYPE);

    // The certificate ends up with three holders, the chain, the slot for its key type and
    // session->peer, so two references are added. The one for peer is taken before the old peer is
    // released, which keeps the object alive even if both are the same.
    SSLCERT_REFERENCE_INC(x);
    sc->pkeys[index].x509 = x;
    sc->key = &sc->pkeys[index];
    SSLCERT_REFERENCE_INC(x);
    if (s->session->peer) SSLCERT_FREE(s->session->peer);
    s->session->peer = x;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Server key exchange

// Checks the RSA signature of the key-exchange parameters: MD5 and SHA-1 over both randoms and
// the parameters, PKCS#1 block type 1.
int check_rsa_params_signature(SSL* s, RSA* rsa, std::span<const uint8_t> params, std::span<const uint8_t> signature) {
    constexpr int F = SSL_F_SSL3_GET_KEY_EXCHANGE;
    // 16 bytes of MD5 followed by 20 bytes of SHA-1.
    uint8_t expected[36];
    EVP_MD_CTX* md = EVP_MD_CTX_NEW();
    unsigned length = 0;
    bool digested = md != nullptr;
    const EVP_MD* digests[2] = {s->ctx->md5, s->ctx->sha1};
    uint8_t* out = expected;
    // Each pass hashes client random, server random and parameters, writes at out and moves it on
    // by the digest's size: 0, then 16, then 36. Including the randoms ties the signature to this
    // connection, so parameters signed for another one do not verify.
    for (const EVP_MD* digest : digests) {
        if (!digested || !EVP_DIGESTINIT(md, digest)) {
            digested = false;
            break;
        }
        EVP_DIGESTADD(md, s->s3->client_random, SSL3_RANDOM_SIZE);
        EVP_DIGESTADD(md, s->s3->server_random, SSL3_RANDOM_SIZE);
        EVP_DIGESTADD(md, params.data(), params.size());
        digested = EVP_DIGESTFINISH(md, out, &length) != 0;
        out += length;
    }
    EVP_MD_CTX_RELEASE(md);
    // Besides a failed digest this catches context digests whose sizes do not add up to 36, which
    // would leave part of the expected value unset.
    if (!digested || out != expected + sizeof expected)
        return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, ERR_R_EVP_LIB);

    std::vector<uint8_t> recovered(static_cast<size_t>(RSA_modulus_size(rsa)) + 1);
    const int got = RSA_PUBLIC_RECOVER(static_cast<int>(signature.size()), signature.data(), recovered.data(), rsa,
                                       RSA_PADDING_PKCS1);
    if (got <= 0) return fail_with_alert(s, SSL3_AD_DECRYPT_ERROR, F, SSL_R_BAD_RSA_DECRYPT);
    // The length is compared first, so the 36-byte comparison runs only when exactly that many
    // bytes were recovered; a longer value that merely begins with the right hashes is refused.
    if (got != static_cast<int>(sizeof expected) || !base::ct_equal(recovered.data(), expected, sizeof expected))
        return fail_with_alert(s, SSL3_AD_DECRYPT_ERROR, F, SSL_R_BAD_SIGNATURE);
    return 1;
}

int check_dsa_params_signature(SSL* s, EVP_PKEY* pkey, std::span<const uint8_t> params,
                               std::span<const uint8_t> signature) {
    constexpr int F = SSL_F_SSL3_GET_KEY_EXCHANGE;
    EVP_MD_CTX* md = EVP_MD_CTX_NEW();
    if (!md || !s->ctx->dsa_sha1 || !EVP_DIGESTINIT(md, s->ctx->dsa_sha1)) {
        EVP_MD_CTX_RELEASE(md);
        return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, ERR_R_EVP_LIB);
    }
    EVP_DIGESTADD(md, s->s3->client_random, SSL3_RANDOM_SIZE);
    EVP_DIGESTADD(md, s->s3->server_random, SSL3_RANDOM_SIZE);
    EVP_DIGESTADD(md, params.data(), params.size());
    // Here the library hashes and verifies in one go, over the same input as the RSA case but with
    // SHA-1 alone. Zero means a mismatch and a negative value an error, and both must be refused,
    // hence the test for <= 0.
    const int verdict = EVP_VERIFYFINAL(md, signature.data(), static_cast<unsigned>(signature.size()), pkey);
    EVP_MD_CTX_RELEASE(md);
    if (verdict <= 0) return fail_with_alert(s, SSL3_AD_DECRYPT_ERROR, F, SSL_R_BAD_SIGNATURE);
    return 1;
}

// Looks in the slot that SSL3_GET_SERVER_CERTIFICATE filled for the certificate's key type. It
// gives null when the server's certificate is of another type, and callers must handle that.
EVP_PKEY* peer_public_key(SSL_CERT* sc, int index) {
    X509* x = sc->pkeys[index].x509;
    return x ? SSLCERT_GET_PUBKEY(x) : nullptr;
}

int SSL3_GET_KEY_EXCHANGE(SSL* s) {
    constexpr int F = SSL_F_SSL3_GET_KEY_EXCHANGE;
    int ok = 0;
    const int32_t n = SSL3_GET_MESSAGE(s, SSL3_ST_CR_KEY_EXCH_A, SSL3_ST_CR_KEY_EXCH_B, -1, max_server_message(s), &ok);
    if (!ok) return n;
    SSL3_CONN_STATE* s3 = s->s3;
    // This message is optional, as a suite may use the certificate's key. A different message is
    // left in place through reuse_message, so the next step gets it instead of reading a new one.
    // Whether the keys at hand are enough is judged afterwards by SSL3_CHECK_CERT_AND_ALGORITHM.
    if (s3->message_type != SSL3_MT_SERVER_KEY_EXCHANGE) {
        s3->reuse_message = 1;
        return 1;
    }

    // After a certificate step the set exists and just loses its old temporary keys. An anonymous
    // suite skips that step, so its set is created here to hold the Diffie-Hellman key.
    SSL_CERT* sc = s->session->sess_cert;
    if (sc) {
        drop_temporary_keys(sc);
    } else {
        sc = SSL_CERT_NEW();
        if (!sc) {
            SSL_error(F, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        s->session->sess_cert = sc;
    }

    const SSL_CIPHER* c = s3->new_cipher;
    const uint32_t alg = c->algorithms;
    base::ByteReader r(message_body(s), static_cast<size_t>(n));
    EVP_PKEY* signing_key = nullptr;

    if (alg & SSL_kRSA) {
        // A server may only replace its certificate's key by a temporary one for an export suite.
        if (!is_export(c)) return fail_with_alert(s, SSL3_AD_UNEXPECTED_MESSAGE, F, SSL_R_NON_EXPORT_TEMPORARY_RSA_KEY);
        std::span<const uint8_t> modulus, exponent;
        if (!read_vector16(r, modulus)) return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_RSA_MODULUS_LENGTH);
        if (!read_vector16(r, exponent)) return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_RSA_E_LENGTH);
        // The temporary key must be signed with the certificate's RSA key, so RSA key exchange
        // without RSA authentication has no way to be checked and is not continued.
        if (!(alg & SSL_aRSA)) return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, SSL_R_INTERNAL_ERROR);
        RSA* rsa = SSL_RSA_NEW(nullptr, s->hw_handle);
        if (!rsa) return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, ERR_R_MALLOC_FAILURE);
        KEY_VALUE kn{static_cast<int32_t>(modulus.size()), const_cast<uint8_t*>(modulus.data())};
        KEY_VALUE ke{static_cast<int32_t>(exponent.size()), const_cast<uint8_t*>(exponent.data())};
        if (!SSL_RSA_SET_ITEM(rsa, RSA_ITEM_N, &kn) || !SSL_RSA_SET_ITEM(rsa, RSA_ITEM_E, &ke)) {
            RSA_release(rsa);
            return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, ERR_R_BN_LIB);
        }
        // The set owns the key from here on, although its signature is checked further down. If
        // that check fails the step returns a failure and SSL3_CONNECT stops before the key could
        // encrypt anything.
        temporary_rsa_slot(sc, c) = rsa;
        signing_key = peer_public_key(sc, SSL_PKEY_RSA_ENC);
    } else if (alg & SSL_kEDH) {
        std::span<const uint8_t> p, g, y;
        if (!read_vector16(r, p)) return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_DH_P_LENGTH);
        if (!read_vector16(r, g)) return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_DH_G_LENGTH);
        if (!read_vector16(r, y)) return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_BAD_DH_PUB_KEY_LENGTH);
        // An odd prime, a generator and a public value inside the group; a strong prime unless
        // the suite is export grade.
        if (bit_length(p) < 3 || !strictly_inside_group(g, p) || !strictly_inside_group(y, p))
            return fail_with_alert(s, SSL3_AD_ILLEGAL_PARAMETER, F, SSL_R_BAD_DH_VALUE);
        // The first test has already ensured an odd prime of at least 3 bits, hence 5 or more.
        // Leading zero bytes do not count towards the size, so a short prime cannot be padded up
        // to 1024 bits.
        if (!is_export(c) && bit_length(p) < kMinimumDhBitsNotExport)
            return fail_with_alert(s, SSL3_AD_INSUFFICIENT_SECURITY, F, SSL_R_DH_KEY_TOO_SMALL);
        DH* dh = SSL_DH_NEW(nullptr, s->hw_handle);
        if (!dh) return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, ERR_R_MALLOC_FAILURE);
        const std::pair<int32_t, std::span<const uint8_t>> items[] = {
            {DH_ITEM_P, p}, {DH_ITEM_G, g}, {DH_ITEM_PUBLIC, y}};
        for (const auto& [subtype, value] : items) {
            KEY_VALUE kv{static_cast<int32_t>(value.size()), const_cast<uint8_t*>(value.data())};
            // Zero means success for this call, the opposite of SSL_RSA_SET_ITEM above.
            if (DH_set_info(dh, subtype, &kv) != 0) {
                DH_free(dh);
                return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, ERR_R_BN_LIB);
            }
        }
        temporary_dh_slot(sc, c) = dh;
        // An anonymous suite matches neither case and leaves signing_key null. So does a
        // certificate of the wrong type, and the check for SSL_aNULL further down tells the two
        // apart.
        if (alg & SSL_aRSA) signing_key = peer_public_key(sc, SSL_PKEY_RSA_ENC);
        else if (alg & SSL_aDSS) signing_key = peer_public_key(sc, SSL_PKEY_DSA_SIGN);
    } else if (alg & (SSL_kDHr | SSL_kDHd)) {
        return fail_with_alert(s, SSL3_AD_ILLEGAL_PARAMETER, F, SSL_R_TRIED_TO_USE_UNSUPPORTED_CIPHER);
    } else if (alg & SSL_aFZA) {
        return fail_with_alert(s, SSL3_AD_HANDSHAKE_FAILURE, F, SSL_R_TRIED_TO_USE_UNSUPPORTED_CIPHER);
    }

    // The signed part is everything read so far, length fields included. With a 128-byte prime, a
    // 1-byte generator and a 128-byte public value that is 130 + 3 + 130 = 263 bytes. It must be
    // taken before the signature is read, since that moves the offset.
    const std::span<const uint8_t> params(message_body(s), r.offset());
    if (signing_key) {
        uint16_t signature_length = 0;
        std::span<const uint8_t> signature;
        // The signature has to fill the rest of the message and be no longer than the key can
        // produce. For a 1024-bit RSA key that means at most 128 bytes behind the 2-byte length;
        // an empty signature is refused outright.
        if (!r.read_u16be(signature_length) || signature_length != r.remaining() || signature_length == 0 ||
            static_cast<int>(signature_length) > EVP_PKEY_OUTPUT_SIZE(signing_key) ||
            !r.read_span(signature_length, signature))
            return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_WRONG_SIGNATURE_LENGTH);
        if (EVP_PKEY_BASE_TYPE(signing_key) == EVP_PKEY_RSA)
            return check_rsa_params_signature(s, static_cast<RSA*>(EVP_PKEY_GET_KEY(signing_key)), params, signature);
        if (EVP_PKEY_BASE_TYPE(signing_key) == EVP_PKEY_DSA)
            return check_dsa_params_signature(s, signing_key, params, signature);
        return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, SSL_R_INTERNAL_ERROR);
    }
    // Parameters without a key to check them are acceptable for an anonymous suite alone. An
    // RSA-authenticated suite with a DSA certificate, for example, finds an empty slot and ends
    // here instead of passing unsigned.
    if (!(alg & SSL_aNULL)) return fail_with_alert(s, SSL3_AD_INTERNAL_ERROR, F, SSL_R_INTERNAL_ERROR);
    if (!r.empty()) {
        // Some servers append an empty signature, a length of 00 00, to anonymous parameters. The
        // option accepts exactly those two bytes and nothing else.
        const bool zero_signature = (s->options & SSL_OP_ANON_DH_ZERO_SIG_LENGTH) && r.remaining() == 2 &&
                                    r.cursor()[0] == 0 && r.cursor()[1] == 0;
        if (!zero_signature) return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_EXTRA_DATA_IN_MESSAGE);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Certificate against suite

int key_bits(const void* key, bool dh) {
    // The sizes are in whole bytes, so the result is rounded up to a multiple of 8: a 1023-bit
    // modulus counts as 1024. The flag must match the real type of key, since the pointer is cast
    // on its word.
    return dh ? DH_size(static_cast<const DH*>(key)) * 8 : RSA_modulus_size(static_cast<const RSA*>(key)) * 8;
}

// Runs after the key exchange step whether or not that message came, and decides if the
// certificate and the temporary keys can serve the chosen suite. It returns 1, or 0 after
// recording the reason and sending a handshake-failure alert.
int SSL3_CHECK_CERT_AND_ALGORITHM(SSL* s) {
    constexpr int F = SSL_F_SSL3_CHECK_CERT_AND_ALGORITHM;
    SSL_CERT* sc = s->session->sess_cert;
    const SSL_CIPHER* c = s->s3->new_cipher;
    const uint32_t alg = c->algorithms;
    int reason = 0;
    if (!sc) {
        reason = SSL_R_INTERNAL_ERROR;
    } else if (alg & (SSL_aNULL | SSL_aDH)) {
        // Such a suite has no signing certificate to match against, so the remaining tests do not
        // apply.
        return 1;
    } else {
        X509* x = sc->key ? sc->key->x509 : nullptr;
        EVP_PKEY* pkey = x ? SSLCERT_GET_PUBKEY(x) : nullptr;
        const uint32_t bits = SSL_pkey_algorithm_bits(x ? SSLCERT_GET_SIGNATURE_TYPE(x) : 0, pkey);
        // All bits of the mask must be present: with a mask of 0x11, a value of 0x10 alone does
        // not pass.
        auto has = [bits](uint32_t m) { return (bits & m) == m; };
        RSA* rsa_tmp = temporary_rsa_slot(sc, c);
        DH* dh_tmp = temporary_dh_slot(sc, c);
        // The first test that fails supplies the reason, and the export limits are reached only
        // when the earlier ones pass. For RSA and ephemeral Diffie-Hellman a temporary key can
        // stand in for a missing capability of the certificate.
        if ((alg & SSL_aRSA) && !has(0x11)) reason = SSL_R_MISSING_RSA_SIGNING_CERT;
        else if ((alg & SSL_aDSS) && !has(0x12)) reason = SSL_R_MISSING_DSA_SIGNING_CERT;
        else if ((alg & SSL_kRSA) && !(has(0x21) || rsa_tmp)) reason = SSL_R_MISSING_RSA_ENCRYPTING_CERT;
        else if ((alg & SSL_kEDH) && !(has(0x44) || dh_tmp)) reason = SSL_R_MISSING_DH_KEY;
        else if ((alg & SSL_kDHr) && !has(0x104)) reason = SSL_R_MISSING_DH_RSA_CERT;
        else if ((alg & SSL_kDHd) && !has(0x204)) reason = SSL_R_MISSING_DH_DSA_CERT;
        else if (is_export(c) && (alg & SSL_kRSA)) {
            // The suite's own limit (512 bits for the 40-bit suites, 1024 for the 56-bit ones) says
            // whether the certificate's key may carry the exchange, as it does for the server.
            const int limit = export_key_limit_bits(c);
            const RSA* cert_rsa = pkey && EVP_PKEY_BASE_TYPE(pkey) == EVP_PKEY_RSA
                                      ? static_cast<const RSA*>(EVP_PKEY_GET_KEY(pkey))
                                      : nullptr;
            // A 1024-bit certificate key with a limit of 512 needs a temporary key of at most 512
            // bits; a 512-bit certificate key may do the exchange itself. A certificate without an
            // RSA key needs a temporary one in any case.
            const bool needs_tmp = !cert_rsa || key_bits(cert_rsa, false) > limit;
            if (needs_tmp && (!rsa_tmp || key_bits(rsa_tmp, false) > limit))
                reason = SSL_R_MISSING_EXPORT_TMP_RSA_KEY;
        } else if (is_export(c) && !has(0x1000)) {
            // The limit is the second byte of the suite's strength times 256, so 2 stands for 512
            // bits and 4 for 1024.
            const int limit = export_key_limit_bits(c);
            if (alg & SSL_kEDH) {
                if (!dh_tmp || key_bits(dh_tmp, true) > limit) reason = SSL_R_MISSING_EXPORT_TMP_DH_KEY;
            } else {
                reason = SSL_R_UNKNOWN_KEY_EXCHANGE_TYPE;
            }
        }
    }
    if (reason == 0) return 1;
    SSL_error(F, reason);
    SSL3_SEND_ALERT(s, SSL3_AL_FATAL, SSL3_AD_HANDSHAKE_FAILURE);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Certificate request and server done

int name_compare(const void* const* a, const void* const* b) {
    // The stack passes pointers to its elements, not the elements, so one dereference is needed to
    // reach the names.
    return SSLCERT_NAME_CMP(*reinterpret_cast<const X509_NAME* const*>(a),
                            *reinterpret_cast<const X509_NAME* const*>(b));
}

void free_names(PTR_STACK* names) {
    PTR_STACK_free_all(names, [](void* x) { SSLCERT_NAME_FREE(static_cast<X509_NAME*>(x)); });
}

int SSL3_GET_CERTIFICATE_REQUEST(SSL* s) {
    constexpr int F = SSL_F_SSL3_GET_CERTIFICATE_REQUEST;
    int ok = 0;
    const int32_t n = SSL3_GET_MESSAGE(s, SSL3_ST_CR_CERT_REQ_A, SSL3_ST_CR_CERT_REQ_B, -1, max_server_message(s), &ok);
    if (!ok) return n;
    SSL3_CONN_STATE* s3 = s->s3;
    // cert_req steers the client's flight: 0 sends no certificate, 1 sends one and proves
    // possession of its key, 2 sends an empty certificate message. It is reset first so that a
    // request from an earlier handshake does not linger.
    s3->cert_req = 0;
    // The request is optional; if the server is already done, its message stays in the buffer for
    // SSL3_GET_SERVER_DONE.
    if (s3->message_type == SSL3_MT_SERVER_DONE) {
        s3->reuse_message = 1;
        return 1;
    }
    if (s3->message_type != SSL3_MT_CERTIFICATE_REQUEST)
        return fail_with_alert(s, SSL3_AD_UNEXPECTED_MESSAGE, F, SSL_R_WRONG_MESSAGE_TYPE);
    // TLS does not let an anonymous server ask for a certificate. The check is limited to versions
    // above SSL 3.0.
    if (s->version > 0x300 && (s3->new_cipher->algorithms & SSL_aNULL))
        return fail_with_alert(s, SSL3_AD_UNEXPECTED_MESSAGE, F, SSL_R_TLS_CLIENT_CERT_REQ_WITH_ANON_CIPHER);

    base::ByteReader r(message_body(s), static_cast<size_t>(n));
    uint8_t type_count = 0;
    std::span<const uint8_t> types;
    uint16_t list_length = 0;
    // A count byte, that many type bytes and a 2-byte list length, which must match the remaining
    // bytes exactly: a list with one 100-byte name has the length 102.
    if (!r.read_u8(type_count) || !r.read_span(type_count, types) || !r.read_u16be(list_length) ||
        list_length != r.remaining())
        return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_LENGTH_MISMATCH);

    PTR_STACK* names = PTR_STACK_new(name_compare);
    if (!names) {
        SSL_error(F, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    // With this option a name that cannot be read ends the list instead of the handshake. The
    // names before it are kept, and the errors from the attempt are cleared so that they do not
    // surface later. A name followed by stray bytes inside its entry is still refused.
    const bool tolerant = (s->options & SSL_OP_CA_NAMES_LENGTH_FORM) != 0;
    while (!r.empty()) {
        uint16_t length = 0;
        std::span<const uint8_t> der;
        if (!r.read_u16be(length) || !r.read_span(length, der)) {
            if (tolerant) {
                ERR_clear_queue();
                break;
            }
            free_names(names);
            return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_CA_DN_TOO_LONG);
        }
        const uint8_t* q = der.data();
        X509_NAME* name = SSLCERT_NAME_FROM_BINARY(nullptr, &q, static_cast<int32_t>(der.size()));
        if (!name) {
            if (tolerant) {
                ERR_clear_queue();
                break;
            }
            free_names(names);
            return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, ERR_R_ASN1_LIB);
        }
        if (q != der.data() + der.size()) {
            SSLCERT_NAME_FREE(name);
            free_names(names);
            return fail_with_alert(s, SSL3_AD_DECODE_ERROR, F, SSL_R_CA_DN_LENGTH_MISMATCH);
        }
        if (!PTR_STACK_push(names, name)) {
            SSLCERT_NAME_FREE(name);
            free_names(names);
            SSL_error(F, ERR_R_MALLOC_FAILURE);
            return -1;
        }
    }

    s3->cert_req = 1;
    // Types beyond the array's capacity are dropped, which bounds the copy that follows.
    s3->ctype_num = static_cast<int>(std::min<size_t>(types.size(), SSL3_CT_NUMBER));
    std::memcpy(s3->ctype, types.data(), static_cast<size_t>(s3->ctype_num));
    // The old list is freed and the new one takes over just after the whole message was parsed, so
    // a failure above leaves ca_names as it was.
    if (s3->ca_names) free_names(s3->ca_names);
    s3->ca_names = names;
    return 1;
}

int SSL3_GET_SERVER_DONE(SSL* s) {
    int ok = 0;
    const int32_t n = SSL3_GET_MESSAGE(s, SSL3_ST_CR_SRVR_DONE_A, SSL3_ST_CR_SRVR_DONE_B, SSL3_MT_SERVER_DONE,
                                       kServerDoneMax, &ok);
    if (!ok) return n;
    // The message has no body. Anything in it ends the handshake with 0, where most other failures
    // here give -1.
    if (n > 0) {
        SSL3_SEND_ALERT(s, SSL3_AL_FATAL, SSL3_AD_DECODE_ERROR);
        SSL_error(SSL_F_SSL3_GET_SERVER_DONE, SSL_R_LENGTH_MISMATCH);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The client's flight

int SSL3_SEND_CLIENT_CERTIFICATE(SSL* s) {
    SSL3_CONN_STATE* s3 = s->s3;
    if (s->state == SSL3_ST_CW_CERT_A) {
        // A complete certificate and key already on the connection go straight to sending;
        // otherwise state B asks the application's callback.
        const bool have = s->cert && s->cert->key && s->cert->key->x509 && s->cert->key->privatekey;
        s->state = have ? SSL3_ST_CW_CERT_C : SSL3_ST_CW_CERT_B;
    }
    if (s->state == SSL3_ST_CW_CERT_B) {
        X509* x509 = nullptr;
        EVP_PKEY* pkey = nullptr;
        int supplied = s->ctx->client_cert_cb ? s->ctx->client_cert_cb(s, &x509, &pkey) : 0;
        // A negative answer means that the application needs more time. The state stays B, so the
        // next call asks the callback again, and rwstate tells the caller what the connection
        // waits for.
        if (supplied < 0) {
            s->rwstate = SSL_X509_LOOKUP;
            return -1;
        }
        s->rwstate = SSL_NOTHING;
        if (supplied == 1 && x509 && pkey) {
            s->state = SSL3_ST_CW_CERT_C;
            // If either the certificate or the key is not accepted, the client goes on as though
            // none had been supplied.
            if (!SSL_USE_CERTIFICATE(s, x509) || !SSL_USE_PRIVATEKEY(s, pkey)) supplied = 0;
        } else if (supplied == 1) {
            supplied = 0;
            SSL_error(SSL_F_SSL3_SEND_CLIENT_CERTIFICATE, SSL_R_BAD_DATA_RETURNED_BY_CALLBACK);
        }
        // The callback hands over its references, so they are released here whether or not the
        // pair was accepted.
        if (x509) SSLCERT_FREE(x509);
        if (pkey) SSLCERT_PKEY_FREE(pkey);
        if (supplied == 0) {
            // SSL 3.0 says that there is no certificate by a warning alert and sends no
            // certificate message. Clearing cert_req and returning 1 makes SSL3_CONNECT move on to
            // the key exchange. TLS sends an empty list instead, marked by the value 2.
            if (s->version == 0x300) {
                s3->cert_req = 0;
                SSL3_SEND_ALERT(s, SSL3_AL_WARNING, SSL3_AD_NO_CERTIFICATE);
                return 1;
            }
            s3->cert_req = 2;
        }
        s->state = SSL3_ST_CW_CERT_C;
    }
    if (s->state == SSL3_ST_CW_CERT_C) {
        // The connection's certificate is dereferenced only when one is to be sent; with cert_req
        // at 2 there may be none. The chain is written into init_buf, and its length becomes the
        // amount to send.
        const int32_t length = SSL3_OUTPUT_CERT_CHAIN(s, s3->cert_req == 2 ? nullptr : s->cert->key->x509);
        if (length == 0) return -1;
        s->state = SSL3_ST_CW_CERT_D;
        s->init_num = length;
        s->init_off = 0;
    }
    return SSL3_DO_WRITE(s, SSL3_RT_HANDSHAKE);
}

// The RSA key that protects the pre-master secret: the temporary key of an export suite, else the
// server certificate's.
RSA* key_exchange_rsa(SSL* s) {
    // A temporary key is present only for an export suite, as SSL3_GET_KEY_EXCHANGE refuses it for
    // the others. It takes precedence because the certificate's key may exceed the suite's limit.
    SSL_CERT* sc = s->session->sess_cert;
    if (!sc) return nullptr;
    if (RSA* tmp = temporary_rsa_slot(sc, s->s3->new_cipher)) return tmp;
    EVP_PKEY* pkey = peer_public_key(sc, SSL_PKEY_RSA_ENC);
    if (!pkey || EVP_PKEY_BASE_TYPE(pkey) != EVP_PKEY_RSA) return nullptr;
    return static_cast<RSA*>(EVP_PKEY_GET_KEY(pkey));
}

// Sets the session's master secret from the pre-master secret; false when that fails.
bool make_master_secret(SSL* s, const uint8_t* pre_master, int length) {
    // The length returned by the method is stored as the session's, so a failure leaves a length
    // that is not positive and the callers stop.
    s->session->master_key_length =
        s->method->enc->generate_master_secret(s, s->session->master_key, pre_master, length);
    return s->session->master_key_length > 0;
}

int rsa_key_exchange(SSL* s, int& body_length) {
    constexpr int F = SSL_F_SSL3_SEND_CLIENT_KEY_EXCHANGE;
    RSA* rsa = key_exchange_rsa(s);
    if (!rsa) {
        SSL_error(F, SSL_R_INTERNAL_ERROR);
        return -1;
    }
    const int modulus = RSA_modulus_size(rsa);
    // Room for the ciphertext, which is as long as the modulus, and the 2-byte length that TLS
    // puts before it.
    if (!reserve_message(s, modulus + 2)) {
        SSL_error(F, ERR_R_BUF_LIB);
        return -1;
    }
    uint8_t pre_master[kPreMasterSize];
    // The version is the one announced in the hello, which lets the server notice if somebody
    // lowered it on the way.
    base::store_be16(pre_master, static_cast<uint16_t>(s->client_version));
    if (PRNG_bytes(PRNG_get_default(), pre_master + 2, kPreMasterSize - 2) <= 0) {
        base::secure_wipe(pre_master, sizeof pre_master);
        return -1;
    }
    const bool tls = s->version > 0x300;
    // In TLS the ciphertext follows a 2-byte length; SSL 3.0 sends it bare. out points at the
    // ciphertext in both cases.
    uint8_t* out = message_body(s) + SSL3_HM_HEADER_LENGTH + (tls ? 2 : 0);
    SSL_RSA_SET_METH_DATA(rsa, s->hw_handle);
    int n = SSL_RSA_KEY_ENCRYPT(kPreMasterSize, pre_master, out, rsa, RSA_PADDING_PKCS1);
    // Both test options act after the encryption. The first damages the ciphertext; the second
    // changes the client's own copy of the secret, so the two sides derive different master
    // secrets.
    if (s->options & SSL_OP_TEST_ALTER_KEY_VALUE) out[1]++;
    if (s->options & SSL_OP_TEST_ALTER_KEY_MATERIAL) pre_master[0] = 0x70;
    if (n <= 0) {
        base::secure_wipe(pre_master, sizeof pre_master);
        SSL_error(F, SSL_R_BAD_RSA_ENCRYPT);
        return -1;
    }
    if (tls) {
        // A 1024-bit key gives 128 bytes, so the TLS body is 00 80 and the ciphertext, 130 bytes,
        // against 128 in SSL 3.0.
        base::store_be16(out - 2, static_cast<uint16_t>(n));
        n += 2;
    }
    // The master secret is derived before the message goes out, so the pre-master secret can be
    // wiped at once and does not have to survive an interrupted write.
    const bool made = make_master_secret(s, pre_master, kPreMasterSize);
    base::secure_wipe(pre_master, sizeof pre_master);
    if (!made) return -1;
    body_length = n;
    return 1;
}

int dh_key_exchange(SSL* s, int& body_length) {
    constexpr int F = SSL_F_SSL3_SEND_CLIENT_KEY_EXCHANGE;
    SSL_CERT* sc = s->session->sess_cert;
    // The server's parameters and public value come from the slot that SSL3_GET_KEY_EXCHANGE
    // filled for the same suite.
    DH* server = sc ? temporary_dh_slot(sc, s->s3->new_cipher) : nullptr;
    if (!server) return fail_with_alert(s, SSL3_AD_HANDSHAKE_FAILURE, F, SSL_R_UNABLE_TO_FIND_DH_PARAMETERS);
    KEY_VALUE server_public{};
    // The client's key pair is created in a separate object with the server's group, so the
    // server's public value stays intact. In the condition below SSL_DH_GET_ITEM signals success
    // with zero, unlike its neighbours.
    DH* client = DH_copy_parameters(server);
    if (!client || SSL_DH_SET_METH_DATA(client, s->hw_handle) == 0 ||
        SSL_DH_GET_ITEM(server, DH_ITEM_PUBLIC, &server_public) != 0 || !SSL_DH_GENERATE_KEY(client)) {
        if (client) DH_free(client);
        SSL_error(F, ERR_R_DH_LIB);
        return -1;
    }
    std::vector<uint8_t> shared(static_cast<size_t>(DH_size(server)) + 1);
    uint32_t shared_length = 0;
    if (SSL_DH_COMPUTE_KEY(shared.data(), &shared_length, static_cast<uint32_t>(shared.size()),
                           static_cast<const uint8_t*>(server_public.data),
                           static_cast<uint32_t>(server_public.length), client) <= 0) {
        DH_free(client);
        base::secure_wipe(shared);
        SSL_error(F, ERR_R_DH_LIB);
        return -1;
    }
    // TLS 1.0 uses the shared secret without its leading zero bytes: a 128-byte result that begins
    // with 00 00 enters the derivation as 126 bytes. Both sides must agree on this, or about one
    // handshake in 256 would fail; the option keeps the zeros.
    size_t skip = 0;
    if (!(s->options & SSL_OP_KEEP_DH_LEADING_ZEROS))
        while (skip < shared_length && shared[skip] == 0) ++skip;
    // The result is kept rather than acted on at once, so that the shared secret is wiped on
    // success and on failure alike.
    const bool made = make_master_secret(s, shared.data() + skip, static_cast<int>(shared_length - skip));
    base::secure_wipe(shared);

    KEY_VALUE client_public{};
    const bool have_public = SSL_DH_GET_ITEM(client, DH_ITEM_PUBLIC, &client_public) == 0;
    // Room is reserved last, when the length of the public value is known. The output pointer is
    // computed after it, since the buffer may have moved.
    if (!made || !have_public || !reserve_message(s, client_public.length + 2)) {
        DH_free(client);
        if (made && have_public) SSL_error(F, ERR_R_BUF_LIB);
        else if (!have_public) SSL_error(F, ERR_R_DH_LIB);
        return -1;
    }
    uint8_t* out = message_body(s) + SSL3_HM_HEADER_LENGTH;
    base::store_be16(out, static_cast<uint16_t>(client_public.length));
    std::memcpy(out + 2, client_public.data, static_cast<size_t>(client_public.length));
    body_length = client_public.length + 2;
    DH_free(client);
    return 1;
}

int SSL3_SEND_CLIENT_KEY_EXCHANGE(SSL* s) {
    // The keys are made once, in state A. A resumed write must send the same message again,
    // because a second pass would derive a new master secret that does not belong to the bytes
    // already sent.
    if (s->state == SSL3_ST_CW_KEY_EXCH_A) {
        const uint32_t alg = s->s3->new_cipher->algorithms;
        int body_length = 0;
        int ret;
        if (alg & SSL_kRSA) ret = rsa_key_exchange(s, body_length);
        else if (alg & SSL_kEDH) ret = dh_key_exchange(s, body_length);
        else ret = fail_with_alert(s, SSL3_AD_HANDSHAKE_FAILURE, SSL_F_SSL3_SEND_CLIENT_KEY_EXCHANGE, SSL_R_INTERNAL_ERROR);
        if (ret <= 0) return -1;
        set_message_header(s, SSL3_MT_CLIENT_KEY_EXCHANGE, body_length);
        s->state = SSL3_ST_CW_KEY_EXCH_B;
    }
    return SSL3_DO_WRITE(s, SSL3_RT_HANDSHAKE);
}

int SSL3_SEND_CLIENT_VERIFY(SSL* s) {
    constexpr int F = SSL_F_SSL3_SEND_CLIENT_VERIFY;
    if (s->state == SSL3_ST_CW_CERT_VRFY_A) {
        SSL3_CONN_STATE* s3 = s->s3;
        EVP_PKEY* pkey = s->cert->key->privatekey;
        // MD5 goes into bytes 0 to 15 and SHA-1 into bytes 16 to 35. RSA signs all 36; DSA signs
        // the 20 bytes of SHA-1, which is why the MD5 half is computed in the RSA branch alone.
        uint8_t hashes[36];
        const SSL_ENC_TABLE* enc = s->method->enc;
        // The hashes cover the handshake messages up to this point, so they must be taken before
        // this message itself is written.
        enc->cert_verify_mac(s, s3->finish_dgst2, hashes + 16);
        // The signature goes behind a 2-byte length, so its largest size plus two is reserved
        // before the output pointer is taken.
        if (!reserve_message(s, EVP_PKEY_OUTPUT_SIZE(pkey) + 2)) {
            SSL_error(F, ERR_R_BUF_LIB);
            return -1;
        }
        uint8_t* out = message_body(s) + SSL3_HM_HEADER_LENGTH;
        int n = 0;
        if (EVP_PKEY_BASE_TYPE(pkey) == EVP_PKEY_RSA) {
            enc->cert_verify_mac(s, s3->finish_dgst1, hashes);
            n = RSA_PRIVATE_SIGN(36, hashes, out + 2, static_cast<RSA*>(EVP_PKEY_GET_KEY(pkey)), RSA_PADDING_PKCS1);
            if (n <= 0) {
                SSL_error(F, ERR_R_RSA_LIB);
                return -1;
            }
        } else if (EVP_PKEY_BASE_TYPE(pkey) == EVP_PKEY_DSA) {
            unsigned length = 0;
            if (DSA_sign_fn(0, hashes + 16, 20, out + 2, &length, EVP_PKEY_GET_KEY(pkey)) <= 0) {
                SSL_error(F, ERR_R_DSA_LIB);
                return -1;
            }
            n = static_cast<int>(length);
        } else {
            SSL_error(F, SSL_R_INTERNAL_ERROR);
            return -1;
        }
        base::secure_wipe(hashes, sizeof hashes);
        base::store_be16(out, static_cast<uint16_t>(n));
        set_message_header(s, SSL3_MT_CERTIFICATE_VERIFY, n + 2);
        s->state = SSL3_ST_CW_CERT_VRFY_B;
    }
    return SSL3_DO_WRITE(s, SSL3_RT_HANDSHAKE);
}

// ---------------------------------------------------------------------------------------------
// The state machine

// Starts a handshake: buffers, write buffering and the handshake digests. False on failure.
bool start_handshake(SSL* s) {
    // A buffer left from an earlier handshake is reused. A new one is attached to the connection
    // only after it has grown, so a failed allocation leaves no half-ready buffer behind.
    if (!s->init_buf) {
        BUF_MEM* buf = BUF_MEM_new();
        if (!buf || !BUF_MEM_grow(buf, SSL3_HANDSHAKE_BUFFER_START)) {
            BUF_MEM_release(buf);
            return false;
        }
        s->init_buf = buf;
    }
    return SSL3_SETUP_BUFFERS(s) && SSL_INIT_WBIO_BUFFER(s, 0) && SSL3_INIT_FINISHED_MAC(s);
}

// Finishes a completed handshake; the state stays 3.
void finish_handshake(SSL* s) {
    SSL3_CONN_STATE* s3 = s->s3;
    // While the delay flag is set none of this happens, and the key block, the message buffer and
    // the write buffering all stay. That flag is set when the option ends a full handshake before
    // the server's finished has been read.
    if (!(s3->flags & SSL3_FLAGS_DELAY_CLIENT_FINISHED)) {
        SSL3_CLEANUP_KEY_BLOCK(s);
        BUF_MEM_release(s->init_buf);
        s->init_buf = nullptr;
        // Write buffering stays when the pop flag is set, as the client's last flight may not have
        // been flushed yet.
        if (!(s3->flags & SSL3_FLAGS_POP_BUFFER)) SSL_DROP_WRITE_BUFFERING(s);
        s->init_num = 0;
        s->new_session = 0;
        SSL_UPDATE_SESSION_CACHE(s, SSL_SESS_CACHE_CLIENT);
        if (s->hit) SSL_CTX_STAT_ADD(&s->ctx->stats.sess_hit);
        SSL_CTX_STAT_ADD(&s->ctx->stats.sess_connect_good);
    }
}

}  // namespace

// Runs step after step until one returns zero or less or the handshake is complete. A full
// handshake ends with the client's finished, the flush and the server's finished. A resumed one
// goes from the server hello to the server's finished, then to the client's change cipher spec,
// finished and flush. Steps are left through the common end, and the caller calls again after an
// interrupted read or write.
int SSL3_CONNECT(SSL* s) {
    const SSL_INFO_CB cb = SSL_HANDSHAKE_ENTER(s);

    int ret = -1;
    for (;;) {
        // The state before the step, needed afterwards to report what changed.
        const int state = s->state;
        bool skip = false;
        SSL3_CONN_STATE* s3 = s->s3;
        switch (s->state) {
            case SSL_ST_RENEGOTIATE:
                // Makes SSL3_CLIENT_HELLO send an empty session id, so the renegotiation is a full
                // handshake.
                s->new_session = 1;
                s->state = SSL_ST_CONNECT;
                SSL_CTX_STAT_ADD(&s->ctx->stats.sess_connect_renegotiate);
                [[fallthrough]];
            case SSL_ST_CONNECT:
            case SSL_ST_CONNECT | SSL_ST_OK:
            case SSL_ST_BEFORE:
            case SSL_ST_BEFORE_CONNECT:
                s->server = 0;
                if (cb) cb(s, SSL_CB_HANDSHAKE_START, 1);
                if (!start_handshake(s)) {
                    ret = -1;
                    goto end;
                }
                s3 = s->s3;
                // The flag is cleared at the start and set again just before the client waits for
                // the server's finished: after the hello of a resumed session, or after the
                // client's own finished in a full handshake.
                s3->flags &= ~SSL3_FLAGS_CCS_OK;
                s->state = SSL3_ST_CW_CLNT_HELLO_A;
                SSL_CTX_STAT_ADD(&s->ctx->stats.sess_connect);
                s->init_num = 0;
                break;

            case SSL3_ST_CW_CLNT_HELLO_A:
            case SSL3_ST_CW_CLNT_HELLO_B:
                s->shutdown = 0;
                ret = SSL3_CLIENT_HELLO(s);
                if (ret <= 0) goto end;
                s->state = SSL3_ST_CR_SRVR_HELLO_A;
                s->init_num = 0;
                // Puts the buffering object in front of the wire once the hello is out, so the
                // messages of the client's flight are collected and leave together at the flush.
                // The comparison keeps the buffer from being chained to itself when it is already
                // in front.
                if (s->bbio != s->wbio) s->wbio = BIO_append(s->bbio, s->wbio);
                break;

            case SSL3_ST_CR_SRVR_HELLO_A:
            case SSL3_ST_CR_SRVR_HELLO_B:
                ret = SSL3_GET_SERVER_HELLO(s);
                if (ret <= 0) goto end;
                if (s->hit) {
                    s->state = SSL3_ST_CR_FINISHED_A;
                    s3->flags |= SSL3_FLAGS_CCS_OK;
                } else {
                    s->state = SSL3_ST_CR_CERT_A;
                }
                s->init_num = 0;
                break;

            case SSL3_ST_CR_CERT_A:
            case SSL3_ST_CR_CERT_B:
                // An anonymous suite has no certificate message. The step is marked as skipped, so
                // it is neither flushed nor reported.
                if (!(s3->new_cipher->algorithms & SSL_aNULL)) {
                    ret = SSL3_GET_SERVER_CERTIFICATE(s);
                    if (ret <= 0) goto end;
                } else {
                    skip = true;
                }
                s->state = SSL3_ST_CR_KEY_EXCH_A;
                s->init_num = 0;
                break;

            case SSL3_ST_CR_KEY_EXCH_A:
            case SSL3_ST_CR_KEY_EXCH_B:
                ret = SSL3_GET_KEY_EXCHANGE(s);
                if (ret <= 0) goto end;
                s->state = SSL3_ST_CR_CERT_REQ_A;
                s->init_num = 0;
                // The check comes after the key exchange because a temporary key received there
                // can make an otherwise unsuitable certificate sufficient.
                if (!SSL3_CHECK_CERT_AND_ALGORITHM(s)) {
                    ret = 0;  // the check's own result
                    goto end;
                }
                break;

            case SSL3_ST_CR_CERT_REQ_A:
            case SSL3_ST_CR_CERT_REQ_B:
                ret = SSL3_GET_CERTIFICATE_REQUEST(s);
                if (ret <= 0) goto end;
                s->state = SSL3_ST_CR_SRVR_DONE_A;
                s->init_num = 0;
                break;

            case SSL3_ST_CR_SRVR_DONE_A:
            case SSL3_ST_CR_SRVR_DONE_B:
                ret = SSL3_GET_SERVER_DONE(s);
                if (ret <= 0) goto end;
                s->state = s3->cert_req ? SSL3_ST_CW_CERT_A : SSL3_ST_CW_KEY_EXCH_A;
                s->init_num = 0;
                break;

            case SSL3_ST_CW_CERT_A:
            case SSL3_ST_CW_CERT_B:
            case SSL3_ST_CW_CERT_C:
            case SSL3_ST_CW_CERT_D:
                ret = SSL3_SEND_CLIENT_CERTIFICATE(s);
                if (ret <= 0) goto end;
                s->state = SSL3_ST_CW_KEY_EXCH_A;
                s->init_num = 0;
                break;

            case SSL3_ST_CW_KEY_EXCH_A:
            case SSL3_ST_CW_KEY_EXCH_B:
                ret = SSL3_SEND_CLIENT_KEY_EXCHANGE(s);
                if (ret <= 0) goto end;
                // Only a certificate that was really sent needs the proof of its key. After a
                // declined request, with cert_req at 0 or 2, the client goes straight to the
                // change cipher spec.
                if (s3->cert_req == 1) {
                    s->state = SSL3_ST_CW_CERT_VRFY_A;
                } else {
                    s->state = SSL3_ST_CW_CHANGE_A;
                    s3->change_cipher_spec = 0;
                }
                s->init_num = 0;
                break;

            case SSL3_ST_CW_CERT_VRFY_A:
            case SSL3_ST_CW_CERT_VRFY_B:
                ret = SSL3_SEND_CLIENT_VERIFY(s);
                if (ret <= 0) goto end;
                s->state = SSL3_ST_CW_CHANGE_A;
                s->init_num = 0;
                s3->change_cipher_spec = 0;
                break;

            case SSL3_ST_CW_CHANGE_A:
            case SSL3_ST_CW_CHANGE_B:
                ret = SSL3_SEND_CHANGE_CIPHER_SPEC(s, SSL3_ST_CW_CHANGE_A, SSL3_ST_CW_CHANGE_B);
                if (ret <= 0) goto end;
                s->state = SSL3_ST_CW_FINISHED_A;
                s->init_num = 0;
                // The suite is recorded in the session before the keys are set up. The write keys
                // change right after the change cipher spec is out, so that the finished message
                // is the first one protected by them.
                s->session->cipher = s3->new_cipher;
                if (!s->method->enc->setup_key_block(s) ||
                    !s->method->enc->change_cipher_state(s, SSL3_CHANGE_CIPHER_CLIENT_WRITE)) {
                    ret = -1;
                    goto end;
                }
                break;

            case SSL3_ST_CW_FINISHED_A:
            case SSL3_ST_CW_FINISHED_B:
                ret = SSL3_SEND_FINISHED(s, SSL3_ST_CW_FINISHED_A, SSL3_ST_CW_FINISHED_B,
                                         s->method->enc->client_finished_label,
                                         s->method->enc->client_finished_label_length);
                if (ret <= 0) goto end;
                s3->flags &= ~SSL3_FLAGS_POP_BUFFER;
                // next_state holds where to go once the flight is flushed. A resumed session is
                // then complete, since the server's finished was read earlier; a full handshake
                // still has to read it.
                if (s->hit) {
                    s3->next_state = SSL_ST_OK;
                    if (s->options & SSL_OP_RESUME_ENDS_AFTER_CLIENT_FINISHED) {
                        s->state = SSL_ST_OK;
                        s3->flags |= SSL3_FLAGS_POP_BUFFER;
                        s3->delay_buf_pop_ret = 0;
                    } else {
                        // In debug mode the code behind the switch flushes after each step, so the
                        // separate flush state is left out.
                        s->state = s->debug ? s3->next_state : SSL3_ST_CW_FLUSH;
                    }
                } else {
                    s3->next_state = SSL3_ST_CR_FINISHED_A;
                    s3->flags |= SSL3_FLAGS_CCS_OK;
                    // With this option the handshake reports success before the server's finished
                    // is read. The two flags keep finish_handshake from releasing what is still
                    // needed.
                    if (s->options & SSL_OP_FULL_ENDS_AFTER_CLIENT_FINISHED) {
                        s->state = SSL_ST_OK;
                        s3->flags |= SSL3_FLAGS_POP_BUFFER | SSL3_FLAGS_DELAY_CLIENT_FINISHED;
                        s3->delay_buf_pop_ret = 0;
                    } else {
                        s->state = s->debug ? s3->next_state : SSL3_ST_CW_FLUSH;
                    }
                }
                s->init_num = 0;
                break;

            case SSL3_ST_CW_FLUSH:
                // rwstate is set before the flush and stays at writing if the flush cannot finish,
                // so the caller can tell what to wait for. The state does not change then, and the
                // next call flushes again.
                s->rwstate = SSL_WRITING;
                if (BIO_ctrl(s->wbio, BIO_CTRL_FLUSH, 0, nullptr) <= 0) {
                    ret = -1;
                    goto end;
                }
                s->rwstate = SSL_NOTHING;
                s->state = s3->next_state;
                break;

            case SSL3_ST_CR_FINISHED_A:
            case SSL3_ST_CR_FINISHED_B:
                ret = SSL3_GET_FINISHED(s, SSL3_ST_CR_FINISHED_A, SSL3_ST_CR_FINISHED_B);
                if (ret <= 0) goto end;
                // In a resumed session the server finishes first and the client's change cipher
                // spec and finished still follow; in a full handshake this was the last message.
                s->state = s->hit ? SSL3_ST_CW_CHANGE_A : SSL_ST_OK;
                s->init_num = 0;
                break;

            case SSL_ST_OK:
                finish_handshake(s);
                s->handshake_func = SSL_CLIENT_HANDSHAKE;
                if (cb) cb(s, SSL_CB_HANDSHAKE_DONE, 1);
                ret = 1;
                goto end;

            default:
                SSL_error(SSL_F_SSL3_CONNECT, SSL_R_UNKNOWN_STATE);
                ret = -1;
                goto end;
        }

        // A step is done (or was skipped): optionally flush, then report the change.
        if (!s->s3->reuse_message && !skip) {
            if (s->debug) {
                ret = static_cast<int>(BIO_ctrl(s->wbio, BIO_CTRL_FLUSH, 0, nullptr));
                if (ret <= 0) {
                    // The step itself is done and must not run again just because its flush was
                    // blocked. The state it reached is parked in next_state and the machine goes
                    // to the flush state, which continues from there on the next call.
                    if (BIO_retry_write_flag(s->wbio) > 0) {
                        s->s3->next_state = s->state;
                        s->saved_state = state;
                        s->state = SSL3_ST_CW_FLUSH;
                    }
                    goto end;
                }
            }
            SSL_REPORT_STEP(s, cb, state, SSL_CB_CONNECT_LOOP);
        }
    }
end:
    // The nesting count goes down here, so an early return from the loop would leave it too high
    // and also skip the exit report with the result.
    s->in_handshake--;
    if (cb) cb(s, SSL_CB_CONNECT_EXIT, ret);
    return ret;
}
