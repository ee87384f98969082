#include "hostenroll/digest/sha1.h"

#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"

namespace {

inline uint32_t rotl(uint32_t x, int s) { return x << s | x >> (32 - s); }

template <int Round>
inline void steps(uint32_t v[5], const uint32_t w[80]) {
    uint32_t &a = v[0], &b = v[1], &c = v[2], &d = v[3], &e = v[4];
    for (int j = 0; j < 20; ++j) {
        uint32_t f, k;
        if constexpr (Round == 0) { f = d ^ (b & (c ^ d)); k = 0x5a827999; }
        else if constexpr (Round == 1) { f = b ^ c ^ d; k = 0x6ed9eba1; }
        else if constexpr (Round == 2) { f = (b & c) | (d & (b | c)); k = 0x8f1bbcdc; }
        else { f = b ^ c ^ d; k = 0xca62c1d6; }
        const uint32_t t = rotl(a, 5) + f + e + k + w[Round * 20 + j];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
}

void compress(uint32_t state[5], const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = base::load_be32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
    steps<0>(v, w);
    steps<1>(v, w);
    steps<2>(v, w);
    steps<3>(v, w);
    for (int i = 0; i < 5; ++i) state[i] += v[i];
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
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint64_t before = uint64_t(ctx->count[1]) << 32 | ctx->count[0];
    const uint64_t total = before + length;
    ctx->count[0] = uint32_t(total);
    ctx->count[1] = uint32_t(total >> 32);
    size_t used = size_t(before & 63);
    if (used) {
        const size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(ctx->block + used, p, take);
        used += take;
        p += take;
        length -= take;
        if (used < 64) return 0;
        compress(ctx->state, ctx->block);
    }
    for (; length >= 64; p += 64, length -= 64) compress(ctx->state, p);
    if (length) std::memcpy(ctx->block, p, length);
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
