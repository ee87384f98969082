// The lock callbacks and the per-thread error queue with several threads, under ThreadSanitizer.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/runtime.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 400;

// As the registration utility installs them: one mutex per lock id, mode bit 1 locks, anything else
// unlocks, the read and write bits ignored.
std::vector<std::mutex> g_exclusive(LOCK_FIXED_IDS + 1);
int exclusive_cb(int mode, int id, const char*, int) {
    if (id < 0 || id >= static_cast<int>(g_exclusive.size())) return 0;
    if (mode & LOCK_MODE_LOCK) g_exclusive[id].lock();
    else g_exclusive[id].unlock();
    return 1;
}

// A stricter callback that honours the read bit: readers share, so anything the toolkit changes under a
// read lock shows up as a race.
std::vector<std::shared_mutex> g_shared(LOCK_FIXED_IDS + 1);
int shared_cb(int mode, int id, const char*, int) {
    if (id < 0 || id >= static_cast<int>(g_shared.size())) return 0;
    const bool read = mode & LOCK_MODE_READ;
    if (mode & LOCK_MODE_LOCK) read ? g_shared[id].lock_shared() : g_shared[id].lock();
    else read ? g_shared[id].unlock_shared() : g_shared[id].unlock();
    return 1;
}

uint32_t thread_id_cb() { return static_cast<uint32_t>(::gettid()); }

// One table per thread: installing writes the library number into the rows.
ERR_STRING_DATA g_extra_texts[kThreads][2];

void run_threads(LOCK_lock_cb cb) {
    LOCK_set_thread_id_cb(thread_id_cb);
    LOCK_set_lock_cb(cb);
    ASSERT_EQ(LOCK_num_locks(), 33);
    for (auto& table : g_extra_texts) {
        table[0] = {ERR_PACK(0, 101, 0), "EXTRA_FUNCTION"};
        table[1] = {0, nullptr};
    }
    int shared_count = 0;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &shared_count, &failures] {
            for (int r = 0; r < kRounds; ++r) {
                if (LOCK_add(&shared_count, 1, LOCK_SSL) < 1) failures[t]++;
                // Each thread sees only its own errors.
                ERR_add_error(ERR_LIB_SSL, t + 1, r % 4000);
                ERR_add_error_text({"thread ", "text"});
                const uint32_t code = ERR_take_error();
                if (code != ERR_PACK(ERR_LIB_SSL, t + 1, r % 4000)) failures[t]++;
                if (ERR_peek_oldest() != 0) failures[t]++;
                if (r % 50 == 0) {
                    ERR_install_texts(60 + t, g_extra_texts[t]);
                    if (!ERR_function_text(ERR_PACK(60 + t, 101, 0))) failures[t]++;
                    if (!ERR_library_text(ERR_PACK(ERR_LIB_SSL, 0, 0))) failures[t]++;
                    ERR_drop_thread_state(0);  // the next error makes a new state
                }
            }
            ERR_drop_thread_state(0);
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(shared_count, kThreads * kRounds);
    LIB_cleanup();
    LOCK_set_lock_cb(nullptr);
    LOCK_set_thread_id_cb(nullptr);
}

TEST(LockErrThreads, ExclusiveLocksAsTheRegistrationUtilityInstallsThem) {
    LIB_load_error_texts();
    ASSERT_EQ(LIB_init(), 1);
    run_threads(exclusive_cb);
}

TEST(LockErrThreads, ReaderWriterLocks) {
    LIB_load_error_texts();
    ASSERT_EQ(LIB_init(), 1);
    run_threads(shared_cb);
}

}  // namespace
