/*
 * Computes SHA-1 incrementally, with null checks reported as status codes. Sha1Add keeps a 64-bit
 * byte count whose low six bits tell how much of the block buffer is filled, and Sha1End runs its
 * padding through Sha1Add so that the last block is compressed the same way. A context must be
 * begun before its first add, but can be reused straight after Sha1End.
 */
#include "hostenroll/digest/sha1.h"

#include "base/bytes.h"
#include "base/crypto/sha1.h"
#include "base/wipe.h"
#include "hostenroll/digest/block_feed.h"

namespace {

void compress(uint32_t state[5], const uint8_t* block) {
    base::crypto::sha1_compress_generic(state, block, 1);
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
    // Read before padding, since the Sha1Add calls below raise count; the trailer needs the
    // message's own length, in bits.
    const uint64_t bytes = uint64_t(ctx->count[1]) << 32 | ctx->count[0];
    uint8_t length_be[8];
    base::store_be64(length_be, bytes << 3);
    static const uint8_t kPad[64] = {0x80};
    const size_t used = size_t(bytes & 63);
    // Fills up to byte 56 of a block: used 56 has no room left for the length, so 64 bytes go in
    // and the length ends the following block.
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
