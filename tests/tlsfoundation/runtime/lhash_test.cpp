/*
 * Checks a hash table that grows and shrinks one bucket at a time, looking at its counters as well
 * as its answers. The table stores pointers to items that the caller owns, and finds them through
 * a hash and a compare function passed to LHASH_new. pmax is the bucket count at the start of a
 * doubling round and p counts the splits done in it, so p + pmax buckets are in use. Inserts split
 * a bucket when the load, items times 256 divided by buckets, is high enough; deletes merge
 * buckets when it falls. An insert returns null both for a new key and for a failed allocation, so
 * lh->error has to be read to tell them apart.
 */
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using runtime_test::AllocationFaults;

// Just the key decides equality. The value tells equal items apart or counts visits.
struct Item {
    uint32_t key;
    int value;
};
// The multiplier is odd, so different keys keep different 32-bit hashes while neighbouring keys
// are spread out.
uint32_t item_hash(const void* p) { return static_cast<const Item*>(p)->key * 2654435761u; }
// Follows strcmp in returning 0 for equal items, not a true value.
int item_comp(const void* a, const void* b) {
    return static_cast<const Item*>(a)->key != static_cast<const Item*>(b)->key;
}

TEST(LHash, AgreesWithAMapUnderRandomInsertsAndDeletes) {
    LHASH* lh = LHASH_new(item_hash, item_comp);
    ASSERT_NE(lh, nullptr);
    std::vector<Item> pool(600);
    // Items i and i + 300 share a key but are different objects, so inserts also take the replace
    // path and the returned pointers show which of the two was stored.
    for (uint32_t i = 0; i < pool.size(); ++i) pool[i] = {i % 300, static_cast<int>(i)};
    std::map<uint32_t, Item*> model;
    // The fixed seed makes a failing run repeat exactly.
    std::mt19937 rng(7);
    uint32_t max_nodes = 0;
    for (int step = 0; step < 20000; ++step) {
        Item* it = &pool[rng() % pool.size()];
        // Mostly inserts for the first half, mostly deletes for the second: the table grows, then shrinks.
        if ((rng() % 3 != 0) == (step < 10000)) {
            // The insert hands back the item it displaced, or null if the key was new, which is
            // what the model held for that key.
            Item* before = static_cast<Item*>(LHASH_insert(lh, it));
            ASSERT_EQ(lh->error, 0);
            auto m = model.find(it->key);
            ASSERT_EQ(before, m == model.end() ? nullptr : m->second);
            model[it->key] = it;
        } else {
            // The item passed in serves as a key. What comes back may be its twin with the same
            // key, so it is compared with the model and not with the argument.
            Item* removed = static_cast<Item*>(LHASH_delete(lh, it));
            auto m = model.find(it->key);
            ASSERT_EQ(removed, m == model.end() ? nullptr : m->second);
            if (m != model.end()) model.erase(m);
        }
        ASSERT_EQ(LHASH_num_items(lh), model.size());
        max_nodes = std::max(max_nodes, lh->num_nodes);
        // These two must hold after each step: the buckets in use are p + pmax, and they never go
        // beyond the allocated array.
        ASSERT_LE(lh->p + lh->pmax, lh->num_alloc_nodes);
        ASSERT_EQ(lh->num_nodes, lh->p + lh->pmax);
    }
    for (uint32_t k = 0; k < 300; ++k) {
        Item key{k, 0};
        auto m = model.find(k);
        EXPECT_EQ(LHASH_retrieve(lh, &key), m == model.end() ? nullptr : m->second) << k;
    }
    // These guard the test itself, since without real growth and at least one merge the comparison
    // above would miss the resizing code.
    EXPECT_GT(max_nodes, 32u);
    EXPECT_GT(lh->num_contracts, 0u);
    LHASH_free(lh);
}

