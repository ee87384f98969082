// The SHA-1 compression function (FIPS 180-1) in three variants, all fully unrolled over the 80
// rounds. They differ only in how they form the message schedule: the generic one expands it in a
// 16-word ring as the rounds need it, the Pentium Pro one loads the whole block into the ring
// first, the Pentium 4 one keeps all 80 schedule words. Every variant wipes its schedule.
#include "base/crypto/sha1.h"

#include <bit>

#include "base/bytes.h"
#include "base/wipe.h"

namespace base::crypto {

namespace {

constexpr uint32_t K1 = 0x5a827999, K2 = 0x6ed9eba1, K3 = 0x8f1bbcdc, K4 = 0xca62c1d6;

inline uint32_t f_choose(uint32_t b, uint32_t c, uint32_t d) { return ((c ^ d) & b) ^ d; }
inline uint32_t f_parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t f_major(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | ((b | c) & d); }

}  // namespace

// One round: e takes the new value, b is rotated; the caller rotates the names.
#define SHA1_ROUND(a, b, c, d, e, F, K, w)                       \
    do {                                                         \
        e += std::rotl(a, 5) + F(b, c, d) + (K) + (w);           \
        b = std::rotl(b, 30);                                    \
    } while (0)

// Five rounds from index i; afterwards the names are back in place.
#define SHA1_FIVE(i, F, K, W)                  \
    SHA1_ROUND(a, b, c, d, e, F, K, W(i));     \
    SHA1_ROUND(e, a, b, c, d, F, K, W(i + 1)); \
    SHA1_ROUND(d, e, a, b, c, F, K, W(i + 2)); \
    SHA1_ROUND(c, d, e, a, b, F, K, W(i + 3)); \
    SHA1_ROUND(b, c, d, e, a, F, K, W(i + 4))

#define SHA1_EIGHTY(W)                                                                       \
    SHA1_FIVE(0, f_choose, K1, W); SHA1_FIVE(5, f_choose, K1, W);                            \
    SHA1_FIVE(10, f_choose, K1, W); SHA1_FIVE(15, f_choose, K1, W);                          \
    SHA1_FIVE(20, f_parity, K2, W); SHA1_FIVE(25, f_parity, K2, W);                          \
    SHA1_FIVE(30, f_parity, K2, W); SHA1_FIVE(35, f_parity, K2, W);                          \
    SHA1_FIVE(40, f_major, K3, W); SHA1_FIVE(45, f_major, K3, W);                            \
    SHA1_FIVE(50, f_major, K3, W); SHA1_FIVE(55, f_major, K3, W);                            \
    SHA1_FIVE(60, f_parity, K4, W); SHA1_FIVE(65, f_parity, K4, W);                          \
    SHA1_FIVE(70, f_parity, K4, W); SHA1_FIVE(75, f_parity, K4, W)

// Schedule word i expanded in the ring of 16.
#define SHA1_RING_EXPAND(i) \
    (w[(i) & 15] = std::rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))

void sha1_compress_generic(uint32_t h[5], const uint8_t* data, size_t blocks) {
    uint32_t w[16];
    for (; blocks; --blocks, data += 64) {
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#define W(i) ((i) < 16 ? (w[(i) & 15] = base::load_be32(data + 4 * ((i) & 15))) : SHA1_RING_EXPAND(i))
        SHA1_EIGHTY(W);
#undef W
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    base::secure_wipe(w, sizeof w);
}

void sha1_compress_ppro(uint32_t h[5], const uint8_t* data, size_t blocks) {
    uint32_t w[16];
    for (; blocks; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i) w[i] = base::load_be32(data + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#define W(i) ((i) < 16 ? w[(i) & 15] : SHA1_RING_EXPAND(i))
        SHA1_EIGHTY(W);
#undef W
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    base::secure_wipe(w, sizeof w);
}

void sha1_compress_p4(uint32_t h[5], const uint8_t* data, size_t blocks) {
    uint32_t w[80];
    for (; blocks; --blocks, data += 64) {
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#define W(i) ((i) < 16 ? (w[i] = base::load_be32(data + 4 * ((i) & 15)))                             \
                       : (w[i] = std::rotl(w[(i) - 3] ^ w[(i) - 8] ^ w[(i) - 14] ^ w[(i) - 16], 1)))
        SHA1_EIGHTY(W);
#undef W
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    base::secure_wipe(w, sizeof w);
}

#undef SHA1_RING_EXPAND
#undef SHA1_EIGHTY
#undef SHA1_FIVE
#undef SHA1_ROUND

}  // namespace base::crypto
