// The processor probe on this machine and under a forced class, and the time hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cpu/cpu_probe.h"
#include "common/time/time_hooks.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

TEST(CpuProbe, ClassifiesThisProcessor) {
    // Zero and null at the start show that the probe fills in both.
    uint32_t capability = 0;
    const char* name = nullptr;
    EXPECT_EQ(CPU_get_class(&capability, &name), CPU_CLASS_PROBED);
    ASSERT_NE(name, nullptr);
    const struct {
        uint32_t bits;
        const char* name;
    } families[] = {{1, "i386"}, {3, "i486"}, {7, "i586"}, {15, "ppro"}, {31, "pentium4"}, {0, "unknown"}};
    bool known = false;
    // The class sits in the low byte, each class adding one bit to the one before: 1, 3, 7, 15,
    // 31. The whole byte is compared, so a value in between, such as 5, matches no row and fails.
    for (const auto& f : families) {
        if ((capability & 0xff) == f.bits) {
            EXPECT_STREQ(name, f.name);
            known = true;
        }
    }
    EXPECT_TRUE(known) << capability;
    // Apart from the class byte, just bits 8, 9 and 10 may be set, the three feature bits of the
    // forced test below.
    EXPECT_EQ(capability & ~0x7ffu, 0u);
#if defined(__x86_64__)
    uint32_t flags = 0;
    const uint32_t family = CPU_family(&flags);
    EXPECT_GE(family, 5u);
    EXPECT_TRUE(flags & (1u << 26)) << "every x86-64 processor has SSE2";
    // The capability word must agree with the raw processor flag tested on the line before.
    EXPECT_TRUE(capability & CPU_FEATURE_SSE2);
    const uint64_t t1 = CPU_read_cycle_counter();
    const uint64_t t2 = CPU_read_cycle_counter();
    EXPECT_NE(t1, 0u);
    EXPECT_GE(t2, t1);
#endif
}

TEST(CpuProbe, ForcedClassAndVariantChoice) {
    {
        ForcedCpu cpu(CPU_FAMILY_PENTIUM4 | CPU_FEATURE_MMX | CPU_FEATURE_SSE | CPU_FEATURE_SSE2);
        uint32_t capability = 0;
        const char* name = nullptr;
        EXPECT_EQ(CPU_get_class(&capability, &name), CPU_CLASS_PROBED);
        // 31 for the class and one bit for each of MMX, SSE and SSE2, 0x71F together.
        EXPECT_EQ(capability, 31u | 0x100 | 0x200 | 0x400);
        EXPECT_STREQ(name, "pentium4");
        EXPECT_EQ(CPU_variant_choice(), CPU_VARIANT_P4);
    }
    const struct {
        uint32_t capability;
        CPU_VARIANT variant;
    } cases[] = {{31, CPU_VARIANT_P4}, {15, CPU_VARIANT_PPRO}, {15 | 0x400, CPU_VARIANT_PPRO},
                 {7, CPU_VARIANT_GENERIC}, {3, CPU_VARIANT_GENERIC}, {0, CPU_VARIANT_GENERIC}};
    // The variant follows the class and not the feature bit: 15 with 0x400 is still the PPRO
    // variant, and 31 without it is P4.
    for (const auto& c : cases) EXPECT_EQ(CPU_variant_for(c.capability), c.variant) << c.capability;
}

// Hooks that record their calls.
TIME_OBJ* fixed_now(TIME_OBJ* t) {
    t->seconds = 1000;
    t->nanoseconds = 5;
    return t;
}
// Adds the two fields apart, with no carry from nanoseconds to seconds; the test keeps its values
// small.
int add_hook(TIME_OBJ* r, const TIME_OBJ* t, int64_t s, int64_t ns) {
    r->seconds = t->seconds + s;
    r->nanoseconds = t->nanoseconds + ns;
    return 1;
}
// Compares seconds alone and gives -1, 0 or 1.
int cmp_hook(const TIME_OBJ* a, const TIME_OBJ* b) { return a->seconds < b->seconds ? -1 : a->seconds > b->seconds; }
// Packs the length and the format into the seconds, so the result shows whether both arguments
// came through.
int parse_hook(const char*, size_t length, int format, TIME_OBJ* t) {
    t->seconds = int64_t(length) * 100 + format;
    return 1;
}
int format_hook(const TIME_OBJ*, int format, char* buffer, size_t size) {
    std::string s = format == TIME_FORMAT_UTCTIME ? "UTC" : "GEN";
    // The text needs room for its terminator too: "GEN" fits in 4 bytes but not in 3.
    if (size <= s.size()) return 0;
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return int(s.size());
}

TEST(TimeHooks, AnswerZeroUntilInstalledThenRoute) {
    // Library start-up (run by other tests of this program) installs the time service: start bare.
    TIME_set_now_hook(nullptr);
    TIME_set_add_hook(nullptr);
    TIME_set_cmp_hook(nullptr);
    TIME_set_parse_hook(nullptr);
    TIME_set_format_hook(nullptr);
    TIME_OBJ a{1, 0}, b{2, 0}, r{};
    char buffer[8];
    EXPECT_EQ(TIME_new(), nullptr);
    EXPECT_EQ(TIME_set_now(&a), nullptr);
    EXPECT_EQ(TIME_add(&r, &a, 1, 0), 0);
    // Without a hook the answer is 0 though a is earlier than b, so it can't be told from
    // equality.
    EXPECT_EQ(TIME_cmp(&a, &b), 0);
    EXPECT_EQ(TIME_from_text("x", 1, 23, &r), 0);
    EXPECT_EQ(TIME_format(&a, 23, buffer, sizeof buffer), 0);

    TIME_set_now_hook(fixed_now);
    TIME_set_add_hook(add_hook);
    TIME_set_cmp_hook(cmp_hook);
    TIME_set_parse_hook(parse_hook);
    TIME_set_format_hook(format_hook);
    // The new object gets its time from the now hook, hence the fixed 1000 and 5.
    TIME_OBJ* now = TIME_new();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->seconds, 1000);
    EXPECT_EQ(now->nanoseconds, 5);
    EXPECT_EQ(TIME_add(&r, now, 60, 1), 1);
    EXPECT_EQ(r.seconds, 1060);
    EXPECT_EQ(TIME_cmp(&a, &b), -1);
    EXPECT_EQ(TIME_from_text("991231235959Z", 13, TIME_FORMAT_UTCTIME, &r), 1);
    // 13 characters times 100 plus the format number 23.
    EXPECT_EQ(r.seconds, 1323);
    EXPECT_EQ(TIME_format(now, TIME_FORMAT_GENERALIZEDTIME, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "GEN");
    TIME_free(now);

    // The hooks are shared by the whole program, so the fixed clock and the fake parser must not
    // stay in place for later tests.
    TIME_set_now_hook(nullptr);
    TIME_set_add_hook(nullptr);
    TIME_set_cmp_hook(nullptr);
    TIME_set_parse_hook(nullptr);
    TIME_set_format_hook(nullptr);
    EXPECT_EQ(TIME_new(), nullptr);
}

}  // namespace
