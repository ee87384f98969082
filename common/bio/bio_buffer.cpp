// The buffering filter: collects small writes into one larger write to the next object, and reads
// ahead from the next object in blocks. Buffered input is the run of input_length bytes from
// input_offset; pending output the run of output_length bytes from output_offset.
#include <cstring>

#include "common/bio/bio.h"
#include "common/mem/mem.h"

namespace {

// Starting size of both buffers and the floor for set_sizes. Once a buffer has grown to 4096,
// command 117 can bring it down to 2048 but not back to 1024.
constexpr int kDefaultSize = 1024;

// For each buffer, offset plus length stays within its size. The copies below rely on that without
// checking again, so a change to an offset, a length or a size must keep the three in step.
struct BufferData {
    int input_size;
    int output_size;
    char* input;
    int input_length;
    int input_offset;
    char* output;
    int output_length;
    int output_offset;
};

BufferData* data_of(BIO* b) { return static_cast<BufferData*>(b->ptr); }

// The buffers may carry handshake data or application secrets: wiped before they are freed.
void free_buffer(char* p, int size) { MEM_free_clean(p, static_cast<size_t>(size)); }

// Runs inside BIO_new, which frees the object when this returns 0 and does not call
// buffer_destroy. Whatever was allocated up to the failure is therefore released here.
int buffer_create(BIO* b) {
    auto* d = static_cast<BufferData*>(MEM_alloc(sizeof(BufferData)));
    if (!d) return 0;
    std::memset(d, 0, sizeof(*d));
    d->input = static_cast<char*>(MEM_alloc(kDefaultSize));
    d->output = static_cast<char*>(MEM_alloc(kDefaultSize));
    if (!d->input || !d->output) {
        MEM_free(d->input);
        MEM_free(d->output);
        MEM_free(d);
        return 0;
    }
    d->input_size = kDefaultSize;
    d->output_size = kDefaultSize;
    // The filter is ready at once: data_call refuses reads and writes with -2 while init is zero.
    // A missing next object is checked by each operation instead.
    b->init = 1;
    b->flags = 0;
    b->ptr = d;
    return 1;
}

// Releases only the filter's own memory; the next object is neither flushed nor released, so
// output still pending here is dropped.
int buffer_destroy(BIO* b) {
    BufferData* d = data_of(b);
    if (!d) return 0;
    // The wipe covers the recorded size, which is why set_sizes and preload change a buffer
    // pointer and its size together.
    free_buffer(d->input, d->input_size);
    free_buffer(d->output, d->output_size);
    MEM_free_clean(d, sizeof(*d));
    b->ptr = nullptr;
    b->init = 0;
    b->flags = 0;
    return 1;
}

// A result of 0 or less from the next object: its retry state is taken over, and the caller gets
// what was already done, or the failure when nothing was.
int after_next_failed(BIO* b, int done, int result) {
    // With 300 bytes done, a result of -1 returns 300; with none done it returns -1. The retry
    // flags are taken over either way, so they can be set beside a positive count.
    BIO_inherit_retry(b);
    if (result < 0) return done > 0 ? done : result;
    return done;
}

// Keeps going until len bytes are delivered or the next object returns 0 or less; a short read
// alone does not end the call. With 100 bytes buffered and len 500, it copies 100, refills with up
// to 1024, and copies the other 400; if the refill was full, 624 bytes stay buffered for the next
// call.
int buffer_read(BIO* b, char* out, int len) {
    BufferData* d = data_of(b);
    if (!out || !d || !b->next_bio || len <= 0) return 0;
    // BIO_inherit_retry only adds flags, so those of an earlier call must be cleared first.
    BIO_clear_retry_flags(b);
    int done = 0;
    for (;;) {
        if (d->input_length > 0) {
            const int n = d->input_length < len ? d->input_length : len;
            std::memcpy(out, d->input + d->input_offset, static_cast<size_t>(n));
            d->input_offset += n;
            d->input_length -= n;
            done += n;
            if (n == len) return done;
            out += n;
            len -= n;
        }
        // The buffer is empty here, since the copy above either returned or used it up, so reading
        // past it cannot reorder data. A request of exactly input_size still goes through the
        // buffer. The inner loop ends only by returning, even once len has fallen below
        // input_size.
        if (len > d->input_size) {
            // A large request goes straight to the caller's buffer.
            for (;;) {
                const int r = BIO_read(b->next_bio, out, len);
                if (r <= 0) return after_next_failed(b, done, r);
                done += r;
                if (r == len) return done;
                out += r;
                len -= r;
            }
        }
        const int r = BIO_read(b->next_bio, d->input, d->input_size);
        if (r <= 0) return after_next_failed(b, done, r);
        d->input_offset = 0;
        d->input_length = r;
    }
}

// Writes the pending output to the next object until it is empty (partial writes advance the
// offset); 1, or the failing result.
int drain_output(BIO* b, BufferData* d) {
    // Progress is kept in the buffer state, so a call after a retry resumes at the first unsent
    // byte. With 1000 pending, 600 accepted and then a failure, offset is 600 and length 400.
    while (d->output_length > 0) {
        const int r = BIO_write(b->next_bio, d->output + d->output_offset, d->output_length);
        if (r <= 0) return r;
        d->output_offset += r;
        d->output_length -= r;
    }
    // buffer_write measures its room from the offset, so the whole buffer becomes usable again
    // only with this reset.
    d->output_offset = 0;
    return 1;
}

// The count returned is bytes accepted, some of which may still wait here for BIO_CTRL_FLUSH. With
// size 1024, 1000 pending and len 3000: 24 bytes top up the buffer, 1024 are drained, and 2976 go
// directly to the next object. If it takes 2000 of them, the last 976 are buffered and 3000 is
// returned.
int buffer_write(BIO* b, const char* in, int len) {
    BufferData* d = data_of(b);
    if (!in || len <= 0 || !d || !b->next_bio) return 0;
    BIO_clear_retry_flags(b);
    int done = 0;
    for (;;) {
        // Only the space behind the pending run counts. After a partial drain to offset 600 and
        // length 400, room is 24, not 624.
        const int room = d->output_size - (d->output_offset + d->output_length);
        if (room >= len) {
            std::memcpy(d->output + d->output_offset + d->output_length, in, static_cast<size_t>(len));
            d->output_length += len;
            return done + len;
        }
        if (d->output_length > 0) {
            if (room > 0) {
                std::memcpy(d->output + d->output_offset + d->output_length, in, static_cast<size_t>(room));
                in += room;
                len -= room;
                // Bytes copied into the buffer count as done even if the drain then fails: they
                // will go out later, and a caller that sent them again would duplicate them.
                done += room;
                d->output_length += room;
            }
            const int r = drain_output(b, d);
            if (r <= 0) return after_next_failed(b, done, r);
        }
        d->output_offset = 0;
        // Nothing is pending any more, so writing directly keeps the byte order. A remainder
        // smaller than the buffer leaves this loop and is stored by the next round.
        while (len >= d->output_size) {
            const int r = BIO_write(b->next_bio, in, len);
            if (r <= 0) return after_next_failed(b, done, r);
            done += r;
            in += r;
            len -= r;
            if (len == 0) return done;
        }
    }
}

// Copies up to and including a newline, or size - 1 bytes, and terminates the text. With "ab\ncd"
// buffered, size 10 gives "ab\n" and returns 3; size 3 gives "ab" and returns 2, leaving the
// newline for the next call. If the next object fails midway, the partial line is returned.
int buffer_gets(BIO* b, char* out, int size) {
    BufferData* d = data_of(b);
    if (!out || size <= 0 || !d || !b->next_bio) return 0;
    BIO_clear_retry_flags(b);
    int room = size - 1;
    int done = 0;
    for (;;) {
        if (d->input_length > 0) {
            const char* p = d->input + d->input_offset;
            int n = 0;
            bool newline = false;
            while (!newline && n < d->input_length && n < room) {
                out[n] = p[n];
                newline = p[n] == '\n';
                ++n;
            }
            out += n;
            done += n;
            room -= n;
            d->input_length -= n;
            d->input_offset += n;
            if (newline || room == 0) {
                *out = '\0';
                return done;
            }
        } else {
            // Reads a whole block, so bytes after the newline end up held here. Reading the next
            // object directly afterwards would miss them.
            const int r = BIO_read(b->next_bio, d->input, d->input_size);
            if (r <= 0) {
                *out = '\0';
                return after_next_failed(b, done, r);
            }
            d->input_length = r;
            d->input_offset = 0;
        }
    }
}

// Goes through BIO_write rather than buffer_write, so the write callback also sees the text.
int buffer_puts(BIO* b, const char* text) { return BIO_write(b, text, static_cast<int>(std::strlen(text))); }

// Command 117: new sizes for the input and/or output buffer; a size of 1024 or less, or the current
// one, keeps that buffer. A replaced buffer drops its content.
int32_t set_sizes(BufferData* d, int32_t size, const int* which) {
    const bool input = !which || *which == 0;
    const bool output = !which || *which == 1;
    char* new_input = nullptr;
    char* new_output = nullptr;
    // Both allocations come before either buffer is replaced, so a failure leaves sizes and
    // contents as they were.
    if (input && size > kDefaultSize && size != d->input_size) {
        new_input = static_cast<char*>(MEM_alloc(static_cast<size_t>(size)));
        if (!new_input) {
            ERR_add_error(ERR_LIB_BIO, BIO_F_BUFFER_CTRL, ERR_R_MALLOC_FAILURE);
            return 0;
        }
    }
    if (output && size > kDefaultSize && size != d->output_size) {
        new_output = static_cast<char*>(MEM_alloc(static_cast<size_t>(size)));
        if (!new_output) {
            MEM_free(new_input);
            ERR_add_error(ERR_LIB_BIO, BIO_F_BUFFER_CTRL, ERR_R_MALLOC_FAILURE);
            return 0;
        }
    }
    if (new_input) {
        free_buffer(d->input, d->input_size);
        d->input = new_input;
        d->input_size = size;
        d->input_offset = 0;
        d->input_length = 0;
    }
    if (new_output) {
        free_buffer(d->output, d->output_size);
        d->output = new_output;
        d->output_size = size;
        d->output_offset = 0;
        d->output_length = 0;
    }
    return 1;
}

// Command 122: the input buffer holds exactly the given bytes, grown to fit them when needed.
int32_t preload(BufferData* d, int32_t len, const void* bytes) {
    if (len < 0 || (len > 0 && !bytes)) return 0;
    // A grown buffer is exactly len bytes, and that also becomes the block size of later reads. A
    // length of 0 just empties the input.
    if (len > d->input_size) {
        auto* bigger = static_cast<char*>(MEM_alloc(static_cast<size_t>(len)));
        if (!bigger) {
            ERR_add_error(ERR_LIB_BIO, BIO_F_BUFFER_CTRL, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        free_buffer(d->input, d->input_size);
        d->input = bigger;
        d->input_size = len;
    }
    d->input_offset = 0;
    d->input_length = len;
    if (len) std::memcpy(d->input, bytes, static_cast<size_t>(len));
    return 1;
}

// Commands about the buffers are answered here and the others go to the next object, with 0 when
// there is none.
int32_t buffer_ctrl(BIO* b, int cmd, int32_t larg, void* parg) {
    BufferData* d = data_of(b);
    if (!d) return 0;
    switch (cmd) {
    case BIO_CTRL_RESET:
        // Pending output is discarded, not sent; flush first to keep it.
        d->input_offset = d->input_length = 0;
        d->output_offset = d->output_length = 0;
        return b->next_bio ? BIO_ctrl(b->next_bio, cmd, larg, parg) : 0;
    case BIO_CTRL_INFO:
        return d->output_length;
    case BIO_CTRL_PENDING:
        // Only this object's count is given; the next object is asked when nothing is buffered
        // here, and the two are never added up.
        if (d->input_length > 0) return d->input_length;
        return b->next_bio ? BIO_ctrl(b->next_bio, cmd, larg, parg) : 0;
    case BIO_CTRL_WPENDING:
        if (d->output_length > 0) return d->output_length;
        return b->next_bio ? BIO_ctrl(b->next_bio, cmd, larg, parg) : 0;
    case BIO_CTRL_FLUSH: {
        if (!b->next_bio) return 0;
        BIO_clear_retry_flags(b);
        // The filter's own bytes must reach the next object before that one is told to flush.
        // After a failure the rest stays pending, and the flush can be repeated.
        const int r = drain_output(b, d);
        if (r <= 0) {
            BIO_inherit_retry(b);
            return r;
        }
        return BIO_ctrl(b->next_bio, cmd, larg, parg);
    }
    case BIO_CTRL_DUP: {
        // Copies the sizes only, not the buffered bytes. A size of 1024 also succeeds, because
        // set_sizes returns 1 when it keeps a buffer.
        BIO* dup = static_cast<BIO*>(parg);
        return BIO_ctrl_int_arg(dup, BIO_CTRL_SET_BUFFER_SIZE, d->input_size, 0) > 0 &&
               BIO_ctrl_int_arg(dup, BIO_CTRL_SET_BUFFER_SIZE, d->output_size, 1) > 0;
    }
    case BIO_CTRL_DO_STATE_MACHINE: {
        if (!b->next_bio) return 0;
        BIO_clear_retry_flags(b);
        const int32_t r = BIO_ctrl(b->next_bio, cmd, larg, parg);
        BIO_inherit_retry(b);
        return r;
    }
    case BIO_CTRL_BUFFERED_LINES: {
        int lines = 0;
        // An unfinished last line is not counted: "a\nb\nc" gives 2.
        for (int i = 0; i < d->input_length; ++i) lines += d->input[d->input_offset + i] == '\n';
        return lines;
    }
    case BIO_CTRL_SET_BUFFER_SIZE:
        return set_sizes(d, larg, static_cast<const int*>(parg));
    case BIO_CTRL_PRELOAD:
        return preload(d, larg, parg);
    default:
        return b->next_bio ? BIO_ctrl(b->next_bio, cmd, larg, parg) : 0;
    }
}

// Filled by position, so the order must follow BIO_METHOD: write before read, puts before gets.
constexpr BIO_METHOD kBufferMethod = {
    BIO_TYPE_BUFFER, "buffer", buffer_write, buffer_read, buffer_puts, buffer_gets, buffer_ctrl, buffer_create,
    buffer_destroy,
};

}  // namespace

const BIO_METHOD* BIO_buffer_method() { return &kBufferMethod; }
