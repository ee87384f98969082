/*
 * Computes MD5 over input that arrives in pieces. Md5Begin sets the chaining values, Md5Add
 * advances a 64-bit bit count and passes bytes through the shared block buffer, and Md5End pads by
 * calling Md5Add itself before it writes the state out. The calls must run in that order, and a
 * finished context needs Md5Begin again.
 */
#include "hostenroll/digest/md5.h"

#include "base/bytes.h"
#include "base/crypto/md5.h"
#include "base/wipe.h"
#include "hostenroll/digest/block_feed.h"

namespace {

void compress(uint32_t state[4], const uint8_t* block) { base::crypto::md5_compress(state, block, 1); }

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
    // The length is saved before padding, because the Md5Add calls below advance count too.
    uint8_t length_le[8];
    base::store_le32(length_le, ctx->count[0]);
    base::store_le32(length_le + 4, ctx->count[1]);
    static const uint8_t kPad[64] = {0x80};
    const size_t used = ctx->count[0] >> 3 & 63;
    // Padding stops at byte 56 to leave 8 for the length: used 10 takes 46 bytes; used 60 takes
    // 60, ending in the next block.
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
