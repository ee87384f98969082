// Operations on the key objects' operation contexts, and the numbers that key objects, their
// methods and the TLS layer share: item types and subtypes, operation codes, control codes and
// flags.
//
// An ALG_CTX (common/pubkey/alg_ctx.h) binds a parameter list to a method table; the wrappers here
// call one slot each and return the method's code (ALG_RESULT) without queuing anything.
#pragma once

#include <cstdint>

#include "common/bn/bn.h"
#include "common/pubkey/alg_ctx.h"
#include "common/pubkey/info_list.h"

// Item types.
inline constexpr int32_t ITEM_TYPE_GENERAL = 1;
inline constexpr int32_t ITEM_TYPE_RSA = 16;
inline constexpr int32_t ITEM_TYPE_RSA_KEYGEN = 17;
inline constexpr int32_t ITEM_TYPE_DH = 18;
inline constexpr int32_t ITEM_TYPE_PARAMGEN = 19;
inline constexpr int32_t ITEM_TYPE_DSA = 20;

// General items (type 1).
inline constexpr int32_t ITEM_GENERATOR = 2;  // the PRNG to use (not owned)
inline constexpr int32_t ITEM_PROGRESS = 3;   // the BN_PROGRESS_CB (may be null)

// Subtypes every key family shares.
inline constexpr int32_t KEY_ITEM_METH_DATA = -3;  // the key's method data (a hardware handle)
inline constexpr int32_t KEY_ITEM_IN_CONTEXT =
    -4;  // marks a key whose components live in its context

// RSA items (type 16). Numbers are held in an item's length.
inline constexpr int32_t RSA_ITEM_PRIME_COUNT = 1;
inline constexpr int32_t RSA_ITEM_BLINDING = 2;  // blinding mode 0-3
inline constexpr int32_t RSA_ITEM_LOCK = 5;  // the lock callback guarding the shared blinding state
inline constexpr int32_t RSA_ITEM_N = 16;
inline constexpr int32_t RSA_ITEM_E = 17;
inline constexpr int32_t RSA_ITEM_D = 18;
// Prime i (from 0): the prime, its exponent d mod (p_i - 1), and for i >= 1 the coefficient
// (p_0 * ... * p_(i-1))^-1 mod p_i.
constexpr int32_t RSA_ITEM_PRIME(int32_t i) {
    return 19 + 3 * i;
}
constexpr int32_t RSA_ITEM_EXPONENT(int32_t i) {
    return 20 + 3 * i;
}
constexpr int32_t RSA_ITEM_COEFFICIENT(int32_t i) {
    return 21 + 3 * i;
}
inline constexpr int32_t RSA_MAX_PRIMES = 12;

// RSA key-generation request items (type 17).
inline constexpr int32_t KEYGEN_ITEM_EXPONENT = 1;  // big-endian, 1 to 4 bytes
inline constexpr int32_t KEYGEN_ITEM_BITS = 2;
inline constexpr int32_t KEYGEN_ITEM_PRIMES = 3;

// DH items (type 18).
inline constexpr int32_t DH_ITEM_P = 1;
inline constexpr int32_t DH_ITEM_G = 2;
inline constexpr int32_t DH_ITEM_PUBLIC = 3;
inline constexpr int32_t DH_ITEM_PRIVATE = 4;
inline constexpr int32_t DH_ITEM_PRIVATE_BITS = 5;

// Parameter-generation items (type 19).
inline constexpr int32_t PARAMGEN_ITEM_BITS = 1;
inline constexpr int32_t PARAMGEN_ITEM_SUBGROUP_BITS = 2;
inline constexpr int32_t PARAMGEN_ITEM_GENERATOR = 3;

// Operation codes of the operate and generate slots.
enum ALG_OPERATION : int32_t {
    ALG_OP_PRIVATE_ENCRYPT = 1,
    ALG_OP_PRIVATE_DECRYPT = 2,
    ALG_OP_PUBLIC_ENCRYPT = 3,
    ALG_OP_PUBLIC_DECRYPT = 4,
    ALG_OP_GENERATE = 5,
    ALG_OP_COMPUTE_KEY = 6,
    ALG_OP_EXPORT = 8,
    ALG_OP_SIGNATURE_CHECK = 9,
    ALG_OP_SIGN = 10,
};