TEST(LHash, SplitsABucketBeforeTheInsertThatFindsTheLoadAt512) {
    LHASH* lh = LHASH_new(item_hash, item_comp);
    std::vector<Item> items(40);
    for (uint32_t i = 0; i < items.size(); ++i) items[i] = {i, 0};
    for (int i = 0; i < 16; ++i) LHASH_insert(lh, &items[i]);
    EXPECT_EQ(lh->num_nodes, 8u);  // 16 items in 8 buckets: load 512
    EXPECT_EQ(lh->num_expands, 0u);
    // This insert finds 16 * 256 / 8 = 512 and splits one bucket before it stores its item, giving
    // 9 buckets.
    LHASH_insert(lh, &items[16]);
    EXPECT_EQ(lh->num_nodes, 9u);
    EXPECT_EQ(lh->num_expands, 1u);
    // Filling the first doubling round: once p reaches pmax, pmax becomes 16 and 32 are allocated.
    for (int i = 17; i < 32; ++i) LHASH_insert(lh, &items[i]);
    // Further splits come at 18, 20 and so on up to 30 items, each time the load is back at 512.
    // Together with the one at 16 items that is eight splits, taking 8 buckets to 16 and ending
    // the round with p back at 0.
    EXPECT_EQ(lh->num_nodes, 16u);
    EXPECT_EQ(lh->pmax, 16u);
    EXPECT_EQ(lh->num_alloc_nodes, 32u);
    EXPECT_EQ(lh->p, 0u);
    // Each split moves part of a bucket, so finding everything shows that no item was left in the
    // wrong place.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(LHASH_retrieve(lh, &items[i]), &items[i]);
    // With 16 buckets in use, deleting everything never contracts.
    for (int i = 0; i < 32; ++i) LHASH_delete(lh, &items[i]);
    EXPECT_EQ(lh->num_nodes, 16u);
    EXPECT_EQ(lh->num_contracts, 0u);
    LHASH_free(lh);
}

// Lookups compare keys, so a finds b once b has taken its place. The items live on the stack, and
// LHASH_free releases the table but not them.
TEST(LHash, InsertingAnEqualItemReplacesIt) {
    LHASH* lh = LHASH_new(item_hash, item_comp);
    Item a{5, 1}, b{5, 2};
    EXPECT_EQ(LHASH_insert(lh, &a), nullptr);
    EXPECT_EQ(LHASH_insert(lh, &b), &a);
    EXPECT_EQ(LHASH_num_items(lh), 1u);
    EXPECT_EQ(lh->num_replace, 1u);
    EXPECT_EQ(LHASH_retrieve(lh, &a), &b);
    EXPECT_EQ(LHASH_delete(lh, &a), &b);
    EXPECT_EQ(LHASH_delete(lh, &a), nullptr);
    EXPECT_EQ(lh->num_no_delete, 1u);
    LHASH_free(lh);
}

TEST(LHash, DefaultsAreStringsAndTheStringHash) {
    LHASH* lh = LHASH_new(nullptr, nullptr);
    // A second array with the same text makes a match prove that contents are compared and not
    // addresses.
    char one[] = "RC4-MD5", same[] = "RC4-MD5", other[] = "DES-CBC3-SHA";
    LHASH_insert(lh, one);
    LHASH_insert(lh, other);
    EXPECT_EQ(LHASH_retrieve(lh, same), one);
    LHASH_free(lh);

    struct Case {
        const char* text;
        uint32_t hash;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"a", 0x1e6c0},  // v = 0x161, r = 9, h = v * v = 0x1e6c1, folded with h >> 16
        {"\xff", 1},     // the byte is sign-extended: v = 0xffffffff, r = 0, v * v = 1
    };
    // Streaming a null char pointer is not allowed, hence the substitute text.
    for (const Case& c : cases) EXPECT_EQ(LHASH_string_hash(c.text), c.hash) << (c.text ? c.text : "(null)");
    EXPECT_NE(LHASH_string_hash("ab"), LHASH_string_hash("ba"));
}

