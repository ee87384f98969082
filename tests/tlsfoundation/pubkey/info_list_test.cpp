// Parameter lists: adding, replacing, finding, removing, compaction, wiping, and memory running out.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/mem/mem.h"
#include "common/pubkey/alg_ctx.h"
#include "common/pubkey/info_list.h"
#include "tests/tlsfoundation/runtime/test_support.h"

namespace {

// Memory hooks that remember whether the blocks named by the test held only zeros when freed.
class WipeWatch {
public:
    // Only the free hook is replaced. The hook is a static function with no context argument, so
    // self_ must be set before it is installed, and only one WipeWatch may be alive at a time.
    WipeWatch() {
        self_ = this;
        MEM_set_hooks(nullptr, nullptr, &free_hook);
    }
    // The hook comes out before self_ is cleared, because free_hook uses self_ without a null
    // check.
    ~WipeWatch() {
        MEM_set_hooks(nullptr, nullptr, nullptr);
        self_ = nullptr;
    }
    // Register a block while it is still allocated. The size is the number of leading bytes the
    // hook will read; registering the same address again replaces it.
    void watch(const void* block, size_t size) { watched_[block] = size; }
    int freed_dirty() const { return dirty_; }
    int freed_watched() const { return freed_; }

private:
    static void free_hook(void* p) {
        // The lookup is by exact start address, so an address inside a block never matches. Blocks
        // that were not registered are just released.
        auto it = self_->watched_.find(p);
        if (it != self_->watched_.end()) {
            ++self_->freed_;
            const auto* bytes = static_cast<const uint8_t*>(p);
            // The bytes are read before the block is released below. The break makes a block count
            // as dirty once, however many bytes are left in it.
            for (size_t i = 0; i < it->second; ++i)
                if (bytes[i]) {
                    ++self_->dirty_;
                    break;
                }
            // The allocator may hand the same address out again, so a stale entry would count an
            // unrelated block later.
            self_->watched_.erase(it);
        }
        std::free(p);
    }
    static inline WipeWatch* self_ = nullptr;
    std::map<const void*, size_t> watched_;
    int dirty_ = 0;
    int freed_ = 0;
};

// Writes the pairs in list order, as in "20,1;20,2;", so one string comparison checks both
// membership and order. Lengths and data are not covered.
std::string subtypes(const INFO_LIST* list) {
    std::string s;
    for (int32_t i = 0; i < list->count; ++i)
        s += std::to_string(list->items[i]->type) + "," + std::to_string(list->items[i]->subtype) + ";";
    return s;
}

TEST(InfoList, SettingAPairTwiceKeepsBothUnlessReplacing) {
    INFO_LIST* list = INFO_LIST_new();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->flags, INFO_LIST_ALLOCATED);
    ASSERT_EQ(INFO_LIST_set(list, 16, 16, 0, "\x01\x02", 2, INFO_ADD_COPY_DATA), 0);
    ASSERT_EQ(INFO_LIST_set(list, 16, 16, 0, "\x03", 1, INFO_ADD_COPY_DATA), 0);
    EXPECT_EQ(list->count, 2);
    INFO_ITEM* found = nullptr;
    ASSERT_EQ(INFO_LIST_find(list, 16, 16, nullptr, &found, 0), 0);
    EXPECT_EQ(found->length, 2);  // the first
    // Replacing removes just the first match: lengths 2, 1 become 1, 3.
    ASSERT_EQ(INFO_LIST_set(list, 16, 16, 0, "\x04\x05\x06", 3, INFO_ADD_COPY_DATA | INFO_ADD_REPLACE), 0);
    EXPECT_EQ(list->count, 2);  // one of the two removed, the new one at the end
    ASSERT_EQ(INFO_LIST_find(list, 16, 16, nullptr, &found, 0), 0);
    EXPECT_EQ(found->length, 1);
    // The position is read as the index to start from and written as the index after the match:
    // starting at 1 finds index 1 and leaves 2.
    int32_t position = 1;
    ASSERT_EQ(INFO_LIST_find(list, 16, 16, &position, &found, 0), 0);
    EXPECT_EQ(found->length, 3);
    EXPECT_EQ(position, 2);
    INFO_LIST_free(list);
}

