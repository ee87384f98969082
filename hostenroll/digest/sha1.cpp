#include "hostenroll/digest/sha1.h"


#include "base/bytes.h"
#include "base/wipe.h"
#include "hostenroll/digest/block_feed.h"

namespace {

inline uint32_t rotl(uint32_t x, int s) { return x << s | x >> (32 - s); }

template <int Round>
inline uint32_t mix(uint32_t b, uint32_t c, uint32_t d) {
    if constexpr (Round == 0) return d ^ (b & (c ^ d));
    else if constexpr (Round == 2) return (b & c) | (d & (b | c));
    else return b ^ c ^ d;
}

constexpr uint32_t kRoundConstant[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

// One step with the five working words named in their current roles; the caller rotates the names
// instead of moving the values.
template <int Round>
inline void step(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w) {
    e += rotl(a, 5) + mix<Round>(b, c, d) + kRoundConstant[Round] + w;
    b = rotl(b, 30);
}

// Message word i (16 and more are made in place in the 16-word window).
inline uint32_t word(uint32_t w[16], int i) {
    if (i < 16) return w[i];
    const uint32_t v = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    w[i & 15] = v;
    return v;
}

template <int Round>
inline void twenty_steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t w[16]) {
    for (int i = Round * 20; i < Round * 20 + 20; i += 5) {
        step<Round>(a, b, c, d, e, word(w, i));
        step<Round>(e, a, b, c, d, word(w, i + 1));
        step<Round>(d, e, a, b, c, word(w, i + 2));
        step<Round>(c, d, e, a, b, word(w, i + 3));
        step<Round>(b, c, d, e, a, word(w, i + 4));
    }
}

void compress(uint32_t state[5], const uint8_t* block) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = base::load_be32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    twenty_steps<0>(a, b, c, d, e, w);
    twenty_steps<1>(a, b, c, d, e, w);
    twenty_steps<2>(a, b, c, d, e, w);
    twenty_steps<3>(a, b, c, d, e, w);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    base::secure_wipe(w, sizeof w);
}

}  // namespace

int Sha1Begin(Sha1Context* ctx) {
    if (!ctx) return -1;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
    ctx->count[0] = ctx->count[1] = 0;
    return 0;
}

int Sha1Add(Sha1Context* ctx, const void* data, size_t length) {
    if (!ctx) return -1;
    if (length == 0) return 0;
    if (!data) return -2;
    const uint64_t before = uint64_t(ctx->count[1]) << 32 | ctx->count[0];
    const uint64_t total = before + length;
    ctx->count[0] = uint32_t(total);
    ctx->count[1] = uint32_t(total >> 32);
    hostenroll::digest::feed_blocks(ctx->block, size_t(before & 63), static_cast<const uint8_t*>(data), length,
                                    [ctx](const uint8_t* block) { compress(ctx->state, block); });
    return 0;
}

int Sha1End(Sha1Context* ctx, uint8_t digest[20]) {
    if (!ctx) return -1;
    if (!digest) return -2;
    const uint64_t bytes = uint64_t(ctx->count[1]) << 32 | ctx->count[0];
    uint8_t length_be[8];
    base::store_be64(length_be, bytes << 3);
    static const uint8_t kPad[64] = {0x80};
    const size_t used = size_t(bytes & 63);
    Sha1Add(ctx, kPad, used < 56 ? 56 - used : 120 - used);
    Sha1Add(ctx, length_be, 8);
    for (int i = 0; i < 5; ++i) base::store_be32(digest + 4 * i, ctx->state[i]);
    base::secure_wipe(ctx, sizeof *ctx);
    return Sha1Begin(ctx);
}

void Sha1Digest(const void* data, size_t length, uint8_t digest[20]) {
    Sha1Context ctx;
    Sha1Begin(&ctx);
    Sha1Add(&ctx, data, length);
    Sha1End(&ctx, digest);
}
