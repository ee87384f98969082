/*
 * Binds algorithm types, key info types and methods together through constant tables of function
 * pointers. A type's class table says how its info is added to an object, which handler is made
 * for it and how its info is read back; what is added is copied into the object's or key's blocks
 * and recorded in its info list under the type's address. A method joins a type, a direction, a
 * key info type and an engine table, and a chooser is a null-terminated list of methods. The
 * address of a table is its identity, so lookups and comparisons depend on each one being a single
 * object.
 */
#include "cryptocore/core/cc_catalogue.h"

#include <cstddef>
#include <span>

#include "cryptocore/aes/cc_aes.h"
#include "cryptocore/ber/cc_ber_templates.h"
#include "cryptocore/core/cc_cipher_handler.h"
#include "cryptocore/core/cc_des.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_key_formats.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/core/cc_modes.h"
#include "cryptocore/core/cc_rc5.h"
#include "cryptocore/digest/cc_digest_engines.h"
#include "cryptocore/digest/cc_digest_random.h"
#include "cryptocore/pubkey/cc_dsa.h"
#include "cryptocore/pubkey/cc_pkcs1.h"
#include "cryptocore/pubkey/cc_rsa.h"

namespace {

// ---- simple classes: add info records (type, null); nothing to get

int add_type_only(const cc_alginfo_type* type, cc_algorithm* object, const void*) {
    // The record's data is null, so finding the type in the list is the whole information. The
    // caller's info argument is not looked at, which is why identifier_add can pass null through
    // to these classes.
    return cc_info_push(object, type, nullptr);
}

// Fills the get slot of classes that cannot build their info on request. The output pointer is
// left as it was.
int get_nothing(const cc_alginfo_type*, void**, cc_algorithm*) { return cc_err_unsupported; }

}  // namespace

// Differs from the random class below in the handler maker alone; adding and getting behave the
// same for both.
const cc_alginfo_class_ops cc_simple_digest_class = {add_type_only, cc_digest_handler_make,
                                                     get_nothing};
const cc_alginfo_class_ops cc_simple_random_class = {add_type_only, cc_random_handler_make,
                                                     get_nothing};

namespace {

// ---- the digest methods: the engines over the method context, with the output room checked

template <class Context, int (*Init)(Context*), int (*Update)(Context*, const uint8_t*, uint32_t),
          int (*Final)(Context*, uint8_t*), uint32_t Length>
struct engine_digest {
    // The size given here is the one state_form::engine_context later compares with the slot's
    // context size before it casts the block to Context.
    static int size(uint32_t* out, const void*, const cc_method*, cc_owner_context*) {
        *out = sizeof(Context);
        return cc_int_ok;
    }
    static int init(void* context, const void*, const cc_method*, cc_owner_context*,
                    cc_caller_context*) {
        return Init(static_cast<Context*>(context));
    }
    static int update(void* context, const uint8_t* data, uint32_t length, cc_caller_context*) {
        return Update(static_cast<Context*>(context), data, length);
    }
    static int final(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                     cc_caller_context*) {
        // The room is checked before Final runs, so a refused call leaves both the context and
        // output_length as they were. With the MD5 engine a capacity of 15 is refused, while 16 or
        // more goes on and reports 16.
        if (capacity < Length) return cc_int_output_small;
        *output_length = Length;
        return Final(static_cast<Context*>(context), output);
    }
    // Needs no context, since the digest length is fixed by the template argument.
    static int length(void*, uint32_t* out) {
        *out = Length;
        return cc_int_ok;
    }
    // One table exists for each instantiation, and its address tells engine_context which engine
    // an object runs. A copy of the table elsewhere would work as a method but its contexts would
    // not be exportable.
    static constexpr cc_digest_method_ops ops = {size, init, update, final, length};
};

using md5_engine = engine_digest<cc_md5_context, cc_md5_init, cc_md5_update, cc_md5_final, 16>;
using sha1_engine = engine_digest<cc_sha1_context, cc_sha1_init, cc_sha1_update, cc_sha1_final, 20>;
using md2_engine = engine_digest<cc_md2_context, cc_md2_init, cc_md2_update, cc_md2_final, 16>;

// ---- digest state export and import: an 8-byte prefix naming the digest, then the engine's plain
// state form. Only a context of the system's own engine is exported, and a state is loaded only
// into one: what another method keeps in its context is not known here.

const uint8_t md5_prefix[8] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const uint8_t md2_prefix[8] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02};
// The five octets of sha1_oid filled up with zeros to the common eight, so that each state form
// has a prefix of the same length. The MD5 and MD2 prefixes equal their identifiers without
// filling.
const uint8_t sha1_prefix[8] = {0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x00, 0x00, 0x00};

// Prefix and Engine are taken by reference because their addresses matter as well as their
// contents: the prefix address is the key in the info list, and the engine address is compared
// with the running method's table.
template <class Context, const uint8_t (&Prefix)[8], const cc_digest_method_ops& Engine,
          uint32_t FormMax, bool (*Write)(const Context*, base::ByteWriter&),
          bool (*Read)(Context*, base::ByteReader&)>