TEST(InfoList, EnumerationAndSearchesFromAPosition) {
    INFO_LIST* list = INFO_LIST_new();
    const int32_t pairs[][2] = {{16, 16}, {16, 17}, {1, 2}, {20, 5}, {16, 18}};
    // With null data the length field carries the number itself, here the same as the subtype.
    for (const auto& p : pairs) ASSERT_EQ(INFO_LIST_set(list, p[0], p[1], 0, nullptr, p[1], 0), 0);
    // Enumeration: type 0 and subtype 0 give every item in order, then not found.
    int32_t position = 0;
    INFO_ITEM* item = nullptr;
    std::string seen;
    // Each hit moves position past the item found, which is what ends the loop. The final miss
    // also sets item to null.
    while (INFO_LIST_find(list, 0, 0, &position, &item, 0) == 0)
        seen += std::to_string(item->type) + "," + std::to_string(item->subtype) + ";";
    EXPECT_EQ(seen, subtypes(list));
    EXPECT_EQ(item, nullptr);
    // Half a pair finds nothing.
    EXPECT_EQ(INFO_LIST_find(list, 0, 16, nullptr, &item, 0), 1);
    // Zero works as a wildcard only when type and subtype are both zero.
    EXPECT_EQ(INFO_LIST_find(list, 16, 0, nullptr, &item, 0), 1);
    // From the middle: an earlier item is found only when the search may wrap.
    position = 3;
    EXPECT_EQ(INFO_LIST_find(list, 16, 17, &position, &item, 0), 1);
    position = 3;
    // The pair is at index 1, behind the start at 3, so only a wrapped search reaches it; position
    // becomes 1 + 1 = 2.
    ASSERT_EQ(INFO_LIST_find(list, 16, 17, &position, &item, INFO_FIND_WRAP), 0);
    EXPECT_EQ(position, 2);
    // A start past the count is lowered to the last item.
    position = 99;
    // With five items, 99 is lowered to index 4, which holds 16,18.
    ASSERT_EQ(INFO_LIST_find(list, 16, 18, &position, &item, 0), 0);
    EXPECT_EQ(position, 5);
    // A start equal to the count must not be lowered as 99 was, or the enumeration loop above
    // would keep returning the last item.
    position = 5;  // just past the last: nothing left unless wrapping
    EXPECT_EQ(INFO_LIST_find(list, 16, 18, &position, &item, 0), 1);
    position = 5;
    EXPECT_EQ(INFO_LIST_find(list, 16, 18, &position, &item, INFO_FIND_WRAP), 0);
    EXPECT_EQ(INFO_LIST_find(nullptr, 16, 16, nullptr, &item, 0), 1);
    INFO_LIST_free(list);
}

