// HMAC over the envelope's digests (RFC 2104); serves the TLSv1 key derivation and record MACs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/evp/evp.h"

inline constexpr size_t HMAC_MAX_KEY_BLOCK = 64;

struct HMAC_CTX {
    const EVP_MD* digest;
    EVP_MD_CTX* work;
    EVP_MD_CTX* inner;
    EVP_MD_CTX* outer;
    uint32_t reserved;  // copied by clone
    size_t key_length;
    uint8_t key[HMAC_MAX_KEY_BLOCK];
};

inline constexpr int HMAC_F_HMAC_CTX_CREATE = 100;

// A zeroed context with three new digest contexts, or null (library 24, function 100, reason 33).
HMAC_CTX* HMAC_CTX_create();
// Frees the digest contexts, wipes the context and frees it; null is ignored.
void HMAC_CTX_release(HMAC_CTX* ctx);
int HMAC_CTX_clone(HMAC_CTX* destination, const HMAC_CTX* source);
// With a digest the context takes it. With a key, the key block is set (a key longer than the
// digest's block is digested first) and the inner and outer contexts are keyed. With neither, the
// context restarts with its current key. 1 or 0.
int HMAC_load_key(HMAC_CTX* ctx, const uint8_t* key, size_t key_length, const EVP_MD* digest);
void HMAC_add_data(HMAC_CTX* ctx, const void* data, size_t length);
int HMAC_finish(HMAC_CTX* ctx, uint8_t* out, unsigned* out_length);

const EVP_MD* STRUCT_first_word(const HMAC_CTX* ctx);