struct state_form {
    // An upper bound: the 8 prefix octets plus the longest state form. The length really written
    // is kept in the record.
    static constexpr uint32_t size = sizeof Prefix + FormMax;

    // The engine context of the digest method an object runs: 514 without one, 535 when another
    // method runs.
    static int engine_context(cc_algorithm* object, Context** context) {
        // The object is checked before its handler is read, and the family before the handler is
        // cast to a digest handler; changing the order would read through an unchecked pointer or
        // the wrong type.
        int status = cc_algorithm_check(object);
        if (status == cc_ok) status = cc_initialised_check(object, cc_handler_family::digest);
        if (status != cc_ok) return status;
        auto* handler = reinterpret_cast<cc_digest_handler*>(object->handler);
        if (!handler->slot.method_ops) return cc_err_not_initialised;
        // Both the engine table and the context size have to match before the block is treated as
        // a Context. A different method for the same digest has another table and is refused here,
        // whatever its context looks like.
        if (handler->slot.method_ops != &Engine || handler->slot.context.size != sizeof(Context)) {
            return cc_err_not_available;
        }
        *context = static_cast<Context*>(handler->slot.context.block);
        return cc_ok;
    }

    // The state is kept in the object's info list under the prefix's address and reused.
    static int export_state(cc_algorithm* object, cc_bytes* out) {
        // The result points into the object's own buffer, so a second export from the same object
        // overwrites the octets an earlier result refers to. A caller who needs both states has to
        // copy the first.
        Context* context = nullptr;
        int status = engine_context(object, &context);
        if (status != cc_ok) return status;
        void* found = nullptr;
        cc_bytes* state = nullptr;
        // A failed lookup just means this is the first export, and is not reported as an error.
        if (cc_info_find(object, &found, Prefix) == cc_ok) state = static_cast<cc_bytes*>(found);
        if (!state) {
            void* buffer = nullptr;
            void* record = nullptr;
            // The buffer has the maximum size from the start, so later exports can reuse it
            // however long their state is. Both blocks belong to object->blocks; when a later step
            // fails they stay there and nothing is freed here.
            status = cc_reslist_alloc(&object->blocks, &buffer, size);
            if (status == cc_ok) status = cc_reslist_alloc(&object->blocks, &record, sizeof(cc_bytes));
            if (status == cc_ok) status = cc_info_push(object, Prefix, record);
            if (status != cc_ok) return status;
            state = static_cast<cc_bytes*>(record);
            *state = {static_cast<uint8_t*>(buffer), 0};
        }
        // States vary in length, so the whole buffer is cleared first. Otherwise a short state
        // would be followed by the tail of a longer one exported earlier.
        cc_mem_wipe(state->data, size);
        base::ByteWriter writer(state->data, size);
        writer.put_bytes(Prefix, sizeof Prefix);
        if (!Write(context, writer)) return cc_err_general;
        // Counts the prefix too, so the import can take data and length exactly as they were given
        // out.
        state->length = uint32_t(writer.size());
        *out = *state;
        return cc_ok;
    }

    // The type is a template argument so that each instantiation fits the plain function pointer
    // in cc_alginfo_type and still knows which algorithm to set.
    template <const cc_alginfo_type& Type>
    static int import_state(cc_algorithm* object, const void*, const cc_bytes* state,
                            cc_chooser chooser) {
        int status = cc_algorithm_check(object);
        // Setting the info and starting the digest come first because they create the context that
        // the state is loaded into. The chooser decides the method, so engine_context must then
        // confirm that this engine was picked before anything is overwritten.
        if (status == cc_ok) status = cc_set_info_core(object, &Type, nullptr);
        if (status == cc_ok) status = cc_digest_init(object, nullptr, chooser, nullptr);
        Context* context = nullptr;
        if (status == cc_ok) status = engine_context(object, &context);
        if (status != cc_ok) return status;
        // Checked after the digest was started: a null state returns an error with the object
        // already set to this algorithm and initialised.
        if (!state || !state->data) return cc_err_info_data;
        base::ByteReader reader(state->data, state->length);
        std::span<const uint8_t> prefix;
        // The tests run from left to right: fewer than 8 octets end it before the comparison, and
        // a prefix of another digest ends it before Read touches the context. Read then starts at
        // the first octet after the prefix.
        if (!reader.read_span(sizeof Prefix, prefix) ||
            cc_mem_compare(prefix.data(), Prefix, sizeof Prefix) != 0 || !Read(context, reader)) {
            return cc_err_info_data;
        }
        return cc_ok;
    }
};

using md5_form = state_form<cc_md5_context, md5_prefix, md5_engine::ops, cc_md5_state_max,
                            cc_md5_state_write, cc_md5_state_read>;
using sha1_form = state_form<cc_sha1_context, sha1_prefix, sha1_engine::ops, cc_sha1_state_max,
                             cc_sha1_state_write, cc_sha1_state_read>;
using md2_form = state_form<cc_md2_context, md2_prefix, md2_engine::ops, cc_md2_state_max,
                            cc_md2_state_write, cc_md2_state_read>;

// Declared ahead because each definition below names import_state instantiated on the very object
// being defined.
extern const cc_alginfo_type md5_type;
extern const cc_alginfo_type sha1_type;
extern const cc_alginfo_type md2_type;

