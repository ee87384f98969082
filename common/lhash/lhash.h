// LHASH: a dynamic hash table that grows and shrinks one bucket at a time by linear hashing. It holds
// item pointers and owns none of the items. Allocation failures are reported through the error count,
// which every insert, delete and retrieve resets first.
#pragma once

#include <atomic>
#include <cstdint>

using LHASH_HASH_FN = uint32_t (*)(const void* item);
using LHASH_COMP_FN = int (*)(const void* a, const void* b);  // 0 when equal
using LHASH_DOALL_FN = void (*)(void* item, void* arg);

struct LHASH_NODE {
    void* item;
    LHASH_NODE* next;
    uint32_t hash;  // the item's full hash, compared before the comparator is called
};

struct LHASH {
    LHASH_NODE** buckets;
    LHASH_COMP_FN comp;
    LHASH_HASH_FN hash;
    uint32_t num_nodes;        // buckets in use
    uint32_t num_alloc_nodes;  // buckets allocated
    uint32_t p;                // the next bucket to split
    uint32_t pmax;             // buckets in use at the start of the current doubling round
    uint32_t up_load;          // items per bucket x 256 that triggers a split
    uint32_t down_load;        // items per bucket x 256 that triggers a merge
    uint32_t num_items;

    // Statistics. The counters that a look-up touches are atomic: look-ups run under read locks, which
    // a caller's lock callback may let several threads hold at once.
    uint32_t num_expands;
    uint32_t num_expand_reallocs;
    uint32_t num_contracts;
    uint32_t num_contract_reallocs;
    std::atomic<uint32_t> num_hash_calls;
    std::atomic<uint32_t> num_comp_calls;
    uint32_t num_insert;
    uint32_t num_replace;
    uint32_t num_delete;
    uint32_t num_no_delete;
    std::atomic<uint32_t> num_retrieve;
    std::atomic<uint32_t> num_retrieve_miss;
    std::atomic<uint32_t> num_hash_comps;

    std::atomic<int> error;  // raised when an allocation failed
    int walking;             // walks in progress; the table does not shrink under a walk
};

// A table of 16 allocated buckets, 8 in use. Null hash: LHASH_string_hash; null comparator: strcmp.
LHASH* LHASH_new(LHASH_HASH_FN hash, LHASH_COMP_FN comp);
// Frees the nodes and buckets, not the items; null is ignored.
void LHASH_free(LHASH* lh);
// Null when the item was added (test lh->error for failure), or the stored equal item it replaced.
void* LHASH_insert(LHASH* lh, void* item);
// The removed stored item equal to the key, or null.
void* LHASH_delete(LHASH* lh, const void* key);
// The stored item equal to the key, or null.
void* LHASH_retrieve(LHASH* lh, const void* key);
// Calls fn(item, arg) for every item, from the last bucket in use down to the first, each chain from
// its head. The function may delete the item it is given.
void LHASH_for_each(LHASH* lh, void (*fn)(void* item));
void LHASH_for_each_arg(LHASH* lh, LHASH_DOALL_FN fn, void* arg);
uint32_t LHASH_num_items(const LHASH* lh);

uint32_t LHASH_string_hash(const char* text);
