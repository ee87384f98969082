// Modular-exponentiation engines: interchangeable method tables that compute r = a^e mod n for one
// modulus held in an exponentiation context, the size registry that picks an engine by the bit
// length of the modulus, and the entry that runs an exponentiation through a context.
//
// Engine operations return 0 for success and non-zero for failure.
#pragma once

#include <cstdint>

#include "common/bn/bn.h"
#include "common/pubkey/info_list.h"

struct MODEXP_CTX;
struct MODEXP_METHOD;

// Fixed-size multiply and square kernels at the bottom of a Karatsuba engine's recursion.
struct MODEXP_KERNELS {
    bn_mul_kernel mul;  // r[2k] = a[k] * b[k]
    bn_sqr_kernel sqr;  // r[2k] = a[k]^2
    void* null_word;
};

struct MODEXP_METHOD {
    int32_t words;  // operand size in 32-bit words this engine is built for; 0 = any size
    const char* name;
    int (*applicable)(const MODEXP_METHOD* method);  // 0 when the engine can run here
    int (*exp)(MODEXP_CTX* ctx, BN_NUM* r, const BN_NUM* base, const BN_NUM* exponent, BN_CTX* scratch);
    int (*ctx_new)(const MODEXP_METHOD* method, MODEXP_CTX** out);
    int (*ctx_free)(MODEXP_CTX* ctx);
    int (*ctrl)(MODEXP_CTX* ctx, const BN_NUM* number, int code, uint32_t flags, BN_CTX* scratch);
    int32_t karatsuba_depth;  // halvings below the first one
    const MODEXP_KERNELS* kernels;
};

enum : int {
    MODEXP_CTRL_SET_MODULUS = 1,
    MODEXP_CTRL_SET_EXPONENT = 3,
};

// One context per modulus, allocated in one zero-filled piece.
struct MODEXP_CTX {
    const MODEXP_METHOD* method;
    BN_MONT_STATE* mont;        // points at `state`
    uint8_t* exponent;          // stored exponent code (BN_EXP_CODE), owned, wiped when released
    int32_t exponent_length;
    BN_MONT_STATE state;
};

using MODEXP_GETTER = const MODEXP_METHOD* (*)();

const MODEXP_METHOD* MODEXP_method_word();
const MODEXP_METHOD* MODEXP_method_c4();
const MODEXP_METHOD* MODEXP_method_c6();
const MODEXP_METHOD* MODEXP_method_c8();
const MODEXP_METHOD* MODEXP_method_c11();
const MODEXP_METHOD* MODEXP_method_6r12();
const MODEXP_METHOD* MODEXP_method_c16();
const MODEXP_METHOD* MODEXP_method_11r22();
const MODEXP_METHOD* MODEXP_method_6r24();
const MODEXP_METHOD* MODEXP_method_16r32();
const MODEXP_METHOD* MODEXP_method_11r44();
const MODEXP_METHOD* MODEXP_method_6r48();
const MODEXP_METHOD* MODEXP_method_16r64();
const MODEXP_METHOD* MODEXP_method_11r88();
const MODEXP_METHOD* MODEXP_method_6r96();
const MODEXP_METHOD* MODEXP_method_16r128();
const MODEXP_METHOD* MODEXP_method_16r256();
const MODEXP_METHOD* MODEXP_method_sse2_28();
const MODEXP_METHOD* MODEXP_method_sse2_29();

// Shared slot operations of the word engines.
int MODEXP_ctx_new(const MODEXP_METHOD* method, MODEXP_CTX** out);
int MODEXP_ctx_free(MODEXP_CTX* ctx);
int MODEXP_ctx_ctrl(MODEXP_CTX* ctx, const BN_NUM* number, int code, uint32_t flags, BN_CTX* scratch);
int MODEXP_store_exponent(MODEXP_CTX* ctx, const BN_NUM* e, BN_CTX* scratch);  // control code 3

// The exponentiation loops (the `exp` of the word engines and of the digit-vector engines).
int MODEXP_word_exp(MODEXP_CTX* ctx, BN_NUM* r, const BN_NUM* base, const BN_NUM* e, BN_CTX* scratch);
int MODEXP_sse2_exp(MODEXP_CTX* ctx, BN_NUM* r, const BN_NUM* base, const BN_NUM* e, BN_CTX* scratch);