// The empty identifier and null related type are fields that the identifier functions further down
// read, and this type does not use their class. Its export and import slots are what sets the
// digests apart from the other types here, which leave them null.
const cc_alginfo_type md5_type = {&cc_simple_digest_class, md5_form::export_state,
                                  md5_form::import_state<md5_type>, {}, nullptr, nullptr};
const cc_alginfo_type sha1_type = {&cc_simple_digest_class, sha1_form::export_state,
                                   sha1_form::import_state<sha1_type>, {}, nullptr, nullptr};
const cc_alginfo_type md2_type = {&cc_simple_digest_class, md2_form::export_state,
                                  md2_form::import_state<md2_type>, {}, nullptr, nullptr};
const cc_alginfo_type md5_random_type = {&cc_simple_random_class, nullptr, nullptr, {}, nullptr,
                                         nullptr};

// Returns a class code, not a status: it tells the caller that the descriptor is an algorithm
// type. key_getter does the same for key info types with its own code. The descriptor pointer is
// written without a test, so it must not be null.
int algorithm_getter(const void** descriptor, const cc_alginfo_type& type) {
    *descriptor = &type;
    return cc_class_algorithm;
}

// ---- RC5-CBC, DES-CBC, AES and ECB: parameters kept in the object's blocks

int rc5_add(const cc_alginfo_type* type, cc_algorithm* object, const void* info) {
    // The parameters and the IV are both copied into the object's blocks, and the stored record
    // points at the copied IV, so the caller's structure need not outlive the call.
    const auto* in = static_cast<const cc_rc5_cbc_params*>(info);
    if (!in || !in->iv) return cc_err_info_data;
    // An RC5 block is two words, so accepting a word size of 32 bits alone is what makes the fixed
    // 8-octet IV copy below right. Version 16, 12 rounds and 32-bit words pass; the same with
    // 64-bit words gives cc_err_unsupported.
    if (in->version > 16 || in->rounds > 255 || in->word_size != 32) return cc_err_unsupported;
    void* record = nullptr;
    void* iv = nullptr;
    int status = cc_reslist_alloc(&object->blocks, &record, sizeof(cc_rc5_cbc_params));
    if (status == cc_ok) status = cc_reslist_alloc_copy(&object->blocks, &iv, in->iv, 8);
    if (status != cc_ok) return status;
    *static_cast<cc_rc5_cbc_params*>(record) = {in->version, in->rounds, in->word_size,
                                                static_cast<uint8_t*>(iv)};
    return cc_info_push(object, type, record);
}

// The info is the bare 8-octet IV with no length beside it, so the caller must supply at least 8
// readable octets. The copy itself becomes the recorded info, without a structure around it.
int des_cbc_add(const cc_alginfo_type* type, cc_algorithm* object, const void* info) {
    if (!info) return cc_err_info_data;
    void* iv = nullptr;
    const int status = cc_reslist_alloc_copy(&object->blocks, &iv, info, 8);
    return status == cc_ok ? cc_info_push(object, type, iv) : status;
}

// Stores a 32-bit value in the object's blocks and records it under the type.
int add_word(const cc_alginfo_type* type, cc_algorithm* object, uint32_t value) {
    // The value is copied because the record must not point at this function's own parameter.
    void* word = nullptr;
    const int status = cc_reslist_alloc_copy(&object->blocks, &word, &value, sizeof value);
    return status == cc_ok ? cc_info_push(object, type, word) : status;
}

// The caller's info is ignored and the recorded word is 16 whatever was passed, unlike ecb_add,
// which records the caller's word.
int aes_add(const cc_alginfo_type* type, cc_algorithm* object, const void*) {
    return add_word(type, object, 16);
}

// The info points to a uint32_t, which is read now and stored as a copy; a later change to the
// caller's variable has no effect on the object.
int ecb_add(const cc_alginfo_type* type, cc_algorithm* object, const void* info) {
    if (!info) return cc_err_info_data;
    return add_word(type, object, *static_cast<const uint32_t*>(info));
}

const cc_alginfo_class_ops rc5_class = {rc5_add, cc_cipher_handler_make, get_nothing};
const cc_alginfo_class_ops des_cbc_class = {des_cbc_add, cc_cipher_handler_make, get_nothing};
// The one cipher class here that uses the block-mode handler. Its method supplies single-block
// operations, while the RC5 and DES methods bring their chaining with them.
const cc_alginfo_class_ops aes_class = {aes_add, cc_blockmode_handler_make, get_nothing};
// Has no handler maker, as a mode is not run by itself. identifier_make_handler calls the related
// type's maker without a test, so this class must not stand behind an identifier type.
const cc_alginfo_class_ops ecb_class = {ecb_add, nullptr, get_nothing};

const cc_alginfo_type rc5_cbc_type = {&rc5_class, nullptr, nullptr, {}, nullptr, nullptr};
const cc_alginfo_type des_cbc_type = {&des_cbc_class, nullptr, nullptr, {}, nullptr, nullptr};
const cc_alginfo_type aes_type = {&aes_class, nullptr, nullptr, {}, nullptr, nullptr};

// ---- DSA with SHA-1, plain and as its BER AlgorithmIdentifier

