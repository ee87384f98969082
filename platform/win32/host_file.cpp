#include "platform/win32/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/internal.h"

namespace win32 {

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

DWORD fail(DWORD error, int reason, int* error_number) {
    if (error_number) *error_number = reason;
    return error;
}

// Opens a regular file. Without O_NONBLOCK, opening a FIFO waits for a writer (to read) or for a
// reader (to write); without O_NOCTTY, opening a terminal could make it the process's controlling
// terminal. The kind is taken from the opened file, so a link swapped in between cannot slip past
// the check. A socket, and a FIFO opened to write while nobody reads it, fail in the open itself
// (ENXIO): they are refused as the other kinds are.
DWORD open_regular(const std::string& host_path, int flags, mode_t mode, Links links, Fd& file,
                   struct stat& st, int* error_number) {
    if (error_number) *error_number = 0;
    flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    file.fd = open(host_path.c_str(), flags, mode);
    if (file.fd < 0 && errno == ENXIO) return fail(ERROR_NOT_SUPPORTED, EINVAL, error_number);
    if (file.fd < 0) return fail(detail::path_error(errno, host_path), errno, error_number);
    if (fstat(file.fd, &st) != 0) return fail(error_from_errno(errno), errno, error_number);
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED, EISDIR, error_number);
    if (!S_ISREG(st.st_mode)) return fail(ERROR_NOT_SUPPORTED, EINVAL, error_number);
    return ERROR_SUCCESS;
}

// Reads into buffer[got, size) until the buffer is full or the file ends.
DWORD read_into(int fd, std::span<uint8_t> buffer, size_t& got, int* error_number) {
    while (got < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error_from_errno(errno), errno, error_number);
        if (n == 0) break;
        got += size_t(n);
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD read_host_file(const std::string& host_path, size_t max_bytes, std::string& out,
                     struct stat* status, int* error_number, Links links) {
    out.clear();
    Fd file{-1};
    struct stat st;
    if (DWORD error = open_regular(host_path, O_RDONLY, 0, links, file, st, error_number))
        return error;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes)
        return fail(ERROR_FILE_TOO_LARGE, EFBIG, error_number);
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    uint8_t piece[65536];
    for (;;) {
        size_t n = 0;
        if (DWORD error = read_into(file.fd, piece, n, error_number)) return error;
        // The file may grow while it is read: the cap holds for what is read, not only the size.
        if (data.size() + n > max_bytes) return fail(ERROR_FILE_TOO_LARGE, EFBIG, error_number);
        data.append(reinterpret_cast<const char*>(piece), n);
        if (n < sizeof piece) break;
    }
    if (status) *status = st;
    out = std::move(data);
    return ERROR_SUCCESS;
}

DWORD read_host_file_start(const std::string& host_path, std::span<uint8_t> buffer, size_t& got,
                           int* error_number) {
    got = 0;
    Fd file{-1};
    struct stat st;
    if (DWORD error = open_regular(host_path, O_RDONLY, 0, Links::follow, file, st, error_number))
        return error;
    if (DWORD error = read_into(file.fd, buffer, got, error_number)) {
        got = 0;
        return error;
    }
    return ERROR_SUCCESS;
}

DWORD open_host_file(const std::string& host_path, int flags, mode_t mode, int& fd, Links links,
                     struct stat* status) {
    fd = -1;
    Fd file{-1};
    struct stat st;
    if (DWORD error = open_regular(host_path, flags, mode, links, file, st, nullptr)) return error;
    // O_NONBLOCK makes no difference to a regular file: the descriptor is handed out as an
    // ordinary open gives it.
    const int open_flags = fcntl(file.fd, F_GETFL);
    if (open_flags < 0 || fcntl(file.fd, F_SETFL, open_flags & ~O_NONBLOCK) != 0)
        return error_from_errno(errno);
    if (status) *status = st;
    fd = std::exchange(file.fd, -1);
    return ERROR_SUCCESS;
}

DWORD open_host_file_to_append(const std::string& host_path, mode_t mode, int& fd, Links links) {
    return open_host_file(host_path, O_WRONLY | O_APPEND | O_CREAT, mode, fd, links);
}

