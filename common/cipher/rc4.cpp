// RC4. The generic routine steps the state one byte at a time, eight to a loop pass. The
// alternative word-state routine gathers eight key-stream bytes into one 64-bit word and XORs them
// in at once. The byte-state routine copies the input to the output and XORs in place.
#include "common/cipher/rc4.h"

#include <bit>
#include <cstring>

namespace {

template <class State>
int set_key(State* st, int key_length, const uint8_t* key) {
    if (!st || !key || key_length < 1 || key_length > 256) return 0;
    for (int i = 0; i < 256; ++i) st->S[i] = decltype(st->S[0])(i);
    unsigned j = 0;
    for (int i = 0, k = 0; i < 256; ++i) {
        auto t = st->S[i];
        j = (j + t + key[k]) & 0xff;
        st->S[i] = st->S[j];
        st->S[j] = t;
        if (++k == key_length) k = 0;
    }
    st->x = 0;
    st->y = 0;
    return 1;
}

}  // namespace

int RC4_SET_KEY_WORDS(RC4_WORD_STATE* st, int key_length, const uint8_t* key) { return set_key(st, key_length, key); }
int RC4_SET_KEY_BYTES(RC4_BYTE_STATE* st, int key_length, const uint8_t* key) { return set_key(st, key_length, key); }

// One key-stream byte from a word state held in locals.
#define RC4_NEXT(S, x, y, tx, ty)             \
    (x = (x + 1) & 0xff, tx = S[x],           \
     y = (y + tx) & 0xff, ty = S[y],          \
     S[x] = ty, S[y] = tx,                    \
     S[(tx + ty) & 0xff])

void RC4_STREAM_GENERIC(RC4_WORD_STATE* st, size_t length, const uint8_t* in, uint8_t* out) {
    uint32_t* S = st->S;
    uint32_t x = st->x & 0xff, y = st->y & 0xff, tx, ty;
    for (; length >= 8; length -= 8, in += 8, out += 8) {
        out[0] = uint8_t(in[0] ^ RC4_NEXT(S, x, y, tx, ty));
        out[1] = uint8_t(in[1] ^ RC4_NEXT(S, x, y, tx, ty));
        out[2] = uint8_t(in[2] ^ RC4_NEXT(S, x, y, tx, ty));
        out[3] = uint8_t(in[3] ^ RC4_NEXT(S, x, y, tx, ty));
        out[4] = uint8_t(in[4] ^ RC4_NEXT(S, x, y, tx, ty));
        out[5] = uint8_t(in[5] ^ RC4_NEXT(S, x, y, tx, ty));
        out[6] = uint8_t(in[6] ^ RC4_NEXT(S, x, y, tx, ty));
        out[7] = uint8_t(in[7] ^ RC4_NEXT(S, x, y, tx, ty));
    }
    for (size_t i = 0; i < length; ++i) out[i] = uint8_t(in[i] ^ RC4_NEXT(S, x, y, tx, ty));
    st->x = x;
    st->y = y;
}

void RC4_STREAM_WORDS_ALT(RC4_WORD_STATE* st, size_t length, const uint8_t* in, uint8_t* out) {
    uint32_t* S = st->S;
    uint32_t x = st->x & 0xff, y = st->y & 0xff, tx, ty;
    for (; length >= 8; length -= 8, in += 8, out += 8) {
        uint64_t ks = 0;
        for (int i = 0; i < 8; ++i) ks |= uint64_t(RC4_NEXT(S, x, y, tx, ty)) << (8 * i);
        uint64_t block;
        std::memcpy(&block, in, 8);
        // Byte i of the stream belongs to byte i of the block in memory order.
        if constexpr (std::endian::native == std::endian::big) ks = __builtin_bswap64(ks);
        block ^= ks;
        std::memcpy(out, &block, 8);
    }
    for (size_t i = 0; i < length; ++i) out[i] = uint8_t(in[i] ^ RC4_NEXT(S, x, y, tx, ty));
    st->x = x;
    st->y = y;
}

void RC4_STREAM_BYTES(RC4_BYTE_STATE* st, size_t length, const uint8_t* in, uint8_t* out) {
    if (out != in && length) std::memmove(out, in, length);
    uint8_t* S = st->S;
    unsigned x = st->x, y = st->y, tx, ty;
    uint8_t* p = out;
    for (; length >= 8; length -= 8, p += 8) {
        p[0] ^= RC4_NEXT(S, x, y, tx, ty);
        p[1] ^= RC4_NEXT(S, x, y, tx, ty);
        p[2] ^= RC4_NEXT(S, x, y, tx, ty);
        p[3] ^= RC4_NEXT(S, x, y, tx, ty);
        p[4] ^= RC4_NEXT(S, x, y, tx, ty);
        p[5] ^= RC4_NEXT(S, x, y, tx, ty);
        p[6] ^= RC4_NEXT(S, x, y, tx, ty);
        p[7] ^= RC4_NEXT(S, x, y, tx, ty);
    }
    for (size_t i = 0; i < length; ++i) p[i] ^= RC4_NEXT(S, x, y, tx, ty);
    st->x = uint8_t(x);
    st->y = uint8_t(y);
}

#undef RC4_NEXT
