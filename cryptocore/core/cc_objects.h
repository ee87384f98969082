// The crypto core's caller-owned objects: the algorithm object cc_algorithm, told what it computes
// by one algorithm info, and the key object cc_key, which holds key material in one or more
// representations (key infos). Both own every block allocated on their behalf through a cc_reslist;
// every block is wiped before it is freed.
#pragma once

#include <cstdint>

#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/core/cc_status.h"

// A data pointer and a 32-bit length.
struct cc_bytes {
    uint8_t* data;
    uint32_t length;
};

using cc_block_destructor = void (*)(void* block);

struct cc_reslist_entry {
    void* block;                     // null once released
    uint32_t size;
    cc_block_destructor destructor;  // wipes what it owns; null: the list wipes and frees
};

// A list of owned blocks; the entry array starts with ten entries and doubles when full.
struct cc_reslist {
    uint32_t count;
    uint32_t capacity;
    cc_reslist_entry* entries;
};

// The working state of one chosen method, resized to what the method asks for.
struct cc_ctx_block {
    void* block;
    uint32_t size;
    cc_block_destructor destructor;
};

// Handed to every operation handler an object makes.
struct cc_owner_context {
    uint32_t reserved;
    cc_ctx_block block;
};

// cc_caller_context, the optional cancel callback of long computations, is the number layer's.

struct cc_info_pair {
    const void* type;  // the info type's descriptor; compared by address
    void* info;
};

struct cc_info_list {
    uint32_t count;
    cc_info_pair* pairs;  // a block of the object's cc_reslist
};

struct cc_handler;

inline constexpr uint32_t cc_algorithm_kind = 0x14000000;
inline constexpr uint32_t cc_algorithm_digest_mark = 0x000D0000;  // a keyless digest init ran
inline constexpr uint32_t cc_key_kind = 0x00150000;
inline constexpr uint32_t cc_state_initialised = 1;

struct cc_algorithm {
    cc_reslist blocks;
    cc_info_list infos;
    cc_owner_context owner;
    cc_handler* handler;
    uint32_t state_flags;
    uint32_t kind;
    cc_algorithm* self;
};

struct cc_key {
    cc_reslist blocks;
    cc_info_list infos;
    cc_owner_context owner;
    uint32_t kind;
    cc_key* self;
};

struct cc_alginfo_type;
struct cc_keyinfo_type;

// An info getter stores its descriptor's address and returns the class: 0 for an algorithm info
// type, 1 for a key info type.
using cc_info_getter = int (*)(const void** descriptor);
inline constexpr int cc_class_algorithm = 0;
inline constexpr int cc_class_key = 1;

// Algorithm objects.
int cc_algorithm_create(cc_algorithm** out);
int cc_algorithm_destroy(cc_algorithm** object);
int cc_algorithm_set_info(cc_algorithm* object, cc_info_getter getter, const void* info);
int cc_set_info_core(cc_algorithm* object, const cc_alginfo_type* type, const void* info);
int cc_algorithm_check(const cc_algorithm* object);
int cc_random_check(const cc_algorithm* object);
int cc_algorithm_info_get_core(cc_algorithm* object, void** out, const cc_alginfo_type* type);

// Key objects.
int cc_key_create(cc_key** out);
int cc_key_destroy(cc_key** key);
int cc_key_set_info(cc_key* key, cc_info_getter getter, const void* info);
int cc_key_get_info(void** out, cc_key* key, cc_info_getter getter);
int cc_key_info_get_core(cc_key* key, void** out, const cc_keyinfo_type* type);
int cc_key_check(const cc_key* key);

// Info lists: push appends one pair (518 when the array cannot grow); find gives the first pair of
// the type (535 when there is none).
int cc_info_push(cc_algorithm* object, const void* type, void* info);
int cc_info_push(cc_key* key, const void* type, void* info);
int cc_info_find(const cc_algorithm* object, void** out, const void* type);
int cc_info_find(const cc_key* key, void** out, const void* type);

// Owned-memory lists.
void cc_reslist_init(cc_reslist* list);
void cc_reslist_free(cc_reslist* list);
void cc_reslist_clear(cc_reslist* list);
int cc_reslist_alloc(cc_reslist* list, void** out, uint32_t size);
int cc_reslist_alloc_copy(cc_reslist* list, void** out, const void* data, uint32_t size);
// Registers a block. When the list cannot grow the block is released (destructor, or wiped and
// freed), *block becomes null and 518 is returned.
int cc_reslist_add(cc_reslist* list, void** block, uint32_t size,
                   cc_block_destructor destructor = nullptr);
// Resizes a tracked block (or registers a new one when *block is null or untracked); the contents
// are kept up to the smaller size and the old block is wiped. On failure the old block is freed,
// its entry holds null, *block becomes null and 518 is returned.
int cc_reslist_resize(cc_reslist* list, void** block, uint32_t new_size);
cc_reslist_entry* cc_reslist_find(cc_reslist* list, const void* block);

// Context blocks.
void cc_ctx_block_reset(cc_ctx_block* context);
void cc_ctx_block_release(cc_ctx_block* context);
// The destructor (if any) runs first; a new size gives a fresh zeroed block (518 when memory runs
// out, the size then 0).
int cc_ctx_block_resize(cc_ctx_block* context, uint32_t size);
