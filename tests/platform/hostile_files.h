// Things that can stand where a program expects one of its small files: a folder, a FIFO (whose
// blocking open waits for a writer), a link to /dev/zero (a device that never ends) and a file far
// larger than any of the formats (sparse, so it costs no disk). Tests of every reader of the
// emulated machine's files put each of them in a file's place. A regular file outside the machine
// is what a link in the place of a record or log could lead a writer to.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace hostile {

enum class Kind { folder, fifo, device_link, oversized };

struct KindCase {
    const char* what;
    Kind kind;
};

inline constexpr KindCase kKinds[] = {
    {"folder", Kind::folder},
    {"FIFO", Kind::fifo},
    {"link to /dev/zero", Kind::device_link},
    {"1 GiB file", Kind::oversized},
};

inline constexpr off_t kOversizedBytes = off_t(1) << 30;

// Puts `kind` at the host path (which must not exist). An oversized file starts with `content` and
// runs on in zero bytes to 1 GiB. False when the thing could not be made.
inline bool make(Kind kind, const std::string& host, const std::string& content = "") {
    switch (kind) {
        case Kind::folder: return std::filesystem::create_directories(host);
        case Kind::fifo: return mkfifo(host.c_str(), 0600) == 0;
        case Kind::device_link: {
            std::error_code ec;
            std::filesystem::create_symlink("/dev/zero", host, ec);
            return !ec;
        }
        case Kind::oversized: {
            std::ofstream(host, std::ios::binary) << content;
            return truncate(host.c_str(), kOversizedBytes) == 0;
        }
    }
    return false;
}

inline bool make(Kind kind, const std::string& host, const std::vector<uint8_t>& content) {
    return make(kind, host, std::string(content.begin(), content.end()));
}

// Removes whatever make put at the host path.
inline void remove(const std::string& host) {
    std::error_code ec;
    std::filesystem::remove_all(host, ec);
}

// Whether the host path still holds `kind`, as make left it (an oversized file keeps its size).
inline bool still_there(Kind kind, const std::string& host) {
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) return false;
    switch (kind) {
        case Kind::folder: return S_ISDIR(st.st_mode);
        case Kind::fifo: return S_ISFIFO(st.st_mode);
        case Kind::device_link: return S_ISLNK(st.st_mode);
        case Kind::oversized: return S_ISREG(st.st_mode) && st.st_size == kOversizedBytes;
    }
    return false;
}

// The environment of a program run against hostile files: this process's, with AddressSanitizer's
// limits on resident memory and on one allocation (1 GiB each) added, so that a reader that grows
// without end fails in the child instead of taking the machine's memory. "NAME=value" each.
inline std::vector<std::string> bounded_environment() {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind(asan, 0) == 0)
            asan = entry + ":";
        else
            env.push_back(entry);
    }
    env.push_back(asan + "hard_rss_limit_mb=1024:max_allocation_size_mb=1024");
    return env;
}

// A regular file, readable and writable by everyone, in a temporary folder of its own outside the
// emulated machine; removed with its folder when the object goes. unchanged() tells whether it
// still holds what it was made with, in the same mode.
class OutsideFile {
public:
    explicit OutsideFile(const std::string& content = "outside the machine\n") : content_(content) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/outside.XXXXXX";
        if (mkdtemp(pattern.data())) folder_ = pattern;
        path_ = folder_ + "/file";
        std::ofstream(path_, std::ios::binary) << content_;
        chmod(path_.c_str(), 0666);
    }
    ~OutsideFile() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    OutsideFile(const OutsideFile&) = delete;
    OutsideFile& operator=(const OutsideFile&) = delete;

    const std::string& path() const { return path_; }
    // Puts a link to this file at the host path (which must not exist).
    bool link_from(const std::string& host) const {
        std::error_code ec;
        std::filesystem::create_symlink(path_, host, ec);
        return !ec;
    }
    bool unchanged() const {
        struct stat st {};
        if (lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0666)
            return false;
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {}) == content_;
    }

private:
    std::string content_, folder_, path_;
};

}  // namespace hostile
