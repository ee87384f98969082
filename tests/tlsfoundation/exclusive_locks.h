// The kind of locks the agent installs, for tests that run the toolkit on several threads: exclusive,
// one per lock id, not recursive. A lock taken again by the thread that holds it is counted in
// g_recursions and refused instead of hanging.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "common/os/lock/lock.h"

namespace lock_test {

inline std::array<std::mutex, LOCK_FIXED_IDS> g_locks;
inline std::array<std::atomic<std::thread::id>, LOCK_FIXED_IDS> g_owners;
inline std::atomic<int> g_recursions{0};

inline int exclusive_lock(int mode, int id, const char*, int) {
    if (id <= 0 || id >= LOCK_FIXED_IDS) return 0;
    if (mode & LOCK_MODE_LOCK) {
        if (g_owners[size_t(id)].load() == std::this_thread::get_id()) {
            ++g_recursions;  // a second lock by the holder would deadlock
            return 0;
        }
        g_locks[size_t(id)].lock();
        g_owners[size_t(id)].store(std::this_thread::get_id());
    } else {
        g_owners[size_t(id)].store(std::thread::id());
        g_locks[size_t(id)].unlock();
    }
    return 1;
}

}  // namespace lock_test
