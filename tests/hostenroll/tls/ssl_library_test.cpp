// The toolkit's start-up through the TLS layer: the lock table and its callbacks, and the
// idempotent start-up and clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/os/lock/lock.h"
#include "hostenroll/tls/ssl_layer.h"

namespace {

// Brings the toolkit up and down through the TLS layer and watches the lock table and callback
// that this installs. Both belong to the whole process, so the later tests begin with
// SslLibraryCleanup, which also succeeds when nothing is up, and then install the table alone with
// SslInstallLocks. Unlike the library calls, which return 0 on success, the lock calls return 1.
TEST(SslLibrary, StartUpIsIdempotentAndInstallsTheLockCallbacks) {
    ASSERT_EQ(SslLibraryInit(), 0);
    EXPECT_EQ(LOCK_get_lock_cb(), &SslLockCallback);
    EXPECT_EQ(SslLibraryInit(), 0);
    EXPECT_EQ(SslLibraryCleanup(), 0);
    EXPECT_EQ(LOCK_get_lock_cb(), nullptr);
    EXPECT_EQ(SslLibraryCleanup(), 0);  // nothing to do
    EXPECT_EQ(SslLibraryInit(), 0);     // and up again
    EXPECT_EQ(LOCK_get_lock_cb(), &SslLockCallback);
    EXPECT_EQ(SslLibraryCleanup(), 0);
}

TEST(SslLibrary, LockCallbackRefusesIdsOutsideTheTable) {
    ASSERT_EQ(SslLibraryCleanup(), 0);  // the table is this test's own
    ASSERT_EQ(SslInstallLocks(), 1);
    // The table has one slot more than LOCK_num_locks() reports: with 40 locks, count is 41, id 40
    // is accepted and 41 refused.
    const int count = LOCK_num_locks() + 1;
    EXPECT_EQ(SslLockCallback(LOCK_WRITE_LOCK, count, __FILE__, __LINE__), 0);
    EXPECT_EQ(SslLockCallback(LOCK_WRITE_LOCK, -1, __FILE__, __LINE__), 0);
    EXPECT_EQ(SslLockCallback(LOCK_WRITE_LOCK, count - 1, __FILE__, __LINE__), 1);
    EXPECT_EQ(SslLockCallback(LOCK_WRITE_UNLOCK, count - 1, __FILE__, __LINE__), 1);
    EXPECT_EQ(SslRemoveLocks(), 1);
    EXPECT_EQ(SslLockCallback(LOCK_WRITE_LOCK, 1, __FILE__, __LINE__), 0);  // no table
}

TEST(SslLibrary, LockIdsExcludeOtherThreads) {
    ASSERT_EQ(SslLibraryCleanup(), 0);
    ASSERT_EQ(SslInstallLocks(), 1);
    constexpr int kLockId = 12;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            // The counter is a plain int, so updates lost between threads would leave it short of
            // 4 * 10000 = 40000.
            for (int i = 0; i < 10000; ++i) LOCK_add(&counter, 1, kLockId);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_NE(SslThreadIdCallback(), 0u);
    SslRemoveLocks();
}

}  // namespace
