/*
 * Guards and dispatches the operations on algorithm objects. An init checks the object, any key
 * and the handler's family, calls the handler's own init through its operation table and sets the
 * initialised flag on success. Update and final calls require that flag before they forward their
 * arguments unchanged. The flag lives in the object and the method state behind the handler, so
 * calls on one object must run in order, init first. A table at the end turns the internal codes
 * of method operations into API codes.
 */
#include "cryptocore/core/cc_entry.h"

namespace {

using family = cc_handler_family;

// The cast is unchecked: Ops must be the table type of the handler's family. Callers therefore use
// it only after a family check has passed, or after the digest mark has shown that one passed at
// init.
template <class Ops>
const Ops* ops_of(const cc_algorithm* object) {
    return static_cast<const Ops*>(object->handler->ops);
}

// Algorithm and key checks, then the handler check: what every keyed init runs first.
int check_for_init(const cc_algorithm* object, const cc_key* key, family f) {
    int status = cc_algorithm_check(object);
    if (status != cc_ok) return status;
    status = cc_key_check(key);
    if (status != cc_ok) return status;
    return cc_handler_check(object, f);
}

// Algorithm check, then the optional random object, then the initialised check.
int check_for_use(const cc_algorithm* object, const cc_algorithm* random, family f) {
    int status = cc_algorithm_check(object);
    if (status != cc_ok) return status;
    status = cc_random_check(random);
    if (status != cc_ok) return status;
    return cc_initialised_check(object, f);
}

// Sets the flag on success only and never clears it. After a failed second init the flag from the
// first one is still set, which is why the digest and random handlers also test their slot for a
// chosen method.
int mark_initialised(cc_algorithm* object, int status) {
    if (status == cc_ok) object->state_flags |= cc_state_initialised;
    return status;
}

// The random family reports a bad object as 539 and a missing init as 538.
int check_random_use(const cc_algorithm* object) {
    if (cc_algorithm_check(object) != cc_ok) return cc_err_bad_random;
    const int status = cc_initialised_check(object, family::random);
    // Only the missing init is translated. A missing handler or one of another family keeps its
    // general code, so 515 and 517 come through as they are.
    return status == cc_err_not_initialised ? cc_err_random_not_initialised : status;
}

}  // namespace

// ---- digests

int cc_digest_init(cc_algorithm* object, cc_key* key, cc_chooser chooser, cc_caller_context* caller) {
    int status = check_for_init(object, key, family::digest);
    if (status != cc_ok) return status;
    status = ops_of<cc_digest_handler_ops>(object)->init(object->handler, key, chooser, caller);
    // The mark records a successful init without a key and lets cc_digest_update take its shorter
    // path. It is set under the same success condition as the initialised flag, after the family
    // check has passed.
    if (status == cc_ok && !key) object->kind |= cc_algorithm_digest_mark;
    return mark_initialised(object, status);
}

int cc_digest_update(cc_algorithm* object, const uint8_t* data, uint32_t length,
                     cc_caller_context* caller) {
    // Confirms the object by its pointer to itself, so an object copied to another address is
    // refused. The full algorithm check is not run on this path.
    if (!object || object->self != object) return cc_err_bad_algorithm;
    // With the mark set, the handler and flag checks are skipped, as cc_digest_init has already
    // made them. A digest started with a key goes through them on each update.
    if (!(object->kind & cc_algorithm_digest_mark)) {
        const int status = cc_initialised_check(object, family::digest);
        if (status != cc_ok) return status;
    }
    // Null data is refused even when the length is 0.
    if (!data) return cc_err_null_data;
    return ops_of<cc_digest_handler_ops>(object)->update(object->handler, data, length, caller);
}

int cc_digest_final(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                    uint32_t capacity, cc_caller_context* caller) {
    // Unlike update, this runs the full checks whether or not the digest mark is set.
    const int status = check_for_use(object, nullptr, family::digest);
    if (status != cc_ok) return status;
    return ops_of<cc_digest_handler_ops>(object)->final(object->handler, output, output_length,
                                                        capacity, caller);
}

