// The DH key object: a parameter list, an operation context made with the object (initialised from
// the list on first use by the TLS layer's wrappers) and a reference count under lock id 23.
#include <atomic>
#include <cstring>

#include "common/err/err.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"
#include "common/rand/prng.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/pubkey_errors.h"

using namespace pubkey;

namespace {

std::atomic<DH_METHOD_GETTER> g_default_method{nullptr};
std::atomic<DH_METHOD_GETTER> g_paramgen_method{nullptr};

void release(DH* dh) {
    ALG_CTX_free(dh->ctx);
    INFO_LIST_free(dh->list);
    MEM_free(dh);
}

}  // namespace

DH* DH_new(const ALG_METHOD* method) {
    if (!method) {
        ERR_add_error(ERR_LIB_DH, DH_F_DH_NEW, ERR_R_NOT_SUPPORTED);
        return nullptr;
    }
    auto* dh = static_cast<DH*>(MEM_alloc(sizeof(DH)));
    if (dh) {
        *dh = DH{0, INFO_LIST_new(), method, ALG_CTX_new(), 1, 0};
        if (dh->list && dh->ctx &&
            set_object_item(dh->list, ITEM_TYPE_GENERAL, ITEM_GENERATOR, PRNG_get_default()) == 0)
            return dh;
        release(dh);
    }
    ERR_add_error(ERR_LIB_DH, DH_F_DH_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
}

DH* DH_new_default() {
    const DH_METHOD_GETTER getter = g_default_method.load();
    return DH_new(getter ? getter() : nullptr);
}

void DH_install_default_method(DH_METHOD_GETTER getter) {
    g_default_method.store(getter);
}

void DH_free(DH* dh) {
    if (!dh || LOCK_drop_ref(&dh->references, LOCK_DH) != 1) return;
    release(dh);
}

int DH_set_info(DH* dh, int32_t subtype, const KEY_VALUE* value) {
    if (!dh || !value) return 1;
    return INFO_LIST_set(dh->list, ITEM_TYPE_DH, subtype, 0, value->data, value->length,
                         INFO_ADD_COPY_DATA | INFO_ADD_REPLACE);
}

int32_t DH_size(const DH* dh) {
    return dh ? item_magnitude_size(find_item(dh->list, ITEM_TYPE_DH, DH_ITEM_P)) : 0;
}

DH* DH_copy_parameters(const DH* dh) {
    if (!dh) return nullptr;
    DH* copy = DH_new(dh->method);
    if (!copy) return nullptr;
    if (copy_items(copy->list, dh->list) != 0) {
        DH_free(copy);
        return nullptr;
    }
    INFO_LIST_remove(copy->list, ITEM_TYPE_DH, DH_ITEM_PUBLIC);
    INFO_LIST_remove(copy->list, ITEM_TYPE_DH, DH_ITEM_PRIVATE);
    return copy;
}

void DH_set_paramgen_method(DH_METHOD_GETTER getter) {
    g_paramgen_method.store(getter);
}
DH_METHOD_GETTER DH_get_paramgen_method() {
    return g_paramgen_method.load();
}
