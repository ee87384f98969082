// Bounded reads of files of the emulated machine: the small text files (profile files, the
// settings and scripts of the stand-ins) and the files the tools keep in the machine's folders
// (certificates, keys, records, registry hives). Only a regular file is read, and never more than a
// cap: the file is opened without blocking, and a folder, a FIFO, a device or a link to one is
// refused before anything is read, so a hostile file can neither stall the reader nor make it grow
// without limit. Every other open of such a file goes the same way (the logs and records that are
// appended, a count kept under a lock, a library about to be loaded): only a regular file is
// opened, and the open never waits. A file that is rewritten whole is replaced through a new file
// of its own, so nothing in the way can hold the write or lend it a mode.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace win32 {

// Whether a symbolic link in the file's place is followed, or refused (ERROR_ACCESS_DENIED, ELOOP).
enum class Links { follow, refuse };

// The whole file. ERROR_SUCCESS with the file's bytes in `out` (and its status in `status` when
// given). Otherwise `out` is empty and the result says why: ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND (missing), ERROR_ACCESS_DENIED (a folder, or no right to read),
// ERROR_NOT_SUPPORTED (a FIFO, device or socket), ERROR_FILE_TOO_LARGE (more than max_bytes;
// refused from its size, before it is read), another code for a failed read. `error_number`,
// when given, is the POSIX reason of a failure (EISDIR for a folder, EINVAL for another kind of
// file, EFBIG for one over the cap), else 0.
DWORD read_host_file(const std::string& host_path, size_t max_bytes, std::string& out,
                     struct stat* status = nullptr, int* error_number = nullptr,
                     Links links = Links::follow);

// The start of the file: up to buffer.size() bytes into `buffer`, `got` the count read. For formats
// whose reader takes the first bytes of a file and leaves the rest unread, so a longer file is not
// refused. The same refusals and codes as read_host_file otherwise (`got` is then 0).
DWORD read_host_file_start(const std::string& host_path, std::span<uint8_t> buffer, size_t& got,
                           int* error_number = nullptr);

// Opens a regular file with the open(2) flags given (O_RDONLY, O_RDWR | O_CREAT, ...), creating it
// with `mode` (less the umask) when O_CREAT is given and it is missing. ERROR_SUCCESS with the
// descriptor in `fd` (blocking, close-on-exec, the caller closes it) and, when given, the file's
// status in `status`. Otherwise `fd` is -1 and the result is the refusal of read_host_file
// (ERROR_ACCESS_DENIED for a folder, ERROR_NOT_SUPPORTED for a FIFO, device or socket) or the
// failure of the open: the open waits neither for a FIFO's writer nor for its reader, and only a
// regular file is handed out.
DWORD open_host_file(const std::string& host_path, int flags, mode_t mode, int& fd,
                     Links links = Links::follow, struct stat* status = nullptr);

// Opens a file for appending, creating it with `mode` (less the umask) when missing: open_host_file
// with O_WRONLY | O_APPEND | O_CREAT.
DWORD open_host_file_to_append(const std::string& host_path, mode_t mode, int& fd,
                               Links links = Links::follow);

// Appends `text` to a file in one write, through open_host_file_to_append: ERROR_SUCCESS, the
// refusal or failure of the open, or the error of a failed write. Records and logs use it, so
// that a line is lost rather than waited for when anything but a regular file is in the way.
DWORD append_to_host_file(const std::string& host_path, std::string_view text, mode_t mode,
                          Links links = Links::follow);

// Where the mode of a replacing file comes from: `mode` as given, or the replaced file's own
// permission bits (without its set-id and sticky bits) when that is a regular file (a link, or
// anything else in its place, lends none and the given mode holds).
enum class ModeOf { given, replaced_file };

// Replaces the file at `host_path` with `bytes`, so that a reader sees the old file or the whole
// new one: the bytes go to a new file created exclusively beside it (the path, ".tmp." and a random
// suffix, so nothing standing at a fixed name can hold or redirect the write), which is flushed and
// renamed over the old one. The writer holds a lock on its new file until the rename; once the
// rename is done, the new files of writers that died before theirs (killed, or out of space) are
// removed: only those that can be locked, so a live writer's file is never taken. ERROR_SUCCESS;
// ERROR_CANNOT_MAKE when the new file cannot be created; ERROR_WRITE_FAULT when writing, flushing
// or renaming fails, the new file then removed and the old one left as it was. `error_number`,
// when given, is the POSIX reason of a failure, else 0.
DWORD replace_host_file(const std::string& host_path, std::span<const uint8_t> bytes, mode_t mode,
                        ModeOf mode_of = ModeOf::given, int* error_number = nullptr);

