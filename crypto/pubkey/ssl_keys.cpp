// The TLS layer's key wrappers and the temporary-key cache.
#include "crypto/pubkey/ssl_keys.h"

#include <atomic>

#include "common/err/err.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/pubkey_errors.h"

using namespace pubkey;

namespace {

// Gives the TLS layer its own keys and lets it use them: a key is copied or newly made, a
// connection's handle is attached as an item, and components, encryption and DH operations then go
// through the key's algorithm context. The RSA, DH and DSA constructors share one path,
// with_handle for creation and clean-up and attach_handle for the item. DH keys keep values in two
// places, the item list and the context, and the functions here keep the two in step. The two
// slots below are the only process-wide state, and each holds one reference to its key.
std::atomic<RSA*> g_tmp_rsa_512{nullptr};
std::atomic<RSA*> g_tmp_rsa_1024{nullptr};

void malloc_failure(int function) {
    ERR_add_error(ERR_LIB_SSL, function, ERR_R_MALLOC_FAILURE);
}

bool in_context(const INFO_LIST* list, int32_t type) {
    return find_item(list, type, KEY_ITEM_IN_CONTEXT) != nullptr;
}

// The DH key's context, initialised from its list on first use; null when that fails.
ALG_CTX* dh_context(DH* dh) {
    // The ready flag is set only after a successful initialisation, so a failed attempt is
    // repeated on the next call. Once it is set, later changes to the list no longer reach the
    // context through here.
    if (!dh || !dh->ctx) return nullptr;
    if (!(dh->flags & DH_FLAG_CTX_READY)) {
        if (ALG_CTX_init(dh->ctx, dh->method, dh->list, 0, 0) != ALG_OK) return nullptr;
        dh->flags |= DH_FLAG_CTX_READY;
    }
    return dh->ctx;
}

// A full copy of a DH key: same method, every item.
DH* dh_duplicate(const DH* dh) {
    // Only the method and the items are copied here, neither the context nor its ready flag;
    // dh_context later builds the copy's context from the copied list.
    DH* copy = DH_new(dh->method);
    if (copy && copy_items(copy->list, dh->list) != 0) {
        DH_free(copy);
        return nullptr;
    }
    return copy;
}

void cache_store(std::atomic<RSA*>& slot, RSA* rsa) {
    // The exchange takes the old key out and puts the new one in as a single step, so two threads
    // storing at once never both release the same old key.
    RSA* before = slot.exchange(rsa);
    // Storing the key that is already cached must not release it, or the slot would point at a key
    // whose reference is gone. The first store into an empty slot passes null to RSA_release.
    if (before != rsa) RSA_release(before);
}

// A new or copied key with the handle attached; on failure the key is released and null returned.
template <class Key, class Release>
Key* with_handle(Key* key, void* handle, int function, int (*attach)(Key*, void*),
                 Release release) {
    if (!key) {
        malloc_failure(function);
        return nullptr;
    }
    // No error is added here because attach_handle has already recorded one. The key was made for
    // this call and nobody else holds it, so it is released.
    if (!attach(key, handle)) {
        release(key);
        return nullptr;
    }
    return key;
}

// Sets the handle as item -3 through the key kind's setter (true on success); 1, or 0 when it
// fails.
template <class Key, class Set>
int attach_handle(Key* key, void* handle, int function, Set set) {
    // A null handle counts as success and leaves the key untouched, which lets the constructors
    // pass their handle on unchecked.
    if (!handle) return 1;
    const KEY_VALUE value{0, handle};
    if (set(key, &value)) return 1;
    malloc_failure(function);
    return 0;
}

}  // namespace

// The source key is only read; the handle goes onto the copy, so connections sharing one
// configured key do not overwrite each other's handle.
RSA* SSL_RSA_NEW(const RSA* rsa, void* handle) {
    return with_handle(rsa ? RSA_duplicate(rsa) : RSA_new_default(), handle, SSL_F_SSL_RSA_NEW,
                       SSL_RSA_SET_METH_DATA, RSA_release);
}

