// The operation wrappers of the key objects' contexts, the item check and the progress forwarder.
#include "crypto/pubkey/alg_ops.h"

namespace {

int operate(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length, uint32_t out_max,
            const uint8_t* in, uint32_t in_length, uint32_t flags) {
    if (!ctx || !ctx->method || !ctx->method->operate) return ALG_E_NOT_SUPPORTED;
    return ctx->method->operate(ctx, code, out, out_length, out_max, in, in_length, flags);
}

}  // namespace

int ALG_no_generate(ALG_CTX*, int32_t, void*, uint32_t) {
    return ALG_E_NOT_SUPPORTED;
}
int ALG_no_operate(ALG_CTX*, int32_t, uint8_t*, uint32_t*, uint32_t, const uint8_t*, uint32_t,
                   uint32_t) {
    return ALG_E_NOT_SUPPORTED;
}
int ALG_no_export(ALG_CTX*, int32_t, uint8_t*, uint32_t*) {
    return ALG_E_NOT_SUPPORTED;
}
int ALG_no_reserved(ALG_CTX*) {
    return ALG_E_NOT_SUPPORTED;
}

int ALG_CTX_init(ALG_CTX* ctx, const ALG_METHOD* method, INFO_LIST* list, int32_t a, int32_t b) {
    if (!ctx || !method) return ALG_E_NOT_SUPPORTED;
    ctx->method = method;
    return method->init ? method->init(ctx, list, a, b) : ALG_E_NOT_SUPPORTED;
}

int ALG_CTX_init_generate(ALG_CTX* ctx, const ALG_METHOD* method, INFO_LIST* list, int32_t a) {
    return ALG_CTX_init(ctx, method, list, ALG_OP_GENERATE, a);
}

int ALG_CTX_private_encrypt(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                            const uint8_t* in, uint32_t in_length, uint32_t flags) {
    return operate(ctx, ALG_OP_PRIVATE_ENCRYPT, out, out_length, out_max, in, in_length, flags);
}

int ALG_CTX_private_decrypt(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                            const uint8_t* in, uint32_t in_length, uint32_t flags) {
    return operate(ctx, ALG_OP_PRIVATE_DECRYPT, out, out_length, out_max, in, in_length, flags);
}

int ALG_CTX_public_encrypt(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                           const uint8_t* in, uint32_t in_length, uint32_t flags) {
    return operate(ctx, ALG_OP_PUBLIC_ENCRYPT, out, out_length, out_max, in, in_length, flags);
}

int ALG_CTX_public_decrypt(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                           const uint8_t* in, uint32_t in_length, uint32_t flags) {
    return operate(ctx, ALG_OP_PUBLIC_DECRYPT, out, out_length, out_max, in, in_length, flags);
}

int ALG_CTX_compute_key(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                        const uint8_t* in, uint32_t in_length, uint32_t flags) {
    return operate(ctx, ALG_OP_COMPUTE_KEY, out, out_length, out_max, in, in_length, flags);
}

int ALG_CTX_sign(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                 const uint8_t* in, uint32_t in_length, uint32_t flags) {
    return operate(ctx, ALG_OP_SIGN, out, out_length, out_max, in, in_length, flags);
}

int ALG_CTX_generate_key(ALG_CTX* ctx, uint32_t flags) {
    if (!ctx || !ctx->method || !ctx->method->generate) return ALG_E_NOT_SUPPORTED;
    return ctx->method->generate(ctx, ALG_OP_GENERATE, nullptr, flags);
}

int ALG_CTX_ctrl(ALG_CTX* ctx, int32_t command, void* argument, void* out) {
    if (!ctx || !ctx->method || !ctx->method->ctrl) return ALG_E_NOT_SUPPORTED;
    return ctx->method->ctrl(ctx, command, argument, out);
}

int ALG_CTX_get_component(ALG_CTX* ctx, int32_t component, INFO_ITEM* out) {
    return ALG_CTX_ctrl(ctx, ALG_CTRL_GET_COMPONENT, ALG_arg(component), out);
}

int ALG_CTX_export_list(ALG_CTX* ctx, INFO_LIST** out) {
    return ALG_CTX_ctrl(ctx, ALG_CTRL_EXPORT_LIST, nullptr, out);
}

int INFO_LIST_get_items(const INFO_LIST* list, int32_t type, const int32_t* subtypes) {
    int32_t position = 0;
    for (const int32_t* s = subtypes; s && *s; ++s) {
        INFO_ITEM* item = nullptr;
        if (const int code = INFO_LIST_find(list, type, *s, &position, &item, INFO_FIND_WRAP))
            return code;
    }
    return 0;
}

int BN_PROGRESS_forward(BN_PROGRESS_CB* self, int event, int32_t counter) {
    const auto* forward = reinterpret_cast<const BN_PROGRESS_FORWARD*>(self);
    if (forward && forward->target && forward->target->function)
        forward->target->function(event, counter, forward->target->user);
    return 0;
}
