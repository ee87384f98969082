// PKCS#1 v1.5 padding: block type 1 for signatures, block type 2 for encryption, and the SSL form
// of type 2 whose last eight padding bytes are 03. The type-2 check runs in constant time, because
// the server's key exchange must not tell a peer why a decryption failed.
#include <cstring>

#include "common/rand/prng.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/rsa.h"

using namespace pubkey;

namespace {

constexpr int kMinPadding = 8;  // padding bytes every block carries at least
constexpr int kOverhead = 11;   // 00, block type, 8 padding bytes, 00
constexpr int kSslMarks = 8;    // the SSL form's bytes 03 before the zero

// Fills n bytes with non-zero random bytes; 0, 2 when the first fill fails, 1 when a replacement
// does.
int nonzero_random(PRNG* generator, uint8_t* out, int32_t n) {
    if (n == 0) return 0;
    if (PRNG_bytes(generator, out, n) < 0) return 2;
    for (int32_t i = 0; i < n; ++i) {
        // A generator that keeps answering zero is broken; give up rather than loop for ever.
        for (int tries = 0; out[i] == 0; ++tries)
            if (tries == 256 || PRNG_bytes(generator, out + i, 1) < 0) return 1;
    }
    return 0;
}

int add_type_2(PRNG* generator, uint8_t* out, int32_t k, const uint8_t* data, int32_t length,
               bool ssl_form) {
    if (!generator) return 2;
    if (length < 0 || length > k - kOverhead) return 1;
    const int32_t marks = ssl_form ? kSslMarks : 0;
    const int32_t random_bytes = k - length - 3 - marks;
    out[0] = 0;
    out[1] = 2;
    if (const int code = nonzero_random(generator, out + 2, random_bytes)) return code;
    std::memset(out + 2 + random_bytes, 3, static_cast<size_t>(marks));
    out[k - length - 1] = 0;
    if (length) std::memmove(out + k - length, data, static_cast<size_t>(length));
    return 0;
}

// The check over the n = k - 1 bytes after the leading zero; lead is the mask "the leading byte was
// zero". Every step runs over every byte whatever the content.
int check_type_2(uint8_t* out, int32_t* out_length, uint32_t lead, const uint8_t* b, int32_t n,
                 bool ssl_form) {
    const int32_t room = n + 1 - kOverhead;  // the longest message
    if (room < 0) return 2;
    uint32_t good = lead & ct_eq(b[0], 2);
    uint32_t zero_at = 0, looking = ~0u;
    for (int32_t i = 1; i < n; ++i) {
        const uint32_t is_zero = ct_is_zero(b[i]);
        zero_at = ct_select(looking & is_zero, uint32_t(i), zero_at);
        looking &= ~is_zero;
    }
    good &= ~looking & ct_ge(zero_at, 1 + kMinPadding);
    if (ssl_form) {
        const uint32_t from = ct_select(good, zero_at - kSslMarks, 0);
        uint32_t wrong = 0;
        for (int32_t i = 1; i < n; ++i) {
            const uint32_t inside = ct_ge(uint32_t(i), from) & ct_lt(uint32_t(i), zero_at);
            wrong |= inside & ~ct_eq(b[i], 3);
        }
        good &= ~wrong;
    }
    const uint32_t message = ct_select(good, uint32_t(n - 1) - zero_at, 0);
    // Copy the last room bytes, then move the message to the front by room - message in steps of
    // powers of two, each step over the whole buffer.
    if (room > 0) std::memcpy(out, b + (n - room), static_cast<size_t>(room));
    const uint32_t shift = uint32_t(room) - message;
    for (int32_t step = 1; step < room; step <<= 1) {
        const uint32_t take = ~ct_is_zero(shift & uint32_t(step));
        for (int32_t i = 0; i < room; ++i) {
            const uint8_t moved = i + step < room ? out[i + step] : 0;
            out[i] = ct_select8(take, moved, out[i]);
        }
    }
    *out_length = int32_t(message);
    return good ? 0 : 2;
}

}  // namespace

int RSA_padding_add_PKCS1_type_1(void*, uint8_t* out, int32_t k, const uint8_t* data,
                                 int32_t length) {
    if (length < 0 || length > k - kOverhead) return 1;
    out[0] = 0;
    out[1] = 1;
    std::memset(out + 2, 0xFF, static_cast<size_t>(k - length - 3));
    out[k - length - 1] = 0;
    if (length) std::memmove(out + k - length, data, static_cast<size_t>(length));
    return 0;
}

int RSA_padding_check_PKCS1_type_1(uint8_t* out, int32_t* out_length, const uint8_t* block,
                                   int32_t block_length, int32_t k) {
    // The block must fill the modulus exactly: 01, at least eight FF, 00, message.
    if (block_length != k - 1 || block_length < 1 + kMinPadding + 1 || block[0] != 1) return 2;
    int32_t i = 1;
    while (i < block_length && block[i] == 0xFF) ++i;
    if (i < 1 + kMinPadding || i == block_length || block[i] != 0) return 2;
    const int32_t message = block_length - i - 1;
    if (message) std::memcpy(out, block + i + 1, static_cast<size_t>(message));
    *out_length = message;
    return 0;
}

int RSA_padding_add_PKCS1_type_2(PRNG* generator, uint8_t* out, int32_t k, const uint8_t* data,
                                 int32_t length) {
    return add_type_2(generator, out, k, data, length, false);
}

int RSA_padding_check_PKCS1_type_2(uint8_t* out, int32_t* out_length, const uint8_t* block,
                                   int32_t block_length, int32_t k) {
    if (block_length != k - 1) return 2;
    return check_type_2(out, out_length, ~0u, block, block_length, false);
}

int RSA_padding_add_SSLv23(PRNG* generator, uint8_t* out, int32_t k, const uint8_t* data,
                           int32_t length, uint32_t flags) {
    return add_type_2(generator, out, k, data, length, flags & ALG_FLAG_SSL_PADDING);
}

int RSA_padding_check_SSLv23(uint8_t* out, int32_t* out_length, const uint8_t* block,
                             int32_t block_length, int32_t k, uint32_t flags) {
    if (block_length != k - 1) return 2;
    return check_type_2(out, out_length, ~0u, block, block_length, flags & ALG_FLAG_SSL_PADDING);
}

int RSA_padding_check_type_2_ct(uint8_t* out, int32_t* out_length, const uint8_t* em, int32_t k,
                                bool ssl_form) {
    if (k < kOverhead) return 2;
    return check_type_2(out, out_length, ct_is_zero(em[0]), em + 1, k - 1, ssl_form);
}

const RSA_PADDING_TABLE* RSA_padding_table() {
    static constexpr RSA_PADDING_TABLE kTable{RSA_padding_add_PKCS1_type_1,
                                              RSA_padding_check_PKCS1_type_1,
                                              RSA_padding_add_SSLv23, RSA_padding_check_SSLv23};
    return &kTable;
}
