/*
 * Builds and tears down algorithm and key objects around one ownership list per object, which
 * releases what it holds when the object is destroyed. An object is created empty, given its first
 * info once, and then asked for other representations. A representation not yet present is
 * computed by the info type and pushed onto the info list, so later requests find it there. The
 * info array is itself a block of the ownership list, while the owner context block and the
 * handler are released separately. Public entry points check the self pointer and kind bits before
 * touching anything else.
 */
#include "cryptocore/core/cc_objects.h"

#include "cryptocore/core/cc_handlers.h"
#include "cryptocore/core/cc_mem.h"

// ---- owned-memory lists

namespace {

constexpr uint32_t reslist_first_capacity = 10;

// Safe to repeat on one entry: the block pointer is cleared after release, and a null block is
// skipped. A destructor takes over the whole release, so the recorded size matters only for
// entries without one.
void release_entry(cc_reslist_entry& entry) {
    if (!entry.block) return;
    if (entry.destructor) {
        entry.destructor(entry.block);
    } else {
        cc_mem_wipe_free(entry.block, entry.size);
    }
    entry.block = nullptr;
}

// Room for one more entry: 0, or 518 when the array cannot grow. The array doubles (from ten
// entries), so n blocks added copy it a logarithmic number of times.
int reslist_make_room(cc_reslist* list) {
    if (list->count < list->capacity) return cc_ok;
    // The byte size of the array must fit the allocator's 32-bit argument. With 24-byte entries
    // the limit is 4294967295 / 24 = 178956970 entries.
    constexpr uint64_t most = UINT32_MAX / sizeof(cc_reslist_entry);
    if (uint64_t(list->count) + 1 > most) return cc_err_memory;
    uint64_t wanted = list->capacity ? uint64_t(list->capacity) * 2 : reslist_first_capacity;
    // Doubling may overshoot the limit even though one more entry still fits, so the last growth
    // is cut to the limit instead of failing.
    if (wanted > most) wanted = most;
    auto* grown = static_cast<cc_reslist_entry*>(
        cc_mem_alloc(uint32_t(wanted * sizeof(cc_reslist_entry))));
    if (!grown) return cc_err_memory;
    cc_mem_copy(grown, list->entries, uint32_t(list->count * sizeof(cc_reslist_entry)));
    cc_mem_wipe_free(list->entries, uint32_t(list->capacity * sizeof(cc_reslist_entry)));
    list->entries = grown;
    list->capacity = uint32_t(wanted);
    return cc_ok;
}

}  // namespace

void cc_reslist_init(cc_reslist* list) {
    list->count = 0;
    list->capacity = 0;
    list->entries = nullptr;
}

// Keeps the array and its capacity, so the list can be filled again without a new allocation.
void cc_reslist_clear(cc_reslist* list) {
    for (uint32_t i = 0; i < list->count; ++i) release_entry(list->entries[i]);
    list->count = 0;
}

void cc_reslist_free(cc_reslist* list) {
    cc_reslist_clear(list);
    cc_mem_wipe_free(list->entries, uint32_t(list->capacity * sizeof(cc_reslist_entry)));
    // Back to the empty state, so a second free finds no entries and the list can be used again.
    cc_reslist_init(list);
}

int cc_reslist_add(cc_reslist* list, void** block, uint32_t size, cc_block_destructor destructor) {
    // Ownership passes to the list at the call, whether or not it succeeds. The block goes through
    // a temporary entry on failure so that its own destructor is honoured, and the caller must not
    // free it again.
    if (reslist_make_room(list) != cc_ok) {
        cc_reslist_entry orphan{*block, size, destructor};
        release_entry(orphan);
        *block = nullptr;
        return cc_err_memory;
    }
    list->entries[list->count++] = {*block, size, destructor};
    return cc_ok;
}

int cc_reslist_alloc(cc_reslist* list, void** out, uint32_t size) {
    *out = cc_mem_alloc(size);
    if (!*out) return cc_err_memory;
    return cc_reslist_add(list, out, size);
}

int cc_reslist_alloc_copy(cc_reslist* list, void** out, const void* data, uint32_t size) {
    const int status = cc_reslist_alloc(list, out, size);
    if (status == cc_ok) cc_mem_copy(*out, data, size);
    return status;
}

// The entry pointer holds only until the next add, which may move the array. A null block finds
// nothing; otherwise it would match the entries already released, whose block is null.
cc_reslist_entry* cc_reslist_find(cc_reslist* list, const void* block) {
    if (!block) return nullptr;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->entries[i].block == block) return &list->entries[i];
    }
    return nullptr;
}

