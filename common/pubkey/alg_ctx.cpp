// Operation contexts and the empty method.
#include "common/pubkey/alg_ctx.h"

#include "common/mem/mem.h"

namespace {

int no_init(ALG_CTX*, INFO_LIST*, int32_t, int32_t) { return ALG_E_NOT_SUPPORTED; }
int no_cleanup(ALG_CTX*) { return ALG_E_NOT_SUPPORTED; }
int no_generate(ALG_CTX*, int32_t, void*, uint32_t) { return ALG_E_NOT_SUPPORTED; }
int no_operate(ALG_CTX*, int32_t, uint8_t*, uint32_t*, uint32_t, const uint8_t*, uint32_t, uint32_t) {
    return ALG_E_NOT_SUPPORTED;
}
int no_export(ALG_CTX*, int32_t, uint8_t*, uint32_t*) { return ALG_E_NOT_SUPPORTED; }
int no_reserved(ALG_CTX*) { return ALG_E_NOT_SUPPORTED; }
int no_ctrl(ALG_CTX*, int32_t, void*, void*) { return ALG_E_NOT_SUPPORTED; }

// Order matters: no_cleanup and no_reserved have the same signature, so swapping them would still
// compile.
constexpr ALG_METHOD kEmptyMethod = {no_init, no_cleanup, no_generate, no_operate, no_export, no_reserved, no_ctrl};

}  // namespace

const ALG_METHOD* ALG_METHOD_empty() { return &kEmptyMethod; }

ALG_CTX* ALG_CTX_new() {
    auto* ctx = static_cast<ALG_CTX*>(MEM_alloc(sizeof(ALG_CTX)));
    // The slots are callable from the start: until another method is bound, an operation returns
    // ALG_E_NOT_SUPPORTED instead of calling through null.
    if (ctx) *ctx = ALG_CTX{&kEmptyMethod, nullptr, nullptr, ALG_CTX_ALLOCATED};
    return ctx;
}

void ALG_CTX_free(ALG_CTX* ctx) {
    if (!ctx) return;
    // Runs first, while list and method_data are still in place; method_data is not freed here.
    // The result is ignored, so the empty method's ALG_E_NOT_SUPPORTED does not stop the release.
    if (ctx->method && ctx->method->cleanup) ctx->method->cleanup(ctx);
    INFO_LIST_free(ctx->list);
    // A record without ALG_CTX_ALLOCATED outlives this call and must not keep a dangling list.
    ctx->list = nullptr;
    if (ctx->flags & ALG_CTX_ALLOCATED) MEM_free(ctx);
}
