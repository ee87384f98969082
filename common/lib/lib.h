// Library start-up: the library context, built by walking a resource list, and the process-wide
// capability flags.
//
// A resource list is read-only data naming every algorithm, method table and service of the build;
// building a context runs each row's initialiser, and freeing it runs each row's clean-up. What the
// toolkit can do is decided by the rows of LIB_default_resources. That list, and LIB_cleanup_modules,
// name the libraries above this folder, so the start-up unit defines them (startup/resources.cpp).
#pragma once

#include <cstdint>

// The codes of the toolkit's table-driven parts (library context, parameter lists, BER templates,
// time service): returned, never queued.
enum LIB_CODE : int {
    LIB_OK = 0,
    LIB_E_FAILED_EXPECTATION = 10001,
    LIB_E_LENGTH_MISMATCH = 10002,
    LIB_E_NO_MEMORY = 10005,
    LIB_E_NOT_FOUND = 10008,
    LIB_E_NO_FUNCTION = 10009,
    LIB_E_BAD_CONTROL = 10011,  // bad control code, or no dispatch function
    LIB_E_BUFFER_TOO_SMALL = 10016,
    LIB_E_NULL_ARGUMENT = 10017,
    LIB_E_BAD_OPERAND = 10018,
    LIB_E_OUT_OF_RANGE = 10019,
    LIB_E_UNKNOWN_FORMAT = 10020,
    LIB_E_UNKNOWN_OPERATION = 10021,
    LIB_E_BAD_VALUE = 10022,
    LIB_E_STACK_EMPTY = 10076,
};

inline constexpr int LIB_NUM_SLOTS = 41;  // slot numbers 0 to 40

// Query operations of a dispatch function.
enum LIB_OPERATION : int {
    LIB_OP_GETTER_B = 1,       // gives getter B itself
    LIB_OP_GETTER_A = 2,       // gives getter A itself
    LIB_OP_CALL_GETTER_B = 5,  // calls getter B with the slot's data word and gives its result
    LIB_OP_CALL_GETTER_A = 6,  // the same with getter A
};

// Library flags: capability bits set by rows of the resource list.
enum LIB_FLAG : uint32_t {
    LIB_FLAG_DH_METHODS = 1,
    LIB_FLAG_DSA_METHODS = 2,
    LIB_FLAG_4 = 4,  // tested by the cipher-suite builder, never set in this build
    LIB_FLAG_8 = 8,  // likewise
};

struct LIB_RESOURCE;
struct LIB_CTX;

using LIB_RESOURCE_INIT = int (*)(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
using LIB_RESOURCE_CLEANUP = void (*)(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
using LIB_RESOURCE_GETTER = void* (*)(void* data);
using LIB_DISPATCH_FN = int (*)(LIB_CTX* ctx, int slot, int subtype, int flags_mask, int id, int operation,
                                void** out);
using LIB_STARTUP_FN = int (*)(LIB_CTX* ctx);

// One row of a resource list.
struct LIB_RESOURCE {
    int32_t slot;      // 0 to 40; 0 marks the last row of the list (which is still processed)
    int32_t subtype;   // matched by queries
    uint32_t flags;    // matched by queries
    int32_t id;        // matched by queries; in the last row, LIB_LIST_ALLOCATED frees the list with the context
    LIB_RESOURCE_INIT init;        // 0 for success; optional
    LIB_RESOURCE_CLEANUP cleanup;  // optional
    LIB_RESOURCE_GETTER getter_a;  // optional
    LIB_RESOURCE_GETTER getter_b;  // optional
};
inline constexpr int32_t LIB_LIST_STATIC = 1;
inline constexpr int32_t LIB_LIST_ALLOCATED = 2;

// An object a slot may own; released through its own operation when the context is freed.
struct LIB_SLOT_OBJECT {
    void (*release)(LIB_SLOT_OBJECT* self);
};

struct LIB_SLOT {
    LIB_SLOT_OBJECT* object;
    void* data;  // freed with MEM_free when the context is freed
};

struct LIB_CTX {
    LIB_DISPATCH_FN dispatch;
    const LIB_RESOURCE* resources;
    LIB_SLOT slots[LIB_NUM_SLOTS];
};

// Builds a context from a list and runs its start-up routine; 0 or a LIB_CODE.
int LIB_CTX_new(const LIB_RESOURCE* list, int reserved, LIB_CTX** out);
// Runs the clean-up walk and frees the context; null is ignored. Returns 0.
int LIB_CTX_free(LIB_CTX* ctx);
// Asks the context's dispatch function; 0 or a LIB_CODE.
int LIB_CTX_query(LIB_CTX* ctx, int slot, int subtype, int flags_mask, int id, int operation, void** out);
// The default dispatch function: finds the row, then answers by operation.
int LIB_resource_dispatch(LIB_CTX* ctx, int slot, int subtype, int flags_mask, int id, int operation, void** out);
// The first row before the last whose slot (any: -2), subtype (any: -1), id (any: -1) and flags (all
// bits of the mask; any: -1) match; null when none does, except that slot 0 gives the last row.
const LIB_RESOURCE* LIB_RESOURCE_find(const LIB_RESOURCE* list, int slot, int subtype, int flags_mask, int id);

const LIB_RESOURCE* LIB_default_resources();
void LIB_set_default_ctx(LIB_CTX* ctx);
LIB_CTX* LIB_get_default_ctx();

int LIB_FLAGS_clear();               // 1
int LIB_FLAGS_set(uint32_t bits);    // 1
uint32_t LIB_FLAGS_test(uint32_t bits);  // the flag word and the bits

// Start-up and shut-down as the registration utility drives them.
void LIB_load_error_texts();  // all libraries' texts, then the TLS protocol library's
int LIB_init();               // 1 when the default context is built and current, else 0
int LIB_cleanup();            // 1; harmless when repeated
// Frees what the modules built at start-up; harmless when repeated.
void LIB_cleanup_modules();
