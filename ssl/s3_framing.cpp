// Handshake message framing of the SSLv3/TLSv1 handshakes: the record buffers, reading one whole
// message (type, 24-bit length, body) into the handshake message buffer across records and retries,
// writing the message held there, change cipher spec, Finished and the certificate-chain message.
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "common/buffer/buf_mem.h"
#include "common/mem/mem.h"
#include "common/stack/ptr_stack.h"
#include "crypto/sslcert/sslcert.h"
#include "crypto/x509/x509_store.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "ssl/ssl_err.h"

namespace {

constexpr int kFinishedMaxLength = 64;
constexpr int kCertListHeader = 7;  // message header and the 3-byte list length
// Each lookup adds at most one certificate, so the walk in SSL3_OUTPUT_CERT_CHAIN yields at most
// 17: the one passed in and 16 issuers.
constexpr int kMaxChainLookups = 16;  // issuers looked up in the store; a cycle there ends here

// Every caller returns the -1 at once. Inside SSL3_GET_MESSAGE, *ok is still 0 then, which is how
// its own callers tell the failure from a length.
int fail_message(SSL* ssl, int function, int reason, int alert) {
    SSL_error(function, reason);
    SSL3_SEND_ALERT(ssl, SSL3_AL_FATAL, alert);
    return -1;
}

// Appends one certificate (3-byte length and DER) at *length; false when the buffer cannot grow.
bool append_certificate(BUF_MEM* buf, int* length, X509* x) {
    // The call with a null output only measures the encoding; the second call below writes it.
    const int32_t n = SSLCERT_TO_BINARY(x, nullptr);
    // Keeps the 24-bit length fields from overflowing: *length + n stays within 0xFFFFFF, so the
    // new total less the 4-byte header is at most 0xFFFFFE.
    if (n <= 0 || n > 0xFFFFFF - *length) return false;
    if (!BUF_MEM_grow(buf, *length + 3 + n)) return false;
    // The address is taken after the growth, because growing may move the buffer.
    auto* p = reinterpret_cast<uint8_t*>(buf->data) + *length;
    base::ByteWriter w(p, 3);
    w.put_uint_be(3, uint32_t(n));
    uint8_t* cursor = p + 3;
    // Both encodings must agree in size. *length advances only after that, so a failed certificate
    // is not counted.
    if (SSLCERT_TO_BINARY(x, &cursor) != n) return false;
    *length += 3 + n;
    return true;
}

bool append_list(BUF_MEM* buf, int* length, PTR_STACK* list) {
    for (int i = 0; i < PTR_STACK_count(list); ++i)
        if (!append_certificate(buf, length, static_cast<X509*>(PTR_STACK_value(list, i)))) return false;
    return true;
}

}  // namespace

