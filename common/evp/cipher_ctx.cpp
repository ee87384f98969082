// Cipher contexts: binding a cipher, init, the block-buffered update, decryption with a held-back
// last block, the padding check, wipe and release. The key schedule is allocated to the cipher's
// schedule size and reused while large enough; it is wiped by every wipe and before it is freed.
#include <cstring>

#include "base/wipe.h"
#include "common/err/err.h"
#include "common/evp/evp.h"
#include "common/mem/mem.h"

namespace {

// Checks more than the block size. A block size of at least 1 keeps length % b defined in
// EVP_CIPHER_UPDATE, the upper limits bound what is copied into the context, and init and cipher
// must exist because they are called untested. cleanup may be null.
bool block_size_ok(const EVP_CIPHER* c) {
    return c && c->block_size >= 1 && size_t(c->block_size) <= EVP_MAX_BLOCK_LENGTH && c->iv_length >= 0 &&
           size_t(c->iv_length) <= EVP_MAX_IV_LENGTH && c->schedule_size >= 0 && c->cipher && c->init;
}

}  // namespace

EVP_CIPHER_CTX* EVP_CIPHER_CTX_NEW() {
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(MEM_alloc(sizeof(EVP_CIPHER_CTX)));
    if (!ctx) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_CIPHER_CTX_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // The zero fill means no cipher, no schedule and no key, which the other functions test for.
    std::memset(ctx, 0, sizeof *ctx);
    // A direction below 0 on a fresh context thus means encryption.
    ctx->encrypt = 1;
    return ctx;
}

// Clears the buffered data and key schedule but keeps the cipher, the IVs and the schedule's
// allocation for reuse. Null counts as success.
int EVP_CIPHER_CTX_WIPE(EVP_CIPHER_CTX* ctx) {
    if (!ctx) return 1;
    base::secure_wipe(ctx->buffer, sizeof ctx->buffer);
    if (ctx->schedule) {
        // cleanup runs before the wipe, while the schedule still has its contents.
        if (ctx->cipher && ctx->cipher->cleanup) ctx->cipher->cleanup(ctx);
        base::secure_wipe(ctx->schedule, size_t(ctx->schedule_size));
    }
    ctx->key_ready = 0;
    return 1;
}

int EVP_CIPHER_CTX_SET_CIPHER(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher) {
    if (!ctx || !block_size_ok(cipher)) return 0;
    // Must come before the cipher is replaced, so that the old cipher's cleanup is the one that
    // runs.
    EVP_CIPHER_CTX_WIPE(ctx);
    ctx->cipher = cipher;
    // A larger area is kept and schedule_size goes on recording the allocated size, not the new
    // cipher's need, so later wipes cover all of it.
    if (ctx->schedule && ctx->schedule_size >= cipher->schedule_size) return 1;
    MEM_free_clean(ctx->schedule, size_t(ctx->schedule_size));
    // Pointer and size are reset before the allocation, so a failure leaves no pointer to freed
    // memory.
    ctx->schedule = nullptr;
    ctx->schedule_size = 0;
    if (cipher->schedule_size == 0) return 1;
    ctx->schedule = MEM_alloc(size_t(cipher->schedule_size));
    if (!ctx->schedule) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_CIPHER_CTX_SET_CIPHER, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::memset(ctx->schedule, 0, size_t(cipher->schedule_size));
    ctx->schedule_size = cipher->schedule_size;
    return 1;
}

