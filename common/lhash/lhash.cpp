/*
 * Chained hash table that splits or merges one bucket at a time, so no single insert or delete has
 * to redistribute every item. Insert, delete and retrieve share find_link, which returns the link
 * to a node so that the caller can append, replace or unlink through it. Insert splits before it
 * searches and delete merges after it unlinks, because either step can move the bucket array and
 * leave a found link dangling. The buckets in use number p + pmax, which equals num_nodes, and
 * num_alloc_nodes stays at twice pmax.
 */
#include "common/lhash/lhash.h"

#include <cstring>
#include <new>

#include "common/mem/mem.h"

namespace {

constexpr uint32_t kMinNodes = 16;   // allocated buckets of a new table; never contracts at or below
constexpr uint32_t kLoadMult = 256;  // loads are items per bucket x 256

uint32_t default_hash(const void* item) { return LHASH_string_hash(static_cast<const char*>(item)); }
int default_comp(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

uint32_t load_of(const LHASH* lh) {
    // The product is formed in 64 bits because 2^24 items x 256 would already wrap a 32-bit value.
    // 16 items in 8 buckets give 512.
    return static_cast<uint32_t>(uint64_t(lh->num_items) * kLoadMult / lh->num_nodes);
}

// The link that points at the node equal to item (or the null link at the end of its chain).
LHASH_NODE** find_link(LHASH* lh, const void* item, uint32_t* hash_out) {
    const uint32_t hash = lh->hash(item);
    lh->num_hash_calls++;
    *hash_out = hash;
    // Buckets below p are already split in this round and need the wider modulus. With pmax 8, p 3
    // and 16 allocated, hash 26 gives 2, which is below 3, so 26 % 16 selects bucket 10; hash 21
    // gives 5 and stays there.
    uint32_t index = hash % lh->pmax;
    if (index < lh->p) index = hash % lh->num_alloc_nodes;
    LHASH_NODE** link = &lh->buckets[index];
    for (LHASH_NODE* n = *link; n; n = *link) {
        lh->num_hash_comps++;
        if (n->hash == hash) {
            lh->num_comp_calls++;
            // The stored item is the first argument and the key searched for is the second.
            if (lh->comp(n->item, item) == 0) break;
        }
        link = &n->next;
    }
    return link;
}

// Splits bucket p into p and p + pmax.
void expand(LHASH* lh) {
    const uint32_t old_alloc = lh->num_alloc_nodes;
    // The last split of a round enlarges the array for the next one. This happens before any field
    // changes, so a failure leaves the table as it was, apart from the error count.
    if (lh->p + 1 >= lh->pmax) {
        if (old_alloc > UINT32_MAX / 2) {
            lh->error++;
            return;
        }
        const uint32_t doubled = old_alloc * 2;
        auto* grown = static_cast<LHASH_NODE**>(
            MEM_realloc(lh->buckets, sizeof(LHASH_NODE*) * doubled, sizeof(LHASH_NODE*) * old_alloc));
        if (!grown) {
            lh->error++;
            return;
        }
        for (uint32_t i = old_alloc; i < doubled; ++i) grown[i] = nullptr;
        lh->buckets = grown;
    }
    const uint32_t p = lh->p;
    lh->num_nodes++;
    lh->num_expands++;
    lh->p++;
    LHASH_NODE** from = &lh->buckets[p];
    LHASH_NODE** to = &lh->buckets[p + lh->pmax];
    *to = nullptr;
    while (LHASH_NODE* n = *from) {
        // Each hash here is p modulo pmax, so modulo 2 x pmax it is either p or p + pmax. With
        // pmax 8 and p 3, hash 19 stays in bucket 3 and hash 11 moves to bucket 11.
        if (n->hash % old_alloc != p) {
            *from = n->next;
            n->next = *to;
            *to = n;
        } else {
            // Only a node that stays advances the link; after a move, the link already names the
            // next node.
            from = &n->next;
        }
    }
    // The round is complete: with pmax 8, splitting bucket 7 fills bucket 15, and the next round
    // starts at p 0 with pmax 16 and 32 allocated.
    if (lh->p >= lh->pmax) {
        lh->pmax = old_alloc;
        lh->num_alloc_nodes = old_alloc * 2;
        lh->num_expand_reallocs++;
        lh->p = 0;
    }
}

// Merges the last bucket in use into bucket p.
void contract(LHASH* lh) {
    const uint32_t last = lh->p + lh->pmax - 1;
    LHASH_NODE* chain = lh->buckets[last];
    // At p 0 the previous round is reopened. With pmax 32, the last bucket is 31, the array
    // shrinks from 64 to 32 entries, pmax becomes 16 and p 15, so chain 31 joins bucket 15.
    if (lh->p == 0) {
        auto* shrunk = static_cast<LHASH_NODE**>(MEM_realloc(
            lh->buckets, sizeof(LHASH_NODE*) * lh->pmax, sizeof(LHASH_NODE*) * lh->num_alloc_nodes));
        // Nothing has moved yet, so the table stays valid; the delete that led here still returns
        // its item although the error count is raised.
        if (!shrunk) {
            lh->error++;
            return;
        }
        lh->buckets = shrunk;
        lh->num_contract_reallocs++;
        lh->num_alloc_nodes /= 2;
        lh->pmax /= 2;
        lh->p = lh->pmax - 1;
    } else {
        lh->p--;
    }
    lh->buckets[last] = nullptr;
    lh->num_nodes--;
    lh->num_contracts++;
    LHASH_NODE** tail = &lh->buckets[lh->p];
    while (*tail) tail = &(*tail)->next;
    *tail = chain;
}

}  // namespace

LHASH* LHASH_new(LHASH_HASH_FN hash, LHASH_COMP_FN comp) {
    void* block = MEM_alloc(sizeof(LHASH));
    if (!block) return nullptr;
    auto* lh = new (block) LHASH{};
    lh->buckets = static_cast<LHASH_NODE**>(MEM_alloc(sizeof(LHASH_NODE*) * kMinNodes));
    if (!lh->buckets) {
        lh->~LHASH();
        MEM_free(lh);
        return nullptr;
    }
    for (uint32_t i = 0; i < kMinNodes; ++i) lh->buckets[i] = nullptr;
    lh->comp = comp ? comp : default_comp;
    lh->hash = hash ? hash : default_hash;
    lh->num_nodes = kMinNodes / 2;
    lh->num_alloc_nodes = kMinNodes;
    lh->p = 0;
    lh->pmax = kMinNodes / 2;
    // Splits start at two items per bucket and merges at one. The gap keeps alternating inserts
    // and deletes from splitting and merging the same bucket over and over.
    lh->up_load = 2 * kLoadMult;
    lh->down_load = kLoadMult;
    return lh;
}

void LHASH_free(LHASH* lh) {
    if (!lh) return;
    for (uint32_t i = 0; i < lh->num_nodes; ++i) {
        LHASH_NODE* n = lh->buckets[i];
        while (n) {
            LHASH_NODE* next = n->next;
            MEM_free(n);
            n = next;
        }
    }
    MEM_free(lh->buckets);
    lh->~LHASH();
    MEM_free(lh);
}

void* LHASH_insert(LHASH* lh, void* item) {
    lh->error = 0;
    // With 8 buckets, the insert that finds 16 items splits first, even if it then only replaces
    // an item. If the split fails, the new item is not stored.
    if (load_of(lh) >= lh->up_load) {
        expand(lh);
        if (lh->error) return nullptr;
    }
    uint32_t hash;
    LHASH_NODE** link = find_link(lh, item, &hash);
    if (LHASH_NODE* n = *link) {
        void* previous = n->item;
        n->item = item;
        lh->num_replace++;
        return previous;
    }
    auto* n = static_cast<LHASH_NODE*>(MEM_alloc(sizeof(LHASH_NODE)));
    if (!n) {
        lh->error++;
        return nullptr;
    }
    n->item = item;
    n->next = nullptr;
    n->hash = hash;
    *link = n;
    lh->num_insert++;
    lh->num_items++;
    return nullptr;
}

void* LHASH_delete(LHASH* lh, const void* key) {
    lh->error = 0;
    uint32_t hash;
    LHASH_NODE** link = find_link(lh, key, &hash);
    LHASH_NODE* n = *link;
    if (!n) {
        lh->num_no_delete++;
        return nullptr;
    }
    void* item = n->item;
    *link = n->next;
    MEM_free(n);
    lh->num_delete++;
    lh->num_items--;
    // Merging stops at 16 buckets, although a new table starts with 8 in use.
    if (lh->walking == 0 && lh->num_nodes > kMinNodes && lh->down_load >= load_of(lh)) contract(lh);
    return item;
}

void* LHASH_retrieve(LHASH* lh, const void* key) {
    lh->error = 0;
    uint32_t hash;
    LHASH_NODE* n = *find_link(lh, key, &hash);
    if (!n) {
        lh->num_retrieve_miss++;
        return nullptr;
    }
    lh->num_retrieve++;
    return n->item;
}

void LHASH_for_each_arg(LHASH* lh, LHASH_DOALL_FN fn, void* arg) {
    if (!lh) return;
    // A merge during the walk would move a chain the walk has not reached into one it has passed
    // (or the reverse), so deletions made by fn leave the bucket count alone until the walk ends.
    lh->walking++;
    for (uint32_t i = lh->num_nodes; i-- > 0;) {
        LHASH_NODE* n = lh->buckets[i];
        while (n) {
            // Saved before the call because fn may free this node by deleting its item. Deleting
            // another item of the same chain could free the saved node instead.
            LHASH_NODE* next = n->next;
            fn(n->item, arg);
            n = next;
        }
    }
    lh->walking--;
}

void LHASH_for_each(LHASH* lh, void (*fn)(void* item)) {
    // The address of the function pointer is passed, since an object pointer converts to void*
    // portably and a function pointer does not. The parameter outlives the walk.
    LHASH_for_each_arg(lh, [](void* item, void* f) { (*static_cast<void (**)(void*)>(f))(item); }, &fn);
}

uint32_t LHASH_num_items(const LHASH* lh) { return lh ? lh->num_items : 0; }

uint32_t LHASH_string_hash(const char* text) {
    if (!text || !*text) return 0;
    uint32_t h = 0;
    uint32_t n = 0x100;
    for (const char* c = text; *c; ++c) {
        // The byte is taken as a signed 8-bit value: a byte of 0x80 or more sets all high bits.
        const uint32_t v = n | static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
        n += 0x100;
        const uint32_t r = ((v >> 2) ^ v) & 0x0f;
        // Rotates h left by r, which is 0 to 15; the test for 0 avoids a shift by 32, which is
        // undefined. For "a", v is 0x161, r is 9, h becomes 0x1E6C1 and the result is 0x1E6C0.
        h = (h << r) | (r ? h >> (32 - r) : 0);
        h ^= v * v;
    }
    // Folds the high half into the low half, because the bucket counts used as moduli are powers
    // of two and look only at low bits.
    return h ^ (h >> 16);
}