// Test switch: a replacement ends the process (exit code 86) once the new file is written and
// before it is renamed, as a crash there would.
void set_crash_before_rename(bool on);

// Flushes the folder that holds `host_path`, so that a file renamed into it stays renamed after a
// crash.
void flush_folder_of(const std::string& host_path);

// The present tick of the coarse clock that gives files their times. A test can put a clock of its
// own in its place (null restores the system's).
timespec file_clock_now();
void set_file_clock(timespec (*clock)());

// The present tick of the monotonic clock, which measures how long this process has seen a file
// whose change time lies ahead of the file clock, and whether the file clock fell behind it since a
// value was kept (KeptFile below). A test can put a clock of its own in its place (null restores the
// system's).
timespec monotonic_clock_now();
void set_monotonic_clock(timespec (*clock)());

// How many times the threads of this process have learnt that the system clock may have been set.
// Each thread watches for itself: a timer of its own on CLOCK_REALTIME, armed at an absolute time
// that never comes with TFD_TIMER_CANCEL_ON_SET, which the kernel cancels, as every such timer, at
// every set of the clock (in either direction, by anyone). Each call re-arms the calling thread's
// timer (one system call), which answers ECANCELED when a set cancelled it since the thread's last
// call, and then adds one to the count, a single atomic number: no call waits for another thread's.
// A thread that arms a watch anew (at its first call, at the first call of a child after fork, and
// after its descriptor was lost or given up, below) adds one too, since a set made while it did not
// watch is unseen by it. So every set made between two calls, in any threads, moves the count
// between them; one set moves it once for each thread that watches, and a thread's first call moves
// it as a set does: every kept value is read once more at its next question (KeptFile below). So a
// process that starts a thread for each task pays a read of every kept value it asks for each
// thread, and holds a descriptor for each living thread that has asked: about a thousand such
// threads take up the numbers below FD_SETSIZE (1024), and a socket opened then lies past it, where
// select cannot watch it.
//
// The timer's interval, which never runs, carries a mark of its own, and the re-arm answers with
// the setting it replaced. A descriptor closed behind the process's back, or given since to another
// file that is no timer, fails the call (nothing is read from it or written to it), and a timer of
// another's in its place shows another mark: either counts as a possible set, the descriptor is let
// go, and a new timer is armed. The mark is seen only after the re-arm; looking first would cost a
// second system call a question, which is not made. So such a timer of another's loses its flags
// and an expiration not yet read, and gets its setting back relative to now; and one armed to be
// cancelled on a set, and cancelled at that moment, answers ECANCELED without its setting and is
// taken for the watch itself, so that its owner's read of it can later take a notice that the watch
// then misses, and the thread's end closes it unless its owner has set it since.
//
// A thread's timer is closed when the thread ends, by the destructor of a thread_local object. Code
// of the thread that runs after it (the destructor of a thread_local object made before the
// thread's first call, a pthread key's destructor, which the C library runs after every
// thread_local one) arms no watch: each of its calls counts as a possible set, so each question it
// asks reads its file, and every kept value is read once more at its next question. A thread whose
// first call comes from a pthread key's destructor arms a watch whose destructor the C library no
// longer runs: its descriptor stays open until the process ends. A watch is given up when a read of
// a kept file finds no descriptor free, which is then made again: while descriptors stay that
// short, each question arms a new watch and reads its file. A child made by fork(3) never uses its
// parent's timers, which it shares: the thread that forked closes its copy in the child and arms
// its own there; the copies of the timers of the parent's other threads stay open in the child,
// unused, until it execs (they are close-on-exec) or ends. Where the kernel refuses the timer (no
// descriptor left, a kernel without TFD_TIMER_CANCEL_ON_SET, a filter on the call), each call tries
// again, the count moves only when one gets a timer, and only the comparison of the clocks
// (KeptFile below) guards a kept value meanwhile.
//
// A test can put a notice of its own in its place: a function, called by every count in any thread,
// that answers whether the clock was set since its last call (null restores the kernel's). Unlike
// the kernel's, which each thread takes for itself, such a notice is taken by one count, which adds
// it to the count after: a question of another thread between the two answers the value kept before
// the set.
uint64_t clock_set_count();
void set_clock_notice(bool (*notice)());

