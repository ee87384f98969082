#include "platform/win32/records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/win32/internal.h"
#include "platform/win32/machine.h"

namespace win32 {

namespace {

// Opens $AGENT_ROOT/<folder>/<file>, making the folder (0700) and the file (0600) when missing and
// following no symbolic link; -1 on failure.
int open_record(std::string_view folder, std::string_view file, int flags) {
    if (!ensure_machine()) return -1;
    const std::string dir = agent_root() + "/" + std::string(folder);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    const std::string path = dir + "/" + std::string(file);
    return open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

bool append_record(std::string_view folder, std::string_view file, std::string_view line) {
    const int fd = open_record(folder, file, O_WRONLY | O_APPEND);
    if (fd < 0) return false;
    std::string text(line);
    text += '\n';
    size_t written = 0;
    const bool ok = detail::write_fully(fd, text.data(), text.size(), written);
    close(fd);
    return ok;
}

unsigned long long next_record_number(std::string_view folder, std::string_view file) {
    const int fd = open_record(folder, file, O_RDWR);
    if (fd < 0) return 0;
    unsigned long long next = 0;
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            close(fd);
            return 0;
        }
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n >= 0) {
        const unsigned long long last = std::strtoull(text, nullptr, 10);
        const std::string written = std::to_string(last + 1) + "\n";
        if (pwrite(fd, written.data(), written.size(), 0) == ssize_t(written.size()) &&
            ftruncate(fd, off_t(written.size())) == 0)
            next = last + 1;
    }
    flock(fd, LOCK_UN);
    close(fd);
    return next;
}

std::string read_record(std::string_view folder, std::string_view file) {
    std::ifstream in(agent_root() + "/" + std::string(folder) + "/" + std::string(file), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace win32
