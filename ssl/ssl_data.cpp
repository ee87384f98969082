// The data path of a connection: socket attachment, the write-buffering I/O object of the handshakes,
// the role, the handshake entry, application reads and writes, pending bytes, the orderly close and
// the classification of a failed call. Every protocol step goes to the connection's method.
#include "common/bio/bio.h"
#include "common/err/err.h"
#include "common/rand/prng.h"
#include "common/sio/sio.h"
#include "ssl/s3_engine.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

namespace {

// The close_notify alert has description 0 in SSLv3 and TLS. A zeroed alert field looks the same,
// so SSL_CLASSIFY_RESULT tests the received-shutdown flag along with it.
constexpr int ALERT_CLOSE_NOTIFY = 0;
// Compared with BIO_get_retry_reason in retry_wanted to tell a pending connect from other special
// retries.
constexpr int BIO_RETRY_REASON_CONNECT = 2;

// This tests for a shared bit, not for equality, so any state with a bit of SSL_ST_INIT counts.
// The handshake entries also exclude SSL_ST_BEFORE, since a handshake that has not begun is not
// yet running.
bool in_handshake_state(const SSL* s) { return (s->state & SSL_ST_INIT) != 0; }

// The classification of a retry the I/O object asks for, or -1 when it asks none.
int retry_wanted(const BIO* b, bool reading) {
    // Without an I/O object there is no retry to report. The caller treats a negative result as no
    // answer and goes on with its other checks.
    if (b == nullptr) return -1;
    // The direction of the failed call is asked first and the opposite one second, because a
    // layered I/O object may need to write before it can read, or the reverse. A read whose object
    // flags only a write retry therefore gives SSL_ERROR_WANT_WRITE.
    const int first = reading ? BIO_retry_read(b) : BIO_retry_write_flag(b);
    const int second = reading ? BIO_retry_write_flag(b) : BIO_retry_read(b);
    if (first > 0) return reading ? SSL_ERROR_WANT_READ : SSL_ERROR_WANT_WRITE;
    if (second > 0) return reading ? SSL_ERROR_WANT_WRITE : SSL_ERROR_WANT_READ;
    // Special retries are looked at after both plain directions. One that is not a pending connect
    // has no code of its own and is reported as SSL_ERROR_SYSCALL.
    if (BIO_retry_special(b) > 0)
        return BIO_get_retry_reason(b) == BIO_RETRY_REASON_CONNECT ? SSL_ERROR_WANT_CONNECT : SSL_ERROR_SYSCALL;
    return -1;
}

}  // namespace

// The connection takes over both objects and frees the ones it held, unless they are passed in
// again. The same object may be given for both directions.
void SSL_attach_bios(SSL* s, BIO* read, BIO* write) {
    // The handshake buffer is taken off the write chain first. Otherwise freeing the old chain
    // would free the buffer too and leave s->bbio dangling.
    if (s->bbio != nullptr && s->wbio == s->bbio) s->wbio = BIO_unlink(s->wbio);
    BIO* old_read = s->rbio;
    BIO* old_write = s->wbio;
    if (old_read != nullptr && old_read != read && old_read != write) BIO_free_chain(old_read);
    // The comparison with old_read prevents a double free when one object served both directions,
    // as after SSL_SET_FD.
    if (old_write != nullptr && old_write != old_read && old_write != read && old_write != write)
        BIO_free_chain(old_write);
    s->rbio = read;
    s->wbio = write;
}

// One socket object serves both directions. On failure the previous I/O objects stay attached,
// because the swap is the last step.
int SSL_SET_FD(SSL* s, int socket) {
    BIO* b = BIO_new(BIO_socket_method());
    if (b == nullptr) {
        SSL_error(SSL_F_SSL_SET_FD, ERR_R_BUF_LIB);
        return 0;
    }
    SIO_SOCKET handle = socket;
    // The control call takes the address of the handle, hence the local of the socket type.
    // BIO_NOCLOSE leaves closing the socket to the caller when the object is freed.
    BIO_ctrl(b, BIO_CTRL_SET_SOCKET, BIO_NOCLOSE, &handle);
    SSL_attach_bios(s, b, b);
    return 1;
}