// A null cipher keeps the bound one, so key and IV can be given in separate calls. Direction below
// 0 keeps the present one, 0 decrypts and anything else encrypts.
int EVP_CIPHERSETUP(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, int direction) {
    if (!ctx) return 0;
    int encrypt = direction < 0 ? ctx->encrypt : (direction != 0);
    if (cipher) {
        // Overrides made for the previous cipher are dropped, so EVP_CIPHER_CTX_key_len_used falls
        // back to the new descriptor's length.
        ctx->key_length = 0;
        ctx->effective_key_bits = 0;
        if (!EVP_CIPHER_CTX_SET_CIPHER(ctx, cipher)) return 0;
    } else if (!ctx->cipher) {
        return 0;
    }
    const int ok = ctx->cipher->init(ctx, key, iv, encrypt);
    // Without a key the flag stays as init left it, so a change of IV alone keeps the schedule
    // usable.
    if (key) ctx->key_ready = ok == 1;
    ctx->encrypt = encrypt;
    ctx->buffered = 0;
    return ok == 1 ? 1 : 0;
}

int EVP_ENCRYPTINIT(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv) {
    return EVP_CIPHERSETUP(ctx, cipher, key, iv, 1);
}

int EVP_DECRYPTINIT(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv) {
    return EVP_CIPHERSETUP(ctx, cipher, key, iv, 0);
}

// Emits whole blocks and buffers the remainder. With b = 16, 5 bytes buffered and 30 new ones, 11
// complete the first block, 16 go through directly and 3 stay buffered: 32 bytes out.
int EVP_CIPHER_UPDATE(EVP_CIPHER_CTX* ctx, uint8_t* out, size_t* out_length, const uint8_t* in, size_t length) {
    if (out_length) *out_length = 0;
    if (!ctx || !ctx->cipher || !out_length) return 0;
    const size_t b = size_t(ctx->cipher->block_size);
    size_t n = size_t(ctx->buffered);
    // A full buffer (n == b) is a block held back by EVP_DECRYPT_UPDATE; it goes on even with no
    // new input, so that it gets flushed.
    if (length == 0 && n != b) return 1;
    size_t produced = 0;
    if (n > 0) {
        if (n + length < b) {
            std::memcpy(ctx->buffer + n, in, length);
            ctx->buffered = int(n + length);
            return 1;
        }
        const size_t take = b - n;
        if (take) std::memcpy(ctx->buffer + n, in, take);
        in += take;
        length -= take;
        if (!ctx->cipher->cipher(ctx, out, ctx->buffer, b)) return 0;
        produced = b;
        ctx->buffered = 0;
    }
    const size_t whole = length - length % b;
    if (whole) {
        if (!ctx->cipher->cipher(ctx, out + produced, in, whole)) {
            *out_length = produced;
            // The block completed from the buffer has already been written, so its length is still
            // reported.
            return 0;
        }
        produced += whole;
    }
    const size_t rest = length - whole;
    if (rest) std::memcpy(ctx->buffer, in + whole, rest);
    ctx->buffered = int(rest);
    *out_length = produced;
    return 1;
}

// Decrypts but keeps back a block whenever the input so far ends on a block boundary, since that
// block may be the last.
int EVP_DECRYPT_UPDATE(EVP_CIPHER_CTX* ctx, uint8_t* out, size_t* out_length, const uint8_t* in, size_t length) {
    if (out_length) *out_length = 0;
    if (!ctx || !ctx->cipher || !out_length) return 0;
    if (length == 0) return 1;
    const size_t b = size_t(ctx->cipher->block_size);
    const size_t n = size_t(ctx->buffered);
    // Off a boundary the tail stays buffered anyway, so the plain update is enough. With b = 16,
    // 16 held and 20 new bytes, it puts out 32 and buffers 4.
    if (b < 2 || (n + length) % b != 0) return EVP_CIPHER_UPDATE(ctx, out, out_length, in, length);
    // Here n + length is exactly b, so the input just fills the buffer.
    if (length < b) {
        std::memcpy(ctx->buffer + n, in, length);
        ctx->buffered = int(b);
        return 1;
    }
    // Hold back the last block; it may carry the padding.
    const uint8_t* held = in + length - b;
    // With b = 16, n = 5 and 27 new bytes, 11 are passed on, completing and emitting one block,
    // and the last 16 are held. If length equals b and a block was already held, the call has
    // length 0 and flushes that older block.
    if (!EVP_CIPHER_UPDATE(ctx, out, out_length, in, length - b)) return 0;
    std::memcpy(ctx->buffer, held, b);
    ctx->buffered = int(b);
    return 1;
}

