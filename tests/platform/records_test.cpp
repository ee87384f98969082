// The records of the stand-ins: lines appended, a count taken in turn, the lines read back. Only a
// regular file is a record; with a folder, a FIFO or a link to /dev/zero in its place a line is
// lost, the count is not kept and nothing is read, at once.
#include "platform/win32/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/win32/machine.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

class Records : public ::testing::Test {
protected:
    // A record that waited on a FIFO or read /dev/zero without end would never come back.
    void SetUp() override {
        alarm(60);
        ASSERT_TRUE(win32::ensure_machine());
    }
    void TearDown() override { alarm(0); }
    TempAgentRoot root_;
};

TEST_F(Records, LinesAndCountsOfRegularFiles) {
    EXPECT_TRUE(win32::append_record("stand-in", "calls.log", "first"));
    EXPECT_TRUE(win32::append_record("stand-in", "calls.log", "second"));
    EXPECT_EQ(win32::read_record("stand-in", "calls.log"), "first\nsecond\n");
    EXPECT_EQ(win32::read_record("stand-in", "missing.log"), "");
    EXPECT_EQ(win32::next_record_number("stand-in", "runs.count"), 1u);
    EXPECT_EQ(win32::next_record_number("stand-in", "runs.count"), 2u);
    EXPECT_EQ(win32::read_record("stand-in", "runs.count"), "2\n");
}

TEST_F(Records, AnythingElseInARecordsPlaceIsNoRecord) {
    const std::string folder = root_.path() + "/stand-in";
    ASSERT_TRUE(win32::append_record("stand-in", "calls.log", "made"));
    for (const auto& [what, kind] : hostile::kKinds) {
        if (kind == hostile::Kind::oversized) continue;  // a regular file, a record like any other
        SCOPED_TRACE(what);
        for (const char* file : {"calls.log", "runs.count"}) {
            const std::string place = folder + "/" + file;
            hostile::remove(place);
            ASSERT_TRUE(hostile::make(kind, place));
        }
        EXPECT_FALSE(win32::append_record("stand-in", "calls.log", "lost"));
        EXPECT_EQ(win32::next_record_number("stand-in", "runs.count"), 0u);
        EXPECT_EQ(win32::read_record("stand-in", "calls.log"), "");
        EXPECT_EQ(win32::read_record("stand-in", "runs.count"), "");
        EXPECT_TRUE(hostile::still_there(kind, folder + "/calls.log"));
        EXPECT_TRUE(hostile::still_there(kind, folder + "/runs.count"));
    }
}

}  // namespace
