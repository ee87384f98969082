// The bounded reader of the emulated machine's files: a regular file is read whole up to its cap or
// from its start, and every other kind of file is refused at once, before anything is read. Every
// other open of such a file, and the logs appended, take the same way: a regular file only, never
// waiting on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/profile.h"
#include "platform/win32/registry.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"
#include "tests/platform/unseen_change.h"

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
// (blocking) descriptor. A large regular file is a log like any other.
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

    ASSERT_TRUE(hostile::make(hostile::Kind::oversized, path("large"), "head"));
    EXPECT_EQ(win32::append_to_host_file(path("large"), "tail", 0600), ERROR_SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(path("large")), uintmax_t(hostile::kOversizedBytes) + 4);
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

// Anything but a regular file is refused at once by every open - to read, to read and write, to
// append, and the one-call append of a line: a FIFO is never waited on, whether or not a reader
// holds it open (nothing reaches that reader), and a socket or device is never opened as a file.
// The thing stays as it was.
TEST_F(HostFile, OpenRefusesEveryOtherKindWithoutWaiting) {
    const std::string host = path("hostile");
    int reader = -1;  // of the FIFO that a reader holds open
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
    } kinds[] = {
        {"folder", [&] { return hostile::make(hostile::Kind::folder, host); }, S_IFDIR,
         ERROR_ACCESS_DENIED},
        {"FIFO", [&] { return hostile::make(hostile::Kind::fifo, host); }, S_IFIFO,
         ERROR_NOT_SUPPORTED},
        {"FIFO with a reader",
         [&] {
             if (!hostile::make(hostile::Kind::fifo, host)) return false;
             reader = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             return reader >= 0;
         },
         S_IFIFO, ERROR_NOT_SUPPORTED},
        {"socket", make_socket, S_IFSOCK, ERROR_NOT_SUPPORTED},
        {"link to /dev/zero", [&] { return hostile::make(hostile::Kind::device_link, host); },
         S_IFLNK, ERROR_NOT_SUPPORTED},
    };
    const auto open_with = [&](int flags) {
        return [&, flags] {
            int fd = 99;
            struct stat st {};
            const DWORD result =
                win32::open_host_file(host, flags, 0600, fd, win32::Links::follow, &st);
            EXPECT_EQ(fd, -1);
            return result;
        };
    };
    const struct {
        const char* what;
        std::function<DWORD()> open;
    } opens[] = {
        {"to read", open_with(O_RDONLY)},
        {"to read and write", open_with(O_RDWR | O_CREAT)},
        {"to append",
         [&] {
             int fd = 99;
             const DWORD result = win32::open_host_file_to_append(host, 0600, fd);
             EXPECT_EQ(fd, -1);
             return result;
         }},
        {"a line appended", [&] { return win32::append_to_host_file(host, "line\n", 0600); }},
    };
    for (const auto& o : opens) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(k.what) + ", " + o.what);
            hostile::remove(host);
            ASSERT_TRUE(k.make());
            EXPECT_EQ(o.open(), k.result);
            struct stat st {};
            ASSERT_EQ(lstat(host.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, k.type);
            if (reader >= 0) {
                char got[8];
                EXPECT_EQ(read(reader, got, sizeof got), 0) << "something reached the reader";
                close(std::exchange(reader, -1));
            }
        }
    }
}

// A line appended goes whole to the end of a regular file, which is made when missing; a folder
// that is missing is the path's error.
TEST_F(HostFile, AppendedLinesGoToARegularFileOnly) {
    EXPECT_EQ(win32::append_to_host_file(path("log"), "one\n", 0600, win32::Links::refuse),
              ERROR_SUCCESS);
    EXPECT_EQ(win32::append_to_host_file(path("log"), "two\n", 0600, win32::Links::refuse),
              ERROR_SUCCESS);
    std::string out;
    ASSERT_EQ(win32::read_host_file(path("log"), 100, out), ERROR_SUCCESS);
    EXPECT_EQ(out, "one\ntwo\n");
    EXPECT_EQ(win32::append_to_host_file(path("folder/log"), "line\n", 0600),
              ERROR_PATH_NOT_FOUND);
}

// A file rewritten whole is replaced through a new file of its own: the old one is whole until
// the new one takes its place, and nothing is left beside it. The new file's mode is the one given,
// or a regular file's own permissions (never its set-id and sticky bits) when that is asked for; a
// link in the file's place lends none, and the link's target is not touched.
TEST_F(HostFile, AReplacementTakesAModeOnlyFromARegularFile) {
    const std::string host = path("record"), outside = path("outside");
    const auto regular = [&](mode_t mode) {
        return [&, mode] {
            std::ofstream(host, std::ios::binary) << "old";
            return chmod(host.c_str(), mode) == 0;
        };
    };
    const auto link_to = [&](const std::string& target) {
        return [&, target] {
            std::error_code ec;
            std::filesystem::create_symlink(target, host, ec);
            return !ec;
        };
    };
    const struct {
        const char* what;
        std::function<bool()> make;
        win32::ModeOf mode_of;
        mode_t mode;  // of the new file
    } cases[] = {
        {"no file yet", [] { return true; }, win32::ModeOf::replaced_file, 0644},
        {"a regular file, its mode kept", regular(0604), win32::ModeOf::replaced_file, 0604},
        {"a regular file, its set-id and sticky bits dropped", regular(07755), win32::ModeOf::replaced_file, 0755},
        {"a regular file, the given mode", regular(0666), win32::ModeOf::given, 0644},
        {"a link to /dev/zero", link_to("/dev/zero"), win32::ModeOf::replaced_file, 0644},
        {"a link to a writable file elsewhere", link_to(outside), win32::ModeOf::replaced_file, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hostile::remove(host);
        std::ofstream(outside, std::ios::binary | std::ios::trunc) << "elsewhere";
        ASSERT_EQ(chmod(outside.c_str(), 0666), 0);
        ASSERT_TRUE(c.make());
        const std::string text = "new contents";
        int error_number = -1;
        EXPECT_EQ(win32::replace_host_file(host, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                           0644, c.mode_of, &error_number),
                  ERROR_SUCCESS);
        EXPECT_EQ(error_number, 0);
        struct stat st {};
        ASSERT_EQ(lstat(host.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        std::string out;
        EXPECT_EQ(win32::read_host_file(host, 100, out), ERROR_SUCCESS);
        EXPECT_EQ(out, text);
        EXPECT_EQ(win32::read_host_file(outside, 100, out), ERROR_SUCCESS);
        EXPECT_EQ(out, "elsewhere");
        ASSERT_EQ(stat(outside.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
    }
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_.path())) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"outside", "record"})) << "a new file was left beside it";
}

