// The library context: building it from a resource list, answering queries, freeing it.
#include <atomic>
#include <cstring>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"

namespace {

std::atomic<LIB_CTX*> g_default_ctx{nullptr};
std::atomic<uint32_t> g_flags{0};

bool slot_in_range(int slot) { return slot >= 0 && slot < LIB_NUM_SLOTS; }

// For every row, the last included: release the slot's object, run the row's clean-up; then free
// the slots' data words. Rows with a slot out of range never ran and are passed over.
void cleanup_walk(LIB_CTX* ctx) {
    const LIB_RESOURCE* list = ctx->resources;
    for (const LIB_RESOURCE* row = list;; ++row) {
        const bool last = row->slot == 0;
        if (slot_in_range(row->slot)) {
            LIB_SLOT& s = ctx->slots[row->slot];
            if (s.object) {
                LIB_SLOT_OBJECT* object = s.object;
                // Cleared before the release, so a later row with the same slot does not release
                // the object twice.
                s.object = nullptr;
                object->release(object);
            }
            // The last row's clean-up may free the list itself, so nothing reads it afterwards.
            if (row->cleanup) row->cleanup(list, row, &s.data);
        }
        if (last) break;
    }
    // Data words go last because several rows may share a slot and each clean-up receives its
    // word. A clean-up that frees the word itself must set it to null, or it is freed again here.
    for (LIB_SLOT& s : ctx->slots) {
        if (s.data) MEM_free(s.data);
        s.data = nullptr;
    }
}

// Runs every row's init; 0 or the code that stopped the walk.
int init_walk(LIB_CTX* ctx) {
    const LIB_RESOURCE* list = ctx->resources;
    for (const LIB_RESOURCE* row = list;; ++row) {
        if (!slot_in_range(row->slot)) return LIB_E_OUT_OF_RANGE;
        LIB_SLOT& s = ctx->slots[row->slot];
        if (row->init) {
            if (const int code = row->init(list, row, &s.data)) return code;
        }
        // The first slot 1 row with zero flags and a getter A supplies the dispatch function,
        // after its init has had the chance to set up the data the getter receives. Without such a
        // row, the query in LIB_CTX_new returns LIB_E_BAD_CONTROL and the build fails.
        if (row->slot == 1 && row->flags == 0 && !ctx->dispatch && row->getter_a) {
            void* fn = row->getter_a(s.data);
            if (!fn) return LIB_E_NOT_FOUND;
            ctx->dispatch = reinterpret_cast<LIB_DISPATCH_FN>(fn);
        }
        if (row->slot == 0) return LIB_OK;
    }
}

}  // namespace

int LIB_CTX_new(const LIB_RESOURCE* list, int, LIB_CTX** out) {
    if (!list || !out) return LIB_E_NULL_ARGUMENT;
    auto* ctx = static_cast<LIB_CTX*>(MEM_alloc(sizeof(LIB_CTX)));
    if (!ctx) {
        // A zeroed context on the stack lets the clean-up walk run even without memory, so a list
        // that its last row's clean-up frees is still released.
        LIB_CTX empty;
        std::memset(&empty, 0, sizeof(empty));
        empty.resources = list;
        cleanup_walk(&empty);
        return LIB_E_NO_MEMORY;
    }
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->resources = list;
    if (const int code = init_walk(ctx)) {
        // The walk covers the whole list, including rows whose init never ran, so a clean-up has
        // to accept a data word that is still null.
        cleanup_walk(ctx);
        MEM_free(ctx);
        return code;
    }
    void* routine = nullptr;
    // The start-up routine is optional: a missing row, a row without getter B and a null result
    // all count as none. Any other code ends the build.
    const int found = LIB_CTX_query(ctx, 6, 18, 0, 0, LIB_OP_CALL_GETTER_B, &routine);
    if (found != LIB_OK && found != LIB_E_NOT_FOUND && found != LIB_E_NO_FUNCTION) {
        LIB_CTX_free(ctx);
        return found;
    }
    if (found == LIB_OK && routine) {
        // The caller's pointer is written only after the routine returns 0, so a failed build
        // leaves it unchanged.
        if (const int code = reinterpret_cast<LIB_STARTUP_FN>(routine)(ctx)) {
            LIB_CTX_free(ctx);
            return code;
        }
    }
    *out = ctx;
    return LIB_OK;
}