int cc_reslist_resize(cc_reslist* list, void** block, uint32_t new_size) {
    cc_reslist_entry* entry = cc_reslist_find(list, *block);
    if (!entry) {
        // Not tracked yet: its size is unknown here, so the heap moves it; then it is registered.
        *block = cc_mem_realloc(*block, new_size);
        if (!*block) return cc_err_memory;
        return cc_reslist_add(list, block, new_size);
    }
    // A tracked block is moved by hand because its size is known: the old bytes can be wiped
    // before they go back to the heap.
    void* grown = cc_mem_alloc(new_size);
    if (!grown) {
        release_entry(*entry);
        *block = nullptr;
        return cc_err_memory;
    }
    cc_mem_copy(grown, entry->block, entry->size < new_size ? entry->size : new_size);
    cc_mem_wipe_free(entry->block, entry->size);
    // The entry is updated in place and keeps its position and destructor, so the count does not
    // change.
    entry->block = grown;
    entry->size = new_size;
    *block = grown;
    return cc_ok;
}

// ---- context blocks

void cc_ctx_block_reset(cc_ctx_block* context) {
    context->block = nullptr;
    context->size = 0;
    context->destructor = nullptr;
}

void cc_ctx_block_release(cc_ctx_block* context) {
    if (context->destructor && context->block) context->destructor(context->block);
    context->destructor = nullptr;
    cc_mem_wipe_free(context->block, context->size);
    context->block = nullptr;
    context->size = 0;
}

// The destructor is dropped even when the block is kept, so a method that needs one must set it
// again after each resize. With an unchanged size the old contents stay as they are; zeroes are
// guaranteed only for a fresh block.
int cc_ctx_block_resize(cc_ctx_block* context, uint32_t size) {
    if (context->destructor && context->block) context->destructor(context->block);
    context->destructor = nullptr;
    if (context->block && size == context->size) return cc_ok;
    cc_mem_wipe_free(context->block, context->size);
    context->size = 0;
    context->block = cc_mem_alloc(size);
    if (!context->block) return cc_err_memory;
    cc_mem_set(context->block, 0, size);
    context->size = size;
    return cc_ok;
}

// ---- info lists

namespace {

int info_push(cc_reslist* blocks, cc_info_list* list, const void* type, void* info) {
    // A copy of the pointer, because the resize takes a void pointer by address. It also finds the
    // array's entry in the ownership list by that address.
    void* pairs = list->pairs;
    // Grows by exactly one pair per push: with 16-byte pairs the third push asks for 48 bytes.
    // Info lists are expected to stay short.
    const uint64_t bytes = (uint64_t(list->count) + 1) * sizeof(cc_info_pair);
    if (bytes > UINT32_MAX) return cc_err_memory;
    if (cc_reslist_resize(blocks, &pairs, uint32_t(bytes)) != cc_ok) {
        // The old array is gone with the failed resize: the object keeps no infos from here on.
        list->pairs = nullptr;
        list->count = 0;
        return cc_err_memory;
    }
    list->pairs = static_cast<cc_info_pair*>(pairs);
    list->pairs[list->count++] = {type, info};
    return cc_ok;
}

int info_find(const cc_info_list* list, void** out, const void* type) {
    // Oldest pair first, so a type pushed twice yields its first info.
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->pairs[i].type == type) {
            *out = list->pairs[i].info;
            return cc_ok;
        }
    }
    return cc_err_not_available;
}

void owner_context_init(cc_owner_context* owner) {
    owner->reserved = 0;
    cc_ctx_block_reset(&owner->block);
}

}  // namespace

int cc_info_push(cc_algorithm* object, const void* type, void* info) {
    return info_push(&object->blocks, &object->infos, type, info);
}

int cc_info_push(cc_key* key, const void* type, void* info) {
    return info_push(&key->blocks, &key->infos, type, info);
}

int cc_info_find(const cc_algorithm* object, void** out, const void* type) {
    return info_find(&object->infos, out, type);
}

int cc_info_find(const cc_key* key, void** out, const void* type) {
    return info_find(&key->infos, out, type);
}

// ---- algorithm objects

int cc_algorithm_create(cc_algorithm** out) {
    auto* object = static_cast<cc_algorithm*>(cc_mem_alloc(sizeof(cc_algorithm)));
    *out = object;
    if (!object) return cc_err_memory;
    cc_reslist_init(&object->blocks);
    object->infos = {0, nullptr};
    owner_context_init(&object->owner);
    object->handler = nullptr;
    object->state_flags = 0;
    object->kind = cc_algorithm_kind;
    object->self = object;
    return cc_ok;
}

int cc_algorithm_check(const cc_algorithm* object) {
    // Only the top byte of the kind is compared, so an object carrying the digest mark
    // (0x140D0000) still passes as an algorithm.
    if (!object || object->self != object || (object->kind & 0xFF000000) != cc_algorithm_kind) {
        return cc_err_bad_algorithm;
    }
    return cc_ok;
}

int cc_random_check(const cc_algorithm* object) {
    // A null random object is accepted here, unlike in the algorithm check; only a non-null one
    // that fails the check is refused.
    if (!object) return cc_ok;
    return cc_algorithm_check(object) == cc_ok ? cc_ok : cc_err_bad_random;
}

