/*
 * Provides the Windows file and handle calls on top of POSIX descriptors. Calls that take a name
 * map it to a host path first, and the W forms convert to UTF-8 and join the A forms. An opened
 * descriptor is wrapped in an FdObject in the handle table, and the read, write, seek and size
 * calls look that object up again by handle. Its kind (file, pipe or console) decides how reading,
 * seeking and flushing behave. Failures come back as a Windows last-error value, mostly translated
 * from errno, so errno must be used before another call can change it.
 */
#include "platform/win32/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/win32/host_file.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

namespace win32::detail {

// The descriptor closes when the last shared pointer goes, so a call still using the object keeps
// it open after its handle is removed.
FdObject::~FdObject() {
    if (fd >= 0) close(fd);
}

// The new descriptor shares the file offset with the old one, so a seek or read through either
// handle moves both.
std::shared_ptr<KernelObject> FdObject::duplicate(const std::shared_ptr<KernelObject>&, bool inherit) {
    // The lower bound of 3 keeps the copy off descriptors 0 to 2, which GetStdHandle takes as the
    // standard streams.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        set_last_error_from_errno();
        return nullptr;
    }
    auto obj = std::make_shared<FdObject>(copy, kind, inherit);
    obj->peeked = peeked;  // the copy reads the same stream
    return obj;
}

// The object takes ownership of fd; the caller must not close it afterwards.
HANDLE add_fd_handle(int fd, FdObject::Kind kind, bool inheritable) {
    return win32::make_handle(add_handle(std::make_shared<FdObject>(fd, kind, inheritable)));
}

// Repeats write until everything is out: if 4 of 10 bytes are taken, the next call starts at byte
// 4 with 6 left. On failure `written` holds the bytes that did go out and errno the reason.
// SIGPIPE is blocked for this thread meanwhile, so a pipe without a reader gives EPIPE instead of
// ending the process.
bool write_fully(int fd, const void* data, size_t size, size_t& written) {
    sigset_t pipe_signal, old_mask, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    sigpending(&pending);
    // A SIGPIPE that was already pending belongs to someone else and must not be consumed below.
    const bool was_pending = sigismember(&pending, SIGPIPE);
    const auto* p = static_cast<const uint8_t*>(data);
    written = 0;
    bool ok = true;
    while (written < size) {
        ssize_t n = write(fd, p + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so EIO stands in for it; going round again
            // could loop forever.
            int err = n < 0 ? errno : EIO;
            if (err == EPIPE && !was_pending) {
                struct timespec zero = {0, 0};
                sigtimedwait(&pipe_signal, nullptr, &zero);  // take back the signal the write raised
            }
            // Set again because sigtimedwait may have changed it.
            errno = err;
            ok = false;
            break;
        }
        written += size_t(n);
    }
    // Callers read errno after a false return, so it is carried across the restoring of the mask.
    int saved = errno;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved;
    return ok;
}