int SSL_RSA_SET_METH_DATA(RSA* rsa, void* handle) {
    return attach_handle(rsa, handle, SSL_F_SSL_RSA_SET_METH_DATA,
                         [](RSA* key, const KEY_VALUE* v) {
                             // The setters report success differently: 1 for RSA and DSA, 0 for
                             // DH. Each lambda turns its own convention into the true that
                             // attach_handle expects.
                             return SSL_RSA_SET_ITEM(key, KEY_ITEM_METH_DATA, v) == 1;
                         });
}

int SSL_RSA_SET_ITEM(RSA* rsa, int32_t subtype, const KEY_VALUE* item) {
    if (!rsa || !item) return 0;
    // Keys whose components live in their context take none through the list; this system makes
    // none.
    if (in_context(rsa->list, ITEM_TYPE_RSA)) return 0;
    // The item is stored before the context check below, so a 0 from that check still leaves the
    // new value in the list.
    if (INFO_LIST_set(rsa->list, ITEM_TYPE_RSA, subtype, 0, item->data, item->length,
                      INFO_ADD_COPY_DATA | INFO_ADD_REPLACE) != 0)
        return 0;
    // Once modulus, public and private exponent are all present, the context is requested at once,
    // so an unusable key fails here and not at its first use. Setting N, E and D in turn, the
    // first two calls skip this and the third triggers it. The flags are compared as a whole: a
    // key with any further flag set skips it too.
    if (rsa->flags == RSA_FLAG_SIZES_AS_WORDS && has_bytes(rsa->list, ITEM_TYPE_RSA, RSA_ITEM_N) &&
        has_bytes(rsa->list, ITEM_TYPE_RSA, RSA_ITEM_E) &&
        has_bytes(rsa->list, ITEM_TYPE_RSA, RSA_ITEM_D) && !RSA_get_alg_ctx(rsa))
        return 0;
    return 1;
}

int SSL_RSA_KEY_ENCRYPT(int length, const uint8_t* input, uint8_t* output, RSA* rsa, int padding) {
    // The sign is checked before the cast to uint32_t below, where -1 would become 4294967295.
    if (!rsa || length < 0 || (padding != RSA_PADDING_PKCS1 && padding != RSA_PADDING_SSLV23))
        return 0;
    ALG_CTX* ctx = RSA_get_alg_ctx(rsa);
    // The modulus size is passed as the output capacity, so the caller's buffer must hold that
    // many bytes: 128 for a 1024-bit key.
    const int32_t k = RSA_modulus_size(rsa);
    if (!ctx || k <= 0) return 0;
    uint32_t written = 0;
    const uint32_t flags = padding == RSA_PADDING_SSLV23 ? ALG_FLAG_SSL_PADDING : 0;
    if (ALG_CTX_public_encrypt(ctx, output, &written, uint32_t(k), input, uint32_t(length),
                               flags) != ALG_OK)
        return 0;
    return int(written);
}

DH* SSL_DH_NEW(const DH* dh, void* handle) {
    return with_handle(dh ? dh_duplicate(dh) : DH_new_default(), handle, SSL_F_SSL_DH_NEW,
                       SSL_DH_SET_METH_DATA, DH_free);
}

int SSL_DH_SET_METH_DATA(DH* dh, void* handle) {
    return attach_handle(dh, handle, SSL_F_SSL_DH_SET_METH_DATA, [](DH* key, const KEY_VALUE* v) {
        return DH_set_info(key, KEY_ITEM_METH_DATA, v) == 0;
    });
}

