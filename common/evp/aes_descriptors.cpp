// The twelve AES descriptors and their glue. The schedule area records whether it holds the
// encryption or the decryption form, so that a re-initialisation without a key never runs a
// schedule in the wrong direction.
#include "base/wipe.h"
#include "common/cipher/aes.h"
#include "common/evp/cipher_glue.h"
#include "common/evp/descriptors.h"

namespace {

// Layout of the memory behind ctx->schedule for all twelve descriptors. decrypt_form means
// something only while ctx->key_ready is set.
struct AesArea {
    AES_KEY_SCHEDULE ks;
    int decrypt_form;  // 1 when ks holds the decryption schedule
};

// Builds the schedule from a new key; without one, checks that the kept schedule suits the
// direction (ECB and CBC decryption need the decryption form, everything else the encryption form).
int aes_key(EVP_CIPHER_CTX* ctx, const uint8_t* key, bool decrypt_form) {
    auto* area = evp_glue::schedule_of<AesArea>(ctx);
    // Refuses a context whose schedule is absent or too small, before anything is written to it.
    if (!area || size_t(ctx->schedule_size) < sizeof(AesArea)) return 0;
    if (!key) {
        // With no key set yet there is nothing to compare, so a cipher can be bound first and
        // keyed by a later init. The bulk routines still refuse until then.
        if (!ctx->key_ready || area->decrypt_form == int(decrypt_form)) return 1;
        // EVP_CIPHERSETUP leaves key_ready alone when no key is given, so this clearing lasts.
        // Example: a CBC context keyed for encryption and re-initialised for decryption without a
        // key fails here, and bulk calls fail until a key is supplied.
        ctx->key_ready = 0;  // the kept schedule is for the other direction
        return 0;
    }
    const int length = EVP_CIPHER_CTX_key_len_used(ctx);
    if (length <= 0 || AES_SET_ENCRYPT_KEY(&area->ks, key, size_t(length)) != 0) {
        // Leaves no partly built schedule behind; the 0 returned makes EVP_CIPHERSETUP clear
        // key_ready.
        base::secure_wipe(area, sizeof *area);
        return 0;
    }
    // The decryption schedule is derived in place from the encryption schedule, so the expansion
    // above must come first.
    if (decrypt_form) AES_SET_DECRYPT_KEY(&area->ks);
    area->decrypt_form = decrypt_form;
    return 1;
}

// Gate for the bulk routines: null when no key has been accepted or the area is too small, and
// they then return 0 without touching the output.
AesArea* ready_area(EVP_CIPHER_CTX* ctx) {
    return evp_glue::ready(ctx, sizeof(AesArea)) ? evp_glue::schedule_of<AesArea>(ctx) : nullptr;
}

constexpr int kArea = int(sizeof(AesArea));

// Fills in what the rows share: IV length 16, no cleanup routine and the area size that the
// context allocates. ECB rows also report an IV length of 16, although AES_ECB_INIT ignores the
// IV.
constexpr EVP_CIPHER make(int nid, int block, int key, decltype(EVP_CIPHER::init) init, decltype(EVP_CIPHER::cipher) bulk) {
    return EVP_CIPHER{nid, block, key, 16, init, bulk, nullptr, kArea};
}

constexpr EVP_CIPHER kAes128Cbc = make(142, 16, 16, AES_CBC_INIT, AES_CBC_BULK);
constexpr EVP_CIPHER kAes256Cbc = make(150, 16, 32, AES_CBC_INIT, AES_CBC_BULK);
constexpr EVP_CIPHER kAes192Cbc = make(146, 16, 24, AES_CBC_INIT, AES_CBC_BULK);
// Block size 1 for OFB and CFB makes EVP_CIPHER_UPDATE pass any length straight through, since
// length % 1 is 0 and nothing is buffered.
constexpr EVP_CIPHER kAes128Ofb = make(143, 1, 16, AES_CFB_OFB_INIT, AES_OFB_BULK);
constexpr EVP_CIPHER kAes192Ofb = make(147, 1, 24, AES_CFB_OFB_INIT, AES_OFB_BULK);
constexpr EVP_CIPHER kAes256Ofb = make(151, 1, 32, AES_CFB_OFB_INIT, AES_OFB_BULK);
constexpr EVP_CIPHER kAes128Cfb = make(144, 1, 16, AES_CFB_OFB_INIT, AES_CFB_BULK);
constexpr EVP_CIPHER kAes192Cfb = make(148, 1, 24, AES_CFB_OFB_INIT, AES_CFB_BULK);
constexpr EVP_CIPHER kAes256Cfb = make(152, 1, 32, AES_CFB_OFB_INIT, AES_CFB_BULK);
constexpr EVP_CIPHER kAes128Ecb = make(141, 16, 16, AES_ECB_INIT, AES_ECB_BULK);
constexpr EVP_CIPHER kAes192Ecb = make(145, 16, 24, AES_ECB_INIT, AES_ECB_BULK);
constexpr EVP_CIPHER kAes256Ecb = make(149, 16, 32, AES_ECB_INIT, AES_ECB_BULK);

}  // namespace

