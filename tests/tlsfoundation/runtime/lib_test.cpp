/*
 * Builds library contexts from small hand-made resource lists and from the built-in one, then
 * checks what was called and what came back. A list is an array of rows ended by a row with slot
 * 0; a row gives slot, subtype, flags, id, an init, a clean-up and two getters. LIB_CTX_new runs
 * the inits, obtains the dispatch function from the slot 1 row and calls a start-up routine if a
 * row supplies one; LIB_CTX_query then answers through that dispatch function. The rows' functions
 * write to the shared g_log, so tests clear it before building and compare the order afterwards.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_support.h"

namespace {

using runtime_test::RuntimeTest;

// What the rows of the test lists did, in order.
std::vector<std::string> g_log;

int marker_object = 0;
// The getters receive the row's data word. These ignore it, except get_data_word, which returns it
// so that a test can see what the init stored.
void* get_marker(void*) { return &marker_object; }
void* get_null(void*) { return nullptr; }
void* get_dispatch(void*) { return reinterpret_cast<void*>(&LIB_resource_dispatch); }
void* get_data_word(void* data) { return data; }

int init_ok(const LIB_RESOURCE*, const LIB_RESOURCE* row, void** data) {
    g_log.push_back("init " + std::to_string(row->id));
    // An existing data word is kept, so a second init on the same row would not lose the first
    // block.
    if (!*data) *data = MEM_alloc(8);  // freed by the context at clean-up
    return 0;
}
int init_fails(const LIB_RESOURCE*, const LIB_RESOURCE* row, void**) {
    g_log.push_back("init " + std::to_string(row->id));
    // Any non-zero result is a failure. The value is unusual so that a test can recognise it when
    // LIB_CTX_new passes it on unchanged.
    return 12345;
}
void cleanup_log(const LIB_RESOURCE*, const LIB_RESOURCE* row, void**) {
    g_log.push_back("cleanup " + std::to_string(row->id));
}

// Set before each build, since start-up takes just the context and has no other way to receive or
// report anything.
int g_startup_calls = 0;
int g_startup_result = 0;
int startup(LIB_CTX*) {
    ++g_startup_calls;
    return g_startup_result;
}
void* get_startup(void*) { return reinterpret_cast<void*>(&startup); }

using LibCtx = RuntimeTest;

TEST_F(LibCtx, BuiltInListBuildsAContextThatAnswersQueries) {
    LIB_CTX* ctx = nullptr;
    ASSERT_EQ(LIB_CTX_new(LIB_default_resources(), 0, &ctx), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->dispatch, &LIB_resource_dispatch);
    // The context points to the caller's list and does not copy it, so the list has to outlive the
    // context.
    EXPECT_EQ(ctx->resources, LIB_default_resources());
    void* out = nullptr;
    // The slot has to be a real index here: both 41 and -1 are out of range. The -1 in the later
    // arguments does act as a wildcard.
    EXPECT_EQ(LIB_CTX_query(ctx, 41, -1, -1, -1, LIB_OP_CALL_GETTER_A, &out), LIB_E_OUT_OF_RANGE);
    EXPECT_EQ(LIB_CTX_query(ctx, -1, -1, -1, -1, LIB_OP_CALL_GETTER_A, &out), LIB_E_OUT_OF_RANGE);
    // Slot 6 is valid but no row fits the remaining arguments, which gives a different code from a
    // bad slot.
    EXPECT_EQ(LIB_CTX_query(ctx, 6, 18, 0, 0, LIB_OP_CALL_GETTER_B, &out), LIB_E_NOT_FOUND);
    EXPECT_EQ(LIB_CTX_query(ctx, 1, -1, 0, -1, LIB_OP_CALL_GETTER_A, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<void*>(&LIB_resource_dispatch));
    EXPECT_EQ(LIB_CTX_query(nullptr, 1, -1, 0, -1, 6, &out), LIB_E_NULL_ARGUMENT);
    EXPECT_EQ(LIB_CTX_query(ctx, 1, -1, 0, -1, 6, nullptr), LIB_E_NULL_ARGUMENT);
    EXPECT_EQ(LIB_CTX_free(ctx), 0);
    // Freeing a null context is a successful no-op.
    EXPECT_EQ(LIB_CTX_free(nullptr), 0);
    EXPECT_EQ(LIB_CTX_new(nullptr, 0, &ctx), LIB_E_NULL_ARGUMENT);
    EXPECT_EQ(LIB_CTX_new(LIB_default_resources(), 0, nullptr), LIB_E_NULL_ARGUMENT);
}

TEST_F(LibCtx, DispatchAnswersEachOperation) {
    const LIB_RESOURCE list[] = {
        {23, 0, 0, 1, init_ok, cleanup_log, get_marker, nullptr},
        {1, 0, 0, 2, nullptr, nullptr, get_dispatch, nullptr},
        {0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr},
    };
    g_log.clear();
    LIB_CTX* ctx = nullptr;
    ASSERT_EQ(LIB_CTX_new(list, 0, &ctx), 0);
    struct Case {
        int operation;
        int code;
        void* out;
    };
    // The CALL_ operations run the getter and return its result, while the plain ones return the
    // getter's own address. With no getter B, asking for the address therefore succeeds with null,
    // but calling it gives LIB_E_NO_FUNCTION. Numbers that match no operation are refused, and out
    // stays null.
    const Case cases[] = {
        {LIB_OP_CALL_GETTER_A, 0, &marker_object},  // the slot-23 row's getter A: the random generator's place
        {LIB_OP_GETTER_A, 0, reinterpret_cast<void*>(&get_marker)},
        {LIB_OP_GETTER_B, 0, nullptr},
        {LIB_OP_CALL_GETTER_B, LIB_E_NO_FUNCTION, nullptr},
        {3, LIB_E_UNKNOWN_OPERATION, nullptr},
        {7, LIB_E_UNKNOWN_OPERATION, nullptr},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        EXPECT_EQ(LIB_CTX_query(ctx, 23, -1, -1, -1, c.operation, &out), c.code) << c.operation;
        EXPECT_EQ(out, c.out) << c.operation;
    }
    LIB_CTX_free(ctx);
    // Just the first row has functions that log. The other two have a null init and clean-up,
    // which are skipped.
    EXPECT_EQ(g_log, (std::vector<std::string>{"init 1", "cleanup 1"}));
}

TEST_F(LibCtx, FindMatchesSlotSubtypeIdAndFlags) {
    const LIB_RESOURCE list[] = {
        {6, 18, 0x3, 10, nullptr, nullptr, nullptr, nullptr},
        {6, 18, 0x1, 11, nullptr, nullptr, nullptr, nullptr},
        {6, 19, 0x4, 12, nullptr, nullptr, nullptr, nullptr},
        {28, 0, 0x0, 13, nullptr, nullptr, nullptr, nullptr},
        {0, 0, 0, 14, nullptr, nullptr, nullptr, nullptr},
    };
    struct Case {
        int slot, subtype, mask, id;
        int found;  // index into list, -1 none
    };
    // -1 is the wildcard for subtype, mask and id, but for the slot it is -2. A mask asks for all
    // its bits: 0x2 is contained in the flags 0x3 of row 0, so that row wins, whereas 0x4 with
    // subtype 18 finds nothing because the row having 0x4 has subtype 19. Among several matches
    // the first in the list is returned.
    const Case cases[] = {
        {6, 18, 0, 11, 1},     // a mask of 0 always matches
        {6, 18, 0x2, -1, 0},   // the first row holding every bit of the mask
        {6, -1, 0x4, -1, 2},   // any subtype
        {-2, -1, -1, 13, 3},   // any slot, any flags
        {6, 18, 0x4, -1, -1},  // no row with both
        {6, 20, -1, -1, -1},
        {0, -1, -1, -1, 4},    // slot 0 gives the last row
        {-2, -1, -1, 14, -1},  // the last row is never matched otherwise
        {7, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        const LIB_RESOURCE* row = LIB_RESOURCE_find(list, c.slot, c.subtype, c.mask, c.id);
        EXPECT_EQ(row, c.found < 0 ? nullptr : &list[c.found]) << c.slot << " " << c.subtype << " " << c.id;
    }
}

// Inits run in list order and stop at the first failure, but the clean-ups then run from the first
// row to the end row. Row 3 of the first case is cleaned up although its init never ran, so a
// clean-up must cope with a data word that was never set.
TEST_F(LibCtx, AFailedBuildCleansUpEveryRow) {
    struct Case {
        std::vector<LIB_RESOURCE> list;
        int code;
        std::vector<std::string> log;
    };
    // The second case differs: the row with slot 41 is refused before its init, and its clean-up
    // is not called either. The third has a slot 1 row whose getter returns null, so no dispatch
    // function is found. In the fourth the inits succeed and the missing slot 1 row is noticed
    // afterwards.
    const Case cases[] = {
        {{{6, 0, 0, 1, init_ok, cleanup_log, nullptr, nullptr},
          {6, 0, 0, 2, init_fails, cleanup_log, nullptr, nullptr},
          {6, 0, 0, 3, init_ok, cleanup_log, nullptr, nullptr},
          {1, 0, 0, 4, nullptr, nullptr, get_dispatch, nullptr},
          {0, 0, 0, 5, nullptr, cleanup_log, nullptr, nullptr}},
         12345,
         {"init 1", "init 2", "cleanup 1", "cleanup 2", "cleanup 3", "cleanup 5"}},
        {{{6, 0, 0, 1, init_ok, cleanup_log, nullptr, nullptr},
          {41, 0, 0, 2, init_ok, cleanup_log, nullptr, nullptr},
          {0, 0, 0, 3, nullptr, cleanup_log, nullptr, nullptr}},
         LIB_E_OUT_OF_RANGE,
         {"init 1", "cleanup 1", "cleanup 3"}},
        {{{1, 0, 0, 1, nullptr, cleanup_log, get_null, nullptr},
          {0, 0, 0, 2, nullptr, cleanup_log, nullptr, nullptr}},
         LIB_E_NOT_FOUND,
         {"cleanup 1", "cleanup 2"}},
        {{{6, 0, 0, 1, init_ok, cleanup_log, nullptr, nullptr},  // no dispatch row: nothing answers
          {0, 0, 0, 2, nullptr, cleanup_log, nullptr, nullptr}},
         LIB_E_BAD_CONTROL,
         {"init 1", "cleanup 1", "cleanup 2"}},
    };
    for (const Case& c : cases) {
        g_log.clear();
        // Starts as null and has to stay null, so that a caller is never left holding a context
        // that was already torn down.
        LIB_CTX* ctx = nullptr;
        EXPECT_EQ(LIB_CTX_new(c.list.data(), 0, &ctx), c.code);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(g_log, c.log);
    }
}

TEST_F(LibCtx, NoMemoryForTheContextStillCleansUpTheList) {
    const LIB_RESOURCE list[] = {
        {6, 0, 0, 1, init_ok, cleanup_log, nullptr, nullptr},
        {0, 0, 0, 2, nullptr, cleanup_log, nullptr, nullptr},
    };
    g_log.clear();
    LIB_CTX* ctx = nullptr;
    {
        runtime_test::AllocationFaults faults;
        faults.fail_from(0);
        EXPECT_EQ(LIB_CTX_new(list, 0, &ctx), LIB_E_NO_MEMORY);
    }
    EXPECT_EQ(ctx, nullptr);
    // No init ran, yet both clean-ups did. A list that needs freeing is thus released even when no
    // context could be made.
    EXPECT_EQ(g_log, (std::vector<std::string>{"cleanup 1", "cleanup 2"}));
}

// The routine comes from getter B of the row with slot 6 and subtype 18. The getter returns the
// function's address, and the build then calls that function with the context.
TEST_F(LibCtx, StartupRoutineRunsAndItsFailureIsReturned) {
    const LIB_RESOURCE list[] = {
        {6, 18, 0, 0, nullptr, cleanup_log, nullptr, get_startup},
        {1, 0, 0, 0, nullptr, nullptr, get_dispatch, nullptr},
        {0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr},
    };
    for (int result : {0, 777}) {
        g_startup_calls = 0;
        g_startup_result = result;
        g_log.clear();
        LIB_CTX* ctx = nullptr;
        EXPECT_EQ(LIB_CTX_new(list, 0, &ctx), result);
        EXPECT_EQ(g_startup_calls, 1);
        if (result == 0) {
            ASSERT_NE(ctx, nullptr);
            LIB_CTX_free(ctx);
        } else {
            EXPECT_EQ(ctx, nullptr);
        }
        // One clean-up is logged either way: by LIB_CTX_free after success, and by the failed
        // build itself otherwise.
        EXPECT_EQ(g_log, std::vector<std::string>{"cleanup 0"});
    }
}

// base has to stay the first member, because the release callback gets a pointer to it and casts
// that back to the whole object.
struct CountedObject {
    LIB_SLOT_OBJECT base;
    int* releases;
};

TEST_F(LibCtx, FreeingReleasesSlotObjectsDataWordsAndAnAllocatedList) {
    auto* list = static_cast<LIB_RESOURCE*>(MEM_alloc(3 * sizeof(LIB_RESOURCE)));
    list[0] = {5, 0, 0, 7, init_ok, nullptr, get_data_word, nullptr};
    list[1] = {1, 0, 0, 0, nullptr, nullptr, get_dispatch, nullptr};
    // On the end row the id field carries LIB_LIST_ALLOCATED, which marks the list as heap memory
    // to be freed along with the context.
    list[2] = {0, 0, 0, LIB_LIST_ALLOCATED, nullptr, nullptr, nullptr, nullptr};
    // The built-in last row's clean-up is what frees an allocated list.
    list[2].cleanup = LIB_RESOURCE_find(LIB_default_resources(), 0, -1, -1, -1)->cleanup;
    LIB_CTX* ctx = nullptr;
    ASSERT_EQ(LIB_CTX_new(list, 0, &ctx), 0);
    void* data = nullptr;
    ASSERT_EQ(LIB_CTX_query(ctx, 5, -1, -1, -1, LIB_OP_CALL_GETTER_A, &data), 0);
    EXPECT_NE(data, nullptr);  // the init's data word, handed to the getter
    int releases = 0;
    static CountedObject object;
    object = {{[](LIB_SLOT_OBJECT* self) { ++*reinterpret_cast<CountedObject*>(self)->releases; }}, &releases};
    // Placed in the slot by hand, since no init in these lists creates a slot object.
    ctx->slots[9].object = &object.base;
    LIB_CTX_free(ctx);  // the leak checker sees the data word and the list if they stay
    EXPECT_EQ(releases, 0);  // slot 9 has no row: only rows' slots are walked
    ASSERT_EQ(LIB_CTX_new(LIB_default_resources(), 0, &ctx), 0);
    // The built-in list does have a row for slot 28, so this time the object is released, exactly
    // once.
    ctx->slots[28].object = &object.base;
    LIB_CTX_free(ctx);
    EXPECT_EQ(releases, 1);
}

TEST_F(LibCtx, FlagsSetClearAndTest) {
    // The flags are shared by the whole process, so the test starts by clearing what earlier tests
    // may have set.
    EXPECT_EQ(LIB_FLAGS_clear(), 1);
    EXPECT_EQ(LIB_FLAGS_set(LIB_FLAG_DSA_METHODS), 1);
    EXPECT_EQ(LIB_FLAGS_set(LIB_FLAG_DH_METHODS), 1);
    // The test call returns the bits of the mask that are set and not just yes or no: the DSA and
    // DH flags together give 3.
    EXPECT_EQ(LIB_FLAGS_test(0xf), 3u);
    EXPECT_EQ(LIB_FLAGS_test(LIB_FLAG_4 | LIB_FLAG_8), 0u);
    // Set before the build so that its absence afterwards shows that the old flags were cleared
    // and not merely added to.
    LIB_FLAGS_set(LIB_FLAG_4);
    LIB_CTX* ctx = nullptr;
    // The first row clears them; the rows of the DH and DSA key methods set theirs again.
    ASSERT_EQ(LIB_CTX_new(LIB_default_resources(), 0, &ctx), 0);
    EXPECT_EQ(LIB_FLAGS_test(0xf), LIB_FLAG_DH_METHODS | LIB_FLAG_DSA_METHODS);
    LIB_FLAGS_set(LIB_FLAG_DH_METHODS);
    LIB_CTX_free(ctx);  // and its clean-up clears them again
    EXPECT_EQ(LIB_FLAGS_test(0xf), 0u);
}

// LIB_cleanup must be harmless without a matching LIB_init, here twice in a row, and must leave
// things so that a later LIB_init builds a new default context.
TEST_F(LibCtx, InitCleanupTwiceAndInitAgain) {
    LIB_load_error_texts();
    EXPECT_EQ(LIB_init(), 1);
    LIB_CTX* first = LIB_get_default_ctx();
    EXPECT_NE(first, nullptr);
    ERR_add_error(ERR_LIB_BIO, 105, 110);
    EXPECT_EQ(LIB_cleanup(), 1);
    EXPECT_EQ(LIB_get_default_ctx(), nullptr);
    EXPECT_EQ(ERR_peek_oldest(), 0u);  // the calling thread's queue went with the modules
    EXPECT_EQ(ERR_library_text(ERR_PACK(ERR_LIB_BIO, 0, 0)), nullptr);  // and so did the texts
    EXPECT_EQ(LIB_cleanup(), 1);
    EXPECT_EQ(LIB_cleanup(), 1);
    // The first clean-up freed the texts, so they are loaded again before the lookup below can
    // succeed.
    LIB_load_error_texts();
    EXPECT_EQ(LIB_init(), 1);
    EXPECT_NE(LIB_get_default_ctx(), nullptr);
    EXPECT_STREQ(ERR_library_text(ERR_PACK(ERR_LIB_BIO, 0, 0)), "BIO routines");
    EXPECT_EQ(LIB_cleanup(), 1);
}

}  // namespace