// Makes the buffer on first use and reuses it later, emptied each time. With push set it goes on
// top of the write chain, so handshake output collects in it until a flush; with push 0 it is kept
// but left out of the chain. Returns 1, or 0 with an error queued.
int SSL_INIT_WBIO_BUFFER(SSL* s, int push) {
    if (s->bbio == nullptr) {
        s->bbio = BIO_new(BIO_buffer_method());
        if (s->bbio == nullptr) {
            SSL_error(SSL_F_SSL_INIT_WBIO_BUFFER, ERR_R_BUF_LIB);
            return 0;
        }
    } else if (s->bbio == s->wbio) {
        // A buffer still in use from before is detached first, so that the reset and the size
        // change below act on it alone and not on the transport beneath it.
        s->wbio = BIO_unlink(s->bbio);
    }
    BIO* bbio = s->bbio;
    BIO_ctrl(bbio, BIO_CTRL_RESET, 0, nullptr);
    if (BIO_ctrl_int_arg(bbio, BIO_CTRL_SET_BUFFER_SIZE, 1, 0) <= 0) {
        SSL_error(SSL_F_SSL_INIT_WBIO_BUFFER, ERR_R_BUF_LIB);
        return 0;
    }
    if (push) {
        // The buffer becomes the head and the old write object follows it. SSL_attach_bios and
        // SSL_DROP_WRITE_BUFFERING recognise a buffered connection by this wbio == bbio.
        if (s->wbio != bbio) s->wbio = BIO_append(bbio, s->wbio);
    } else if (s->wbio == bbio) {
        s->wbio = BIO_unlink(bbio);
    }
    return 1;
}

// Returns 1 if a buffer was dropped and 0 if there was none, so 0 is not an error and a second
// call is harmless.
int SSL_DROP_WRITE_BUFFERING(SSL* s) {
    if (s->bbio == nullptr) return 0;
    // Unlinking has to come before the release, or s->wbio would point at the freed buffer and the
    // transport below it would be lost.
    if (s->bbio == s->wbio) s->wbio = BIO_unlink(s->wbio);
    BIO_release(s->bbio);
    s->bbio = nullptr;
    return 1;
}

// Fixes the role and the entry that SSL_DO_HANDSHAKE will call, then resets the connection. The
// result is that of SSL_CLEAR, where 0 is failure.
int SSL_BECOME_CLIENT(SSL* s) {
    s->server = 0;
    s->handshake_func = SSL_CLIENT_HANDSHAKE;
    return SSL_CLEAR(s, 0);
}

int SSL_BECOME_SERVER(SSL* s) {
    s->server = 1;
    s->handshake_func = SSL_SERVER_HANDSHAKE;
    return SSL_CLEAR(s, 0);
}

int SSL_CLIENT_HANDSHAKE(SSL* s) {
    // A non-blocking handshake is called again after each retry, and clearing it then would lose
    // its progress. The reset is therefore done only when no handshake is under way: before the
    // first step, or after an earlier one has completed.
    const bool running = in_handshake_state(s) && !(s->state & SSL_ST_BEFORE);
    if (!running && !SSL_CLEAR(s, 0)) return -1;
    return s->method->ssl_connect(s);
}

int SSL_SERVER_HANDSHAKE(SSL* s) {
    // The same rule as on the client side: a resumed call keeps its state, a new handshake starts
    // from a cleared connection.
    const bool running = in_handshake_state(s) && !(s->state & SSL_ST_BEFORE);
    if (!running && !SSL_CLEAR(s, 0)) return -1;
    return s->method->ssl_accept(s);
}

// Needs a role first, from SSL_BECOME_CLIENT or SSL_BECOME_SERVER. Returns 1 at once when the
// connection is established and there is nothing to negotiate.
int SSL_DO_HANDSHAKE(SSL* s) {
    if (s->handshake_func == nullptr) {
        SSL_error(SSL_F_SSL_DO_HANDSHAKE, SSL_R_CONNECTION_TYPE_NOT_SET);
        return -1;
    }
    // This runs before the state is tested, so that a state change made by the method is acted on
    // in this same call.
    s->method->ssl_renegotiate_check(s);
    if (s->state & (SSL_ST_INIT | SSL_ST_BEFORE)) return s->handshake_func(s);
    return 1;
}