DWORD append_to_host_file(const std::string& host_path, std::string_view text, mode_t mode,
                          Links links) {
    Fd file{-1};
    if (DWORD error = open_host_file_to_append(host_path, mode, file.fd, links)) return error;
    size_t written = 0;
    if (!detail::write_fully(file.fd, text.data(), text.size(), written))
        return error_from_errno(errno);
    return ERROR_SUCCESS;
}

namespace {

std::atomic<bool> g_crash_before_rename{false};
std::atomic<timespec (*)()> g_file_clock{nullptr};
std::atomic<timespec (*)()> g_monotonic_clock{nullptr};
std::atomic<uint64_t> g_kept_file_reads{0};

// What follows the replaced file's name in the name of its new file: ".tmp." and six letters and
// digits, the random part that mkostemp fills in.
constexpr std::string_view kNewFileInfix = ".tmp.";
constexpr size_t kRandomPartLength = 6;

// The folder that holds a path, with its trailing slash ("./" for a bare name), and the name in it.
std::pair<std::string, std::string_view> split_path(std::string_view host_path) {
    const size_t slash = host_path.find_last_of('/');
    if (slash == std::string_view::npos) return {"./", host_path};
    return {std::string(host_path.substr(0, slash + 1)), host_path.substr(slash + 1)};
}

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the new file beside `host_path` exclusively, with its name in `temp`, and locks it for as
// long as it stays open. The lock tells a live writer's file from a dead one's: the clean-up after
// another replacement removes only files that it can lock, and only while it holds the lock. A
// clean-up may have locked and removed the file between its creation and this lock; the writer
// then sees its name gone (or taken by another file) once it holds the lock, and starts again.
DWORD create_new_file(const std::string& host_path, Fd& file, std::string& temp,
                      int* error_number) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = host_path;
        temp += kNewFileInfix;
        temp.append(kRandomPartLength, 'X');
        file.fd = mkostemp(temp.data(), O_CLOEXEC);
        if (file.fd < 0) return fail(ERROR_CANNOT_MAKE, errno, error_number);
        // EWOULDBLOCK: a clean-up holds the lock and is about to remove the file. Any other failure
        // is a file system without locks, where a clean-up cannot lock the file either.
        const bool taken = flock(file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat held, named;
        if (!taken && fstat(file.fd, &held) == 0 && lstat(temp.c_str(), &named) == 0 &&
            same_inode(held, named))
            return ERROR_SUCCESS;
        close(std::exchange(file.fd, -1));
    }
    return fail(ERROR_CANNOT_MAKE, EEXIST, error_number);
}

