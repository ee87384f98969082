/*
 * Builds three layers of owning containers: a growable pointer array, a tagged list whose holders
 * carry their own free function, and an attribute set that converts between DER and entries.
 * Ownership runs downwards: an object's clean-up releases its list, the list its items, and the
 * items their byte copies. BER, DER or bare contents reach the attribute set through
 * loadAttributes, which decodes first and then swaps in list and cached encoding together;
 * encodeAttributes goes the other way. Functions that take an existing tagged object check its tag
 * before anything else.
 */
#include "sigilo/toolkit/tklist.h"

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/cryptoglue.h"
#include "sigilo/toolkit/derbuild.h"

// ---------------------------------------------------------------- plain list

namespace {

// Serves both the plain list and ListObj: a ListObj begins with its ToolkitList, so the same
// address is valid for either type. Zeroing the capacity along with the pointer keeps the list
// usable, since the next insert then allocates a new array; listObjClear depends on that.
void listCleanup(void* object) {
    auto* list = static_cast<ToolkitList*>(object);
    listEmpty(list, 1);
    cc_mem_free(list->items);
    list->items = nullptr;
    list->capacity = 0;
}

const ToolkitObjDestructors listDestructors = {listCleanup};

// Makes room for `needed` items. The capacity at least doubles (from 8, so it stays a multiple of
// 8): n appends copy the array a logarithmic number of times, not n / 8 times.
bool listReserve(ToolkitList* list, uint32_t needed) {
    if (needed <= list->capacity) return true;
    // The largest multiple of 8 whose byte size still fits the allocator's 32-bit argument. With
    // 8-byte pointers it is 536870904 items, or 4294967232 bytes.
    constexpr uint64_t most = UINT32_MAX / sizeof(void*) / tkListGrowStep * tkListGrowStep;
    const uint64_t rounded = (uint64_t(needed) + tkListGrowStep - 1) / tkListGrowStep * tkListGrowStep;
    if (rounded > most) return false;
    // Doubling is done in 64 bits so that it cannot wrap. From capacity 0, a need of 1 rounds up
    // to 8 and wins over 0; from capacity 16, a need of 17 rounds to 24 but the doubled 32 wins.
    uint64_t capacity = uint64_t(list->capacity) * 2;
    if (capacity < rounded) capacity = rounded;
    if (capacity > most) capacity = most;
    auto* items = static_cast<void**>(toolkitAllocZeroed(uint32_t(capacity * sizeof(void*))));
    if (!items) return false;
    if (list->count) cc_mem_copy(items, list->items, uint32_t(list->count * sizeof(void*)));
    // The old array goes only after the new one exists and is filled, so a failed allocation
    // leaves the list as it was.
    cc_mem_free(list->items);
    list->items = items;
    list->capacity = uint32_t(capacity);
    return true;
}

}  // namespace

ToolkitList* listNew() {
    auto* list = static_cast<ToolkitList*>(toolkitAllocZeroed(sizeof(ToolkitList)));
    if (list) list->head.destructors = &listDestructors;
    return list;
}

void* listGet(const ToolkitList* list, uint32_t index) {
    if (!list || !list->items || index >= list->count) return nullptr;
    return list->items[index];
}

// The list takes over the item only on success. On tkListNoMemory the item still belongs to the
// caller, which is why appendHolder and decodeAttributes release it themselves. The count limit
// keeps each position within int32_t, so a negative result can only mean failure.
int32_t listInsert(ToolkitList* list, void* item, uint32_t position) {
    if (!list || list->count >= uint32_t(INT32_MAX) || !listReserve(list, list->count + 1))
        return tkListNoMemory;
    if (position > list->count) position = list->count;
    // Runs from the top down so that no pointer is overwritten before it has moved: with 3 items
    // and position 1, slot 2 goes to 3, then slot 1 to 2, and slot 1 is free.
    for (uint32_t i = list->count; i > position; --i) list->items[i] = list->items[i - 1];
    list->items[position] = item;
    ++list->count;
    return int32_t(position);
}

int32_t listAppend(ToolkitList* list, void* item) {
    return listInsert(list, item, list ? list->count : 0);
}

