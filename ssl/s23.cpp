// SSLv23 version negotiation: one connection that speaks SSLv2, SSLv3 or TLSv1, whichever both
// sides allow.
//
// The client sends its first hello in the SSLv2 record format, which servers of all three versions
// read, while announcing the highest version it allows; the first seven bytes of the answer tell
// which version the server chose, and the connection is handed to that version's client method
// with those bytes put back in front of its record layer.
//
// The server looks at the first seven bytes a client sends: an SSLv2-format hello, an SSLv3/TLS
// record holding a client hello, or a plain HTTP request (refused). An SSLv2-format hello from a
// client that can do SSLv3 or TLSv1 is rewritten into an SSLv3 client hello, which the SSLv3/TLSv1
// server then takes from the handshake message buffer instead of the wire.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/rand/prng.h"
#include "common/stack/ptr_stack.h"
#include "ssl/s23_engine.h"
#include "ssl/s2_engine.h"
#include "ssl/s2_state.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "ssl/ssl_err.h"

namespace {

constexpr int kSniffLength = 7;

constexpr int kLargestV2Hello = 4096;

// The server's choice while sniffing (the connection's handshake type word).
enum : int32_t {
    kChoiceNone = 0,
    kChoiceSSLv2 = 1,
    kChoiceSSLv3FromV2Hello = 2,
    kChoiceSSLv3 = 3,
    kChoiceTLSv1FromV2Hello = 4,
    kChoiceTLSv1 = 5,
};

enum : int32_t {
    SSL23_ST_CW_CLNT_HELLO_A = 0x1210,
    SSL23_ST_CW_CLNT_HELLO_B = 0x1211,
    SSL23_ST_CR_SRVR_HELLO_A = 0x1220,
    SSL23_ST_CR_SRVR_HELLO_B = 0x1221,
    SSL23_ST_SR_CLNT_HELLO_A = 0x2210,
    SSL23_ST_SR_CLNT_HELLO_B = 0x2211,
    SSL23_ST_SR_CLNT_HELLO_C = 0x2212,
};

void clear_system_error() { errno = 0; }

bool in_handshake_state(const SSL* s) { return (s->state & SSL_ST_INIT) != 0; }
bool in_before_state(const SSL* s) { return (s->state & SSL_ST_BEFORE) != 0; }

void message_callback(SSL* s, int where, int value) {
    void* argument = nullptr;
    if (SSL_MSG_CB cb = SSL_EFFECTIVE_MSG_CALLBACK(s, &argument)) cb(s, where, value, argument);
}

bool ensure_message_buffer(SSL* s, int size) {
    if (!s->init_buf) {
        s->init_buf = BUF_MEM_new();
        if (!s->init_buf) return false;
    }
    return s->init_buf->max >= size || BUF_MEM_grow(s->init_buf, size) != 0;
}

// The SSLv3 read buffer must hold what sniffing reads into it: the largest SSLv2-format hello.
bool ensure_read_room(SSL* s, int n) {
    SSL3_BUFFER& rb = s->s3->rbuf;
    if (rb.len >= n) return true;
    return SSL3_GROW_READ_BUFFER(s, n) != 0;
}

// Reads from the read I/O object into the current packet until it holds n bytes; asks for no byte
// beyond them, so nothing of the next record is taken. n, or the read result.
int SSL23_READ_BYTES(SSL* s, int n) {
    if (static_cast<int>(s->packet_length) >= n) return n;
    if (!ensure_read_room(s, n)) return -1;
    s->packet = s->s3->rbuf.buf;
    for (;;) {
        s->rwstate = SSL_READING;
        const int got = BIO_read(s->rbio, s->packet + s->packet_length, n - static_cast<int>(s->packet_length));
        if (got <= 0) return got;
        s->rwstate = SSL_NOTHING;
        s->packet_length += static_cast<uint32_t>(got);
        if (static_cast<int>(s->packet_length) >= n) return static_cast<int>(s->packet_length);
    }
}

// Writes the hello held in the handshake message buffer from the message offset; the total
// written, or the write result with offset and count moved on for a retry.
int SSL23_WRITE_BYTES(SSL* s) {
    const char* data = s->init_buf->data;
    int offset = s->init_off;
    int left = s->init_num;
    for (;;) {
        s->rwstate = SSL_WRITING;
        const int wrote = BIO_write(s->wbio, data + offset, left);
        if (wrote <= 0) {
            s->init_off = offset;
            s->init_num = left;
            return wrote;
        }
        s->rwstate = SSL_NOTHING;
        if (wrote == left) return offset + wrote;
        left -= wrote;
        offset += wrote;
    }
}

// Puts the sniffed bytes back as the start of the SSLv3 record layer's input.
void put_back_for_sslv3(SSL* s, int count) {
    SSL3_BUFFER& rb = s->s3->rbuf;
    s->rstate = SSL_ST_READ_HEADER;
    s->packet = rb.buf;
    s->packet_length = static_cast<uint32_t>(count);
    rb.left = count;
    rb.offset = 0;
}

// Gives the connection up to the SSLv2 engine: its state replaces the SSLv3 one and the sniffed
// bytes go back in front of its record layer. A client counts its hello as the first record it
// sent; a server takes the rollback-detection setting. False on failure (error recorded).
bool hand_over_to_sslv2(SSL* s, const SSL_METHOD* method, const std::vector<uint8_t>& kept, int function,
                        bool rollback_detection) {
    constexpr int kV2ReadBufferMinimum = 307;
    // What the SSLv2 engine needs of the SSLv3 state is copied before that state goes.
    uint8_t challenge[SSL3_RANDOM_SIZE];
    const int challenge_length = (s->options & SSL_OP_SHORT_V2_CHALLENGE) ? 16 : 32;
    std::memcpy(challenge, s->s3->client_random + SSL3_RANDOM_SIZE - challenge_length,
                static_cast<size_t>(challenge_length));

    SSL3_RELEASE_STATE(s);
    s->packet = nullptr;
    s->packet_length = 0;
    s->method = method;
    s->version = SSL2_VERSION;
    if (s->s2) SSL2_RESET_STATE(s);
    else if (!SSL2_CREATE_STATE(s)) return false;
    if (!ensure_message_buffer(s, SSL3_HANDSHAKE_BUFFER_START)) {
        message_callback(s, SSL_CB_READ_ALERT, 0);
        SSL_error(function, ERR_R_BUF_LIB);
        return false;
    }
    s->rstate = SSL_ST_READ_HEADER;
    // The read buffer holds at least what goes back (up to a whole SSLv2-format hello).
    const int read_room = std::max(kV2ReadBufferMinimum, static_cast<int>(kept.size()));
    if (!SSL2_SETUP_BUFFERS(s) || !SSL2_ALLOC_READ_BUF(s, read_room) ||
        !SSL2_PUT_BACK_BYTES(s, kept.data(), static_cast<int>(kept.size())))
        return false;
    s->s2->clear_text = 1;
    if (s->server) {
        s->s2->ssl2_rollback = rollback_detection ? 1 : 0;
    } else {
        s->s2->challenge_length = challenge_length;
        std::memcpy(s->s2->challenge, challenge, static_cast<size_t>(challenge_length));
        s->s2->write_sequence = 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Client

int SSL23_CLIENT_HELLO(SSL* s) {
    constexpr int F = SSL_F_SSL23_CLIENT_HELLO;
    if (s->state == SSL23_ST_CW_CLNT_HELLO_A) {
        uint8_t* random = s->s3->client_random;
        if (PRNG_bytes(PRNG_get_default(), random, SSL3_RANDOM_SIZE) <= 0) return -1;
        uint8_t version[2];
        if (!(s->options & SSL_OP_NO_TLSv1)) {
            version[0] = 3, version[1] = 1;
            s->client_version = 0x301;
        } else if (!(s->options & SSL_OP_NO_SSLv3)) {
            version[0] = 3, version[1] = 0;
            s->client_version = 0x300;
        } else if (!(s->options & SSL_OP_NO_SSLv2)) {
            version[0] = 0, version[1] = 2;
            s->client_version = SSL2_VERSION;
        } else {
            message_callback(s, SSL_CB_WRITE_ALERT, 0);
            SSL_error(F, SSL_R_NO_PROTOCOLS_AVAILABLE);
            return -1;
        }
        uint8_t* d = reinterpret_cast<uint8_t*>(s->init_buf->data);
        PTR_STACK* list = SSL_GET_CIPHERS(s);
        const int challenge_length = (s->options & SSL_OP_SHORT_V2_CHALLENGE) ? 16 : 32;
        if (11 + 3 * PTR_STACK_count(list) + challenge_length > s->init_buf->max) {
            SSL_error(F, SSL_R_INTERNAL_ERROR);
            return -1;
        }
        const int specs = SSL_CIPHER_LIST_TO_BYTES(s, list, d + 11);
        if (specs == 0) {
            message_callback(s, SSL_CB_READ_ALERT, 1);
            SSL_error(F, SSL_R_NO_CIPHERS_AVAILABLE);
            return -1;
        }
        d[2] = SSL2_MT_CLIENT_HELLO;
        d[3] = version[0];
        d[4] = version[1];
        base::store_be16(d + 5, static_cast<uint16_t>(specs));
        base::store_be16(d + 7, 0);  // no session id
        base::store_be16(d + 9, static_cast<uint16_t>(challenge_length));
        // The challenge is the end of the client random; the rest of it is zero.
        std::memset(random, 0, SSL3_RANDOM_SIZE);
        if (PRNG_bytes(PRNG_get_default(), random + SSL3_RANDOM_SIZE - challenge_length, challenge_length) <= 0)
            return -1;
        std::memcpy(d + 11 + specs, random + SSL3_RANDOM_SIZE - challenge_length, static_cast<size_t>(challenge_length));
        const int body = 9 + specs + challenge_length;
        d[0] = static_cast<uint8_t>(0x80 | (body >> 8));
        d[1] = static_cast<uint8_t>(body);
        SSL3_UPDATE_HANDSHAKE_DIGESTS(s, d + 2, body);
        s->state = SSL23_ST_CW_CLNT_HELLO_B;
        s->init_num = body + 2;
        s->init_off = 0;
    }
    return SSL23_WRITE_BYTES(s);
}

int SSL23_GET_SERVER_HELLO(SSL* s) {
    constexpr int F = SSL_F_SSL23_GET_SERVER_HELLO;
    const int got = SSL23_READ_BYTES(s, kSniffLength);
    if (got != kSniffLength) return got;
    const uint8_t* p = s->packet;

    if ((p[0] & 0x80) && p[2] == SSL2_MT_SERVER_HELLO && p[5] == 0 && p[6] == 2) {
        if (s->options & SSL_OP_NO_SSLv2) {
            message_callback(s, SSL_CB_READ_ALERT, 0);
            SSL_error(F, SSL_R_UNSUPPORTED_PROTOCOL);
            return -1;
        }
        const std::vector<uint8_t> kept(p, p + kSniffLength);
        if (!hand_over_to_sslv2(s, SSLV2_CLIENT_TABLE(), kept, F, false)) return -1;
        s->state = SSL2_ST_GET_SERVER_HELLO_A;
    } else if (p[0] == SSL3_RT_HANDSHAKE && p[1] == 3 && (p[2] == 0 || p[2] == 1) && p[5] == SSL3_MT_SERVER_HELLO) {
        if (!SSL_INIT_WBIO_BUFFER(s, 1)) return -1;
        if (p[2] == 0 && !(s->options & SSL_OP_NO_SSLv3)) {
            s->version = 0x300;
            s->method = SSLV3_CLIENT_TABLE();
        } else if (p[2] == 1 && !(s->options & SSL_OP_NO_TLSv1)) {
            s->version = 0x301;
            s->method = TLSV1_CLIENT_TABLE();
        } else {
            message_callback(s, SSL_CB_READ_ALERT, 0);
            SSL_error(F, SSL_R_UNSUPPORTED_PROTOCOL);
            return -1;
        }
        s->state = SSL3_ST_CR_SRVR_HELLO_A;
        put_back_for_sslv3(s, kSniffLength);
    } else if (p[0] == SSL3_RT_ALERT && p[1] == 3 && (p[2] == 0 || p[2] == 1) && p[3] == 0 && p[4] == 2) {
        const int value = p[5] << 8 | p[6];
        if (SSL_INFO_CB cb = SSL_EFFECTIVE_INFO_CALLBACK(s)) cb(s, SSL_CB_READ_ALERT, value);
        message_callback(s, SSL_CB_READ_ALERT, value);
        s->rwstate = SSL_NOTHING;
        SSL_error(F, SSL_R_ALERT_BASE + p[6]);
        return -1;
    } else {
        SSL_error(F, SSL_R_UNKNOWN_PROTOCOL);
        return -1;
    }

    s->handshake_func = SSL_CLIENT_HANDSHAKE;
    s->init_num = 0;
    if (!SSL_GET_NEW_SESSION(s, 0)) return -1;
    s->first_packet = 1;
    return SSL_CLIENT_HANDSHAKE(s);
}

// ---------------------------------------------------------------------------------------------
// Server

// Decides for SSLv2 when the non-export suites of the SSLv2-format hello in the packet are all
// SSLv2 suites.
int SSL23_CHOOSE_V2_ONLY(SSL* s, int* flag) {
    *flag = 0;
    const uint8_t* p = s->packet;
    const int specs = std::min<int>(base::load_be16(p + 5), static_cast<int>(s->packet_length) - 11);
    PTR_STACK* list = nullptr;
    if (specs > 0 && SSL_BYTES_TO_CIPHER_LIST(s, p + 11, specs, &list)) {
        bool saw_v2 = false;
        bool saw_other = false;
        for (int i = 0; i < PTR_STACK_count(list); ++i) {
            const auto* c = static_cast<const SSL_CIPHER*>(PTR_STACK_value(list, i));
            if (c->algorithms & SSL_EXP) continue;
            if ((c->id >> 24) == 2) saw_v2 = true;
            else saw_other = true;
        }
        if (saw_v2 && !saw_other) {
            s->type = kChoiceSSLv2;
            *flag = 1;
        }
    }
    PTR_STACK_free(list);
    return 0;
}

// Rewrites the SSLv2-format hello in the packet into the body of an SSLv3 client hello in the
// handshake message buffer. 0, or 1 on failure (error recorded).
int SSL23_CONVERT_V2_CLIENT_HELLO(SSL* s, int* length) {
    constexpr int F = SSL_F_SSL23_GET_CLIENT_HELLO;
    const uint8_t* p = s->packet;
    const int total = static_cast<int>(s->packet_length);
    SSL3_UPDATE_HANDSHAKE_DIGESTS(s, p + 2, total - 2);
    const int cipher_specs = base::load_be16(p + 5);
    const int session_id = base::load_be16(p + 7);
    const int challenge = base::load_be16(p + 9);
    if (11 + cipher_specs + session_id + challenge != total) {
        SSL_error(F, SSL_R_RECORD_LENGTH_MISMATCH);
        return 1;
    }
    // A hello of up to 4096 bytes can convert to more than the buffer's first 2048 bytes.
    const int suites_max = 2 * (cipher_specs / 3);
    if (!ensure_message_buffer(s, 2 + SSL3_RANDOM_SIZE + 1 + 2 + suites_max + 2)) {
        SSL_error(F, ERR_R_BUF_LIB);
        return 1;
    }
    uint8_t* d = reinterpret_cast<uint8_t*>(s->init_buf->data);
    base::ByteWriter w(d, static_cast<size_t>(s->init_buf->max));
    // The version the client announced, which its pre-master secret will carry, whichever of SSLv3
    // and TLSv1 this server goes on with.
    w.put_u8(3);
    w.put_u8(p[4]);
    const int used = std::min(challenge, SSL3_RANDOM_SIZE);
    w.put_zeros(static_cast<size_t>(SSL3_RANDOM_SIZE - used));
    w.put_bytes(p + 11 + cipher_specs + session_id, static_cast<size_t>(used));
    w.put_u8(0);  // no session id
    const size_t suites_at = w.size();
    w.put_u16be(0);
    int suites = 0;
    // Only the SSLv3/TLS suites (first byte 0) carry over; a trailing partial spec is dropped.
    for (int i = 0; i + 3 <= cipher_specs; i += 3) {
        const uint8_t* spec = p + 11 + i;
        if (spec[0] != 0) continue;
        w.put_bytes(spec + 1, 2);
        suites += 2;
    }
    w.put_u8(1);  // one compression method:
    w.put_u8(0);  // null
    if (!w.ok()) {
        SSL_error(F, SSL_R_INTERNAL_ERROR);
        return 1;
    }
    base::store_be16(d + suites_at, static_cast<uint16_t>(suites));
    *length = static_cast<int>(w.size());
    return 0;
}

// Classifies the first seven bytes a client sent (state 0x2210); the connection's handshake type
// word receives the choice. -1 after an error.
int sniff_client_hello(SSL* s) {
    constexpr int F = SSL_F_SSL23_GET_CLIENT_HELLO;
    const uint8_t* p = s->packet;
    const uint32_t o = s->options;
    const bool v2_ok = !(o & SSL_OP_NO_SSLv2);
    const bool v3_ok = !(o & SSL_OP_NO_SSLv3);
    const bool tls_ok = !(o & SSL_OP_NO_TLSv1);
    if ((p[0] & 0x80) && p[2] == SSL2_MT_CLIENT_HELLO) {
        if (p[3] == 0 && p[4] == 2) {
            s->client_version = SSL2_VERSION;
            if (v2_ok) s->type = kChoiceSSLv2;
        } else if (p[3] == 3 && p[4] >= 1) {
            s->client_version = 0x301;
            if (tls_ok) s->type = kChoiceTLSv1FromV2Hello;
            else if (v3_ok) s->type = kChoiceSSLv3FromV2Hello;
            else if (v2_ok) s->type = kChoiceSSLv2;
        } else if (p[3] == 3 && p[4] == 0) {
            s->client_version = 0x300;
            if (v3_ok) s->type = kChoiceSSLv3FromV2Hello;
            else if (v2_ok) s->type = kChoiceSSLv2;
        }
        if (s->type == kChoiceSSLv3FromV2Hello || s->type == kChoiceTLSv1FromV2Hello)
            s->state = SSL23_ST_SR_CLNT_HELLO_B;
        else if (s->type == kChoiceSSLv2)
            s->state = SSL23_ST_SR_CLNT_HELLO_C;
        return 0;
    }
    if (p[0] == SSL3_RT_HANDSHAKE && p[1] == 3 && p[5] == SSL3_MT_CLIENT_HELLO) {
        // The record's version says nothing of what the client can do (clients send their first
        // flight as 3.0 records), and the hello's own version may lie in a later record: the
        // highest version this side allows takes the hello, and steps down to 3.0 once the hello
        // shows that the client offers nothing higher.
        if (tls_ok) s->type = kChoiceTLSv1;
        else if (v3_ok) s->type = kChoiceSSLv3;
        return 0;
    }
    const auto starts = [p](const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; };
    if (starts("GET ") || starts("POST ") || starts("HEAD ") || starts("PUT ")) {
        message_callback(s, SSL_CB_READ_ALERT, 0);
        SSL_error(F, SSL_R_HTTP_REQUEST);
        return -1;
    }
    if (starts("CONNECT")) {
        message_callback(s, SSL_CB_READ_ALERT, 0);
        SSL_error(F, SSL_R_HTTPS_PROXY_REQUEST);
        return -1;
    }
    return 0;
}

int SSL23_GET_CLIENT_HELLO(SSL* s) {
    constexpr int F = SSL_F_SSL23_GET_CLIENT_HELLO;
    bool asked_v2_only = false;
    int v2_chosen = 0;
    std::vector<uint8_t> kept;

    if (s->state == SSL23_ST_SR_CLNT_HELLO_A) {
        const int got = SSL23_READ_BYTES(s, kSniffLength);
        if (got != kSniffLength) return got;
        if (sniff_client_hello(s) < 0) return -1;
        asked_v2_only = s->client_version == SSL2_VERSION;
        if (s->type == kChoiceSSLv2) kept.assign(s->packet, s->packet + kSniffLength);
    }
    if (s->state == SSL23_ST_SR_CLNT_HELLO_B) {
        const int length = (s->packet[0] & 0x7F) << 8 | s->packet[1];
        if (length > kLargestV2Hello) {
            message_callback(s, SSL_CB_READ_ALERT, 0);
            SSL_error(F, SSL_R_RECORD_TOO_LARGE);
            return -1;
        }
        const int got = SSL23_READ_BYTES(s, length + 2);
        if (got <= 0) return got;
        if (length + 2 < 11) {
            SSL_error(F, SSL_R_RECORD_LENGTH_MISMATCH);
            return -1;
        }
        if (s->options & SSL_OP_V2_ONLY_WHEN_ALL_V2) SSL23_CHOOSE_V2_ONLY(s, &v2_chosen);
        if (v2_chosen) {
            kept.assign(s->packet, s->packet + length + 2);
        } else {
            int converted = 0;
            if (SSL23_CONVERT_V2_CLIENT_HELLO(s, &converted) != 0) return -1;
            s->s3->reuse_message = 1;
            s->s3->message_type = SSL3_MT_CLIENT_HELLO;
            s->s3->message_size = converted;
        }
        s->state = SSL23_ST_SR_CLNT_HELLO_C;
    }

    switch (s->type) {
        case kChoiceSSLv2: {
            if (kept.empty()) kept.assign(s->packet, s->packet + s->packet_length);
            const bool rollback = !((s->options & SSL_OP_NO_V2_ROLLBACK_CHECK) || v2_chosen || asked_v2_only);
            if (!hand_over_to_sslv2(s, SSLV2_SERVER_TABLE(), kept, F, rollback)) return -1;
            s->state = SSL2_ST_GET_CLIENT_HELLO_A;
            break;
        }
        case kChoiceSSLv3FromV2Hello:
        case kChoiceSSLv3:
        case kChoiceTLSv1FromV2Hello:
        case kChoiceTLSv1: {
            if (!SSL_INIT_WBIO_BUFFER(s, 1)) return -1;
            const bool from_wire = s->type == kChoiceSSLv3 || s->type == kChoiceTLSv1;
            put_back_for_sslv3(s, from_wire ? kSniffLength : 0);
            if (!from_wire) s->packet_length = 0;
            const bool tls = s->type == kChoiceTLSv1FromV2Hello || s->type == kChoiceTLSv1;
            s->version = tls ? 0x301 : 0x300;
            s->method = tls ? TLSV1_SERVER_TABLE() : SSLV3_SERVER_TABLE();
            s->state = SSL3_ST_SR_CLNT_HELLO_A;
            break;
        }
        default:
            message_callback(s, SSL_CB_WRITE_ALERT, 0);
            SSL_error(F, SSL_R_UNKNOWN_PROTOCOL);
            return -1;
    }
    s->handshake_func = SSL_SERVER_HANDSHAKE;
    s->init_num = 0;
    s->first_packet = 1;
    return SSL_SERVER_HANDSHAKE(s);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Method entry points

int SSL23_CONNECT(SSL* s) {
    PRNG_seed_from_system(PRNG_get_default(), 2);
    ERR_clear_queue();
    clear_system_error();
    SSL_INFO_CB cb = SSL_EFFECTIVE_INFO_CALLBACK(s);
    if (!in_handshake_state(s) || in_before_state(s)) SSL_CLEAR(s, 0);
    s->in_handshake++;

    int ret = -1;
    for (;;) {
        const int state = s->state;
        switch (s->state) {
            case SSL_ST_BEFORE:
            case SSL_ST_CONNECT:
            case SSL_ST_BEFORE_CONNECT:
            case SSL_ST_OK | SSL_ST_CONNECT:
                if (s->session) {
                    SSL_error(SSL_F_SSL23_CONNECT, SSL_R_SSL23_DOING_SESSION_ID_REUSE);
                    ret = -1;
                    goto end;
                }
                s->server = 0;
                if (cb) cb(s, SSL_CB_HANDSHAKE_START, 1);
                s->type = SSL_ST_CONNECT;
                if (!ensure_message_buffer(s, SSL3_HANDSHAKE_BUFFER_START) || !SSL3_SETUP_BUFFERS(s) ||
                    !SSL3_INIT_FINISHED_MAC(s)) {
                    ret = -1;
                    goto end;
                }
                s->init_num = 0;
                s->state = SSL23_ST_CW_CLNT_HELLO_A;
                SSL_CTX_STAT_ADD(&s->ctx->stats.sess_connect);
                break;

            case SSL23_ST_CW_CLNT_HELLO_A:
            case SSL23_ST_CW_CLNT_HELLO_B:
                s->shutdown = 0;
                ret = SSL23_CLIENT_HELLO(s);
                if (ret <= 0) goto end;
                s->state = SSL23_ST_CR_SRVR_HELLO_A;
                s->init_num = 0;
                break;

            case SSL23_ST_CR_SRVR_HELLO_A:
            case SSL23_ST_CR_SRVR_HELLO_B:
                ret = SSL23_GET_SERVER_HELLO(s);
                // From here on the chosen method reports its own progress.
                if (ret >= 0) cb = nullptr;
                goto end;

            default:
                SSL_error(SSL_F_SSL23_CONNECT, SSL_R_UNKNOWN_STATE);
                ret = -1;
                goto end;
        }
        if (s->debug) BIO_ctrl(s->wbio, BIO_CTRL_FLUSH, 0, nullptr);
        SSL_REPORT_STEP(s, cb, state, SSL_CB_CONNECT_LOOP);
    }
end:
    s->in_handshake--;
    if (cb) cb(s, SSL_CB_CONNECT_EXIT, ret);
    return ret;
}

int SSL23_ACCEPT(SSL* s) {
    const SSL_INFO_CB cb = SSL_HANDSHAKE_ENTER(s);

    int ret = -1;
    for (;;) {
        const int state = s->state;
        switch (s->state) {
            case SSL_ST_ACCEPT:
            case SSL_ST_OK | SSL_ST_ACCEPT:
            case SSL_ST_BEFORE:
            case SSL_ST_BEFORE_ACCEPT:
                s->server = 1;
                if (cb) cb(s, SSL_CB_HANDSHAKE_START, 1);
                s->type = kChoiceNone;
                if (!ensure_message_buffer(s, SSL3_HANDSHAKE_BUFFER_START) || !SSL3_SETUP_BUFFERS(s) ||
                    !SSL3_INIT_FINISHED_MAC(s)) {
                    ret = -1;
                    goto end;
                }
                s->init_num = 0;
                s->state = SSL23_ST_SR_CLNT_HELLO_A;
                SSL_CTX_STAT_ADD(&s->ctx->stats.sess_accept);
                break;

            case SSL23_ST_SR_CLNT_HELLO_A:
            case SSL23_ST_SR_CLNT_HELLO_B:
                s->shutdown = 0;
                ret = SSL23_GET_CLIENT_HELLO(s);
                if (ret >= 0) {
                    // The chosen method has taken over and reported its own end.
                    s->in_handshake--;
                    return ret;
                }
                goto end;

            default:
                SSL_error(SSL_F_SSL23_ACCEPT, SSL_R_UNKNOWN_STATE);
                ret = -1;
                goto end;
        }
        SSL_REPORT_STEP(s, cb, state, SSL_CB_ACCEPT_LOOP);
    }
end:
    if (cb) cb(s, SSL_CB_ACCEPT_EXIT, ret);
    s->in_handshake--;
    return ret;
}

namespace {

// Runs the negotiation before the first application read or write; 1 when the connection is
// ready for the method it switched to, else the result to return (error recorded under function).
int negotiate_first(SSL* s, int function) {
    clear_system_error();
    if (!in_handshake_state(s) || s->in_handshake) {
        SSL_UNDEFINED_FUNCTION(s);
        return -1;
    }
    if (!s->handshake_func) {
        SSL_error(function, SSL_R_SSL_MODE_NOT_SET);
        return -1;
    }
    const int n = s->handshake_func(s);
    if (n < 0) return n;
    if (n == 0) {
        SSL_error(function, SSL_R_SSL_HANDSHAKE_FAILURE);
        return -1;
    }
    return 1;
}

}  // namespace

int SSL23_READ(SSL* s, void* buffer, int length) {
    const int n = negotiate_first(s, SSL_F_SSL23_READ);
    return n <= 0 ? n : SSL_READ_DATA(s, buffer, length);
}

int SSL23_WRITE(SSL* s, const void* buffer, int length) {
    const int n = negotiate_first(s, SSL_F_SSL23_WRITE);
    return n <= 0 ? n : SSL_WRITE(s, buffer, length);
}
