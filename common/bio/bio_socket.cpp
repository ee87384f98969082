// The socket kind: reads and writes a connected socket held in num.
#include <cstring>

#include "common/bio/bio.h"
#include "common/sio/sio.h"

namespace {

// Implements a BIO over a socket handle kept in num. The object starts without a socket;
// BIO_CTRL_SET_SOCKET supplies one and sets init, and shutdown decides whether it is closed on
// replacement or destruction. Reads and writes pass the socket call's result straight back, and
// record in the retry flags whether a failure is worth repeating. There is no line-read handler,
// so that slot of the method table is null.
int sock_create(BIO* b) {
    b->init = 0;
    b->num = 0;
    b->ptr = nullptr;
    b->flags = 0;
    return 1;
}

// Shuts and closes the socket when the object owns it.
void sock_close_owned(BIO* b) {
    // A borrowed socket stays open. Clearing init below stops a later call from closing the same
    // handle twice.
    if (b->shutdown && b->init) SIO_close(b->num);
    b->init = 0;
    b->flags = 0;
}

int sock_destroy(BIO* b) {
    sock_close_owned(b);
    return 1;
}

int sock_read(BIO* b, char* buf, int len) {
    if (!buf) return 0;
    // The last error is cleared first so that the retry test below cannot act on a value left by
    // an earlier call.
    SIO_set_last_error(0);
    const int result = SIO_recv(b->num, buf, len);
    BIO_clear_retry_flags(b);
    // A result of 0 is tested too; SIO_is_retryable decides from the result and the error
    // together. A caller tells "try again" from a final failure by the flag, not by the result.
    if (result <= 0 && SIO_is_retryable(result, SIO_get_last_error())) BIO_set_read_retry(b);
    return result;
}

int sock_write(BIO* b, const char* data, int len) {
    SIO_set_last_error(0);
    const int result = SIO_send(b->num, data, len);
    BIO_clear_retry_flags(b);
    // As in sock_read, but the write flag is set, so the caller knows which direction to wait for.
    if (result <= 0 && SIO_is_retryable(result, SIO_get_last_error())) BIO_set_write_retry(b);
    return result;
}

int sock_puts(BIO* b, const char* text) { return sock_write(b, text, static_cast<int>(std::strlen(text))); }

int32_t sock_ctrl(BIO* b, int cmd, int32_t larg, void* parg) {
    switch (cmd) {
    case BIO_CTRL_GET_CLOSE:
        return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
        b->shutdown = static_cast<int>(larg);
        return 1;
    case BIO_CTRL_SET_SOCKET:
        if (!parg) return 0;
        // The previous socket is closed under its own shutdown flag before num and the flag are
        // replaced. Without that order an owned handle would be lost or a borrowed one closed.
        sock_close_owned(b);
        b->num = *static_cast<const SIO_SOCKET*>(parg);
        b->shutdown = static_cast<int>(larg & BIO_CLOSE);
        b->init = 1;
        return 1;
    case BIO_CTRL_GET_SOCKET:
        if (!b->init) return -1;
        if (parg) *static_cast<SIO_SOCKET*>(parg) = b->num;
        // The handle is both stored through parg, when given, and returned; -1 means no socket is
        // set.
        return b->num;
    case BIO_CTRL_SET_NBIO: {
        // The ioctl takes a pointer to its argument, so larg is copied to a local: 0 asks for
        // blocking mode, non-zero for non-blocking.
        uint32_t on = static_cast<uint32_t>(larg);
        return SIO_socket_ioctl(b->num, SIO_nbio_command(), &on) < 0 ? 0 : 1;
    }
    case BIO_CTRL_RESET:
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
    case BIO_CTRL_FILE_SEEK:
        return 1;
    default:
        return 0;
    }
}

constexpr BIO_METHOD kSocketMethod = {
    BIO_TYPE_SOCKET, "socket", sock_write, sock_read, sock_puts, nullptr, sock_ctrl, sock_create, sock_destroy,
};

}  // namespace

const BIO_METHOD* BIO_socket_method() { return &kSocketMethod; }
