// Whole-file reads of the small text files of the emulated machine (profile files, the settings and
// scripts of the stand-ins). Only a regular file is read, and only up to a size cap: a folder, a
// FIFO, a device or a link to one is refused before anything is read, so a hostile file can neither
// stall the reader nor make it grow without limit.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/win32/types.h"

namespace win32 {

// ERROR_SUCCESS with the file's bytes in `out` (and its status in `status` when given). Otherwise
// `out` is empty and the result says why: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (missing),
// ERROR_ACCESS_DENIED (a folder, or no right to read), ERROR_NOT_SUPPORTED (a FIFO, device or
// socket), ERROR_FILE_TOO_LARGE (more than max_bytes), another code for a failed read.
DWORD read_host_file(const std::string& host_path, size_t max_bytes, std::string& out,
                     struct stat* status = nullptr);

}  // namespace win32