const cc_alginfo_class_ops dsa_sha1_class = {add_type_only, cc_dsa_sha1_handler_make, get_nothing};
const cc_alginfo_type dsa_sha1_type = {&dsa_sha1_class, nullptr, nullptr, {}, nullptr, nullptr};

// Two complete encodings that dsa_sha1_ber_add accepts for the same algorithm. dsa_sha1_ber_get
// writes this first one.
const uint8_t oiw_dsa_sha1[11] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1B, 0x05, 0x00};
const uint8_t id_dsa_with_sha1[13] = {0x30, 0x0B, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                      0xCE, 0x38, 0x04, 0x03, 0x05, 0x00};

// Matches the input as a whole against the two known encodings, without decoding it, so any other
// spelling of the same identifier is refused. The lengths are compared first, which keeps the
// comparison within the caller's data: 12 octets match neither 11 nor 13.
int dsa_sha1_ber_add(const cc_alginfo_type*, cc_algorithm* object, const void* info) {
    const auto* in = static_cast<const cc_bytes*>(info);
    if (!in || !in->data) return cc_err_info_data;
    const bool oiw = in->length == sizeof oiw_dsa_sha1 &&
                     cc_mem_compare(in->data, oiw_dsa_sha1, sizeof oiw_dsa_sha1) == 0;
    const bool id_dsa = in->length == sizeof id_dsa_with_sha1 &&
                        cc_mem_compare(in->data, id_dsa_with_sha1, sizeof id_dsa_with_sha1) == 0;
    if (!oiw && !id_dsa) return cc_err_info_data;
    // Recorded under the plain type and not under the BER type that was passed in. Objects set
    // either way therefore look the same afterwards, and dsa_sha1_ber_get can serve both.
    return cc_info_push(object, &dsa_sha1_type, nullptr);
}

// Keeps a copy of an encoding in the object's blocks and gives out a cc_bytes record of it.
int keep_copy(cc_algorithm* object, const uint8_t* data, uint32_t length, void** out) {
    // Each call allocates a new record and a new copy, which stay with the object. The output is
    // set once both exist, so a failure leaves it alone.
    void* record = nullptr;
    void* copy = nullptr;
    int status = cc_reslist_alloc(&object->blocks, &record, sizeof(cc_bytes));
    if (status == cc_ok) status = cc_reslist_alloc_copy(&object->blocks, &copy, data, length);
    if (status != cc_ok) return status;
    *static_cast<cc_bytes*>(record) = {static_cast<uint8_t*>(copy), length};
    *out = record;
    return cc_ok;
}

// The form the object was set from is not remembered: an object set from the 13-octet encoding
// gives back the 11-octet one.
int dsa_sha1_ber_get(const cc_alginfo_type*, void** out, cc_algorithm* object) {
    void* found = nullptr;
    if (cc_info_find(object, &found, &dsa_sha1_type) != cc_ok) return cc_err_info_data;
    return keep_copy(object, oiw_dsa_sha1, sizeof oiw_dsa_sha1, out);
}

// Makes the same handler as the plain class, which fits because the add function leaves the plain
// type's record behind.
const cc_alginfo_class_ops dsa_sha1_ber_class = {dsa_sha1_ber_add, cc_dsa_sha1_handler_make,
                                                 dsa_sha1_ber_get};
const cc_alginfo_type dsa_sha1_ber_type = {&dsa_sha1_ber_class, nullptr, nullptr, {}, nullptr,
                                           nullptr};

// ---- PKCS#1 signature types, and the AlgorithmIdentifier types that stand for a related type

// The RSA signature types make the RSA signature handler over their digest.
const cc_alginfo_class_ops rsa_signature_class = {add_type_only, cc_rsa_signature_make,
                                                  get_nothing};
// Pairs a digest's plain type with its identifier type. The signature type carries this pair in
// its last field. The identifier types are defined further down, which is fine since just their
// addresses are needed here.
const cc_rsa_signature_digest sha1_rsa_digest = {&sha1_type, &cc_alginfo_sha1_ber};
const cc_rsa_signature_digest md5_rsa_digest = {&md5_type, &cc_alginfo_md5_ber};
const cc_rsa_signature_digest md2_rsa_digest = {&md2_type, &cc_alginfo_md2_ber};
const cc_alginfo_type sha1_rsa_type = {&rsa_signature_class, nullptr, nullptr, {}, nullptr,
                                       &sha1_rsa_digest};
const cc_alginfo_type md5_rsa_type = {&rsa_signature_class, nullptr, nullptr, {}, nullptr,
                                      &md5_rsa_digest};
const cc_alginfo_type md2_rsa_type = {&rsa_signature_class, nullptr, nullptr, {}, nullptr,
                                      &md2_rsa_digest};
// The raw RSA types make a plain cipher handler.
const cc_alginfo_class_ops rsa_op_class = {add_type_only, cc_cipher_handler_make, get_nothing};

// identifier_add compares received parameters with these octets, and identifier_get writes them.
const uint8_t null_parameters[2] = {0x05, 0x00};

