// The containers of the certificate toolkit: the growable list of toolkit objects used inside
// names, extensions and attribute sets; the list object (tag 2003) whose items are value holders
// that know how to free their value; and the attribute set (tag 1996) that carries attributes as
// opaque value encodings.
#pragma once

#include <cstdint>

#include "sigilo/toolkit/toolkit.h"

// ---- plain list: items are toolkit objects, released with toolkitObjRelease by the clean-up.
struct ToolkitList {
    ToolkitObjHeader head;
    void** items;
    uint32_t count;
    uint32_t capacity;  // a multiple of 8, doubled when an item does not fit
};

inline constexpr uint32_t tkListGrowStep = 8;
inline constexpr int32_t tkListNoMemory = -2;

ToolkitList* listNew();
// The item, or null when the index is not below the count or there is no array.
void* listGet(const ToolkitList* list, uint32_t index);
// Inserts before the position (beyond the count appends); the position, or -2 when memory runs out.
int32_t listInsert(ToolkitList* list, void* item, uint32_t position);
int32_t listAppend(ToolkitList* list, void* item);
// Removes and returns the item (the rest shift down); null for a bad index.
void* listRemove(ToolkitList* list, uint32_t index);
void listRemoveRelease(ToolkitList* list, uint32_t index);
// Sets every slot to null (releasing each item first when release is set) and the count to 0.
void listEmpty(ToolkitList* list, int release);

// ---- value holders
using ValueFreeFn = void (*)(void* value);
using ValueCopyInFn = int (*)(void** outValue, const void* input);

struct ValueHolder {
    ToolkitObjHeader head;
    void* value;
    ValueFreeFn freeValue;
};

struct ValueHandlers {
    ValueCopyInFn copyIn;
    ValueFreeFn freeValue;
};

// Byte strings: the input is a cc_bytes; the value a new cc_bytes with its own copy of the bytes
// (null data for length 0).
extern const ValueHandlers byteStringHandlers;

// ---- list object
struct ListObj {
    ToolkitList list;
    uint32_t tag;  // 2003
};

// Each returns 1846 when the object is null or not a list object.
int listObjNew(ListObj** handle);
int listObjRelease(ListObj** handle);
int listObjClear(ListObj* list);
int listObjCount(const ListObj* list, uint32_t* count);
int listObjGet(const ListObj* list, uint32_t index, void** value);
int listObjAddValue(ListObj* list, const void* input, uint32_t* index, const ValueHandlers* handlers);
int listObjAdoptValue(ListObj* list, void* value, uint32_t* index, const ValueHandlers* handlers);
int listObjAddBytes(ListObj* list, const cc_bytes* input, uint32_t* index);
int listObjAddBytesUnique(ListObj* list, const cc_bytes* input, uint32_t* index);

// ---- attributes
struct AttrEntry {
    ToolkitObjHeader head;
    cc_bytes oid;       // owned copy of the OID contents bytes
    cc_reslist values;  // each block the complete encoding of one AttributeValue
};

// A new entry, or null with *code set (1806 null OID, 1807 OID length 0, 1792 memory).
AttrEntry* attrEntryNew(const uint8_t* oid, uint32_t oidLen, const uint8_t* firstValue,
                        uint32_t firstValueLen, int* code);
int attrEntryAddValue(AttrEntry* entry, const uint8_t* value, uint32_t length);
int attrEntryGetValue(const AttrEntry* entry, uint32_t index, const uint8_t** data,
                      uint32_t* length);

struct AttributesObj {
    ToolkitObjHeader head;
    uint32_t tag;  // 1996
    cc_bytes der;  // cached SET OF Attribute, owned
    int32_t modified;
    ToolkitList* entries;  // AttrEntry items
};

// Each returns 1813 when the object is null or not an attributes object.
int attrsNew(AttributesObj** handle);
int attrsRelease(AttributesObj** handle);
int attrsCount(const AttributesObj* attrs, uint32_t* count);
int attrsGetDER(AttributesObj* attrs, const uint8_t** data, uint32_t* length);
int attrsGetContents(AttributesObj* attrs, cc_bytes* contents);
int attrsSetBER(AttributesObj* attrs, const uint8_t* ber, uint32_t length);
int attrsSetDER(AttributesObj* attrs, const cc_bytes* der);
int attrsSetFromContents(AttributesObj* attrs, const cc_bytes* contents);
int attrsClear(AttributesObj* attrs);
