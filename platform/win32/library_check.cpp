/*
 * Tells whether a path meets the loader's rules on name, file type, owner and mode, without
 * opening or loading the file. The answer holds for the moment of the stat; load in library.cpp
 * tests again on the descriptor it opens.
 */
#include "platform/win32/library_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/machine.h"

namespace win32 {

bool library_file_trusted(std::string_view path) {
    // The same two path forms as is_absolute in library.cpp; a change to one belongs in both.
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool rooted = !path.empty() && (path[0] == '\\' || path[0] == '/') &&
                        !(path.size() >= 2 && (path[1] == '\\' || path[1] == '/'));
    if (!drive && !rooted) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    std::string host;
    if (!host_path(path, host)) return false;
    struct stat st;
    // stat follows symbolic links, so the target's owner and mode count.
    if (stat(host.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_MOD_NOT_FOUND : error_from_errno(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

}  // namespace win32