// Decodes the identifier, checks it against the type's own, then hands over to the related type,
// so the object ends up as if that plain type had been set directly.
int identifier_add(const cc_alginfo_type* type, cc_algorithm* object, const void* info) {
    const auto* in = static_cast<const cc_bytes*>(info);
    if (!in || !in->data) return cc_err_info_data;
    cc_bytes oid{}, parameters{};
    void* fields[] = {nullptr, &oid, &parameters};
    const int status = cc_ber_error_to_api(cc_ber_decode(cc_ber_tmpl_algorithm_identifier, nullptr,
                                                         in->data, in->length, nullptr, fields));
    if (status != cc_ok) return status;
    // A well-formed identifier of another algorithm counts as unsupported, while wrong parameters
    // for the right algorithm count as malformed below.
    if (oid.length != type->oid.length || cc_mem_compare(oid.data, type->oid.data, oid.length) != 0) {
        return cc_err_unsupported;
    }
    // Parameters may be absent or exactly the two null octets; anything else is refused, as these
    // algorithms take none.
    if (parameters.data &&
        (parameters.length != 2 || cc_mem_compare(parameters.data, null_parameters, 2) != 0)) {
        return cc_err_malformed;
    }
    // Passes null info, so a related type needs an add function that accepts it. The digest and
    // RSA signature classes do; rc5_add or des_cbc_add in that place would fail with
    // cc_err_info_data.
    return type->related->ops->add_info(type->related, object, nullptr);
}

// Passes the related type along with the object, so the maker sees the type whose record
// identifier_add stored.
cc_handler* identifier_make_handler(const cc_alginfo_type* type, cc_algorithm* object) {
    return type->related->ops->make_handler(type->related, object);
}

// Builds the encoding from the type's identifier and not from anything the object was given. Null
// parameters are written even if the identifier originally added had none.
int identifier_get(const cc_alginfo_type* type, void** out, cc_algorithm* object) {
    void* related = nullptr;
    // Serves as a test that the object carries the related algorithm; the value it finds is not
    // used.
    int status = cc_algorithm_info_get_core(object, &related, type->related);
    if (status != cc_ok) return status;
    cc_bytes oid = type->oid;
    cc_bytes parameters{const_cast<uint8_t*>(null_parameters), 2};
    void* values[] = {nullptr, &oid, &parameters};
    cc_bytes der{};
    status = cc_ber_encode(cc_ber_tmpl_algorithm_identifier, nullptr, values, &der);
    if (status != cc_ok) return status;
    // The encoder's buffer is separate from the object, so the result is copied into the object's
    // blocks and the buffer released, also when the copy failed. The copy's status is what is
    // returned.
    status = keep_copy(object, der.data, der.length, out);
    cc_mem_wipe_free(der.data, der.length);
    return status;
}

const cc_alginfo_class_ops identifier_class = {identifier_add, identifier_make_handler,
                                               identifier_get};

const uint8_t sha1_rsa_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
const uint8_t md5_rsa_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
const uint8_t md2_rsa_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02};
const uint8_t sha1_oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const uint8_t md5_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const uint8_t md2_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02};

// The length is deduced from the array, so it cannot get out of step with the octets: sha1_oid
// gives 5 and md5_oid gives 8.
template <size_t N>
constexpr cc_bytes oid_of(const uint8_t (&oid)[N]) {
    return {const_cast<uint8_t*>(oid), uint32_t(N)};
}

// The links run from this type to sha1_rsa_type, from there through sha1_rsa_digest to sha1_type
// and cc_alginfo_sha1_ber, whose related type is again sha1_type. A new signature algorithm needs
// each of these links.
const cc_alginfo_type sha1_rsa_ber_type = {&identifier_class, nullptr, nullptr,
                                           oid_of(sha1_rsa_oid), &sha1_rsa_type, nullptr};
const cc_alginfo_type md5_rsa_ber_type = {&identifier_class, nullptr, nullptr,
                                          oid_of(md5_rsa_oid), &md5_rsa_type, nullptr};
const cc_alginfo_type md2_rsa_ber_type = {&identifier_class, nullptr, nullptr,
                                          oid_of(md2_rsa_oid), &md2_rsa_type, nullptr};

}  // namespace

const cc_alginfo_type cc_alginfo_sha1_ber = {&identifier_class, nullptr, nullptr, oid_of(sha1_oid),
                                             &sha1_type, nullptr};
const cc_alginfo_type cc_alginfo_md5_ber = {&identifier_class, nullptr, nullptr, oid_of(md5_oid),
                                            &md5_type, nullptr};
const cc_alginfo_type cc_alginfo_md2_ber = {&identifier_class, nullptr, nullptr, oid_of(md2_oid),
                                            &md2_type, nullptr};
const cc_alginfo_type cc_modeinfo_ecb = {&ecb_class, nullptr, nullptr, {}, nullptr, nullptr};
const cc_alginfo_type cc_alginfo_rsa_private_op = {&rsa_op_class, nullptr, nullptr, {}, nullptr,
                                                   nullptr};
// Has the same contents as the private type above. Their addresses alone tell them apart, and the
// RSA methods below refer to one or the other.
const cc_alginfo_type cc_alginfo_rsa_public_op = {&rsa_op_class, nullptr, nullptr, {}, nullptr,
                                                  nullptr};