// ENOENT does not say which part is missing, so the parent folder is checked. For /a/b/c.txt, a
// missing /a/b gives ERROR_PATH_NOT_FOUND and an existing one ERROR_FILE_NOT_FOUND. A name
// directly under the root skips the check.
DWORD path_error(int err, const std::string& host) {
    if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    if (err == ENOENT) {
        size_t slash = host.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            struct stat st;
            if (stat(host.substr(0, slash).c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    return error_from_errno(err);
}

}  // namespace win32::detail

using win32::detail::FdObject;
using win32::detail::KernelObject;

namespace {

std::string narrow(LPCWSTR s) { return win32::to_utf8(win32::view(s)); }

// Turns a null name into ERROR_INVALID_PARAMETER, which is why the W forms pass null on instead of
// converting it to an empty name.
bool mapped(LPCSTR name, std::string& host) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return win32::host_path(name, host);
}

HANDLE create_file(LPCSTR name, DWORD access, DWORD disposition, DWORD flags) {
    std::string host;
    if (!mapped(name, host)) return INVALID_HANDLE_VALUE;
    const bool reads = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    const bool writes = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
    // Append mode applies only when no general write right was asked for. FILE_APPEND_DATA alone
    // sends each write to the end of the file; together with GENERIC_WRITE, writes go to the
    // current position.
    const bool appends = (access & FILE_APPEND_DATA) && !writes;
    int oflags = O_CLOEXEC;
    if ((writes || appends) && reads) oflags |= O_RDWR;
    else if (writes || appends) oflags |= O_WRONLY;
    else oflags |= O_RDONLY;
    if (appends) oflags |= O_APPEND;
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    bool existed = false;
    switch (disposition) {
        case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: oflags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            // O_TRUNC has no defined effect on a descriptor opened only for reading, so write
            // access is required.
            if (!writes) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            oflags |= O_TRUNC;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // Has to be looked up before open, which would itself create the file. Only these two
    // dispositions succeed both with and without an existing file.
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
        struct stat st;
        existed = stat(host.c_str(), &st) == 0;
    }
    int fd;
    do fd = open(host.c_str(), oflags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // EEXIST comes from the O_EXCL of CREATE_NEW and is handled here, ahead of the general
        // translation.
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : win32::detail::path_error(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    // POSIX lets a folder be opened for reading, so it has to be recognised after the open and
    // refused.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = win32::detail::add_fd_handle(fd, FdObject::Kind::File, false);
    // Set on success too: callers of CREATE_ALWAYS and OPEN_ALWAYS learn from it whether the file
    // was there before. It comes last so that no earlier step overwrites it.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// The descriptor behind a ReadFile or WriteFile call, its arguments checked and its count zeroed.
std::shared_ptr<FdObject> io_target(HANDLE h, const void* buffer, DWORD size, LPDWORD count,
                                    LPOVERLAPPED overlapped) {
    // Zeroed before any check, so a call refused here reports 0 bytes instead of leaving the
    // caller's old value.
    if (count) *count = 0;
    auto f = win32::detail::handle_object<FdObject>(h);
    // Overlapped requests are refused, and a null buffer is accepted only for a size of zero.
    if (f && (overlapped || (size && !buffer))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return f;
}

// Reduces the three methods to one absolute position. In a 100-byte file, FILE_END with -30 gives
// 100 - 30 = 70, while -101 would fall before the start and gives ERROR_NEGATIVE_SEEK. Pipes and
// consoles are refused with ERROR_INVALID_FUNCTION.
bool set_position(FdObject& f, int64_t distance, DWORD method, int64_t& position) {
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0 || f.kind != FdObject::Kind::File) {
        SetLastError(whence < 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_FUNCTION);
        return false;
    }
    off_t base = whence == SEEK_SET ? 0 : lseek(f.fd, 0, whence);
    if (base < 0 || (distance < 0 && base + distance < 0)) {
        SetLastError(base < 0 ? win32::error_from_errno(errno) : ERROR_NEGATIVE_SEEK);
        return false;
    }
    off_t r = lseek(f.fd, off_t(base + distance), SEEK_SET);
    if (r < 0) {
        win32::set_last_error_from_errno();
        return false;
    }
    position = r;
    return true;
}

// Tries a rename first and falls back to copy and delete only when source and destination are on
// different file systems and the flags allow it.
bool move_file(const char* from, const char* to, DWORD flags) {
    std::string src, dst;
    if (!mapped(from, src)) return false;
    if (!to || (flags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!mapped(to, dst)) return false;
    // Plain rename replaces an existing destination silently. RENAME_NOREPLACE makes the kernel
    // refuse with EEXIST in the same step, so no other program can create the file between a check
    // and the move.
    int rc = (flags & MOVEFILE_REPLACE_EXISTING)
                 ? rename(src.c_str(), dst.c_str())
                 : renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
        // The original names are passed because CopyFileA and DeleteFileA do their own mapping and
        // set the last error themselves. The source is deleted only after a complete copy.
        if (!CopyFileA(from, to, !(flags & MOVEFILE_REPLACE_EXISTING))) return false;
        return DeleteFileA(from);
    }
    if (rc != 0) {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : win32::detail::path_error(errno, src));
        return false;
    }
    // Comes after the rename, since it is the folder's new entry that has to be flushed.
    if (flags & MOVEFILE_WRITE_THROUGH) win32::flush_folder_of(dst);
    return true;
}

}  // namespace

// The share mode, security attributes and template handle have no effect here.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
    return create_file(name, access, disposition, flags);
}
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
    std::string n = narrow(name);
    return create_file(name ? n.c_str() : nullptr, access, disposition, flags);
}

namespace win32 {

// Uses the same opening helper as the event log, with links refused, and wraps the result as an
// ordinary file handle for WriteFile and CloseHandle.
HANDLE open_log_to_append(LPCSTR name) {
    std::string host;
    if (!mapped(name, host)) return INVALID_HANDLE_VALUE;
    int fd = -1;
    if (DWORD error = open_host_file_to_append(host, 0666, fd, Links::refuse)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return detail::add_fd_handle(fd, FdObject::Kind::File, false);
}

}  // namespace win32

// A pipe returns whatever one read delivers, while a file is read until the size is reached or the
// file ends. The end of a file is a success with a short count; the end of a pipe is a failure.
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read_count, LPOVERLAPPED overlapped) {
    auto f = io_target(h, buffer, size, read_count, overlapped);
    if (!f) return FALSE;
    auto* out = static_cast<uint8_t*>(buffer);
    if (f->kind == FdObject::Kind::Pipe) {
        if (size == 0) return TRUE;
        // Bytes already taken from the pipe come first to keep the stream in order. With 5 of them
        // waiting and a size of 100, the call returns those 5 without another read, which could
        // block.
        if (f->peeked.empty()) {
            ssize_t n;
            do n = read(f->fd, out, size);
            while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // A read of 0 means that no writer is left, reported as ERROR_BROKEN_PIPE.
                SetLastError(n == 0 ? ERROR_BROKEN_PIPE : win32::error_from_errno(errno));
                return FALSE;
            }
            if (read_count) *read_count = DWORD(n);
            return TRUE;
        }
        size_t n = std::min<size_t>(size, f->peeked.size());
        std::memcpy(out, f->peeked.data(), n);
        f->peeked.erase(0, n);
        if (read_count) *read_count = DWORD(n);
        return TRUE;
    }
    // Files and consoles: as much as there is, up to the size.
    DWORD total = 0;
    while (total < size) {
        ssize_t n = read(f->fd, out + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Bytes read before the error are still in the buffer, so their count is reported with
            // the failure.
            if (read_count) *read_count = total;
            win32::set_last_error_from_errno();
            return FALSE;
        }
        if (n == 0) break;
        total += DWORD(n);
        // One read is enough for a console; looping would make the caller wait for more input
        // after a short line.
        if (f->kind == FdObject::Kind::Console) break;
    }
    if (read_count) *read_count = total;
    return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    auto f = io_target(h, buffer, size, written, overlapped);
    if (!f) return FALSE;
    size_t done = 0;
    bool ok = win32::detail::write_fully(f->fd, buffer, size, done);
    // Stored before the result is checked, so a failed call still tells how much was written.
    if (written) *written = DWORD(done);
    if (!ok) {
        win32::set_last_error_from_errno();
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
    auto f = win32::detail::handle_object<FdObject>(h);
    if (!f) return FALSE;
    // Only files are synced; for a pipe or console the call succeeds without doing anything.
    if (f->kind == FdObject::Kind::File && fsync(f->fd) != 0) {
        win32::set_last_error_from_errno();
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
    auto f = win32::detail::handle_object<FdObject>(h);
    if (!f) return FALSE;
    struct stat st;
    if (!size || fstat(f->fd, &st) != 0) {
        SetLastError(size ? win32::error_from_errno(errno) : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size->QuadPart = st.st_size;
    return TRUE;
}

// Splits the size in two: 5 GiB is 0x140000000, so the high part is 1 and the result 0x40000000.
DWORD GetFileSize(HANDLE h, LPDWORD size_high) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return INVALID_FILE_SIZE;
    if (size_high) *size_high = DWORD(uint64_t(size.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);  // tells a real size of 0xFFFFFFFF from a failure
    return DWORD(size.QuadPart);
}

DWORD SetFilePointer(HANDLE h, LONG distance, PLONG high, DWORD method) {
    auto f = win32::detail::handle_object<FdObject>(h);
    if (!f) return INVALID_SET_FILE_POINTER;
    // With a high part the two halves form one signed 64-bit distance: high -1 and low 0xFFFFFFF0
    // make -16. Without it, the 32-bit distance is sign-extended, so negative moves work in both
    // cases.
    int64_t d = high ? int64_t(uint64_t(uint32_t(*high)) << 32 | uint32_t(distance)) : distance;
    int64_t position;
    if (!set_position(*f, d, method, position)) return INVALID_SET_FILE_POINTER;
    if (high) *high = LONG(uint64_t(position) >> 32);
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER, and a caller tells the
    // two apart by this value.
    SetLastError(ERROR_SUCCESS);
    return DWORD(position);
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD method) {
    auto f = win32::detail::handle_object<FdObject>(h);
    if (!f) return FALSE;
    int64_t position;
    if (!set_position(*f, distance.QuadPart, method, position)) return FALSE;
    if (new_position) new_position->QuadPart = position;
    return TRUE;
}

// Cuts or extends the file to the current position, so the caller seeks to the wanted length
// first. An extension reads as zeros.
BOOL SetEndOfFile(HANDLE h) {
    auto f = win32::detail::handle_object<FdObject>(h);
    if (!f) return FALSE;
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) {
        win32::set_last_error_from_errno();
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
    std::string host;
    if (!mapped(name, host)) return FALSE;
    if (unlink(host.c_str()) != 0) {
        SetLastError(win32::detail::path_error(errno, host));
        return FALSE;
    }
    return TRUE;
}
// Null goes through to the A form, which sets the last error for it.
BOOL DeleteFileW(LPCWSTR name) { return name ? DeleteFileA(narrow(name).c_str()) : DeleteFileA(nullptr); }

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) { return move_file(from, to, flags); }
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    std::string a = narrow(from), b = narrow(to);
    return move_file(from ? a.c_str() : nullptr, to ? b.c_str() : nullptr, flags);
}
// Without MOVEFILE_REPLACE_EXISTING, an existing destination makes the move fail.
BOOL MoveFileA(LPCSTR from, LPCSTR to) { return move_file(from, to, MOVEFILE_COPY_ALLOWED); }
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists) {
    std::string src, dst;
    if (!mapped(from, src) || !mapped(to, dst)) return FALSE;
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetLastError(win32::detail::path_error(errno, src));
        return FALSE;
    }
    struct stat st;
    if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // O_EXCL and O_TRUNC are the two answers to an existing destination: fail, or empty it first.
    // A new file gets the source's permission bits, less the process umask.
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fail_if_exists ? O_EXCL : O_TRUNC),
                   st.st_mode & 0777);
    if (out < 0) {
        // Translated before close(in), which may change errno.
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : win32::detail::path_error(errno, dst));
        close(in);
        return FALSE;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        size_t written;
        // A failed read and a failed write_fully both leave their reason in errno, so one branch
        // serves both.
        if (n < 0 || (n > 0 && !win32::detail::write_fully(out, buf, size_t(n), written))) {
            win32::set_last_error_from_errno();
            ok = false;
            break;
        }
        if (n == 0) break;
    }
    close(in);
    // A delayed write error may show only at close, so its result counts; an earlier error is kept
    // in preference.
    if (close(out) != 0 && ok) {
        win32::set_last_error_from_errno();
        ok = false;
    }
    return ok;
}
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
    std::string a = narrow(from), b = narrow(to);
    return CopyFileA(from ? a.c_str() : nullptr, to ? b.c_str() : nullptr, fail_if_exists);
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
    std::string host;
    if (!mapped(name, host)) return FALSE;
    if (mkdir(host.c_str(), 0777) != 0) {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : win32::detail::path_error(errno, host));
        return FALSE;
    }
    return TRUE;
}
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
    return name ? CreateDirectoryA(narrow(name).c_str(), security) : CreateDirectoryA(nullptr, security);
}