// ---- random generation

int cc_random_init(cc_algorithm* object, cc_chooser chooser, cc_caller_context* caller) {
    // Whatever the algorithm check reports is replaced by the random family's single code for a
    // bad object. No key is involved, so check_for_init is not used.
    if (cc_algorithm_check(object) != cc_ok) return cc_err_bad_random;
    const int status = cc_handler_check(object, family::random);
    if (status != cc_ok) return status;
    return mark_initialised(
        object, ops_of<cc_random_handler_ops>(object)->init(object->handler, chooser, caller));
}

int cc_random_seed(cc_algorithm* object, const uint8_t* data, uint32_t length,
                   cc_caller_context* caller) {
    const int status = check_random_use(object);
    if (status != cc_ok) return status;
    return ops_of<cc_random_handler_ops>(object)->seed(object->handler, data, length, caller);
}

int cc_random_generate(cc_algorithm* object, uint8_t* output, uint32_t length,
                       cc_caller_context* caller) {
    const int status = check_random_use(object);
    if (status != cc_ok) return status;
    return ops_of<cc_random_handler_ops>(object)->generate(object->handler, output, length, caller);
}

// ---- ciphers

namespace {

using cipher_init_op = int (*)(cc_handler*, cc_key*, cc_chooser, cc_caller_context*);

// Shared by the cipher and signature inits. The pick argument fetches the wanted init routine from
// the untyped table; it runs only after the family check, which is what makes the cast inside each
// lambda match the table.
int keyed_init(cc_algorithm* object, cc_key* key, cc_chooser chooser, cc_caller_context* caller,
               family f, cipher_init_op (*pick)(const void* ops)) {
    const int status = check_for_init(object, key, f);
    if (status != cc_ok) return status;
    // Drops the slot chosen by an earlier init before the new one is tried. If that init fails,
    // the initialised flag may still be set, but no slot from the earlier init remains chosen.
    object->handler->chosen = nullptr;
    return mark_initialised(object, pick(object->handler->ops)(object->handler, key, chooser, caller));
}

}  // namespace

int cc_encrypt_init(cc_algorithm* object, cc_key* key, cc_chooser chooser,
                    cc_caller_context* caller) {
    // The lambda captures nothing, so it converts to the plain function pointer keyed_init
    // expects.
    return keyed_init(object, key, chooser, caller, family::cipher, [](const void* ops) {
        return static_cast<const cc_cipher_handler_ops*>(ops)->encrypt_init;
    });
}

int cc_decrypt_init(cc_algorithm* object, cc_key* key, cc_chooser chooser,
                    cc_caller_context* caller) {
    return keyed_init(object, key, chooser, caller, family::cipher, [](const void* ops) {
        return static_cast<const cc_cipher_handler_ops*>(ops)->decrypt_init;
    });
}

int cc_encrypt_update(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                      uint32_t capacity, const uint8_t* input, uint32_t input_length,
                      cc_algorithm* random, cc_caller_context* caller) {
    // The random object is optional, but one that is given must pass its own check before the
    // handler sees it. Buffers and lengths are not examined here; they go to the handler as they
    // came.
    const int status = check_for_use(object, random, family::cipher);
    if (status != cc_ok) return status;
    return ops_of<cc_cipher_handler_ops>(object)->encrypt_update(
        object->handler, output, output_length, capacity, input, input_length, random, caller);
}

int cc_decrypt_update(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                      uint32_t capacity, const uint8_t* input, uint32_t input_length,
                      cc_algorithm* random, cc_caller_context* caller) {
    const int status = check_for_use(object, random, family::cipher);
    if (status != cc_ok) return status;
    return ops_of<cc_cipher_handler_ops>(object)->decrypt_update(
        object->handler, output, output_length, capacity, input, input_length, random, caller);
}

int cc_encrypt_final(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                     uint32_t capacity, cc_algorithm* random, cc_caller_context* caller) {
    const int status = check_for_use(object, random, family::cipher);
    if (status != cc_ok) return status;
    return ops_of<cc_cipher_handler_ops>(object)->encrypt_final(object->handler, output,
                                                                output_length, capacity, random,
                                                                caller);
}

