// The bounded reader of the emulated machine's files: a regular file is read whole up to its cap or
// from its start, and every other kind of file is refused at once, before anything is read. Logs
// are appended the same way: to a regular file only, without waiting on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

class HostFile : public ::testing::Test {
protected:
    // A reader that waited on a FIFO or read /dev/zero without end would never come back.
    void SetUp() override { alarm(60); }
    void TearDown() override { alarm(0); }
    std::string path(const char* name) const { return root_.path() + "/" + name; }
    TempAgentRoot root_;
};

TEST_F(HostFile, WholeFileUpToTheCap) {
    const std::string text = "0123456789";
    std::ofstream(path("ten"), std::ios::binary) << text;
    std::string out = "old";
    int error_number = -1;
    EXPECT_EQ(win32::read_host_file(path("ten"), 10, out, nullptr, &error_number), ERROR_SUCCESS);
    EXPECT_EQ(out, text);
    EXPECT_EQ(error_number, 0);
    EXPECT_EQ(win32::read_host_file(path("ten"), 9, out, nullptr, &error_number),
              ERROR_FILE_TOO_LARGE);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(error_number, EFBIG);
    EXPECT_EQ(win32::read_host_file(path("missing"), 10, out, nullptr, &error_number),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error_number, ENOENT);
}

TEST_F(HostFile, StartOfAFileLeavesTheRestUnread) {
    std::ofstream(path("ten"), std::ios::binary) << "0123456789";
    std::vector<uint8_t> buffer(4, 0xee);
    size_t got = 99;
    EXPECT_EQ(win32::read_host_file_start(path("ten"), buffer, got), ERROR_SUCCESS);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
    std::vector<uint8_t> room(16, 0xee);
    EXPECT_EQ(win32::read_host_file_start(path("ten"), room, got), ERROR_SUCCESS);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(room[10], 0xee);
    int error_number = 0;
    EXPECT_EQ(win32::read_host_file_start(path("missing"), room, got, &error_number),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(error_number, ENOENT);
}

TEST_F(HostFile, OtherKindsAreRefusedBeforeAnythingIsRead) {
    const struct {
        hostile::Kind kind;
        DWORD whole, start;  // the results of the two reads
        int error_number;    // of the whole read
    } cases[] = {
        {hostile::Kind::folder, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, EISDIR},
        {hostile::Kind::fifo, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, EINVAL},
        {hostile::Kind::device_link, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, EINVAL},
        // Refused from its size; only its start is read when the start is asked for.
        {hostile::Kind::oversized, ERROR_FILE_TOO_LARGE, ERROR_SUCCESS, EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const std::string host = path("hostile");
        hostile::remove(host);
        ASSERT_TRUE(hostile::make(c.kind, host, "head"));
        std::string out;
        int error_number = 0;
        EXPECT_EQ(win32::read_host_file(host, 1 << 20, out, nullptr, &error_number), c.whole);
        EXPECT_EQ(error_number, c.error_number);
        EXPECT_TRUE(out.empty());
        std::vector<uint8_t> buffer(8, 0xee);
        size_t got = 99;
        EXPECT_EQ(win32::read_host_file_start(host, buffer, got), c.start);
        if (c.start == ERROR_SUCCESS) {
            EXPECT_EQ(got, buffer.size());
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "head");
            EXPECT_EQ(buffer[4], 0);
        } else {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(buffer[0], 0xee);
        }
        EXPECT_TRUE(hostile::still_there(c.kind, host));
    }
}

TEST_F(HostFile, ALinkInTheFilesPlaceCanBeRefused) {
    std::ofstream(path("ten"), std::ios::binary) << "0123456789";
    std::filesystem::create_symlink(path("ten"), path("link"));
    std::string out;
    int error_number = 0;
    EXPECT_EQ(win32::read_host_file(path("link"), 10, out), ERROR_SUCCESS);
    EXPECT_EQ(out, "0123456789");
    EXPECT_EQ(win32::read_host_file(path("link"), 10, out, nullptr, &error_number,
                                    win32::Links::refuse),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(error_number, ELOOP);
    EXPECT_TRUE(out.empty());
    int fd = 99;
    EXPECT_EQ(win32::open_host_file_to_append(path("link"), 0600, fd, win32::Links::refuse),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(fd, -1);
}

// Appends: a missing file is created, an existing one is written at its end through an ordinary
// (blocking) descriptor.
TEST_F(HostFile, AppendCreatesAndExtendsARegularFile) {
    for (const char* piece : {"first ", "second"}) {
        int fd = -1;
        ASSERT_EQ(win32::open_host_file_to_append(path("log"), 0600, fd), ERROR_SUCCESS);
        EXPECT_EQ(fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK), O_APPEND);
        EXPECT_EQ(write(fd, piece, strlen(piece)), ssize_t(strlen(piece)));
        close(fd);
    }
    std::string out;
    ASSERT_EQ(win32::read_host_file(path("log"), 100, out), ERROR_SUCCESS);
    EXPECT_EQ(out, "first second");
    struct stat st {};
    ASSERT_EQ(stat(path("log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

// Anything but a regular file in the log's place is refused at once; a FIFO is refused whether or
// not a reader holds it open. A large regular file is a log like any other.
TEST_F(HostFile, AppendGoesToARegularFileOnly) {
    const struct {
        hostile::Kind kind;
        DWORD result;
    } cases[] = {
        {hostile::Kind::folder, ERROR_ACCESS_DENIED},
        {hostile::Kind::fifo, ERROR_NOT_SUPPORTED},
        {hostile::Kind::device_link, ERROR_NOT_SUPPORTED},
        {hostile::Kind::oversized, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const std::string host = path("hostile");
        hostile::remove(host);
        ASSERT_TRUE(hostile::make(c.kind, host, "head"));
        int fd = 99;
        EXPECT_EQ(win32::open_host_file_to_append(host, 0600, fd), c.result);
        if (c.result == ERROR_SUCCESS) {
            EXPECT_EQ(write(fd, "tail", 4), 4);
            close(fd);
            EXPECT_EQ(std::filesystem::file_size(host), uintmax_t(hostile::kOversizedBytes) + 4);
            continue;
        }
        EXPECT_EQ(fd, -1);
        EXPECT_TRUE(hostile::still_there(c.kind, host));
    }
    const std::string fifo = path("read-fifo");
    ASSERT_TRUE(hostile::make(hostile::Kind::fifo, fifo));
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int fd = 99;
    EXPECT_EQ(win32::open_host_file_to_append(fifo, 0600, fd), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(fd, -1);
    close(reader);
}

}  // namespace
