#include "hostenroll/digest/md5.h"


#include "base/bytes.h"
#include "base/wipe.h"
#include "hostenroll/digest/block_feed.h"

namespace {

inline uint32_t rotl(uint32_t x, int s) { return x << s | x >> (32 - s); }

// The 64 additive constants, floor(abs(sin(i + 1)) * 2^32), and the per-step rotations.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

template <int Round>
inline void steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16]) {
    for (int j = 0; j < 16; ++j) {
        const int i = Round * 16 + j;
        uint32_t f;
        int g;
        if constexpr (Round == 0) { f = d ^ (b & (c ^ d)); g = j; }
        else if constexpr (Round == 1) { f = c ^ (d & (b ^ c)); g = (5 * j + 1) & 15; }
        else if constexpr (Round == 2) { f = b ^ c ^ d; g = (3 * j + 5) & 15; }
        else { f = c ^ (b | ~d); g = (7 * j) & 15; }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + x[g], kShift[Round][j & 3]);
        a = t;
    }
}

void compress(uint32_t state[4], const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = base::load_le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    steps<0>(a, b, c, d, x);
    steps<1>(a, b, c, d, x);
    steps<2>(a, b, c, d, x);
    steps<3>(a, b, c, d, x);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    base::secure_wipe(x, sizeof x);
}

}  // namespace

void Md5Begin(Md5Context* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void Md5Add(Md5Context* ctx, const void* data, size_t length) {
    if (length == 0) return;
    const uint64_t bits = uint64_t(ctx->count[1]) << 32 | ctx->count[0];
    const uint64_t total = bits + (uint64_t(length) << 3);
    ctx->count[0] = uint32_t(total);
    ctx->count[1] = uint32_t(total >> 32);
    hostenroll::digest::feed_blocks(ctx->block, size_t(bits >> 3) & 63, static_cast<const uint8_t*>(data), length,
                                    [ctx](const uint8_t* block) { compress(ctx->state, block); });
}

void Md5End(Md5Context* ctx, uint8_t digest[16]) {
    uint8_t length_le[8];
    base::store_le32(length_le, ctx->count[0]);
    base::store_le32(length_le + 4, ctx->count[1]);
    static const uint8_t kPad[64] = {0x80};
    const size_t used = ctx->count[0] >> 3 & 63;
    Md5Add(ctx, kPad, used < 56 ? 56 - used : 120 - used);
    Md5Add(ctx, length_le, 8);
    for (int i = 0; i < 4; ++i) base::store_le32(digest + 4 * i, ctx->state[i]);
    base::secure_wipe(ctx, sizeof *ctx);
}

void MD5Buffer(uint8_t digest[16], const void* data, size_t length) {
    Md5Context ctx;
    Md5Begin(&ctx);
    Md5Add(&ctx, data, length);
    Md5End(&ctx, digest);
}