// Can be called again at any time: a buffer that already exists is kept, and only a missing one is
// allocated.
int SSL3_SETUP_BUFFERS(SSL* ssl) {
    SSL3_CONN_STATE* st = ssl->s3;
    if (!st->rbuf.buf && !SSL3_GROW_READ_BUFFER(ssl, ssl->read_buffer_len)) {
        SSL_error(SSL_F_SSL3_SETUP_BUFFERS, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (!st->wbuf.buf) {
        // An unusable size is replaced in the connection itself, so later readers of
        // write_buffer_len see the size really allocated for.
        if (ssl->write_buffer_len <= 0 || ssl->write_buffer_len > SSL3_RT_MAX_PLAIN_LENGTH)
            ssl->write_buffer_len = SSL3_RT_MAX_PLAIN_LENGTH;
        // The slack holds what a record needs besides its data; DO_SSL3_WRITE checks header, data,
        // MAC and padding against this total.
        const int size = ssl->write_buffer_len + SSL3_WRITE_BUFFER_SLACK;
        auto* p = static_cast<uint8_t*>(MEM_alloc(size_t(size)));
        if (!p) {
            SSL_error(SSL_F_SSL3_SETUP_BUFFERS, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        std::memset(p, 0, size_t(size));
        st->wbuf.buf = p;
        st->wbuf.len = size;
    }
    ssl->packet = st->rbuf.buf;
    return 1;
}

// Resumable in two stages: first_state collects the header, next_state the body, and init_num
// counts the bytes of the current stage between calls. It must be 0 on first entry. Callers must
// test *ok, not the result, because a message with an empty body succeeds with 0.
int32_t SSL3_GET_MESSAGE(SSL* ssl, int first_state, int next_state, int expected_type, int32_t max_length, int* ok) {
    SSL3_CONN_STATE* st = ssl->s3;
    constexpr int F = SSL_F_SSL3_GET_MESSAGE;
    *ok = 0;
    // The message read last is handed out a second time, its body still at offset 0 of init_buf.
    // The flag is cleared first, so this happens once; max_length is not applied again.
    if (st->reuse_message) {
        st->reuse_message = 0;
        if (expected_type >= 0 && st->message_type != expected_type)
            return fail_message(ssl, F, SSL_R_UNEXPECTED_MESSAGE, SSL3_AD_UNEXPECTED_MESSAGE);
        *ok = 1;
        return st->message_size;
    }
    if (!ssl->init_buf || ssl->init_buf->max < SSL3_HM_HEADER_LENGTH) {
        SSL_error(F, SSL_R_INTERNAL_ERROR);
        return -1;
    }
    if (ssl->state == first_state) {
        // A record may end inside the header. On a stop the state stays at first_state, and the
        // next call goes on behind the bytes already held.
        while (ssl->init_num < SSL3_HM_HEADER_LENGTH) {
            auto* p = reinterpret_cast<uint8_t*>(ssl->init_buf->data);
            const int i = SSL3_READ_BYTES(ssl, SSL3_RT_HANDSHAKE, p + ssl->init_num,
                                          SSL3_HM_HEADER_LENGTH - ssl->init_num);
            if (i <= 0) {
                ssl->rwstate = SSL_READING;
                return i;
            }
            ssl->init_num += i;
        }
        const auto* h = reinterpret_cast<const uint8_t*>(ssl->init_buf->data);
        if (expected_type >= 0 && h[0] != expected_type)
            return fail_message(ssl, F, SSL_R_UNEXPECTED_MESSAGE, SSL3_AD_UNEXPECTED_MESSAGE);
        st->message_type = h[0];
        // Big-endian: the bytes 01 02 03 give 0x010203, or 66051.
        const int32_t length = int32_t(uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3]);
        // Checked before the buffer grows, so the length claimed by the peer cannot make it
        // allocate more than the caller allows.
        if (length > max_length)
            return fail_message(ssl, F, SSL_R_EXCESSIVE_MESSAGE_SIZE, SSL3_AD_ILLEGAL_PARAMETER);
        if (length > 0 && !BUF_MEM_grow(ssl->init_buf, length)) {
            SSL_error(F, ERR_R_BUF_LIB);
            return -1;
        }
        st->message_size = length;
        // The state moves only once the header has been accepted. From here a retry skips the
        // header stage and counts body bytes from 0.
        ssl->state = next_state;
        ssl->init_num = 0;
    }
    // The body replaces the header at offset 0.
    while (ssl->init_num < st->message_size) {
        auto* p = reinterpret_cast<uint8_t*>(ssl->init_buf->data);
        const int i = SSL3_READ_BYTES(ssl, SSL3_RT_HANDSHAKE, p + ssl->init_num, st->message_size - ssl->init_num);
        if (i <= 0) {
            ssl->rwstate = SSL_READING;
            return i;
        }
        ssl->init_num += i;
    }
    *ok = 1;
    return ssl->init_num;
}

// Returns 1 when the whole message is out, 0 when the caller must call again, -1 on failure. After
// 40 of 100 bytes init_off is 40 and init_num 60; a failure moves neither.
int SSL3_DO_WRITE(SSL* ssl, int type) {
    const int ret = SSL3_WRITE_BYTES(ssl, type, ssl->init_buf->data + ssl->init_off, ssl->init_num);
    if (ret < 0) return -1;
    if (ret == ssl->init_num) return 1;
    ssl->init_num -= ret;
    ssl->init_off += ret;
    return 0;
}

int SSL3_SEND_CHANGE_CIPHER_SPEC(SSL* ssl, int state_a, int state_b) {
    // Only the first call builds the message. A retry arrives in state_b and leaves init_num and
    // init_off as the interrupted write left them.
    if (ssl->state == state_a) {
        ssl->init_buf->data[0] = 1;
        ssl->init_num = 1;
        ssl->init_off = 0;
        ssl->state = state_b;
    }
    return SSL3_DO_WRITE(ssl, SSL3_RT_CHANGE_CIPHER_SPEC);
}

int SSL3_SEND_FINISHED(SSL* ssl, int state_a, int state_b, const char* label, int label_length) {
    if (ssl->state == state_a) {
        SSL3_CONN_STATE* st = ssl->s3;
        auto* d = reinterpret_cast<uint8_t*>(ssl->init_buf->data);
        // The digest is written straight behind the place of the header, which is filled in
        // afterwards because its length field depends on the result.
        const int n = ssl->method->enc->final_finish_mac(ssl, st->finish_dgst1, st->finish_dgst2, label, label_length,
                                                         d + SSL3_HM_HEADER_LENGTH);
        if (n <= 0) return -1;
        d[0] = SSL3_MT_FINISHED;
        // The top byte of the 24-bit length is 0 and the other two hold n: 12 bytes of TLSv1
        // verify data give 0, 0, 12 and a 16-byte message.
        d[1] = 0;
        base::store_be16(d + 2, uint16_t(n));
        ssl->init_num = n + SSL3_HM_HEADER_LENGTH;
        ssl->init_off = 0;
        ssl->state = state_b;
    }
    return SSL3_DO_WRITE(ssl, SSL3_RT_HANDSHAKE);
}

// The value to compare with was computed by SSL3_DO_CHANGE_CIPHER_SPEC when the peer's change
// cipher spec arrived, before this message itself entered the handshake digests.
int SSL3_GET_FINISHED(SSL* ssl, int state_a, int state_b) {
    SSL3_CONN_STATE* st = ssl->s3;
    constexpr int F = SSL_F_SSL3_GET_FINISHED;
    int ok = 0;
    const int32_t n = SSL3_GET_MESSAGE(ssl, state_a, state_b, SSL3_MT_FINISHED, kFinishedMaxLength, &ok);
    if (!ok) return int(n);
    if (!st->change_cipher_spec)
        return fail_message(ssl, F, SSL_R_GOT_A_FIN_BEFORE_A_CCS, SSL3_AD_UNEXPECTED_MESSAGE);
    // While this flag is set SSL3_READ_BYTES refuses every record that is not a handshake record,
    // so it must be cleared before application data can follow.
    st->change_cipher_spec = 0;
    const int expected = ssl->method->enc->finish_mac_length;
    if (n != expected) return fail_message(ssl, F, SSL_R_BAD_DIGEST_LENGTH, SSL3_AD_DECODE_ERROR);
    // The size is bounded by peer_finish_md before the comparison, which takes constant time so
    // that its duration does not show how many bytes matched.
    if (expected <= 0 || expected > SSL3_PEER_FINISHED_SIZE ||
        !base::ct_equal(ssl->init_buf->data, st->peer_finish_md, size_t(expected)))
        return fail_message(ssl, F, SSL_R_DIGEST_CHECK_FAILED, SSL3_AD_DECRYPT_ERROR);
    return 1;
}

// Only builds the message in init_buf and returns its full length, or 0 on failure; sending is
// left to the caller. A null certificate with no extra certificates gives an empty list: 7 bytes,
// with the length fields 3 and 0.
int32_t SSL3_OUTPUT_CERT_CHAIN(SSL* ssl, X509* certificate) {
    BUF_MEM* buf = ssl->init_buf;
    int length = kCertListHeader;
    if (!buf || !BUF_MEM_grow(buf, 2048)) {
        SSL_error(SSL_F_SSL3_OUTPUT_CERT_CHAIN, ERR_R_BUF_LIB);
        return 0;
    }
    X509_STORE* store = ssl->ctx->cert_store;
    bool ok = true;
    if (certificate) {
        X509_STORE_CTX* xs = nullptr;
        if (store) {
            xs = SSLCERT_STORE_CTX_NEW();
            if (!xs) return 0;
            SSLCERT_STORE_CTX_INIT(xs, store, nullptr, nullptr);
        }
        int lookups = 0;
        for (X509* x = certificate; x;) {
            if (!append_certificate(buf, &length, x)) {
                ok = false;
                break;
            }
            // A certificate that names itself as issuer is the root, so the chain is complete.
            if (SSLCERT_NAME_CMP(SSLCERT_GET_SUBJECT_NAME(x), SSLCERT_GET_ISSUER_NAME(x)) == 0) break;
            // Extra certificates set on the connection replace the search for issuers in the
            // store.
            if (!store || ssl->extra_certs || ++lookups > kMaxChainLookups) break;
            STORE_OBJECT found{};
            if (SSLCERT_STORE_GET_BY_SUBJECT(xs, 1, SSLCERT_GET_ISSUER_NAME(x), &found) <= 0 || !found.x509) break;
            x = found.x509;
            SSLCERT_FREE(x);  // the store keeps its own reference
        }
        // Reached after a failed append too, since the loop breaks instead of returning; an early
        // return there would leak the lookup context.
        if (xs) {
            SSLCERT_STORE_CTX_CLEANUP(xs);
            SSLCERT_STORE_CTX_FREE(xs);
        }
    }
    ok = ok && append_list(buf, &length, ssl->extra_certs) && append_list(buf, &length, ssl->ctx->extra_certs);
    if (!ok) {
        SSL_error(SSL_F_SSL3_OUTPUT_CERT_CHAIN, ERR_R_BUF_LIB);
        return 0;
    }
    // Read again here because the appends may have moved the buffer.
    auto* p = reinterpret_cast<uint8_t*>(buf->data);
    base::ByteWriter header(p, kCertListHeader);
    header.put_u8(SSL3_MT_CERTIFICATE);
    // For a single certificate of 1000 bytes length is 1010, so the message length is 1006 and the
    // list length 1003.
    header.put_uint_be(3, uint32_t(length - SSL3_HM_HEADER_LENGTH));
    header.put_uint_be(3, uint32_t(length - kCertListHeader));
    return length;
}
