// The file-stream kind: a runtime-library FILE held in ptr.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/bio/bio.h"

namespace {

// Implements a BIO over a C runtime stream. The handlers are gathered in one method table and
// share three fields: ptr holds the FILE, init says one is attached, and shutdown says the object
// must close it. A new object is empty, and its reads and writes give 0 until a control call
// attaches a ready FILE or opens one by name. Attaching, opening and destroying all go through the
// same close step first, so an owned stream is closed before it is replaced.
FILE* stream_of(BIO* b) { return static_cast<FILE*>(b->ptr); }

int file_create(BIO* b) {
    b->init = 0;
    b->num = 0;
    b->ptr = nullptr;
    return 1;
}

// A borrowed stream (shutdown 0) is only detached. Clearing ptr and init makes a repeated call do
// nothing.
void close_owned(BIO* b) {
    if (b->shutdown && b->init && stream_of(b)) std::fclose(stream_of(b));
    b->ptr = nullptr;
    b->init = 0;
}

int file_destroy(BIO* b) {
    close_owned(b);
    b->flags = 0;
    return 1;
}

int file_read(BIO* b, char* buf, int len) {
    if (!b->init || !buf || !stream_of(b) || len <= 0) return 0;
    // One-byte items make fread's count a byte count, so a short read returns what was there. End
    // of file and a read error both give 0.
    return static_cast<int>(std::fread(buf, 1, static_cast<size_t>(len), stream_of(b)));
}

int file_write(BIO* b, const char* data, int len) {
    if (!b->init || !data || !stream_of(b) || len <= 0) return 0;
    // The whole block is one item, so the answer is all or nothing: a 10-byte write gives 10 or 0.
    return std::fwrite(data, static_cast<size_t>(len), 1, stream_of(b)) == 1 ? len : 0;
}

int file_gets(BIO* b, char* buf, int size) {
    if (!b->init || !stream_of(b) || size <= 0) return 0;
    buf[0] = '\0';
    if (!std::fgets(buf, size, stream_of(b))) return 0;
    // The count stops at the first zero byte, so a line with an embedded zero reports only the
    // part before it. A newline that fitted is included.
    return static_cast<int>(std::strlen(buf));
}

int file_puts(BIO* b, const char* text) { return file_write(b, text, static_cast<int>(std::strlen(text))); }

// The fopen mode for the mode bits, or null when they name none.
const char* mode_for(int32_t bits) {
    const bool append = bits & BIO_FP_APPEND, read = bits & BIO_FP_READ, write = bits & BIO_FP_WRITE;
    const bool text = bits & BIO_FP_TEXT;
    // Append is tested before write, so with both bits set the file is extended ("ab") and not
    // truncated ("wb").
    if (append && read) return text ? "a+t" : "a+b";
    if (append) return text ? "at" : "ab";
    if (read && write) return text ? "r+t" : "r+b";
    if (write) return text ? "wt" : "wb";
    if (read) return text ? "rt" : "rb";
    return nullptr;
}

int32_t open_file(BIO* b, const char* name, const char* mode, int32_t larg) {
    // This must run before shutdown is overwritten below, since the old flag tells whether the old
    // stream is owned. A failed open therefore leaves the object detached.
    close_owned(b);
    b->shutdown = static_cast<int>(larg & BIO_CLOSE);
    if (!name || !mode) return 0;
    FILE* fp = std::fopen(name, mode);
    if (!fp) {
        // errno is read before the other error calls, which could change it. The system cause is
        // queued first, then the BIO-level error.
        ERR_add_error(ERR_LIB_SYS, SYS_F_FOPEN, errno);
        ERR_add_error_text({"fopen('", name, "','", mode, "')"});
        ERR_add_error(ERR_LIB_BIO, BIO_F_FILE_CTRL, ERR_R_SYS_LIB);
        return 0;
    }
    b->ptr = fp;
    b->init = 1;
    return 1;
}

int32_t file_ctrl(BIO* b, int cmd, int32_t larg, void* parg) {
    if (cmd < BIO_CTRL_RESET || cmd > BIO_CTRL_OPEN_FILE_MODE) return 0;
    FILE* fp = stream_of(b);
    switch (cmd) {
    case BIO_CTRL_RESET:
    case BIO_CTRL_FILE_SEEK:
        return fp && std::fseek(fp, larg, SEEK_SET) == 0 ? 1 : -1;
    case BIO_CTRL_EOF:
        // feof is true only after a read has run into the end, so a stream merely positioned there
        // still answers 0.
        return fp ? std::feof(fp) : 1;
    case BIO_CTRL_INFO:
    case BIO_CTRL_FILE_TELL:
        return fp ? static_cast<int32_t>(std::ftell(fp)) : -1;
    case BIO_CTRL_GET_CLOSE:
        return b->shutdown;
    case BIO_CTRL_SET_CLOSE:
        b->shutdown = static_cast<int>(larg);
        return 1;
    case BIO_CTRL_FLUSH:
        return fp && std::fflush(fp) == 0 ? 1 : -1;
    case BIO_CTRL_DUP:
        return 1;
    case BIO_CTRL_SET_FILE:
        // Text and binary modes are the same stream here, so the mode bits need no switch.
        close_owned(b);
        b->ptr = parg;
        b->shutdown = static_cast<int>(larg & BIO_CLOSE);
        // A null parg is accepted and leaves the object detached.
        b->init = parg != nullptr;
        return 1;
    case BIO_CTRL_GET_FILE:
        if (parg) *static_cast<FILE**>(parg) = fp;
        return 1;
    case BIO_CTRL_OPEN_FILE: {
        const char* mode = mode_for(larg);
        if (!mode) {
            ERR_add_error(ERR_LIB_BIO, BIO_F_FILE_CTRL, BIO_R_BAD_FOPEN_MODE);
            return 0;
        }
        return open_file(b, static_cast<const char*>(parg), mode, larg);
    }
    case BIO_CTRL_OPEN_FILE_MODE: {
        // Here parg is an array of two strings, the name and then the fopen mode; larg supplies
        // only the close bit.
        const auto* pair = static_cast<const char* const*>(parg);
        return pair ? open_file(b, pair[0], pair[1], larg) : 0;
    }
    default:
        return 0;
    }
}

constexpr BIO_METHOD kFileMethod = {
    BIO_TYPE_FILE, "FILE pointer", file_write, file_read, file_puts, file_gets, file_ctrl, file_create, file_destroy,
};

}  // namespace

const BIO_METHOD* BIO_file_method() { return &kFileMethod; }
