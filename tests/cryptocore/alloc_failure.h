// Allocation failure injected at every allocation of a scenario in turn.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "cryptocore/core/cc_mem.h"

namespace cctest {

// Runs the scenario with the n-th allocation failing, for n = 1, 2, ... until a run makes fewer
// allocations than n (so nothing failed) and must then succeed.
inline void for_every_allocation(const std::function<int()>& scenario, std::initializer_list<int> memory) {
    for (uint32_t n = 1;; ++n) {
        cc_mem_fail_nth(n);
        const int status = scenario();
        const uint32_t made = cc_mem_allocations_since_armed();
        cc_mem_fail_nth(0);
        if (made < n) {
            EXPECT_EQ(status, 0) << "no failure injected, run " << n;
            return;
        }
        bool allowed = false;
        for (int code : memory) allowed |= status == code;
        EXPECT_TRUE(allowed) << "allocation " << n << " failed with " << status;
        ASSERT_LT(n, 10000u);
    }
}

}  // namespace cctest