// A replacement that cannot be made leaves the old thing as it was and no new file beside it: a
// folder in the file's place cannot be renamed over, and a new file cannot be made in a folder that
// is missing.
TEST_F(HostFile, AFailedReplacementLeavesTheOldFile) {
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(hostile::make(hostile::Kind::folder, path("record")));
    int error_number = 0;
    EXPECT_EQ(win32::replace_host_file(path("record"), bytes, 0600, win32::ModeOf::given, &error_number),
              ERROR_WRITE_FAULT);
    EXPECT_EQ(error_number, EISDIR);
    EXPECT_TRUE(hostile::still_there(hostile::Kind::folder, path("record")));
    EXPECT_EQ(win32::replace_host_file(path("missing/record"), bytes, 0600, win32::ModeOf::given, &error_number),
              ERROR_CANNOT_MAKE);
    EXPECT_EQ(error_number, ENOENT);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"record"});
}

// A writer that dies between writing its new file and renaming it leaves the file behind; the next
// replacement of the same file that succeeds removes it. A file whose writer still holds it, and
// whatever else stands under such a name or under a name of another form, stays.
TEST_F(HostFile, AReplacementRemovesTheNewFilesOfWritersThatDied) {
    const std::string record = path("record");
    const auto replace = [&](std::string_view text) {
        return win32::replace_host_file(record, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                        0644);
    };
    ASSERT_EQ(replace("first"), ERROR_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            win32::set_crash_before_rename(true);
            replace("lost");
            _exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 86);
    }
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(root_.path())) found.insert(e.path().filename());
        return found;
    };
    std::set<std::string> left = names();
    left.erase("record");
    ASSERT_EQ(left.size(), 2u) << "the dead writers' files";
    for (const std::string& name : left) EXPECT_EQ(name.substr(0, 11), "record.tmp.") << name;

    // A writer still writing holds a lock on its file.
    std::ofstream(path("record.tmp.Live01")) << "half";
    const int live = open(path("record.tmp.Live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    const std::set<std::string> others = {"record.tmp.Live01", "record.tmp.Fifo01", "record.tmp.Fold01",
                                          "record.tmp.Link01", "record.tmp.Long012", "record.tmp.ab-123",
                                          "record.bak",        "other.tmp.Abc123"};
    ASSERT_TRUE(hostile::make(hostile::Kind::fifo, path("record.tmp.Fifo01")));
    ASSERT_TRUE(hostile::make(hostile::Kind::folder, path("record.tmp.Fold01")));
    ASSERT_TRUE(hostile::make(hostile::Kind::device_link, path("record.tmp.Link01")));
    for (const char* name : {"record.tmp.Long012", "record.tmp.ab-123", "record.bak", "other.tmp.Abc123"})
        std::ofstream(path(name)) << "kept";

    ASSERT_EQ(replace("second"), ERROR_SUCCESS);
    std::set<std::string> expected = others;
    expected.insert("record");
    EXPECT_EQ(names(), expected);
    std::string out;
    EXPECT_EQ(win32::read_host_file(record, 100, out), ERROR_SUCCESS);
    EXPECT_EQ(out, "second");
    EXPECT_EQ(win32::read_host_file(path("record.tmp.Live01"), 100, out), ERROR_SUCCESS);
    EXPECT_EQ(out, "half");

    // Once its writer is gone, the next replacement removes that file too.
    close(live);
    ASSERT_EQ(replace("third"), ERROR_SUCCESS);
    expected.erase("record.tmp.Live01");
    EXPECT_EQ(names(), expected);
}

// Sets value "v" of the key at `path` below HKEY_LOCAL_MACHINE to `value`; the key is created and
// left open in `key` on the first call.
void set_v(HKEY& key, const char* path, const char* value) {
    if (!key) {
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(std::strlen(value) + 1)),
              ERROR_SUCCESS);
}

// Value "v" of an open key, as a question reads it.
std::string value_v(HKEY key) {
    char value[16] = {};
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    return std::string(value);
}

// The first entry of a section of a profile file, as GetPrivateProfileSectionA lists it.
std::string first_entry(const char* file, const char* section) {
    char list[16] = {};
    GetPrivateProfileSectionA(section, list, sizeof list, file);
    return std::string(list);
}

// A reader that keeps what it makes of a file of the test's machine: value "v" of a key below
// HKEY_LOCAL_MACHINE\SOFTWARE in the registry hive, or the first entry of section [s] of a profile
// file. `write` replaces the file with one that holds `value` (a change of the registry renames a new
// hive into its place; the profile file is written anew beside it and renamed likewise); `ask`
// answers as a question does.
struct KeptReader {
    const char* what;
    std::string file;
    std::function<void(const char* value)> write;
    std::function<std::string()> ask;
};

// The hive's reader, over value "v" of HKEY_LOCAL_MACHINE\SOFTWARE\<name> (the key is created and
// left open in `key` by the first write: each question then reads the hive once), and the profile
// reader, over C:\<name>.ini.
std::vector<KeptReader> kept_readers(const std::string& root, HKEY& key, const std::string& name) {
    const std::string key_path = "SOFTWARE\\" + name;
    const std::string profile = "C:\\" + name + ".ini";
    const std::string ini = win32::host_path(profile);
    return {
        {"registry hive", root + "/registry/HKLM.reg",
         [&key, key_path](const char* value) { set_v(key, key_path.c_str(), value); },
         [&key] { return value_v(key); }},
        {"profile file", ini,
         [ini](const char* value) {
             const std::string next = ini + ".next";
             std::ofstream(next) << "[s]\n" << value << "\n";
             ASSERT_EQ(std::rename(next.c_str(), ini.c_str()), 0);
         },
         [profile] { return first_entry(profile.c_str(), "s"); }},
    };
}

struct stat status_of(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    return st;
}

// How many times three questions read the file, each answering `expected`.
uint64_t reads_for_three_questions(const KeptReader& reader, const char* expected) {
    const uint64_t before = win32::kept_file_reads();
    for (int question = 0; question < 3; ++question) EXPECT_EQ(reader.ask(), expected) << question;
    return win32::kept_file_reads() - before;
}

