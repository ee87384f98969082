#include "platform/win32/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/win32/internal.h"
#include "platform/win32/machine.h"

namespace win32 {

bool append_record(std::string_view folder, std::string_view file, std::string_view line) {
    if (!ensure_machine()) return false;
    const std::string dir = agent_root() + "/" + std::string(folder);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const std::string path = dir + "/" + std::string(file);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text(line);
    text += '\n';
    size_t written = 0;
    const bool ok = detail::write_fully(fd, text.data(), text.size(), written);
    close(fd);
    return ok;
}

std::string read_record(std::string_view folder, std::string_view file) {
    std::ifstream in(agent_root() + "/" + std::string(folder) + "/" + std::string(file), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace win32
