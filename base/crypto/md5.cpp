// The MD5 compression function (RFC 1321), fully unrolled over its 64 steps. The one kernel that
// the TLS toolkit's, the agent library's and the crypto core's MD5 share.
#include "base/crypto/md5.h"

#include <bit>

#include "base/bytes.h"
#include "base/wipe.h"

namespace base::crypto {

namespace {

// Bitwise choice in three operations: where a bit of x is set the result takes y, elsewhere z.
// With x = 1100, y = 1010, z = 0110, y ^ z is 1100, the mask keeps it, and z ^ 1100 gives 1010.
inline uint32_t f_f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same selection with z as the selector: x where z is set, y where it is clear.
inline uint32_t f_g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t f_h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t f_i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: only a changes. The caller passes the four names rotated by one place from step to
// step instead of moving values, so they are back in place after four steps. The message word
// comes from an array that must be called x where the macro is used.
#define MD5_STEP(F, a, b, c, d, k, s, t)                   \
    do {                                                   \
        a += F(b, c, d) + x[k] + (t);                      \
        a = std::rotl(a, s) + b;                           \
    } while (0)

}  // namespace

// Updates h in place and adds no padding or length, so the caller supplies whole blocks, 64 *
// blocks readable bytes; with blocks = 0, h stays as it was.
void md5_compress(uint32_t h[4], const uint8_t* data, size_t blocks) {
    uint32_t x[16];
    for (; blocks; --blocks, data += 64) {
        // All sixteen words are loaded first because the later rounds read them out of order.
        for (int i = 0; i < 16; ++i) x[i] = base::load_le32(data + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];

        MD5_STEP(f_f, a, b, c, d, 0, 7, 0xd76aa478);  MD5_STEP(f_f, d, a, b, c, 1, 12, 0xe8c7b756);
        MD5_STEP(f_f, c, d, a, b, 2, 17, 0x242070db); MD5_STEP(f_f, b, c, d, a, 3, 22, 0xc1bdceee);
        MD5_STEP(f_f, a, b, c, d, 4, 7, 0xf57c0faf);  MD5_STEP(f_f, d, a, b, c, 5, 12, 0x4787c62a);
        MD5_STEP(f_f, c, d, a, b, 6, 17, 0xa8304613); MD5_STEP(f_f, b, c, d, a, 7, 22, 0xfd469501);
        MD5_STEP(f_f, a, b, c, d, 8, 7, 0x698098d8);  MD5_STEP(f_f, d, a, b, c, 9, 12, 0x8b44f7af);
        MD5_STEP(f_f, c, d, a, b, 10, 17, 0xffff5bb1); MD5_STEP(f_f, b, c, d, a, 11, 22, 0x895cd7be);
        MD5_STEP(f_f, a, b, c, d, 12, 7, 0x6b901122); MD5_STEP(f_f, d, a, b, c, 13, 12, 0xfd987193);
        MD5_STEP(f_f, c, d, a, b, 14, 17, 0xa679438e); MD5_STEP(f_f, b, c, d, a, 15, 22, 0x49b40821);

        // From here step i, counted from 0, reads word (5i + 1) mod 16: step 16 reads word 1, step
        // 17 word 6.
        MD5_STEP(f_g, a, b, c, d, 1, 5, 0xf61e2562);  MD5_STEP(f_g, d, a, b, c, 6, 9, 0xc040b340);
        MD5_STEP(f_g, c, d, a, b, 11, 14, 0x265e5a51); MD5_STEP(f_g, b, c, d, a, 0, 20, 0xe9b6c7aa);
        MD5_STEP(f_g, a, b, c, d, 5, 5, 0xd62f105d);  MD5_STEP(f_g, d, a, b, c, 10, 9, 0x02441453);
        MD5_STEP(f_g, c, d, a, b, 15, 14, 0xd8a1e681); MD5_STEP(f_g, b, c, d, a, 4, 20, 0xe7d3fbc8);
        MD5_STEP(f_g, a, b, c, d, 9, 5, 0x21e1cde6);  MD5_STEP(f_g, d, a, b, c, 14, 9, 0xc33707d6);
        MD5_STEP(f_g, c, d, a, b, 3, 14, 0xf4d50d87); MD5_STEP(f_g, b, c, d, a, 8, 20, 0x455a14ed);
        MD5_STEP(f_g, a, b, c, d, 13, 5, 0xa9e3e905); MD5_STEP(f_g, d, a, b, c, 2, 9, 0xfcefa3f8);
        MD5_STEP(f_g, c, d, a, b, 7, 14, 0x676f02d9); MD5_STEP(f_g, b, c, d, a, 12, 20, 0x8d2a4c8a);

        // Word (3i + 5) mod 16: step 32 gives 101 mod 16 = 5.
        MD5_STEP(f_h, a, b, c, d, 5, 4, 0xfffa3942);  MD5_STEP(f_h, d, a, b, c, 8, 11, 0x8771f681);
        MD5_STEP(f_h, c, d, a, b, 11, 16, 0x6d9d6122); MD5_STEP(f_h, b, c, d, a, 14, 23, 0xfde5380c);
        MD5_STEP(f_h, a, b, c, d, 1, 4, 0xa4beea44);  MD5_STEP(f_h, d, a, b, c, 4, 11, 0x4bdecfa9);
        MD5_STEP(f_h, c, d, a, b, 7, 16, 0xf6bb4b60); MD5_STEP(f_h, b, c, d, a, 10, 23, 0xbebfbc70);
        MD5_STEP(f_h, a, b, c, d, 13, 4, 0x289b7ec6); MD5_STEP(f_h, d, a, b, c, 0, 11, 0xeaa127fa);
        MD5_STEP(f_h, c, d, a, b, 3, 16, 0xd4ef3085); MD5_STEP(f_h, b, c, d, a, 6, 23, 0x04881d05);
        MD5_STEP(f_h, a, b, c, d, 9, 4, 0xd9d4d039);  MD5_STEP(f_h, d, a, b, c, 12, 11, 0xe6db99e5);
        MD5_STEP(f_h, c, d, a, b, 15, 16, 0x1fa27cf8); MD5_STEP(f_h, b, c, d, a, 2, 23, 0xc4ac5665);

        // Word 7i mod 16: step 49 gives 343 mod 16 = 7.
        MD5_STEP(f_i, a, b, c, d, 0, 6, 0xf4292244);  MD5_STEP(f_i, d, a, b, c, 7, 10, 0x432aff97);
        MD5_STEP(f_i, c, d, a, b, 14, 15, 0xab9423a7); MD5_STEP(f_i, b, c, d, a, 5, 21, 0xfc93a039);
        MD5_STEP(f_i, a, b, c, d, 12, 6, 0x655b59c3); MD5_STEP(f_i, d, a, b, c, 3, 10, 0x8f0ccc92);
        MD5_STEP(f_i, c, d, a, b, 10, 15, 0xffeff47d); MD5_STEP(f_i, b, c, d, a, 1, 21, 0x85845dd1);
        MD5_STEP(f_i, a, b, c, d, 8, 6, 0x6fa87e4f);  MD5_STEP(f_i, d, a, b, c, 15, 10, 0xfe2ce6e0);
        MD5_STEP(f_i, c, d, a, b, 6, 15, 0xa3014314); MD5_STEP(f_i, b, c, d, a, 13, 21, 0x4e0811a1);
        MD5_STEP(f_i, a, b, c, d, 4, 6, 0xf7537e82);  MD5_STEP(f_i, d, a, b, c, 11, 10, 0xbd3af235);
        MD5_STEP(f_i, c, d, a, b, 2, 15, 0x2ad7d2bb); MD5_STEP(f_i, b, c, d, a, 9, 21, 0xeb86d391);

        // The block's result is added to the chaining value it started from, modulo 2^32, and the
        // next block starts from the sum.
        h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    }
    // Each block overwrites x, so one wipe after the loop clears the last block's words.
    base::secure_wipe(x, sizeof x);
}

#undef MD5_STEP

}  // namespace base::crypto