TEST(InfoList, NumbersOwnNothingAndBytesAreCopiedOnlyWhenAsked) {
    INFO_LIST* list = INFO_LIST_new();
    uint8_t bytes[] = {9, 8, 7};
    ASSERT_EQ(INFO_LIST_set(list, 17, 2, 0, nullptr, 1024, 0), 0);
    // Without a copy flag the item keeps the caller's pointer, so the buffer must outlive the
    // list.
    ASSERT_EQ(INFO_LIST_set(list, 16, 16, 5, bytes, 3, 0), 0);
    ASSERT_EQ(INFO_LIST_set(list, 16, 17, 0, bytes, 3, INFO_ADD_COPY_DATA), 0);
    ASSERT_EQ(INFO_LIST_set(list, 16, 18, 0, bytes, 3, INFO_ADD_BORROWED), 0);
    INFO_ITEM *number, *shared, *copied, *borrowed;
    INFO_LIST_find(list, 17, 2, nullptr, &number, 0);
    INFO_LIST_find(list, 16, 16, nullptr, &shared, 0);
    INFO_LIST_find(list, 16, 17, nullptr, &copied, 0);
    INFO_LIST_find(list, 16, 18, nullptr, &borrowed, 0);
    EXPECT_EQ(number->data, nullptr);
    EXPECT_EQ(number->length, 1024);
    // The two ownership flags are separate: the list made this record and frees it, but there is
    // no data to free.
    EXPECT_EQ(number->flags, INFO_ITEM_OWNED_RECORD);
    EXPECT_EQ(shared->data, bytes);
    EXPECT_EQ(shared->value, 5);
    EXPECT_EQ(shared->flags, INFO_ITEM_OWNED_RECORD);
    EXPECT_NE(copied->data, bytes);
    EXPECT_EQ(std::memcmp(copied->data, bytes, 3), 0);
    EXPECT_EQ(copied->flags, INFO_ITEM_OWNED_RECORD | INFO_ITEM_OWNED_DATA);
    // A borrowed item shares the pointer just as a plain one does; the extra flag matters to
    // INFO_LIST_compact, which gathers borrowed bytes and leaves plain pointers alone.
    EXPECT_EQ(borrowed->flags, INFO_ITEM_OWNED_RECORD | INFO_ITEM_BORROWED);
    // A copy of an owning item owns its own copy.
    INFO_LIST* other = INFO_LIST_new();
    // Flags of 0 still duplicate the data here, because the source owns it. Sharing the pointer
    // would make the two frees below release one buffer twice.
    ASSERT_EQ(INFO_LIST_add(other, copied, 0), 0);
    EXPECT_NE(other->items[0]->data, copied->data);
    EXPECT_EQ(other->items[0]->flags, INFO_ITEM_OWNED_RECORD | INFO_ITEM_OWNED_DATA);
    INFO_LIST_free(other);
    INFO_LIST_free(list);
}

TEST(InfoList, GrowsByFourAndRemovesInOrder) {
    INFO_LIST* list = INFO_LIST_new();
    for (int32_t s = 1; s <= 5; ++s) {
        ASSERT_EQ(INFO_LIST_set(list, 20, s, 0, nullptr, s, 0), 0);
        EXPECT_EQ(list->allocated, s <= 4 ? 4 : 8);
    }
    // The argument is the total capacity wanted, not an increment: 6 already fits in 8.
    EXPECT_EQ(INFO_LIST_grow(list, 6), 0);
    EXPECT_EQ(list->allocated, 8);  // not larger: unchanged
    EXPECT_EQ(INFO_LIST_grow(list, 12), 0);
    EXPECT_EQ(list->allocated, 12);
    EXPECT_EQ(INFO_LIST_remove(list, 20, 3), 0);
    // Later items move down to close the gap, so the order is kept.
    EXPECT_EQ(subtypes(list), "20,1;20,2;20,4;20,5;");
    EXPECT_EQ(INFO_LIST_remove(list, 20, 3), 1);
    EXPECT_EQ(INFO_LIST_remove(nullptr, 20, 3), 1);
    INFO_LIST_free(list);
}

TEST(InfoList, StoringTheRecordItselfKeepsThePointer) {
    INFO_LIST* list = INFO_LIST_new();
    INFO_ITEM* record = INFO_ITEM_new();
    ASSERT_EQ(INFO_ITEM_assign(record, 16, 16, "\x01\x02", 2, INFO_ADD_COPY_DATA), 0);
    // INFO_ADD_RECORD hands the record over to the list, so the test must not free it as well.
    ASSERT_EQ(INFO_LIST_add(list, record, INFO_ADD_RECORD), 0);
    EXPECT_EQ(list->items[0], record);
    INFO_LIST_free(list);  // frees the record and its data
}

