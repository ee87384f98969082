// The RSA key object: components as items of its parameter list, an operation context made on first
// use under the RSA lock, reference counting, the wrappers the TLS engine calls, key generation and
// the DER private-key decoder.
#include <atomic>
#include <cstring>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"
#include "common/pubkey/ber_engine.h"
#include "common/rand/prng.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/pubkey_errors.h"
#include "crypto/pubkey/rsa.h"

using namespace pubkey;

namespace {

// Keeps RSA keys as reference-counted objects whose components sit in a parameter list, and passes
// the arithmetic to a replaceable method. Start-up stores the two method getters; until then no
// default key can be made or generated. A key begins with a list and no context, and the first
// operation builds the context from that list under the RSA lock and publishes it through an
// atomic pointer. The wrappers then share one path that checks arguments, finds the modulus size
// and calls the method. Generation and DER decoding both end by putting their components into a
// key's list.
std::atomic<ALG_METHOD_GETTER> g_default_method{nullptr};
std::atomic<ALG_METHOD_GETTER> g_keygen_method{nullptr};

struct ListFree {
    void operator()(INFO_LIST* l) const { INFO_LIST_free(l); }
};
using ListPtr = std::unique_ptr<INFO_LIST, ListFree>;

struct CtxFree {
    void operator()(ALG_CTX* c) const { ALG_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<ALG_CTX, CtxFree>;

struct RsaRelease {
    void operator()(RSA* r) const { RSA_release(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaRelease>;

// MEM_alloc returns raw storage, so placement new is needed to start the lifetime of the atomic
// context pointer. The key starts with one reference and no list, which the caller must supply.
RSA* allocate(const ALG_METHOD* method) {
    auto* rsa = static_cast<RSA*>(MEM_alloc(sizeof(RSA)));
    if (!rsa) return nullptr;
    new (rsa) RSA{0, nullptr, method, {nullptr}, 1, 0, {nullptr, 0, 0}};
    return rsa;
}

// Ignores the reference count, so it is for the last holder or for a key not yet handed out, whose
// list or context may still be null. The pointer in buffer is not freed, because duplicates share
// it.
void deallocate(RSA* rsa) {
    ALG_CTX_free(rsa->ctx.load());
    INFO_LIST_free(rsa->list);
    rsa->~RSA();
    MEM_free(rsa);
}

// The modulus size k is passed as the output limit, so the caller's buffer must hold that many
// bytes. A result of 0 means failure, but also an operation that succeeded with no output.
int run(int32_t code, int length, const uint8_t* from, uint8_t* to, RSA* rsa, int padding) {
    if (!rsa || length < 0 || (padding != RSA_PADDING_PKCS1 && padding != RSA_PADDING_SSLV23))
        return 0;
    ALG_CTX* ctx = RSA_get_alg_ctx(rsa);
    const int32_t k = RSA_modulus_size(rsa);
    if (!ctx || k <= 0) return 0;
    const uint32_t flags = padding == RSA_PADDING_SSLV23 ? ALG_FLAG_SSL_PADDING : 0;
    uint32_t written = 0;
    if (!ctx->method->operate || ctx->method->operate(ctx, code, to, &written, uint32_t(k), from,
                                                      uint32_t(length), flags) != ALG_OK)
        return 0;
    return int(written);
}

// The public exponent as its shortest big-endian form.
int32_t exponent_bytes(uint32_t e, uint8_t out[4]) {
    int32_t n = 0;
    // Leading zero bytes are skipped, but the last byte is written even for 0. For 65537
    // (0x00010001) the top byte is skipped, then 01, 00 and 01 are written, since n is nonzero
    // once the first 01 is out; the result is 3.
    for (int shift = 24; shift >= 0; shift -= 8)
        if (n || (e >> shift) & 0xFF || shift == 0) out[n++] = uint8_t(e >> shift);
    return n;
}

}  // namespace

RSA* RSA_new_meth(const ALG_METHOD* method) {
    if (!method) {
        ERR_add_error(ERR_LIB_RSA, RSA_F_RSA_NEW_METH, ERR_R_NOT_SUPPORTED);
        return nullptr;
    }
    RSA* rsa = allocate(method);
    // The set_ helpers return 0 on success. A failure at any of these steps is reported as a
    // memory failure.
    if (rsa && (rsa->list = INFO_LIST_new()) &&
        set_object_item(rsa->list, ITEM_TYPE_GENERAL, ITEM_GENERATOR, PRNG_get_default()) == 0 &&
        set_object_item(rsa->list, ITEM_TYPE_GENERAL, ITEM_PROGRESS, nullptr) == 0 &&
        set_object_item(rsa->list, ITEM_TYPE_RSA, RSA_ITEM_LOCK,
                        reinterpret_cast<void*>(&RSA_lock_cb)) == 0)
        return rsa;
    if (rsa) deallocate(rsa);
    ERR_add_error(ERR_LIB_RSA, RSA_F_RSA_NEW_METH, ERR_R_MALLOC_FAILURE);
    return nullptr;
}

RSA* RSA_new_default() {
    // Without an installed getter this passes null on, and RSA_new_meth queues
    // ERR_R_NOT_SUPPORTED.
    const ALG_METHOD_GETTER getter = g_default_method.load();
    return RSA_new_meth(getter ? getter() : nullptr);
}

void RSA_release(RSA* rsa) {
    // A result of 1 marks the last reference; other holders leave the key alone.
    if (!rsa || LOCK_drop_ref(&rsa->references, LOCK_RSA) != 1) return;
    deallocate(rsa);
}

ALG_CTX* RSA_get_alg_ctx(RSA* rsa) {
    if (!rsa) return nullptr;
    if (ALG_CTX* ctx = rsa->ctx.load(std::memory_order_acquire)) return ctx;
    if (!LOCK_apply(LOCK_WRITE_LOCK, LOCK_RSA)) return nullptr;
    // Looks again under the lock, since another thread may have stored a context while this one
    // waited; without this, two could be made and one lost.
    ALG_CTX* ctx = rsa->ctx.load(std::memory_order_acquire);
    if (!ctx && (ctx = ALG_CTX_new())) {
        if (ALG_CTX_init(ctx, rsa->method, rsa->list, 0, 0) == ALG_OK) {
            // Stored only after initialisation succeeded, with release order to pair with the
            // unlocked acquire load above. After a failure the pointer stays null, so the next
            // call tries again.
            rsa->ctx.store(ctx, std::memory_order_release);
        } else {
            ALG_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_RSA);
    return ctx;
}

RSA* RSA_duplicate(const RSA* rsa) {
    if (!rsa) return nullptr;
    // The copy starts with its own single reference and no context, so it builds one from its own
    // list when first used.
    RSA* copy = allocate(rsa->method);
    if (!copy) return nullptr;
    copy->flags = rsa->flags;
    copy->buffer = rsa->buffer;
    if (!(copy->list = INFO_LIST_new()) || copy_items(copy->list, rsa->list) != 0) {
        deallocate(copy);
        return nullptr;
    }
    return copy;
}

int RSA_get_info(const RSA* rsa, int32_t subtype, KEY_VALUE* out) {
    if (!rsa || !out) return 1;
    const INFO_ITEM* item = find_item(rsa->list, ITEM_TYPE_RSA, subtype);
    if (!item) return 1;
    // Lends the item's own pointer: the caller must not free it or use it after the item is
    // replaced or the key released.
    out->data = item->data;
    out->length = item->length;
    return 0;
}

int32_t RSA_modulus_size(const RSA* rsa) {
    if (!rsa) return 0;
    const INFO_ITEM* item = find_item(rsa->list, ITEM_TYPE_RSA, RSA_ITEM_N);
    if (!item || !item->data || item->length <= 0) return 0;
    // Needs flags to equal this value exactly. The size is then read from the first four bytes in
    // the machine's byte order; one of 2^31 or more turns negative and is refused by run.
    if (rsa->flags == RSA_FLAG_SIZES_AS_WORDS) {
        if (item->length < 4) return 0;
        uint32_t size;
        std::memcpy(&size, item->data, sizeof(size));
        return int32_t(size);
    }
    // A 1024-bit modulus stored as 129 bytes with a leading zero gives 128.
    return item_magnitude_size(item);
}

int RSA_PUBLIC_RECOVER(int length, const uint8_t* from, uint8_t* to, RSA* rsa, int padding) {
    return run(ALG_OP_PUBLIC_DECRYPT, length, from, to, rsa, padding);
}

int RSA_PRIVATE_SIGN(int length, const uint8_t* from, uint8_t* to, RSA* rsa, int padding) {
    // No hash is computed here, so from must already hold the bytes to be padded and signed.
    return run(ALG_OP_PRIVATE_ENCRYPT, length, from, to, rsa, padding);
}

int RSA_PRIVATE_DECIPHER(int length, const uint8_t* from, uint8_t* to, RSA* rsa, int padding) {
    return run(ALG_OP_PRIVATE_DECRYPT, length, from, to, rsa, padding);
}

RSA* RSA_generate_key(int32_t bits, int32_t primes, uint32_t e, BN_PROGRESS_CB* progress) {
    // The smallest size accepted is 368 bits and the smallest exponent 3.
    if (bits <= 367 || e <= 2) return nullptr;
    const ALG_METHOD_GETTER getter = g_keygen_method.load();
    CtxPtr ctx(ALG_CTX_new());
    ListPtr request(INFO_LIST_new());
    if (!getter || !ctx || !request) return nullptr;
    uint8_t exponent[4];
    const int32_t exponent_length = exponent_bytes(e, exponent);
    // The exponent bytes are copied into the list because the array lives on this function's
    // stack.
    if (INFO_LIST_set(request.get(), ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_EXPONENT, 0, exponent,
                      exponent_length, INFO_ADD_COPY_DATA) ||
        set_number_item(request.get(), ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_BITS, bits) ||
        set_number_item(request.get(), ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_PRIMES, primes) ||
        (progress && set_object_item(request.get(), ITEM_TYPE_GENERAL, ITEM_PROGRESS, progress)) ||
        set_object_item(request.get(), ITEM_TYPE_GENERAL, ITEM_GENERATOR, PRNG_get_default()) ||
        set_object_item(request.get(), ITEM_TYPE_RSA, RSA_ITEM_LOCK,
                        reinterpret_cast<void*>(&RSA_keygen_lock_cb)))
        return nullptr;
    if (ALG_CTX_init_generate(ctx.get(), getter(), request.get(), 0) != ALG_OK) return nullptr;
    RsaPtr rsa(RSA_new_default());
    INFO_LIST* generated = nullptr;
    if (!rsa || ALG_CTX_export_list(ctx.get(), &generated) != ALG_OK || !generated) return nullptr;
    // The exported list replaces the one RSA_new_default filled, and the key owns it from here on,
    // so an early return frees it with the key.
    INFO_LIST_free(rsa->list);
    rsa->list = generated;
    // The generator and lock items went away with the old list, so they are set again, with the
    // lock callback for ordinary keys instead of the generation one.
    if (set_object_item(rsa->list, ITEM_TYPE_GENERAL, ITEM_GENERATOR, PRNG_get_default()) ||
        set_object_item(rsa->list, ITEM_TYPE_RSA, RSA_ITEM_LOCK,
                        reinterpret_cast<void*>(&RSA_lock_cb)))
        return nullptr;
    return rsa.release();
}

// Does the same as RSA_lock_cb, but is the one placed in generation requests; finished keys carry
// the other.
int RSA_keygen_lock_cb(int flag) {
    return LOCK_apply(flag ? LOCK_WRITE_LOCK : LOCK_WRITE_UNLOCK, LOCK_RSA);
}
int RSA_lock_cb(int flag) {
    return LOCK_apply(flag ? LOCK_WRITE_LOCK : LOCK_WRITE_UNLOCK, LOCK_RSA);
}

void RSA_set_default_method(ALG_METHOD_GETTER getter) {
    // Affects only keys made later, since each key keeps the method pointer it was made with.
    g_default_method.store(getter);
}
void RSA_set_keygen_method(ALG_METHOD_GETTER getter) {
    g_keygen_method.store(getter);
}

RSA* D2I_RSAPRIVATEKEY(RSA** slot, const uint8_t** der, int32_t length) {
    if (!der || !*der || length <= 0) return nullptr;
    // Owns the key only if it is made here, so a failure never releases a key the caller passed
    // in.
    RsaPtr made;
    RSA* rsa = slot ? *slot : nullptr;
    if (!rsa) {
        made.reset(RSA_new_default());
        if (!(rsa = made.get())) return nullptr;
    }
    // Decode into a list of its own first, so that a failure leaves the key as it was.
    ListPtr decoded(INFO_LIST_new());
    uint32_t consumed = 0;
    if (!decoded ||
        BER_decode_with_template(&BER_RSA_private_key_template, decoded.get(), *der,
                                 uint32_t(length), &consumed) != 0 ||
        copy_items(rsa->list, decoded.get()) != 0 || INFO_LIST_compact(rsa->list) != 0)
        return nullptr;
    // A context made from earlier components is dropped; the next operation makes a new one.
    ALG_CTX_free(rsa->ctx.exchange(nullptr));
    // The slot is written only on success. Releasing made then hands a new key to the caller, and
    // does nothing when the caller's own key was used.
    if (slot) *slot = rsa;
    made.release();
    return rsa;
}

int RSA_startup_default_method(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) {
    RSA_set_default_method(RSA_key_method_get);
    // Installed along with the method because the blinding table is empty until this runs, and
    // keys would run unblinded.
    RSA_set_blinding_ops(RSA_blinding_ops_default());
    return LIB_OK;
}

int RSA_startup_keygen_method(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) {
    // Until this is stored, RSA_generate_key returns null without queuing an error of its own.
    RSA_set_keygen_method(RSA_keygen_method_get);
    return LIB_OK;
}
