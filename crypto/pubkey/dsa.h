// DSA: the key object and the process-wide method table through which every DSA operation runs, and
// the default method that start-up installs into it (signing a digest into a DER signature,
// verifying one).
#pragma once

#include <cstdint>

#include "common/bn/bn.h"
#include "crypto/pubkey/alg_ops.h"

struct LIB_RESOURCE;

inline constexpr uint32_t DSA_FLAG_CACHE_MONT_P = 1;  // keep a Montgomery state for p

struct DSA {
    int32_t words[3];  // 0, 0, 1
    BN_NUM* p;
    BN_NUM* q;
    BN_NUM* g;
    BN_NUM* pub_key;   // y
    BN_NUM* priv_key;  // x
    BN_NUM* kinv;      // a precomputed signature pair, used once
    BN_NUM* r;
    uint32_t flags;
    BN_MONT_STATE* mont_p;
    int references;   // changed under lock id 8
    INFO_LIST* list;  // type-20 items
};

// The DSA method table; empty until start-up installs the default method.
struct DSA_METHOD_TABLE {
    DSA* (*create)();
    int (*release)(DSA* dsa);
    int (*size)(const DSA* dsa);
    int (*sign_setup)(DSA* dsa, BN_CTX* scratch, BN_NUM** kinv, BN_NUM** r);
    int (*sign)(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                unsigned* signature_length, DSA* dsa);
    int (*verify)(int type, const uint8_t* digest, unsigned digest_length, const uint8_t* signature,
                  unsigned signature_length, DSA* dsa);
    DSA* (*params_dup)(const DSA* dsa);
    void (*init_hook)(DSA* dsa);
    void (*finish_hook)(DSA* dsa);
};

DSA_METHOD_TABLE* DSA_method_table();

// Calls through the table; an empty slot queues (library 10, the function, "not supported") and
// gives null or -1.
DSA* DSA_new();
int DSA_free(DSA* dsa);
int DSA_size(const DSA* dsa);
int DSA_sign_setup(DSA* dsa, BN_CTX* scratch, BN_NUM** kinv, BN_NUM** r);
int DSA_sign(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
             unsigned* signature_length, DSA* dsa);
int DSA_verify(int type, const uint8_t* digest, unsigned digest_length, const uint8_t* signature,
               unsigned signature_length, DSA* dsa);
DSA* DSA_PARAMS_DUP(const DSA* dsa);
void DSA_call_init_hook(DSA* dsa);
void DSA_call_finish_hook(DSA* dsa);

// 1 when item (20, subtype) was set (bytes copied), else 0.
int DSA_set_info(DSA* dsa, int32_t subtype, const KEY_VALUE* value);
// 0 with the item's data and length (null and 0 when it is missing); 1 for a null key or output.
int DSA_get_info(const DSA* dsa, int32_t subtype, KEY_VALUE* out);
// A new key with the same leading words, flags and copies of p, q, g, y and x; null on failure.
DSA* DSA_duplicate(const DSA* dsa);

// The default method.
DSA* DSA_default_new();
int DSA_default_free(DSA* dsa);  // the remaining count, 0 once released
int DSA_default_size(const DSA* dsa);
int DSA_default_sign_setup(DSA* dsa, BN_CTX* scratch, BN_NUM** kinv, BN_NUM** r);
int DSA_default_sign(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                     unsigned* signature_length, DSA* dsa);
int DSA_default_verify(int type, const uint8_t* digest, unsigned digest_length,
                       const uint8_t* signature, unsigned signature_length, DSA* dsa);
DSA* DSA_default_params_dup(const DSA* dsa);

// Table setters: each stores one slot and returns the table. Reset sets create and release and
// clears the rest.
DSA_METHOD_TABLE* DSA_method_reset();
DSA_METHOD_TABLE* DSA_method_set_size(int (*size)(const DSA*));
DSA_METHOD_TABLE* DSA_method_set_sign_setup(int (*sign_setup)(DSA*, BN_CTX*, BN_NUM**, BN_NUM**));
DSA_METHOD_TABLE* DSA_method_set_sign(int (*sign)(int, const uint8_t*, unsigned, uint8_t*,
                                                  unsigned*, DSA*));
DSA_METHOD_TABLE* DSA_method_set_verify(int (*verify)(int, const uint8_t*, unsigned, const uint8_t*,
                                                      unsigned, DSA*));
DSA_METHOD_TABLE* DSA_method_set_params_dup(DSA* (*params_dup)(const DSA*));
// Fills the table with the default method; 1.
int DSA_install_default_method();
// Start-up row init: installs the default method and sets library flag 2; 0.
int DSA_startup_install(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
