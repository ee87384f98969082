// Memory routines, owned-memory lists, context blocks, and the algorithm and key objects with their
// info lists and key representation conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_mem.h"
#include "tests/cryptocore/test_methods.h"

namespace {

// Tests the layers from the bottom up: the allocator, the list that owns blocks, the context
// block, then the algorithm and key objects. Failure paths are reached by arming the allocator:
// cc_mem_fail_nth(1) makes the next allocation fail, and cc_mem_fail_nth(0) must follow before a
// call that has to succeed. That setting and destructor_calls are shared by the tests, so each
// test resets what it uses.
TEST(CcMem, ZeroSizeAllocationsYieldUsableBlocks) {
    void* p = cc_mem_alloc(0);
    ASSERT_NE(p, nullptr);
    *static_cast<uint8_t*>(p) = 0x5A;
    // The byte written above must survive, so a resize to zero keeps the block and does not act as
    // a free.
    p = cc_mem_realloc(p, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<uint8_t*>(p), 0x5A);
    cc_mem_free(p);
    cc_mem_free(nullptr);
    void* fresh = cc_mem_realloc(nullptr, 4);
    ASSERT_NE(fresh, nullptr);
    cc_mem_free(fresh);
}

// Unlike the C library's realloc, a failure here uses up the old block, so a caller must neither
// read nor free p afterwards.
TEST(CcMem, FailedReallocFreesTheOldBlock) {
    void* p = cc_mem_alloc(16);
    cc_mem_fail_nth(1);
    EXPECT_EQ(cc_mem_realloc(p, 32), nullptr);  // LeakSanitizer reports p if it were kept
    cc_mem_fail_nth(0);
}

// Read as signed, 0x80 would be -128 and sort below 0x7F; unsigned, it is 128 against 127. With
// length zero even a null pointer is accepted.
TEST(CcMem, CompareIsUnsignedAndLengthZeroIsEqual) {
    const uint8_t a[] = {0x80}, b[] = {0x7F};
    EXPECT_EQ(cc_mem_compare(a, b, 1), 1);
    EXPECT_EQ(cc_mem_compare(b, a, 1), -1);
    EXPECT_EQ(cc_mem_compare(a, b, 0), 0);
    EXPECT_EQ(cc_mem_compare(nullptr, a, 0), 0);
}

TEST(CcMem, CopyMoveSetAndStrings) {
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A plain forward byte loop would spread the first 1 over all four places; the copy has to
    // allow for the overlap.
    EXPECT_EQ(cc_mem_copy(buf + 1, buf, 4), 4u);  // overlapping, destination above
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{1, 1, 2, 3, 4, 6, 7, 8}));
    // The buffer holds 1 1 2 3 4 6 7 8, so moving six bytes down from index 2 puts 2 in front.
    cc_mem_move(buf, buf + 2, 6);
    EXPECT_EQ(buf[0], 2);
    cc_mem_set(buf, 0xAB, 7);
    EXPECT_EQ(buf[6], 0xAB);
    EXPECT_EQ(buf[7], 8);
    char text[4] = {'x', 'x', 'x', 'x'};
    // The result counts the terminator: "abc" gives 4 and fills text exactly, while cc_str_length
    // gives 3.
    EXPECT_EQ(cc_str_copy(text, ""), 1u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(cc_str_copy(text, "abc"), 4u);
    EXPECT_EQ(cc_str_length(text), 3u);
}

int destructor_calls = 0;
// A destructor stands in for the list's own release of its block, so it has to free the block
// itself.
void counting_destructor(void* block) {
    ++destructor_calls;
    cc_mem_free(block);
}

TEST(CcReslist, StartsWithTenEntriesAndReleasesEveryBlock) {
    cc_reslist list;
    cc_reslist_init(&list);
    void* block = nullptr;
    ASSERT_EQ(cc_reslist_alloc(&list, &block, 4), cc_ok);
    EXPECT_EQ(list.capacity, 10u);
    // Ten more blocks make eleven, one over the first capacity, which forces the growth to 20.
    for (int i = 1; i < 11; ++i) ASSERT_EQ(cc_reslist_alloc(&list, &block, uint32_t(i)), cc_ok);
    EXPECT_EQ(list.count, 11u);
    EXPECT_EQ(list.capacity, 20u);
    void* with_destructor = cc_mem_alloc(8);
    destructor_calls = 0;
    ASSERT_EQ(cc_reslist_add(&list, &with_destructor, 8, counting_destructor), cc_ok);
    // Clearing releases the blocks but keeps the entry array for reuse; cc_reslist_free gives up
    // the array too.
    cc_reslist_clear(&list);
    EXPECT_EQ(destructor_calls, 1);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 20u);
    cc_reslist_free(&list);
    EXPECT_EQ(list.entries, nullptr);
}

