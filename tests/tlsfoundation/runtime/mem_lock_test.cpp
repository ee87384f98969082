#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using runtime_test::RuntimeTest;

struct LockCall {
    int mode;
    int id;
    std::string file;
};

// A scripted locking callback: records every call and fails the calls it is told to.
struct ScriptedLocks {
    static inline std::vector<LockCall> calls;
    static inline int fail_mode = 0;  // the mode whose calls fail; 0 = none
    static int cb(int mode, int id, const char* file, int) {
        const char* base = file ? std::strrchr(file, '/') : nullptr;
        calls.push_back({mode, id, base ? base + 1 : (file ? file : "")});
        return mode == fail_mode ? 0 : 1;
    }
    static void reset(int failing) {
        calls.clear();
        fail_mode = failing;
        LOCK_set_lock_cb(cb);
    }
};

using LockTest = RuntimeTest;

TEST_F(LockTest, AddWithoutCallbackStillCounts) {
    int counter = 5;
    EXPECT_EQ(LOCK_apply(LOCK_WRITE_LOCK, LOCK_BIO), 1);
    EXPECT_EQ(LOCK_add(&counter, 1, LOCK_BIO), 6);
    EXPECT_EQ(LOCK_add(&counter, -1, LOCK_BIO), 5);
    EXPECT_EQ(counter, 5);
}

TEST_F(LockTest, AddResultFollowsTheCallback) {
    struct Case {
        int failing_mode;
        int result;
        int counter_after;
    };
    const Case cases[] = {
        {0, 8, 8},                   // both calls succeed: the new value
        {LOCK_WRITE_LOCK, -1, 7},    // the lock fails: nothing changes
        {LOCK_WRITE_UNLOCK, -1, 8},  // the release fails: the counter has changed, still an error
    };
    for (const Case& c : cases) {
        ScriptedLocks::reset(c.failing_mode);
        int counter = 7;
        EXPECT_EQ(LOCK_add(&counter, 1, LOCK_SSL_SESSION), c.result) << c.failing_mode;
        EXPECT_EQ(counter, c.counter_after) << c.failing_mode;
        ASSERT_GE(ScriptedLocks::calls.size(), 1u);
        EXPECT_EQ(ScriptedLocks::calls[0].mode, LOCK_WRITE_LOCK);
        EXPECT_EQ(ScriptedLocks::calls[0].id, LOCK_SSL_SESSION);
        EXPECT_EQ(ScriptedLocks::calls[0].file, "mem_lock_test.cpp");  // the caller's file by default
        if (c.failing_mode != LOCK_WRITE_LOCK) {
            ASSERT_EQ(ScriptedLocks::calls.size(), 2u);
            EXPECT_EQ(ScriptedLocks::calls[1].mode, LOCK_WRITE_UNLOCK);
        } else {
            EXPECT_EQ(ScriptedLocks::calls.size(), 1u);
        }
    }
}

TEST_F(LockTest, DroppingAReferenceNeverSaysDestroyOnAFailedLock) {
    struct Case {
        int failing_mode;
        int count_before;
        int result;
    };
    const Case cases[] = {
        {0, 2, 0},                   // others still hold it
        {0, 1, 1},                   // the last reference: destroy
        {0, 0, -1},                  // already released: destroying again would free twice
        {LOCK_WRITE_LOCK, 1, -1},    // failed lock: not a count
        {LOCK_WRITE_UNLOCK, 1, -1},  // failed release: not a count either
    };
    for (const Case& c : cases) {
        ScriptedLocks::reset(c.failing_mode);
        int counter = c.count_before;
        EXPECT_EQ(LOCK_drop_ref(&counter, LOCK_X509), c.result) << c.failing_mode << " " << c.count_before;
    }
}