TEST(InfoList, AssignFreesTheOldBufferOnlyAfterCopying) {
    INFO_ITEM* item = INFO_ITEM_new();
    ASSERT_EQ(INFO_ITEM_assign(item, 16, 16, "\x01\x02\x03\x04", 4, INFO_ADD_COPY_DATA), 0);
    item->value = 7;
    // From its own bytes: the copy is taken before the old buffer goes.
    ASSERT_EQ(INFO_ITEM_assign(item, 16, 16, static_cast<uint8_t*>(item->data) + 1, 2, INFO_ADD_COPY_DATA), 0);
    EXPECT_EQ(std::memcmp(item->data, "\x02\x03", 2), 0);
    // Assigning resets value to 0, so the 7 set above is gone; INFO_ITEM_copy below carries value
    // across instead.
    EXPECT_EQ(item->value, 0);
    INFO_ITEM* copy = INFO_ITEM_new();
    item->value = 3;
    ASSERT_EQ(INFO_ITEM_copy(copy, item, 0), 0);  // the source owns its data: copied
    EXPECT_NE(copy->data, item->data);
    EXPECT_EQ(copy->value, 3);
    EXPECT_EQ(copy->flags, INFO_ITEM_OWNED_RECORD | INFO_ITEM_OWNED_DATA);
    INFO_ITEM_free(copy);
    INFO_ITEM_free(item);
    INFO_ITEM stack_item{};
    INFO_ITEM_clear(&stack_item);
    // With flags 0 the item only points at the literal, and a record on the stack must never carry
    // INFO_ITEM_OWNED_RECORD.
    EXPECT_EQ(INFO_ITEM_assign(&stack_item, 1, 2, "x", 1, 0), 0);
    INFO_ITEM_free(&stack_item);  // owns neither record nor data: nothing freed
}

