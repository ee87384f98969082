// The RC2 and RC4 descriptors and their glue, and the null cipher.
#include <cstring>

#include "base/wipe.h"
#include "common/cipher/rc2.h"
#include "common/cipher/rc4.h"
#include "common/cpu/cpu_probe.h"
#include "common/evp/cipher_glue.h"
#include "common/evp/descriptors.h"
#include "common/mem/mem.h"

namespace {

// RC2: the schedule uses the context's effective key bits, or the key length x 8 when that is 0.
int rc2_init(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int) {
    // Handled before the null-key return, so a call without a key can change the IV and keep the
    // existing schedule.
    evp_glue::take_iv(ctx, iv);
    if (!key) return 1;
    if (!ctx->schedule || size_t(ctx->schedule_size) < sizeof(RC2_KEY_SCHEDULE)) return 0;
    const int length = EVP_CIPHER_CTX_key_len_used(ctx);
    // With no explicit setting, a 5-byte key gives 40 effective bits and a 16-byte key gives 128.
    const int bits = ctx->effective_key_bits ? ctx->effective_key_bits : length * 8;
    return RC2_SET_KEY(evp_glue::schedule_of<RC2_KEY_SCHEDULE>(ctx), length, key, bits);
}

// Null when the context is not ready for RC2; each bulk routine below then returns 0 before
// writing output.
RC2_KEY_SCHEDULE* rc2_ready(EVP_CIPHER_CTX* ctx) {
    return evp_glue::ready(ctx, sizeof(RC2_KEY_SCHEDULE)) ? evp_glue::schedule_of<RC2_KEY_SCHEDULE>(ctx) : nullptr;
}

int rc2_ecb(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* ks = rc2_ready(ctx);
    if (!ks) return 0;
    // Handles whole 8-byte blocks: a length of 20 processes offsets 0 and 8 and leaves the last 4
    // bytes untouched. Callers must pass full blocks.
    for (size_t i = 0; i + 8 <= length; i += 8) RC2_ECB_ENCRYPT(in + i, out + i, ks, ctx->encrypt);
    return 1;
}
int rc2_cbc(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* ks = rc2_ready(ctx);
    if (!ks) return 0;
    // The context's own IV array is passed, not a copy, so the chaining can carry on from one call
    // to the next.
    RC2_CBC_ENCRYPT(in, out, length, ks, ctx->iv, ctx->encrypt);
    return 1;
}
int rc2_cfb(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* ks = rc2_ready(ctx);
    if (!ks) return 0;
    // num keeps the position inside the current 8-byte block, so a message may be split between
    // calls at any byte.
    RC2_CFB64_ENCRYPT(in, out, length, ks, ctx->iv, &ctx->num, ctx->encrypt);
    return 1;
}
int rc2_ofb(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    auto* ks = rc2_ready(ctx);
    if (!ks) return 0;
    // No direction is passed, since OFB XORs the same keystream to encrypt and to decrypt.
    RC2_OFB64_ENCRYPT(in, out, length, ks, ctx->iv, &ctx->num);
    return 1;
}

constexpr int kRc2 = int(sizeof(RC2_KEY_SCHEDULE));

// nid, block size, key length, IV length, init, bulk, cleanup, schedule size
constexpr EVP_CIPHER kRc2Ecb{38, 8, 16, 0, rc2_init, rc2_ecb, nullptr, kRc2};
constexpr EVP_CIPHER kRc2Cfb{39, 1, 16, 8, rc2_init, rc2_cfb, nullptr, kRc2};
constexpr EVP_CIPHER kRc2Ofb{40, 1, 16, 8, rc2_init, rc2_ofb, nullptr, kRc2};
constexpr EVP_CIPHER kRc2Cbc{37, 8, 16, 8, rc2_init, rc2_cbc, nullptr, kRc2};
// This and the next descriptor share identifier 98 but differ in key length. If the context sets
// no effective bits, rc2_init uses 40 bits for the 5-byte key and 64 for the 8-byte one.
constexpr EVP_CIPHER kRc2_40Cbc5{98, 8, 5, 8, rc2_init, rc2_cbc, nullptr, kRc2};
constexpr EVP_CIPHER kRc2_40Cbc{98, 8, 8, 8, rc2_init, rc2_cbc, nullptr, kRc2};

// RC4: the state follows a 256-byte copy of the key.
struct Rc4WordArea {
    // The array size is what limits rc4_init to keys of 256 bytes.
    uint8_t key[256];
    RC4_WORD_STATE st;
};
// Differs from the word area in its state type. Init and bulk routine of a descriptor must use the
// same area, or the bulk routine would read the state in the wrong layout.
struct Rc4ByteArea {
    uint8_t key[256];
    RC4_BYTE_STATE st;
};

template <class Area, class SetKey>
int rc4_init(EVP_CIPHER_CTX* ctx, const uint8_t* key, SetKey set_key) {
    // Succeeds without touching the state, so the keystream continues where it stopped.
    if (!key) return 1;
    if (!ctx->schedule || size_t(ctx->schedule_size) < sizeof(Area)) return 0;
    const int length = EVP_CIPHER_CTX_key_len_used(ctx);
    // Checked before the copy, which would otherwise run past the key array.
    if (length > 256) {
        ctx->key_length = -1;  // refused: nothing is built
        return 0;
    }
    if (length < 1) return 0;
    auto* a = evp_glue::schedule_of<Area>(ctx);
    std::memcpy(a->key, key, size_t(length));
    // The state is built from the copy in the area, not from the caller's buffer.
    return set_key(&a->st, length, a->key);
}

constexpr int kRc4WordArea = int(sizeof(Rc4WordArea));
constexpr int kRc4ByteArea = int(sizeof(Rc4ByteArea));

// The generic and alternate word descriptors share one init and one area, differing just in the
// bulk routine; the byte pair needs its own init. Within each pair, the second descriptor has a
// 5-byte key and its own identifier.
constexpr EVP_CIPHER kRc4Generic{5, 1, 16, 0, RC4_INIT_WORDS, RC4_BULK_GENERIC, nullptr, kRc4WordArea};
constexpr EVP_CIPHER kRc4_40Generic{97, 1, 5, 0, RC4_INIT_WORDS, RC4_BULK_GENERIC, nullptr, kRc4WordArea};
constexpr EVP_CIPHER kRc4WordsAlt{5, 1, 16, 0, RC4_INIT_WORDS, RC4_BULK_WORDS_ALT, nullptr, kRc4WordArea};
constexpr EVP_CIPHER kRc4_40WordsAlt{97, 1, 5, 0, RC4_INIT_WORDS, RC4_BULK_WORDS_ALT, nullptr, kRc4WordArea};
constexpr EVP_CIPHER kRc4Bytes{5, 1, 16, 0, RC4_INIT_BYTES, RC4_BULK_BYTES, nullptr, kRc4ByteArea};
constexpr EVP_CIPHER kRc4_40Bytes{97, 1, 5, 0, RC4_INIT_BYTES, RC4_BULK_BYTES, nullptr, kRc4ByteArea};

// The null cipher holds no key schedule: its init releases one left by an earlier cipher, and its
// bulk routine copies.
int null_init(EVP_CIPHER_CTX* ctx, const uint8_t*, const uint8_t*, int) {
    // The pointer and size are cleared straight after this, so releasing the context later cannot
    // free the same schedule twice.
    MEM_free_clean(ctx->schedule, size_t(ctx->schedule_size));
    ctx->schedule = nullptr;
    ctx->schedule_size = 0;
    return 1;
}
int null_bulk(EVP_CIPHER_CTX*, uint8_t* out, const uint8_t* in, size_t length) {
    // memmove permits partly overlapping buffers; in-place and empty calls need no copy.
    if (out != in && length) std::memmove(out, in, length);
    return 1;
}
constexpr EVP_CIPHER kNull{0, 1, 0, 0, null_init, null_bulk, nullptr, 0};

}  // namespace

