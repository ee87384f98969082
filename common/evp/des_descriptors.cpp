// The DES, triple-DES and DESX descriptors and their glue. Two-key EDE builds two schedules and
// copies the first into the third; DESX keeps its two whitening values after the schedule.
#include <cstring>

#include "common/cipher/des.h"
#include "common/evp/cipher_glue.h"
#include "common/evp/descriptors.h"

namespace {

struct DesArea {
    DES_KEY_SCHEDULE ks;
};
// Shared by two-key and three-key EDE, so one set of bulk routines serves both.
struct EdeArea {
    DES_KEY_SCHEDULE ks[3];
};
struct DesxArea {
    DES_KEY_SCHEDULE ks;
    uint8_t in_white[8];
    uint8_t out_white[8];
};

// The DES family reads exactly its descriptor's key length.
bool key_length_ok(const EVP_CIPHER_CTX* ctx) {
    // The init routines read the key at fixed offsets, so an overridden length, such as 16 for a
    // 24-byte descriptor, is refused.
    return EVP_CIPHER_CTX_key_len_used(ctx) == ctx->cipher->key_length;
}

// Returns the area to build into, or null if the key is missing, the area is too small or the key
// length is wrong. Nothing has been written at that point.
template <class Area>
Area* area_for_key(EVP_CIPHER_CTX* ctx, const uint8_t* key) {
    if (!key || !ctx->schedule || size_t(ctx->schedule_size) < sizeof(Area) || !key_length_ok(ctx)) return nullptr;
    return evp_glue::schedule_of<Area>(ctx);
}

// Without a key it only restarts the IV and keeps the schedule. DES uses one schedule for both
// directions, so no check like the one in aes_key is needed, and the direction reaches the cipher
// through ctx->encrypt.
int des_init(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int) {
    evp_glue::take_iv(ctx, iv);
    if (!key) return 1;
    auto* a = area_for_key<DesArea>(ctx, key);
    // The null test must stand first, as the call writes through a. Returning 0 makes
    // EVP_CIPHERSETUP clear key_ready.
    if (!a || DES_SET_KEY(key, &a->ks) != 0) return 0;
    return 1;
}

// Takes 16 key bytes: 0 to 7 for the first schedule and 8 to 15 for the second.
int ede_init(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int) {
    evp_glue::take_iv(ctx, iv);
    if (!key) return 1;
    auto* a = area_for_key<EdeArea>(ctx, key);
    if (!a || DES_SET_KEY(key, &a->ks[0]) != 0 || DES_SET_KEY(key + 8, &a->ks[1]) != 0) return 0;
    // With the first key repeated as the third, the three-schedule bulk routines work unchanged
    // for two-key EDE.
    a->ks[2] = a->ks[0];
    return 1;
}

// Takes 24 key bytes, eight for each schedule. A refusal of any part fails the whole init, even if
// earlier schedules were already written.
int ede3_init(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int) {
    evp_glue::take_iv(ctx, iv);
    if (!key) return 1;
    auto* a = area_for_key<EdeArea>(ctx, key);
    if (!a || DES_SET_KEY(key, &a->ks[0]) != 0 || DES_SET_KEY(key + 8, &a->ks[1]) != 0 ||
        DES_SET_KEY(key + 16, &a->ks[2]) != 0)
        return 0;
    return 1;
}

// Splits 24 key bytes into the DES key (0 to 7), the input whitening (8 to 15) and the output
// whitening (16 to 23). Only the first part goes through DES_SET_KEY.
int desx_init(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int) {
    evp_glue::take_iv(ctx, iv);
    if (!key) return 1;
    auto* a = area_for_key<DesxArea>(ctx, key);
    if (!a || DES_SET_KEY(key, &a->ks) != 0) return 0;
    std::memcpy(a->in_white, key + 8, 8);
    std::memcpy(a->out_white, key + 16, 8);
    return 1;
}

// Checks against the size of the Area named by the caller, so each bulk routine must name the same
// type as its descriptor's init.
template <class Area>
Area* ready_area(EVP_CIPHER_CTX* ctx) {
    return evp_glue::ready(ctx, sizeof(Area)) ? evp_glue::schedule_of<Area>(ctx) : nullptr;
}

int des_ecb(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* a = ready_area<DesArea>(ctx);
    if (!a) return 0;
    // Only whole blocks are processed: for length 20 the loop runs at 0 and 8 and leaves the last
    // 4 bytes alone. EVP_CIPHER_UPDATE passes multiples of 8 for these descriptors.
    for (size_t i = 0; i + 8 <= length; i += 8) DES_ECB_ENCRYPT(in + i, out + i, &a->ks, ctx->encrypt);
    return 1;
}
int des_cbc(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* a = ready_area<DesArea>(ctx);
    if (!a) return 0;
    DES_CBC_ENCRYPT(in, out, length, &a->ks, ctx->iv, ctx->encrypt);
    return 1;
}
// The running IV and ctx->num carry the state between calls, so a call may end inside an 8-byte
// block and the next one continues there.
int des_cfb(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* a = ready_area<DesArea>(ctx);
    if (!a) return 0;
    DES_CFB64_ENCRYPT(in, out, length, &a->ks, ctx->iv, &ctx->num, ctx->encrypt);
    return 1;
}
// No direction is passed, because the OFB keystream is the same both ways.
int des_ofb(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* a = ready_area<DesArea>(ctx);
    if (!a) return 0;
    DES_OFB64_ENCRYPT(in, out, length, &a->ks, ctx->iv, &ctx->num);
    return 1;
}

// The schedules are passed in the same order for both directions; ctx->encrypt alone tells the
// block routine which way to run.
int ede_ecb(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* a = ready_area<EdeArea>(ctx);
    if (!a) return 0;
    for (size_t i = 0; i + 8 <= length; i += 8)
        DES_EDE3_ECB_ENCRYPT(in + i, out + i, &a->ks[0], &a->ks[1], &a->ks[2], ctx->encrypt);
    return 1;
}
int ede_cbc(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* a = ready_area<EdeArea>(ctx);
    if (!a) return 0;
    DES_EDE3_CBC_ENCRYPT(in, out, length, &a->ks[0], &a->ks[1], &a->ks[2], ctx->iv, ctx->encrypt);
    return 1;
}
int ede_cfb(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* a = ready_area<EdeArea>(ctx);
    if (!a) return 0;
    DES_EDE3_CFB64_ENCRYPT(in, out, length, &a->ks[0], &a->ks[1], &a->ks[2], ctx->iv, &ctx->num, ctx->encrypt);
    return 1;
}
int ede_ofb(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* a = ready_area<EdeArea>(ctx);
    if (!a) return 0;
    DES_EDE3_OFB64_ENCRYPT(in, out, length, &a->ks[0], &a->ks[1], &a->ks[2], ctx->iv, &ctx->num);
    return 1;
}

// The whitening values go along with each call, as they are not part of the DES schedule.
int desx_cbc(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* a = ready_area<DesxArea>(ctx);
    if (!a) return 0;
    DES_XCBC_ENCRYPT(in, out, length, &a->ks, ctx->iv, a->in_white, a->out_white, ctx->encrypt);
    return 1;
}

// These sizes go into the descriptors and decide how much EVP_CIPHER_CTX_SET_CIPHER allocates, so
// they must match the area type used by init and bulk.
constexpr int kDes = int(sizeof(DesArea)), kEde = int(sizeof(EdeArea)), kDesx = int(sizeof(DesxArea));

// nid, block size, key length, IV length, init, bulk, cleanup, schedule size
constexpr EVP_CIPHER kDesCbc{31, 8, 8, 8, des_init, des_cbc, nullptr, kDes};
// IV length 0 makes take_iv copy nothing for the ECB rows.
constexpr EVP_CIPHER kDesEcb{29, 8, 8, 0, des_init, des_ecb, nullptr, kDes};
// Block size 1 lets CFB and OFB take any length without buffering or padding, although the
// underlying block is 8 bytes.
constexpr EVP_CIPHER kDesCfb{30, 1, 8, 8, des_init, des_cfb, nullptr, kDes};
constexpr EVP_CIPHER kDesOfb{45, 1, 8, 8, des_init, des_ofb, nullptr, kDes};
constexpr EVP_CIPHER kEde3Cbc{44, 8, 24, 8, ede3_init, ede_cbc, nullptr, kEde};
constexpr EVP_CIPHER kEde3Ecb{33, 8, 24, 0, ede3_init, ede_ecb, nullptr, kEde};
constexpr EVP_CIPHER kEde3Cfb{61, 1, 24, 8, ede3_init, ede_cfb, nullptr, kEde};
constexpr EVP_CIPHER kEde3Ofb{63, 1, 24, 8, ede3_init, ede_ofb, nullptr, kEde};
// The two-key rows differ from the three-key ones in nid, key length (16 instead of 24) and init;
// the bulk routines are the same.
constexpr EVP_CIPHER kEdeCbc{43, 8, 16, 8, ede_init, ede_cbc, nullptr, kEde};
constexpr EVP_CIPHER kEdeEcb{32, 8, 16, 0, ede_init, ede_ecb, nullptr, kEde};
constexpr EVP_CIPHER kEdeCfb{60, 1, 16, 8, ede_init, ede_cfb, nullptr, kEde};
constexpr EVP_CIPHER kEdeOfb{62, 1, 16, 8, ede_init, ede_ofb, nullptr, kEde};
constexpr EVP_CIPHER kDesxCbc{80, 8, 24, 8, desx_init, desx_cbc, nullptr, kDesx};

}  // namespace