// The entry array at least doubles when it is full: n blocks added reallocate it a logarithmic
// number of times (a decoded element or value is one block each).
TEST(CcReslist, GrowsGeometrically) {
    cc_reslist list;
    cc_reslist_init(&list);
    std::vector<void*> blocks;
    for (int i = 0; i < 3000; ++i) blocks.push_back(cc_mem_alloc(1));
    // Arming with 0 makes nothing fail but restarts the allocation count. The blocks already exist
    // by now, so only the growth of the entry array is counted.
    cc_mem_fail_nth(0);
    for (void*& block : blocks) ASSERT_EQ(cc_reslist_add(&list, &block, 1), cc_ok);
    // Doubling from 10 passes 3000 at 5120, the tenth allocation, so the bound leaves room for two
    // more.
    EXPECT_LE(cc_mem_allocations_since_armed(), 12u);  // 10, 20, 40, ... entries
    EXPECT_EQ(list.count, 3000u);
    EXPECT_GE(list.capacity, 3000u);
    EXPECT_EQ(list.entries[2999].block, blocks[2999]);
    cc_reslist_free(&list);
}

TEST(CcReslist, ResizeKeepsContentsAndAFailedResizeLeavesANullEntry) {
    cc_reslist list;
    cc_reslist_init(&list);
    void* block = nullptr;
    ASSERT_EQ(cc_reslist_alloc_copy(&list, &block, "abcd", 4), cc_ok);
    // The block may move, so the call takes the pointer's address and updates both it and the list
    // entry.
    ASSERT_EQ(cc_reslist_resize(&list, &block, 64), cc_ok);
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    EXPECT_EQ(cc_reslist_find(&list, block)->size, 64u);
    cc_mem_fail_nth(1);
    // The failed resize has freed the old block, so the caller's pointer and the entry both become
    // null; otherwise the list would free it again later.
    EXPECT_EQ(cc_reslist_resize(&list, &block, 128), cc_err_memory);
    cc_mem_fail_nth(0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(list.entries[0].block, nullptr);
    // The list does hold a null entry now, yet a search for null must not return it.
    EXPECT_EQ(cc_reslist_find(&list, nullptr), nullptr);
    // An untracked block (null, or allocated elsewhere) is resized and registered.
    void* fresh = nullptr;
    ASSERT_EQ(cc_reslist_resize(&list, &fresh, 3), cc_ok);
    // The null entry still counts and is not reused for the new block.
    EXPECT_EQ(list.count, 2u);
    void* outside = cc_mem_alloc(2);
    std::memcpy(outside, "xy", 2);
    // From here the list owns the block, which is why the test does not free it.
    ASSERT_EQ(cc_reslist_resize(&list, &outside, 40), cc_ok);
    EXPECT_EQ(std::memcmp(outside, "xy", 2), 0);
    EXPECT_EQ(cc_reslist_find(&list, outside)->size, 40u);
    cc_reslist_free(&list);
}

// The add owns the block from the moment of the call, even when it fails. The list is new, so the
// allocation that fails is its first entry array.
TEST(CcReslist, AddThatCannotGrowReleasesTheBlock) {
    cc_reslist list;
    cc_reslist_init(&list);
    void* block = cc_mem_alloc(5);
    cc_mem_fail_nth(1);
    EXPECT_EQ(cc_reslist_add(&list, &block, 5), cc_err_memory);
    cc_mem_fail_nth(0);
    EXPECT_EQ(block, nullptr);
    cc_reslist_free(&list);
}

TEST(CcCtxBlock, ResizeRunsTheDestructorAndKeepsASameSizedBlock) {
    cc_ctx_block ctx;
    cc_ctx_block_reset(&ctx);
    ASSERT_EQ(cc_ctx_block_resize(&ctx, 16), cc_ok);
    void* first = ctx.block;
    // This destructor only counts and does not free, since the context block keeps its memory and
    // reuses it at the same size.
    ctx.destructor = [](void*) { ++destructor_calls; };
    destructor_calls = 0;
    ASSERT_EQ(cc_ctx_block_resize(&ctx, 16), cc_ok);
    EXPECT_EQ(destructor_calls, 1);
    EXPECT_EQ(ctx.block, first);
    cc_mem_fail_nth(1);
    EXPECT_EQ(cc_ctx_block_resize(&ctx, 32), cc_err_memory);
    cc_mem_fail_nth(0);
    // A failed resize leaves size zero, and the block can still be released afterwards.
    EXPECT_EQ(ctx.size, 0u);
    cc_ctx_block_release(&ctx);
    EXPECT_EQ(ctx.block, nullptr);
}

TEST(CcAlgorithm, LifecycleChecksAndSecondInfo) {
    cc_algorithm* object = nullptr;
    ASSERT_EQ(cc_algorithm_create(&object), cc_ok);
    EXPECT_EQ(cc_algorithm_check(object), cc_ok);
    // Null passes as a random object, but an object without the right marks is refused.
    EXPECT_EQ(cc_random_check(nullptr), cc_ok);
    cc_algorithm not_an_object{};
    EXPECT_EQ(cc_random_check(&not_an_object), cc_err_bad_random);
    void* info = nullptr;
    EXPECT_EQ(cc_algorithm_info_get_core(object, &info, &cctest::test_digest_type), cc_err_no_info);
    // A key getter and a null getter are refused alike, and neither counts as the one info the
    // object may take.
    EXPECT_EQ(cc_algorithm_set_info(object, cc_keyinfo_bytes, nullptr), cc_err_getter);
    EXPECT_EQ(cc_algorithm_set_info(object, nullptr, nullptr), cc_err_getter);
    ASSERT_EQ(cc_algorithm_set_info(object, cctest::test_digest_info, nullptr), cc_ok);
    EXPECT_NE(object->handler, nullptr);
    EXPECT_EQ(cc_algorithm_set_info(object, cc_alginfo_md5, nullptr), cc_err_info_already_set);
    EXPECT_EQ(cc_info_find(object, &info, &cctest::test_digest_type), cc_ok);
    EXPECT_EQ(cc_info_find(object, &info, &cctest::test_random_type), cc_err_not_available);
    EXPECT_EQ(cc_algorithm_info_get_core(object, &info, &cctest::test_digest_type), cc_ok);
    EXPECT_EQ(cc_algorithm_destroy(&object), cc_ok);
    EXPECT_EQ(object, nullptr);
    // The first destroy set the pointer to null, and destroying null is an error for algorithms;
    // for keys it succeeds.
    EXPECT_EQ(cc_algorithm_destroy(&object), cc_err_bad_algorithm);
    EXPECT_EQ(cc_algorithm_set_info(nullptr, cctest::test_digest_info, nullptr),
              cc_err_bad_algorithm);
}

// The object is on the stack, so freeing it would be a memory error. Both marks must hold: kind
// must match and self must point to the object. The caller's pointer is cleared even on refusal.
TEST(CcAlgorithm, CorruptObjectIsRefusedAndNotFreed) {
    cc_algorithm fake{};
    fake.kind = cc_algorithm_kind;
    fake.self = nullptr;  // as a destroyed object leaves it
    cc_algorithm* ref = &fake;
    EXPECT_EQ(cc_algorithm_destroy(&ref), cc_err_bad_algorithm);
    EXPECT_EQ(ref, nullptr);
    fake.self = &fake;
    fake.kind = cc_key_kind;
    EXPECT_EQ(cc_algorithm_check(&fake), cc_err_bad_algorithm);
}

TEST(CcKey, SetGetConvertsOnceAndRefusesSecondInfo) {
    cc_key* key = nullptr;
    ASSERT_EQ(cc_key_create(&key), cc_ok);
    void* out = nullptr;
    EXPECT_EQ(cc_key_get_info(&out, key, cc_keyinfo_bytes), cc_err_key_empty);
    // Each byte has an even number of set bits, so the import flips every low bit to reach the odd
    // parity DES keys use: 0x00 becomes 0x01, 0x03 becomes 0x02.
    const uint8_t even[8] = {0x00, 0x03, 0x05, 0x06, 0x0F, 0xFF, 0x11, 0x22};
    ASSERT_EQ(cc_key_set_info(key, cc_keyinfo_des, even), cc_ok);
    EXPECT_EQ(cc_key_set_info(key, cc_keyinfo_des, even), cc_err_key_already_set);
    ASSERT_EQ(cc_key_get_info(&out, key, cc_keyinfo_bytes), cc_ok);
    const auto* raw = static_cast<const cc_bytes*>(out);
    ASSERT_EQ(raw->length, 8u);
    const uint8_t odd[8] = {0x01, 0x02, 0x04, 0x07, 0x0E, 0xFE, 0x10, 0x23};
    EXPECT_EQ(std::memcmp(raw->data, odd, 8), 0);
    void* des = nullptr;
    ASSERT_EQ(cc_key_get_info(&des, key, cc_keyinfo_des), cc_ok);
    void* raw8 = nullptr;
    ASSERT_EQ(cc_key_info_get_core(key, &raw8, &cc_keyinfo_des_raw), cc_ok);
    // The count is taken after the first conversion, so a second request that converted again
    // would raise it.
    const uint32_t infos = key->infos.count;
    void* again = nullptr;
    ASSERT_EQ(cc_key_info_get_core(key, &again, &cc_keyinfo_des_raw), cc_ok);
    EXPECT_EQ(again, raw8);
    EXPECT_EQ(key->infos.count, infos);  // cached, not converted again
    EXPECT_EQ(cc_key_get_info(&out, key, cctest::test_digest_info), cc_err_wrong_class);
    EXPECT_EQ(cc_key_destroy(&key), cc_ok);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(cc_key_destroy(&key), cc_ok);
}

// The two DES routes differ in the second row: byte 0 has no set bits, so the parity check refuses
// it, while the raw type looks only at the length.
TEST(CcKey, RawBytesConvertToDesOnlyWhenTheyFit) {
    struct row {
        std::vector<uint8_t> bytes;
        int des;      // through cc_keyinfo_des (parity checked)
        int des_raw;  // through the raw DES type (length only)
    };
    const row rows[] = {
        {{1, 2, 4, 7, 8, 11, 13, 14}, cc_ok, cc_ok},
        {{0, 2, 4, 7, 8, 11, 13, 14}, cc_err_key_material, cc_ok},  // first byte even
        {{1, 2, 4, 7, 8, 11, 13}, cc_err_key_material, cc_err_key_material},
        {{}, cc_err_key_material, cc_err_key_material},
    };
    for (const row& r : rows) {
        cc_key* key = nullptr;
        ASSERT_EQ(cc_key_create(&key), cc_ok);
        // An empty key is accepted as raw bytes, since a cc_bytes is present; only the conversions
        // to DES refuse it.
        cc_bytes in{const_cast<uint8_t*>(r.bytes.data()), uint32_t(r.bytes.size())};
        ASSERT_EQ(cc_key_set_info(key, cc_keyinfo_bytes, &in), cc_ok);
        void* out = nullptr;
        EXPECT_EQ(cc_key_get_info(&out, key, cc_keyinfo_des), r.des) << r.bytes.size();
        EXPECT_EQ(cc_key_info_get_core(key, &out, &cc_keyinfo_des_raw), r.des_raw);
        // A refused conversion must leave the key usable in the form it was given.
        EXPECT_EQ(cc_key_get_info(&out, key, cc_keyinfo_bytes), cc_ok);
        cc_key_destroy(&key);
    }
}

TEST(CcKey, BadKeyObjectsAndGetters) {
    // The data is null as well, so this shows that the key is checked first.
    EXPECT_EQ(cc_key_set_info(nullptr, cc_keyinfo_bytes, nullptr), cc_err_bad_key);
    cc_key fake{};
    fake.kind = cc_key_kind;
    fake.self = nullptr;
    EXPECT_EQ(cc_key_check(&fake), cc_err_bad_key);
    cc_key* ref = &fake;
    EXPECT_EQ(cc_key_destroy(&ref), cc_err_bad_key);
    EXPECT_EQ(ref, nullptr);
    void* out = nullptr;
    EXPECT_EQ(cc_key_get_info(&out, nullptr, cc_keyinfo_bytes), cc_err_bad_key);
    cc_key* key = nullptr;
    ASSERT_EQ(cc_key_create(&key), cc_ok);
    // The class of the getter is checked before the data: both calls pass null data, and only the
    // one with a key getter gets as far as the data error.
    EXPECT_EQ(cc_key_set_info(key, cctest::test_digest_info, nullptr), cc_err_wrong_class);
    EXPECT_EQ(cc_key_set_info(key, cc_keyinfo_bytes, nullptr), cc_err_info_data);
    cc_key_destroy(&key);
}

}  // namespace
