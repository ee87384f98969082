/*
 * Keeps item pointers in an array that doubles when it fills up, and sorts it only when a search
 * needs order. Inserting clears the sorted flag, and the next PTR_STACK_find with a comparator
 * sorts the array in place, so indexes obtained before that search may no longer fit. Removing an
 * item leaves the others in order and the flag as it was. Unused slots are kept null.
 */
#include "common/stack/ptr_stack.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/mem/mem.h"

namespace {

constexpr int kInitialSlots = 40;

void** new_items(int slots) {
    auto** items = static_cast<void**>(MEM_alloc(sizeof(void*) * static_cast<size_t>(slots)));
    if (items)
        for (int i = 0; i < slots; ++i) items[i] = nullptr;
    return items;
}

// Sorting takes the comparator as the items' order, without trusting it to be a strict weak ordering:
// a merge sort cannot step outside the array whatever the comparator answers.
void sort_items(PTR_STACK* st) {
    std::stable_sort(st->items, st->items + st->count,
                     [cmp = st->comp](const void* a, const void* b) { return cmp(&a, &b) < 0; });
    // Stays set until the next insert, so repeated searches sort once.
    st->sorted = 1;
}

}  // namespace

PTR_STACK* PTR_STACK_new(PTR_STACK_CMP comp) {
    auto* st = static_cast<PTR_STACK*>(MEM_alloc(sizeof(PTR_STACK)));
    if (!st) return nullptr;
    st->items = new_items(kInitialSlots);
    if (!st->items) {
        MEM_free(st);
        return nullptr;
    }
    st->count = 0;
    st->sorted = 0;
    st->allocated = kInitialSlots;
    st->comp = comp;
    return st;
}

int PTR_STACK_insert(PTR_STACK* st, void* item, int index) {
    if (!st) return 0;
    // Grows while one slot is still spare: with 40 slots, the insert that finds count at 39
    // doubles them to 80. The array and its size are replaced only after the reallocation
    // succeeds, so a failed insert leaves the stack's fields unchanged.
    if (st->count + 1 >= st->allocated) {
        // Beyond this the doubled count would overflow int.
        if (st->allocated > INT_MAX / 2) return 0;
        const int doubled = st->allocated * 2;
        auto** grown = static_cast<void**>(MEM_realloc(st->items, sizeof(void*) * static_cast<size_t>(doubled),
                                                       sizeof(void*) * static_cast<size_t>(st->allocated)));
        if (!grown) return 0;
        for (int i = st->allocated; i < doubled; ++i) grown[i] = nullptr;
        st->items = grown;
        st->allocated = doubled;
    }
    if (index < 0 || index >= st->count) {
        st->items[st->count] = item;
    } else {
        // Moves count - index pointers up by one; the last lands in items[count], which the growth
        // step above guarantees to exist.
        std::memmove(&st->items[index + 1], &st->items[index], sizeof(void*) * static_cast<size_t>(st->count - index));
        st->items[index] = item;
    }
    st->count++;
    st->sorted = 0;
    return st->count;
}

int PTR_STACK_push(PTR_STACK* st, void* item) { return PTR_STACK_insert(st, item, -1); }

void* PTR_STACK_remove_at(PTR_STACK* st, int index) {
    if (!st || index < 0 || index >= st->count) return nullptr;
    void* item = st->items[index];
    std::memmove(&st->items[index], &st->items[index + 1], sizeof(void*) * static_cast<size_t>(st->count - index - 1));
    st->count--;
    st->items[st->count] = nullptr;
    return item;
}

void* PTR_STACK_shift(PTR_STACK* st) { return st && st->count > 0 ? PTR_STACK_remove_at(st, 0) : nullptr; }
void* PTR_STACK_pop(PTR_STACK* st) { return st && st->count > 0 ? PTR_STACK_remove_at(st, st->count - 1) : nullptr; }

int PTR_STACK_find(PTR_STACK* st, const void* item) {
    if (!st) return -1;
    if (!st->comp) {
        for (int i = 0; i < st->count; ++i)
            if (st->items[i] == item) return i;
        return -1;
    }
    // Sorting comes before the null check, so even a search for null can reorder the items.
    if (!st->sorted) sort_items(st);
    if (!item) return -1;
    const PTR_STACK_CMP cmp = st->comp;
    // Finds the first item not less than the key, which may still be a greater one. Among 3, 5, 5,
    // 9 a search for 5 gives index 1; a search for 6 stops at 9, and the comparison below turns
    // that into -1.
    void** first = std::lower_bound(st->items, st->items + st->count, item,
                                    [cmp](const void* a, const void* key) { return cmp(&a, &key) < 0; });
    if (first == st->items + st->count) return -1;
    const void* found = *first;
    if (cmp(&found, &item) != 0) return -1;
    return static_cast<int>(first - st->items);
}

void PTR_STACK_clear(PTR_STACK* st) {
    if (!st) return;
    for (int i = 0; i < st->count; ++i) st->items[i] = nullptr;
    st->count = 0;
}

// The items are cleared only after the last fn call, so fn must not change this stack.
void PTR_STACK_free_items(PTR_STACK* st, void (*fn)(void*)) {
    if (!st) return;
    for (int i = 0; i < st->count; ++i)
        if (st->items[i]) fn(st->items[i]);
    PTR_STACK_clear(st);
}

void PTR_STACK_free_all(PTR_STACK* st, void (*fn)(void*)) {
    PTR_STACK_free_items(st, fn);
    PTR_STACK_free(st);
}

void PTR_STACK_free(PTR_STACK* st) {
    if (!st) return;
    MEM_free(st->items);
    MEM_free(st);
}

PTR_STACK* PTR_STACK_dup(const PTR_STACK* st) {
    if (!st) return nullptr;
    auto* copy = static_cast<PTR_STACK*>(MEM_alloc(sizeof(PTR_STACK)));
    if (!copy) return nullptr;
    copy->items = static_cast<void**>(MEM_alloc(sizeof(void*) * static_cast<size_t>(st->allocated)));
    if (!copy->items) {
        MEM_free(copy);
        return nullptr;
    }
    // Copies the unused slots too, which keeps them null in the copy. The arrays are separate but
    // the items are shared, so only one of the two stacks may free them.
    std::memcpy(copy->items, st->items, sizeof(void*) * static_cast<size_t>(st->allocated));
    copy->count = st->count;
    copy->sorted = st->sorted;
    copy->allocated = st->allocated;
    copy->comp = st->comp;
    return copy;
}

int PTR_STACK_count(const PTR_STACK* st) { return st ? st->count : 0; }

void* PTR_STACK_value(const PTR_STACK* st, int index) {
    return st && index >= 0 && index < st->count ? st->items[index] : nullptr;
}