// The file clock of the test below: the tick of the file's last change until the file has been read
// once more, then the kept file's margin later, as when a read and parse that begin in the tick of a
// change end past the margin.
timespec g_change_tick;
uint64_t g_reads_when_asked;
timespec clock_past_the_change_once_read() {
    timespec tick = g_change_tick;
    if (win32::kept_file_reads() > g_reads_when_asked) tick.tv_sec += win32::kKeptFileMarginSeconds;
    return tick;
}

// What the registry and the profile reader make of a file is kept only when the file's change time
// lies the margin before the tick of the clock read before the file was opened. A file read in the tick
// of its last change could change again without a new time, however late the read ends, so it is
// read again by each question until the margin has passed; then it is read once more and kept.
TEST_F(HostFile, AFileReadInTheTickOfItsChangeIsNotKept) {
    ASSERT_TRUE(win32::ensure_machine());
    const std::string ini = win32::host_path("C:\\setup.ini");
    HKEY key = nullptr;  // each question then reads the hive once
    const struct {
        const char* what;
        std::string file;
        std::function<void()> write;
        std::function<std::string()> ask;
    } readers[] = {
        {"registry hive", root_.path() + "/registry/HKLM.reg",
         [&] { set_v(key, "SOFTWARE\\Kept", "one"); }, [&] { return value_v(key); }},
        {"profile file", ini, [&] { std::ofstream(ini) << "[s]\none\n"; },
         [] { return first_entry("C:\\setup.ini", "s"); }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.what);
        r.write();
        struct stat st {};
        ASSERT_EQ(stat(r.file.c_str(), &st), 0);
        g_change_tick = st.st_ctim;
        win32::set_file_clock(clock_past_the_change_once_read);
        for (int question = 0; question < 3; ++question) {
            g_reads_when_asked = win32::kept_file_reads();
            EXPECT_EQ(r.ask(), "one");
            EXPECT_EQ(win32::kept_file_reads(), g_reads_when_asked + 1) << "question " << question;
        }
        g_reads_when_asked = 0;  // the margin has passed
        const uint64_t reads = win32::kept_file_reads();
        for (int question = 0; question < 3; ++question) EXPECT_EQ(r.ask(), "one");
        EXPECT_EQ(win32::kept_file_reads(), reads + 1);
        win32::set_file_clock(nullptr);
    }
    RegCloseKey(key);
}

// A file changed in place with no new times, as on a file system of whole-second times (a version
// written later in the same second) or while a write still copies (the kernel stamps a write when it
// starts): until the file's times lie the margin before the tick read before a read, every question
// reads the file and answers what it holds now, so a read that caught the change half done is not
// kept and the rest of the change is read once it has ended. From the margin on, the file is read
// once more and kept.
TEST_F(HostFile, AFileIsKeptOnlyOnceItsTimesLieTheMarginBeforeTheRead) {
    ASSERT_TRUE(win32::ensure_machine());
    const std::string ini = win32::host_path("C:\\halves.ini");
    HKEY head = nullptr, tail = nullptr;  // each question then reads the hive once
    const struct {
        const char* what;
        std::string file;
        std::function<void()> write;
        std::function<std::string(bool head)> ask;
    } readers[] = {
        {"registry hive", root_.path() + "/registry/HKLM.reg",
         [&] {
             set_v(head, "SOFTWARE\\Halves\\A", "old-head");  // A comes before Z in the file
             set_v(tail, "SOFTWARE\\Halves\\Z", "old-tail");
         },
         [&](bool at_head) { return value_v(at_head ? head : tail); }},
        {"profile file", ini, [&] { std::ofstream(ini) << "[Head]\nold-head\n[Tail]\nold-tail\n"; },
         [](bool at_head) { return first_entry("C:\\halves.ini", at_head ? "Head" : "Tail"); }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.what);
        r.write();
        UnseenChanges file(r.file);
        ASSERT_TRUE(file.mapped());
        const timespec changed = file.last_change();
        TestFileClock clock(TestFileClock::after(changed, 300));

        // The change has begun, and its first half is in the file: a read now gets both halves.
        ASSERT_TRUE(file.replace("old-head", "new-head"));
        EXPECT_EQ(r.ask(true), "new-head");
        EXPECT_EQ(r.ask(false), "old-tail");
        // The second half arrives with no new times; once the change has ended, the next question
        // answers it.
        ASSERT_TRUE(file.replace("old-tail", "new-tail"));
        ASSERT_TRUE(file.unseen()) << "the file took new times: the change is seen anyway";
        EXPECT_EQ(r.ask(false), "new-tail");
        EXPECT_EQ(r.ask(true), "new-head");

        // Up to the margin, each question reads the file; from the margin on, it is read once more
        // and kept.
        TestFileClock::set(TestFileClock::after(changed, win32::kKeptFileMarginSeconds * 1000 - 1));
        uint64_t reads = win32::kept_file_reads();
        for (int question = 0; question < 3; ++question) EXPECT_EQ(r.ask(false), "new-tail");
        EXPECT_EQ(win32::kept_file_reads(), reads + 3);
        TestFileClock::set(TestFileClock::after(changed, win32::kKeptFileMarginSeconds * 1000));
        reads = win32::kept_file_reads();
        for (int question = 0; question < 3; ++question) EXPECT_EQ(r.ask(false), "new-tail");
        EXPECT_EQ(win32::kept_file_reads(), reads + 1);
    }
    RegCloseKey(head);
    RegCloseKey(tail);
}

