/*
 * Turns a caller's message into a frame and back within the same buffer. Creating a sealing
 * context derives separate cipher and MAC keys from one key and keeps the expanded schedule and
 * HMAC pads, which wrapping and unwrapping only read. Wrapping enciphers, then writes the length,
 * then computes the MAC; unwrapping checks the MAC before it deciphers. A frame opens only with a
 * context whose tag has the same low byte as the one that made it.
 */
#include "hostenroll/sealing/message_seal.h"

#include <cstring>
#include <new>

#include "base/bytes.h"
#include "base/wipe.h"
#include "hostenroll/digest/random_pool.h"
#include "hostenroll/digest/sha1.h"
#include "hostenroll/sealing/seal_suffixes_setting.h"

using namespace hostenroll::sealing;

namespace {

constexpr uint8_t kCipherKeySuffix[8] = {SEAL_CIPHER_KEY_SUFFIX_BYTES};
constexpr uint8_t kMacKeySuffix[8] = {SEAL_MAC_KEY_SUFFIX_BYTES};

// The buffer is valid when its data lies inside it.
bool valid(const SealBuffer* b) {
    if (!b || !b->start || !b->data || b->data < b->start) return false;
    const size_t offset = size_t(b->data - b->start);
    // The offset is checked first so that the subtraction cannot wrap, and comparing with the
    // remainder avoids a sum that could overflow for a huge data_length.
    return offset <= b->capacity && b->data_length <= b->capacity - offset;
}

// Bytes of the buffer after its data.
size_t room_after(const SealBuffer* b) {
    // Holds only for a buffer that passed valid(); otherwise the unsigned subtraction could wrap
    // to a huge room.
    return b->capacity - size_t(b->data - b->start) - b->data_length;
}

// The first 16 bytes of SHA-1(key followed by suffix).
void derive(std::span<const uint8_t> key, const uint8_t suffix[8], uint8_t out[kSealKeySize]) {
    Sha1Context ctx;
    uint8_t digest[20];
    Sha1Begin(&ctx);
    Sha1Add(&ctx, key.data(), key.size());
    Sha1Add(&ctx, suffix, 8);
    Sha1End(&ctx, digest);
    std::memcpy(out, digest, kSealKeySize);
    base::secure_wipe(digest, sizeof digest);
}

void mac(const SealContext* c, const uint8_t* frame, size_t length, uint8_t out[kSha1DigestSize]) {
    hmac_sha1(c->mac_pads, {frame, length}, out);
}

}  // namespace

int SealPlainCreate(int tag, const SealBuffer*, SealPlainContext** context) {
    if (!context) return SEAL_BAD_BUFFER;
    *context = new (std::nothrow) SealPlainContext{tag};
    return *context ? SEAL_OK : SEAL_NO_MEMORY;
}

int SealPlainWrap(SealPlainContext* context, SealBuffer* buffer) {
    if (!context || !valid(buffer)) return SEAL_BAD_BUFFER;
    if (room_after(buffer) < kSealPlainHeaderSize) return SEAL_NO_ROOM;
    uint8_t* d = buffer->data;
    const size_t n = buffer->data_length;
    // The data moves up before the header is written, since the header takes over its first 8
    // bytes; memmove is needed because the ranges can overlap.
    std::memmove(d + kSealPlainHeaderSize, d, n);
    d[0] = uint8_t(context->tag);
    d[1] = d[2] = d[3] = 0;
    base::store_be32(d + 4, uint32_t(n + kSealPlainHeaderSize));
    buffer->data_length = n + kSealPlainHeaderSize;
    return SEAL_OK;
}

int SealPlainUnwrap(SealPlainContext* context, SealBuffer* buffer) {
    if (!context || !valid(buffer)) return SEAL_BAD_BUFFER;
    uint8_t* d = buffer->data;
    if (buffer->data_length < kSealPlainHeaderSize) return SEAL_BAD_LENGTH;
    if (d[0] != uint8_t(context->tag)) return SEAL_WRONG_TAG;
    const uint32_t total = base::load_be32(d + 4);
    // Bytes beyond the stated total are accepted but dropped from the data: 20 bytes with a total
    // of 13 leave a 5-byte message.
    if (total > buffer->data_length || total < kSealPlainHeaderSize) return SEAL_BAD_LENGTH;
    const size_t n = total - kSealPlainHeaderSize;
    std::memmove(d, d + kSealPlainHeaderSize, n);
    std::memset(d + n, 0, kSealPlainHeaderSize);
    buffer->data_length = n;
    return SEAL_OK;
}

int SealPlainFree(SealPlainContext* context) {
    delete context;
    return SEAL_OK;
}

int SealCreate(int tag, const SealBuffer* key, SealContext** context) {
    if (!context || !valid(key)) return SEAL_BAD_BUFFER;
    auto* c = new (std::nothrow) SealContext{};
    if (!c) return SEAL_NO_MEMORY;
    c->tag = tag;
    // Bytes past the sixteenth affect neither key, and a shorter key is hashed at its own length
    // without filling.
    const std::span<const uint8_t> k(
        key->data, key->data_length < kSealKeySize ? key->data_length : kSealKeySize);
    derive(k, kCipherKeySuffix, c->rc5_key);
    uint8_t mac_key[kSealKeySize];
    derive(k, kMacKeySuffix, mac_key);
    hmac_sha1_pads(mac_key, c->mac_pads);
    base::secure_wipe(mac_key, sizeof mac_key);
    if (!rc5_expand_key(c->rc5_key, c->rc5_schedule)) {
        SealFree(c);
        return SEAL_KEY_FAILED;
    }
    *context = c;
    return SEAL_OK;
}

