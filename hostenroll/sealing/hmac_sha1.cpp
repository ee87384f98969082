/*
 * Computes the MAC in two stages: the key becomes a pair of pads, then an inner hash over one pad
 * and the data feeds an outer hash over the other pad. Callers that keep the pads skip the key
 * stage for later messages.
 */
#include "hostenroll/sealing/hmac_sha1.h"

#include <cstring>

#include "base/wipe.h"
#include "hostenroll/digest/sha1.h"

namespace hostenroll::sealing {

void hmac_sha1_pads(std::span<const uint8_t> key, HmacSha1Pads& pads) {
    uint8_t block[kSha1BlockSize] = {};
    if (key.size() > kSha1BlockSize) {
        // A 65-byte key becomes a 20-byte digest and 44 zero bytes; a 64-byte key is copied
        // unchanged.
        Sha1Digest(key.data(), key.size(), block);
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    for (size_t i = 0; i < kSha1BlockSize; ++i) {
        pads.inner[i] = block[i] ^ 0x36;
        pads.outer[i] = block[i] ^ 0x5c;
    }
    base::secure_wipe(block, sizeof block);
}

void hmac_sha1(const HmacSha1Pads& pads, std::span<const uint8_t> data,
               uint8_t mac[kSha1DigestSize]) {
    Sha1Context ctx;
    uint8_t inner_digest[kSha1DigestSize];
    Sha1Begin(&ctx);
    Sha1Add(&ctx, pads.inner, sizeof pads.inner);
    Sha1Add(&ctx, data.data(), data.size());
    Sha1End(&ctx, inner_digest);
    // The outer hash starts without another Sha1Begin, so it depends on Sha1End leaving the
    // context reset.
    Sha1Add(&ctx, pads.outer, sizeof pads.outer);
    Sha1Add(&ctx, inner_digest, sizeof inner_digest);
    Sha1End(&ctx, mac);
    base::secure_wipe(&ctx, sizeof ctx);
    base::secure_wipe(inner_digest, sizeof inner_digest);
}

void hmac_sha1(std::span<const uint8_t> key, std::span<const uint8_t> data,
               uint8_t mac[kSha1DigestSize]) {
    HmacSha1Pads pads;
    hmac_sha1_pads(key, pads);
    hmac_sha1(pads, data, mac);
    base::secure_wipe(&pads, sizeof pads);
}

}  // namespace hostenroll::sealing
