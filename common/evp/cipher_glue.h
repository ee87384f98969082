// What every cipher descriptor's init and bulk routines share. Internal to the envelope.
#pragma once

#include <cstring>

#include "common/evp/evp.h"

namespace evp_glue {

template <class T>
T* schedule_of(EVP_CIPHER_CTX* ctx) {
    return static_cast<T*>(ctx->schedule);
}

// A given IV's first IV-length bytes become the initial IV; the running IV restarts from the
// initial IV and a CFB or OFB position from 0.
inline void take_iv(EVP_CIPHER_CTX* ctx, const uint8_t* iv) {
    const size_t n = size_t(ctx->cipher->iv_length);
    if (iv && n) std::memcpy(ctx->initial_iv, iv, n);
    if (n) std::memcpy(ctx->iv, ctx->initial_iv, n);
    ctx->num = 0;
}

// Bulk routines run only over a key schedule that an init has built.
inline bool ready(const EVP_CIPHER_CTX* ctx, size_t schedule_bytes) {
    return ctx->key_ready && ctx->schedule && size_t(ctx->schedule_size) >= schedule_bytes;
}

}  // namespace evp_glue
