#include "platform/win32/host_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

DWORD read_host_file(const std::string& host_path, size_t max_bytes, std::string& out, struct stat* status) {
    out.clear();
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    Fd file{open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return detail::path_error(errno, host_path);
    struct stat st;
    if (fstat(file.fd, &st) != 0) return error_from_errno(errno);
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (!S_ISREG(st.st_mode)) return ERROR_NOT_SUPPORTED;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes) return ERROR_FILE_TOO_LARGE;
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error_from_errno(errno);
        if (n == 0) break;
        // The file may grow while it is read: the cap holds for what is read, not only the size.
        if (data.size() + size_t(n) > max_bytes) return ERROR_FILE_TOO_LARGE;
        data.append(buffer, size_t(n));
    }
    if (status) *status = st;
    out = std::move(data);
    return ERROR_SUCCESS;
}

}  // namespace win32
