// The key holder: one RSA, DH or DSA key under a reference count (lock id 10), its type, copies,
// DSA parameter inheritance, sizes and component access.
#include "crypto/pubkey/evp_pkey.h"

#include <cstring>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/pubkey/ssl_keys.h"

namespace {

void evp_error(int function, int reason) {
    ERR_add_error(ERR_LIB_EVP, function, reason);
}

// A null result means a null holder, a holder of another kind, or a DSA holder with no key stored
// yet.
DSA* dsa_of(const EVP_PKEY* pkey) {
    return pkey && pkey->base_type == EVP_PKEY_DSA ? static_cast<DSA*>(pkey->key) : nullptr;
}

bool dsa_has_parameters(const DSA* dsa) {
    return dsa && dsa->p && dsa->q && dsa->g;
}

}  // namespace

// Several stored identifiers share one base type: 19 maps to EVP_PKEY_RSA just as 6 does, and 66,
// 67, 70 and 113 map to 116. An unlisted identifier gives EVP_PKEY_NONE.
int EVP_PKEY_TYPE_OF_NID(int nid) {
    switch (nid) {
        case 6:
        case 19:
            return EVP_PKEY_RSA;
        case 28:
            return EVP_PKEY_DH;
        case 66:
        case 67:
        case 70:
        case 113:
        case 116:
            return EVP_PKEY_DSA;
        default:
            return EVP_PKEY_NONE;
    }
}