TEST(LHash, AWalkThatDeletesEveryItemVisitsEachOnce) {
    LHASH* lh = LHASH_new(item_hash, item_comp);
    std::vector<Item> items(1000);
    for (uint32_t i = 0; i < items.size(); ++i) {
        items[i] = {i, 0};
        LHASH_insert(lh, &items[i]);
    }
    // With a split at each second item, 1000 items end up in 500 buckets.
    ASSERT_GT(lh->num_nodes, 256u);
    struct Walk {
        LHASH* lh;
        int visits;
    } walk{lh, 0};
    // The callback has to be a plain function, so the table and the counter travel through the
    // argument pointer.
    LHASH_for_each_arg(lh, [](void* item, void* arg) {
        auto* w = static_cast<Walk*>(arg);
        static_cast<Item*>(item)->value++;
        w->visits++;
        // This removes the very item the walk stands on, so the walk cannot depend on that item's
        // node after the callback returns.
        LHASH_delete(w->lh, item);
    }, &walk);
    EXPECT_EQ(walk.visits, 1000);
    for (const Item& it : items) ASSERT_EQ(it.value, 1) << it.key;
    EXPECT_EQ(LHASH_num_items(lh), 0u);
    EXPECT_EQ(lh->num_contracts, 0u);  // no merge under the walk
    // Afterwards the table shrinks again as items come and go.
    for (int i = 0; i < 40; ++i) LHASH_insert(lh, &items[i]);
    for (int i = 0; i < 40; ++i) LHASH_delete(lh, &items[i]);
    EXPECT_GT(lh->num_contracts, 0u);
    LHASH_free(lh);
}

TEST(LHash, WalkOrderIsLastBucketFirst) {
    // The key is its own hash, so in the first 8 buckets each of these items lands in the bucket
    // of the same number.
    LHASH* lh = LHASH_new([](const void* p) -> uint32_t { return static_cast<const Item*>(p)->key; }, item_comp);
    Item items[4] = {{0, 0}, {3, 0}, {5, 0}, {7, 0}};
    for (Item& it : items) LHASH_insert(lh, &it);
    static std::vector<uint32_t> order;
    // The vector is static so that the captureless lambda can reach it, and it would keep its
    // contents if the test ran again in one process.
    order.clear();
    LHASH_for_each(lh, [](void* item) { order.push_back(static_cast<Item*>(item)->key); });
    EXPECT_EQ(order, (std::vector<uint32_t>{7, 5, 3, 0}));
    LHASH_free(lh);
}

TEST(LHash, FailedAllocationsChangeNothingAndInsertNothing) {
    LHASH* lh = LHASH_new(item_hash, item_comp);
    std::vector<Item> items(64);
    for (uint32_t i = 0; i < items.size(); ++i) items[i] = {i, 0};
    const auto load = [&] { return LHASH_num_items(lh) * 256 / lh->num_nodes; };
    size_t n = 0;
    // Grow until the next insert must split the last bucket of the round, which doubles the array.
    while (!(lh->p + 1 >= lh->pmax && load() >= lh->up_load)) LHASH_insert(lh, &items[n++]);
    const uint32_t nodes = lh->num_nodes, p = lh->p, alloc = lh->num_alloc_nodes, count = LHASH_num_items(lh);
    {
        AllocationFaults faults;
        faults.fail_from(0);
        EXPECT_EQ(LHASH_insert(lh, &items[n]), nullptr);
        EXPECT_NE(lh->error, 0);
    }
    // The insert tried to grow the array first. That failure must leave the counters as they were,
    // or later lookups would search buckets that do not exist.
    EXPECT_EQ(lh->num_nodes, nodes);
    EXPECT_EQ(lh->p, p);
    EXPECT_EQ(lh->num_alloc_nodes, alloc);
    EXPECT_EQ(LHASH_num_items(lh), count);
    EXPECT_EQ(LHASH_retrieve(lh, &items[n]), nullptr);
    EXPECT_EQ(lh->error, 0);  // every operation resets it
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(LHASH_retrieve(lh, &items[i]), &items[i]);

    // The split succeeds but the node cannot be had: still nothing inserted.
    {
        AllocationFaults faults;
        // Lets the first allocation, the larger array, succeed and fails the following one, the
        // node.
        faults.fail_from(1);
        EXPECT_EQ(LHASH_insert(lh, &items[n]), nullptr);
        EXPECT_NE(lh->error, 0);
    }
    // The split stays although the insert failed. It is complete in itself and moved existing
    // items correctly, so there is nothing to undo.
    EXPECT_EQ(lh->num_nodes, nodes + 1);
    EXPECT_EQ(LHASH_num_items(lh), count);
    EXPECT_EQ(LHASH_insert(lh, &items[n]), nullptr);  // memory is back
    EXPECT_EQ(lh->error, 0);
    EXPECT_EQ(LHASH_retrieve(lh, &items[n]), &items[n]);
    LHASH_free(lh);
}

}  // namespace
