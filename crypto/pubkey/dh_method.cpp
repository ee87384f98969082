// The DH key method: set-up from the key's items, key-pair generation, the shared secret and the
// export of the public value and of single components. A peer value must satisfy 1 < y < p - 1.
#include <cstring>

#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/key_common.h"

using namespace pubkey;

namespace {

DH_KEY_DATA* key_of(ALG_CTX* ctx) {
    return ctx ? static_cast<DH_KEY_DATA*>(ctx->method_data) : nullptr;
}

void free_key_data(DH_KEY_DATA* key) {
    if (!key) return;
    for (BN_NUM* n : {key->p, key->g, key->y, key->x}) BN_NUM_wipe_free(n);
    MODEXP_ctx_destroy(key->engine);
    MEM_free_clean(key, sizeof(*key));
}

int set_up(DH_KEY_DATA* key, const INFO_LIST* list, BN_CTX* scratch) {
    key->generator = static_cast<PRNG*>(item_object(list, ITEM_TYPE_GENERAL, ITEM_GENERATOR));
    key->progress =
        static_cast<BN_PROGRESS_CB*>(item_object(list, ITEM_TYPE_GENERAL, ITEM_PROGRESS));
    key->p = item_bn(list, ITEM_TYPE_DH, DH_ITEM_P);
    if (!key->p || !BN_NUM_is_odd(key->p) || BN_NUM_is_word(key->p, 1)) return ALG_E_FAILURE;
    if (!(key->g = item_bn(list, ITEM_TYPE_DH, DH_ITEM_G))) return ALG_E_FAILURE;
    key->state |= DH_STATE_PARAMETERS;
    if (!(key->engine = MODEXP_ctx_create(nullptr)) ||
        MODEXP_ctx_control(key->engine, key->p, MODEXP_CTRL_SET_MODULUS, 0, scratch) != 0)
        return ALG_E_FAILURE;
    key->private_bits = BN_NUM_bit_count(key->p);
    const int32_t wanted = item_number(list, ITEM_TYPE_DH, DH_ITEM_PRIVATE_BITS, 0);
    if (wanted > 1 && wanted < key->private_bits) key->private_bits = wanted;
    if ((key->x = item_bn(list, ITEM_TYPE_DH, DH_ITEM_PRIVATE))) key->state |= DH_STATE_PRIVATE;
    if ((key->y = item_bn(list, ITEM_TYPE_DH, DH_ITEM_PUBLIC))) key->state |= DH_STATE_PUBLIC;
    return ALG_OK;
}


// init, cleanup, generate, operate, export, reserved, ctrl
constexpr ALG_METHOD kDhKeyMethod{DH_key_init,   DH_key_cleanup,  DH_key_generate, DH_key_compute,
                                  DH_key_export, ALG_no_reserved, DH_key_ctrl};

}  // namespace

const ALG_METHOD* DH_key_method_get() {
    return &kDhKeyMethod;
}

int DH_key_init(ALG_CTX* ctx, INFO_LIST* list, int32_t, int32_t) {
    if (!ctx) return ALG_E_FAILURE;
    ScratchPtr scratch = scratch_new();
    if (!scratch) return ALG_E_FAILURE;
    DH_key_cleanup(ctx);
    auto* key = static_cast<DH_KEY_DATA*>(MEM_alloc(sizeof(DH_KEY_DATA)));
    if (!key) return ALG_E_FAILURE;
    std::memset(key, 0, sizeof(*key));
    if (set_up(key, list, scratch.get()) != ALG_OK) {
        free_key_data(key);
        return ALG_E_FAILURE;
    }
    ctx->method_data = key;
    return ALG_OK;
}

int DH_key_cleanup(ALG_CTX* ctx) {
    if (!ctx) return ALG_OK;
    free_key_data(key_of(ctx));
    ctx->method_data = nullptr;
    return ALG_OK;
}

int DH_key_generate(ALG_CTX* ctx, int32_t code, void*, uint32_t flags) {
    if (code != ALG_OP_GENERATE) return ALG_E_NOT_SUPPORTED;
    DH_KEY_DATA* key = key_of(ctx);
    if (!key || !(key->state & DH_STATE_PARAMETERS)) return ALG_E_KEY_STATE;
    if (!key->generator) return ALG_E_MISSING_KEY;
    ScratchPtr scratch = scratch_new(key->progress);
    if (!scratch) return ALG_E_FAILURE;
    if (!(flags & DH_GENERATE_KEEP_PRIVATE) || !key->x) {
        BnPtr x = bn_new();
        if (!x || !BN_rand(x.get(), key->generator, key->private_bits, 1, 0)) return ALG_E_FAILURE;
        BN_NUM_wipe_free(key->x);
        key->x = x.release();
        key->state &= ~(DH_STATE_PRIVATE | DH_STATE_PUBLIC);
    }
    if (!key->y && !(key->y = BN_new())) return ALG_E_FAILURE;
    const int result =
        BN_NUM_mod_exp_engine(key->engine, key->y, key->g, key->x, nullptr, scratch.get());
    if (result == 0) key->state |= DH_STATE_PUBLIC | DH_STATE_PRIVATE;
    return result;
}