// Hands ownership of the item back to the caller without releasing it. The capacity does not
// shrink.
void* listRemove(ToolkitList* list, uint32_t index) {
    if (!list || !list->items || index >= list->count) return nullptr;
    void* item = list->items[index];
    for (uint32_t i = index + 1; i < list->count; ++i) list->items[i - 1] = list->items[i];
    list->items[--list->count] = nullptr;
    return item;
}

void listRemoveRelease(ToolkitList* list, uint32_t index) {
    void* item = listRemove(list, index);
    toolkitObjRelease(&item);
}

// Keeps the array and its capacity for reuse. With release 0 the pointers are merely dropped, so
// something else must still own the items.
void listEmpty(ToolkitList* list, int release) {
    if (!list || !list->items) return;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (release) toolkitObjRelease(&list->items[i]);
        list->items[i] = nullptr;
    }
    list->count = 0;
}

// ---------------------------------------------------------------- value holders and list object

namespace {

// The holder does not know its value's type; it relies on the function stored by holderNew. A null
// value is skipped, which lets a holder be released before it has received one.
void holderCleanup(void* object) {
    auto* holder = static_cast<ValueHolder*>(object);
    if (holder->value && holder->freeValue) holder->freeValue(holder->value);
    holder->value = nullptr;
}

const ToolkitObjDestructors holderDestructors = {holderCleanup};

// Makes two allocations, the cc_bytes record and its data, which bytesFree undoes together. The
// output is written only on success, and the length only once the data exists, so a record never
// claims bytes it does not have.
int bytesCopyIn(void** outValue, const void* input) {
    const auto* in = static_cast<const cc_bytes*>(input);
    if (!outValue || !in) return tkErrNullArgument;
    auto* copy = static_cast<cc_bytes*>(toolkitAllocZeroed(sizeof(cc_bytes)));
    if (!copy) return tkErrMemory;
    if (in->length) {
        copy->data = static_cast<uint8_t*>(toolkitAllocCopy(in->data, in->length));
        if (!copy->data) {
            cc_mem_free(copy);
            return tkErrMemory;
        }
        copy->length = in->length;
    }
    *outValue = copy;
    return 0;
}

void bytesFree(void* value) {
    auto* bytes = static_cast<cc_bytes*>(value);
    if (!bytes) return;
    // The contents go first because their pointer is stored in the record freed next.
    toolkitBytesFree(bytes);
    cc_mem_free(bytes);
}

bool isListObj(const ListObj* list) { return list && list->tag == tkTagList; }

ValueHolder* holderNew(ValueFreeFn freeValue) {
    auto* holder = static_cast<ValueHolder*>(toolkitObjAlloc(sizeof(ValueHolder), 0));
    if (!holder) return nullptr;
    holder->head.destructors = &holderDestructors;
    holder->freeValue = freeValue;
    return holder;
}

// Appends a holder that already owns its value; on failure the holder (and its value) is dropped.
int appendHolder(ListObj* list, ValueHolder* holder, uint32_t* index) {
    const int32_t position = listAppend(&list->list, holder);
    if (position < 0) {
        toolkitObjRelease(&holder);
        return tkErrMemory;
    }
    if (index) *index = uint32_t(position);
    return 0;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this source file.
const ValueHandlers byteStringHandlers = {bytesCopyIn, bytesFree};

int listObjNew(ListObj** handle) {
    if (!handle) return tkErrNotList;
    auto* list = static_cast<ListObj*>(toolkitObjAlloc(sizeof(ListObj), tkTagList));
    if (!list) return tkErrMemory;
    // The plain list's destructors are enough here, since the tag is the only field a ListObj adds
    // and it owns nothing.
    list->list.head.destructors = &listDestructors;
    list->tag = tkTagList;
    *handle = list;
    return 0;
}

int listObjRelease(ListObj** handle) {
    if (!handle || !isListObj(*handle)) return tkErrNotList;
    return toolkitObjRelease(handle);
}

// Frees the items and the array but keeps the object and its tag, so the list can be filled again.
int listObjClear(ListObj* list) {
    if (!isListObj(list)) return tkErrNotList;
    listCleanup(&list->list);
    return 0;
}

int listObjCount(const ListObj* list, uint32_t* count) {
    if (!isListObj(list)) return tkErrNotList;
    // A null count pointer is accepted and makes the call a pure type check, unlike attrsCount,
    // which rejects it.
    if (count) *count = list->list.count;
    return 0;
}

// The value stays owned by its holder, so the caller must not free it, and it is gone once the
// item or list is released. The index is checked before the output pointer, so a bad index is
// reported even when both are wrong.
int listObjGet(const ListObj* list, uint32_t index, void** value) {
    if (!isListObj(list)) return tkErrNotList;
    const auto* holder = static_cast<const ValueHolder*>(listGet(&list->list, index));
    if (!holder) return tkErrIndex;
    if (!value) return tkErrNullArgument;
    *value = holder->value;
    return 0;
}

int listObjAddValue(ListObj* list, const void* input, uint32_t* index,
                    const ValueHandlers* handlers) {
    if (!isListObj(list)) return tkErrNotList;
    if (!input) return tkErrInputMissing;
    if (!handlers || !handlers->copyIn || !handlers->freeValue) return tkErrHandlersMissing;
    ValueHolder* holder = holderNew(handlers->freeValue);
    if (!holder) return tkErrMemory;
    const int status = handlers->copyIn(&holder->value, input);
    if (status) {
        // Discards whatever a failed copyIn may have left in the slot, so that the holder's
        // clean-up does not pass it to freeValue.
        holder->value = nullptr;
        toolkitObjRelease(&holder);
        return status;
    }
    return appendHolder(list, holder, index);
}

// Takes ownership of the value instead of copying it. After tkErrMemory the value has already been
// freed, but after tkErrNotList or tkErrHandlersMissing it still belongs to the caller. A null
// value adds nothing, returns 0 and leaves the index unset.
int listObjAdoptValue(ListObj* list, void* value, uint32_t* index, const ValueHandlers* handlers) {
    if (!isListObj(list)) return tkErrNotList;
    if (!value) return 0;
    if (!handlers || !handlers->copyIn || !handlers->freeValue) return tkErrHandlersMissing;
    ValueHolder* holder = holderNew(handlers->freeValue);
    if (!holder) {
        handlers->freeValue(value);
        return tkErrMemory;
    }
    holder->value = value;
    return appendHolder(list, holder, index);
}

int listObjAddBytes(ListObj* list, const cc_bytes* input, uint32_t* index) {
    return listObjAddValue(list, input, index, &byteStringHandlers);
}

// Linear search for equal length and bytes; a match returns the existing position and adds
// nothing. Each value is read as a cc_bytes, so the list must hold only values of that kind.
int listObjAddBytesUnique(ListObj* list, const cc_bytes* input, uint32_t* index) {
    if (!isListObj(list)) return tkErrNotList;
    if (!input) return tkErrNullArgument;
    for (uint32_t i = 0; i < list->list.count; ++i) {
        const auto* holder = static_cast<const ValueHolder*>(list->list.items[i]);
        const auto* held = static_cast<const cc_bytes*>(holder ? holder->value : nullptr);
        if (held && held->length == input->length &&
            cc_mem_compare(held->data, input->data, input->length) == 0) {
            if (index) *index = i;
            return 0;
        }
    }
    return listObjAddBytes(list, input, index);
}

// ---------------------------------------------------------------- attribute entries

namespace {

void attrEntryCleanup(void* object) {
    auto* entry = static_cast<AttrEntry*>(object);
    toolkitBytesFree(&entry->oid);
    cc_reslist_free(&entry->values);
}

const ToolkitObjDestructors attrEntryDestructors = {attrEntryCleanup};

}  // namespace

AttrEntry* attrEntryNew(const uint8_t* oid, uint32_t oidLen, const uint8_t* firstValue,
                        uint32_t firstValueLen, int* code) {
    int status = 0;
    AttrEntry* entry = nullptr;
    if (!oid) {
        status = tkErrValueData;
    } else if (oidLen == 0) {
        status = tkErrValueLength;
    } else if (!(entry = static_cast<AttrEntry*>(toolkitObjAlloc(sizeof(AttrEntry), 0)))) {
        status = tkErrMemory;
    } else {
        entry->head.destructors = &attrEntryDestructors;
        // Must come before any step that can fail, because the clean-up run by a release frees
        // this resource list.
        cc_reslist_init(&entry->values);
        entry->oid.data = static_cast<uint8_t*>(toolkitAllocCopy(oid, oidLen));
        entry->oid.length = entry->oid.data ? oidLen : 0;
        status = entry->oid.data ? 0 : tkErrMemory;
        // A null first value is allowed and gives an entry without values; decodeAttributes
        // creates its entries that way and adds the values afterwards.
        if (!status && firstValue) status = attrEntryAddValue(entry, firstValue, firstValueLen);
        // The shared return below relies on the release setting the handle to null, so that a
        // failure yields null together with the code.
        if (status) toolkitObjRelease(&entry);
    }
    if (code) *code = status;
    return entry;
}

// Stores a copy, which the entry's resource list owns until the entry is cleaned up; the block
// address is therefore not needed here.
int attrEntryAddValue(AttrEntry* entry, const uint8_t* value, uint32_t length) {
    if (!entry || !entry->oid.data) return tkErrInvalidValue;
    if (!value) return tkErrNotPrintable;
    if (length == 0) return tkErrValueBounds;
    void* block = nullptr;
    return mapCryptoError(cc_reslist_alloc_copy(&entry->values, &block, value, length));
}

// The returned pointer refers to the entry's own block and must not be freed or kept beyond the
// entry.
int attrEntryGetValue(const AttrEntry* entry, uint32_t index, const uint8_t** data,
                      uint32_t* length) {
    if (!entry || index >= entry->values.count) return tkErrValuePosition;
    if (!data || !length) return tkErrNullArgument;
    *data = static_cast<const uint8_t*>(entry->values.entries[index].block);
    *length = entry->values.entries[index].size;
    return 0;
}

// ---------------------------------------------------------------- attribute sets

namespace {

// SET OF Attribute.
constexpr auto attributeSetTemplate = concatRows(
    std::to_array<cc_ber_template_entry>({
        {cc_ber_tag_set | cc_ber_of, nullptr, nullptr, 0, "Attributes"},
    }),
    attributeRows());

void attrsCleanup(void* object) {
    auto* attrs = static_cast<AttributesObj*>(object);
    toolkitBytesFree(&attrs->der);
    toolkitObjRelease(&attrs->entries);
}

const ToolkitObjDestructors attrsDestructors = {attrsCleanup};

bool isAttrs(const AttributesObj* attrs) { return attrs && attrs->tag == tkTagAttributes; }

// Decodes a DER attribute set into the (empty) list.
int decodeAttributes(ToolkitList* list, const uint8_t* der, uint32_t length) {
    DerElement set{};
    int status = derRead(&set, der, length);
    if (status) return status;
    // The total has to equal the input length, so bytes after the set are rejected.
    if (set.tag != cc_ber_tag_set || set.total != length) return tkErrBadEncoding;
    const uint8_t* p = set.contents.data;
    uint32_t left = set.contents.length;
    while (left) {
        DerElement attribute{}, type{}, values{};
        if ((status = derRead(&attribute, p, left))) return status;
        if (attribute.tag != cc_ber_tag_sequence) return tkErrBadEncoding;
        const uint8_t* q = attribute.contents.data;
        uint32_t inside = attribute.contents.length;
        if ((status = derRead(&type, q, inside))) return status;
        if (type.tag != cc_ber_tag_oid) return tkErrBadEncoding;
        q += type.total;
        inside -= type.total;
        if ((status = derRead(&values, q, inside))) return status;
        if (values.tag != cc_ber_tag_set || values.total != inside) return tkErrBadEncoding;
        // Each attribute gets its own entry, even when its OID repeats an earlier one.
        AttrEntry* entry = attrEntryNew(type.contents.data, type.contents.length, nullptr, 0, &status);
        if (!entry) return status;
        // The entry joins the list before its values are read, so an error in a later value needs
        // no release here: the caller's clean-up of the list covers it.
        if (listAppend(list, entry) < 0) {
            toolkitObjRelease(&entry);
            return tkErrMemory;
        }
        const uint8_t* v = values.contents.data;
        uint32_t vleft = values.contents.length;
        while (vleft) {
            DerElement value{};
            if ((status = derRead(&value, v, vleft))) return status;
            // Copies from the start of the element, tag and length included, because entries hold
            // complete encodings that encodeAttributes writes back unchanged.
            if ((status = attrEntryAddValue(entry, v, value.total))) return status;
            v += value.total;
            vleft -= value.total;
        }
        p += attribute.total;
        left -= attribute.total;
    }
    return 0;
}

// Encodes the list as a DER SET OF Attribute.
int encodeAttributes(const ToolkitList* list, cc_bytes* out) {
    const uint32_t n = list ? list->count : 0;
    auto* members = static_cast<cc_bytes*>(toolkitAllocZeroed(uint32_t((n ? n : 1) * sizeof(cc_bytes))));
    if (!members) return tkErrMemory;
    int status = 0;
    for (uint32_t i = 0; !status && i < n; ++i) {
        const auto* entry = static_cast<const AttrEntry*>(list->items[i]);
        const uint32_t nv = entry->values.count;
        auto* values = static_cast<cc_bytes*>(toolkitAllocZeroed(uint32_t((nv ? nv : 1) * sizeof(cc_bytes))));
        if (!values) {
            status = tkErrMemory;
            break;
        }
        // These elements only borrow the entry's blocks, so the array is freed below but not the
        // data it points to.
        for (uint32_t v = 0; v < nv; ++v)
            values[v] = {static_cast<uint8_t*>(entry->values.entries[v].block),
                         entry->values.entries[v].size};
        cc_bytes parts[2] = {};
        uint32_t oidSize = 0;
        status = mapCryptoError(cc_ber_encode_tlv_alloc(cc_ber_tag_oid, entry->oid.data,
                                                        entry->oid.length, &parts[0].data, &oidSize));
        parts[0].length = parts[0].data ? oidSize : 0;
        if (!status) status = derConstructed(cc_ber_tag_set, nullptr, values, nv, true, &parts[1]);
        // The flag is false here because the OID must stay ahead of the value set, whereas DER
        // orders the members of the two SET OF levels, which pass true.
        if (!status) status = derConstructed(cc_ber_tag_sequence, nullptr, parts, 2, false, &members[i]);
        cc_mem_free(values);
        cc_mem_free(parts[0].data);
        cc_mem_free(parts[1].data);
    }
    if (!status) status = derConstructed(cc_ber_tag_set, nullptr, members, n, true, out);
    for (uint32_t i = 0; i < n; ++i) cc_mem_free(members[i].data);
    cc_mem_free(members);
    return status;
}

// Decodes a DER set into a fresh list (the object's own when it is empty) and, on success, puts
// list and cache (taken over from *cache) in place of the old ones.
int loadAttributes(AttributesObj* attrs, const uint8_t* der, uint32_t length, cc_bytes* cache) {
    const bool reuse = attrs->entries && attrs->entries->count == 0;
    ToolkitList* list = reuse ? attrs->entries : listNew();
    if (!list) return tkErrMemory;
    // Decoding comes before any change to the old list or cache, so malformed input leaves the
    // object's contents as they were; a reused list was empty and is emptied again.
    const int status = decodeAttributes(list, der, length);
    if (status) {
        if (reuse)
            listEmpty(list, 1);
        else
            toolkitObjRelease(&list);
        return status;
    }
    if (!reuse) toolkitObjRelease(&attrs->entries);
    attrs->entries = list;
    toolkitBytesFree(&attrs->der);
    // Ownership of the buffer moves to the object, and the caller's copy is then reset so that its
    // own free cannot hit the cache.
    attrs->der = *cache;
    *cache = {nullptr, 0};
    attrs->modified = 0;
    return 0;
}

}  // namespace

int attrsNew(AttributesObj** handle) {
    if (!handle) return tkErrNotAttributes;
    auto* attrs = static_cast<AttributesObj*>(toolkitObjAlloc(sizeof(AttributesObj), tkTagAttributes));
    if (!attrs) return tkErrMemory;
    // Set before the list is created, so that the release on failure already runs the proper
    // clean-up.
    attrs->head.destructors = &attrsDestructors;
    attrs->tag = tkTagAttributes;
    attrs->entries = listNew();
    if (!attrs->entries) {
        toolkitObjRelease(&attrs);
        return tkErrMemory;
    }
    *handle = attrs;
    return 0;
}

int attrsRelease(AttributesObj** handle) {
    if (!handle || !isAttrs(*handle)) return tkErrNotAttributes;
    return toolkitObjRelease(handle);
}

int attrsCount(const AttributesObj* attrs, uint32_t* count) {
    if (!isAttrs(attrs)) return tkErrNotAttributes;
    if (!count) return tkErrNullArgument;
    *count = attrs->entries ? attrs->entries->count : 0;
    return 0;
}

// The output points into the object's cache, so it must not be freed and becomes invalid when the
// attributes are set again, cleared or released.
int attrsGetDER(AttributesObj* attrs, const uint8_t** data, uint32_t* length) {
    if (!isAttrs(attrs)) return tkErrNotAttributes;
    if (!data || !length) return tkErrNullArgument;
    const int status = derRefreshCache(&attrs->der, &attrs->modified,
                                       static_cast<const ToolkitList*>(attrs->entries), encodeAttributes);
    if (status) return status;
    *data = attrs->der.data;
    *length = attrs->der.length;
    return 0;
}

// Gives the members without the outer SET header, still inside the cache: for an encoding that
// starts 31 09, the result is the 9 bytes after those two.
int attrsGetContents(AttributesObj* attrs, cc_bytes* contents) {
    if (!isAttrs(attrs)) return tkErrNotAttributes;
    if (!contents) return tkErrNullArgument;
    const uint8_t* der = nullptr;
    uint32_t length = 0;
    int status = attrsGetDER(attrs, &der, &length);
    if (status) return status;
    DerElement set{};
    if ((status = derRead(&set, der, length))) return status;
    *contents = set.contents;
    return 0;
}

int attrsSetBER(AttributesObj* attrs, const uint8_t* ber, uint32_t length) {
    if (!isAttrs(attrs)) return tkErrNotAttributes;
    if (!ber) return tkErrInputMissing;
    if (length == 0) return tkErrTruncated;
    cc_bytes der{};
    int status = derNormalise(attributeSetTemplate.data(), ber, length, &der);
    if (status) return status;
    status = loadAttributes(attrs, der.data, der.length, &der);
    // After success the buffer has moved into the object and this holds null; after a failure it
    // frees the normalised copy.
    toolkitBytesFree(&der);
    return status;
}

// Skips normalisation, so the input must already be DER; a copy of exactly these bytes becomes the
// cache.
int attrsSetDER(AttributesObj* attrs, const cc_bytes* der) {
    if (!isAttrs(attrs)) return tkErrNotAttributes;
    if (!der || !der->data) return tkErrInputMissing;
    if (der->length == 0) return tkErrTruncated;
    cc_bytes cache{static_cast<uint8_t*>(toolkitAllocCopy(der->data, der->length)), der->length};
    if (!cache.data) return tkErrMemory;
    const int status = loadAttributes(attrs, der->data, der->length, &cache);
    toolkitBytesFree(&cache);
    return status;
}

// The counterpart of attrsGetContents: puts the SET header back and goes through the BER route, so
// the members need not be in DER form.
int attrsSetFromContents(AttributesObj* attrs, const cc_bytes* contents) {
    if (!isAttrs(attrs)) return tkErrNotAttributes;
    if (!contents) return tkErrInputMissing;
    cc_bytes wrapped{};
    int status = derConstructed(cc_ber_tag_set, nullptr, contents, 1, false, &wrapped);
    if (status) return status;
    status = attrsSetBER(attrs, wrapped.data, wrapped.length);
    toolkitBytesFree(&wrapped);
    return status;
}

// Keeps the emptied list object, which the next loadAttributes reuses instead of allocating one.
int attrsClear(AttributesObj* attrs) {
    if (!isAttrs(attrs)) return tkErrNotAttributes;
    listEmpty(attrs->entries, 1);
    toolkitBytesFree(&attrs->der);
    attrs->modified = 0;
    return 0;
}