const cc_alginfo_class_ops dsa_op_class = {add_type_only, cc_dsa_make_handler, get_nothing};
const cc_alginfo_type cc_alginfo_dsa_op = {&dsa_op_class, nullptr, nullptr, {}, nullptr, nullptr};

// These getters are how other code reaches the types kept in the unnamed namespace. Each gives out
// the address of the one object, so descriptors may be compared as pointers.
int cc_alginfo_md5(const void** descriptor) { return algorithm_getter(descriptor, md5_type); }
int cc_alginfo_sha1(const void** descriptor) { return algorithm_getter(descriptor, sha1_type); }
int cc_alginfo_md2(const void** descriptor) { return algorithm_getter(descriptor, md2_type); }
int cc_alginfo_md5_random(const void** descriptor) {
    return algorithm_getter(descriptor, md5_random_type);
}
int cc_alginfo_rc5_cbc(const void** descriptor) { return algorithm_getter(descriptor, rc5_cbc_type); }
int cc_alginfo_des_cbc(const void** descriptor) { return algorithm_getter(descriptor, des_cbc_type); }
int cc_alginfo_aes(const void** descriptor) { return algorithm_getter(descriptor, aes_type); }
int cc_alginfo_dsa_sha1(const void** descriptor) {
    return algorithm_getter(descriptor, dsa_sha1_type);
}
int cc_alginfo_dsa_sha1_ber(const void** descriptor) {
    return algorithm_getter(descriptor, dsa_sha1_ber_type);
}
int cc_alginfo_sha1_rsa(const void** descriptor) {
    return algorithm_getter(descriptor, sha1_rsa_type);
}
int cc_alginfo_md5_rsa(const void** descriptor) { return algorithm_getter(descriptor, md5_rsa_type); }
int cc_alginfo_md2_rsa(const void** descriptor) { return algorithm_getter(descriptor, md2_rsa_type); }
int cc_alginfo_sha1_rsa_ber(const void** descriptor) {
    return algorithm_getter(descriptor, sha1_rsa_ber_type);
}
int cc_alginfo_md5_rsa_ber(const void** descriptor) {
    return algorithm_getter(descriptor, md5_rsa_ber_type);
}
int cc_alginfo_md2_rsa_ber(const void** descriptor) {
    return algorithm_getter(descriptor, md2_rsa_ber_type);
}

namespace {

// ---- the AES block-cipher method: the AES engine under the block-mode handler. It encrypts only;
// the key is set up for encryption and the decrypt-block slot refuses.

int aes_context_size(uint32_t* out, const void*, const void*, const cc_method*, cc_owner_context*) {
    *out = cc_aes_method_context_size();
    return cc_int_ok;
}
// Of the info pointers just the key info is read. It must be a cc_bytes record, the form
// bytes_type stores and cc_method_aes_encrypt asks for; it is used without a null test, and the
// engine receives the length as given.
int aes_init(void* context, const void* key_info, const void*, const void*, const cc_method*,
             cc_owner_context*, cc_caller_context*) {
    const auto* key = static_cast<const cc_bytes*>(key_info);
    return cc_aes_method_init(static_cast<cc_aes_key*>(context), key->data, key->length);
}
int aes_encrypt_block(void* context, uint8_t* output, const uint8_t* input) {
    return cc_aes_method_encrypt_block(static_cast<const cc_aes_key*>(context), output, input);
}
int aes_decrypt_block(void* context, uint8_t* output, const uint8_t* input) {
    return cc_aes_method_decrypt_block(static_cast<const cc_aes_key*>(context), output, input);
}
int aes_block_size(void*, uint32_t* out) {
    *out = cc_aes_block_size;
    return cc_int_ok;
}

constexpr uint32_t aes_method_identifier = 10;
const cc_block_cipher_method_ops aes_block_cipher = {aes_context_size,  aes_init,
                                                     aes_encrypt_block, aes_decrypt_block,
                                                     aes_block_size,    nullptr,
                                                     aes_method_identifier};

}  // namespace

// ---- key info types: raw bytes and DES keys

