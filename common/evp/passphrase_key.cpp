// Key and IV from a pass phrase: each round digests (the previous round's output,) the pass
// phrase and the 8 salt bytes, then re-digests its output count - 1 times; the outputs fill the
// key first, then the IV.
#include <algorithm>
#include <cstring>

#include "base/wipe.h"
#include "common/evp/evp.h"

namespace {
constexpr size_t kSaltLength = 8;
// Sizes the md buffer below; digests with longer output are rejected before any hashing.
constexpr size_t kMaxDigest = 64;
}  // namespace

int EVP_PASSPHRASE_TO_KEY(const EVP_CIPHER* cipher, const EVP_MD* digest, const uint8_t* salt, const uint8_t* data,
                          size_t data_length, int count, uint8_t* key, uint8_t* iv) {
    if (!cipher || cipher->key_length < 0 || cipher->iv_length < 0) return 0;
    size_t key_left = size_t(cipher->key_length);
    size_t iv_left = size_t(cipher->iv_length);
    // Without a pass phrase this only reports the key length, so it comes before the digest check
    // and the digest may be null.
    if (!data) return cipher->key_length;
    if (!digest || digest->md_size <= 0 || size_t(digest->md_size) > kMaxDigest) return 0;

    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    if (!ctx) return 0;
    uint8_t md[kMaxDigest];
    unsigned md_length = 0;
    bool first = true;
    bool ok = true;
    // For a 24-byte key and 8-byte IV with a 16-byte digest, round one gives 16 key bytes; round
    // two gives the last 8 key bytes and, from its second half, the whole IV.
    while (ok && (key_left || iv_left)) {
        if (!EVP_DIGESTINIT(ctx, digest)) { ok = false; break; }
        if (!first) EVP_DIGESTADD(ctx, md, md_length);
        first = false;
        EVP_DIGESTADD(ctx, data, data_length);
        if (salt) EVP_DIGESTADD(ctx, salt, kSaltLength);
        EVP_DIGESTFINISH(ctx, md, &md_length);
        // Counts of 1 or less add no extra passes.
        for (int i = 1; i < count; ++i) {
            if (!EVP_DIGESTINIT(ctx, digest)) { ok = false; break; }
            EVP_DIGESTADD(ctx, md, md_length);
            EVP_DIGESTFINISH(ctx, md, &md_length);
        }
        if (!ok) break;
        size_t used = 0;
        if (key_left) {
            size_t n = std::min<size_t>(key_left, md_length);
            // A null key still uses up its share of the output, so the IV comes out the same
            // whether or not the key is wanted.
            if (key) std::memcpy(key + (size_t(cipher->key_length) - key_left), md, n);
            key_left -= n;
            used = n;
        }
        if (iv_left && used < md_length) {
            size_t n = std::min<size_t>(iv_left, md_length - used);
            if (iv) std::memcpy(iv + (size_t(cipher->iv_length) - iv_left), md + used, n);
            iv_left -= n;
        }
    }
    EVP_MD_CTX_RELEASE(ctx);
    // The last output holds key or IV bytes, so it must not stay on the stack.
    base::secure_wipe(md, sizeof md);
    return ok ? cipher->key_length : 0;
}
