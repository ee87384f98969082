// Back-end count and port range from the environment, the processor count, and quote stripping.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "hostenroll/serverlayout/server_paths.h"
#include "platform/win32/sysinfo.h"

namespace {

// Sets or clears the variables of one case and puts them back afterwards.
class Environment {
public:
    // A null value removes the variable, so that one inherited from the calling shell cannot
    // affect a case that expects it unset.
    void set(const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Clears all three variables whichever were set, and drops the processor count override.
    ~Environment() {
        for (const char* name : {"NUMBER_BES", "MINIMUM_BE_PORT", "MAXIMUM_BE_PORT"}) unsetenv(name);
        win32::set_processor_count(0);
    }
};

TEST(BackEnds, CountFromTheVariableOrTheProcessors) {
    // A set variable wins over the processors even when it is unusable: "0", "-3" and "abc" give
    // 1, and "12x" gives its leading 12. When unset, 2 processors give 5 and 4 give 9, twice the
    // count plus one, but 1 gives 2.
    const struct {
        const char* number_bes;
        DWORD cpus;
        int32_t expected;
    } cases[] = {
        {"0", 4, 1}, {"-3", 4, 1}, {"abc", 4, 1}, {"6", 4, 6}, {"12x", 1, 12},
        {nullptr, 4, 9}, {nullptr, 1, 2}, {nullptr, 2, 5},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so each case starts without the last one's settings.
        Environment env;
        env.set("NUMBER_BES", c.number_bes);
        win32::set_processor_count(c.cpus);
        EXPECT_EQ(QVNumberOfBackEnds(), c.expected) << (c.number_bes ? c.number_bes : "unset") << ", " << c.cpus;
    }
}

TEST(BackEnds, PortRange) {
    // In the last case the oversized minimum is not ignored, which would give 0 to 5; the pair
    // falls back to the whole range.
    const struct {
        const char *minimum, *maximum;
        int32_t lo, hi;
    } cases[] = {
        {nullptr, nullptr, 0, 65535},
        {"6000", "7000", 6000, 7000},
        {"6000", "6000", 0, 65535},     // not below the maximum: back to the whole range
        {"-5", "7000", 0, 7000},        // a negative value is ignored
        {"7000", nullptr, 7000, 65535},
        {"70000", nullptr, 0, 65535},
        {nullptr, "-1", 0, 65535},
        {"99999999999", "5", 0, 65535},
    };
    for (const auto& c : cases) {
        Environment env;
        env.set("MINIMUM_BE_PORT", c.minimum);
        env.set("MAXIMUM_BE_PORT", c.maximum);
        // Starting at -1, which no case expects, shows that both outputs are written.
        int32_t lo = -1, hi = -1;
        QVBackEndPortRange(&lo, &hi);
        EXPECT_EQ(lo, c.lo) << (c.minimum ? c.minimum : "unset") << ".." << (c.maximum ? c.maximum : "unset");
        EXPECT_EQ(hi, c.hi);
    }
}

TEST(BackEnds, ProcessorCountIsAtLeastOne) {
    win32::set_processor_count(0);
    EXPECT_GE(QVCpuCount(), 1);
    win32::set_processor_count(3);
    EXPECT_EQ(QVCpuCount(), 3);
    // No Environment cleans up in this test, so the override is dropped by hand.
    win32::set_processor_count(0);
}

TEST(StripQuotes, RemovesEveryDoubleQuote) {
    EXPECT_EQ(QVStripQuotes("\"\"\"\""), "");
    EXPECT_EQ(QVStripQuotes("\"C:\\Program Files\\x\""), "C:\\Program Files\\x");
    EXPECT_EQ(QVStripQuotes("a\"b'c"), "ab'c");
    EXPECT_EQ(QVStripQuotes(""), "");
}

}  // namespace
