// Diffie-Hellman: the key object (components as list items, an operation context made with it), the
// DH key method (key pairs, the shared secret, component export) and two parameter generators, one
// for safe primes and one for primes with a prime-order subgroup.
#pragma once

#include <cstdint>

#include "common/bn/bn.h"
#include "common/modexp/modexp.h"
#include "crypto/pubkey/alg_ops.h"

struct PRNG;
struct LIB_RESOURCE;

inline constexpr uint32_t DH_FLAG_CTX_READY =
    0x100;  // the context has been initialised from the list

struct DH {
    int32_t reserved;
    INFO_LIST* list;
    const ALG_METHOD* method;
    ALG_CTX* ctx;
    int references;  // changed under lock id 23
    uint32_t flags;
};

using DH_METHOD_GETTER = const ALG_METHOD* (*)();

DH* DH_new(const ALG_METHOD* method);
DH* DH_new_default();
void DH_install_default_method(DH_METHOD_GETTER getter);
void DH_free(DH* dh);
// 0 when item (18, subtype) was set (bytes copied, an equal item replaced); 1 otherwise.
int DH_set_info(DH* dh, int32_t subtype, const KEY_VALUE* value);
int32_t DH_size(const DH* dh);
// A new key with the same method and parameters, without the private and public values.
DH* DH_copy_parameters(const DH* dh);
// The process-wide slot of the parameter-generation method (filled at start-up, read by nothing).
void DH_set_paramgen_method(DH_METHOD_GETTER getter);
DH_METHOD_GETTER DH_get_paramgen_method();

// ---------------------------------------------------------------------------------------------
// The DH key method

inline constexpr uint32_t DH_STATE_PARAMETERS = 1;
inline constexpr uint32_t DH_STATE_PUBLIC = 2;
inline constexpr uint32_t DH_STATE_PRIVATE = 4;
inline constexpr uint32_t DH_GENERATE_KEEP_PRIVATE =
    1;  // generate flag: keep an existing private value

struct DH_KEY_DATA {
    int32_t reserved;
    uint32_t state;
    int32_t private_bits;
    BN_NUM* p;
    BN_NUM* g;
    BN_NUM* y;
    BN_NUM* x;
    PRNG* generator;
    BN_PROGRESS_CB* progress;
    MODEXP_CTX* engine;  // modulus p
};

const ALG_METHOD* DH_key_method_get();
int DH_key_init(ALG_CTX* ctx, INFO_LIST* list, int32_t a, int32_t b);
int DH_key_cleanup(ALG_CTX* ctx);
int DH_key_generate(ALG_CTX* ctx, int32_t code, void* reserved, uint32_t flags);
// The shared secret, exactly the prime's length. A peer value outside 1 < y < p - 1 is refused (5).
int DH_key_compute(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                   const uint8_t* peer, uint32_t peer_length, uint32_t flags);
int DH_key_export(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length);
int DH_key_ctrl(ALG_CTX* ctx, int32_t code, void* argument, void* out);

// ---------------------------------------------------------------------------------------------
// Parameter generation

// Safe-prime parameters for the generator 2 or 5 (any other fails); 1 or 0.
int DH_generate_parameters(BN_NUM* p, BN_NUM* g, int32_t bits, uint32_t generator,
                           BN_PRIME_TABLE* table);
// A safe prime p = 2q + 1 with p = rem mod add; 0 accepted, 1 failure or stop.
int bn_safe_prime_search(BN_NUM* p, int32_t bits, const BN_NUM* add, const BN_NUM* rem,
                         BN_CTX* scratch, BN_PRIME_TABLE* table);
// A candidate with neither p nor (p - 1)/2 divisible by a small prime of the table; 1 or 0.
int bn_safe_prime_candidate(BN_NUM* p, int32_t bits, const BN_NUM* add, const BN_NUM* rem,
                            BN_CTX* scratch, BN_PRIME_TABLE* table);

const ALG_METHOD* DH_paramgen_safe_method_get();
const ALG_METHOD* DH_paramgen_subgroup_method_get();
int DH_paramgen_safe_init(ALG_CTX* ctx, INFO_LIST* list, int32_t a, int32_t b);
int DH_paramgen_subgroup_init(ALG_CTX* ctx, INFO_LIST* list, int32_t a, int32_t b);
int DH_paramgen_cleanup(ALG_CTX* ctx);
int DH_paramgen_ctrl(ALG_CTX* ctx, int32_t code, void* reserved, void* out);

// Start-up row inits: the default DH method (and library flag 1); the parameter-generation slot. 0.
int DH_startup_default_method(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
int DH_startup_paramgen_method(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
