// Digest contexts: binding a digest, init, update, finish, clone and release. The state buffer is
// allocated to the digest's state size and reused while it is large enough; it is wiped whenever
// it is cleaned up and before it is freed.
#include <cstring>

#include "base/wipe.h"
#include "common/err/err.h"
#include "common/evp/evp.h"
#include "common/mem/mem.h"

// Runs a digest descriptor over a state buffer that the context owns. EVP_DIGESTINIT binds the
// descriptor through EVP_MD_CTX_SET_DIGEST, which wipes the old state and sizes the buffer, then
// prepares the state; EVP_DIGESTADD feeds it, and EVP_DIGESTFINISH writes the result and wipes it,
// so another init must come before the next message. Cloning rebinds the destination the same way
// before copying the state bytes. A new context is all zeros, meaning no digest and no buffer, and
// the other functions test for that.
EVP_MD_CTX* EVP_MD_CTX_NEW() {
    auto* ctx = static_cast<EVP_MD_CTX*>(MEM_alloc(sizeof(EVP_MD_CTX)));
    if (!ctx) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_MD_CTX_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    std::memset(ctx, 0, sizeof *ctx);
    return ctx;
}

int EVP_MD_CTX_reset_state(EVP_MD_CTX* ctx) {
    if (!ctx || !ctx->state) return 1;
    // The hook runs before the wipe, while the state it may have to clean up is still intact.
    if (ctx->digest && ctx->digest->ctrl) ctx->digest->ctrl(ctx, EVP_MD_CTRL_CLEANUP, nullptr, nullptr);
    // Wipes the whole allocation, which can be larger than the bound digest needs. Buffer and
    // digest both stay in place.
    base::secure_wipe(ctx->state, ctx->state_size);
    return 1;
}

int EVP_MD_CTX_SET_DIGEST(EVP_MD_CTX* ctx, const EVP_MD* digest) {
    if (!ctx || !digest || digest->state_size < 0) return 0;
    // Must come before the new digest is stored, so that the cleanup hook called is the one
    // belonging to the old state.
    EVP_MD_CTX_reset_state(ctx);
    ctx->digest = digest;
    const size_t need = size_t(digest->state_size);
    // state_size is the capacity, not the digest's need: a 100-byte buffer serves a digest needing
    // 90 and stays recorded as 100.
    if (ctx->state && ctx->state_size >= need) return 1;
    MEM_free_clean(ctx->state, ctx->state_size);
    // Cleared before allocating, so a failure leaves a context without a buffer that can still be
    // released.
    ctx->state = nullptr;
    ctx->state_size = 0;
    if (need == 0) return 1;
    ctx->state = MEM_alloc(need);
    if (!ctx->state) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_MD_CTX_SET_DIGEST, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::memset(ctx->state, 0, need);
    ctx->state_size = need;
    return 1;
}

int EVP_DIGESTINIT(EVP_MD_CTX* ctx, const EVP_MD* digest) {
    if (!ctx) return 0;
    if (!digest) digest = ctx->digest;
    if (!digest) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_DIGESTINIT, EVP_R_NO_DIGEST_SPECIFIED);
        return 0;
    }
    if (!EVP_MD_CTX_SET_DIGEST(ctx, digest)) return 0;
    // Repeated at each init because the reset has just wiped whatever the hook stored in the
    // state.
    if (digest->bind) digest->bind(ctx->state, digest->bind_argument);
    if (digest->init) {
        digest->init(ctx->state);
        return 1;
    }
    return digest->ctrl && digest->ctrl(ctx, EVP_MD_CTRL_INIT, nullptr, nullptr) == 1 ? 1 : 0;
}

void EVP_DIGESTADD(EVP_MD_CTX* ctx, const void* data, size_t length) {
    if (!ctx || !ctx->digest || !ctx->state || length == 0) return;
    ctx->digest->update(ctx->state, data, length);
}

int EVP_DIGESTFINISH(EVP_MD_CTX* ctx, uint8_t* out, unsigned* out_length) {
    if (!ctx || !ctx->digest || !ctx->state || !out) return 0;
    ctx->digest->final(out, ctx->state);
    if (out_length) *out_length = unsigned(ctx->digest->md_size);
    // The digest stays bound, so a later init may pass a null digest.
    EVP_MD_CTX_reset_state(ctx);
    return 1;
}

int EVP_MD_CTX_CLONE(EVP_MD_CTX* destination, const EVP_MD_CTX* source) {
    if (!destination || !source || !source->digest || destination == source) return 0;
    if (!EVP_MD_CTX_SET_DIGEST(destination, source->digest)) return 0;
    destination->flags = source->flags;
    destination->owner = source->owner;
    if (!source->state) return 1;
    const size_t n = size_t(source->digest->state_size);
    if (n > source->state_size || n > destination->state_size) return 0;
    // This is a flat copy, so pointers inside the state would be shared; the copy hook then runs
    // with both contexts filled and can refuse.
    std::memcpy(destination->state, source->state, n);
    if (source->digest->ctrl &&
        source->digest->ctrl(const_cast<EVP_MD_CTX*>(source), EVP_MD_CTRL_COPY, nullptr, destination) != 1)
        return 0;
    return 1;
}

void EVP_MD_CTX_RELEASE(EVP_MD_CTX* ctx) {
    if (!ctx) return;
    EVP_MD_CTX_reset_state(ctx);
    MEM_free_clean(ctx->state, ctx->state_size);
    base::secure_wipe(ctx, sizeof *ctx);
    MEM_free(ctx);
}

int EVP_MD_DIGEST_SIZE(const EVP_MD* digest) { return digest ? digest->md_size : 0; }

const EVP_MD* STRUCT_first_word(const EVP_MD_CTX* ctx) { return ctx ? ctx->digest : nullptr; }