TEST_F(LockTest, NumLocksIs33ReadUnderTheAppLock) {
    ScriptedLocks::reset(0);
    EXPECT_EQ(LOCK_num_locks(), 33);
    ASSERT_EQ(ScriptedLocks::calls.size(), 2u);
    EXPECT_EQ(ScriptedLocks::calls[0].mode, 9);
    EXPECT_EQ(ScriptedLocks::calls[0].id, 24);
    EXPECT_EQ(ScriptedLocks::calls[1].mode, 10);
    EXPECT_EQ(ScriptedLocks::calls[1].id, 24);
}

TEST_F(LockTest, LockNames) {
    const std::pair<int, const char*> names[] = {
        {0, "<<ERROR>>"}, {1, "err"},        {2, "err_hash"},     {18, "BIO"},
        {20, "<<RESERVED>>"}, {23, "DH_method"}, {24, "app_lock"}, {32, "HDW_SESSION_POOL"},
        {33, "<<ERROR>>"}, {-1, "<<ERROR>>"},
    };
    for (const auto& [id, name] : names) EXPECT_STREQ(LOCK_lock_name(id), name) << id;
}

TEST_F(LockTest, ThreadIdComesFromTheCallbackOrTheSystem) {
    const uint32_t here = LOCK_thread_id();
    uint32_t there = here;
    std::thread([&] { there = LOCK_thread_id(); }).join();
    EXPECT_NE(here, there);
    LOCK_set_thread_id_cb([]() -> uint32_t { return 4242; });
    EXPECT_EQ(LOCK_thread_id(), 4242u);
    LOCK_set_thread_id_cb(nullptr);
    EXPECT_EQ(LOCK_thread_id(), here);
}

// Records what the free hook sees, so a test can tell whether a block was wiped before it was freed.
struct FreeWatch {
    static inline const void* watched = nullptr;
    static inline size_t size = 0;
    static inline bool wiped = false;
    static inline int allocations = 0;
    static void* alloc(size_t n) {
        ++allocations;
        return std::malloc(n);
    }
    static void free(void* p) {
        if (p && p == watched) {
            wiped = true;
            for (size_t i = 0; i < size; ++i) wiped = wiped && static_cast<const uint8_t*>(p)[i] == 0;
        }
        std::free(p);
    }
};

TEST(Mem, HooksCarryEveryAllocation) {
    FreeWatch::allocations = 0;
    MEM_set_hooks(FreeWatch::alloc, nullptr, FreeWatch::free);
    void* p = MEM_alloc(10);
    LHASH* lh = LHASH_new(nullptr, nullptr);  // the containers allocate through the hooks too
    EXPECT_EQ(FreeWatch::allocations, 3);     // the block, the table and its buckets
    LHASH_free(lh);
    MEM_free(p);
    MEM_set_hooks(nullptr, nullptr, nullptr);
    MEM_alloc_fn a;
    MEM_free_fn f;
    MEM_get_hooks(&a, nullptr, &f);
    EXPECT_NE(a, &FreeWatch::alloc);
    EXPECT_NE(f, &FreeWatch::free);
}

TEST(Mem, CleanReallocationAndFreeWipeTheOldBlock) {
    MEM_set_hooks(nullptr, nullptr, FreeWatch::free);
    auto* p = static_cast<char*>(MEM_alloc(16));
    std::memcpy(p, "secret key bytes", 16);
    FreeWatch::watched = p;
    FreeWatch::size = 16;
    FreeWatch::wiped = false;
    auto* q = static_cast<char*>(MEM_realloc_clean(p, 40, 16));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(FreeWatch::wiped);
    EXPECT_EQ(std::memcmp(q, "secret key bytes", 16), 0);

    auto* r = static_cast<char*>(MEM_realloc_clean(q, 6, 40));  // shrinking keeps the front
    EXPECT_EQ(std::memcmp(r, "secret", 6), 0);
    FreeWatch::watched = r;
    FreeWatch::size = 6;
    FreeWatch::wiped = false;
    MEM_free_clean(r, 6);
    EXPECT_TRUE(FreeWatch::wiped);
    MEM_free_clean(nullptr, 10);
    MEM_set_hooks(nullptr, nullptr, nullptr);
}

}  // namespace