TEST(InfoList, PrivateItemsAndTheGatheredBlockAreWipedWhenFreed) {
    WipeWatch watch;
    INFO_LIST* list = INFO_LIST_new();
    const char secret[] = "private exponent bytes";
    ASSERT_EQ(INFO_LIST_set(list, 16, 18, 0, secret, sizeof secret, INFO_ADD_COPY_DATA), 0);
    // The address has to be taken now, since compaction frees this copy and points the item
    // elsewhere.
    watch.watch(list->items[0]->data, sizeof secret);
    // Bytes taken from a decoder's input, gathered into the list's own block.
    uint8_t* input = static_cast<uint8_t*>(std::malloc(8));
    std::memcpy(input, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    ASSERT_EQ(INFO_LIST_set(list, 16, 22, 0, input, 5, INFO_ADD_BORROWED), 0);
    ASSERT_EQ(INFO_LIST_set(list, 16, 19, 0, input + 5, 3, INFO_ADD_BORROWED), 0);
    // The length of 9 does not describe the object's size, so copying that many bytes would be
    // meaningless; the pointer must survive compaction unchanged.
    ASSERT_EQ(INFO_LIST_set(list, 1, 2, 0, &watch, 9, 0), 0);  // an object: not gathered
    ASSERT_EQ(INFO_LIST_compact(list), 0);
    std::free(input);  // the items no longer need it
    // The block is packed without gaps: 23 bytes of secret with its terminating zero, then 5 + 3.
    EXPECT_EQ(list->extra_size, sizeof secret + 8);
    EXPECT_EQ(std::memcmp(list->items[1]->data, "\x11\x22\x33\x44\x55", 5), 0);
    EXPECT_EQ(std::memcmp(list->items[2]->data, "\x66\x77\x88", 3), 0);
    // The borrowed mark is gone, yet the item does not own its data either: the bytes now belong
    // to the list's single block.
    EXPECT_EQ(list->items[1]->flags, INFO_ITEM_OWNED_RECORD);
    EXPECT_EQ(list->items[3]->data, &watch);
    EXPECT_EQ(watch.freed_watched(), 1);  // the item's own copy went when it was gathered
    watch.watch(list->extra, list->extra_size);
    INFO_LIST_free(list);
    EXPECT_EQ(watch.freed_watched(), 2);
    EXPECT_EQ(watch.freed_dirty(), 0);
}

TEST(InfoList, RunningOutOfMemoryLeavesTheListAsItWas) {
    runtime_test::AllocationFaults faults;
    INFO_LIST* list = INFO_LIST_new();
    // Four items fill the first four slots, so the next addition must also enlarge the array.
    for (int32_t s = 1; s <= 4; ++s) ASSERT_EQ(INFO_LIST_set(list, 16, s, 0, "ab", 2, INFO_ADD_COPY_DATA), 0);
    const std::string before = subtypes(list);
    // The fifth item needs a record, its data and a larger array; each failing leaves the list alone.
    for (int n = 0; n < 3; ++n) {
        faults.fail_from(n);
        // Replacing makes this stricter: the old 16,2 may be removed only once every allocation
        // has succeeded, or a failure would lose it.
        EXPECT_EQ(INFO_LIST_set(list, 16, 2, 0, "cd", 2, INFO_ADD_COPY_DATA | INFO_ADD_REPLACE), 1) << n;
        EXPECT_EQ(subtypes(list), before);
    }
    faults.fail_from(0);
    EXPECT_EQ(INFO_LIST_compact(list), 1);
    EXPECT_EQ(list->extra, nullptr);
    faults.fail_none();
    EXPECT_EQ(INFO_LIST_set(list, 16, 2, 0, "cd", 2, INFO_ADD_COPY_DATA | INFO_ADD_REPLACE), 0);
    // The old pair leaves second place and its replacement goes to the end.
    EXPECT_EQ(subtypes(list), "16,1;16,3;16,4;16,2;");
    INFO_LIST_free(list);
}

TEST(AlgCtx, ANewContextAnswersNotSupportedInEverySlot) {
    ALG_CTX* ctx = ALG_CTX_new();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->flags, ALG_CTX_ALLOCATED);
    EXPECT_EQ(ctx->list, nullptr);
    EXPECT_EQ(ctx->method_data, nullptr);
    const ALG_METHOD* m = ctx->method;
    // A new context points at the shared empty method table rather than at null, so its slots can
    // be called without a null check.
    ASSERT_EQ(m, ALG_METHOD_empty());
    uint32_t length = 0;
    EXPECT_EQ(m->init(ctx, nullptr, 0, 0), ALG_E_NOT_SUPPORTED);
    EXPECT_EQ(m->cleanup(ctx), ALG_E_NOT_SUPPORTED);
    EXPECT_EQ(m->generate(ctx, 5, nullptr, 0), ALG_E_NOT_SUPPORTED);
    EXPECT_EQ(m->operate(ctx, 1, nullptr, &length, 0, nullptr, 0, 0), ALG_E_NOT_SUPPORTED);
    EXPECT_EQ(m->export_value(ctx, 8, nullptr, &length), ALG_E_NOT_SUPPORTED);
    EXPECT_EQ(m->reserved(ctx), ALG_E_NOT_SUPPORTED);
    EXPECT_EQ(m->ctrl(ctx, 256, nullptr, nullptr), ALG_E_NOT_SUPPORTED);
    EXPECT_EQ(METHOD_slot5_call(ctx), ALG_E_NOT_SUPPORTED);  // slot 5 of an operation method
    // A new context has no list, so one is attached by hand; from here the context owns it and it
    // must not be freed separately.
    ctx->list = INFO_LIST_new();
    INFO_LIST_set(ctx->list, 16, 18, 0, "key", 3, INFO_ADD_COPY_DATA);
    ALG_CTX_free(ctx);  // the context's own list goes with it
    ALG_CTX_free(nullptr);
}

}  // namespace