int SealWrap(SealContext* context, SealBuffer* buffer) {
    if (!context || !valid(buffer)) return SEAL_BAD_BUFFER;
    const size_t n = buffer->data_length;
    // With n = 5, 16 + 5 leaves 5 modulo 8, so 3 padding bytes and the MAC make 34; n = 8 takes a
    // full 8 padding bytes and gives 42.
    const size_t sealed = SealedSize(n);
    if (sealed > UINT32_MAX) return SEAL_NO_ROOM;
    if (room_after(buffer) < sealed - n) return SEAL_NO_ROOM;
    uint8_t* d = buffer->data;
    uint8_t iv[8];
    RandomPoolRequest request{{nullptr, 0}, {iv, sizeof iv}};
    // The IV is drawn before the buffer changes, so a failure here leaves the message as it was.
    if (RandomPoolGetBytes(&request) != 0) return SEAL_NO_IV;

    std::memmove(d + kSealHeaderSize, d, n);
    std::memset(d, 0, 8);
    d[0] = uint8_t(context->tag);
    std::memcpy(d + 8, iv, sizeof iv);
    const size_t padded = sealed - kSealMacSize;
    const uint8_t padding = uint8_t(padded - kSealHeaderSize - n);
    std::memset(d + kSealHeaderSize + n, padding, padding);
    // From byte 4 on: a range 4 bytes longer than a multiple of 8, whose tail takes the tail rule.
    rc5_cbc_encipher(context->rc5_schedule, iv, {d + 4, padded - 4});
    // Written after enciphering, so the length stays readable, and before the MAC, so the MAC
    // covers it. The 4 ciphertext bytes lost here would matter only for recovering header bytes,
    // which unwrapping discards.
    base::store_be32(d + 4, uint32_t(sealed));
    uint8_t digest[kSha1DigestSize];
    mac(context, d, padded, digest);
    std::memcpy(d + padded, digest, kSealMacSize);
    buffer->data_length = sealed;
    base::secure_wipe(iv, sizeof iv);
    return SEAL_OK;
}

int SealUnwrap(SealContext* context, SealBuffer* buffer) {
    if (!context || !valid(buffer)) return SEAL_BAD_BUFFER;
    uint8_t* d = buffer->data;
    if (buffer->data_length < 8) return SEAL_BAD_LENGTH;
    if (d[0] != uint8_t(context->tag)) return SEAL_WRONG_TAG;
    const uint32_t total = base::load_be32(d + 4);
    // The smallest frame holds the header, a full block of padding and the MAC, and everything
    // before the MAC is whole blocks.
    if (total > buffer->data_length || total < SealedSize(0) || (total - kSealMacSize) % 8 != 0) {
        return SEAL_BAD_LENGTH;
    }
    const size_t padded = total - kSealMacSize;
    uint8_t digest[kSha1DigestSize];
    mac(context, d, padded, digest);
    const bool mac_ok = base::ct_equal(digest, d + padded, kSealMacSize);
    base::secure_wipe(digest, sizeof digest);
    if (!mac_ok) return SEAL_BAD_MAC;

    uint8_t chain[8];
    std::memcpy(chain, d + 8, sizeof chain);
    // The chain holds the enciphered bytes 8 to 15, not the original IV. That spoils only bytes 4
    // to 11, and the overwritten length spoils only bytes 4 to 15, all in the header; the data
    // from byte 16 on depends on ciphertext that is intact.
    rc5_cbc_decipher(context->rc5_schedule, chain, {d + 4, padded - 4});
    base::secure_wipe(chain, sizeof chain);
    const uint8_t padding = d[padded - 1];
    bool padding_ok = padding >= 1 && padding <= kSealMaxPadding;
    for (size_t i = 1; padding_ok && i <= padding; ++i) padding_ok = d[padded - i] == padding;
    if (!padding_ok) {
        // Only a holder of the MAC key can get here: the frame was made with a wrong padding.
        base::secure_wipe(d + kSealHeaderSize, padded - kSealHeaderSize);
        return SEAL_BAD_LENGTH;
    }
    // Cannot go below zero: padded is at least 24 and padding at most 8. A 34-byte frame with
    // padding 3 gives 24 - 16 - 3 = 5.
    const size_t n = padded - kSealHeaderSize - padding;
    std::memmove(d, d + kSealHeaderSize, n);
    std::memset(d + n, 0, kSealHeaderSize);
    buffer->data_length = n;
    return SEAL_OK;
}

int SealFree(SealContext* context) {
    if (context) {
        base::secure_wipe(context, sizeof *context);
        delete context;
    }
    return SEAL_OK;
}

// Filled by position, so the order must follow SealMethods; wrap and unwrap share a signature, and
// swapping them would still compile.
const SealMethods kSealMethods = {
    SealPlainCreate, SealPlainWrap, SealPlainUnwrap, SealPlainFree,
    SealCreate,      SealWrap,      SealUnwrap,      SealFree,
};

std::span<const uint8_t, 8> SealCipherKeySuffix() {
    return std::span<const uint8_t, 8>(kCipherKeySuffix);
}

std::span<const uint8_t, 8> SealMacKeySuffix() {
    return std::span<const uint8_t, 8>(kMacKeySuffix);
}
