/*
 * Checks the pointer stack and the extra data that objects keep in such a stack. The stack tests
 * read the sorted, count and allocated fields as well as return values, because late sorting and
 * the moment of growth show only there. The extra-data tests register slots in a class stack, then
 * create, fill, copy and free an object's data and compare the callbacks' log with the expected
 * order. Failed allocations are forced through the memory hooks within a scope.
 */
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using runtime_test::AllocationFaults;
using runtime_test::RuntimeTest;

struct Tagged {
    int key;
    int tag;
};
// The stack hands over the addresses of its elements, as qsort does, so each argument needs one
// more dereference to reach the item.
int by_key(const void* const* a, const void* const* b) {
    return static_cast<const Tagged*>(*a)->key - static_cast<const Tagged*>(*b)->key;
}

TEST(PtrStack, FindReturnsTheFirstOfEqualItemsAndSortsOnce) {
    PTR_STACK* st = PTR_STACK_new(by_key);
    Tagged items[] = {{5, 0}, {2, 1}, {5, 2}, {9, 3}, {5, 4}, {1, 5}};
    for (Tagged& t : items) PTR_STACK_push(st, &t);
    // Pushing only stores the pointer; the sort waits for the first find.
    EXPECT_FALSE(st->sorted);
    Tagged key{5, -1};
    const int at = PTR_STACK_find(st, &key);
    EXPECT_TRUE(st->sorted);
    // The sorted keys are 1, 2, 5, 5, 5, 9. A plain binary search could stop at index 3 or 4, so
    // the find has to go back to the start of the run.
    ASSERT_EQ(at, 2);  // 1, 2, then the run of three 5s
    for (int i = 2; i < 5; ++i) EXPECT_EQ(static_cast<Tagged*>(PTR_STACK_value(st, i))->key, 5);
    EXPECT_EQ(static_cast<Tagged*>(PTR_STACK_value(st, 1))->key, 2);
    // The three misses end the search in different places: between 5 and 9, before the first item
    // and after the last.
    Tagged missing{7, 0}, below{0, 0}, above{10, 0};
    EXPECT_EQ(PTR_STACK_find(st, &missing), -1);
    EXPECT_EQ(PTR_STACK_find(st, &below), -1);
    EXPECT_EQ(PTR_STACK_find(st, &above), -1);
    PTR_STACK_remove_at(st, 0);
    EXPECT_TRUE(st->sorted);  // removal keeps the order
    // Key 1 goes back to the front, where it belongs, and the flag is cleared all the same: an
    // insert does not compare neighbours.
    PTR_STACK_insert(st, &items[5], 0);
    EXPECT_FALSE(st->sorted);  // every insert clears it
    PTR_STACK_free(st);
}

TEST(PtrStack, FindOfNullStillSorts) {
    PTR_STACK* st = PTR_STACK_new(by_key);
    Tagged a{3, 0}, b{1, 0};
    PTR_STACK_push(st, &a);
    PTR_STACK_push(st, &b);
    // A null key matches nothing, but the sort comes before that answer, so b with key 1 moves
    // ahead of a.
    EXPECT_EQ(PTR_STACK_find(st, nullptr), -1);
    EXPECT_TRUE(st->sorted);
    EXPECT_EQ(PTR_STACK_value(st, 0), &b);
    PTR_STACK_free(st);
}

TEST(PtrStack, WithoutComparatorFindMatchesThePointer) {
    PTR_STACK* st = PTR_STACK_new(nullptr);
    Tagged a{1, 0}, b{1, 0};
    PTR_STACK_push(st, &a);
    PTR_STACK_push(st, &b);
    PTR_STACK_push(st, &a);
    // All three structs hold equal values, so only a comparison of addresses can tell b from a and
    // miss c.
    EXPECT_EQ(PTR_STACK_find(st, &b), 1);
    EXPECT_EQ(PTR_STACK_find(st, &a), 0);
    Tagged c{1, 0};
    EXPECT_EQ(PTR_STACK_find(st, &c), -1);
    EXPECT_FALSE(st->sorted);
    PTR_STACK_free(st);
}