int DH_key_compute(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                   const uint8_t* peer, uint32_t peer_length, uint32_t) {
    if (code != ALG_OP_COMPUTE_KEY) return ALG_E_NOT_SUPPORTED;
    DH_KEY_DATA* key = key_of(ctx);
    if (!key || !(key->state & DH_STATE_PARAMETERS) || !(key->state & DH_STATE_PRIVATE))
        return ALG_E_KEY_STATE;
    const int32_t k = bn_byte_count(key->p);
    if (out_max < uint32_t(k)) return ALG_E_MISSING_KEY;
    BnPtr y = bn_new(), limit = bn_new(), z = bn_new();
    ScratchPtr scratch = scratch_new(key->progress);
    if (!y || !limit || !z || !scratch || !BN_NUM_from_bytes(peer, int32_t(peer_length), y.get()) ||
        !BN_NUM_copy(limit.get(), key->p) || !BN_NUM_sub_word(limit.get(), 1))
        return ALG_E_FAILURE;
    // 0, 1 and p - 1 (and anything larger) would pin the secret to a value the peer knows.
    if (BN_NUM_compare(y.get(), BN_NUM_one()) <= 0 || BN_NUM_compare(y.get(), limit.get()) >= 0)
        return ALG_E_BAD_INPUT;
    if (const int result =
            BN_NUM_mod_exp_engine(key->engine, z.get(), y.get(), key->x, nullptr, scratch.get()))
        return result;
    if (!bn_to_fixed(z.get(), out, k)) return ALG_E_FAILURE;
    *out_length = uint32_t(k);
    return ALG_OK;
}

int DH_key_export(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length) {
    if (code != ALG_OP_EXPORT) return ALG_E_NOT_SUPPORTED;
    DH_KEY_DATA* key = key_of(ctx);
    if (!key || !(key->state & DH_STATE_PUBLIC) || !key->y || !out_length) return ALG_E_KEY_STATE;
    const int32_t k = bn_byte_count(key->p);
    if (out && !bn_to_fixed(key->y, out, k)) return ALG_E_KEY_STATE;
    *out_length = uint32_t(k);
    return ALG_OK;
}

int DH_key_ctrl(ALG_CTX* ctx, int32_t code, void* argument, void* out) {
    DH_KEY_DATA* key = key_of(ctx);
    if (!key) return ALG_E_NOT_SUPPORTED;
    switch (code) {
        case ALG_CTRL_GET_COMPONENT: {
            const BN_NUM* value = nullptr;
            switch (ALG_arg_value(argument)) {
                case DH_ITEM_P:
                    value = key->p;
                    break;
                case DH_ITEM_G:
                    value = key->g;
                    break;
                case DH_ITEM_PUBLIC:
                    value = key->state & DH_STATE_PUBLIC ? key->y : nullptr;
                    break;
                case DH_ITEM_PRIVATE:
                    value = key->state & DH_STATE_PRIVATE ? key->x : nullptr;
                    break;
                default:
                    break;
            }
            auto* item = static_cast<INFO_ITEM*>(out);
            if (!value || !item) return ALG_E_NOT_SUPPORTED;
            const int32_t size = bn_byte_count(value);
            SecretBlock bytes(static_cast<size_t>(size > 0 ? size : 1));
            if (!bytes) return ALG_E_FAILURE;
            const int32_t length = size > 0 ? BN_NUM_to_bytes(value, bytes.data()) : 1;
            if (INFO_ITEM_assign(item, ITEM_TYPE_DH, int32_t(ALG_arg_value(argument)), bytes.data(),
                                 length, INFO_ADD_COPY_DATA) != 0)
                return ALG_E_FAILURE;
            item->value = 2;
            return ALG_OK;
        }
        case ALG_CTRL_ENGINE_NAME:
            if (!out) return ALG_E_NOT_SUPPORTED;
            *static_cast<const char**>(out) =
                key->engine && key->engine->method ? key->engine->method->name : "-";
            return ALG_OK;
        case ALG_CTRL_MODULUS_SIZE:
            if (!out) return ALG_E_NOT_SUPPORTED;
            *static_cast<uint32_t*>(out) = uint32_t(bn_byte_count(key->p));
            return ALG_OK;
        default:
            return ALG_OK;
    }
}

int DH_startup_default_method(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) {
    DH_install_default_method(DH_key_method_get);
    LIB_FLAGS_set(LIB_FLAG_DH_METHODS);
    return LIB_OK;
}
