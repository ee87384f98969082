// The 4GL runtime stand-in: statuses of the variable functions, unknown values, and a character
// read into a buffer that is too small (cut, terminated, status 2, never written past the end).
#include "platform/progress/hlc_runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each test defines named variables through the HlcRuntime functions, reads or writes them through
// the pro* calls, and checks the returned status and what HlcRuntimeGet reports. Variables and
// messages live in the runtime rather than in the fixture, so it is reset before each test and a
// test defines what it uses.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override { HlcRuntimeReset(); }
};

TEST_F(Runtime, StatusesOfReadsAndWrites) {
    HlcRuntimeDefineInteger("i", 7);
    HlcRuntimeDefineCharacter("c", "text");
    int32_t value = 0;
    int unknown = 1;
    EXPECT_EQ(prordi("i", 0, &value, &unknown), HLC_RT_OK);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(prordi("missing", 0, &value, &unknown), HLC_RT_UNKNOWN_VARIABLE);
    EXPECT_EQ(prordi(nullptr, 0, &value, &unknown), HLC_RT_UNKNOWN_VARIABLE);
    EXPECT_EQ(prordi("c", 0, &value, &unknown), HLC_RT_OTHER_ERROR) << "another type";
    EXPECT_EQ(prordi("i", 1, &value, &unknown), HLC_RT_OTHER_ERROR) << "only element 0 exists";
    EXPECT_EQ(prowti("i", 0, 9, 0), HLC_RT_OK);
    EXPECT_EQ(prowtc("i", 0, "x", 0), HLC_RT_OTHER_ERROR);
    EXPECT_EQ(prowtl("i", 0, 1, 0), HLC_RT_OTHER_ERROR);
    EXPECT_EQ(prowtd("c", 0, 2024, 1, 2, 0), HLC_RT_OTHER_ERROR);
    EXPECT_EQ(HlcRuntimeGet("i")->integer, 9);
    // The rejected prowtc and prowtl calls are not counted; only the successful prowti is.
    EXPECT_EQ(HlcRuntimeGet("i")->writes, 1);
    // A status set here is returned by calls on this variable until it is set back to 0.
    HlcRuntimeFailVariable("i", 4);
    EXPECT_EQ(prowti("i", 0, 1, 0), 4);
    HlcRuntimeFailVariable("i", 0);
    EXPECT_EQ(prowti("i", 0, 1, 0), HLC_RT_OK);
}

TEST_F(Runtime, UnknownValues) {
    HlcRuntimeDefineInteger("i", 7, true);
    int32_t value = -1;
    int unknown = 0;
    EXPECT_EQ(prordi("i", 0, &value, &unknown), HLC_RT_OK);
    EXPECT_EQ(unknown, 1);
    // The last argument is the unknown flag: 0 stores a known value and clears the mark, 1 sets
    // it, as for the date below.
    EXPECT_EQ(prowti("i", 0, 5, 0), HLC_RT_OK);
    EXPECT_FALSE(HlcRuntimeGet("i")->unknown);
    HlcRuntimeDefineDate("d");
    EXPECT_EQ(prowtd("d", 0, 2024, 2, 29, 1), HLC_RT_OK);
    EXPECT_TRUE(HlcRuntimeGet("d")->unknown);
}

TEST_F(Runtime, CharacterReadIsCutAndTerminated) {
    HlcRuntimeDefineCharacter("c", "abcdefgh");
    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    int unknown = 0, length = 0;
    // The size includes the terminator: 5 leaves room for "abcd" and a NUL in buffer[0] to
    // buffer[4], while length reports the full 8.
    EXPECT_EQ(prordc("c", 0, buffer, &unknown, 5, &length), HLC_RT_TOO_LONG);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], 'X') << "nothing written past the size given";
    EXPECT_EQ(length, 8);
    // Eight characters need nine bytes, so this is still one short.
    EXPECT_EQ(prordc("c", 0, buffer, &unknown, 8, &length), HLC_RT_TOO_LONG);
    EXPECT_EQ(prordc("c", 0, buffer, &unknown, 0, &length), HLC_RT_OTHER_ERROR);
    HlcRuntimeDefineCharacter("c", "abcdefg");
    EXPECT_EQ(prordc("c", 0, buffer, &unknown, 8, &length), HLC_RT_OK);
    EXPECT_STREQ(buffer, "abcdefg");
}

TEST_F(Runtime, MessagesAreKeptInOrder) {
    promsg("one");
    // A null message keeps its place as an empty string.
    promsg(nullptr);
    promsg("three");
    EXPECT_EQ(HlcRuntimeMessages(), (std::vector<std::string>{"one", "", "three"}));
    HlcRuntimeClearMessages();
    EXPECT_TRUE(HlcRuntimeMessages().empty());
}

}  // namespace
