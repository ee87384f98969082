// Allocation failure injected at every allocation of a scenario in turn: each run must end with
// success or 518 (2051 in the codec), never crash, and leave nothing behind (LeakSanitizer checks
// at exit, AddressSanitizer on every access).
#include <gtest/gtest.h>

#include <functional>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_mem.h"
#include "tests/cryptocore/test_methods.h"

namespace {

// Runs the scenario with the n-th allocation failing, for n = 1, 2, ... until a run makes fewer
// allocations than n (so nothing failed) and must then succeed.
void for_every_allocation(const std::function<int()>& scenario, std::initializer_list<int> memory) {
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

TEST(AllocationFailure, AlgorithmObjectRoad) {
    for_every_allocation(
        [] {
            cc_algorithm* object = nullptr;
            int status = cc_algorithm_create(&object);
            if (status != cc_ok) return status;
            const cc_method* chooser[] = {&cctest::method_a, nullptr};
            const uint8_t data[3] = {1, 2, 3};
            uint8_t out[8];
            uint32_t n = 0;
            if (!(status = cc_algorithm_set_info(object, cctest::test_digest_info, nullptr)) &&
                !(status = cc_digest_init(object, nullptr, chooser, nullptr)) &&
                !(status = cc_digest_update(object, data, 3, nullptr))) {
                status = cc_digest_final(object, out, &n, sizeof out, nullptr);
            }
            cc_algorithm_destroy(&object);
            return status;
        },
        {cc_err_memory});
}

TEST(AllocationFailure, KeyConversions) {
    for_every_allocation(
        [] {
            cc_key* key = nullptr;
            int status = cc_key_create(&key);
            if (status != cc_ok) return status;
            const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            void* out = nullptr;
            if (!(status = cc_key_set_info(key, cc_keyinfo_des, bytes)) &&
                !(status = cc_key_info_get_core(key, &out, &cc_keyinfo_des_raw))) {
                status = cc_key_get_info(&out, key, cc_keyinfo_des);
            }
            cc_key_destroy(&key);
            return status;
        },
        {cc_err_memory});
}

TEST(AllocationFailure, ListsThatGrowAndResize) {
    for_every_allocation(
        [] {
            cc_reslist list;
            cc_reslist_init(&list);
            int status = cc_ok;
            void* block = nullptr;
            for (uint32_t i = 0; i < 25 && status == cc_ok; ++i) {
                status = cc_reslist_alloc_copy(&list, &block, "secret", 6);
            }
            if (status == cc_ok) status = cc_reslist_resize(&list, &block, 100);
            cc_reslist_free(&list);
            return status;
        },
        {cc_err_memory});
}

}  // namespace