int SSL_READ_DATA(SSL* s, void* buffer, int length) {
    if (s->shutdown & SSL_RECEIVED_SHUTDOWN) {
        // Clearing rwstate keeps a wait left by an earlier call from describing this one. With a
        // close_notify as the last warning and no queued error, SSL_CLASSIFY_RESULT turns the 0
        // into SSL_ERROR_ZERO_RETURN.
        s->rwstate = SSL_NOTHING;
        return 0;
    }
    return s->method->ssl_read(s, buffer, length);
}

int SSL_WRITE(SSL* s, const void* buffer, int length) {
    // The two directions close separately: this tests the sent flag, so a close received from the
    // peer does not stop writing here. Writing after our own close is an error and not an end of
    // data, hence -1 with a queued reason.
    if (s->shutdown & SSL_SENT_SHUTDOWN) {
        s->rwstate = SSL_NOTHING;
        SSL_error(SSL_F_SSL_WRITE, SSL_R_PROTOCOL_IS_SHUTDOWN);
        return -1;
    }
    return s->method->ssl_write(s, buffer, length);
}

int SSL_PENDING_BYTES(const SSL* s) { return s->method->ssl_pending(s); }

// A null connection counts as closed. During a handshake the close is refused with -1, unless
// SSL_OP_QUIET_SHUTDOWN is set.
int SSL_CLOSE_CONNECTION(SSL* s) {
    if (s == nullptr) return 1;
    if (in_handshake_state(s) && !(s->options & SSL_OP_QUIET_SHUTDOWN)) return -1;
    return s->method->ssl_shutdown(s);
}

// Call this right after the failed operation and on the same thread, because it reads the error
// queue and the retry flags as they stand. The order of the tests matters: a queued error outranks
// a retry, and retries are considered only for negative results.
int SSL_CLASSIFY_RESULT(const SSL* s, int result) {
    if (result > 0) return SSL_ERROR_NONE;
    // The queue is peeked and not popped, so the caller can still fetch the details. An error left
    // over from an earlier operation would be taken for this one.
    if (const uint32_t code = ERR_peek_oldest(); code != 0)
        return ERR_GET_LIB(code) == ERR_LIB_SYS ? SSL_ERROR_SYSCALL : SSL_ERROR_SSL;
    if (result < 0) {
        int wanted = -1;
        // rwstate tells which side the call was blocked on, and so which object holds the
        // meaningful retry flags.
        if (s->rwstate == SSL_READING)
            wanted = retry_wanted(s->rbio, true);
        else if (s->rwstate == SSL_WRITING)
            wanted = retry_wanted(s->wbio, false);
        if (wanted >= 0) return wanted;
        if (s->rwstate == SSL_X509_LOOKUP) return SSL_ERROR_WANT_X509_LOOKUP;
        return SSL_ERROR_SYSCALL;
    }
    // SSLv2 has no close_notify alert, so a result of 0 is taken as the end of the connection
    // without further proof.
    if (s->version == 2) return SSL_ERROR_ZERO_RETURN;
    if ((s->shutdown & SSL_RECEIVED_SHUTDOWN) && SSL3_LAST_WARNING_ALERT(s) == ALERT_CLOSE_NOTIFY)
        return SSL_ERROR_ZERO_RETURN;
    // A 0 without a close_notify means the stream ended without an orderly close, so the data may
    // be truncated. It must not look like a normal end.
    return SSL_ERROR_SYSCALL;
}

// Common entry work of a handshake. The error queue and the last socket error are cleared so that
// a later classification sees only failures of this run; errors the caller still wants must be
// read before. in_handshake is a counter, so entries can nest, and since nothing here lowers it,
// the handshake function has to do so when it leaves. The callback to report progress to is
// returned.
SSL_INFO_CB SSL_HANDSHAKE_ENTER(SSL* ssl) {
    PRNG_seed_from_system(PRNG_get_default(), 2);
    ERR_clear_queue();
    SIO_set_last_error(0);
    ++ssl->in_handshake;
    return SSL_EFFECTIVE_INFO_CALLBACK(ssl);
}