namespace {

// Declared ahead because bytes_type names the function and the function records its data under
// bytes_type.
int bytes_set(cc_key* key, const void* info);
// Refuses because raw bytes are not derived here from any other kind of key info; they have to
// have been set.
int bytes_get(void**, cc_key*) { return cc_err_key_material; }
const cc_keyinfo_type bytes_type = {bytes_set, bytes_get};

// Copies data into an owned block and records it under the given type as a cc_bytes.
int push_bytes_copy(cc_key* key, const void* type, const uint8_t* data, uint32_t length,
                    cc_bytes** stored) {
    // The record and the copy belong to the key's blocks. The stored pointer is filled in before
    // the record is pushed, so it means something to the caller only together with a cc_ok result.
    void* record = nullptr;
    int status = cc_reslist_alloc(&key->blocks, &record, sizeof(cc_bytes));
    if (status != cc_ok) return status;
    void* copy = nullptr;
    status = cc_reslist_alloc_copy(&key->blocks, &copy, data, length);
    if (status != cc_ok) return status;
    auto* bytes = static_cast<cc_bytes*>(record);
    *bytes = {static_cast<uint8_t*>(copy), length};
    if (stored) *stored = bytes;
    return cc_info_push(key, type, bytes);
}

int bytes_set(cc_key* key, const void* info) {
    const auto* bytes = static_cast<const cc_bytes*>(info);
    // A null pointer is accepted together with length 0, as an empty key; with any other length it
    // is an error.
    if (!bytes || (!bytes->data && bytes->length)) return cc_err_info_data;
    return push_bytes_copy(key, &bytes_type, bytes->data, bytes->length, nullptr);
}

int des_set(cc_key* key, const void* info);
int des_get(void** out, cc_key* key);
const cc_keyinfo_type des_type = {des_set, des_get};

int des_raw_set(cc_key* key, const void* info);
int des_raw_get(void** out, cc_key* key);

// Records 8 key bytes as raw bytes and under the DES type given (its info is the 8 bytes).
int push_des_key(cc_key* key, const void* type, const uint8_t* key_bytes) {
    // The copy is made once and recorded twice: as a cc_bytes under bytes_type and as a bare
    // pointer under the DES type. The raw record is needed because raw_des_bytes looks the key up
    // by that type.
    cc_bytes* raw = nullptr;
    const int status = push_bytes_copy(key, &bytes_type, key_bytes, 8, &raw);
    if (status != cc_ok) return status;
    return cc_info_push(key, type, raw->data);
}

// Parity is set in a local copy, since the caller's key is const and must stay unchanged. The
// stored bytes can thus differ from those passed in; des_raw_set keeps them exactly.
int des_set(cc_key* key, const void* info) {
    if (!info) return cc_err_info_data;
    uint8_t fixed[8];
    cc_mem_copy(fixed, info, 8);
    cc_des_set_parity(fixed);
    const int status = push_des_key(key, &des_type, fixed);
    // Done on both outcomes, so no key bytes remain on the stack after a failed push.
    cc_mem_wipe(fixed, sizeof fixed);
    return status;
}

// The 8 raw key bytes of a key, or 542 when its raw bytes are not 8 bytes long.
int raw_des_bytes(cc_key* key, uint8_t** out) {
    void* info = nullptr;
    const int status = cc_key_info_get_core(key, &info, &bytes_type);
    // Running out of memory is passed on as it is; every other failure is reported as unsuitable
    // key material.
    if (status != cc_ok) return status == cc_err_memory ? status : cc_err_key_material;
    const auto* raw = static_cast<const cc_bytes*>(info);
    if (raw->length != 8) return cc_err_key_material;
    *out = raw->data;
    return cc_ok;
}

// Derives a DES key from raw bytes by checking the parity, not by correcting it. Eight raw bytes
// with wrong parity are therefore refused here and still accepted by des_raw_get. The result
// points at the key's own bytes and is not a copy.
int des_get(void** out, cc_key* key) {
    uint8_t* bytes = nullptr;
    const int status = raw_des_bytes(key, &bytes);
    if (status != cc_ok) return status;
    if (cc_des_check_parity(bytes) != cc_ok) return cc_err_key_material;
    *out = bytes;
    return cc_ok;
}

int des_raw_set(cc_key* key, const void* info) {
    if (!info) return cc_err_info_data;
    // Recorded under the raw DES type with the parity bits as given, along with the bytes_type
    // record that push_des_key adds.
    return push_des_key(key, &cc_keyinfo_des_raw, static_cast<const uint8_t*>(info));
}

int des_raw_get(void** out, cc_key* key) {
    uint8_t* bytes = nullptr;
    const int status = raw_des_bytes(key, &bytes);
    if (status == cc_ok) *out = bytes;
    return status;
}

int key_getter(const void** descriptor, const cc_keyinfo_type& type) {
    *descriptor = &type;
    return cc_class_key;
}

}  // namespace

// The DES methods below ask for this type and not for des_type, so a key's parity does not decide
// whether it can be used with them.
const cc_keyinfo_type cc_keyinfo_des_raw = {des_raw_set, des_raw_get};

int cc_keyinfo_bytes(const void** descriptor) { return key_getter(descriptor, bytes_type); }
int cc_keyinfo_des(const void** descriptor) { return key_getter(descriptor, des_type); }

namespace {

// The MD5 random generator over the method context; the method layer wipes it on destroy.
int md5_random_size(uint32_t* out, const void*, const cc_method*, cc_owner_context*) {
    *out = sizeof(cc_md5_random);
    return cc_int_ok;
}
int md5_random_init(void* context, const void*, const cc_method*, cc_owner_context*,
                    cc_caller_context*) {
    // The context must be a block of the size reported above, as it is cast without a check; the
    // same holds for seeding and generating.
    return cc_md5_random_init(static_cast<cc_md5_random*>(context));
}
int md5_random_seed(void* context, const uint8_t* data, uint32_t length, cc_caller_context*) {
    return cc_md5_random_seed(static_cast<cc_md5_random*>(context), data, length);
}
int md5_random_generate(void* context, uint8_t* output, uint32_t length, cc_caller_context*) {
    return cc_md5_random_generate(static_cast<cc_md5_random*>(context), output, length);
}
constexpr cc_random_method_ops md5_random_engine = {md5_random_size, md5_random_init,
                                                    md5_random_seed, md5_random_generate, nullptr,
                                                    nullptr};

}  // namespace

