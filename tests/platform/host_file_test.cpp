// The bounded reader of the emulated machine's files: a regular file is read whole up to its cap or
// from its start, and every other kind of file is refused at once, before anything is read. Every
// other open of such a file, and the logs appended, take the same way: a regular file only, never
// waiting on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Any other open of a machine's file - to read it, or to read and write a count that is made when
// missing - hands out a regular file as an ordinary open gives it, with its status.
TEST_F(HostFile, OpenHandsOutARegularFileWithItsStatus) {
    int fd = -1;
    struct stat st {};
    ASSERT_EQ(
        win32::open_host_file(path("count"), O_RDWR | O_CREAT, 0600, fd, win32::Links::refuse, &st),
        ERROR_SUCCESS);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(write(fd, "41\n", 3), 3);
    close(fd);
    ASSERT_EQ(win32::open_host_file(path("count"), O_RDONLY, 0, fd, win32::Links::follow, &st),
              ERROR_SUCCESS);
    EXPECT_EQ(st.st_size, 3);
    char text[4] = {};
    EXPECT_EQ(read(fd, text, sizeof text), 3);
    EXPECT_STREQ(text, "41\n");
    close(fd);
    fd = 99;
    EXPECT_EQ(win32::open_host_file(path("missing"), O_RDONLY, 0, fd), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fd, -1);
}

// Anything but a regular file is refused at once, whether it is opened to read or to read and
// write: a FIFO without a writer is never waited on, a socket or device never opened as a file.
// The thing stays as it was.
TEST_F(HostFile, OpenRefusesEveryOtherKindWithoutWaiting) {
    const std::string host = path("hostile");
    const auto make_socket = [&] {
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (s < 0 || host.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, host.c_str(), host.size() + 1);
        const bool bound =
            bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(s);  // the socket's file stays
        return bound;
    };
    const struct {
        const char* what;
        std::function<bool()> make;
        mode_t type;  // of the thing left in the file's place
        DWORD result;
    } cases[] = {
        {"folder", [&] { return hostile::make(hostile::Kind::folder, host); }, S_IFDIR,
         ERROR_ACCESS_DENIED},
        {"FIFO", [&] { return hostile::make(hostile::Kind::fifo, host); }, S_IFIFO,
         ERROR_NOT_SUPPORTED},
        {"socket", make_socket, S_IFSOCK, ERROR_NOT_SUPPORTED},
        {"link to /dev/zero", [&] { return hostile::make(hostile::Kind::device_link, host); },
         S_IFLNK, ERROR_NOT_SUPPORTED},
    };
    for (const int flags : {O_RDONLY, O_RDWR | O_CREAT}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (flags == O_RDONLY ? " to read" : " to read and write"));
            hostile::remove(host);
            ASSERT_TRUE(c.make());
            int fd = 99;
            struct stat st {};
            EXPECT_EQ(win32::open_host_file(host, flags, 0600, fd, win32::Links::follow, &st),
                      c.result);
            EXPECT_EQ(fd, -1);
            ASSERT_EQ(lstat(host.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        }
    }
}

// A line appended goes whole to the end of a regular file, which is made when missing. Anything
// else refuses it as the open does - also a FIFO that a reader holds open, which would take it.
TEST_F(HostFile, AppendedLinesGoToARegularFileOnly) {
    EXPECT_EQ(win32::append_to_host_file(path("log"), "one\n", 0600, win32::Links::refuse),
              ERROR_SUCCESS);
    EXPECT_EQ(win32::append_to_host_file(path("log"), "two\n", 0600, win32::Links::refuse),
              ERROR_SUCCESS);
    std::string out;
    ASSERT_EQ(win32::read_host_file(path("log"), 100, out), ERROR_SUCCESS);
    EXPECT_EQ(out, "one\ntwo\n");

    const std::string fifo = path("fifo");
    ASSERT_TRUE(hostile::make(hostile::Kind::fifo, fifo));
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(win32::append_to_host_file(fifo, "line\n", 0600), ERROR_NOT_SUPPORTED);
    char got[8];
    EXPECT_EQ(read(reader, got, sizeof got), 0) << "nothing reached the reader";
    close(reader);
    EXPECT_EQ(win32::append_to_host_file(path("folder/log"), "line\n", 0600),
              ERROR_PATH_NOT_FOUND);
}

}  // namespace
