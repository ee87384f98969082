/*
 * Binds algorithm objects to methods. A handler begins with a common head and holds a slot; its
 * init walks the caller's chooser, and the slot's setup routine sizes and initialises a context
 * for a matching method. Once setup succeeds, the slot records the method's operations, and later
 * calls run through them on that context. The digest and random handlers are built here on one
 * shared setup, while the walk itself serves any slot that brings its own setup routine.
 */
#include "cryptocore/core/cc_handlers.h"

#include "cryptocore/core/cc_mem.h"

// Works without knowing the family, because a pointer to a table is also a pointer to its first
// member. For digest and random handlers it releases the slot's context, not the memory of the
// handler itself.
void cc_handler_release(cc_handler* handler) {
    // Every family's table starts with destroy.
    auto destroy = *static_cast<void (*const*)(cc_handler*)>(handler->ops);
    destroy(handler);
}

int cc_handler_check(const cc_algorithm* object, cc_handler_family family) {
    if (!object->handler) return cc_err_no_info;
    // The check pointer is compared first, since the family field means something only in a
    // recognised handler.
    if (object->handler->check != cc_handler_release || object->handler->family != family) {
        return cc_err_wrong_class;
    }
    return cc_ok;
}

int cc_initialised_check(const cc_algorithm* object, cc_handler_family family) {
    const int status = cc_handler_check(object, family);
    if (status != cc_ok) return status;
    return (object->state_flags & cc_state_initialised) ? cc_ok : cc_err_not_initialised;
}

namespace {

// These statuses concern the whole call rather than one candidate, so trying another method would
// not help.
bool ends_walk(int status) {
    return status == cc_err_memory || status == cc_err_cancelled || status == cc_err_walk_stop;
}

}  // namespace

// Returns on the first method that sets up. If none does, the status of the last matching
// candidate that failed is returned: with two matches failing and a third entry of another
// direction, the caller sees the second one's status.
int cc_chooser_select(cc_handler* handler, cc_method_slot* slot, uint32_t direction, cc_key* key,
                      const void* extra, cc_chooser chooser, cc_caller_context* caller) {
    if (!chooser || !chooser[0]) return cc_err_no_method;
    int result = cc_err_no_method;
    for (cc_chooser entry = chooser; *entry; ++entry) {
        const cc_method* method = *entry;
        // Info types are matched by address, so a method must point to the very descriptor the
        // slot holds.
        if (method->info_type != slot->info_type || method->direction != direction) continue;
        void* key_info = nullptr;
        // A method without a key info type leaves key_info null and never touches the key, so
        // keyless methods work with a null key.
        if (method->key_info_type) {
            const int status = cc_key_info_get_core(key, &key_info, method->key_info_type);
            if (ends_walk(status)) return status;
            if (status != cc_ok) {
                // This key cannot supply the form the method wants, but a later method may accept
                // another form.
                result = status;
                continue;
            }
        }
        const int status =
            slot->setup(slot, key_info, extra, method, handler->owner, caller, chooser);
        if (status == cc_ok) {
            // Recorded only after setup has succeeded, because the shared keyless setup clears
            // this field on its way.
            slot->method_ops = method->ops;
            return cc_ok;
        }
        if (ends_walk(status)) return status;
        result = status;
    }
    return result;
}

// ---- setup routines

namespace {

// The shared tail of the keyless setups. A setup that fails after touching the context leaves the
// slot empty: the state of the method chosen before is gone, so nothing may run on it.
template <class Ops>
int keyless_setup(cc_method_slot* slot, const cc_method* method, cc_owner_context* owner,
                  cc_caller_context* caller, int (*context_setup)(cc_ctx_block*)) {
    const auto* ops = static_cast<const Ops*>(method->ops);
    uint32_t size = 0;
    // The size is asked for before anything in the slot changes, so a failure here leaves an
    // earlier method in place and usable.
    int status = ops->context_size(&size, slot->info_value, method, owner);
    if (status != cc_int_ok) return cc_error_to_api(status);
    // Cleared before the resize, as from here on the old method's state can no longer be relied
    // on.
    slot->method_ops = nullptr;
    if (cc_ctx_block_resize(&slot->context, size) != cc_ok) return cc_err_memory;
    // Runs between resize and init, so a destructor it installs is in place before init builds any
    // state.
    if (context_setup) {
        status = context_setup(&slot->context);
        if (status != cc_int_ok) return cc_error_to_api(status);
    }
    status = ops->init(slot->context.block, slot->info_value, method, owner, caller);
    return cc_error_to_api(status);
}

}  // namespace

int cc_digest_setup(cc_method_slot* slot, const void*, const void*, const cc_method* method,
                    cc_owner_context* owner, cc_caller_context* caller, cc_chooser) {
    return keyless_setup<cc_digest_method_ops>(slot, method, owner, caller, nullptr);
}

int cc_random_setup(cc_method_slot* slot, const void*, const void*, const cc_method* method,
                    cc_owner_context* owner, cc_caller_context* caller, cc_chooser) {
    const auto* ops = static_cast<const cc_random_method_ops*>(method->ops);
    return keyless_setup<cc_random_method_ops>(slot, method, owner, caller, ops->context_setup);
}

// ---- digest handler