TEST(PtrStack, InsertRemoveShiftPop) {
    PTR_STACK* st = PTR_STACK_new(nullptr);
    int v[5];
    // Turns stored pointers back into indexes of v by subtraction; the ints themselves are never
    // read and need no values.
    const auto contents = [&] {
        std::vector<int> out;
        for (int i = 0; i < PTR_STACK_count(st); ++i) out.push_back(static_cast<int>(static_cast<int*>(PTR_STACK_value(st, i)) - v));
        return out;
    };
    EXPECT_EQ(PTR_STACK_insert(st, &v[0], 0), 1);  // into an empty stack: appends
    EXPECT_EQ(PTR_STACK_insert(st, &v[1], 5), 2);  // beyond the end: appends
    EXPECT_EQ(PTR_STACK_insert(st, &v[2], -1), 3); // negative: appends
    EXPECT_EQ(PTR_STACK_insert(st, &v[3], 1), 4);  // inside: the rest move up
    EXPECT_EQ(contents(), (std::vector<int>{0, 3, 1, 2}));
    struct Case {
        int index;
        int removed;  // -1: null and nothing changes
    };
    // Four items are held, so -1 and 4 lie just outside the valid range, while index 1 holds v[3]
    // after the insert above.
    for (const Case c : {Case{-1, -1}, Case{4, -1}, Case{1, 3}}) {
        void* got = PTR_STACK_remove_at(st, c.index);
        EXPECT_EQ(got, c.removed < 0 ? nullptr : &v[c.removed]) << c.index;
    }
    EXPECT_EQ(contents(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(PTR_STACK_shift(st), &v[0]);
    EXPECT_EQ(PTR_STACK_pop(st), &v[2]);
    EXPECT_EQ(PTR_STACK_pop(st), &v[1]);
    EXPECT_EQ(PTR_STACK_pop(st), nullptr);
    EXPECT_EQ(PTR_STACK_shift(st), nullptr);
    EXPECT_EQ(PTR_STACK_pop(nullptr), nullptr);
    EXPECT_EQ(PTR_STACK_shift(nullptr), nullptr);
    PTR_STACK_free(st);
    PTR_STACK_free(nullptr);
}

TEST(PtrStack, GrowsFrom40To80OnTheInsertThatReaches40) {
    PTR_STACK* st = PTR_STACK_new(nullptr);
    EXPECT_EQ(st->allocated, 40);
    static int v;
    // Growth comes when an insert fills the last place, not when one finds no room: 39 items leave
    // the array at 40, the next doubles it.
    for (int i = 0; i < 39; ++i) PTR_STACK_push(st, &v);
    EXPECT_EQ(st->allocated, 40);
    PTR_STACK_push(st, &v);
    EXPECT_EQ(st->count, 40);
    EXPECT_EQ(st->allocated, 80);
    {
        AllocationFaults faults;
        for (int i = 40; i < 79; ++i) PTR_STACK_push(st, &v);
        faults.fail_from(0);
        EXPECT_EQ(PTR_STACK_push(st, &v), 0);  // the doubling fails: nothing changes
    }
    EXPECT_EQ(st->count, 79);
    EXPECT_EQ(st->allocated, 80);
    PTR_STACK_free(st);
}

TEST(PtrStack, DupSharesItemsAndFreeAllCallsTheFunction) {
    PTR_STACK* st = PTR_STACK_new(by_key);
    for (int k : {3, 1, 2}) PTR_STACK_push(st, new Tagged{k, 0});
    Tagged key{2, 0};
    // Called only for its side effect: the stack must be sorted for the copied flag to mean
    // something.
    PTR_STACK_find(st, &key);
    PTR_STACK* copy = PTR_STACK_dup(st);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->count, 3);
    EXPECT_EQ(copy->sorted, 1);
    EXPECT_EQ(copy->allocated, st->allocated);
    EXPECT_EQ(copy->comp, st->comp);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PTR_STACK_value(copy, i), PTR_STACK_value(st, i));
    PTR_STACK_free(copy);
    // The lambda has to convert to a plain function pointer and so cannot capture; a static
    // counter, set to 0 on each run, takes the place of a capture.
    static int freed;
    freed = 0;
    PTR_STACK_push(st, nullptr);  // null items are passed over
    PTR_STACK_free_all(st, [](void* p) {
        ++freed;
        delete static_cast<Tagged*>(p);
    });
    EXPECT_EQ(freed, 3);
}

using ExData = RuntimeTest;

struct Events {
    std::vector<std::string> log;
};

