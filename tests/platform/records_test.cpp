// The records of the stand-ins: lines appended, a count taken in turn, the lines read back. Only a
// regular file is a record; with a folder, a FIFO or a link to /dev/zero in its place a line is
// lost, the count is not kept and nothing is read, at once. One over 16 MiB reads as empty.
#include "platform/win32/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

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
        // A regular file, appended to and counted like any other; read, it is over the cap
        // (ARecordOverItsCapReadsAsEmpty).
        if (kind == hostile::Kind::oversized) continue;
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

// A record is read whole up to 16 MiB; one byte more and it reads as empty, as a record that cannot
// be read. The files are sparse: a line, then zero bytes to the size.
TEST_F(Records, ARecordOverItsCapReadsAsEmpty) {
    constexpr off_t kRecordBytes = off_t(16) << 20;
    const std::string line = "made\n";
    const std::string place = root_.path() + "/stand-in/calls.log";
    ASSERT_TRUE(win32::append_record("stand-in", "calls.log", "made"));
    for (const auto& [bytes, read] :
         {std::pair{kRecordBytes, true}, std::pair{kRecordBytes + 1, false}}) {
        SCOPED_TRACE(bytes);
        ASSERT_EQ(truncate(place.c_str(), bytes), 0);
        const std::string text = win32::read_record("stand-in", "calls.log");
        EXPECT_EQ(text.size(), read ? size_t(bytes) : 0u);
        EXPECT_EQ(text.substr(0, line.size()), read ? line : "");
    }
}

}  // namespace