// A file dated ahead of the clock, as one restored from a backup, unpacked from an archive or given a
// time by `touch -d`, or one changed before the clock was set back. Its modification time does not
// decide: a file whose change time lies the margin before the clock is kept. A file whose change
// time lies ahead of the clock is read by each question until this process has seen that version
// unchanged for the margin, on the monotonic clock, then read once more and kept. Its answers stay
// sound: a change in place while it waits, and a replacement once it is kept, are answered.
TEST_F(HostFile, AFileDatedAheadOfTheClockIsReadForAtMostTheMargin) {
    ASSERT_TRUE(win32::ensure_machine());
    HKEY key = nullptr;
    TestMonotonicClock steady({1000, 0});
    for (const auto& r : kept_readers(root_.path(), key, "Ahead")) {
        SCOPED_TRACE(r.what);
        // A modification time a day ahead; the change time is the present.
        r.write("one");
        const timespec day_ahead[2] = {{0, UTIME_OMIT}, {status_of(r.file).st_mtim.tv_sec + 86400, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, r.file.c_str(), day_ahead, 0), 0);
        TestFileClock clock(TestFileClock::after(status_of(r.file).st_ctim, win32::kKeptFileMarginSeconds * 1000));
        EXPECT_EQ(reads_for_three_questions(r, "one"), 1u) << "a modification time ahead";

        // A change time an hour ahead of the clock.
        r.write("two");
        UnseenChanges file(r.file);
        ASSERT_TRUE(file.mapped());
        timespec hour_before = file.status().st_ctim;
        hour_before.tv_sec -= 3600;
        TestFileClock::set(hour_before);
        EXPECT_EQ(reads_for_three_questions(r, "two"), 3u);
        // Changed in place with no new times while it waits: the next question answers the change.
        ASSERT_TRUE(file.replace("two", "TWO"));
        ASSERT_TRUE(file.unseen()) << "the file took new times: the change is seen anyway";
        TestMonotonicClock::set({1000 + win32::kKeptFileMarginSeconds - 1, 999000000});
        EXPECT_EQ(reads_for_three_questions(r, "TWO"), 3u);
        // Seen unchanged for the margin: read once more and kept.
        TestMonotonicClock::set({1000 + win32::kKeptFileMarginSeconds, 0});
        EXPECT_EQ(reads_for_three_questions(r, "TWO"), 1u);
        // Replaced once kept: the next question answers the new file.
        r.write("six");
        EXPECT_EQ(r.ask(), "six");
        TestMonotonicClock::set({1000, 0});
    }
    RegCloseKey(key);
}

// The file clock and the monotonic clock of the tests below, set to run together: the file clock
// `milliseconds` after `time`, the monotonic clock the same distance after `steady`.
void set_clocks(const timespec& time, int32_t milliseconds, const timespec& steady = {1000, 0}) {
    TestFileClock::set(TestFileClock::after(time, milliseconds));
    TestMonotonicClock::set(TestMonotonicClock::after(steady, milliseconds));
}

// A file whose change time C lies ahead of the clock is kept, once seen unchanged for the margin, only
// while the file clock lies more than the margin before C: from there on, a change can bear C's time
// again (where times are whole seconds, one made in C's second), so each question reads the file and
// answers a change in place that left the status as it was, until the clock lies the margin past C
// and the file is kept by the ordinary rule. So the file is read by each question for the margin when
// first seen and for twice the margin around C, and no longer.
TEST_F(HostFile, AFileDatedAheadIsKeptOnlyWhileTheClockLiesTheMarginBeforeIt) {
    ASSERT_TRUE(win32::ensure_machine());
    HKEY key = nullptr;
    TestFileClock clock({0, 0});
    TestMonotonicClock steady({0, 0});
    const int32_t margin = win32::kKeptFileMarginSeconds * 1000;
    for (const auto& r : kept_readers(root_.path(), key, "Near")) {
        SCOPED_TRACE(r.what);
        r.write("lapis");
        UnseenChanges file(r.file);
        ASSERT_TRUE(file.mapped());
        const timespec changed = file.status().st_ctim;
        // Seen first, then kept once seen unchanged for the margin.
        set_clocks(changed, -(margin + 3000));
        EXPECT_EQ(reads_for_three_questions(r, "lapis"), 3u);
        set_clocks(changed, -3000);
        EXPECT_EQ(reads_for_three_questions(r, "lapis"), 1u);
        set_clocks(changed, -margin - 1);
        EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << "the margin before C";
        // From the margin before C, every question reads the file and answers what it holds now.
        set_clocks(changed, -margin);
        EXPECT_EQ(reads_for_three_questions(r, "lapis"), 3u) << "C less the margin";
        ASSERT_TRUE(file.replace("lapis", "LAPIS"));
        ASSERT_TRUE(file.unseen()) << "the file took new times: the change is seen anyway";
        for (int32_t at : {-1, 0, margin - 1}) {
            set_clocks(changed, at);
            EXPECT_EQ(reads_for_three_questions(r, "LAPIS"), 3u) << at << " ms from C";
        }
        // The margin after C: kept by the ordinary rule, for good.
        set_clocks(changed, margin);
        EXPECT_EQ(reads_for_three_questions(r, "LAPIS"), 1u);
        set_clocks(changed, 3600 * 1000);
        EXPECT_EQ(reads_for_three_questions(r, "LAPIS"), 0u);
    }
    RegCloseKey(key);
}

// A value kept by the ordinary rule is trusted while the file clock runs with the monotonic clock, a
// little behind it, or ahead of it (a step forward). Once the file clock has fallen behind the
// monotonic clock by more than the tolerance, from the furthest it was seen ahead of it, it was set
// back, maybe into the second of the file's change time C, where a change bears C's time: that
// question reads the file, and the rules decide anew.
TEST_F(HostFile, AKeptFileIsReadAgainOnceTheClockIsSetBack) {
    ASSERT_TRUE(win32::ensure_machine());
    HKEY key = nullptr;
    TestFileClock clock({0, 0});
    TestMonotonicClock steady({0, 0});
    const int32_t margin = win32::kKeptFileMarginSeconds * 1000;
    const int32_t tolerance = win32::kKeptFileClockToleranceMilliseconds;
    for (const auto& r : kept_readers(root_.path(), key, "Back")) {
        SCOPED_TRACE(r.what);
        r.write("lapis");
        UnseenChanges file(r.file);
        ASSERT_TRUE(file.mapped());
        const timespec changed = file.status().st_ctim;
        const timespec kept_at = TestFileClock::after(changed, 10000);
        set_clocks(kept_at, 0);
        EXPECT_EQ(reads_for_three_questions(r, "lapis"), 1u);
        const struct {
            const char* what;
            int32_t file_clock, monotonic_clock;  // milliseconds since the keep
        } trusted[] = {
            {"both clocks ran a second", 1000, 1000},
            {"the file clock ran less than the monotonic one, by less than the tolerance", 1200,
             1200 + tolerance - 1},
            {"the file clock stepped an hour forward", 3601500, 1500},
        };
        for (const auto& t : trusted) {
            TestFileClock::set(TestFileClock::after(kept_at, t.file_clock));
            TestMonotonicClock::set(TestMonotonicClock::after({1000, 0}, t.monotonic_clock));
            EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << t.what;
        }
        // Set back into C's second while the monotonic clock goes on, and changed there in place.
        TestFileClock::set(TestFileClock::after(changed, 500));
        TestMonotonicClock::set(TestMonotonicClock::after({1000, 0}, 1600));
        ASSERT_TRUE(file.replace("lapis", "LAPIS"));
        ASSERT_TRUE(file.unseen()) << "the file took new times: the change is seen anyway";
        EXPECT_EQ(reads_for_three_questions(r, "LAPIS"), 3u);
        // The margin after C: kept again.
        set_clocks(changed, margin, {1002, 0});
        EXPECT_EQ(reads_for_three_questions(r, "LAPIS"), 1u);
    }
    RegCloseKey(key);
}

