// The DSA key object's entry points: every call goes through the process-wide method table, and an
// empty slot is reported as "not supported". Component items and copies.
#include "common/err/err.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/pubkey_errors.h"

using namespace pubkey;

namespace {

// Routes each DSA operation through one process-wide table of function pointers and adds item
// access and key copying on top. The table starts zeroed, so until a method is installed the int
// calls give -1 and the pointer calls null, each with an error queued. Its contents are read
// without a lock, so installation belongs before first use.
DSA_METHOD_TABLE g_table{};

void not_supported(int function) {
    ERR_add_error(ERR_LIB_DSA, function, ERR_R_NOT_SUPPORTED);
}

// A copy of a number that may be absent; false when the copy fails.
bool copy_number(BN_NUM** target, const BN_NUM* source) {
    // An absent number counts as success and leaves the target as the create slot set it.
    if (!source) return true;
    return (*target = BN_NUM_dup(source)) != nullptr;
}

}  // namespace

DSA_METHOD_TABLE* DSA_method_table() {
    return &g_table;
}

DSA* DSA_new() {
    if (!g_table.create) {
        not_supported(DSA_F_DSA_NEW);
        return nullptr;
    }
    return g_table.create();
}

int DSA_free(DSA* dsa) {
    if (!g_table.release) {
        not_supported(DSA_F_DSA_FREE);
        return -1;
    }
    return g_table.release(dsa);
}

int DSA_size(const DSA* dsa) {
    if (!g_table.size) {
        not_supported(DSA_F_DSA_SIZE);
        return -1;
    }
    return g_table.size(dsa);
}

int DSA_sign_setup(DSA* dsa, BN_CTX* scratch, BN_NUM** kinv, BN_NUM** r) {
    if (!g_table.sign_setup) {
        not_supported(DSA_F_DSA_SIGN_SETUP);
        return -1;
    }
    return g_table.sign_setup(dsa, scratch, kinv, r);
}

int DSA_sign(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
             unsigned* signature_length, DSA* dsa) {
    if (!g_table.sign) {
        not_supported(DSA_F_DSA_SIGN);
        return -1;
    }
    return g_table.sign(type, digest, digest_length, signature, signature_length, dsa);
}

// An empty slot gives -1, which is nonzero, so callers should compare with 1 and not treat the
// result as a truth value.
int DSA_verify(int type, const uint8_t* digest, unsigned digest_length, const uint8_t* signature,
               unsigned signature_length, DSA* dsa) {
    if (!g_table.verify) {
        not_supported(DSA_F_DSA_VERIFY);
        return -1;
    }
    return g_table.verify(type, digest, digest_length, signature, signature_length, dsa);
}

DSA* DSA_PARAMS_DUP(const DSA* dsa) {
    if (!g_table.params_dup) {
        not_supported(DSA_F_DSA_PARAMS_DUP);
        return nullptr;
    }
    return g_table.params_dup(dsa);
}

// Hooks are optional: an empty slot is skipped without an error. The default method calls them
// when it creates and releases a key.
void DSA_call_init_hook(DSA* dsa) {
    if (g_table.init_hook) g_table.init_hook(dsa);
}

void DSA_call_finish_hook(DSA* dsa) {
    if (g_table.finish_hook) g_table.finish_hook(dsa);
}

int DSA_set_info(DSA* dsa, int32_t subtype, const KEY_VALUE* value) {
    if (!dsa || !value) return 0;
    // INFO_LIST_set reports success as 0, which is turned round here. The flags ask for a copy
    // that replaces an earlier item of the same subtype.
    return INFO_LIST_set(dsa->list, ITEM_TYPE_DSA, subtype, 0, value->data, value->length,
                         INFO_ADD_COPY_DATA | INFO_ADD_REPLACE) == 0
               ? 1
               : 0;
}

int DSA_get_info(const DSA* dsa, int32_t subtype, KEY_VALUE* out) {
    if (!dsa || !out) return 1;
    const INFO_ITEM* item = find_item(dsa->list, ITEM_TYPE_DSA, subtype);
    // The pointer leads into the key's own item, so the caller must not free it or use it after
    // the item is replaced or the key released. A missing item is not an error.
    out->data = item ? item->data : nullptr;
    out->length = item ? item->length : 0;
    return 0;
}

// The item list, the cached Montgomery state and the precomputed kinv and r are not carried over.
// Two keys holding the same pair would sign with one nonce, and two such signatures reveal the
// private key.
DSA* DSA_duplicate(const DSA* dsa) {
    if (!dsa) return nullptr;
    DSA* copy = DSA_new();
    if (!copy) return nullptr;
    for (int i = 0; i < 3; ++i) copy->words[i] = dsa->words[i];
    copy->flags = dsa->flags;
    if (copy_number(&copy->p, dsa->p) && copy_number(&copy->q, dsa->q) &&
        copy_number(&copy->g, dsa->g) && copy_number(&copy->pub_key, dsa->pub_key) &&
        copy_number(&copy->priv_key, dsa->priv_key))
        return copy;
    // Releasing through the table frees whatever numbers were already copied.
    DSA_free(copy);
    return nullptr;
}
