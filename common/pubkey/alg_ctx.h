// Operation contexts: an ALG_CTX binds a key's parameter list to the method table that runs its
// arithmetic. The empty method, whose seven slots all answer "not supported", stands in for a missing
// one.
#pragma once

#include <cstdint>

#include "common/pubkey/info_list.h"

// Results of method operations.
enum ALG_RESULT : int {
    ALG_OK = 0,
    ALG_E_FAILURE = 1,         // memory, arithmetic, padding
    ALG_E_NOT_SUPPORTED = 2,   // or a bad argument
    ALG_E_KEY_STATE = 3,       // wrong key state or input too long
    ALG_E_MISSING_KEY = 4,     // missing key material
    ALG_E_BAD_INPUT = 5,       // bad input value
};

struct ALG_CTX;

// The seven slots, in order. Method tables are read-only static records that contexts point to.
struct ALG_METHOD {
    int (*init)(ALG_CTX* ctx, INFO_LIST* list, int32_t a, int32_t b);
    int (*cleanup)(ALG_CTX* ctx);
    int (*generate)(ALG_CTX* ctx, int32_t code, void* argument, uint32_t flags);
    int (*operate)(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length, uint32_t out_max,
                   const uint8_t* in, uint32_t in_length, uint32_t flags);
    int (*export_value)(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length);
    int (*reserved)(ALG_CTX* ctx);
    int (*ctrl)(ALG_CTX* ctx, int32_t code, void* argument, void* out);
};

inline constexpr int32_t ALG_CTX_ALLOCATED = 0x01;

struct ALG_CTX {
    const ALG_METHOD* method;
    INFO_LIST* list;     // the context's own list, freed with it
    void* method_data;   // the method's private record
    int32_t flags;
};

template <>
struct METHOD_SLOT5<ALG_METHOD> {
    static constexpr auto entry = &ALG_METHOD::reserved;
};

// The method whose every slot answers ALG_E_NOT_SUPPORTED.
const ALG_METHOD* ALG_METHOD_empty();
// A new context bound to the empty method; null when memory runs out.
ALG_CTX* ALG_CTX_new();
// The method's cleanup, the context's own list, then the record when it was allocated; null ignored.
void ALG_CTX_free(ALG_CTX* ctx);
