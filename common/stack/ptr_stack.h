// PTR_STACK: a growable array of item pointers that can be kept sorted and searched by a comparator.
// It owns none of the items.
#pragma once

// Compares two items, given the addresses of the two item pointers.
using PTR_STACK_CMP = int (*)(const void* const* a, const void* const* b);

struct PTR_STACK {
    int count;       // items in use
    void** items;
    int sorted;      // nonzero while the items are known to be in comparator order
    int allocated;   // slots in the items array
    PTR_STACK_CMP comp;
};

PTR_STACK* PTR_STACK_new(PTR_STACK_CMP comp);  // 40 null slots; null on failure
// Inserts at index (an index outside 0..count-1 appends); the new count, or 0 on allocation failure.
int PTR_STACK_insert(PTR_STACK* st, void* item, int index);
int PTR_STACK_push(PTR_STACK* st, void* item);
// Removes and returns the item at index, the rest moving down; null for an index outside 0..count-1.
void* PTR_STACK_remove_at(PTR_STACK* st, int index);
void* PTR_STACK_shift(PTR_STACK* st);  // the first item; null for a null or empty stack
void* PTR_STACK_pop(PTR_STACK* st);    // the last item; null for a null or empty stack
// With a comparator: sorts when needed and returns the first index of the items equal to item;
// without: the first index holding exactly this pointer. -1 when none.
int PTR_STACK_find(PTR_STACK* st, const void* item);
void PTR_STACK_clear(PTR_STACK* st);                          // nulls the used slots; frees nothing
void PTR_STACK_free_items(PTR_STACK* st, void (*fn)(void*));  // fn on each non-null item, then clear
void PTR_STACK_free_all(PTR_STACK* st, void (*fn)(void*));    // free_items, then the stack
void PTR_STACK_free(PTR_STACK* st);                           // the stack, not the items; null ignored
PTR_STACK* PTR_STACK_dup(const PTR_STACK* st);                // shares the items; null on failure

int PTR_STACK_count(const PTR_STACK* st);       // 0 for a null stack
void* PTR_STACK_value(const PTR_STACK* st, int index);  // null outside 0..count-1
