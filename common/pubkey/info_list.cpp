// Parameter lists and their items.
#include "common/pubkey/info_list.h"

#include <climits>
#include <cstring>

#include "common/mem/mem.h"

namespace {

// A copy of n bytes from the memory hooks, or null.
void* duplicate(const void* data, int32_t length) {
    void* copy = MEM_alloc(static_cast<size_t>(length));
    if (copy) std::memcpy(copy, data, static_cast<size_t>(length));
    return copy;
}

// Frees the bytes only when the item owns them, so numbers, shared pointers and bytes inside the
// list's block pass through untouched. The wipe takes its size from item->length, so callers must
// release before they overwrite the length. The data pointer is left stale for the caller to
// replace.
void release_data(INFO_ITEM* item) {
    if ((item->flags & INFO_ITEM_OWNED_DATA) && item->data)
        MEM_free_clean(item->data, static_cast<size_t>(item->length > 0 ? item->length : 0));
}

// Fills a fresh record as a copy of the source; 1 when the data cannot be duplicated.
int fill_copy(INFO_ITEM* copy, const INFO_ITEM& source, int32_t flags) {
    // Owned data is duplicated even without INFO_ADD_COPY_DATA, because two items holding one
    // buffer would both free it.
    const bool owns = source.flags & INFO_ITEM_OWNED_DATA;
    const bool wanted = (flags & INFO_ADD_COPY_DATA) && source.data && source.length > 0;
    copy->type = source.type;
    copy->subtype = source.subtype;
    copy->value = source.value;
    copy->length = source.length;
    if ((owns || wanted) && source.data && source.length > 0) {
        if (!(copy->data = duplicate(source.data, source.length))) return 1;
        // Set only once the copy exists, so after a failed duplicate INFO_ITEM_free drops just the
        // record. The |= keeps the INFO_ITEM_OWNED_RECORD bit from INFO_ITEM_new.
        copy->flags |= INFO_ITEM_OWNED_DATA;
    } else {
        copy->data = source.data;
        if ((source.flags & INFO_ITEM_BORROWED) || (flags & INFO_ADD_BORROWED)) copy->flags |= INFO_ITEM_BORROWED;
    }
    return 0;
}

// Gives the first match in insertion order, or -1. A pair can occur more than once, since adding
// without INFO_ADD_REPLACE does not check for it.
int index_of(const INFO_LIST* list, int32_t type, int32_t subtype) {
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i]->type == type && list->items[i]->subtype == subtype) return i;
    return -1;
}

}  // namespace

INFO_ITEM* INFO_ITEM_new() {
    auto* item = static_cast<INFO_ITEM*>(MEM_alloc(sizeof(INFO_ITEM)));
    if (item) *item = INFO_ITEM{0, 0, 0, nullptr, 0, INFO_ITEM_OWNED_RECORD};
    return item;
}

// Releases nothing: it zeroes the fields, ownership flags included, so anything the item owns must
// be released beforehand.
void INFO_ITEM_clear(INFO_ITEM* item) {
    if (item) *item = INFO_ITEM{};
}

void INFO_ITEM_free(INFO_ITEM* item) {
    if (!item) return;
    release_data(item);
    if (item->flags & INFO_ITEM_OWNED_RECORD) MEM_free(item);
}

// A failed copy returns before the item is touched. When no copy is made, data must not lie in the
// buffer the item owns, because release_data frees that buffer while the pointer is kept.
int INFO_ITEM_assign(INFO_ITEM* item, int32_t type, int32_t subtype, const void* data, int32_t length,
                     int32_t flags) {
    if (!item) return 1;
    void* kept = const_cast<void*>(data);
    const bool copy = (flags & INFO_ADD_COPY_DATA) && data && length > 0;
    if (copy && !(kept = duplicate(data, length))) return 1;
    release_data(item);  // after the copy: data may lie in the old buffer
    item->type = type;
    item->subtype = subtype;
    item->value = 0;
    item->data = kept;
    item->length = length;
    item->flags = (item->flags & INFO_ITEM_OWNED_RECORD) | (copy ? INFO_ITEM_OWNED_DATA : 0) |
                  (!copy && (flags & INFO_ADD_BORROWED) ? INFO_ITEM_BORROWED : 0);
    return 0;
}

int INFO_ITEM_copy(INFO_ITEM* target, const INFO_ITEM* source, int32_t flags) {
    if (!target || !source) return 1;
    // Translates the source's item flags into add flags: owned data forces a copy so that each
    // item frees its own buffer, and a borrowed mark is carried over.
    const int32_t copy_flags = ((source->flags & INFO_ITEM_OWNED_DATA) ? INFO_ADD_COPY_DATA : 0) |
                               (flags & INFO_ADD_COPY_DATA) |
                               ((source->flags & INFO_ITEM_BORROWED) ? INFO_ADD_BORROWED : 0);
    if (INFO_ITEM_assign(target, source->type, source->subtype, source->data, source->length, copy_flags)) return 1;
    // Comes after the assign, which resets the value to 0.
    target->value = source->value;
    return 0;
}

INFO_LIST* INFO_LIST_new() {
    auto* list = static_cast<INFO_LIST*>(MEM_alloc(sizeof(INFO_LIST)));
    if (list) *list = INFO_LIST{0, 0, 0, nullptr, nullptr, 0, INFO_LIST_ALLOCATED};
    return list;
}

void INFO_LIST_free(INFO_LIST* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) INFO_ITEM_free(list->items[i]);
    MEM_free(list->items);
    if (list->extra) MEM_free_clean(list->extra, list->extra_size);
    // A list held in the caller's own storage is reset to empty instead of freed, so it can be
    // used again.
    if (list->flags & INFO_LIST_ALLOCATED) MEM_free(list);
    else *list = INFO_LIST{};
}

