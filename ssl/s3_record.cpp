// The SSLv3/TLSv1 record layer: reads whole records from the read BIO (with optional read-ahead),
// checks header, lengths, decryption and MAC, and hands the contents out by type; cuts outgoing data
// into records, protects them through the method's encryption table and writes them, keeping a
// partly written record for the retry; alerts and change cipher spec; the application-data entry
// points of the SSLv3 and TLSv1 methods.
//
// Every length taken from a header is checked against the limits before the body is read, and a
// record that fails decryption or padding is reported exactly like a MAC failure (bad_record_mac),
// after the MAC has been computed and compared in constant time all the same.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "common/bio/bio.h"
#include "common/evp/evp.h"
#include "common/mem/mem.h"
#include "common/sio/sio.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "ssl/ssl_err.h"

namespace {

constexpr int kMaxMac = 64;
constexpr int kInfoAlertRead = 0x4004;
constexpr int kInfoAlertWrite = 0x4008;
constexpr int kInfoClientStep = 0x1001;
constexpr int kInfoServerStep = 0x2001;
constexpr int kProgressBeforeDelivery = 4;
constexpr int kProgressAfterWrite = 8;

int extra_allowance(const SSL* ssl) { return (ssl->options & SSL_OP_LARGE_RECORDS) ? SSL3_RT_MAX_EXTRA : 0; }
bool in_init(const SSL* ssl) { return (ssl->state & SSL_ST_INIT) != 0; }
void clear_system_error() { SIO_set_last_error(0); }

const SSL_ENC_TABLE* enc_table(const SSL* ssl) { return ssl->method->enc; }

// A direction is clear (no MAC, no cipher) while the session or either context is missing.
bool read_side_clear(const SSL* ssl) { return !ssl->session || !ssl->read_state.mac || !ssl->read_state.cipher; }
bool write_side_clear(const SSL* ssl) { return !ssl->session || !ssl->write_state.mac || !ssl->write_state.cipher; }

// Tells the information and message callbacks about an alert read or written.
void report_alert(SSL* ssl, int where, int level, int description) {
    const int value = level << 8 | description;
    if (SSL_INFO_CB cb = SSL_EFFECTIVE_INFO_CALLBACK(ssl)) cb(ssl, where, value);
    void* argument = nullptr;
    if (SSL_MSG_CB cb = SSL_EFFECTIVE_MSG_CALLBACK(ssl, &argument)) cb(ssl, where, value, argument);
}

// Calls the information callback as if the handshake state read `shown`.
void report_step(SSL* ssl, int shown, int where) {
    SSL_INFO_CB cb = SSL_EFFECTIVE_INFO_CALLBACK(ssl);
    if (!cb) return;
    const int32_t saved = ssl->state;
    ssl->state = shown;
    cb(ssl, where, 1);
    ssl->state = saved;
}

void report_write_progress(SSL* ssl, int code) {
    void* argument = nullptr;
    if (SSL_WRITE_PROGRESS_CB cb = SSL_EFFECTIVE_WRITE_PROGRESS_CALLBACK(ssl, &argument)) cb(ssl, code, argument);
}

// Runs the handshake function before data moves, when a handshake is due and not already running.
// 1 to go on, else the result to return.
int run_handshake(SSL* ssl, int function) {
    if (!ssl->handshake_func) {
        SSL_error(function, SSL_R_SSL_MODE_NOT_SET);
        return -1;
    }
    const int i = ssl->handshake_func(ssl);
    if (i < 0) return i;
    if (i == 0) {
        SSL_error(function, SSL_R_SSL_HANDSHAKE_FAILURE);
        return -1;
    }
    return 1;
}

int run_pending_handshake(SSL* ssl, int function) {
    return !in_init(ssl) || ssl->in_handshake ? 1 : run_handshake(ssl, function);
}

// Sends a fatal alert and records the reason; the failure result of the record layer.
int fail_with_alert(SSL* ssl, int function, int reason, int alert) {
    SSL_error(function, reason);
    SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL, alert);
    return -1;
}

