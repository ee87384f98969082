// QVRandomObjectCreate: the object is seeded with the process seed and already advanced by the 16
// bytes R it drew first; the seed then moves on to MD5(seed || MD5(R)), so every object starts
// differently. The expected bytes come from the agent library's own MD5 and the MD5 generator's
// published behaviour (one seeding: V = MD5(seed), output MD5(V), then V counts up).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/core/cc_objects.h"
#include "hostenroll/certutil/cert_internal.h"
#include "hostenroll/certutil/cert_util.h"
#include "hostenroll/digest/md5.h"
#include "tests/hostenroll/support/hex.h"

namespace {

struct Digest {
    uint8_t b[16];
};

Digest md5(const void* data, size_t n) {
    Digest d;
    MD5Buffer(d.b, data, n);
    return d;
}

std::string hex(const uint8_t* b) { return testhex::hex(b, 16); }

std::string seed_now() {
    uint8_t seed[16];
    certutil::process_seed_for_test(seed);
    return hex(seed);
}

// Sixteen bytes drawn from an object.
std::string draw(cc_algorithm* random) {
    uint8_t out[16] = {};
    EXPECT_EQ(cc_random_generate(random, out, 16, nullptr), 0);
    return hex(out);
}

// First use gathers a seed from the machine; it is never all zeros, and it moves on with each use.
TEST(QVRandomObject, FirstUseGathersTheSeed) {
    EXPECT_EQ(seed_now(), std::string(32, '0'));
    std::set<std::string> seeds, first_draws;
    for (int i = 0; i < 4; ++i) {
        cc_algorithm* random = nullptr;
        ASSERT_EQ(QVRandomObjectCreate(&random), 0);
        ASSERT_NE(random, nullptr);
        seeds.insert(seed_now());
        first_draws.insert(draw(random));
        cc_algorithm_destroy(&random);
    }
    EXPECT_EQ(seeds.size(), 4u);
    EXPECT_EQ(first_draws.size(), 4u);
    EXPECT_EQ(seeds.count(std::string(32, '0')), 0u);
}

// From a known seed S: R = MD5(MD5(S)); the object then continues with MD5 of V = MD5(S) + 1 (as a
// counter) and the seed becomes MD5(S || MD5(R)). Two rounds, so the second starts from the
// moved-on seed.
TEST(QVRandomObject, SeedMovesOnWithTheDrawnBytes) {
    uint8_t seed[16];
    for (int i = 0; i < 16; ++i) seed[i] = uint8_t(0xA0 + i);
    certutil::set_process_seed_for_test(seed);
    for (int round = 0; round < 2; ++round) {
        Digest v = md5(seed, 16);
        const Digest r = md5(v.b, 16);
        for (int i = 15; i >= 0 && ++v.b[i] == 1; --i) {
        }
        // The counter carries into the byte before only when the byte increased held 0.
        const Digest next_output = md5(v.b, 16);
        uint8_t joined[32];
        std::memcpy(joined, seed, 16);
        const Digest dr = md5(r.b, 16);
        std::memcpy(joined + 16, dr.b, 16);
        const Digest next_seed = md5(joined, 32);

        cc_algorithm* random = nullptr;
        ASSERT_EQ(QVRandomObjectCreate(&random), 0);
        EXPECT_EQ(draw(random), hex(next_output.b)) << round;
        EXPECT_EQ(seed_now(), hex(next_seed.b)) << round;
        cc_algorithm_destroy(&random);
        std::memcpy(seed, next_seed.b, 16);
    }
}

// Each allocation failing in turn: a code and no object, and the seed untouched; success only when
// every step got its memory.
TEST(QVRandomObject, FailingAllocationsLeaveNoObject) {
    for (uint32_t n = 1;; ++n) {
        const std::string before = seed_now();
        cc_algorithm* random = nullptr;
        cc_mem_fail_nth(n);
        const int result = QVRandomObjectCreate(&random);
        const uint32_t made = cc_mem_allocations_since_armed();
        cc_mem_fail_nth(0);
        if (made < n) {
            EXPECT_EQ(result, 0);
            EXPECT_NE(seed_now(), before);
            cc_algorithm_destroy(&random);
            break;
        }
        EXPECT_NE(result, 0) << n;
        EXPECT_EQ(random, nullptr) << n;
        EXPECT_EQ(seed_now(), before) << n;
        ASSERT_LT(n, 100u);
    }
}

TEST(QVRandomObject, NullOutput) { EXPECT_NE(QVRandomObjectCreate(nullptr), 0); }

}  // namespace