// A step back is measured from the furthest the file clock was seen ahead of the monotonic clock, at
// the keep or at any question since, not from the keep alone: a clock seen stepped forward and then
// set back into the second of the file's change time C, where a change in place bears C's time, and
// from there to a point still past the keep's, is caught.
TEST_F(HostFile, AKeptFileIsReadAgainOnceTheClockStepsBackFromTheFurthestItWasSeenAt) {
    ASSERT_TRUE(win32::ensure_machine());
    HKEY key = nullptr;
    TestFileClock clock({0, 0});
    TestMonotonicClock steady({0, 0});
    const int32_t margin = win32::kKeptFileMarginSeconds * 1000;
    // The file clock in milliseconds from C: first seen, kept the margin later on the monotonic clock,
    // stepped forward to `seen` a tenth of a second later, and set back to `back` after the change.
    const struct {
        const char* what;
        int32_t first_seen, kept, seen, back;
    } cases[] = {
        {"dated ahead, kept at C - 7.9 s, seen at C - 2.5 s, back at C - 3 s", -(7900 + margin), -7900, -2500,
         -3000},
        {"kept by the ordinary rule at C + 2 s, seen at C + 5 s, back at C + 4.5 s", margin, margin, 5000, 4500},
    };
    for (const auto& r : kept_readers(root_.path(), key, "Furthest")) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(r.what) + ": " + c.what);
            r.write("lapis");
            UnseenChanges file(r.file);
            ASSERT_TRUE(file.mapped());
            const timespec changed = file.status().st_ctim;
            timespec steady_at{1000, 0};
            const auto at = [&](int32_t from_c, int32_t steady_ms) {
                steady_at = TestMonotonicClock::after(steady_at, steady_ms);
                TestFileClock::set(TestFileClock::after(changed, from_c));
                TestMonotonicClock::set(steady_at);
            };
            at(c.first_seen, 0);
            r.ask();
            at(c.kept, margin);
            EXPECT_EQ(reads_for_three_questions(r, "lapis"), 1u) << "kept";
            at(c.seen, 100);
            EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << "a step forward";
            // Set back into C's second, changed there, and set to a point past the keep's.
            at(0, 100);
            ASSERT_TRUE(file.replace("lapis", "LAPIS"));
            ASSERT_TRUE(file.unseen()) << "the file took new times: the change is seen anyway";
            at(c.back, 100);
            EXPECT_EQ(r.ask(), "LAPIS");
        }
    }
    RegCloseKey(key);
}

// Each of two files dated an hour ahead of the clock, asked in turn, waits out its own margin once;
// from then on, switching from one to the other reads it once and keeps it, as it does for two files
// settled long ago: the wait of one does not start over while the other is asked.
TEST_F(HostFile, EachFileDatedAheadWaitsOutItsOwnMargin) {
    ASSERT_TRUE(win32::ensure_machine());
    const char* files[] = {"C:\\first.ini", "C:\\second.ini"};
    timespec changed{};
    for (const char* file : files) {
        std::ofstream(win32::host_path(file)) << "[s]\n" << file[3] << "\n";
        changed = status_of(win32::host_path(file)).st_ctim;
    }
    TestFileClock clock({0, 0});
    TestMonotonicClock steady({0, 0});
    // 1,080 questions 100 ms apart on both clocks, every 10th of the second file, from the file clock
    // `from_c` and the monotonic clock `steady_start`; the reads of the questions once the margin is past,
    // and the switches from one file to the other among them.
    uint64_t switches = 0;
    const auto reads_past_the_margin = [&](int32_t from_c, const timespec& steady_start) {
        uint64_t reads = 0;
        switches = 0;
        for (int32_t question = 0; question < 1080; ++question) {
            set_clocks(changed, from_c + question * 100, steady_start);
            const bool second = question % 10 == 9;
            const uint64_t before = win32::kept_file_reads();
            EXPECT_EQ(first_entry(files[second], "s"), second ? "s" : "f");
            if (question * 100 > win32::kKeptFileMarginSeconds * 1000) {
                reads += win32::kept_file_reads() - before;
                switches += second || question % 10 == 0;
            }
        }
        return reads;
    };
    EXPECT_EQ(reads_past_the_margin(3600 * 1000, {1000, 0}), switches) << "settled an hour before";
    EXPECT_EQ(reads_past_the_margin(-3600 * 1000, {2000, 0}), switches) << "dated an hour ahead";
}

// A file dated ahead keeps its wait, once waited out, however many other files dated ahead are
// asked in between, as long as it is asked among them: the path asked least recently makes room for
// a new one, never a path asked after each of the others. Here one file is asked after each of more
// other files dated ahead than are remembered: each switch back reads it once and keeps it.
TEST_F(HostFile, AFileDatedAheadAskedBetweenManyOthersKeepsItsWait) {
    ASSERT_TRUE(win32::ensure_machine());
    const std::string kept = "C:\\kept.ini";
    std::vector<std::string> others;
    for (size_t i = 0; i < win32::kKeptFileAheadPaths + 8; ++i)
        others.push_back("C:\\other" + std::to_string(i) + ".ini");
    for (const std::string& file : others) std::ofstream(win32::host_path(file)) << "[s]\no\n";
    std::ofstream(win32::host_path(kept)) << "[s]\nk\n";
    const timespec changed = status_of(win32::host_path(kept)).st_ctim;
    TestFileClock clock({0, 0});
    TestMonotonicClock steady({0, 0});
    // Each question 100 ms after the last on both clocks, an hour before the files' change times.
    int32_t at = -3600 * 1000;
    const auto ask = [&](const std::string& file) {
        set_clocks(changed, at += 100, {3700, 0});
        return first_entry(file.c_str(), "s");
    };
    for (int question = 0; question * 100 <= win32::kKeptFileMarginSeconds * 1000 + 100; ++question)
        EXPECT_EQ(ask(kept), "k");
    uint64_t before = win32::kept_file_reads();
    EXPECT_EQ(ask(kept), "k");
    EXPECT_EQ(win32::kept_file_reads() - before, 0u) << "kept once it waited out its margin";
    for (const std::string& other : others) {
        SCOPED_TRACE(other);
        EXPECT_EQ(ask(other), "o");
        before = win32::kept_file_reads();
        for (int question = 0; question < 3; ++question) EXPECT_EQ(ask(kept), "k");
        EXPECT_EQ(win32::kept_file_reads() - before, 1u) << "read once, and kept again";
    }
}

