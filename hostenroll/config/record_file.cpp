#include "hostenroll/config/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"

namespace hostenroll::config {

namespace {

// The host file a Windows path names in the emulated machine; a path that names none reads as a
// missing file.
bool map_path(const std::string& path, std::string& host, int& error_number) {
    if (win32::host_path(path, host)) return true;
    error_number = ENOENT;
    return false;
}

}  // namespace

FileStatus read_file_start(const std::string& path, std::span<uint8_t> buffer, size_t& got, int& error_number) {
    got = 0;
    error_number = 0;
    std::string host;
    if (!map_path(path, host, error_number)) return FileStatus::cannot_open;
    switch (win32::read_host_file_start(host, buffer, got, &error_number)) {
        case ERROR_SUCCESS: return FileStatus::ok;
        case ERROR_NOT_SUPPORTED: return FileStatus::not_a_file;
        default: return error_number == EISDIR ? FileStatus::not_a_file : FileStatus::cannot_open;
    }
}

namespace {

bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

FileStatus replace_file(const std::string& path, std::span<const uint8_t> bytes, int& error_number) {
    error_number = 0;
    std::string host;
    if (!map_path(path, host, error_number)) return FileStatus::cannot_open;
    std::string temp = host + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error_number = errno;
        return FileStatus::cannot_open;
    }
    // The replacement takes the old file's permissions, or the usual ones for a new file.
    struct stat old {};
    const mode_t mode = ::stat(host.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    const int write_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), host.c_str()) != 0) {
        error_number = !written ? write_errno : errno;
        ::unlink(temp.c_str());
        return FileStatus::cannot_write;
    }
    return FileStatus::ok;
}

}  // namespace hostenroll::config