// The IV and direction are ignored: RC4 has no IV, and the same XOR encrypts and decrypts.
int RC4_INIT_WORDS(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t*, int) {
    return rc4_init<Rc4WordArea>(ctx, key, RC4_SET_KEY_WORDS);
}
int RC4_INIT_BYTES(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t*, int) {
    return rc4_init<Rc4ByteArea>(ctx, key, RC4_SET_KEY_BYTES);
}

int RC4_BULK_GENERIC(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    // Tests against the word area that RC4_INIT_WORDS fills. A context without a ready schedule of
    // that size is refused with no output.
    if (!evp_glue::ready(ctx, sizeof(Rc4WordArea))) return 0;
    RC4_STREAM_GENERIC(&evp_glue::schedule_of<Rc4WordArea>(ctx)->st, length, in, out);
    return 1;
}
int RC4_BULK_WORDS_ALT(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    if (!evp_glue::ready(ctx, sizeof(Rc4WordArea))) return 0;
    RC4_STREAM_WORDS_ALT(&evp_glue::schedule_of<Rc4WordArea>(ctx)->st, length, in, out);
    return 1;
}
// Works on the byte area, so it pairs only with RC4_INIT_BYTES.
int RC4_BULK_BYTES(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    if (!evp_glue::ready(ctx, sizeof(Rc4ByteArea))) return 0;
    RC4_STREAM_BYTES(&evp_glue::schedule_of<Rc4ByteArea>(ctx)->st, length, in, out);
    return 1;
}