// How long before the tick read before a read a file's change time must lie for what was made of the
// file to be kept (KeptFile below).
inline constexpr int kKeptFileMarginSeconds = 2;

// How much less than the monotonic clock the file clock may run before the file clock is taken for
// set back and a kept value is no longer trusted (KeptFile below). It covers the grain of the coarse
// clock and the time between the readings of the two clocks, and stays well under the margin less the
// grain of whole-second file times, so that a step back it lets pass cannot bring the file clock back
// into a kept change time's second.
inline constexpr int kKeptFileClockToleranceMilliseconds = 250;

// How many files dated ahead of the file clock a KeptFile remembers the first sight of, so that each
// waits out its margin once whatever other files are asked in between (KeptFile below).
inline constexpr size_t kKeptFileAheadPaths = 32;

// How many times this process has read a file to keep what it made of it (for tests).
uint64_t kept_file_reads();

// A value made from a whole file (a parsed registry hive, an indexed profile file), handed out
// again while the file stays the version it was made from: the same file, size and change times.
// So a program asking many questions reads and parses the file once. One value is kept at a time:
// asking another file reads that one and keeps it instead.
//
// File times do not show every change. A file system of whole-second times (ext2, ext3 or ext4
// made with 128-byte inodes, many network and FUSE file systems) gives a version written later in
// the same second the same times, and ext4 often the same inode when the file is replaced. The inode
// size decides, not the type: Debian 12's mke2fs makes 256-byte inodes, with nanosecond times, for
// every type and size unless told otherwise (-I 128); older ones made 128-byte inodes for small file
// systems. And the kernel stamps a write when it starts, so a file read while a write still copies
// bears the times of a write it holds only part of. The change time is the one that counts: the
// kernel sets it from the file clock (file_clock_now) at every change, and no caller can set it,
// while a modification time can be anything (a file restored from a backup or unpacked from an
// archive keeps its own, `touch -d` sets one). So a status shows every change made since a version
// was read, except one made while the file clock lay in that version's change time's grain (its
// second, where times are whole seconds): a kept value is trusted only while no change made since
// its read can bear its status.
//  - A file whose change time C lies at least kKeptFileMarginSeconds before the tick of the file
//    clock read before the file was opened is kept: the clock has left C's second behind, and a write
//    that began there has ended, unless it copied for longer than the margin less the grain.
//  - A file whose change time lies ahead of the file clock (the clock was set back after the change)
//    is kept once this process has seen that version unchanged for the margin on the monotonic clock,
//    from its first read to the start of the read that is kept, and only while the file clock lies
//    more than the margin before C: a change made meanwhile bears an earlier time than C. The first
//    sight is remembered for each of the kKeptFileAheadPaths files dated ahead asked most recently,
//    by path and version, so asking other files in between neither starts a file's wait over nor
//    makes it wait again once it has waited: switching back to it keeps it at once.
//  - A file changed later than the first rule allows and not so far ahead as the second asks is read
//    and made anew by every question. So a file dated ahead is read by every question for at most
//    the margin when first seen, and again from C less the margin, when the file clock comes near
//    it, to C and the margin, when the first rule keeps it: twice the margin around C.
//  - Every question takes clock_set_count, then reads both clocks, after the file's status and
//    before it takes the value's lock. The value is no longer trusted, and that question reads the
//    file and the rules above decide anew:
//     - when the count differs from the one taken before the value's read (the clock was set since,
//       maybe into C's second and maybe back again);
//     - when the file clock less the monotonic clock has fallen by more than
//       kKeptFileClockToleranceMilliseconds below the greatest difference seen at the keep and at
//       every question that trusted the value since (the file clock was set back from the furthest
//       point it was seen at, and may lie in C's second again). A step forward endangers nothing;
//       it only raises the greatest difference.
//
// What that promises: once a change of the file has ended, the next question reads the changed
// file, when the change replaced the file (a new file renamed into its place, as every change of
// the registry does), on any file system; or when it wrote into the file and each of its writes
// copied for less than the margin less the grain of the file times: under two seconds where times
// are finer than a second (ext2, ext3 or ext4 with 256-byte inodes, xfs, btrfs, tmpfs), under one
// where they are whole seconds. That holds whatever the clock did before or after, while the asking
// thread's watch is armed and no watch's descriptor is closed behind the process's back
// (clock_set_count). Where the kernel refuses the watch, a set of the clock between two questions
// is seen only when the file clock still lies, at the next question, more than
// kKeptFileClockToleranceMilliseconds below the furthest point the process saw it at: a clock set
// back, or forward into a change time's second, and set again between two questions to less than
// the tolerance below that point, or past it, leaves no trace in the clocks, and a change made
// meanwhile is promised only when it gave the file another size or inode. The clocks of a test
// (set_file_clock, set_monotonic_clock) give no notice: a test that steps them raises its own
// through set_clock_notice. Where times are FAT's two seconds, only a replacement is promised; a
// file changed through a shared mapping takes new times only now and then, and is not promised
// either.
//
// A kept value answers questions; it never decides what is written: a change reads the file
// itself, under its lock, so that no change made by another process is written over.
//
// The value's own lock is held only to compare and hand out the kept value, or to put a new one in
// its place, never while the file is read, the count of clock sets taken or the old value freed. A
// child made by fork(3) while another thread holds it inherits it held, as it does any lock of a
// process with threads, and its first question of that value waits for good: a child forked beside
// asking threads should ask nothing kept before it execs.
class KeptFileBase {
protected:
    // Makes a value from the file's bytes; ERROR_SUCCESS or the code returned by get.
    using Make = std::function<DWORD(std::string_view bytes, std::shared_ptr<const void>& value)>;
    // The value of the file at `path`: the kept one while the file is that version, otherwise the
    // file read as read_host_file reads it (its cap, links rule, codes and `error_number`) and made
    // anew. `error_number` is 0 when the making fails.
    DWORD get(const std::string& path, size_t max_bytes, Links links, const Make& make,
              std::shared_ptr<const void>& value, int* error_number);

private:
    // Whether the kept value may still be handed out at this count of clock sets and these ticks of
    // the file clock and the monotonic clock, taken after the file's status showed the kept version;
    // when it may, the greatest difference of the clocks takes this one in. Called with the mutex held.
    bool still_trusted(uint64_t clock_sets, const timespec& tick, const timespec& steady_tick);
    // Whether a version read whose change time lies ahead of the file clock has been seen unchanged
    // for the margin by the monotonic tick `since_seen` taken before its read; otherwise it is
    // remembered as first seen now, unless it already was. Called with the mutex held.
    bool seen_unchanged_for_margin(const std::string& path, const struct stat& status,
                                   const timespec& since_seen);

