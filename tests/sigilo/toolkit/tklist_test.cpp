// Plain lists, value holders and list objects, attribute entries and attribute sets; allocation
// failure injected on the list and attribute paths.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/tklist.h"
#include "tests/cryptocore/alloc_failure.h"
#include "tests/cryptocore/ber_test_support.h"

namespace {

using cctest::bytes;
using cctest::from_hex;
using cctest::to_hex;

// The header sits first so that an Item pointer can be handed to the toolkit as a plain object.
// `released` points at a vector owned by the test, which must outlive the item because cleanup
// writes to it.
struct Item {
    ToolkitObjHeader head;
    int id;
    std::vector<int>* released;
};

// Appends the id to the test's log, so the tests can compare both how many items were released and
// in what order.
void itemCleanup(void* object) {
    auto* item = static_cast<Item*>(object);
    item->released->push_back(item->id);
}
const ToolkitObjDestructors itemDestructors = {itemCleanup};

// The destructors are set here, before a list sees the item; without them a release would leave no
// entry in `released` and the counts in the tests would fall short.
Item* newItem(int id, std::vector<int>* released) {
    auto* item = static_cast<Item*>(toolkitObjAlloc(sizeof(Item), 0));
    item->head.destructors = &itemDestructors;
    item->id = id;
    item->released = released;
    return item;
}

// Reads the ids in list order through listGet. The cast holds only for lists filled by newItem.
std::vector<int> ids(const ToolkitList* list) {
    std::vector<int> out;
    for (uint32_t i = 0; i < list->count; ++i) out.push_back(static_cast<Item*>(listGet(list, i))->id);
    return out;
}

TEST(ToolkitList, GrowsInMultiplesOfEightAndInsertsWhereAsked) {
    std::vector<int> released;
    ToolkitList* list = listNew();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(listGet(list, 0), nullptr);  // no array yet
    // listAppend returns the index the item landed at, so the first eight appends give 0 to 7.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(listAppend(list, newItem(i, &released)), i);
    EXPECT_EQ(list->capacity, 8u);
    // The ninth item no longer fits in eight slots, so the capacity goes from 8 to 16.
    EXPECT_EQ(listAppend(list, newItem(8, &released)), 8);
    EXPECT_EQ(list->capacity, 16u);
    EXPECT_EQ(listInsert(list, newItem(100, &released), 0), 0);
    // Position 5 counts in the list already shifted by the insert at 0: 100, 0, 1, 2, 3 come
    // before it, so 101 lands between ids 3 and 4.
    EXPECT_EQ(listInsert(list, newItem(101, &released), 5), 5);
    EXPECT_EQ(ids(list), (std::vector<int>{100, 0, 1, 2, 3, 101, 4, 5, 6, 7, 8}));
    EXPECT_EQ(listGet(list, 11), nullptr);

    // listRemove hands the item back without releasing it, so the test owns 101 until it releases
    // it below. Ten items stay, which makes index 10 the first one out of range.
    void* removed = listRemove(list, 5);
    EXPECT_EQ(static_cast<Item*>(removed)->id, 101);
    EXPECT_EQ(listRemove(list, 10), nullptr);
    toolkitObjRelease(&removed);
    // Unlike listRemove, this releases the item too, so 100 follows 101 in the log.
    listRemoveRelease(list, 0);
    EXPECT_EQ(released, (std::vector<int>{101, 100}));
    EXPECT_EQ(ids(list), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

    // Emptying without release drops the list's pointers, so they are copied first; otherwise the
    // nine items left could no longer be released.
    std::vector<void*> kept(list->items, list->items + list->count);
    listEmpty(list, 0);  // not released: the slots are only cleared
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->items[0], nullptr);
    EXPECT_EQ(released.size(), 2u);
    EXPECT_NE(list->items, nullptr);
    toolkitObjRelease(&list);
    for (void* item : kept) toolkitObjRelease(&item);
    // The two ids logged earlier plus the nine kept items give 11. Releasing the emptied list
    // added none.
    EXPECT_EQ(released.size(), 11u);
}

// Appending n items reallocates the array a logarithmic number of times (doubling from 8), so a
// decoder that appends one item per element read stays linear.
TEST(ToolkitList, GrowsGeometrically) {
    std::vector<int> released;
    ToolkitList* list = listNew();
    std::vector<Item*> items;
    // The items are made before the counter is armed, so that the allocations counted below come
    // from the growing array and not from the items.
    for (int i = 0; i < 5000; ++i) items.push_back(newItem(i, &released));
    const struct {
        uint32_t count, capacity;
    } steps[] = {{17, 32}, {33, 64}, {100, 128}, {1000, 1024}, {5000, 8192}};
    uint32_t appended = 0;
    // An argument of 0 makes no allocation fail; it only starts the count afresh.
    cc_mem_fail_nth(0);
    for (const auto& step : steps) {
        // `appended` carries on from one step to the next, so each step adds only the difference:
        // 17 items, then 16 more to reach 33.
        for (; appended < step.count; ++appended) ASSERT_EQ(listAppend(list, items[appended]), int32_t(appended));
        EXPECT_EQ(list->capacity, step.capacity) << step.count;
        EXPECT_EQ(list->capacity % tkListGrowStep, 0u);
    }
    // Doubling from 8 to 8192 takes 11 arrays (8 times 2 to the power 10). Growing by eight slots
    // at a time would need 625 for 5000 items.
    EXPECT_EQ(cc_mem_allocations_since_armed(), 11u);  // 8, 16, ..., 8192
    EXPECT_EQ(ids(list).back(), 4999);
    toolkitObjRelease(&list);
    EXPECT_EQ(released.size(), 5000u);
}

TEST(ToolkitList, InsertBeyondTheCountAppendsAndReleaseFreesItems) {
    std::vector<int> released;
    ToolkitList* list = listNew();
    for (int i = 0; i < 3; ++i) listAppend(list, newItem(i, &released));
    // A position past the end is not an error: 100 is cut down to the count, and the return value
    // 3 tells where the item really went.
    EXPECT_EQ(listInsert(list, newItem(9, &released), 100), 3);
    EXPECT_EQ(ids(list), (std::vector<int>{0, 1, 2, 9}));
    toolkitObjRelease(&list);
    // Releasing the list releases its items from first to last.
    EXPECT_EQ(released, (std::vector<int>{0, 1, 2, 9}));
}

TEST(ToolkitList, GrowthFailureLeavesTheListWhole) {
    std::vector<int> released;
    ToolkitList* list = listNew();
    for (int i = 0; i < 8; ++i) listAppend(list, newItem(i, &released));
    // Made before the failure is armed, so that the allocation that fails is the one for the
    // larger array.
    Item* extra = newItem(8, &released);
    cc_mem_fail_nth(1);
    // Eight items fill the eight slots, so this append has to allocate. The old array must stay in
    // use until the new one exists, or the ids checked next would be lost.
    EXPECT_EQ(listAppend(list, extra), tkListNoMemory);
    cc_mem_fail_nth(0);
    EXPECT_EQ(ids(list), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(list->capacity, 8u);
    // A failed append does not take the item over; the caller still owns it and has to release it.
    toolkitObjRelease(&extra);
    toolkitObjRelease(&list);
}

// Borrows the vector's bytes without copying, so the vector must outlive the view. The const_cast
// is there because cc_bytes holds a plain pointer.
cc_bytes view(const bytes& b) { return {const_cast<uint8_t*>(b.data()), uint32_t(b.size())}; }

// Returns "?" when the index or list is refused, which cannot be mistaken for hex or for the empty
// string of a zero-length value. The cast holds only for lists of byte strings.
std::string valueHex(const ListObj* list, uint32_t i) {
    void* v = nullptr;
    if (listObjGet(list, i, &v)) return "?";
    return to_hex(*static_cast<cc_bytes*>(v));
}

TEST(ListObject, BytesAreCopiedInAndUniqueAddsOnce) {
    ListObj* list = nullptr;
    ASSERT_EQ(listObjNew(&list), 0);
    const bytes a = from_hex("0401aa"), b = from_hex("0401bb");
    uint32_t index = 99;
    EXPECT_EQ(listObjAddBytes(list, nullptr, &index), tkErrInputMissing);
    cc_bytes va = view(a);
    EXPECT_EQ(listObjAddBytes(list, &va, &index), 0);
    EXPECT_EQ(index, 0u);
    // A null pointer with length 0 inside a cc_bytes is an empty value and takes index 1; only a
    // null cc_bytes pointer counts as missing input.
    cc_bytes empty{nullptr, 0};
    EXPECT_EQ(listObjAddBytes(list, &empty, &index), 0);
    EXPECT_EQ(index, 1u);
    cc_bytes vb = view(b);
    EXPECT_EQ(listObjAddBytesUnique(list, &vb, &index), 0);
    EXPECT_EQ(index, 2u);
    // Adding a value that is already there succeeds without adding it, so a caller cannot tell
    // from the status whether the list grew.
    EXPECT_EQ(listObjAddBytesUnique(list, &vb, &index), 0);
    EXPECT_EQ(listObjAddBytesUnique(list, &va, nullptr), 0);
    // The unique add reports a null input with a different code from listObjAddBytes, which gives
    // tkErrInputMissing.
    EXPECT_EQ(listObjAddBytesUnique(list, nullptr, nullptr), tkErrNullArgument);
    uint32_t count = 0;
    EXPECT_EQ(listObjCount(list, &count), 0);
    // Five adds succeeded, but two were repeats, leaving 0401aa, the empty value and 0401bb.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(valueHex(list, 0), "0401aa");
    EXPECT_EQ(valueHex(list, 1), "");
    EXPECT_EQ(valueHex(list, 2), "0401bb");
    void* v = nullptr;
    EXPECT_EQ(listObjGet(list, 3, &v), tkErrIndex);

    EXPECT_EQ(listObjClear(list), 0);
    EXPECT_EQ(listObjCount(list, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(listObjRelease(&list), 0);
    EXPECT_EQ(list, nullptr);
}

TEST(ListObject, EveryOperationChecksTheKind) {
    ListObj* none = nullptr;
    AttributesObj* attrs = nullptr;
    ASSERT_EQ(attrsNew(&attrs), 0);
    // A real toolkit object of another kind, so the refusal has to come from looking at the
    // object's kind and not just from a null check.
    auto* foreign = reinterpret_cast<ListObj*>(attrs);  // a different kind of object
    uint32_t n = 0;
    void* v = nullptr;
    cc_bytes b{};
    for (ListObj* l : {none, foreign}) {
        EXPECT_EQ(listObjCount(l, &n), tkErrNotList);
        EXPECT_EQ(listObjGet(l, 0, &v), tkErrNotList);
        EXPECT_EQ(listObjClear(l), tkErrNotList);
        EXPECT_EQ(listObjAddBytes(l, &b, &n), tkErrNotList);
        EXPECT_EQ(listObjAddBytesUnique(l, &b, &n), tkErrNotList);
        // `b` lives on the stack, so the kind must be checked before the value is taken over:
        // freeing it on this refusal would be invalid.
        EXPECT_EQ(listObjAdoptValue(l, &b, &n, &byteStringHandlers), tkErrNotList);
    }
    // The refused release leaves the attributes object alive, which is why it can still be
    // released properly at the end.
    EXPECT_EQ(listObjRelease(&foreign), tkErrNotList);
    EXPECT_EQ(listObjRelease(&none), tkErrNotList);
    EXPECT_EQ(listObjNew(nullptr), tkErrNotList);
    attrsRelease(&attrs);
}

// Returns a code that the list does not produce itself in this test and leaves the output alone,
// to show that a copier's own status reaches the caller.
int failingCopy(void**, const void*) { return 1810; }
// Shared by every use of countingFree, so a test sets it to 0 before counting.
int freed = 0;
void countingFree(void* value) {
    ++freed;
    cc_mem_free(value);
}
// Ignores its source and leaves the four bytes unset; the tests look at pointers and counts only.
// It allocates with cc_mem_alloc so that countingFree can release the result.
int plainCopy(void** out, const void*) {
    *out = cc_mem_alloc(4);
    return *out ? 0 : tkErrMemory;
}

TEST(ListObject, HandlersAreRequiredAndTheirFailuresPassThrough) {
    ListObj* list = nullptr;
    ASSERT_EQ(listObjNew(&list), 0);
    int input = 0;
    const ValueHandlers noFree{plainCopy, nullptr};
    const ValueHandlers failing{failingCopy, countingFree};
    EXPECT_EQ(listObjAddValue(list, &input, nullptr, nullptr), tkErrHandlersMissing);
    // A copier alone is not enough: the list would have no way to free the copy later, so the call
    // is refused up front.
    EXPECT_EQ(listObjAddValue(list, &input, nullptr, &noFree), tkErrHandlersMissing);
    EXPECT_EQ(listObjAddValue(list, &input, nullptr, &failing), 1810);
    uint32_t count = 9;
    listObjCount(list, &count);
    EXPECT_EQ(count, 0u);

    // Adopting keeps the given value; a null value adds nothing.
    const ValueHandlers counting{plainCopy, countingFree};
    freed = 0;
    // Success here does not mean that something was stored; the next adoption still gets index 0.
    EXPECT_EQ(listObjAdoptValue(list, nullptr, nullptr, &counting), 0);
    void* value = cc_mem_alloc(4);
    uint32_t index = 9;
    EXPECT_EQ(listObjAdoptValue(list, value, &index, &counting), 0);
    EXPECT_EQ(index, 0u);
    void* got = nullptr;
    EXPECT_EQ(listObjGet(list, 0, &got), 0);
    // The same pointer comes back, so plainCopy was not used: adopting moves ownership instead of
    // copying.
    EXPECT_EQ(got, value);
    // When the holder cannot be made the adopted value is freed.
    void* second = cc_mem_alloc(4);
    // Armed after `second` is allocated, so the first allocation inside the adopting call is the
    // one that fails.
    cc_mem_fail_nth(1);
    EXPECT_EQ(listObjAdoptValue(list, second, nullptr, &counting), tkErrMemory);
    cc_mem_fail_nth(0);
    // Ownership passes even when the call fails, so the caller must not free `second` again.
    EXPECT_EQ(freed, 1);
    listObjRelease(&list);
    // The one value still held is freed with the list, bringing the count from 1 to 2.
    EXPECT_EQ(freed, 2);
}

TEST(ListObject, EveryAllocationFailureIsReportedAndLeaksNothing) {
    const bytes a = from_hex("0401aa");
    cctest::for_every_allocation(
        [&] {
            ListObj* list = nullptr;
            int status = listObjNew(&list);
            cc_bytes va = view(a);
            // The ten one-byte values differ, so the unique add skips none; with the three-byte
            // value added afterwards the count must be 11.
            for (int i = 0; !status && i < 10; ++i) {
                const bytes item = {uint8_t(i)};
                cc_bytes vi = view(item);
                status = listObjAddBytesUnique(list, &vi, nullptr);
            }
            if (!status) status = listObjAddBytes(list, &va, nullptr);
            uint32_t count = 0;
            // The list is still null when its own creation was the allocation that failed.
            if (list) listObjCount(list, &count);
            if (!status && count != 11) status = -1;
            listObjRelease(&list);
            return status;
        },
        {tkErrMemory});
}

// ---- attribute entries and sets

TEST(AttrEntry, CodesAndValues) {
    const bytes oid = from_hex("2a864886f70d01090e");
    int code = 0;
    // The entry is the return value, so the reason for a null result comes through `code`: one
    // code for a null OID, another for a zero length.
    EXPECT_EQ(attrEntryNew(nullptr, 9, nullptr, 0, &code), nullptr);
    EXPECT_EQ(code, tkErrValueData);
    EXPECT_EQ(attrEntryNew(oid.data(), 0, nullptr, 0, &code), nullptr);
    EXPECT_EQ(code, tkErrValueLength);
    const bytes v = from_hex("0c0161");
    AttrEntry* entry = attrEntryNew(oid.data(), uint32_t(oid.size()), v.data(), uint32_t(v.size()), &code);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(code, 0);
    // Null data is reported as tkErrNotPrintable, although no characters are looked at here.
    EXPECT_EQ(attrEntryAddValue(entry, nullptr, 3), tkErrNotPrintable);
    EXPECT_EQ(attrEntryAddValue(entry, v.data(), 0), tkErrValueBounds);
    // Two bytes of the three are stored as given. 0c 01 announces one content byte that is absent,
    // so the entry does not parse its values.
    EXPECT_EQ(attrEntryAddValue(entry, v.data(), 2), 0);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(attrEntryGetValue(entry, 0, &data, &length), 0);
    EXPECT_EQ(to_hex(data, length), "0c0161");
    EXPECT_EQ(attrEntryGetValue(entry, 1, &data, &length), 0);
    EXPECT_EQ(to_hex(data, length), "0c01");
    EXPECT_EQ(attrEntryGetValue(entry, 2, &data, &length), tkErrValuePosition);
    toolkitObjRelease(&entry);
}

// Gives "error" when the call fails, which no hex string can equal. The bytes are turned into a
// string at once, since the pointer belongs to the object and is not freed here.
std::string der(AttributesObj* attrs, int* status = nullptr) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    const int s = attrsGetDER(attrs, &data, &length);
    if (status) *status = s;
    return s ? "error" : to_hex(data, length);
}

// The decoded input is gone when this returns, so later reads of the object also show that it does
// not point into the caller's buffer.
int setBER(AttributesObj* attrs, const std::string& hex) {
    const bytes in = from_hex(hex);
    return attrsSetBER(attrs, in.data(), uint32_t(in.size()));
}

// challengePassword (1.2.840.113549.1.9.7) and extensionRequest (1.2.840.113549.1.9.14).
const std::string challenge = "301406092a864886f70d010907318106130470617373";
// The same attribute with the shortest lengths: the value set's 31 81 06 becomes 31 06, one byte
// less, so the outer length drops from 0x14 to 0x13.
const std::string challengeDER = "301306092a864886f70d0109073106130470617373";

TEST(AttributesObject, LoadAndWriteBack) {
    AttributesObj* attrs = nullptr;
    ASSERT_EQ(attrsNew(&attrs), 0);
    uint32_t count = 9;
    EXPECT_EQ(setBER(attrs, "3100"), 0);
    EXPECT_EQ(attrsCount(attrs, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(der(attrs), "3100");

    // Two attributes in reverse DER order, each with two values in reverse order, come back sorted.
    const std::string pwd = "301306092a864886f70d0109073106130162130161";
    // Its values are an empty SEQUENCE and a NULL, out of order on purpose: 05 00 must come before
    // 30 00 in the sorted form.
    const std::string ext = "301106092a864886f70d01090e310430000500";
    EXPECT_EQ(setBER(attrs, "3128" + pwd + ext), 0);
    EXPECT_EQ(attrsCount(attrs, &count), 0);
    EXPECT_EQ(count, 2u);
    // The shorter extensionRequest attribute (30 11 ...) sorts before challengePassword (30 13 ...).
    const std::string sorted = "301106092a864886f70d01090e310405003000"
                               "301306092a864886f70d0109073106130161130162";
    // Sorting only moves bytes, so the length stays 0x28: 19 bytes for the first attribute and 21
    // for the second.
    EXPECT_EQ(der(attrs), "3128" + sorted);

    cc_bytes contents{};
    // The contents are the encoding without the outer 31 28, that is the 40 bytes of the two
    // attributes.
    EXPECT_EQ(attrsGetContents(attrs, &contents), 0);
    EXPECT_EQ(to_hex(contents), sorted);

    // Indefinite lengths and an empty value set are accepted; the cache is the DER copy.
    EXPECT_EQ(setBER(attrs, "3180" "3080" "06092a864886f70d010907" "3100" "0000" "0000"), 0);
    // The OID element takes 11 bytes and the empty set 2, giving 30 0d; with that header the outer
    // SET holds 15 bytes, hence 31 0f.
    EXPECT_EQ(der(attrs), "310f300d06092a864886f70d0109073100");
    attrsRelease(&attrs);
}

TEST(AttributesObject, RefusedInputLeavesTheObjectAsItWas) {
    AttributesObj* attrs = nullptr;
    ASSERT_EQ(attrsNew(&attrs), 0);
    ASSERT_EQ(setBER(attrs, "3115" + challengeDER), 0);
    // Each row breaks one rule of the structure. The last one claims 0xffffffff bytes: adding its
    // 6 header bytes in 32 bits would wrap to 5, so a bounds check done by plain addition could
    // accept it.
    const struct {
        const char* hex;
        int code;
    } table[] = {
        {"31", tkErrBadEncoding},
        {"3105300306012a", tkErrBadEncoding},        // no value set
        {"31083006060100310102", tkErrBadEncoding},  // value set runs past its attribute
        {"3003020101", tkErrBadEncoding},            // not a SET
        {"310530030401aa", tkErrBadEncoding},        // type is not an OID
        {"3184ffffffff", tkErrBadEncoding},
    };
    for (const auto& row : table) {
        // The rows share one object, so a refused load that changed it would show up in the count
        // and the encoding checked right after.
        EXPECT_EQ(setBER(attrs, row.hex), row.code) << row.hex;
        uint32_t count = 0;
        attrsCount(attrs, &count);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(der(attrs), "3115" + challengeDER);
    }
    // Three kinds of absent input are told apart from bad encoding: a null pointer gives
    // tkErrInputMissing, while a valid pointer with length 0 gives tkErrTruncated.
    EXPECT_EQ(attrsSetBER(attrs, nullptr, 4), tkErrInputMissing);
    const uint8_t some = 0x31;
    EXPECT_EQ(attrsSetBER(attrs, &some, 0), tkErrTruncated);
    cc_bytes none{nullptr, 3};
    EXPECT_EQ(attrsSetDER(attrs, &none), tkErrInputMissing);
    EXPECT_EQ(der(attrs), "3115" + challengeDER);
    attrsRelease(&attrs);
}

TEST(AttributesObject, SetDERKeepsTheInputAndContentsAreWrapped) {
    AttributesObj* attrs = nullptr;
    ASSERT_EQ(attrsNew(&attrs), 0);
    const bytes in = from_hex("3115" + challengeDER);
    cc_bytes v = view(in);
    EXPECT_EQ(attrsSetDER(attrs, &v), 0);
    // The object keeps its own copy, so the caller's buffer may go away after the call.
    EXPECT_NE(attrs->der.data, in.data());
    EXPECT_EQ(der(attrs), "3115" + challengeDER);

    const bytes contents = from_hex(challenge);  // BER inside (a non-minimal value set)
    cc_bytes c = view(contents);
    // The 22 bytes of contents are wrapped in a SET and normalised; the shorter value set length
    // leaves 21 bytes, hence 31 15.
    EXPECT_EQ(attrsSetFromContents(attrs, &c), 0);
    EXPECT_EQ(der(attrs), "3115" + challengeDER);

    EXPECT_EQ(attrsClear(attrs), 0);
    uint32_t count = 9;
    attrsCount(attrs, &count);
    EXPECT_EQ(count, 0u);
    // A cleared set still encodes, as the empty SET, rather than giving an error.
    EXPECT_EQ(der(attrs), "3100");
    attrsRelease(&attrs);
}

TEST(AttributesObject, EveryOperationChecksTheKind) {
    ListObj* list = nullptr;
    ASSERT_EQ(listObjNew(&list), 0);
    auto* foreign = reinterpret_cast<AttributesObj*>(list);
    for (AttributesObj* a : {static_cast<AttributesObj*>(nullptr), foreign}) {
        uint32_t n = 0;
        const uint8_t* d = nullptr;
        // The inputs are null or empty as well, so the expected code shows that the object's kind
        // is checked before its arguments.
        cc_bytes b{};
        EXPECT_EQ(attrsCount(a, &n), tkErrNotAttributes);
        EXPECT_EQ(attrsGetDER(a, &d, &n), tkErrNotAttributes);
        EXPECT_EQ(attrsGetContents(a, &b), tkErrNotAttributes);
        EXPECT_EQ(attrsSetBER(a, d, 0), tkErrNotAttributes);
        EXPECT_EQ(attrsSetDER(a, &b), tkErrNotAttributes);
        EXPECT_EQ(attrsSetFromContents(a, &b), tkErrNotAttributes);
        EXPECT_EQ(attrsClear(a), tkErrNotAttributes);
    }
    EXPECT_EQ(attrsRelease(&foreign), tkErrNotAttributes);
    EXPECT_EQ(attrsNew(nullptr), tkErrNotAttributes);
    listObjRelease(&list);
}

// Request attributes made by certtool, read as asn1crypto reads them (attr_peer.py).
TEST(AttributesObject, CertificationRequestAttributesFromAPeer) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    const std::string script = std::string(root ? root : ".") + "/tests/sigilo/toolkit/attr_peer.py";
    std::istringstream lines(tokencode_test::run_python(script, ""));
    int requests = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string label, contents;
        words >> label >> contents;
        // The script prints "-" for empty contents, because a blank field would vanish when the
        // line is split into words.
        if (contents == "-") contents.clear();
        ++requests;
        AttributesObj* attrs = nullptr;
        ASSERT_EQ(attrsNew(&attrs), 0);
        const bytes in = from_hex(contents);
        cc_bytes c = view(in);
        ASSERT_EQ(attrsSetFromContents(attrs, &c), 0) << label;
        uint32_t index = 0;
        // Each word is an OID, "=" and its values joined by commas. `index` ends as the number of
        // words, so the count check after the loop catches entries the peer did not list.
        for (std::string word; words >> word; ++index) {
            const auto* entry = static_cast<const AttrEntry*>(listGet(attrs->entries, index));
            // listGet returns null past the end, so an entry missing from the object stops the
            // test here instead of being dereferenced.
            ASSERT_NE(entry, nullptr) << label;
            EXPECT_EQ(to_hex(entry->oid), word.substr(0, word.find('='))) << label;
            std::string values;
            for (uint32_t v = 0; v < entry->values.count; ++v) {
                const uint8_t* data = nullptr;
                uint32_t length = 0;
                ASSERT_EQ(attrEntryGetValue(entry, v, &data, &length), 0);
                values += (v ? "," : "") + to_hex(data, length);
            }
            EXPECT_EQ(values, word.substr(word.find('=') + 1)) << label;
        }
        uint32_t count = 0;
        attrsCount(attrs, &count);
        EXPECT_EQ(count, index) << label;
        // Written back byte for byte, as the SET its contents were and from the entries.
        const size_t n = in.size();
        // Builds the SET header with the shortest length form, as DER requires: 100 bytes give 31
        // 64, 200 give 31 81 c8 and 300 give 31 82 01 2c. It serves contents up to 65535 bytes.
        const bytes header = n < 0x80    ? bytes{0x31, uint8_t(n)}
                             : n < 0x100 ? bytes{0x31, 0x81, uint8_t(n)}
                                         : bytes{0x31, 0x82, uint8_t(n >> 8), uint8_t(n)};
        const std::string set = to_hex(header) + contents;
        EXPECT_EQ(der(attrs), set) << label;
        // Marks the cached encoding as stale, so the second comparison tests the bytes written
        // from the entries and not the stored copy.
        attrs->modified = 1;
        EXPECT_EQ(der(attrs), set) << label;
        cc_bytes inner{};
        EXPECT_EQ(attrsGetContents(attrs, &inner), 0);
        EXPECT_EQ(to_hex(inner), contents);
        attrsRelease(&attrs);
    }
    // Without this check the test would pass with no cases at all if the script printed nothing.
    EXPECT_EQ(requests, 3);
}

TEST(AttributesObject, EveryAllocationFailureIsReportedAndLeavesTheObjectWhole) {
    const std::string two = "3128301106092a864886f70d01090e310405003000"
                            "301306092a864886f70d0109073106130161130162";
    cctest::for_every_allocation(
        [&] {
            AttributesObj* attrs = nullptr;
            int status = attrsNew(&attrs);
            // Drops the definite header 31 28 and wraps the same attributes in an
            // indefinite-length SET, so the load has to normalise before it can store.
            if (!status) status = setBER(attrs, "3180" + two.substr(4) + "0000");
            if (!status) {
                attrs->modified = 1;  // force a re-encoding
                std::string out = der(attrs, &status);
                // -1 marks wrong output and -2 a damaged object; neither equals tkErrMemory, so
                // they cannot pass for an injected failure.
                if (!status && out != two) status = -1;
            }
            if (status && attrs) {
                // A failed load leaves the object as it was: empty and encodable.
                int s2 = 0;
                const std::string out = der(attrs, &s2);
                // Both results are valid after a failure: 3100 when the load failed, and the two
                // attributes when the load worked but the re-encoding did not. Anything else would
                // be a half-loaded object.
                if (s2 == 0 && out != "3100" && out != two) status = -2;
            }
            attrsRelease(&attrs);
            return status;
        },
        {tkErrMemory});
}

}  // namespace