const EVP_CIPHER* NULL_CIPHER() { return &kNull; }
const EVP_CIPHER* RC2_ECB_CIPHER() { return &kRc2Ecb; }
const EVP_CIPHER* RC2_CFB_CIPHER() { return &kRc2Cfb; }
const EVP_CIPHER* RC2_OFB_CIPHER() { return &kRc2Ofb; }
const EVP_CIPHER* RC2_CBC_CIPHER() { return &kRc2Cbc; }
const EVP_CIPHER* RC2_40_CBC_CIPHER_5() { return &kRc2_40Cbc5; }
const EVP_CIPHER* RC2_40_CBC_CIPHER() { return &kRc2_40Cbc; }

const EVP_CIPHER* RC4_DESC_GENERIC() { return &kRc4Generic; }
const EVP_CIPHER* RC4_40_DESC_GENERIC() { return &kRc4_40Generic; }
const EVP_CIPHER* RC4_DESC_WORDS_ALT() { return &kRc4WordsAlt; }
const EVP_CIPHER* RC4_40_DESC_WORDS_ALT() { return &kRc4_40WordsAlt; }
const EVP_CIPHER* RC4_DESC_BYTES() { return &kRc4Bytes; }
const EVP_CIPHER* RC4_40_DESC_BYTES() { return &kRc4_40Bytes; }

// Picks the descriptor by processor class, and with it a matching init, bulk routine and schedule
// size. A context must keep the descriptor it was keyed with, because the byte and word states are
// not interchangeable. Unlisted classes get the generic one.
const EVP_CIPHER* RC4_CIPHER() {
    switch (CPU_variant_choice()) {
        case CPU_VARIANT_P4: return RC4_DESC_BYTES();
        case CPU_VARIANT_PPRO: return RC4_DESC_WORDS_ALT();
        default: return RC4_DESC_GENERIC();
    }
}

// Must map processor classes as RC4_CIPHER does; the descriptors differ from those only in
// identifier and key length.
const EVP_CIPHER* RC4_40_CIPHER() {
    switch (CPU_variant_choice()) {
        case CPU_VARIANT_P4: return RC4_40_DESC_BYTES();
        case CPU_VARIANT_PPRO: return RC4_40_DESC_WORDS_ALT();
        default: return RC4_40_DESC_GENERIC();
    }
}
