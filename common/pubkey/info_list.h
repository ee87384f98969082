// Parameter lists: an INFO_LIST holds INFO_ITEMs in insertion order, looked up by the pair
// (type, subtype). Types: 1 general, 16 RSA, 17 RSA key generation, 18 DH, 19 parameter generation,
// 20 DSA. An item holds bytes (big-endian integers, copied and owned), a number (in length, with no
// data) or an object pointer.
//
// Operations return 0 for success and 1 for failure (or not found); memory failures leave the list
// as it was. Owned item data and the list's gathered block are wiped before they are freed, since the
// items of key objects are private key components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// Item flags.
inline constexpr int32_t INFO_ITEM_OWNED_RECORD = 0x01;  // the record belongs to its list
inline constexpr int32_t INFO_ITEM_OWNED_DATA = 0x02;    // data belongs to the item
inline constexpr int32_t INFO_ITEM_BORROWED = 0x04;      // data points into a decoder's input: read only

struct INFO_ITEM {
    int32_t type;
    int32_t subtype;
    int32_t value;    // a small value carried along (an element's tag, 2 on exported components)
    void* data;       // bytes or an object; null for a number
    int32_t length;   // bytes of data, or the number when data is null
    int32_t flags;
};

// List flag.
inline constexpr int32_t INFO_LIST_ALLOCATED = 0x01;

struct INFO_LIST {
    int32_t reserved;
    int32_t count;
    int32_t allocated;
    INFO_ITEM** items;
    uint8_t* extra;     // the block that holds the item bytes after INFO_LIST_compact
    size_t extra_size;  // its size, for the wipe
    int32_t flags;
};

// Flags of INFO_LIST_add and INFO_LIST_set.
inline constexpr int32_t INFO_ADD_COPY_DATA = 0x02;  // duplicate the data (it then belongs to the item)
inline constexpr int32_t INFO_ADD_BORROWED = 0x04;   // shared data points into a decoder's input
inline constexpr int32_t INFO_ADD_RECORD = 0x08;     // store the given record itself
inline constexpr int32_t INFO_ADD_REPLACE = 0x10;    // remove an item with the same pair first
// Flag of INFO_LIST_find.
inline constexpr int32_t INFO_FIND_WRAP = 0x04;      // continue once from the start of the list

INFO_LIST* INFO_LIST_new();
void INFO_LIST_free(INFO_LIST* list);
int INFO_LIST_set(INFO_LIST* list, int32_t type, int32_t subtype, int32_t value, const void* data,
                  int32_t length, int32_t flags);
int INFO_LIST_add(INFO_LIST* list, INFO_ITEM* item, int32_t flags);
int INFO_LIST_grow(INFO_LIST* list, int32_t capacity);
// 0 found (*out = the item, *position = its index + 1), 1 not found (*out = null). Type 0 with
// subtype 0 enumerates: the item at *position.
int INFO_LIST_find(const INFO_LIST* list, int32_t type, int32_t subtype, int32_t* position, INFO_ITEM** out,
                   int32_t flags);
int INFO_LIST_remove(INFO_LIST* list, int32_t type, int32_t subtype);
// Gathers the bytes of every byte item (data with a length, other than the general type-1 objects)
// into one block that the list owns, so that items taken from a decoder's input outlive it.
int INFO_LIST_compact(INFO_LIST* list);

INFO_ITEM* INFO_ITEM_new();
void INFO_ITEM_clear(INFO_ITEM* item);
void INFO_ITEM_free(INFO_ITEM* item);
// Sets the item's fields; with INFO_ADD_COPY_DATA and data the bytes are copied into a buffer the item
// owns, else the pointer is kept. A buffer the item owned before is freed; the value is cleared.
int INFO_ITEM_assign(INFO_ITEM* item, int32_t type, int32_t subtype, const void* data, int32_t length,
                     int32_t flags);
// Assigns from the source (copying when the source owns its data or INFO_ADD_COPY_DATA is given) and
// takes its value.
int INFO_ITEM_copy(INFO_ITEM* target, const INFO_ITEM* source, int32_t flags);

// The shared call through slot 5 (the sixth entry) of an object's method table. The object's first
// member, `method`, points to the table; METHOD_SLOT5<table>::entry names that entry for each kind of
// table (the engines' ctx_free, the operation methods' reserved slot). Every argument, the object
// first, passes unchanged, and the entry's result is returned.
template <class Table>
struct METHOD_SLOT5;

template <class Object, class... Args>
auto METHOD_slot5_call(Object* object, Args&&... args) {
    using Table = std::remove_cv_t<std::remove_pointer_t<decltype(object->method)>>;
    return (object->method->*METHOD_SLOT5<Table>::entry)(object, std::forward<Args>(args)...);
}