int AES_ECB_INIT(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t*, int encrypt) {
    return aes_key(ctx, key, !encrypt);
}

// The IV is taken before the key is handled, so a call with neither key nor IV still rewinds the
// chain to the initial IV.
int AES_CBC_INIT(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int encrypt) {
    evp_glue::take_iv(ctx, iv);
    return aes_key(ctx, key, !encrypt);
}

// CFB and OFB run the block cipher forwards in both directions, so the direction is ignored and
// the schedule always has the encryption form. Switching direction without a new key therefore
// works here, unlike in ECB and CBC.
int AES_CFB_OFB_INIT(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int) {
    evp_glue::take_iv(ctx, iv);
    return aes_key(ctx, key, false);
}

// Takes the direction from ctx->encrypt, which EVP_CIPHERSETUP sets after init and which must
// agree with the form of the schedule.
int AES_ECB_BULK(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    AesArea* a = ready_area(ctx);
    if (!a) return 0;
    AES_ECB_ENCRYPT(&a->ks, out, in, length, ctx->encrypt ? AES_ENCRYPT_BLOCK : AES_DECRYPT_BLOCK);
    return 1;
}

// Works on the running ctx->iv; initial_iv stays untouched for the next init.
int AES_CBC_BULK(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    AesArea* a = ready_area(ctx);
    if (!a) return 0;
    if (ctx->encrypt) AES_CBC_ENCRYPT(&a->ks, out, in, length, ctx->iv);
    else AES_CBC_DECRYPT(&a->ks, out, in, length, ctx->iv);
    return 1;
}

// ctx->num holds the position inside the current keystream block, so data may be split at any byte
// between calls.
int AES_CFB_BULK(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    AesArea* a = ready_area(ctx);
    if (!a) return 0;
    if (ctx->encrypt) AES_CFB_ENCRYPT(&a->ks, out, in, length, ctx->iv, &ctx->num);
    else AES_CFB_DECRYPT(&a->ks, out, in, length, ctx->iv, &ctx->num);
    return 1;
}

// Needs no direction: OFB XORs the same keystream for encryption and decryption.
int AES_OFB_BULK(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    AesArea* a = ready_area(ctx);
    if (!a) return 0;
    AES_OFB(&a->ks, out, in, length, ctx->iv, &ctx->num);
    return 1;
}

const EVP_CIPHER* AES128_CBC_CIPHER() { return &kAes128Cbc; }
const EVP_CIPHER* AES256_CBC_CIPHER() { return &kAes256Cbc; }
const EVP_CIPHER* AES192_CBC_CIPHER() { return &kAes192Cbc; }
const EVP_CIPHER* AES128_OFB_CIPHER() { return &kAes128Ofb; }
const EVP_CIPHER* AES192_OFB_CIPHER() { return &kAes192Ofb; }
const EVP_CIPHER* AES256_OFB_CIPHER() { return &kAes256Ofb; }
const EVP_CIPHER* AES128_CFB_CIPHER() { return &kAes128Cfb; }
const EVP_CIPHER* AES192_CFB_CIPHER() { return &kAes192Cfb; }
const EVP_CIPHER* AES256_CFB_CIPHER() { return &kAes256Cfb; }
const EVP_CIPHER* AES128_ECB_CIPHER() { return &kAes128Ecb; }
const EVP_CIPHER* AES192_ECB_CIPHER() { return &kAes192Ecb; }
const EVP_CIPHER* AES256_ECB_CIPHER() { return &kAes256Ecb; }
