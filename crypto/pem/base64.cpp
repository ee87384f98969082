// Base64 decoding of PEM bodies: characters are collected into blocks of whole quadruples (a line, at
// most 64 characters) and each block is decoded at once.
#include <cstring>

#include "common/mem/mem.h"
#include "crypto/pem/pem.h"

namespace {

// Turns base64 text arriving in pieces into bytes, with B64_DECODE_CTX carrying unfinished
// characters from one call to the next. A context is zeroed by B64_decode_init, fed through
// B64_decode_update, and closed with B64_decode_final. Both feeding and closing go through
// decode_pending, which has B64_decode_block decode the held characters and then takes the padding
// off its count. class_of gives alphabet characters a value 0-63 and the rest a negative class, so
// the sign alone separates data from other input.
enum CharClass : int8_t {
    kError = -1,
    kBlank = -2,    // space and tab
    kLineEnd = -3,  // LF and CR
    kDash = -4,     // the end marker of a PEM body
    kPad = -5,      // '='
};

// A multiple of 4 below B64_PENDING_MAX, so a full block holds whole quadruples (64 characters
// give 48 bytes) and fits the held buffer.
constexpr int kFullBlock = 64;

// The class of every 7-bit character: its value 0-63 for the alphabet, else one of the classes.
constexpr auto kClasses = [] {
    struct Table {
        int8_t v[128];
    } t{};
    for (int c = 0; c < 128; ++c) t.v[c] = kError;
    for (int c = 0; c < 26; ++c) {
        t.v['A' + c] = int8_t(c);
        t.v['a' + c] = int8_t(26 + c);
    }
    for (int c = 0; c < 10; ++c) t.v['0' + c] = int8_t(52 + c);
    auto at = [&t](char c) -> int8_t& { return t.v[static_cast<unsigned char>(c)]; };
    at('+') = 62;
    at('/') = 63;
    at('=') = kPad;
    at(' ') = kBlank;
    at('\t') = kBlank;
    at('\n') = kLineEnd;
    at('\r') = kLineEnd;
    at('-') = kDash;
    return t;
}();

// A byte with bit 7 set is classified by its low seven bits.
int8_t class_of(uint8_t c) { return kClasses.v[c & 0x7f]; }

// Decodes the held characters into out: the bytes of data (pad positions excluded), or -1.
int decode_pending(B64_DECODE_CTX* ctx, uint8_t* out) {
    // B64_decode_block counts 3 bytes per quadruple, padding included: "TQ==" yields 4D 00 00 and
    // 3, and the two pads bring the result down to 1. On failure the characters stay held.
    const int n = B64_decode_block(out, ctx->pending_chars, ctx->pending);
    if (n < 0) return -1;
    int pads = 0;
    for (int i = ctx->pending - 1; i >= 0 && ctx->pending_chars[i] == '='; --i) ++pads;
    ctx->pending = 0;
    return n - pads;
}

}  // namespace

B64_DECODE_CTX* B64_DECODE_CTX_create() {
    auto* ctx = static_cast<B64_DECODE_CTX*>(MEM_alloc(sizeof(B64_DECODE_CTX)));
    if (ctx) std::memset(ctx, 0, sizeof *ctx);
    return ctx;
}

void B64_decode_init(B64_DECODE_CTX* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->block_length = 30;
}

int B64_decode_block(uint8_t* out, const uint8_t* in, int length) {
    while (length > 0 && class_of(*in) == kBlank) {
        ++in;
        --length;
    }
    // Stops at 3, so input made up only of line ends or dashes is not trimmed to nothing and fails
    // below.
    while (length > 3) {
        const int8_t c = class_of(in[length - 1]);
        if (c != kBlank && c != kLineEnd && c != kDash) break;
        --length;
    }
    if (length < 0 || length % 4 != 0) return -1;
    int written = 0;
    for (int i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            int8_t v = class_of(in[i + k]);
            if (v == kPad) {
                // Padding only closes the last quadruple: "xx==" or "xxx=".
                const bool closing = last && k >= 2 && (k == 3 || in[i + 3] == '=');
                if (!closing) return -1;
                v = 0;
            } else if (v < 0) {
                return -1;
            }
            // Six bits per character, first one highest: "TWFu" is 19, 22, 5, 46, which makes
            // 0x4D616E and the bytes "Man".
            word = word << 6 | uint32_t(v);
        }
        out[written++] = uint8_t(word >> 16);
        out[written++] = uint8_t(word >> 8);
        out[written++] = uint8_t(word);
    }
    return written;
}

int B64_decode_update(B64_DECODE_CTX* ctx, uint8_t* out, int* out_length, const uint8_t* in, int in_length) {
    *out_length = 0;
    if (in_length <= 0) return 1;
    if (ctx->pending == 0 && class_of(in[0]) == kDash) return 0;

    int total = 0;
    bool padded = false;  // a '=' is among the held characters
    // Worked out again on each call because the context does not record it; a piece may end
    // between the two pads of "TQ==".
    for (int i = 0; i < ctx->pending; ++i) padded |= ctx->pending_chars[i] == '=';
    auto flush = [&]() {
        const int n = decode_pending(ctx, out + total);
        if (n < 0) return false;
        total += n;
        return true;
    };
    // Blocks decoded before the bad one still count in the output length.
    auto fail = [&]() {
        *out_length = total;
        return -1;
    };

    for (int i = 0; i < in_length; ++i) {
        const uint8_t c = in[i];
        const int8_t cls = class_of(c);
        if (cls == kError || ctx->pending >= B64_PENDING_MAX) return fail();
        if (cls == kBlank) continue;
        if (cls == kLineEnd) {
            ctx->line_ends_seen |= (c & 0x7f) == '\n' ? 2 : 1;
            ctx->line_chars = 0;
            if (ctx->expect_newline && (c & 0x7f) == '\n') {
                ctx->expect_newline = 0;
                continue;
            }
            // A line end forces a decode, so a line must hold whole quadruples: one of 6
            // characters fails.
            if (ctx->pending > 0) {
                if (!flush()) return fail();
                if (padded) {
                    *out_length = total;
                    return 0;
                }
            }
            continue;
        }
        if (cls == kDash) {
            if (ctx->pending > 0 && !flush()) return fail();
            *out_length = total;
            return 0;
        }
        ctx->expect_newline = 0;
        // Blanks are not counted; the 80th other character on a line fails.
        if (++ctx->line_chars >= B64_PENDING_MAX) return fail();
        ctx->pending_chars[ctx->pending++] = c;
        padded |= cls == kPad;
        // Padding is decoded as soon as its quadruple is full, and the rest of the piece is then
        // left unread.
        if (ctx->pending == kFullBlock || (padded && ctx->pending % 4 == 0)) {
            if (!flush()) return fail();
            if (padded) {
                *out_length = total;
                return 0;
            }
            ctx->expect_newline = 1;
        }
    }
    // Held characters are decoded early only as whole quadruples: 10 stay held, and 2 more in the
    // next piece make 12, or 9 bytes.
    if (ctx->pending != 0 && ctx->pending % 4 == 0 && !flush()) return fail();
    *out_length = total;
    return 1;
}

int B64_decode_final(B64_DECODE_CTX* ctx, uint8_t* out, int* out_length) {
    *out_length = 0;
    // After successful updates the held count is 0 or not a multiple of 4, so anything left here
    // is cut-off text and gives -1.
    if (ctx->pending == 0) return 1;
    const int n = decode_pending(ctx, out);
    if (n < 0) return -1;
    *out_length = n;
    return 1;
}