namespace {

// Leaves the slot empty, with no method and no stored info, until an init succeeds.
void slot_init(cc_method_slot* slot, const cc_alginfo_type* type, cc_setup_routine setup) {
    slot->method_ops = nullptr;
    slot->info_type = type;
    slot->info_value = nullptr;
    slot->setup = setup;
    cc_ctx_block_reset(&slot->context);
}

// Valid because the head is the first member of the handler; the entry points check the family
// before calling in.
cc_digest_handler* as_digest(cc_handler* handler) {
    return reinterpret_cast<cc_digest_handler*>(handler);
}

const cc_digest_method_ops* digest_ops(cc_digest_handler* handler) {
    return static_cast<const cc_digest_method_ops*>(handler->slot.method_ops);
}

void digest_destroy(cc_handler* handler) { cc_ctx_block_release(&as_digest(handler)->slot.context); }

// Digest methods are listed under the decrypt direction value, 0, so a method with direction 1 is
// passed over.
int digest_init(cc_handler* handler, cc_key* key, cc_chooser chooser, cc_caller_context* caller) {
    cc_digest_handler* digest = as_digest(handler);
    return cc_chooser_select(handler, &digest->slot, cc_direction_decrypt, key, nullptr, chooser,
                             caller);
}

int digest_update(cc_handler* handler, const uint8_t* data, uint32_t length,
                  cc_caller_context* caller) {
    cc_digest_handler* digest = as_digest(handler);
    // Needed besides the object's flag: a failed second init can empty the slot while that flag is
    // still set.
    if (!digest_ops(digest)) return cc_err_not_initialised;
    return cc_error_to_api(digest_ops(digest)->update(digest->slot.context.block, data, length, caller));
}

int digest_final(cc_handler* handler, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                 cc_caller_context* caller) {
    cc_digest_handler* digest = as_digest(handler);
    if (!digest_ops(digest)) return cc_err_not_initialised;
    return cc_error_to_api(digest_ops(digest)->final(digest->slot.context.block, output,
                                                     output_length, capacity, caller));
}

constexpr cc_digest_handler_ops digest_handler_ops = {digest_destroy, digest_init, digest_update,
                                                      digest_final};

// ---- random handler

cc_random_handler* as_random(cc_handler* handler) {
    return reinterpret_cast<cc_random_handler*>(handler);
}

const cc_random_method_ops* random_ops(cc_random_handler* handler) {
    return static_cast<const cc_random_method_ops*>(handler->slot.method_ops);
}

void random_destroy(cc_handler* handler) { cc_ctx_block_release(&as_random(handler)->slot.context); }

int random_init(cc_handler* handler, cc_chooser chooser, cc_caller_context* caller) {
    return cc_chooser_select(handler, &as_random(handler)->slot, cc_direction_decrypt, nullptr,
                             nullptr, chooser, caller);
}

int random_seed(cc_handler* handler, const uint8_t* data, uint32_t length,
                cc_caller_context* caller) {
    cc_random_handler* random = as_random(handler);
    // Same guard as for digests, but with the random family's own code, matching what the entry
    // point returns before an init.
    if (!random_ops(random)) return cc_err_random_not_initialised;
    return cc_error_to_api(random_ops(random)->seed(random->slot.context.block, data, length, caller));
}

int random_generate(cc_handler* handler, uint8_t* output, uint32_t length,
                    cc_caller_context* caller) {
    cc_random_handler* random = as_random(handler);
    if (!random_ops(random)) return cc_err_random_not_initialised;
    return cc_error_to_api(
        random_ops(random)->generate(random->slot.context.block, output, length, caller));
}

constexpr cc_random_handler_ops random_handler_ops = {random_destroy, random_init, random_seed,
                                                      random_generate};

void head_init(cc_handler* head, cc_owner_context* owner, cc_handler_family family,
               const void* ops) {
    // This pointer is what cc_handler_check recognises a handler by, so every handler has to be
    // filled through here or set it likewise.
    head->check = cc_handler_release;
    head->owner = owner;
    head->chosen = nullptr;
    head->family = family;
    head->ops = ops;
}

}  // namespace

// Allocates nothing and takes the owner directly, so it suits a handler embedded in a larger one
// as well as a separate one.
void cc_digest_handler_fill(cc_digest_handler* handler, cc_owner_context* owner,
                            const cc_alginfo_type* digest_type) {
    head_init(&handler->head, owner, cc_handler_family::digest, &digest_handler_ops);
    slot_init(&handler->slot, digest_type, cc_digest_setup);
}

// Returns null when memory runs out. The handler keeps a pointer to the owner inside the object,
// so the object must stay at its address for as long as the handler is used.
cc_handler* cc_digest_handler_make(const cc_alginfo_type* type, cc_algorithm* object) {
    auto* handler = static_cast<cc_digest_handler*>(cc_mem_alloc(sizeof(cc_digest_handler)));
    if (!handler) return nullptr;
    cc_digest_handler_fill(handler, &object->owner, type);
    return &handler->head;
}

cc_handler* cc_random_handler_make(const cc_alginfo_type* type, cc_algorithm* object) {
    auto* handler = static_cast<cc_random_handler*>(cc_mem_alloc(sizeof(cc_random_handler)));
    if (!handler) return nullptr;
    head_init(&handler->head, &object->owner, cc_handler_family::random, &random_handler_ops);
    slot_init(&handler->slot, type, cc_random_setup);
    return &handler->head;
}
