// Changes of a file that its times do not show, for the tests of what the platform keeps of a file
// (a parsed hive, an indexed profile file), and a file clock, a monotonic clock and a notice of a set
// clock that a test gives.
//
// A file system of whole-second times gives a version written later in the same second the same
// times, and the kernel stamps a write when it starts, so the bytes a write copies afterwards come
// with no new time. A shared mapping does the same on any file system: the first store into a page
// stamps the file, as a write's start does, and later stores into that page take no new time until
// the page is written back, seconds later. So a test can change a file's bytes in place while its
// status stays the same, without mounting a file system of whole-second times.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/win32/host_file.h"

// Whether two statuses are of one version of a file, as the platform judges it: the same inode, size,
// modification and change times.
inline bool same_version(const struct stat& a, const struct stat& b) {
    const auto same = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.st_ino == b.st_ino && a.st_size == b.st_size && same(a.st_mtim, b.st_mtim) &&
           same(a.st_ctim, b.st_ctim);
}

// A regular file mapped shared, its status taken once every page has been stored into.
class UnseenChanges {
public:
    explicit UnseenChanges(const std::string& path) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        if (fstat(fd, &status_) == 0 && status_.st_size > 0) {
            size_ = size_t(status_.st_size);
            void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) bytes_ = static_cast<char*>(map);
        }
        if (bytes_) {
            // Each page's first store stamps the file: the same byte is stored back, so the bytes
            // stay as they were.
            const size_t page = size_t(sysconf(_SC_PAGESIZE));
            for (size_t at = 0; at < size_; at += page) {
                volatile char* byte = bytes_ + at;
                *byte = *byte;
            }
            if (fstat(fd, &status_) != 0) unmap();
        }
        fd_ = fd;
    }
    ~UnseenChanges() {
        unmap();
        if (fd_ >= 0) close(fd_);
    }
    UnseenChanges(const UnseenChanges&) = delete;
    UnseenChanges& operator=(const UnseenChanges&) = delete;

    bool mapped() const { return bytes_ != nullptr; }
    // The file's status once every page was stamped: what a reader sees until the next change.
    const struct stat& status() const { return status_; }
    // The later of the file's modification and change times.
    timespec last_change() const {
        const timespec& m = status_.st_mtim;
        const timespec& c = status_.st_ctim;
        return m.tv_sec > c.tv_sec || (m.tv_sec == c.tv_sec && m.tv_nsec > c.tv_nsec) ? m : c;
    }

    // Puts `text` in the place of the first `old` of the same length at or after `from`.
    bool replace(std::string_view old, std::string_view text, size_t from = 0) {
        if (!bytes_ || old.size() != text.size()) return false;
        const size_t at = std::string_view(bytes_, size_).find(old, from);
        if (at == std::string_view::npos) return false;
        std::memcpy(bytes_ + at, text.data(), text.size());
        return true;
    }

    // Whether the file's status is still the one taken once its pages were stamped: the changes made
    // since are unseen by anyone who looks at the status.
    bool unseen() const {
        struct stat now {};
        return fstat(fd_, &now) == 0 && same_version(now, status_);
    }

private:
    void unmap() {
        if (bytes_) munmap(bytes_, size_);
        bytes_ = nullptr;
    }

    int fd_ = -1;
    char* bytes_ = nullptr;
    size_t size_ = 0;
    struct stat status_ {};
};

// A clock of the platform's standing at a tick the test sets, for one scope.
template <void (*Install)(timespec (*)())>
class TestClock {
public:
    explicit TestClock(timespec tick) {
        set(tick);
        Install(&read);
    }
    ~TestClock() { Install(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    static void set(timespec tick) { tick_ = tick; }
    // `time` moved by a number of milliseconds, forward or back.
    static timespec after(timespec time, int32_t milliseconds) {
        time.tv_sec += milliseconds / 1000;
        time.tv_nsec += (milliseconds % 1000) * 1000000;
        if (time.tv_nsec >= 1000000000) {
            time.tv_sec += 1;
            time.tv_nsec -= 1000000000;
        } else if (time.tv_nsec < 0) {
            time.tv_sec -= 1;
            time.tv_nsec += 1000000000;
        }
        return time;
    }

private:
    static timespec read() { return tick_; }
    static inline timespec tick_{};
};

// The notice of a set clock, as a test gives it: raise() stands for a set of the system clock, which a
// test must not make, and the next count of clock sets takes it.
class TestClockNotice {
public:
    TestClockNotice() { win32::set_clock_notice(&take); }
    ~TestClockNotice() { win32::set_clock_notice(nullptr); }
    TestClockNotice(const TestClockNotice&) = delete;
    TestClockNotice& operator=(const TestClockNotice&) = delete;

    static void raise() { raised_ = true; }

private:
    static bool take() { return raised_.exchange(false); }
    static inline std::atomic<bool> raised_{false};
};

// The file clock, which dates the files' changes. While it is the test's, so are the notices of a set
// clock: the system clock's would say nothing of it.
class TestFileClock : public TestClock<&win32::set_file_clock> {
public:
    using TestClock::TestClock;

private:
    TestClockNotice notice_;
};

// The monotonic clock: how long the platform has seen a file dated ahead of the file clock.
using TestMonotonicClock = TestClock<&win32::set_monotonic_clock>;