int cc_algorithm_destroy(cc_algorithm** object_ref) {
    cc_algorithm* object = *object_ref;
    *object_ref = nullptr;
    const int status = cc_algorithm_check(object);
    if (status != cc_ok) return status;
    // Cleared before teardown starts, so the object no longer passes the check while its parts are
    // being released.
    object->self = nullptr;
    cc_ctx_block_release(&object->owner.block);
    if (object->handler) {
        // The handler is freed on its own, so it must not also be registered in the object's list,
        // which would release it a second time.
        object->handler->check(object->handler);
        cc_mem_free(object->handler);
        object->handler = nullptr;
    }
    cc_reslist_free(&object->blocks);
    cc_mem_wipe_free(object, sizeof(cc_algorithm));
    return cc_ok;
}

int cc_set_info_core(cc_algorithm* object, const cc_alginfo_type* type, const void* info) {
    // An object takes one algorithm info in its life. The info list serves as the mark, which
    // relies on the type's add operation pushing a pair.
    if (object->infos.count != 0) return cc_err_info_already_set;
    const int status = type->ops->add_info(type, object, info);
    if (status != cc_ok) return status;
    // Made after the info is added, so the type can read its parameters back from the object.
    if (type->ops->make_handler) {
        object->handler = type->ops->make_handler(type, object);
        if (!object->handler) return cc_err_memory;
    }
    return cc_ok;
}

int cc_algorithm_set_info(cc_algorithm* object, cc_info_getter getter, const void* info) {
    if (cc_algorithm_check(object) != cc_ok) return cc_err_bad_algorithm;
    const void* descriptor = nullptr;
    if (!getter || getter(&descriptor) != cc_class_algorithm || !descriptor) return cc_err_getter;
    return cc_set_info_core(object, static_cast<const cc_alginfo_type*>(descriptor), info);
}

int cc_algorithm_info_get_core(cc_algorithm* object, void** out, const cc_alginfo_type* type) {
    if (object->infos.count == 0) return cc_err_no_info;
    // A representation already present is returned as the same pointer each time, and the type's
    // conversion runs only on the first request.
    if (cc_info_find(object, out, type) == cc_ok) return cc_ok;
    const int status = type->ops->get_info(type, out, object);
    if (status != cc_ok) return status;
    return cc_info_push(object, type, *out);
}

// ---- key objects

int cc_key_create(cc_key** out) {
    auto* key = static_cast<cc_key*>(cc_mem_alloc(sizeof(cc_key)));
    *out = key;
    if (!key) return cc_err_memory;
    cc_reslist_init(&key->blocks);
    key->infos = {0, nullptr};
    owner_context_init(&key->owner);
    key->kind = cc_key_kind;
    key->self = key;
    return cc_ok;
}

int cc_key_check(const cc_key* key) {
    // Null passes as "no key"; functions that need one test for null themselves.
    if (!key) return cc_ok;
    // The key's kind sits in the third byte, where an algorithm has 0x00 or the digest mark 0x0D,
    // so neither passes for 0x15.
    if (key->self != key || (key->kind & 0x00FF0000) != cc_key_kind) return cc_err_bad_key;
    return cc_ok;
}

int cc_key_destroy(cc_key** key_ref) {
    cc_key* key = *key_ref;
    *key_ref = nullptr;
    if (!key) return cc_ok;
    const int status = cc_key_check(key);
    if (status != cc_ok) return status;
    key->self = nullptr;
    cc_ctx_block_release(&key->owner.block);
    cc_reslist_free(&key->blocks);
    cc_mem_wipe_free(key, sizeof(cc_key));
    return cc_ok;
}

int cc_key_set_info(cc_key* key, cc_info_getter getter, const void* info) {
    if (!key || cc_key_check(key) != cc_ok) return cc_err_bad_key;
    const void* descriptor = nullptr;
    const int klass = getter ? getter(&descriptor) : -1;
    // Tested before the getter's result, so a key that is already set reports that even when the
    // getter is null or of the wrong class.
    if (key->infos.count != 0) return cc_err_key_already_set;
    if (klass != cc_class_key || !descriptor) return cc_err_wrong_class;
    return static_cast<const cc_keyinfo_type*>(descriptor)->set(key, info);
}

int cc_key_get_info(void** out, cc_key* key, cc_info_getter getter) {
    if (cc_key_check(key) != cc_ok) return cc_err_bad_key;
    const void* descriptor = nullptr;
    if (!getter || getter(&descriptor) != cc_class_key || !descriptor) return cc_err_wrong_class;
    return cc_key_info_get_core(key, out, static_cast<const cc_keyinfo_type*>(descriptor));
}

int cc_key_info_get_core(cc_key* key, void** out, const cc_keyinfo_type* type) {
    if (!key) return cc_err_bad_key;
    // Conversion needs a representation to start from, so an empty key is refused before the type
    // is asked.
    if (key->infos.count == 0) return cc_err_key_empty;
    if (cc_info_find(key, out, type) == cc_ok) return cc_ok;
    const int status = type->get(out, key);
    if (status != cc_ok) return status;
    return cc_info_push(key, type, *out);
}