// Stands for a set of the system clock between two questions, into the second of the kept versions'
// change times and back again, while both files are changed in place there: the clocks show nothing,
// and only the kernel's notice does. The notice is taken by one question, and every kept value counts
// it: the hive's and the profile file's are both read again, then kept again.
TEST_F(HostFile, ANoticeOfASetClockIsCountedForEveryKeptValue) {
    ASSERT_TRUE(win32::ensure_machine());
    HKEY key = nullptr;
    TestFileClock clock({0, 0});
    TestMonotonicClock steady({1000, 0});
    const std::vector<KeptReader> readers = kept_readers(root_.path(), key, "Notice");
    std::vector<std::unique_ptr<UnseenChanges>> files;
    for (const auto& r : readers) {
        r.write("lapis");
        files.push_back(std::make_unique<UnseenChanges>(r.file));
        ASSERT_TRUE(files.back()->mapped());
    }
    TestFileClock::set(TestFileClock::after(files.back()->status().st_ctim, 10000));
    for (const auto& r : readers) {
        r.ask();
        EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << r.what << " is kept";
    }
    TestClockNotice::raise();
    for (auto& file : files) {
        ASSERT_TRUE(file->replace("lapis", "LAPIS"));
        ASSERT_TRUE(file->unseen()) << "the file took new times: the change is seen anyway";
    }
    for (const auto& r : readers) EXPECT_EQ(reads_for_three_questions(r, "LAPIS"), 1u) << r.what;
    for (const auto& r : readers) EXPECT_EQ(reads_for_three_questions(r, "LAPIS"), 0u) << r.what << " kept again";
    RegCloseKey(key);
}

// The descriptors of this process that are timers watching for a set of the system clock: on
// CLOCK_REALTIME, armed at an absolute time with TFD_TIMER_CANCEL_ON_SET.
std::vector<int> clock_set_watches() {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != "anon_inode:[timerfd]") continue;
        const int fd = std::stoi(entry.path().filename());
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        bool realtime = false, cancelled_on_set = false;
        for (std::string line; std::getline(info, line);) {
            realtime |= line == "clockid: 0";
            cancelled_on_set |= line == "settime flags: 03";
        }
        if (realtime && cancelled_on_set) found.push_back(fd);
    }
    return found;
}

// The profile reader over a file of the test's machine that holds "lapis", under a file clock of the
// test's own ten seconds past the file's change, but not its notice: the kernel's watch is the one
// tested.
struct SettledProfile {
    SettledProfile(const std::string& root, const std::string& name)
        : reader(kept_readers(root, key, name)[1]) {
        reader.write("lapis");
        clock = std::make_unique<TestClock<&win32::set_file_clock>>(
            TestFileClock::after(status_of(reader.file).st_ctim, 10000));
    }

    HKEY key = nullptr;  // the profile reader opens no key
    const KeptReader reader;
    std::unique_ptr<TestClock<&win32::set_file_clock>> clock;
};