TEST_F(ExData, SetGetGrowWithNulls) {
    EX_DATA ad = nullptr;
    EXPECT_EQ(EX_DATA_get(&ad, 0), nullptr);  // no stack yet
    int value = 0;
    // Storing at index 5 of a missing stack creates it and pads places 0 to 4 with nulls, hence a
    // count of 6.
    EXPECT_EQ(EX_DATA_set(&ad, 5, &value), 1);
    ASSERT_NE(ad, nullptr);
    EXPECT_EQ(PTR_STACK_count(ad), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(EX_DATA_get(&ad, i), nullptr) << i;
    EXPECT_EQ(EX_DATA_get(&ad, 5), &value);
    EXPECT_EQ(EX_DATA_get(&ad, 6), nullptr);
    EXPECT_EQ(EX_DATA_get(&ad, -1), nullptr);
    EXPECT_EQ(EX_DATA_set(&ad, -3, &value), 1);  // a negative index counts as 0
    EXPECT_EQ(EX_DATA_get(&ad, 0), &value);
    EX_DATA_free(nullptr, nullptr, &ad);
    EXPECT_EQ(ad, nullptr);
}

TEST_F(ExData, ClassSlotsRunTheirCallbacks) {
    PTR_STACK* slots = nullptr;
    static Events events;
    events.log.clear();
    auto new_fn = [](void*, void* value, EX_DATA*, int index, int32_t argl, void*) {
        events.log.push_back("new " + std::to_string(index) + " " + std::to_string(argl) + (value ? " value" : " null"));
    };
    auto free_fn = [](void*, void* value, EX_DATA*, int index, int32_t, void*) {
        events.log.push_back("free " + std::to_string(index) + " " + (value ? static_cast<const char*>(value) : "null"));
    };
    auto dup_fn = [](EX_DATA*, EX_DATA*, void** value, int index, int32_t, void* argp) {
        // Writing through value changes what the copy will store, here the argp given at
        // registration in place of the original pointer.
        events.log.push_back("dup " + std::to_string(index));
        *value = argp;
        return 1;
    };
    static char replaced[] = "replaced";
    EXPECT_EQ(EX_DATA_new_index(0, &slots, 10, nullptr, new_fn, nullptr, free_fn), 0);
    EXPECT_EQ(EX_DATA_new_index(2, &slots, 12, replaced, nullptr, dup_fn, free_fn), 2);
    EXPECT_EQ(PTR_STACK_count(slots), 3);  // slot 1 left empty

    EX_DATA ad = reinterpret_cast<EX_DATA>(0x1);  // whatever was there is overwritten
    int object = 0;
    EX_DATA_new(slots, &object, &ad);
    EXPECT_EQ(ad, nullptr);
    static char zero[] = "zero", two[] = "two";
    EX_DATA_set(&ad, 0, zero);
    EX_DATA_set(&ad, 2, two);

    EX_DATA copy = nullptr;
    EXPECT_EQ(EX_DATA_dup(slots, &copy, &ad), 1);
    EXPECT_EQ(EX_DATA_get(&copy, 0), zero);
    EXPECT_EQ(EX_DATA_get(&copy, 2), replaced);  // through the slot's dup callback

    EX_DATA_free(slots, &object, &ad);
    EXPECT_EQ(ad, nullptr);
    // With no class stack there are no callbacks to run, so freeing the copy adds nothing to the
    // log.
    EX_DATA_free(nullptr, &object, &copy);
    // Slot 2 was registered without a new callback and slot 0 without a dup callback, so neither
    // leaves such an entry; the frees run in slot order.
    EXPECT_EQ(events.log, (std::vector<std::string>{"new 0 10 null", "dup 2", "free 0 zero", "free 2 two"}));
    EX_DATA_free_class(&slots);
    EXPECT_EQ(slots, nullptr);
}

TEST_F(ExData, AllocationFailuresQueueTheirCodes) {
    PTR_STACK* slots = nullptr;
    EX_DATA ad = nullptr;
    {
        AllocationFaults faults;
        faults.fail_from(0);
        EXPECT_EQ(EX_DATA_new_index(0, &slots, 0, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(EX_DATA_set(&ad, 3, &ad), 0);
    }
    // Errors come out oldest first, so the failed registration's code precedes that of the failed
    // set.
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_EX_DATA, 100, ERR_R_MALLOC_FAILURE));
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_EX_DATA, 101, ERR_R_MALLOC_FAILURE));
    EX_DATA_free_class(&slots);
    EX_DATA_free(nullptr, nullptr, &ad);
}

}  // namespace