int cc_decrypt_final(cc_algorithm* object, uint8_t* output, uint32_t* output_length,
                     uint32_t capacity, cc_algorithm* random, cc_caller_context* caller) {
    const int status = check_for_use(object, random, family::cipher);
    if (status != cc_ok) return status;
    return ops_of<cc_cipher_handler_ops>(object)->decrypt_final(object->handler, output,
                                                                output_length, capacity, random,
                                                                caller);
}

// ---- signatures

int cc_sign_init(cc_algorithm* object, cc_key* key, cc_chooser chooser, cc_caller_context* caller) {
    return keyed_init(object, key, chooser, caller, family::signature, [](const void* ops) {
        return static_cast<const cc_signature_handler_ops*>(ops)->sign_init;
    });
}

int cc_verify_init(cc_algorithm* object, cc_key* key, cc_chooser chooser,
                   cc_caller_context* caller) {
    return keyed_init(object, key, chooser, caller, family::signature, [](const void* ops) {
        return static_cast<const cc_signature_handler_ops*>(ops)->verify_init;
    });
}

int cc_sign_update(cc_algorithm* object, const uint8_t* data, uint32_t length,
                   cc_caller_context* caller) {
    // No random object can be given during updates, only to the final call, so null goes into the
    // check.
    const int status = check_for_use(object, nullptr, family::signature);
    if (status != cc_ok) return status;
    return ops_of<cc_signature_handler_ops>(object)->sign_update(object->handler, data, length,
                                                                 caller);
}

int cc_verify_update(cc_algorithm* object, const uint8_t* data, uint32_t length,
                     cc_caller_context* caller) {
    const int status = check_for_use(object, nullptr, family::signature);
    if (status != cc_ok) return status;
    return ops_of<cc_signature_handler_ops>(object)->verify_update(object->handler, data, length,
                                                                   caller);
}

int cc_sign_final(cc_algorithm* object, uint8_t* signature, uint32_t* signature_length,
                  uint32_t capacity, cc_algorithm* random, cc_caller_context* caller) {
    const int status = check_for_use(object, random, family::signature);
    if (status != cc_ok) return status;
    return ops_of<cc_signature_handler_ops>(object)->sign_final(
        object->handler, signature, signature_length, capacity, random, caller);
}

// The signature is input here, so there is no output length or capacity, and the outcome is
// carried by the status alone.
int cc_verify_final(cc_algorithm* object, const uint8_t* signature, uint32_t signature_length,
                    cc_algorithm* random, cc_caller_context* caller) {
    const int status = check_for_use(object, random, family::signature);
    if (status != cc_ok) return status;
    return ops_of<cc_signature_handler_ops>(object)->verify_final(object->handler, signature,
                                                                  signature_length, random, caller);
}

// ---- status codes

int cc_error_to_api(int internal_code) {
    // Indexed directly by the internal code, so the order of entries is the mapping: 10 gives
    // cc_err_output_small and 16 gives cc_err_memory. Codes 2, 8 and 14 all become cc_err_general.
    // Codes 1, 16 and 18 yield the three statuses that stop a chooser walk.
    static constexpr int table[21] = {
        cc_ok,           cc_err_cancelled,       cc_err_general,       cc_err_internal_3,
        cc_err_internal_4, cc_err_malformed,     cc_err_data_length,   cc_err_size_unsupported,
        cc_err_general,  cc_err_not_available,   cc_err_output_small,  cc_err_state,
        cc_err_key_length, cc_err_no_conversion, cc_err_general,       cc_err_info_data,
        cc_err_memory,   cc_err_key_value,       cc_err_walk_stop,     cc_err_internal_19,
        cc_err_internal_20,
    };
    // Keeps the index inside the 21 entries: -1 and 21 both give cc_err_general.
    if (internal_code < 0 || internal_code > 20) return cc_err_general;
    return table[internal_code];
}