// The digit-vector engines.
int MODEXP_sse2_applicable(const MODEXP_METHOD* method);
int MODEXP_sse2_ctx_ctrl(MODEXP_CTX* ctx, const BN_NUM* number, int code, uint32_t flags, BN_CTX* scratch);
int MODEXP_sse2_ctx_free(MODEXP_CTX* ctx);
int MODEXP_sse2_set_modulus(BN_MONT_STATE* mont, const BN_NUM* modulus, int digit_bits);  // 1 or 0
int MODEXP_sse2_digit_count(int32_t modulus_bits, int digit_bits);
// Montgomery product and square in digit form: dst = a*b/R mod N with R = 2^(b*D), below 2N, as
// D + 2 digits followed by zero lanes; a and b are below 2N. Every vector has two zero lanes before
// it and four after its D digits; dst may be an operand. T: 16-byte aligned, 2D + 4 lanes.
void MODEXP_sse2_mont_mul(uint64_t* dst, const uint64_t* a, const uint64_t* b, const uint64_t* N,
                          uint32_t nprime, int D, int digit_bits, uint64_t* T);
void MODEXP_sse2_mont_sqr(uint64_t* dst, const uint64_t* src, const uint64_t* N, uint32_t nprime, int D,
                          int digit_bits, uint64_t* T);

// The processor probe the digit-vector engines ask: class (257 once probed) and the capability word
// (0x400: SSE2). The built-in probe reads the processor's identification; tests replace it to play
// other processors (null restores the built-in one).
using MODEXP_CPU_PROBE = uint32_t (*)(uint32_t* capabilities);
void MODEXP_set_cpu_probe(MODEXP_CPU_PROBE probe);

// Context use: create (null method: the default engine), set modulus and exponent, exponentiate.
MODEXP_CTX* MODEXP_ctx_create(const MODEXP_METHOD* method);
int MODEXP_ctx_control(MODEXP_CTX* ctx, const BN_NUM* number, int code, uint32_t flags, BN_CTX* scratch);
void MODEXP_ctx_destroy(MODEXP_CTX* ctx);  // through slot 5 of its method (ctx_free); null is ignored
// The engine to use when the caller names none: without a modulus the registry's first entry, with
// one the entry registered for its bit length; the built-in word engine when the registry has none.
const MODEXP_METHOD* MODEXP_default_method(const BN_NUM* modulus);

// ctx_free is the sixth entry (slot 5) of an engine's method table: what METHOD_slot5_call reaches.
template <>
struct METHOD_SLOT5<MODEXP_METHOD> {
    static constexpr auto entry = &MODEXP_METHOD::ctx_free;
};

// r = base^exponent mod the context's modulus through its engine; exponent null uses the stored one.
// 0 success, 1 when the base cannot be widened, otherwise the engine's code.
int BN_NUM_mod_exp_engine(MODEXP_CTX* ctx, BN_NUM* r, BN_NUM* base, const BN_NUM* exponent, void* reserved,
                          BN_CTX* scratch);

// ---------------------------------------------------------------------------------------------
// Size registry

constexpr int MODEXP_REGISTRY_MAX = 32;

enum : uint32_t {
    MODEXP_REG_FALLBACK = 1,  // used only when no ordinary entry covers the size
    MODEXP_REG_BITS = 2,      // sizes are in bits (else 32-bit words)
};

struct MODEXP_REGISTRY_ENTRY {
    MODEXP_GETTER getter;
    int32_t minimum;  // bits
    int32_t maximum;  // bits
    uint32_t flags;
};

struct MODEXP_REGISTRY {
    MODEXP_REGISTRY_ENTRY entries[MODEXP_REGISTRY_MAX];
    int32_t count;
};

// A registration row: sizes in words unless flags has MODEXP_REG_BITS; -1 takes the size from the
// method; a row with a null getter ends a list.
using MODEXP_REGISTRATION = MODEXP_REGISTRY_ENTRY;

int MODEXP_registry_add(MODEXP_GETTER getter, int32_t minimum, int32_t maximum, uint32_t flags);
int MODEXP_registry_insert_at(MODEXP_GETTER getter, int32_t minimum, int32_t maximum, uint32_t flags,
                              int32_t index);
int MODEXP_registry_remove(int32_t index);
MODEXP_GETTER MODEXP_registry_lookup(int32_t size, uint32_t flags);
MODEXP_GETTER MODEXP_registry_getter(int32_t index);
int32_t MODEXP_registry_count();
const MODEXP_REGISTRY_ENTRY* MODEXP_registry_entry(int32_t index);
void MODEXP_registry_clear();  // for tests that start from an empty table
int MODEXP_register_list(const MODEXP_REGISTRATION* list);
const MODEXP_REGISTRATION* MODEXP_default_engines_get();

// The init of the library start-up row that registers the built-in engines; 0.
struct LIB_RESOURCE;
int MODEXP_startup_register(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
