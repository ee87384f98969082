// The memory-buffer kind: a BUF_MEM that writes append to and reads take from the front of.
#include <cstring>

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"

namespace {

// Implements a BIO over a growable memory buffer, used as a first-in, first-out byte queue. Writes
// grow the BUF_MEM at its end, reads copy from the front and move the rest down, and line reads
// find the length of a line and then use the plain read. The object's num is the answer given when
// the buffer is empty, and shutdown says whether the BUF_MEM is released with the object.
BUF_MEM* buffer_of(BIO* b) { return static_cast<BUF_MEM*>(b->ptr); }

int mem_create(BIO* b) {
    BUF_MEM* buf = BUF_MEM_new();
    if (!buf) return 0;
    b->shutdown = 1;
    b->init = 1;
    // An empty buffer reads as -1 with the retry flag, meaning "nothing yet" and not end of data,
    // until BIO_CTRL_SET_EMPTY_READ changes it.
    b->num = -1;
    b->ptr = buf;
    return 1;
}

void mem_release_owned(BIO* b) {
    if (b->shutdown && b->init) BUF_MEM_release(buffer_of(b));
    b->ptr = nullptr;
}

int mem_destroy(BIO* b) {
    mem_release_owned(b);
    return 1;
}

int mem_read(BIO* b, char* out, int len) {
    BIO_clear_retry_flags(b);
    BUF_MEM* buf = buffer_of(b);
    if (!buf) return 0;
    const int n = len < buf->length ? len : buf->length;
    if (n > 0) {
        // A null out discards the bytes: they still leave the buffer and are counted.
        if (out) std::memcpy(out, buf->data, static_cast<size_t>(n));
        buf->length -= n;
        // The unread tail moves to the front, so data always starts at the next byte to read.
        // Reading 4 bytes of "abcdef" leaves "ef" with length 2. The regions can overlap, hence
        // memmove.
        std::memmove(buf->data, buf->data + n, static_cast<size_t>(buf->length));
        return n;
    }
    if (buf->length == 0) {
        // With num 0 the empty buffer is a real end of data, so no retry is signalled.
        if (b->num != 0) BIO_set_read_retry(b);
        return b->num;
    }
    return 0;
}

int mem_write(BIO* b, const char* data, int len) {
    if (!data) {
        ERR_add_error(ERR_LIB_BIO, BIO_F_MEM_WRITE, BIO_R_NULL_PARAMETER);
        return -1;
    }
    BIO_clear_retry_flags(b);
    BUF_MEM* buf = buffer_of(b);
    if (!buf || len < 0) return -1;
    const int start = buf->length;
    // The limit is tested by subtraction because start + len could overflow. The new length is not
    // stored here: the code relies on BUF_MEM_grow to set it.
    if (len > INT32_MAX - start || BUF_MEM_grow(buf, start + len) != start + len) return -1;
    if (len) std::memcpy(buf->data + start, data, static_cast<size_t>(len));
    return len;
}

int mem_gets(BIO* b, char* out, int size) {
    BIO_clear_retry_flags(b);
    BUF_MEM* buf = buffer_of(b);
    if (!buf || buf->length == 0) return 0;
    // One byte of out is kept for the terminator.
    const int limit = size - 1 < buf->length ? size - 1 : buf->length;
    if (limit <= 0) return 0;
    int n = limit;
    const void* newline = std::memchr(buf->data, '\n', static_cast<size_t>(limit));
    if (newline) {
        // The newline belongs to the line: for "ab\ncd" and size 10, n is 3 and "cd" stays behind.
        n = static_cast<int>(static_cast<const char*>(newline) - buf->data) + 1;
    }
    const bool took_everything = !newline && n == buf->length;
    const int got = mem_read(b, out, n);
    if (got > 0) out[got] = '\0';
    // Set after mem_read, which clears the retry flags. It tells the caller that the line had no
    // newline yet and more may follow.
    if (took_everything) BIO_set_read_retry(b);
    return got;
}

int mem_puts(BIO* b, const char* text) { return mem_write(b, text, static_cast<int>(std::strlen(text))); }

int32_t mem_ctrl(BIO* b, int cmd, int32_t larg, void* parg) {
    BUF_MEM* buf = buffer_of(b);
    switch (cmd) {
    case BIO_CTRL_RESET:
        if (buf && buf->data) {
            // The full capacity is cleared, not just the used part, so bytes already read do not
            // linger.
            std::memset(buf->data, 0, static_cast<size_t>(buf->max));
            buf->length = 0;
        }
        return 1;
    case BIO_CTRL_EOF:
        return !buf || buf->length == 0;
    case BIO_CTRL_INFO:
        if (parg) *static_cast<char**>(parg) = buf ? buf->data : nullptr;
        return buf ? buf->length : 0;
    case BIO_CTRL_GET_CLOSE:
        return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
        b->shutdown = static_cast<int>(larg);
        return 1;
    case BIO_CTRL_PENDING:
        return buf ? buf->length : 0;
    case BIO_CTRL_SET_BUF_MEM:
        // The old buffer is released under the old shutdown flag, so this must come before the
        // flag is replaced.
        mem_release_owned(b);
        b->shutdown = static_cast<int>(larg);
        b->ptr = parg;
        return 1;
    case BIO_CTRL_GET_BUF_MEM:
        if (parg) *static_cast<BUF_MEM**>(parg) = buf;
        return 1;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
        return 1;
    case BIO_CTRL_SET_EMPTY_READ:
        b->num = static_cast<int>(larg);
        return 1;
    default:
        return 0;
    }
}

constexpr BIO_METHOD kMemoryMethod = {
    BIO_TYPE_MEM, "memory buffer", mem_write, mem_read, mem_puts, mem_gets, mem_ctrl, mem_create, mem_destroy,
};

}  // namespace

const BIO_METHOD* BIO_memory_method() { return &kMemoryMethod; }
