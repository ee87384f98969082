/*
 * Keeps line logs and counters in small text files below the agent's root. append_record and
 * next_record_number take their path from record_path, which makes the folder on demand, while
 * read_record builds the path itself and so creates no folder.
 */
#include "platform/win32/records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"

namespace win32 {

namespace {

// A record's file is a small text file, read whole.
constexpr size_t kMaxRecordBytes = 16 * 1024 * 1024;

// The host path of $AGENT_ROOT/<folder>/<file>, making the folder (0700) when missing; empty when
// the machine or the folder cannot be made, or the folder is no folder.
std::string record_path(std::string_view folder, std::string_view file) {
    if (!ensure_machine()) return {};
    const std::string dir = agent_root() + "/" + std::string(folder);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // EEXIST says only that something has that name, so its kind is checked as well. lstat does
    // not follow a symbolic link, so a link to a folder is refused too.
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return dir + "/" + std::string(file);
}

}  // namespace

bool append_record(std::string_view folder, std::string_view file, std::string_view line) {
    const std::string path = record_path(folder, file);
    if (path.empty()) return false;
    std::string text(line);
    text += '\n';
    return append_to_host_file(path, text, 0600, Links::refuse) == ERROR_SUCCESS;
}

unsigned long long next_record_number(std::string_view folder, std::string_view file) {
    const std::string path = record_path(folder, file);
    int fd = -1;
    if (path.empty() ||
        open_host_file(path, O_RDWR | O_CREAT, 0600, fd, Links::refuse) != ERROR_SUCCESS)
        return 0;
    unsigned long long next = 0;
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            close(fd);
            return 0;
        }
    // pread fills at most 31 of the 32 zeroed bytes, so the text stays terminated. An empty file
    // counts as 0 and gives 1; a file holding 9 is rewritten as 10.
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n >= 0) {
        const unsigned long long last = std::strtoull(text, nullptr, 10);
        const std::string written = std::to_string(last + 1) + "\n";
        // The truncation drops the tail of longer old contents. Unless both steps succeed, next
        // stays 0.
        if (pwrite(fd, written.data(), written.size(), 0) == ssize_t(written.size()) &&
            ftruncate(fd, off_t(written.size())) == 0)
            next = last + 1;
    }
    flock(fd, LOCK_UN);
    close(fd);
    return next;
}

std::string read_record(std::string_view folder, std::string_view file) {
    std::string text;
    read_host_file(agent_root() + "/" + std::string(folder) + "/" + std::string(file),
                   kMaxRecordBytes, text);
    return text;
}

}  // namespace win32