int LIB_CTX_free(LIB_CTX* ctx) {
    if (!ctx) return LIB_OK;
    cleanup_walk(ctx);
    MEM_free(ctx);
    return LIB_OK;
}

int LIB_CTX_query(LIB_CTX* ctx, int slot, int subtype, int flags_mask, int id, int operation, void** out) {
    if (!ctx || !out) return LIB_E_NULL_ARGUMENT;
    if (!ctx->dispatch) return LIB_E_BAD_CONTROL;
    // This refuses the wildcard slot -2, which works only in direct calls to LIB_resource_dispatch
    // or LIB_RESOURCE_find.
    if (!slot_in_range(slot)) return LIB_E_OUT_OF_RANGE;
    return ctx->dispatch(ctx, slot, subtype, flags_mask, id, operation, out);
}

int LIB_resource_dispatch(LIB_CTX* ctx, int slot, int subtype, int flags_mask, int id, int operation, void** out) {
    if (!ctx || !out) return LIB_E_NULL_ARGUMENT;
    const LIB_RESOURCE* row = LIB_RESOURCE_find(ctx->resources, slot, subtype, flags_mask, id);
    if (!row) return LIB_E_NOT_FOUND;
    // Uses the slot of the row found, not the one asked for, which may be the wildcard -2.
    void* data = slot_in_range(row->slot) ? ctx->slots[row->slot].data : nullptr;
    switch (operation) {
    // Asking for a getter itself succeeds even when it is null, whereas the call operations below
    // return LIB_E_NO_FUNCTION.
    case LIB_OP_GETTER_B:
        *out = reinterpret_cast<void*>(row->getter_b);
        return LIB_OK;
    case LIB_OP_GETTER_A:
        *out = reinterpret_cast<void*>(row->getter_a);
        return LIB_OK;
    case LIB_OP_CALL_GETTER_B:
        if (!row->getter_b) return LIB_E_NO_FUNCTION;
        *out = row->getter_b(data);
        return LIB_OK;
    case LIB_OP_CALL_GETTER_A:
        if (!row->getter_a) return LIB_E_NO_FUNCTION;
        *out = row->getter_a(data);
        return LIB_OK;
    default:
        return LIB_E_UNKNOWN_OPERATION;
    }
}

const LIB_RESOURCE* LIB_RESOURCE_find(const LIB_RESOURCE* list, int slot, int subtype, int flags_mask, int id) {
    if (!list) return nullptr;
    const LIB_RESOURCE* row = list;
    for (; row->slot != 0; ++row) {
        if (slot != -2 && row->slot != slot) continue;
        if (subtype != -1 && row->subtype != subtype) continue;
        if (id != -1 && row->id != id) continue;
        const uint32_t mask = static_cast<uint32_t>(flags_mask);
        // Mask 3 accepts flags 7 but not flags 1, and mask 0 accepts any row. The value -1 is
        // singled out because as a mask it would demand all 32 bits.
        if (flags_mask != -1 && (row->flags & mask) != mask) continue;
        return row;
    }
    // The last row is returned for slot 0 whatever the subtype, flags and id asked for.
    return slot == 0 ? row : nullptr;
}

void LIB_set_default_ctx(LIB_CTX* ctx) { g_default_ctx.store(ctx); }
LIB_CTX* LIB_get_default_ctx() { return g_default_ctx.load(); }

int LIB_FLAGS_clear() {
    g_flags.store(0);
    return 1;
}
int LIB_FLAGS_set(uint32_t bits) {
    // An atomic OR, so bits set by two threads at once are both kept.
    g_flags.fetch_or(bits);
    return 1;
}
uint32_t LIB_FLAGS_test(uint32_t bits) { return g_flags.load() & bits; }

void LIB_load_error_texts() {
    ERR_install_all_texts();
    ERR_install_SSL_texts();
}

int LIB_init() {
    LIB_CTX* ctx = nullptr;
    if (LIB_CTX_new(LIB_default_resources(), 0, &ctx) != LIB_OK) return 0;
    LIB_set_default_ctx(ctx);
    return 1;
}

int LIB_cleanup() {
    // Runs while the default context is still current, before it is detached and freed.
    LIB_cleanup_modules();
    // The exchange hands the pointer to one caller only, so a repeated call finds null and frees
    // nothing.
    if (LIB_CTX* ctx = g_default_ctx.exchange(nullptr)) LIB_CTX_free(ctx);
    return 1;
}