int EVP_DECRYPTFINAL(EVP_CIPHER_CTX* ctx, uint8_t* out, size_t* out_length) {
    if (out_length) *out_length = 0;
    if (!ctx || !ctx->cipher || !out_length) return 0;
    const size_t b = size_t(ctx->cipher->block_size);
    if (b <= 1) return 1;
    // Fails when no data came or the total was not a multiple of the block size.
    if (size_t(ctx->buffered) != b) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL, EVP_R_WRONG_FINAL_BLOCK_LENGTH);
        return 0;
    }
    // Decrypts in place, so out receives nothing until the padding has been accepted.
    if (!ctx->cipher->cipher(ctx, ctx->buffer, ctx->buffer, b)) return 0;
    ctx->buffered = 0;
    // Padding: p bytes of value p, 1 <= p <= b. Checked without an early exit.
    const unsigned p = ctx->buffer[b - 1];
    unsigned bad = (p == 0) | (p > b);
    for (size_t i = 0; i < b; ++i) {
        // For b = 8 and p = 3, positions 5 to 7 must hold 3. If p exceeds b, b - p wraps to a huge
        // value and no position matches, but bad is already set.
        unsigned in_pad = unsigned(i >= b - p);
        bad |= in_pad & unsigned(ctx->buffer[i] != p);
    }
    if (bad) {
        base::secure_wipe(ctx->buffer, sizeof ctx->buffer);
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL, EVP_R_BAD_DECRYPT);
        return 0;
    }
    // Copies 0 to b - 1 bytes; a block made up entirely of padding (p == b) yields none.
    std::memcpy(out, ctx->buffer, b - p);
    *out_length = b - p;
    base::secure_wipe(ctx->buffer, sizeof ctx->buffer);
    return 1;
}

// The wipe comes first because cleanup needs the cipher and schedule. The context is wiped as well
// before it is freed, since it holds the IVs.
void EVP_CIPHER_CTX_RELEASE(EVP_CIPHER_CTX* ctx) {
    if (!ctx) return;
    EVP_CIPHER_CTX_WIPE(ctx);
    MEM_free_clean(ctx->schedule, size_t(ctx->schedule_size));
    base::secure_wipe(ctx, sizeof *ctx);
    MEM_free(ctx);
}

int EVP_CIPHER_CTX_key_len(const EVP_CIPHER_CTX* ctx) { return ctx && ctx->cipher ? ctx->cipher->key_length : 0; }
int EVP_CIPHER_CTX_block_len(const EVP_CIPHER_CTX* ctx) { return ctx && ctx->cipher ? ctx->cipher->block_size : 0; }
uint8_t* EVP_CIPHER_CTX_iv_field(EVP_CIPHER_CTX* ctx) { return ctx ? ctx->iv : nullptr; }
int EVP_CIPHER_CTX_iv_length(const EVP_CIPHER_CTX* ctx) { return ctx && ctx->cipher ? ctx->cipher->iv_length : 0; }
// A key_length of 0 means no override, so the descriptor's own length applies.
int EVP_CIPHER_CTX_key_len_used(const EVP_CIPHER_CTX* ctx) {
    if (!ctx) return 0;
    return ctx->key_length ? ctx->key_length : EVP_CIPHER_CTX_key_len(ctx);
}
int EVP_CIPHER_CTX_rc2_bits(const EVP_CIPHER_CTX* ctx) { return ctx ? ctx->effective_key_bits : 0; }

int STRUCT_fourth_word(const EVP_CIPHER* cipher) { return cipher ? cipher->iv_length : 0; }
const EVP_CIPHER* STRUCT_first_word(const EVP_CIPHER_CTX* ctx) { return ctx ? ctx->cipher : nullptr; }