// The getters return addresses of static constants. A context stores the pointer, and nobody frees
// it.
const EVP_CIPHER* DES_CBC_CIPHER() { return &kDesCbc; }
const EVP_CIPHER* DES_ECB_CIPHER() { return &kDesEcb; }
const EVP_CIPHER* DES_CFB_CIPHER() { return &kDesCfb; }
const EVP_CIPHER* DES_OFB_CIPHER() { return &kDesOfb; }
const EVP_CIPHER* DES_EDE3_CBC_CIPHER() { return &kEde3Cbc; }
// The name without a mode means ECB, as it does for DES_EDE_CIPHER.
const EVP_CIPHER* DES_EDE3_CIPHER() { return &kEde3Ecb; }
const EVP_CIPHER* DES_EDE3_CFB_CIPHER() { return &kEde3Cfb; }
const EVP_CIPHER* DES_EDE3_OFB_CIPHER() { return &kEde3Ofb; }
const EVP_CIPHER* DES_EDE_CBC_CIPHER() { return &kEdeCbc; }
const EVP_CIPHER* DES_EDE_CIPHER() { return &kEdeEcb; }
const EVP_CIPHER* DES_EDE_CFB_CIPHER() { return &kEdeCfb; }
const EVP_CIPHER* DES_EDE_OFB_CIPHER() { return &kEdeOfb; }
const EVP_CIPHER* DESX_CBC_CIPHER() { return &kDesxCbc; }
