// HMAC-SHA-1 (RFC 2104) over the agent library's own SHA-1. The key is prepared once into its inner
// and outer pads, which the sealing context keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hostenroll::sealing {

inline constexpr size_t kSha1BlockSize = 64;
inline constexpr size_t kSha1DigestSize = 20;

struct HmacSha1Pads {
    uint8_t inner[kSha1BlockSize];  // key XOR 0x36
    uint8_t outer[kSha1BlockSize];  // key XOR 0x5c
};

// The pads of a key: a key longer than a block is replaced by its SHA-1 first; the key is
// zero-padded to the block.
void hmac_sha1_pads(std::span<const uint8_t> key, HmacSha1Pads& pads);
// mac = HMAC-SHA-1(key, data) from the key's pads.
void hmac_sha1(const HmacSha1Pads& pads, std::span<const uint8_t> data,
               uint8_t mac[kSha1DigestSize]);
// The same from the key itself.
void hmac_sha1(std::span<const uint8_t> key, std::span<const uint8_t> data,
               uint8_t mac[kSha1DigestSize]);

}  // namespace hostenroll::sealing