int SSL_DH_GET_ITEM(DH* dh, int32_t subtype, KEY_VALUE* out) {
    if (!out) return 1;
    *out = KEY_VALUE{0, nullptr};
    if (!dh) return 1;
    // When the components live in the context the list is not consulted, and the value is exported
    // from there.
    const INFO_ITEM* item =
        in_context(dh->list, ITEM_TYPE_DH) ? nullptr : find_item(dh->list, ITEM_TYPE_DH, subtype);
    if (!item) {
        ALG_CTX* ctx = dh_context(dh);
        INFO_ITEM exported{};
        if (!ctx || ALG_CTX_get_component(ctx, subtype, &exported) != ALG_OK) {
            // The item starts zeroed, so it can be freed even when no context existed and nothing
            // was exported.
            INFO_ITEM_free(&exported);
            return 1;
        }
        const int added = INFO_LIST_add(dh->list, &exported, INFO_ADD_COPY_DATA | INFO_ADD_REPLACE);
        INFO_ITEM_free(&exported);
        // The list holds its own copy and the exported item is already freed, so the result must
        // be looked up again. The caller gets a pointer into the list, which SSL_DH_GENERATE_KEY
        // invalidates for the two key values.
        if (added != 0 || !(item = find_item(dh->list, ITEM_TYPE_DH, subtype))) return 1;
    }
    *out = KEY_VALUE{item->length, item->data};
    return 0;
}

int SSL_DH_GENERATE_KEY(DH* dh) {
    ALG_CTX* ctx = dh_context(dh);
    // A failed generation returns before the removals, so the list keeps its values.
    if (!ctx || ALG_CTX_generate_key(ctx, 0) != ALG_OK) return 0;
    // The list's values belong to the pair before: the next request exports the new ones.
    INFO_LIST_remove(dh->list, ITEM_TYPE_DH, DH_ITEM_PUBLIC);
    INFO_LIST_remove(dh->list, ITEM_TYPE_DH, DH_ITEM_PRIVATE);
    return 1;
}

int SSL_DH_COMPUTE_KEY(uint8_t* out, uint32_t* out_length, uint32_t out_max, const uint8_t* peer,
                       uint32_t peer_length, DH* dh) {
    ALG_CTX* ctx = dh_context(dh);
    uint32_t length = 0;
    if (!ctx || !out ||
        ALG_CTX_compute_key(ctx, out, &length, out_max, peer, peer_length, 0) != ALG_OK)
        return 0;
    // The length is written only on success; after a failure the caller's variable keeps its old
    // value.
    if (out_length) *out_length = length;
    return int(length);
}

DSA* SSL_DSA_NEW(const DSA* dsa, void* handle) {
    return with_handle(dsa ? DSA_duplicate(dsa) : DSA_new(), handle, SSL_F_SSL_DSA_NEW,
                       SSL_DSA_SET_METH_DATA, DSA_free);
}

int SSL_DSA_SET_METH_DATA(DSA* dsa, void* handle) {
    return attach_handle(
        dsa, handle, SSL_F_SSL_DSA_SET_METH_DATA,
        [](DSA* key, const KEY_VALUE* v) { return DSA_set_info(key, KEY_ITEM_METH_DATA, v) == 1; });
}

// The pointer is borrowed: no reference is added, and storing a different key gives up the one the
// cache holds.
RSA* SSL_TMP_RSA_CACHE_GET_512() {
    return g_tmp_rsa_512.load();
}
RSA* SSL_TMP_RSA_CACHE_GET_1024() {
    return g_tmp_rsa_1024.load();
}
void SSL_TMP_RSA_CACHE_SET_512(RSA* rsa) {
    cache_store(g_tmp_rsa_512, rsa);
}
void SSL_TMP_RSA_CACHE_SET_1024(RSA* rsa) {
    cache_store(g_tmp_rsa_1024, rsa);
}

// Storing null releases whatever was cached. On a second call the old and new values are both
// null, so nothing is released.
void SSL_FREE_TMP_RSA_CACHE() {
    cache_store(g_tmp_rsa_512, nullptr);
    cache_store(g_tmp_rsa_1024, nullptr);
}
