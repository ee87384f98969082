// Shared fixtures of the runtime tests: memory hooks that fail on demand, and a clean error queue.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/runtime.h"

namespace runtime_test {

// Counts allocations through the toolkit's hooks and makes the ones numbered from fail_from on fail
// (-1: none fail). Restores the default hooks when it goes.
class AllocationFaults {
public:
    AllocationFaults() {
        self_ = this;
        MEM_set_hooks(&alloc, &realloc, nullptr);
    }
    ~AllocationFaults() {
        MEM_set_hooks(nullptr, nullptr, nullptr);
        self_ = nullptr;
    }
    AllocationFaults(const AllocationFaults&) = delete;
    AllocationFaults& operator=(const AllocationFaults&) = delete;

    void fail_from(int n) {
        fail_from_ = n;
        count_ = 0;
    }
    void fail_none() { fail_from_ = -1; }
    int count() const { return count_; }

private:
    bool next_fails() { return fail_from_ >= 0 && count_++ >= fail_from_; }
    static void* alloc(size_t n) { return self_->next_fails() ? nullptr : std::malloc(n); }
    static void* realloc(void* p, size_t n, size_t) { return self_->next_fails() ? nullptr : std::realloc(p, n); }

    static inline AllocationFaults* self_ = nullptr;
    int fail_from_ = -1;
    int count_ = 0;
};

// Starts and ends every test with an empty error queue and no lock callbacks.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { ERR_clear_queue(); }
    void TearDown() override {
        ERR_clear_queue();
        LOCK_set_lock_cb(nullptr);
        LOCK_set_thread_id_cb(nullptr);
    }
};

}  // namespace runtime_test