// The kernel's notice itself. A question arms one watch for its thread. Whatever takes the watch's
// descriptor number, a pipe with bytes in it or another timer, is neither read nor left changed,
// and the next question counts a possible set (the value is read again) and arms a new watch. A
// child made by fork reads what it inherited again, with a watch of its own: it never re-arms the
// parent's, which would take the parent's notice.
TEST_F(HostFile, TheKernelsNoticeIsArmedAndNeverTakenFromAnotherFile) {
    ASSERT_TRUE(win32::ensure_machine());
    const SettledProfile settled(root_.path(), "Kernel");
    const KeptReader& r = settled.reader;
    r.ask();
    EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << "kept";
    std::vector<int> watches = clock_set_watches();
    ASSERT_EQ(watches.size(), 1u) << "one watch for the thread";

    // A pipe with bytes in it in the watch's place.
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(write(pipe_ends[1], "bytes", 5), 5);
    const int number = watches[0];
    ASSERT_EQ(dup3(pipe_ends[0], number, O_CLOEXEC), number);
    EXPECT_EQ(reads_for_three_questions(r, "lapis"), 1u) << "a pipe in the watch's place";
    char bytes[8] = {};
    EXPECT_EQ(read(number, bytes, sizeof bytes), 5);
    EXPECT_STREQ(bytes, "bytes");
    watches = clock_set_watches();
    ASSERT_EQ(watches.size(), 1u) << "a new watch";
    EXPECT_NE(watches[0], number);
    close(number);
    close(pipe_ends[0]);
    close(pipe_ends[1]);

    // Another timer in the watch's place keeps its own setting.
    const int other = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    ASSERT_GE(other, 0);
    const itimerspec hour{{0, 0}, {3600, 0}};
    ASSERT_EQ(timerfd_settime(other, 0, &hour, nullptr), 0);
    ASSERT_EQ(dup3(other, watches[0], O_CLOEXEC), watches[0]);
    EXPECT_EQ(reads_for_three_questions(r, "lapis"), 1u) << "another timer in the watch's place";
    itimerspec left{};
    ASSERT_EQ(timerfd_gettime(other, &left), 0);
    EXPECT_GT(left.it_value.tv_sec, 3500);
    EXPECT_EQ(left.it_interval.tv_sec, 0);
    EXPECT_EQ(left.it_interval.tv_nsec, 0);
    close(watches[0]);
    close(other);
    watches = clock_set_watches();
    ASSERT_EQ(watches.size(), 1u) << "a new watch";
    EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << "kept again";

    // fork. The parent's watch is marked with ticks of its own, which a re-arm would clear.
    // The kernel's TFD_IOC_SET_TICKS (its header clashes with the C library's).
    constexpr uint32_t kSetTicks = _IOW('T', 0, uint64_t);
    const uint64_t ticks = 5;
    if (ioctl(watches[0], kSetTicks, &ticks) != 0)
        GTEST_SKIP() << "the kernel cannot set a timer's ticks: " << std::strerror(errno);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uint64_t before = win32::kept_file_reads();
        const bool answered = r.ask() == "lapis" && r.ask() == "lapis";
        const uint64_t reads = win32::kept_file_reads() - before;
        _exit(answered && reads == 1 && clock_set_watches().size() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child read the file once, with a watch of its own";
    pollfd marked{watches[0], POLLIN, 0};
    EXPECT_EQ(poll(&marked, 1, 0), 1) << "the parent's watch was re-armed by the child";
    EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << "the parent keeps its value";
}

// Runs `run`, when set, as its thread ends. A thread's thread_local objects are destroyed in the
// reverse of the order they were made in: once the thread asks after setting `run`, `run` comes
// after its clock watch is gone. A pthread key's destructor comes later still, after every
// thread_local one; run_at_key_destruction is the test key's, which runs the function its value
// points to.
struct AtThreadEnd {
    std::function<void()> run;
    ~AtThreadEnd() {
        if (run) run();
    }
};
thread_local AtThreadEnd t_at_end;
void run_at_key_destruction(void* run) { (*static_cast<const std::function<void()>*>(run))(); }

// Each thread watches the clock with a timer of its own, from its first question to its end, so
// that it learns of every set from its own timer. A set made before a thread watched is unseen by
// it, so its first question counts as one: the kept value is read once more, and kept under the new
// count for every thread. The timer is closed when the thread ends, also when the thread's first
// question comes from a thread_local object's destructor; a question asked after (from the destructor
// of a thread_local object made before the thread's first question, or of a pthread key) arms no
// timer, which nothing would close: it counts as a set, and reads the file.
TEST_F(HostFile, EachThreadWatchesTheClockWithATimerOfItsOwn) {
    ASSERT_TRUE(win32::ensure_machine());
    const SettledProfile settled(root_.path(), "Threads");
    const KeptReader& r = settled.reader;
    r.ask();
    EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << "kept";
    const size_t watches = clock_set_watches().size();
    ASSERT_GE(watches, 1u) << "the asking thread's own";
    pthread_key_t key;
    ASSERT_EQ(pthread_key_create(&key, run_at_key_destruction), 0);
    enum class AtEnd { nothing, thread_local_object, pthread_key };
    const struct {
        const char* what;
        bool asks_first;  // three questions in the thread's body
        AtEnd asks_at_end;
        uint64_t reads;
    } rows[] = {
        {"asking in its body", true, AtEnd::nothing, 1},
        {"asking in its body, then from a thread_local object's destructor", true, AtEnd::thread_local_object, 2},
        {"asking in its body, then from a pthread key's destructor", true, AtEnd::pthread_key, 2},
        {"asking first from a thread_local object's destructor", false, AtEnd::thread_local_object, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const uint64_t reads_before = win32::kept_file_reads();
        size_t watches_while_asking = 0;
        std::string answer_at_end;
        const std::function<void()> ask_at_end = [&] { answer_at_end = r.ask(); };
        std::thread([&] {
            if (row.asks_at_end == AtEnd::thread_local_object) t_at_end.run = ask_at_end;
            if (row.asks_at_end == AtEnd::pthread_key) pthread_setspecific(key, &ask_at_end);
            if (row.asks_first) {
                for (int question = 0; question < 3; ++question) EXPECT_EQ(r.ask(), "lapis");
                watches_while_asking = clock_set_watches().size();
            }
        }).join();
        EXPECT_EQ(win32::kept_file_reads() - reads_before, row.reads)
            << "the thread's first question and each after its watch counts as a set";
        if (row.asks_first) {
            EXPECT_EQ(watches_while_asking, watches + 1) << "a watch of the thread's own";
        }
        if (row.asks_at_end != AtEnd::nothing) {
            EXPECT_EQ(answer_at_end, "lapis");
        }
        EXPECT_EQ(clock_set_watches().size(), watches) << "a timer left open after its thread ended";
        EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << "kept again, for every thread";
    }
    pthread_key_delete(key);
}

// The notice of the test below: the first count of the thread marked to wait waits inside the
// notice, where a count makes its system call, until the test releases it or ten seconds pass;
// every other count answers at once that the clock was not set.
std::atomic<bool> g_count_waiting{false}, g_count_released{false}, g_count_waited_out{false};
thread_local bool t_count_waits = false;
bool notice_that_waits() {
    if (!std::exchange(t_count_waits, false)) return false;
    g_count_waiting = true;
    for (int waited = 0; waited < 10000 && !g_count_released; ++waited) usleep(1000);
    g_count_waited_out = !g_count_released;
    return false;
}

// Whether a child ended with exit code 0 within ten seconds; one still running then is killed.
bool child_succeeded(pid_t child) {
    int status = 0;
    for (int waited = 0; waited < 10000; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(1000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

// A question holds no lock while it takes the count of clock sets, whose system call can be slow: a
// question of the same kept value by another thread answers meanwhile, and so does the first
// question of a child forked meanwhile, which would otherwise inherit the lock held and wait for
// good.
TEST_F(HostFile, AQuestionTakingTheCountHoldsUpNoOtherQuestionNorAForkedChild) {
    ASSERT_TRUE(win32::ensure_machine());
    const SettledProfile settled(root_.path(), "Waits");
    const KeptReader& r = settled.reader;
    win32::set_clock_notice(&notice_that_waits);
    r.ask();
    EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << "kept";
    g_count_waiting = g_count_released = g_count_waited_out = false;
    std::string waiting_answer;
    std::thread waiting([&] {
        t_count_waits = true;
        waiting_answer = r.ask();
    });
    for (int waited = 0; waited < 10000 && !g_count_waiting; ++waited) usleep(1000);
    EXPECT_TRUE(g_count_waiting) << "the other thread's question never took the count";

    EXPECT_EQ(reads_for_three_questions(r, "lapis"), 0u) << "another thread's question";
    EXPECT_FALSE(g_count_waited_out) << "the question waited for the other thread's count";
    const pid_t child = fork();
    if (child == 0) _exit(r.ask() == "lapis" ? 0 : 1);
    EXPECT_TRUE(child > 0 && child_succeeded(child)) << "the child's question did not answer";
    EXPECT_FALSE(g_count_waited_out) << "the fork waited for the other thread's count";

    g_count_released = true;
    waiting.join();
    EXPECT_EQ(waiting_answer, "lapis");
    win32::set_clock_notice(nullptr);
}

// With a single descriptor free, a thread's first question arms its watch on it and finds none left
// for the file: the watch is given up and the file read, and so is every question while descriptors
// stay that short. Run in a child, whose first question arms a watch of its own.
TEST_F(HostFile, AQuestionAnswersWithASingleDescriptorFree) {
    ASSERT_TRUE(win32::ensure_machine());
    const SettledProfile settled(root_.path(), "Short");
    const KeptReader& r = settled.reader;
    r.ask();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The lowest descriptor free: the only one below the limit set.
        const int free_descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(free_descriptor);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = rlim_t(free_descriptor) + 1;
        if (free_descriptor < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        const bool answered = r.ask() == "lapis" && r.ask() == "lapis";
        const int still_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
        _exit(answered && still_free == free_descriptor ? 0 : 1);
    }
    EXPECT_TRUE(child_succeeded(child)) << "a question failed for want of a descriptor";
}

// A file system of whole-second times (ext4 made with 128-byte inodes), loop-mounted over `folder` in
// a mount namespace of this process's own, so that nothing outside sees it. refusal() says why it
// could not be had: it needs root, mount namespaces, loop devices and mkfs.ext4.
class WholeSecondFileSystem {
public:
    explicit WholeSecondFileSystem(const std::string& folder) : folder_(folder), image_(folder + ".ext4") {
        if (geteuid() != 0) {
            refusal_ = "the test does not run as root";
        } else if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refusal_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
        } else {
            std::ofstream(image_).close();
            std::error_code error;
            std::filesystem::resize_file(image_, 16 << 20, error);
            const std::string quoted_image = "'" + image_ + "'";
            if (error || std::system(("mkfs.ext4 -q -F -I 128 " + quoted_image + " >/dev/null 2>&1").c_str()) != 0)
                refusal_ = "mkfs.ext4 -I 128 failed or is missing";
            else if (std::system(("mount -o loop " + quoted_image + " '" + folder_ + "' >/dev/null 2>&1").c_str()) != 0)
                refusal_ = "the loop mount was refused";
            else
                mounted_ = true;
        }
    }
    ~WholeSecondFileSystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
        std::remove(image_.c_str());
    }
    WholeSecondFileSystem(const WholeSecondFileSystem&) = delete;
    WholeSecondFileSystem& operator=(const WholeSecondFileSystem&) = delete;

    const std::string& refusal() const { return refusal_; }

private:
    std::string folder_, image_, refusal_;
    bool mounted_ = false;
};

// Sleeps until just after the next second of the file clock begins, so that the changes that follow
// fall in one second.
void wait_for_a_new_second() {
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const timespec next{now.tv_sec + 1, 20 * 1000000};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
}

// Writes `text` over the first `old` of the same length in the file, in place.
void rewrite_in_place(const std::string& path, std::string_view old, std::string_view text) {
    std::string bytes;
    ASSERT_EQ(win32::read_host_file(path, 1 << 20, bytes), ERROR_SUCCESS);
    const size_t at = bytes.find(old);
    ASSERT_NE(at, std::string::npos);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, text.data(), text.size(), off_t(at)), ssize_t(text.size()));
    close(fd);
}

// The stale answer itself, where times are whole seconds: a change made in the second of a kept
// version's change time C bears C's times, keeps the size and, in place or through a file given the
// inode freed by the one it replaced, the inode. The test clocks stand for a system clock set back
// (which a test must not touch): a file dated ahead of the clock and kept, then changed once the clock
// reaches C's second; and a file kept by the ordinary rule, then changed after the clock was set back
// into C's second. Each case makes its changes within one real second, tried again when a second
// boundary fell between them; a question after the change answers the new value.
TEST_F(HostFile, OnWholeSecondTimesAChangeInAKeptVersionsSecondIsAnswered) {
    WholeSecondFileSystem whole_seconds(root_.path());
    if (!whole_seconds.refusal().empty())
        GTEST_SKIP() << "no file system of whole-second times: " << whole_seconds.refusal();
    ASSERT_TRUE(win32::ensure_machine());
    HKEY key = nullptr;
    TestFileClock clock({0, 0});
    TestMonotonicClock steady({0, 0});
    const int32_t margin = win32::kKeptFileMarginSeconds * 1000;
    // The monotonic clock only goes on: each attempt starts it a while after the last.
    timespec steady_start{1000, 0};
    const auto keep_dated_ahead = [&](const KeptReader& r, const timespec& changed) {
        set_clocks(changed, -(margin + 3000), steady_start);
        EXPECT_EQ(r.ask(), "lapis");
        set_clocks(changed, -3000, steady_start);
        EXPECT_EQ(r.ask(), "lapis");
        // The clock reaches C's second.
        set_clocks(changed, 500, steady_start);
    };
    // Each case keeps the version written, changes it, and returns the value the file holds now.
    const struct {
        const char* what;
        std::function<std::string(const KeptReader&, const timespec& changed)> keep_and_change;
    } cases[] = {
        {"dated ahead, kept, rewritten in place in its second",
         [&](const KeptReader& r, const timespec& changed) {
             keep_dated_ahead(r, changed);
             rewrite_in_place(r.file, "lapis", "LAPIS");
             return std::string("LAPIS");
         }},
        {"dated ahead, kept, replaced twice in its second",
         [&](const KeptReader& r, const timespec& changed) {
             keep_dated_ahead(r, changed);
             r.write("ochre");
             r.write("umber");
             return std::string("umber");
         }},
        {"kept by the ordinary rule, rewritten in place once the clock is set back into its second",
         [&](const KeptReader& r, const timespec& changed) {
             set_clocks(changed, 10000, steady_start);
             EXPECT_EQ(r.ask(), "lapis");
             TestFileClock::set(TestFileClock::after(changed, 500));
             TestMonotonicClock::set(TestMonotonicClock::after(steady_start, 10100));
             rewrite_in_place(r.file, "lapis", "LAPIS");
             return std::string("LAPIS");
         }},
    };
    for (const auto& r : kept_readers(root_.path(), key, "Seconds")) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(r.what) + ": " + c.what);
            bool shown = false;
            for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
                steady_start.tv_sec += 100;
                wait_for_a_new_second();
                r.write("lapis");
                const struct stat written = status_of(r.file);
                ASSERT_EQ(written.st_ctim.tv_nsec, 0) << "the file system keeps times finer than a second";
                const std::string now_held = c.keep_and_change(r, written.st_ctim);
                shown = same_version(status_of(r.file), written);
                EXPECT_EQ(r.ask(), now_held);
            }
            if (!shown) std::printf("  %s: %s: the change took another status each time (%s)\n", r.what, c.what,
                                    "a boundary of seconds fell within it, or the file took another inode");
        }
    }
    RegCloseKey(key);
}

}  // namespace
