/*
 * Computes a keyed MAC with three digest contexts: inner and outer are prepared when a key is
 * loaded, and work is the one that runs. Loading a key leaves inner and outer each having absorbed
 * one padded key block, then copies inner into work. Message bytes go into work, and finishing
 * overwrites work with a copy of outer to hash the inner digest. Work is then used up, so another
 * load call must come before the next message; one with neither key nor digest restarts cheaply
 * from inner.
 */
#include "common/digest/hmac.h"

#include <cstring>

#include "base/wipe.h"
#include "common/err/err.h"
#include "common/mem/mem.h"

namespace {

constexpr size_t kMaxDigest = 64;

// These bounds protect the fixed arrays: the block size limits writes to the key block, and the
// digest size limits what finish stores in its local buffer. A null digest fails too, which stops
// a context that was never given one.
bool digest_fits(const EVP_MD* md) {
    return md && md->block_size > 0 && size_t(md->block_size) <= HMAC_MAX_KEY_BLOCK && md->md_size > 0 &&
           size_t(md->md_size) <= kMaxDigest;
}

// Keys one of the two contexts with the first block-size bytes of (key block xor pad).
bool key_context(EVP_MD_CTX* ctx, const HMAC_CTX* h, uint8_t pad) {
    if (!EVP_DIGESTINIT(ctx, h->digest)) return false;
    uint8_t block[HMAC_MAX_KEY_BLOCK];
    const size_t b = size_t(h->digest->block_size);
    // For a key of the single byte 0x0b, the inner block is 0x3d followed by 0x36 bytes, and the
    // outer block is 0x57 followed by 0x5c bytes.
    for (size_t i = 0; i < b; ++i) block[i] = uint8_t(h->key[i] ^ pad);
    EVP_DIGESTADD(ctx, block, b);
    // The pad is a known constant, so this block would reveal the key as plainly as the key
    // itself.
    base::secure_wipe(block, sizeof block);
    return true;
}

}  // namespace

HMAC_CTX* HMAC_CTX_create() {
    auto* ctx = static_cast<HMAC_CTX*>(MEM_alloc(sizeof(HMAC_CTX)));
    if (ctx) {
        // Zeroing leaves digest null, so load and finish return 0 until a digest is supplied.
        std::memset(ctx, 0, sizeof *ctx);
        ctx->work = EVP_MD_CTX_NEW();
        ctx->inner = EVP_MD_CTX_NEW();
        ctx->outer = EVP_MD_CTX_NEW();
        if (ctx->work && ctx->inner && ctx->outer) return ctx;
        HMAC_CTX_release(ctx);
    }
    ERR_add_error(ERR_LIB_HMAC, HMAC_F_HMAC_CTX_CREATE, ERR_R_MALLOC_FAILURE);
    return nullptr;
}

void HMAC_CTX_release(HMAC_CTX* ctx) {
    if (!ctx) return;
    EVP_MD_CTX_RELEASE(ctx->work);
    EVP_MD_CTX_RELEASE(ctx->inner);
    EVP_MD_CTX_RELEASE(ctx->outer);
    base::secure_wipe(ctx, sizeof *ctx);
    MEM_free(ctx);
}

int HMAC_CTX_clone(HMAC_CTX* destination, const HMAC_CTX* source) {
    // The copies go into the three contexts the destination already owns, so it must come from
    // HMAC_CTX_create. Copying a context onto itself is refused.
    if (!destination || !source || destination == source) return 0;
    destination->digest = source->digest;
    if (!EVP_MD_CTX_CLONE(destination->work, source->work) || !EVP_MD_CTX_CLONE(destination->inner, source->inner) ||
        !EVP_MD_CTX_CLONE(destination->outer, source->outer))
        return 0;
    destination->reserved = source->reserved;
    destination->key_length = source->key_length;
    std::memcpy(destination->key, source->key, sizeof destination->key);
    return 1;
}

int HMAC_load_key(HMAC_CTX* ctx, const uint8_t* key, size_t key_length, const EVP_MD* digest) {
    if (!ctx) return 0;
    if (digest) ctx->digest = digest;
    if (!digest_fits(ctx->digest)) return 0;
    const size_t b = size_t(ctx->digest->block_size);
    if (key) {
        // With a 64-byte block, a 64-byte key is stored as it is, while a 65-byte key is replaced
        // by its digest, and key_length becomes 16 for a 16-byte digest.
        if (key_length > b) {
            if (!EVP_DIGESTINIT(ctx->work, ctx->digest)) return 0;
            EVP_DIGESTADD(ctx->work, key, key_length);
            unsigned n = 0;
            // Clearing the whole field first keeps bytes of an earlier, longer key from surviving
            // behind the shorter digest.
            base::secure_wipe(ctx->key, sizeof ctx->key);
            EVP_DIGESTFINISH(ctx->work, ctx->key, &n);
            ctx->key_length = n;
        } else {
            std::memcpy(ctx->key, key, key_length);
            std::memset(ctx->key + key_length, 0, sizeof ctx->key - key_length);
            ctx->key_length = key_length;
        }
    } else if (!digest) {
        // Inner has already absorbed its key block, so a restart needs no hashing. A digest given
        // without a key does not come here: the stored key block is used to key both contexts
        // again.
        return EVP_MD_CTX_CLONE(ctx->work, ctx->inner);
    }
    if (!key_context(ctx->inner, ctx, 0x36) || !key_context(ctx->outer, ctx, 0x5c)) return 0;
    return EVP_MD_CTX_CLONE(ctx->work, ctx->inner);
}

void HMAC_add_data(HMAC_CTX* ctx, const void* data, size_t length) {
    if (ctx) EVP_DIGESTADD(ctx->work, data, length);
}

int HMAC_finish(HMAC_CTX* ctx, uint8_t* out, unsigned* out_length) {
    if (!ctx || !digest_fits(ctx->digest)) return 0;
    uint8_t inner[kMaxDigest];
    unsigned n = 0;
    // The inner digest must be taken out before work is overwritten with the outer context.
    int ok = EVP_DIGESTFINISH(ctx->work, inner, &n) && EVP_MD_CTX_CLONE(ctx->work, ctx->outer);
    if (ok) {
        EVP_DIGESTADD(ctx->work, inner, n);
        ok = EVP_DIGESTFINISH(ctx->work, out, out_length);
    }
    base::secure_wipe(inner, sizeof inner);
    return ok;
}

const EVP_MD* STRUCT_first_word(const HMAC_CTX* ctx) { return ctx ? ctx->digest : nullptr; }