// Whether a name in the folder is that of a new file made for the replacement of `base`.
bool is_new_file_of(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + kNewFileInfix.size() + kRandomPartLength ||
        name.substr(0, base.size()) != base ||
        name.substr(base.size(), kNewFileInfix.size()) != kNewFileInfix)
        return false;
    for (char c : name.substr(base.size() + kNewFileInfix.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Removes the new files that writers of `host_path` left when they died before their rename. Each
// is a regular file (anything else under such a name stays), removed only while this process holds
// its lock, so that a writer still writing, which holds the lock itself, keeps its file.
void remove_dead_writers_files(const std::string& host_path) {
    const auto [folder, base] = split_path(host_path);
    // The folder is listed by opendir, which opens it with O_DIRECTORY as flush_folder_of does;
    // every file in it goes through the regular-file opener.
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (is_new_file_of(entry->d_name, base)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + name;
        Fd file{-1};
        struct stat held, named;
        if (open_host_file(path, O_RDONLY, 0, file.fd, Links::refuse, &held) != ERROR_SUCCESS ||
            flock(file.fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        if (lstat(path.c_str(), &named) == 0 && same_inode(held, named)) unlink(path.c_str());
    }
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether `time` lies at least the kept file's margin before `tick`.
bool settled_before(const timespec& time, timespec tick) {
    tick.tv_sec -= kKeptFileMarginSeconds;
    return !before(tick, time);
}

// Whether `tick` lies more than the kept file's margin before `time`.
bool more_than_margin_before(timespec tick, const timespec& time) {
    tick.tv_sec += kKeptFileMarginSeconds;
    return before(tick, time);
}

// The seconds from one tick to another: in floating point, so that no pair of ticks overflows, and
// to well under a microsecond for ticks of this century.
double seconds_between(const timespec& from, const timespec& to) {
    return (double(to.tv_sec) - double(from.tv_sec)) + double(to.tv_nsec - from.tv_nsec) / 1e9;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two statuses are of one version of a file: the same file, size and change times.
bool same_file_version(const struct stat& a, const struct stat& b) {
    return same_inode(a, b) && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

}  // namespace

DWORD replace_host_file(const std::string& host_path, std::span<const uint8_t> bytes, mode_t mode,
                        ModeOf mode_of, int* error_number) {
    if (error_number) *error_number = 0;
    Fd file{-1};
    std::string temp;
    if (DWORD error = create_new_file(host_path, file, temp, error_number)) return error;
    struct stat old {};
    if (mode_of == ModeOf::replaced_file && lstat(host_path.c_str(), &old) == 0 &&
        S_ISREG(old.st_mode))
        mode = old.st_mode & 0777;
    size_t written = 0;
    int reason = 0;
    if (fchmod(file.fd, mode) != 0 ||
        !detail::write_fully(file.fd, bytes.data(), bytes.size(), written) || fsync(file.fd) != 0)
        reason = errno;
    if (reason == 0 && g_crash_before_rename) _exit(86);
    if (reason == 0 && rename(temp.c_str(), host_path.c_str()) != 0) reason = errno;
    if (reason != 0) {
        unlink(temp.c_str());
        return fail(ERROR_WRITE_FAULT, reason, error_number);
    }
    close(std::exchange(file.fd, -1));  // the data is flushed: this only releases the lock
    flush_folder_of(host_path);
    remove_dead_writers_files(host_path);
    return ERROR_SUCCESS;
}

void set_crash_before_rename(bool on) { g_crash_before_rename = on; }

// The folder is opened here, not through the regular-file opener, which refuses folders: it is
// opened only to be flushed, nothing is read from it or written to it, and O_DIRECTORY refuses
// anything but a folder before it is opened, so a FIFO or device in its place is never waited on.
// A link to a folder is followed, as the rename into it followed it.
void flush_folder_of(const std::string& host_path) {
    Fd dir{open(split_path(host_path).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) fsync(dir.fd);
}

namespace {

// The tick of a test's clock when one is set, else of the system's clock `id`.
timespec clock_now(const std::atomic<timespec (*)()>& test_clock, clockid_t id) {
    if (timespec (*clock)() = test_clock.load()) return clock();
    timespec now;
    clock_gettime(id, &now);
    return now;
}

}  // namespace

timespec file_clock_now() { return clock_now(g_file_clock, CLOCK_REALTIME_COARSE); }

void set_file_clock(timespec (*clock)()) { g_file_clock = clock; }

timespec monotonic_clock_now() { return clock_now(g_monotonic_clock, CLOCK_MONOTONIC); }

void set_monotonic_clock(timespec (*clock)()) { g_monotonic_clock = clock; }

namespace {

// The count of possible sets of the system clock that the threads' watches have taken
// (clock_set_count), and how many watches the process has armed, which numbers each watch's mark.
std::atomic<uint64_t> g_clock_sets{0};
std::atomic<uint64_t> g_watches_armed{0};
std::atomic<bool (*)()> g_test_notice{nullptr};
std::once_flag g_fork_handler;

// How a watch is armed: an absolute time on CLOCK_REALTIME that never comes (the kernel saturates
// it to its farthest time), cancelled at every set of the clock.
constexpr int kNoticeFlags = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;
constexpr time_t kNeverSeconds = time_t(1) << 62;

// The setting of the watch armed `number`-th in this process. Its interval never runs: it only
// marks the timer as this process's own, apart from the million watches armed before it.
itimerspec notice_setting(uint64_t number) {
    itimerspec setting{};
    setting.it_value.tv_sec = kNeverSeconds;
    setting.it_interval.tv_sec = time_t(86400 * 365 + number % 1000000);
    setting.it_interval.tv_nsec = 271828182;
    return setting;
}

// Whether a timer's setting carries the mark of the watch armed `number`-th.
bool marked(const itimerspec& setting, uint64_t number) {
    const itimerspec mark = notice_setting(number);
    return setting.it_interval.tv_sec == mark.it_interval.tv_sec &&
           setting.it_interval.tv_nsec == mark.it_interval.tv_nsec;
}

// Whether the calling thread's watch (below) was destroyed at the thread's end. Code of the thread
// that runs after (the destructor of a thread_local object made before the watch, a pthread key's
// destructor) leaves the watch alone: a timer armed into it then would never be closed.
thread_local bool t_watch_ended = false;

// A thread's watch on the system clock: a timer of its own, armed `number`-th in the process, or -1
// while it has none. Every set of the clock cancels every such timer, so each thread learns of each
// set from its own, and no question waits for another thread's. The timer is closed when its thread
// ends, unless its descriptor no longer holds it (closed behind the process's back, or given since
// to another file), which is not the watch's to close.
struct ClockWatch {
    int timer = -1;
    uint64_t number = 0;

    ~ClockWatch() {
        close_if_own();
        t_watch_ended = true;
    }
    // Closes the timer where the descriptor still holds it; whether it did. The watch has none
    // after.
    bool close_if_own() {
        itimerspec setting{};
        const bool own =
            timer >= 0 && timerfd_gettime(timer, &setting) == 0 && marked(setting, number);
        if (own) close(timer);
        timer = -1;
        return own;
    }
};
thread_local ClockWatch t_watch;

// fork: the child shares its parent's timers, so that re-arming one in the child would take the
// parent's notice. In the child, the thread that forked closes its copy of its watch and arms one
// of its own at its next count, which counts as a set. The parent's other threads do not go on in
// the child: their watches' copies stay open there, unused, until it execs (they are close-on-exec)
// or ends. No lock is held across the fork.
void forget_watch_in_child() {
    if (!t_watch_ended) t_watch.close_if_own();
}

// Arms a new watch for the calling thread; false when the kernel refuses one.
bool arm_watch(ClockWatch& watch) {
    std::call_once(g_fork_handler, [] { pthread_atfork(nullptr, nullptr, forget_watch_in_child); });
    const int timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    if (timer < 0) return false;
    const uint64_t number = g_watches_armed.fetch_add(1) + 1;
    const itimerspec setting = notice_setting(number);
    // ECANCELED: the clock was set while the timer was being armed; it is armed all the same, and a
    // new watch counts as a set anyway.
    if (timerfd_settime(timer, kNoticeFlags, &setting, nullptr) != 0 && errno != ECANCELED) {
        close(timer);
        return false;
    }
    watch.timer = timer;
    watch.number = number;
    return true;
}

// Whether the clock may have been set since the thread's last count, from its watch: re-arming it
// answers ECANCELED once after a set. A descriptor that is no longer the watch's timer (closed,
// given to another file or to another timer) counts as a set and is let go: it is not this thread's
// to close.
bool take_kernel_notice(ClockWatch& watch) {
    if (watch.timer < 0) return false;
    const itimerspec setting = notice_setting(watch.number);
    itimerspec replaced{};
    if (timerfd_settime(watch.timer, kNoticeFlags, &setting, &replaced) == 0) {
        if (marked(replaced, watch.number)) return false;
        // Another timer took the descriptor's number: it gets its setting back, relative to now.
        timerfd_settime(watch.timer, 0, &replaced, nullptr);
        watch.timer = -1;
        return true;
    }
    if (errno != ECANCELED) watch.timer = -1;
    return true;
}

// Gives up the calling thread's watch, so that its descriptor serves a read that found none free;
// the thread's next count arms a new one. Whether a descriptor was freed.
bool give_up_clock_watch() { return !t_watch_ended && t_watch.close_if_own(); }

}  // namespace

uint64_t clock_set_count() {
    bool set = false;
    if (bool (*notice)() = g_test_notice.load()) {
        set = notice();
    } else if (t_watch_ended) {
        // The thread's watch is gone: nothing watches for it, so each count is a possible set.
        set = true;
    } else {
        ClockWatch& watch = t_watch;
        set = take_kernel_notice(watch);
        // A set made while no watch of the thread's looked is unseen by it: a new watch counts as
        // one.
        if (watch.timer < 0 && arm_watch(watch)) set = true;
    }
    return set ? g_clock_sets.fetch_add(1) + 1 : g_clock_sets.load();
}

void set_clock_notice(bool (*notice)()) { g_test_notice = notice; }

uint64_t kept_file_reads() { return g_kept_file_reads; }

DWORD KeptFileBase::get(const std::string& path, size_t max_bytes, Links links, const Make& make,
                        std::shared_ptr<const void>& value, int* error_number) {
    // A kept value that another takes the place of, freed once the lock is released: freeing a large
    // one can take a while, which other questions of this value would wait for.
    std::shared_ptr<const void> let_go;
    struct stat current;
    const int found =
        links == Links::refuse ? lstat(path.c_str(), &current) : stat(path.c_str(), &current);
    // The count of clock sets and the clocks are taken after the status, so that every change the
    // status can hide was made before them, and before the file is opened, for a read that follows.
    // The count's system call is made without the lock, so that it holds up no other question.
    const uint64_t clock_sets = clock_set_count();
    const timespec tick = file_clock_now();
    const timespec steady_tick = monotonic_clock_now();
    if (found == 0 && S_ISREG(current.st_mode)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value_ && path_ == path && same_file_version(status_, current)) {
            if (still_trusted(clock_sets, tick, steady_tick)) {
                if (error_number) *error_number = 0;
                value = value_;
                return ERROR_SUCCESS;
            }
            let_go = std::move(value_);
        }
    }
    std::string bytes;
    struct stat status;
    int reason = 0;
    DWORD error = read_host_file(path, max_bytes, bytes, &status, &reason, links);
    // No descriptor was free for the file: the thread's watch may hold the last one.
    if (error && (reason == EMFILE || reason == ENFILE) && give_up_clock_watch())
        error = read_host_file(path, max_bytes, bytes, &status, &reason, links);
    if (error_number) *error_number = reason;
    if (error) return error;
    ++g_kept_file_reads;
    std::shared_ptr<const void> made;
    if (DWORD error = make(bytes, made)) return error;
    std::lock_guard<std::mutex> lock(mutex_);
    const bool settled = settled_before(status.st_ctim, tick);
    const bool ahead = !settled && more_than_margin_before(tick, status.st_ctim) &&
                       seen_unchanged_for_margin(path, status, steady_tick);
    if (settled || ahead) {
        path_ = path;
        status_ = status;
        let_go = std::exchange(value_, made);
        kept_ahead_ = ahead;
        kept_clock_sets_ = clock_sets;
        greatest_clock_difference_ = seconds_between(steady_tick, tick);
    } else {
        let_go = std::move(value_);
    }
    value = std::move(made);
    return ERROR_SUCCESS;
}

bool KeptFileBase::still_trusted(uint64_t clock_sets, const timespec& tick,
                                 const timespec& steady_tick) {
    if (clock_sets != kept_clock_sets_) return false;
    const double difference = seconds_between(steady_tick, tick);
    if (difference < greatest_clock_difference_ - kKeptFileClockToleranceMilliseconds / 1e3)
        return false;
    if (kept_ahead_ && !more_than_margin_before(tick, status_.st_ctim)) return false;
    greatest_clock_difference_ = std::max(greatest_clock_difference_, difference);
    return true;
}

bool KeptFileBase::seen_unchanged_for_margin(const std::string& path, const struct stat& status,
                                             const timespec& since_seen) {
    auto seen = std::find_if(ahead_.begin(), ahead_.end(),
                             [&](const AheadVersion& a) { return a.path == path; });
    if (seen == ahead_.end()) {
        // The path asked least recently makes room.
        if (ahead_.size() == kKeptFileAheadPaths) ahead_.erase(ahead_.begin());
        ahead_.push_back(AheadVersion{path, status, monotonic_clock_now()});
        return false;
    }
    // The records run from the path asked least recently to the one asked last: this one.
    std::rotate(seen, seen + 1, ahead_.end());
    AheadVersion& record = ahead_.back();
    if (same_file_version(record.status, status))
        return settled_before(record.first_seen, since_seen);
    record.status = status;
    record.first_seen = monotonic_clock_now();
    return false;
}

}  // namespace win32