BOOL RemoveDirectoryA(LPCSTR name) {
    std::string host;
    if (!mapped(name, host)) return FALSE;
    if (rmdir(host.c_str()) != 0) {
        // ENOTDIR is tested first because path_error would turn it into ERROR_PATH_NOT_FOUND.
        SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : win32::detail::path_error(errno, host));
        return FALSE;
    }
    return TRUE;
}
BOOL RemoveDirectoryW(LPCWSTR name) { return name ? RemoveDirectoryA(narrow(name).c_str()) : RemoveDirectoryA(nullptr); }

DWORD GetFileAttributesA(LPCSTR name) {
    std::string host;
    if (!mapped(name, host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        SetLastError(win32::detail::path_error(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    // The owner's write bit alone decides: mode 0444 gives archive and read-only, 0644 just
    // archive.
    return FILE_ATTRIBUTE_ARCHIVE | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
}
DWORD GetFileAttributesW(LPCWSTR name) {
    return name ? GetFileAttributesA(narrow(name).c_str()) : GetFileAttributesA(nullptr);
}

// ---- calls on every kernel handle -----------------------------------------------------------

BOOL CloseHandle(HANDLE h) {
    // Looks for the base type, so every kind of handle is accepted, event sources included.
    auto obj = win32::detail::find_as<KernelObject>(win32::handle_number(h));
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win32::detail::remove_handle(win32::handle_number(h));
    return TRUE;
}

// A pseudo handle with no entry in the table; DuplicateHandle compares its process arguments with
// it.
HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD, BOOL inherit, DWORD options) {
    if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess() || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto obj = win32::detail::find_as<KernelObject>(win32::handle_number(source));
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Each kind of object makes its own copy; a null result fails the call with the source handle
    // untouched.
    auto copy = obj->duplicate(obj, inherit != FALSE);
    if (!copy) return FALSE;
    *target = win32::make_handle(win32::detail::add_handle(std::move(copy)));
    // Done only after the copy is in the table, so a failed call does not cost the caller the
    // source handle.
    if (options & DUPLICATE_CLOSE_SOURCE) win32::detail::remove_handle(win32::handle_number(source));
    return TRUE;
}

// Repeated calls return the same handle for a stream. The lock keeps two threads from each adding
// one for the same descriptor.
HANDLE GetStdHandle(DWORD which) {
    static std::mutex mu;
    static HANDLE handles[3] = {nullptr, nullptr, nullptr};
    int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard lock(mu);
    // The cached number is looked up again because the program may have closed that handle; a new
    // one is then made.
    if (!handles[fd] || !win32::detail::find_as<FdObject>(win32::handle_number(handles[fd]))) {
        struct stat st;
        // A redirected stream is a pipe or a regular file and gets that kind's read and seek
        // rules; everything else counts as a console.
        auto kind = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) ? FdObject::Kind::Pipe
                    : fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? FdObject::Kind::File
                                                                  : FdObject::Kind::Console;
        handles[fd] = win32::detail::add_fd_handle(fd, kind, true);
    }
    return handles[fd];
}