    std::mutex mutex_;
    std::string path_;
    struct stat status_ {};
    std::shared_ptr<const void> value_;
    // Whether the kept version's change time lay ahead of the file clock when it was kept, the count
    // of clock sets taken before its read, and the greatest difference of the file clock less the
    // monotonic clock, in seconds, seen before its read and at every question that trusted it since.
    bool kept_ahead_ = false;
    uint64_t kept_clock_sets_ = 0;
    double greatest_clock_difference_ = 0;
    // The versions dated ahead of the clock of the paths asked most recently, at most
    // kKeptFileAheadPaths of them, one a path, from the path asked least recently to the one asked
    // last, each with the monotonic tick after its first read.
    struct AheadVersion {
        std::string path;
        struct stat status;
        timespec first_seen;
    };
    std::vector<AheadVersion> ahead_;
};

template <class Value>
class KeptFile : KeptFileBase {
public:
    // `make(std::string_view bytes, std::shared_ptr<const Value>& value)` returns ERROR_SUCCESS or
    // a code of its own, which get returns.
    template <class MakeValue>
    DWORD get(const std::string& path, size_t max_bytes, Links links, MakeValue&& make,
              std::shared_ptr<const Value>& value, int* error_number = nullptr) {
        std::shared_ptr<const void> any;
        const DWORD error = KeptFileBase::get(
            path, max_bytes, links,
            [&](std::string_view bytes, std::shared_ptr<const void>& made) {
                std::shared_ptr<const Value> typed;
                const DWORD result = make(bytes, typed);
                made = std::move(typed);
                return result;
            },
            any, error_number);
        value = std::static_pointer_cast<const Value>(std::move(any));
        return error;
    }
};

}  // namespace win32