// ---- methods and choosers

const cc_method cc_method_md5 = {&md5_type, cc_direction_decrypt, nullptr, &md5_engine::ops};
// A digest has no direction or key: the key type is null, and the direction field holds
// cc_direction_decrypt although the same method also stands in the signing chooser.
const cc_method cc_method_sha1 = {&sha1_type, cc_direction_decrypt, nullptr, &sha1_engine::ops};
const cc_method cc_method_md2 = {&md2_type, cc_direction_decrypt, nullptr, &md2_engine::ops};
const cc_method cc_method_md5_random = {&md5_random_type, cc_direction_decrypt, nullptr,
                                        &md5_random_engine};
// The fields are the algorithm type, the direction, the key info type the engine takes its key in,
// and the engine's table. The table's kind has to suit the handler that the type's class makes, as
// nothing in this structure checks it.
const cc_method cc_method_rc5_cbc_encrypt = {&rc5_cbc_type, cc_direction_encrypt, &bytes_type,
                                             &cc_rc5_cbc_encrypt_ops};
const cc_method cc_method_rc5_cbc_decrypt = {&rc5_cbc_type, cc_direction_decrypt, &bytes_type,
                                             &cc_rc5_cbc_decrypt_ops};
const cc_method cc_method_des_cbc_encrypt = {&des_cbc_type, cc_direction_encrypt,
                                             &cc_keyinfo_des_raw, &cc_des_cbc_encrypt_ops};
const cc_method cc_method_des_cbc_decrypt = {&des_cbc_type, cc_direction_decrypt,
                                             &cc_keyinfo_des_raw, &cc_des_cbc_decrypt_ops};
// Takes raw bytes of a key, and has no decrypting counterpart because the engine table encrypts
// only.
const cc_method cc_method_aes_encrypt = {&aes_type, cc_direction_encrypt, &bytes_type,
                                         &aes_block_cipher};
const cc_method cc_method_ecb_encrypt = {&cc_modeinfo_ecb, cc_direction_encrypt, nullptr,
                                         &cc_ecb_encrypt_ops};
const cc_method cc_method_ecb_decrypt = {&cc_modeinfo_ecb, cc_direction_decrypt, nullptr,
                                         &cc_ecb_decrypt_ops};
const cc_method cc_method_rsa_public = {&cc_alginfo_rsa_public_op, cc_direction_decrypt,
                                        &cc_keyinfo_rsa_public_parts, &cc_rsa_public_ops};
// Uses the same engine table and key type as the entry above, as the RSA public operation is one
// exponentiation in either direction. The separate entry exists for the direction field; the
// private pair below is built the same way.
const cc_method cc_method_rsa_public_encrypt = {&cc_alginfo_rsa_public_op, cc_direction_encrypt,
                                                &cc_keyinfo_rsa_public_parts, &cc_rsa_public_ops};
const cc_method cc_method_rsa_private = {&cc_alginfo_rsa_private_op, cc_direction_decrypt,
                                         &cc_keyinfo_rsa_blinded, &cc_rsa_private_ops};
const cc_method cc_method_rsa_private_encrypt = {&cc_alginfo_rsa_private_op, cc_direction_encrypt,
                                                 &cc_keyinfo_rsa_blinded, &cc_rsa_private_ops};
// Verifying is filed under the decrypt direction and signing under encrypt, in line with the RSA
// entries that the two default choosers hold.
const cc_method cc_method_dsa_verify = {&cc_alginfo_dsa_op, cc_direction_decrypt,
                                        &cc_keyinfo_dsa_public_parts, &cc_dsa_verify_ops};
const cc_method cc_method_dsa_sign = {&cc_alginfo_dsa_op, cc_direction_encrypt,
                                      &cc_keyinfo_dsa_private_parts, &cc_dsa_sign_ops};

// Ends with a null pointer in place of a count, like the choosers below. A new method has to go
// before that entry.
const cc_method* const cc_chooser_random[] = {&cc_method_md5_random, nullptr};
const cc_method* const cc_chooser_rc5[] = {&cc_method_rc5_cbc_encrypt, &cc_method_rc5_cbc_decrypt,
                                           nullptr};
const cc_method* const cc_chooser_des[] = {&cc_method_des_cbc_encrypt, &cc_method_des_cbc_decrypt,
                                           nullptr};
// Holds the decrypt-direction RSA methods and the digests, since the RSA signature types work over
// a digest and need a method for it as well.
const cc_method* const defaultVerifyChooser[] = {
    &cc_method_rsa_public, &cc_method_rsa_private, &cc_method_md2,        &cc_method_md5,
    &cc_method_sha1,       &cc_method_dsa_verify,  nullptr};
// Mirrors the verifying list with the encrypt-direction RSA methods and DSA signing; the three
// digest methods are the same objects in both.
const cc_method* const defaultSignChooser[] = {
    &cc_method_rsa_public_encrypt, &cc_method_rsa_private_encrypt, &cc_method_md2, &cc_method_md5,
    &cc_method_sha1,               &cc_method_dsa_sign,            nullptr};