// The capacity counts entries, and a smaller one than allocated changes nothing. On failure the
// old array stays in place.
int INFO_LIST_grow(INFO_LIST* list, int32_t capacity) {
    if (!list) return 1;
    if (capacity <= list->allocated) return 0;
    const size_t old_size = static_cast<size_t>(list->allocated) * sizeof(INFO_ITEM*);
    auto* items = static_cast<INFO_ITEM**>(
        MEM_realloc(list->items, static_cast<size_t>(capacity) * sizeof(INFO_ITEM*), old_size));
    if (!items) return 1;
    list->items = items;
    list->allocated = capacity;
    return 0;
}

// With INFO_ADD_RECORD the list keeps the caller's pointer; if the call fails, the record is still
// the caller's to free.
int INFO_LIST_add(INFO_LIST* list, INFO_ITEM* item, int32_t flags) {
    if (!list || !item) return 1;
    INFO_ITEM* stored = item;
    if (!(flags & INFO_ADD_RECORD)) {
        if (!(stored = INFO_ITEM_new())) return 1;
        if (fill_copy(stored, *item, flags)) {
            INFO_ITEM_free(stored);
            return 1;
        }
    }
    // Room first, so that a failure leaves the list as it was.
    if (list->count == list->allocated && (list->allocated > INT32_MAX - 4 || INFO_LIST_grow(list, list->allocated + 4))) {
        if (stored != item) INFO_ITEM_free(stored);
        return 1;
    }
    // Having no such item is not a failure, so the result is ignored. The replacement goes to the
    // end: a full list of 4 first grows to 8, drops to 3 items, then holds 4 again.
    if (flags & INFO_ADD_REPLACE) INFO_LIST_remove(list, item->type, item->subtype);
    list->items[list->count++] = stored;
    return 0;
}

int INFO_LIST_set(INFO_LIST* list, int32_t type, int32_t subtype, int32_t value, const void* data,
                  int32_t length, int32_t flags) {
    INFO_ITEM described{type, subtype, value, const_cast<void*>(data), length, 0};
    // INFO_ADD_RECORD is masked out because the described record lives on this stack frame; the
    // list must store a copy.
    return INFO_LIST_add(list, &described, flags & ~INFO_ADD_RECORD);
}

int INFO_LIST_find(const INFO_LIST* list, int32_t type, int32_t subtype, int32_t* position, INFO_ITEM** out,
                   int32_t flags) {
    if (out) *out = nullptr;
    if (!list || list->count == 0) return 1;
    int32_t start = position && *position > 0 ? *position : 0;
    auto found = [&](int32_t i) {
        if (out) *out = list->items[i];
        // Storing the index plus one lets a repeated call resume behind the match: a hit at index
        // 2 leaves 3.
        if (position) *position = i + 1;
        return 0;
    };
    if (type == 0 || subtype == 0) {
        if (type != 0 || subtype != 0 || start >= list->count) return 1;
        return found(start);  // enumeration
    }
    // A position equal to count passes unchanged and leaves the forward scan empty, so only
    // INFO_FIND_WRAP can still find a match.
    if (start > list->count) start = list->count - 1;
    for (int32_t i = start; i < list->count; ++i)
        if (list->items[i]->type == type && list->items[i]->subtype == subtype) return found(i);
    if (flags & INFO_FIND_WRAP)
        for (int32_t i = 0; i < start; ++i)
            if (list->items[i]->type == type && list->items[i]->subtype == subtype) return found(i);
    return 1;
}

int INFO_LIST_remove(INFO_LIST* list, int32_t type, int32_t subtype) {
    if (!list) return 1;
    const int32_t i = index_of(list, type, subtype);
    if (i < 0) return 1;
    INFO_ITEM_free(list->items[i]);
    // Closes the gap and keeps the order; removing index 1 of 4 moves two pointers. Later items
    // shift down by one, so a position saved from INFO_LIST_find may then skip an item.
    std::memmove(list->items + i, list->items + i + 1, static_cast<size_t>(list->count - i - 1) * sizeof(INFO_ITEM*));
    --list->count;
    return 0;
}

int INFO_LIST_compact(INFO_LIST* list) {
    if (!list) return 1;
    // Both passes use this one test, so the bytes copied match the total exactly.
    auto gathered = [](const INFO_ITEM* item) { return item->type != 1 && item->data && item->length > 0; };
    size_t total = 0;
    for (int32_t i = 0; i < list->count; ++i)
        if (gathered(list->items[i])) total += static_cast<size_t>(list->items[i]->length);
    if (total == 0) return 0;
    // Allocated before any item changes, so a failure leaves the list intact. Items of 3 and 128
    // bytes need 131 and land at offsets 0 and 3.
    auto* block = static_cast<uint8_t*>(MEM_alloc(total));
    if (!block) return 1;
    size_t at = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        INFO_ITEM* item = list->items[i];
        if (!gathered(item)) continue;
        std::memcpy(block + at, item->data, static_cast<size_t>(item->length));
        release_data(item);
        item->data = block + at;
        // The bytes now belong to the list's block, so the item must no longer free them itself.
        item->flags &= ~(INFO_ITEM_OWNED_DATA | INFO_ITEM_BORROWED);
        at += static_cast<size_t>(item->length);
    }
    // The old block goes last, since items gathered by an earlier call were still being copied out
    // of it in the loop.
    if (list->extra) MEM_free_clean(list->extra, list->extra_size);
    list->extra = block;
    list->extra_size = total;
    return 0;
}