// Control codes.
enum ALG_CONTROL : int32_t {
    ALG_CTRL_EXPORT_LIST = 256,    // out: INFO_LIST**; the list is handed over
    ALG_CTRL_GET_COMPONENT = 257,  // argument: component number; out: INFO_ITEM*
    ALG_CTRL_ENGINE_NAME = 258,    // out: const char**
    ALG_CTRL_MODULUS_SIZE = 259,   // out: uint32_t*, bytes
};

// Flag of the RSA operations: the SSL forms of the type-2 padding (eight bytes 03 before the zero).
inline constexpr uint32_t ALG_FLAG_SSL_PADDING = 0x800;

// A component value exchanged with the key objects: bytes, or a number in length with no bytes.
struct KEY_VALUE {
    int32_t length;
    void* data;
};

// Control arguments that are numbers travel in the pointer-sized argument.
inline void* ALG_arg(intptr_t n) {
    return reinterpret_cast<void*>(n);
}
inline intptr_t ALG_arg_value(const void* argument) {
    return reinterpret_cast<intptr_t>(argument);
}

// The slots of a method table that has no such operation: each answers ALG_E_NOT_SUPPORTED.
int ALG_no_generate(ALG_CTX* ctx, int32_t code, void* argument, uint32_t flags);
int ALG_no_operate(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                   const uint8_t* in, uint32_t in_length, uint32_t flags);
int ALG_no_export(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length);
int ALG_no_reserved(ALG_CTX* ctx);

// Binds the method and calls its init with the list; the method's result.
int ALG_CTX_init(ALG_CTX* ctx, const ALG_METHOD* method, INFO_LIST* list, int32_t a, int32_t b);
// The same for key generation: init with the code 5 as its first number.
int ALG_CTX_init_generate(ALG_CTX* ctx, const ALG_METHOD* method, INFO_LIST* list, int32_t a);

int ALG_CTX_private_encrypt(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                            const uint8_t* in, uint32_t in_length, uint32_t flags);
int ALG_CTX_private_decrypt(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                            const uint8_t* in, uint32_t in_length, uint32_t flags);
int ALG_CTX_public_encrypt(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                           const uint8_t* in, uint32_t in_length, uint32_t flags);
int ALG_CTX_public_decrypt(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                           const uint8_t* in, uint32_t in_length, uint32_t flags);
int ALG_CTX_compute_key(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                        const uint8_t* in, uint32_t in_length, uint32_t flags);
int ALG_CTX_sign(ALG_CTX* ctx, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                 const uint8_t* in, uint32_t in_length, uint32_t flags);
// The generate slot with code 5.
int ALG_CTX_generate_key(ALG_CTX* ctx, uint32_t flags);
int ALG_CTX_ctrl(ALG_CTX* ctx, int32_t command, void* argument, void* out);
// Control 257: the component (bytes owned by the item) into *out.
int ALG_CTX_get_component(ALG_CTX* ctx, int32_t component, INFO_ITEM* out);
// Control 256: the method's output list, handed over to the caller.
int ALG_CTX_export_list(ALG_CTX* ctx, INFO_LIST** out);

// 0 when the list holds (type, s) for every s of the zero-terminated array, else the first failing
// find's code. Each search starts after the previous hit and wraps around once.
int INFO_LIST_get_items(const INFO_LIST* list, int32_t type, const int32_t* subtypes);

// A progress callback that forwards (event, counter) with its user data to a target pair; it never
// asks an operation to stop.
struct BN_PROGRESS_TARGET {
    void (*function)(int event, int32_t counter, void* user);
    void* user;
};
struct BN_PROGRESS_FORWARD {
    BN_PROGRESS_CB base;  // callback = BN_PROGRESS_forward
    const BN_PROGRESS_TARGET* target;
};
int BN_PROGRESS_forward(BN_PROGRESS_CB* self, int event, int32_t counter);