// The count starts at 1, which is the caller's own reference and is given back through
// EVP_PKEY_RELEASE.
EVP_PKEY* EVP_PKEY_NEW() {
    auto* pkey = static_cast<EVP_PKEY*>(MEM_alloc(sizeof(EVP_PKEY)));
    if (!pkey) {
        evp_error(EVP_F_EVP_PKEY_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    *pkey = EVP_PKEY{EVP_PKEY_NONE, EVP_PKEY_NONE, 1, nullptr, 1, {0, 0, 0}};
    return pkey;
}

// base_type picks the release routine, so it must still describe the stored key when this runs.
// Clearing the pointer turns a second call into a no-op; type and base_type keep their values.
void EVP_PKEY_FREE_KEY(EVP_PKEY* pkey) {
    if (!pkey || !pkey->key) return;
    switch (pkey->base_type) {
        case EVP_PKEY_RSA:
            RSA_release(static_cast<RSA*>(pkey->key));
            break;
        case EVP_PKEY_DH:
            DH_free(static_cast<DH*>(pkey->key));
            break;
        case EVP_PKEY_DSA:
            DSA_free(static_cast<DSA*>(pkey->key));
            break;
        default:
            break;
    }
    pkey->key = nullptr;
}

// On success the holder takes over the caller's claim on the key. On 0 nothing has changed and the
// key still belongs to the caller.
int EVP_PKEY_PUT_KEY(EVP_PKEY* pkey, int type, void* key) {
    if (!pkey || !key) return 0;
    // This comes before the type fields change, or the old key would go to the free routine of the
    // new kind.
    EVP_PKEY_FREE_KEY(pkey);
    pkey->type = type;
    pkey->base_type = EVP_PKEY_TYPE_OF_NID(type);
    pkey->key = key;
    return 1;
}

// The pointer is borrowed: no count is raised, and it is good only while the holder keeps this
// key.
void* EVP_PKEY_GET_KEY(const EVP_PKEY* pkey) {
    return pkey ? pkey->key : nullptr;
}
int EVP_PKEY_BASE_TYPE(const EVP_PKEY* pkey) {
    return pkey ? pkey->base_type : EVP_PKEY_NONE;
}
int EVP_PKEY_GET_TYPE(const EVP_PKEY* pkey) {
    return EVP_PKEY_BASE_TYPE(pkey);
}

int EVP_PKEY_REFERENCE_INC(EVP_PKEY* pkey) {
    return pkey ? LOCK_add(&pkey->references, 1, LOCK_EVP_PKEY) : 0;
}

// With two references the first call returns 1 and frees nothing; the second returns 0 after
// freeing key and holder. A null holder also gives 0.
int EVP_PKEY_RELEASE(EVP_PKEY* pkey) {
    if (!pkey) return 0;
    const int remaining = LOCK_add(&pkey->references, -1, LOCK_EVP_PKEY);
    if (remaining != 0) return remaining;  // still held, or -1 when the lock failed: keep it
    EVP_PKEY_FREE_KEY(pkey);
    MEM_free(pkey);
    return 0;
}

// Duplicates the key itself instead of sharing it, so the new holder has its own count of 1. DH
// and untyped holders give null with no error recorded.
EVP_PKEY* EVP_PKEY_DUP(const EVP_PKEY* pkey) {
    if (!pkey) return nullptr;
    void* copy = nullptr;
    if (pkey->base_type == EVP_PKEY_RSA)
        copy = RSA_duplicate(static_cast<const RSA*>(pkey->key));
    else if (pkey->base_type == EVP_PKEY_DSA)
        copy = DSA_duplicate(static_cast<const DSA*>(pkey->key));
    else
        return nullptr;
    // The holder is allocated only once the key copy exists, so one failure path serves both steps
    // and gives back the copy if there is one.
    EVP_PKEY* holder = copy ? EVP_PKEY_NEW() : nullptr;
    if (!holder) {
        if (pkey->base_type == EVP_PKEY_RSA)
            RSA_release(static_cast<RSA*>(copy));
        else if (copy)
            DSA_free(static_cast<DSA*>(copy));
        evp_error(EVP_F_EVP_PKEY_DUP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // Passing the stored type keeps the original identifier: a key stored under 19 stays 19, and
    // its base type is worked out again as 6.
    EVP_PKEY_PUT_KEY(holder, pkey->type, copy);
    holder->save_parameters = pkey->save_parameters;
    return holder;
}

int EVP_PKEY_COPY_PARAMETERS(EVP_PKEY* to, const EVP_PKEY* from) {
    if (!to || !from) return 0;
    if (to->base_type != from->base_type) {
        evp_error(EVP_F_EVP_PKEY_COPY_PARAMETERS, EVP_R_DIFFERENT_KEY_TYPES);
        return 0;
    }
    if (EVP_PKEY_LACKS_PARAMETERS(from)) {
        evp_error(EVP_F_EVP_PKEY_COPY_PARAMETERS, EVP_R_MISSING_PARAMETERS);
        return 0;
    }
    DSA* target = dsa_of(to);
    // Holders of equal type that have no DSA key to fill count as success, with nothing copied.
    if (!target) return 1;
    const DSA* source = dsa_of(from);
    // All three duplicates are made before anything in the target is freed, so a failed allocation
    // leaves the target as it was.
    BN_NUM* p = BN_NUM_dup(source->p);
    BN_NUM* q = BN_NUM_dup(source->q);
    BN_NUM* g = BN_NUM_dup(source->g);
    if (!p || !q || !g) {
        for (BN_NUM* n : {p, q, g}) BN_NUM_free(n);
        return 0;
    }
    for (BN_NUM* n : {target->p, target->q, target->g}) BN_NUM_free(n);
    target->p = p;
    target->q = q;
    target->g = g;
    BN_MONT_free(target->mont_p);  // it belonged to the old p
    target->mont_p = nullptr;
    return 1;
}

// Only a DSA key that is present but has no p, q or g gives 1; RSA and DH keys give 0.
int EVP_PKEY_LACKS_PARAMETERS(const EVP_PKEY* pkey) {
    const DSA* dsa = dsa_of(pkey);
    return dsa && !dsa_has_parameters(dsa) ? 1 : 0;
}

int EVP_PKEY_RAW_SIZE(const EVP_PKEY* pkey) {
    if (!pkey || !pkey->key) return 0;
    if (pkey->base_type == EVP_PKEY_RSA)
        return RSA_modulus_size(static_cast<const RSA*>(pkey->key));
    if (pkey->base_type == EVP_PKEY_DSA) return DSA_size(static_cast<const DSA*>(pkey->key));
    return 0;
}

// Same as the raw size, except that a DSA key counts as 0 while the DSA methods flag is off.
int EVP_PKEY_OUTPUT_SIZE(const EVP_PKEY* pkey) {
    if (!pkey) return 0;
    if (pkey->base_type == EVP_PKEY_DSA &&
        !(LIB_FLAGS_test(LIB_FLAG_DSA_METHODS) & LIB_FLAG_DSA_METHODS))
        return 0;
    return EVP_PKEY_RAW_SIZE(pkey);
}

// The component readers report success as 0, which is turned here into 1 for success and 0 for
// failure.
int EVP_PKEY_GET_INFO(EVP_PKEY* pkey, int32_t subtype, KEY_VALUE* out) {
    if (!pkey || !pkey->key || !out) return 0;
    switch (pkey->base_type) {
        case EVP_PKEY_RSA:
            return RSA_get_info(static_cast<RSA*>(pkey->key), subtype, out) == 0 ? 1 : 0;
        case EVP_PKEY_DH:
            return SSL_DH_GET_ITEM(static_cast<DH*>(pkey->key), subtype, out) == 0 ? 1 : 0;
        case EVP_PKEY_DSA:
            return DSA_get_info(static_cast<DSA*>(pkey->key), subtype, out) == 0 ? 1 : 0;
        default:
            return 0;
    }
}

// The setters disagree on their success value: RSA and DSA return 1, DH returns 0. Each comparison
// follows its own callee, so they can't be merged.
int EVP_PKEY_SET_INFO(EVP_PKEY* pkey, int32_t subtype, const KEY_VALUE* value) {
    if (!pkey || !pkey->key || !value) return 0;
    switch (pkey->base_type) {
        case EVP_PKEY_RSA:
            return SSL_RSA_SET_ITEM(static_cast<RSA*>(pkey->key), subtype, value) == 1 ? 1 : 0;
        case EVP_PKEY_DH:
            return DH_set_info(static_cast<DH*>(pkey->key), subtype, value) == 0 ? 1 : 0;
        case EVP_PKEY_DSA:
            return DSA_set_info(static_cast<DSA*>(pkey->key), subtype, value) == 1 ? 1 : 0;
        default:
            return 0;
    }
}