int write_fragment_limit(const SSL* ssl) {
    const int n = ssl->write_buffer_len;
    return n <= 0 || n > SSL3_RT_MAX_PLAIN_LENGTH ? SSL3_RT_MAX_PLAIN_LENGTH : n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

int SSL3_GROW_READ_BUFFER(SSL* ssl, int size) {
    SSL3_BUFFER& rb = ssl->s3->rbuf;
    if (size <= 0) size = SSL3_RT_MAX_PACKET_SIZE;
    if (rb.buf && rb.len >= size) return 1;
    const ptrdiff_t packet_at = rb.buf && ssl->packet ? ssl->packet - rb.buf : 0;
    auto* p = static_cast<uint8_t*>(MEM_realloc_clean(rb.buf, size_t(size), rb.buf ? size_t(rb.len) : 0));
    if (!p) return 0;
    if (!rb.buf) std::memset(p, 0, size_t(size));
    rb.buf = p;
    rb.len = size;
    ssl->packet = p + packet_at;
    return 1;
}

int SSL3_READ_N(SSL* ssl, int n, int max, int extend) {
    if (n <= 0) return n;
    SSL3_BUFFER& rb = ssl->s3->rbuf;
    if (!rb.buf && !SSL3_SETUP_BUFFERS(ssl)) return -1;
    int left = rb.left;
    if (!extend) {
        if (left == 0) rb.offset = 0;
        ssl->packet = rb.buf + rb.offset;
        ssl->packet_length = 0;
    }
    if (left >= n) {
        ssl->packet_length += uint32_t(n);
        rb.left = left - n;
        rb.offset += n;
        return n;
    }
    // Not enough buffered: move the packet and what follows it to the front, then read the rest.
    const int packet_length = int(ssl->packet_length);
    if (ssl->packet != rb.buf) {
        std::memmove(rb.buf, ssl->packet, size_t(packet_length + left));
        ssl->packet = rb.buf;
    }
    rb.offset = packet_length;
    if (packet_length + n > rb.len) {
        SSL_error(SSL_F_SSL3_READ_N, SSL_R_INTERNAL_ERROR);
        return -1;
    }
    const int room = rb.len - packet_length;
    const int limit = ssl->read_ahead ? std::max(n, std::min(max, room)) : n;
    int have = left;
    while (have < n) {
        if (!ssl->rbio) {
            SSL_error(SSL_F_SSL3_READ_N, SSL_R_READ_BIO_NOT_SET);
            return -1;
        }
        clear_system_error();
        ssl->rwstate = SSL_READING;
        const int i = BIO_read(ssl->rbio, rb.buf + packet_length + have, limit - have);
        if (i <= 0) {
            rb.left = have;
            return i;
        }
        have += i;
    }
    rb.offset = packet_length + n;
    rb.left = have - n;
    ssl->packet_length += uint32_t(n);
    ssl->rwstate = SSL_NOTHING;
    return n;
}

int SSL3_GET_RECORD(SSL* ssl) {
    SSL3_CONN_STATE* st = ssl->s3;
    SSL3_RECORD* rr = &st->rrec;
    const int extra = extra_allowance(ssl);
    constexpr int F = SSL_F_SSL3_GET_RECORD;
    for (;;) {
        // The header is checked once, when it is read; a call that comes back for the rest of the
        // body finds it in the packet.
        if (ssl->rstate != SSL_ST_READ_BODY || ssl->packet_length < uint32_t(SSL3_RT_HEADER_LENGTH)) {
            const int n = SSL3_READ_N(ssl, SSL3_RT_HEADER_LENGTH, SSL3_RT_MAX_PACKET_SIZE, 0);
            if (n <= 0) return n;
            ssl->rstate = SSL_ST_READ_BODY;
            const int version = base::load_be16(ssl->packet + 1);
            // A server takes the client's records under any 3.x version until its hello has chosen
            // one (which clears the flag): clients send their first flight as 3.0 records, and a long
            // client hello comes in several of them. A client takes the first record of the server
            // under any version.
            const bool version_open = ssl->first_packet && ssl->server;
            if (ssl->first_packet) {
                if (!ssl->server) ssl->first_packet = 0;
            } else if (version != ssl->version) {
                ssl->version = version;  // the alert goes out under the peer's version
                return fail_with_alert(ssl, F, SSL_R_WRONG_VERSION_NUMBER, SSL3_AD_PROTOCOL_VERSION);
            }
            if ((version >> 8) != 3 ||
                ((version & 0xff) == 0 && (ssl->options & SSL_OP_NO_SSLv3) && !version_open)) {
                SSL_error(F, SSL_R_WRONG_VERSION_NUMBER);
                return -1;
            }
        }
        const int type = ssl->packet[0];
        const int length = base::load_be16(ssl->packet + 3);
        if (length > SSL3_RT_MAX_ENCRYPTED_LENGTH + extra)
            return fail_with_alert(ssl, F, SSL_R_PACKET_LENGTH_TOO_LONG, SSL3_AD_RECORD_OVERFLOW);
        if (length > st->rbuf.len - SSL3_RT_HEADER_LENGTH &&
            !SSL3_GROW_READ_BUFFER(ssl, length + SSL3_RT_HEADER_LENGTH))
            return fail_with_alert(ssl, F, ERR_R_MALLOC_FAILURE, SSL3_AD_INTERNAL_ERROR);

        // The body, behind the header (a packet put back by the version negotiation may already
        // hold part of it).
        const int have = int(ssl->packet_length) - SSL3_RT_HEADER_LENGTH;
        if (have < length) {
            const int n = SSL3_READ_N(ssl, length - have, length - have, 1);
            if (n <= 0) return n;
        }
        ssl->rstate = SSL_ST_READ_HEADER;
        rr->type = type;
        rr->length = length;
        rr->input = ssl->packet + SSL3_RT_HEADER_LENGTH;
        rr->data = rr->input;

        // Decrypt; a failure (bad padding, not whole blocks) is only remembered here.
        const int received = rr->length;
        rr->received = received;
        const int decrypted = enc_table(ssl)->enc(ssl, 0);
        if (!read_side_clear(ssl)) {
            const int mac_size = ssl->read_state.mac_size;
            const int min_padding = ssl->read_state.cipher->cipher &&
                                            ssl->read_state.cipher->cipher->block_size > 1 ? 1 : 0;
            // Judged on the received length (public), so that no limit tells the padding apart.
            if (received - min_padding > SSL3_RT_MAX_COMPRESSED_LENGTH + extra + mac_size)
                return fail_with_alert(ssl, F, SSL_R_PRE_MAC_LENGTH_TOO_LONG, SSL3_AD_RECORD_OVERFLOW);
            if (rr->length < mac_size) {
                if (decrypted) return fail_with_alert(ssl, F, SSL_R_LENGTH_TOO_SHORT, SSL3_AD_DECODE_ERROR);
                return fail_with_alert(ssl, F, SSL_R_BAD_MAC_DECODE, SSL3_AD_BAD_RECORD_MAC);
            }
            rr->length -= mac_size;
            // Both MACs are found without regard to where the padding put them (constant time).
            uint8_t md[kMaxMac];
            uint8_t sent[kMaxMac] = {};
            const int i = enc_table(ssl)->mac(ssl, md, 0);
            SSL3_RECEIVED_MAC(ssl, sent);
            const bool mac_ok = i == mac_size && base::ct_equal(md, sent, size_t(mac_size));
            base::secure_wipe(md, sizeof md);
            base::secure_wipe(sent, sizeof sent);
            if (!(int(mac_ok) & decrypted))
                return fail_with_alert(ssl, F, SSL_R_BAD_MAC_DECODE, SSL3_AD_BAD_RECORD_MAC);
        } else if (!decrypted) {
            return fail_with_alert(ssl, F, SSL_R_BAD_MAC_DECODE, SSL3_AD_BAD_RECORD_MAC);
        }
        if (rr->length > SSL3_RT_MAX_PLAIN_LENGTH + extra)
            return fail_with_alert(ssl, F, SSL_R_DATA_LENGTH_TOO_LONG, SSL3_AD_RECORD_OVERFLOW);
        rr->off = 0;
        ssl->packet_length = 0;
        if (rr->length != 0) return 1;
        // An empty record: read the next one.
    }
}

int SSL3_DO_CHANGE_CIPHER_SPEC(SSL* ssl) {
    SSL3_CONN_STATE* st = ssl->s3;
    const SSL_ENC_TABLE* enc = enc_table(ssl);
    if (ssl->server) report_step(ssl, SSL3_ST_SR_CHANGE, kInfoServerStep);
    else report_step(ssl, SSL3_ST_CR_CHANGE, kInfoClientStep);
    if (!st->key_block) {
        if (!ssl->session) return 0;
        ssl->session->cipher = st->new_cipher;
        if (!enc->setup_key_block(ssl)) return 0;
    }
    if (!enc->change_cipher_state(ssl, ssl->server ? SSL3_CHANGE_CIPHER_SERVER_READ : SSL3_CHANGE_CIPHER_CLIENT_READ))
        return 0;
    const bool expect_server = (ssl->state & SSL_ST_CONNECT) || (st->flags & SSL3_FLAGS_DELAY_CLIENT_FINISHED);
    const char* label = expect_server ? enc->server_finished_label : enc->client_finished_label;
    const int label_length =
        expect_server ? enc->server_finished_label_length : enc->client_finished_label_length;
    return enc->final_finish_mac(ssl, st->finish_dgst1, st->finish_dgst2, label, label_length, st->peer_finish_md) > 0
               ? 1
               : 0;
}

int SSL3_READ_BYTES(SSL* ssl, int type, uint8_t* buffer, int length) {
    SSL3_CONN_STATE* st = ssl->s3;
    constexpr int F = SSL_F_SSL3_READ_BYTES;
    if (!st->rbuf.buf && !SSL3_SETUP_BUFFERS(ssl)) return -1;
    const int pending = run_pending_handshake(ssl, F);
    if (pending <= 0) return pending;

    for (;;) {
        ssl->rwstate = SSL_NOTHING;
        SSL3_RECORD* rr = &st->rrec;
        if (rr->length == 0 || ssl->rstate == SSL_ST_READ_BODY) {
            const int r = SSL3_GET_RECORD(ssl);
            if (r <= 0) return r;
        }
        const uint8_t* data = rr->data + rr->off;

        if ((st->change_cipher_spec && rr->type != SSL3_RT_HANDSHAKE) ||
            ((st->flags & SSL3_FLAGS_DELAY_CLIENT_FINISHED) && rr->type != SSL3_RT_CHANGE_CIPHER_SPEC))
            return fail_with_alert(ssl, F, SSL_R_DATA_BETWEEN_CCS_AND_FINISHED, SSL3_AD_UNEXPECTED_MESSAGE);

        if (ssl->shutdown & SSL_RECEIVED_SHUTDOWN) {
            rr->length = 0;
            return 0;
        }

        // A hello request after a completed handshake (only a server sends one). Inside a handshake
        // the record may be a later fragment of a message whose next byte happens to be 0, so it
        // goes to the handshake.
        if (!ssl->server && rr->type == SSL3_RT_HANDSHAKE && rr->length > 0 && data[0] == SSL3_MT_HELLO_REQUEST &&
            ssl->session && ssl->session->cipher && !ssl->in_handshake) {
            if (rr->length != SSL3_HM_HEADER_LENGTH || data[1] != 0 || data[2] != 0 || data[3] != 0)
                return fail_with_alert(ssl, F, SSL_R_BAD_CLIENT_REQUEST, SSL3_AD_DECODE_ERROR);
            rr->length = 0;
            report_step(ssl, SSL3_ST_CR_HELLO_REQUEST_SEEN, kInfoClientStep);
            if (ssl->state == SSL_ST_OK && !st->renegotiate && ssl->handshake_func &&
                SSL3_REQUEST_RENEGOTIATION(ssl) && SSL3_START_RENEGOTIATION(ssl)) {
                const int i = run_handshake(ssl, F);
                if (i <= 0) return i;
            }
            continue;
        }

        // Data of the requested type.
        if (rr->type == type && !(ssl->shutdown & SSL_SENT_SHUTDOWN)) {
            if (type == SSL3_RT_APPLICATION_DATA && in_init(ssl) && !ssl->read_state.cipher)
                return fail_with_alert(ssl, F, SSL_R_APP_DATA_IN_HANDSHAKE, SSL3_AD_UNEXPECTED_MESSAGE);
            if (type == SSL3_RT_APPLICATION_DATA) report_write_progress(ssl, kProgressBeforeDelivery);
            if (length <= 0) return length;
            const int n = std::min(length, rr->length);
            std::memcpy(buffer, data, size_t(n));
            rr->length -= n;
            rr->off += n;
            if (rr->length == 0) {
                ssl->rstate = SSL_ST_READ_HEADER;
                rr->off = 0;
            }
            if (type == SSL3_RT_HANDSHAKE) SSL3_UPDATE_HANDSHAKE_DIGESTS(ssl, buffer, n);
            return n;
        }

        if (rr->type == SSL3_RT_ALERT) {
            if (rr->length != 2 || rr->off != 0)
                return fail_with_alert(ssl, F, SSL_R_BAD_ALERT_RECORD, SSL3_AD_DECODE_ERROR);
            const int level = data[0];
            const int description = data[1];
            rr->length = 0;
            report_alert(ssl, kInfoAlertRead, level, description);
            if (level == SSL3_AL_WARNING) {
                st->warn_alert = description;
                if (description == SSL3_AD_CLOSE_NOTIFY) {
                    ssl->shutdown |= SSL_RECEIVED_SHUTDOWN;
                    return 0;
                }
                continue;
            }
            if (level == SSL3_AL_FATAL) {
                ssl->rwstate = SSL_NOTHING;
                st->fatal_alert = description;
                SSL_error(F, SSL_R_ALERT_BASE + description);
                char number[16];
                std::snprintf(number, sizeof number, "%d", description);
                ERR_add_error_text({"SSL alert number ", number});
                ssl->shutdown |= SSL_RECEIVED_SHUTDOWN;
                SSL_uncache_session(ssl);
                return 0;
            }
            return fail_with_alert(ssl, F, SSL_R_UNKNOWN_ALERT_TYPE, SSL3_AD_ILLEGAL_PARAMETER);
        }

        if (ssl->shutdown & SSL_SENT_SHUTDOWN) {
            rr->length = 0;
            return 0;
        }

        if (rr->type == SSL3_RT_CHANGE_CIPHER_SPEC) {
            if (!(st->flags & SSL3_FLAGS_CCS_OK) || rr->length != 1 || rr->off != 0 || data[0] != 1)
                return fail_with_alert(ssl, F, SSL_R_BAD_CHANGE_CIPHER_SPEC, SSL3_AD_ILLEGAL_PARAMETER);
            rr->length = 0;
            st->change_cipher_spec = 1;
            st->flags &= ~SSL3_FLAGS_CCS_OK;
            if (!SSL3_DO_CHANGE_CIPHER_SPEC(ssl)) return -1;
            if (ssl->state == SSL_ST_OK && (st->flags & SSL3_FLAGS_DELAY_CLIENT_FINISHED)) {
                st->flags &= ~SSL3_FLAGS_DELAY_CLIENT_FINISHED;
                ssl->state = SSL3_ST_CR_FINISHED_A;
            }
            continue;
        }

        // A handshake record outside the handshake: the peer asks for a new handshake (refused while
        // renegotiation is forbidden), or a handshake that ended early goes on. Of a client only a
        // hello asks for a new handshake; any other message there is out of place.
        if (rr->type == SSL3_RT_HANDSHAKE && !ssl->in_handshake) {
            const bool established = ssl->state == SSL_ST_OK;
            const bool forbidden = (st->flags & SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS) != 0;
            if (established && ssl->server && data[0] != SSL3_MT_CLIENT_HELLO)
                return fail_with_alert(ssl, F, SSL_R_UNEXPECTED_MESSAGE, SSL3_AD_UNEXPECTED_MESSAGE);
            if (established && forbidden) {
                if (ssl->server && ssl->version == 0x301) {
                    // Refuse with a warning and drop what the client sent.
                    rr->length = 0;
                    SSL3_SEND_ALERT(ssl, SSL3_AL_WARNING, SSL3_AD_NO_RENEGOTIATION);
                    continue;
                }
                return fail_with_alert(ssl, F, SSL_R_UNEXPECTED_RECORD, SSL3_AD_UNEXPECTED_MESSAGE);
            }
            if (established) {
                ssl->state = ssl->server ? SSL_ST_ACCEPT : SSL_ST_CONNECT;
                ssl->new_session = 1;
            }
            const int i = run_handshake(ssl, F);
            if (i <= 0) return i;
            ssl->rwstate = SSL_READING;
            BIO_clear_retry_flags(ssl->rbio);
            BIO_set_read_retry(ssl->rbio);
            return -1;
        }

        switch (rr->type) {
        case SSL3_RT_APPLICATION_DATA: {
            const int s = ssl->state;
            const bool client_window = (s & SSL_ST_CONNECT) && s >= SSL3_ST_CW_CLNT_HELLO_A && s <= SSL3_ST_CR_SRVR_HELLO_A;
            const bool server_window = (s & SSL_ST_ACCEPT) && s >= SSL3_ST_SR_CLNT_HELLO_A && s <= SSL3_ST_SW_HELLO_REQ_A;
            if (st->in_read_app_data && st->total_renegotiations != 0 && (client_window || server_window)) {
                st->in_read_app_data = 2;
                return -1;
            }
            break;
        }
        case SSL3_RT_CHANGE_CIPHER_SPEC:
        case SSL3_RT_ALERT:
        case SSL3_RT_HANDSHAKE:
            break;
        default:
            if (ssl->version == 0x301) {  // TLS drops records of unknown types
                rr->length = 0;
                continue;
            }
            break;
        }
        return fail_with_alert(ssl, F, SSL_R_UNEXPECTED_RECORD, SSL3_AD_UNEXPECTED_MESSAGE);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

int SSL3_WRITE_PENDING(SSL* ssl, int type, const uint8_t* buffer, int length) {
    SSL3_CONN_STATE* st = ssl->s3;
    SSL3_BUFFER& wb = st->wbuf;
    if (st->wpend_tot > length || st->wpend_buf != buffer || st->wpend_type != type) {
        SSL_error(SSL_F_SSL3_WRITE_PENDING, SSL_R_BAD_WRITE_RETRY);
        return -1;
    }
    for (;;) {
        clear_system_error();
        if (!ssl->wbio) {
            SSL_error(SSL_F_SSL3_WRITE_PENDING, SSL_R_BIO_NOT_SET);
            return -1;
        }
        ssl->rwstate = SSL_WRITING;
        const int i = BIO_write(ssl->wbio, wb.buf + wb.offset, wb.left);
        if (i == wb.left) {
            wb.left = 0;
            wb.offset += i;
            ssl->rwstate = SSL_NOTHING;
            return st->wpend_ret;
        }
        if (i <= 0) return i;
        wb.offset += i;
        wb.left -= i;
    }
}

int DO_SSL3_WRITE(SSL* ssl, int type, const uint8_t* buffer, int length) {
    SSL3_CONN_STATE* st = ssl->s3;
    SSL3_BUFFER& wb = st->wbuf;
    if (wb.left != 0) return SSL3_WRITE_PENDING(ssl, type, buffer, length);
    if (st->alert_dispatch) {
        const int i = SSL3_DISPATCH_ALERT(ssl);
        if (i <= 0) return i;
    }
    if (length == 0) return 0;
    if (!wb.buf && !SSL3_SETUP_BUFFERS(ssl)) return -1;

    const bool clear = write_side_clear(ssl);
    const int mac_size = clear ? 0 : ssl->write_state.mac_size;
    // Room for header, data, MAC and at most one block of padding.
    if (length < 0 || SSL3_RT_HEADER_LENGTH + length + mac_size + int(EVP_MAX_BLOCK_LENGTH) > wb.len) {
        SSL_error(SSL_F_DO_SSL3_WRITE, SSL_R_INTERNAL_ERROR);
        return -1;
    }
    uint8_t* p = wb.buf;
    SSL3_RECORD* wr = &st->wrec;
    p[0] = uint8_t(type);
    base::store_be16(p + 1, uint16_t(ssl->version));
    wr->type = type;
    wr->data = p + SSL3_RT_HEADER_LENGTH;
    wr->input = wr->data;
    wr->length = length;
    std::memcpy(wr->data, buffer, size_t(length));
    if (!clear) {
        const int i = enc_table(ssl)->mac(ssl, wr->data + wr->length, 1);
        if (i <= 0) return -1;
        wr->length += i;
    }
    wr->input = wr->data;
    if (!enc_table(ssl)->enc(ssl, 1)) {  // a record that could not be encrypted is never sent
        SSL_error(SSL_F_DO_SSL3_WRITE, SSL_R_INTERNAL_ERROR);
        return -1;
    }
    base::store_be16(p + 3, uint16_t(wr->length));
    wb.left = wr->length + SSL3_RT_HEADER_LENGTH;
    wb.offset = 0;
    st->wpend_tot = length;
    st->wpend_buf = buffer;
    st->wpend_type = type;
    st->wpend_ret = length;
    return SSL3_WRITE_PENDING(ssl, type, buffer, length);
}

int SSL3_WRITE_BYTES(SSL* ssl, int type, const void* buffer, int length) {
    SSL3_CONN_STATE* st = ssl->s3;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    ssl->rwstate = SSL_NOTHING;
    int total = st->wnum;
    st->wnum = 0;
    const int pending = run_pending_handshake(ssl, SSL_F_SSL3_WRITE_BYTES);
    if (pending <= 0) {
        st->wnum = total;
        return pending;
    }
    if (length < total) {  // a retry must repeat the interrupted call
        SSL_error(SSL_F_SSL3_WRITE_BYTES, SSL_R_BAD_WRITE_RETRY);
        return -1;
    }
    int left = length - total;
    for (;;) {
        const int n = std::min(left, write_fragment_limit(ssl));
        const int i = DO_SSL3_WRITE(ssl, type, bytes + total, n);
        if (!ssl->in_handshake) report_write_progress(ssl, kProgressAfterWrite);
        if (i <= 0) {
            st->wnum = total;
            return i;
        }
        if (type == SSL3_RT_HANDSHAKE) SSL3_UPDATE_HANDSHAKE_DIGESTS(ssl, bytes + total, i);
        if (i == left) return total + i;
        left -= i;
        total += i;
    }
}

// ---------------------------------------------------------------------------------------------
// Alerts

int SSL3_SEND_ALERT(SSL* ssl, int level, int description) {
    SSL3_CONN_STATE* st = ssl->s3;
    const SSL_ENC_TABLE* enc = enc_table(ssl);
    int (*map)(int) = enc && enc->alert_value ? enc->alert_value
                                              : (ssl->version == 0x300 ? SSL3_ALERT_CODE : TLS1_ALERT_CODE);
    description = map(description);
    if (description < 0) return 1;
    if (level == SSL3_AL_FATAL) SSL_uncache_session(ssl);
    st->alert_dispatch = 1;
    st->send_alert[0] = uint8_t(level);
    st->send_alert[1] = uint8_t(description);
    if (st->wbuf.left == 0) return SSL3_DISPATCH_ALERT(ssl);
    return -1;
}

int SSL3_DISPATCH_ALERT(SSL* ssl) {
    SSL3_CONN_STATE* st = ssl->s3;
    st->alert_dispatch = 0;
    const int i = DO_SSL3_WRITE(ssl, SSL3_RT_ALERT, st->send_alert, 2);
    if (i <= 0) {
        st->alert_dispatch = 1;
        return i;
    }
    if (st->send_alert[0] == SSL3_AL_FATAL && ssl->wbio) BIO_ctrl(ssl->wbio, BIO_CTRL_FLUSH, 0, nullptr);
    if (ssl->debug && ssl->wbio) {
        ssl->rwstate = SSL_WRITING;
        if (BIO_ctrl(ssl->wbio, BIO_CTRL_FLUSH, 0, nullptr) <= 0) {
            if (BIO_retry_write_flag(ssl->wbio) > 0) st->alert_dispatch = 1;
            return -1;
        }
        ssl->rwstate = SSL_NOTHING;
    }
    report_alert(ssl, kInfoAlertWrite, st->send_alert[0], st->send_alert[1]);
    return i;
}

// ---------------------------------------------------------------------------------------------
// Application data

int SSL3_READ_DATA(SSL* ssl, void* buffer, int length) {
    SSL3_CONN_STATE* st = ssl->s3;
    auto* out = static_cast<uint8_t*>(buffer);
    clear_system_error();
    SSL3_START_RENEGOTIATION(ssl);
    st->in_read_app_data = 1;
    int ret = SSL3_READ_BYTES(ssl, SSL3_RT_APPLICATION_DATA, out, length);
    if (ret == -1 && st->in_read_app_data == 2) {
        ERR_take_error();
        st->in_read_app_data = 0;
        ssl->in_handshake++;
        ret = SSL3_READ_BYTES(ssl, SSL3_RT_APPLICATION_DATA, out, length);
        ssl->in_handshake--;
    } else {
        st->in_read_app_data = 0;
    }
    return ret;
}

int SSL3_PEEK_DATA(SSL* ssl, void* buffer, int length) {
    SSL3_RECORD* rr = &ssl->s3->rrec;
    auto* out = static_cast<uint8_t*>(buffer);
    if (length <= 0) return 0;
    if (rr->length == 0 || rr->type != SSL3_RT_APPLICATION_DATA || ssl->rstate == SSL_ST_READ_BODY) {
        const int n = SSL3_READ_DATA(ssl, out, 1);
        if (n <= 0) return n;
        // Put the byte back in front of what is left of the record.
        if (rr->length == 0) {
            rr->data[0] = out[0];
            rr->off = 0;
        } else {
            rr->off--;
        }
        rr->length++;
    }
    const int n = std::min(length, rr->length);
    std::memcpy(out, rr->data + rr->off, size_t(n));
    return n;
}

int SSL3_WRITE_DATA(SSL* ssl, const void* buffer, int length) {
    SSL3_CONN_STATE* st = ssl->s3;
    clear_system_error();
    SSL3_START_RENEGOTIATION(ssl);
    if ((st->flags & SSL3_FLAGS_POP_BUFFER) && ssl->bbio && ssl->wbio == ssl->bbio) {
        // The client's last flight is still buffered: write the data behind it, then flush both.
        if (st->delay_buf_pop_ret == 0) {
            const int r = SSL3_WRITE_BYTES(ssl, SSL3_RT_APPLICATION_DATA, buffer, length);
            if (r <= 0) return r;
            st->delay_buf_pop_ret = r;
        }
        ssl->rwstate = SSL_WRITING;
        const int32_t f = BIO_ctrl(ssl->wbio, BIO_CTRL_FLUSH, 0, nullptr);
        if (f <= 0) return int(f);
        ssl->rwstate = SSL_NOTHING;
        SSL_DROP_WRITE_BUFFERING(ssl);
        st->flags &= ~SSL3_FLAGS_POP_BUFFER;
        const int r = st->delay_buf_pop_ret;
        st->delay_buf_pop_ret = 0;
        return r;
    }
    return SSL3_WRITE_BYTES(ssl, SSL3_RT_APPLICATION_DATA, buffer, length);
}

int SSL3_PENDING_BYTES(const SSL* ssl) {
    if (!ssl->s3 || ssl->rstate == SSL_ST_READ_BODY) return 0;
    return ssl->s3->rrec.length;
}
