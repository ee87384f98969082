#include "hostenroll/config/record_file.h"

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

FileStatus replace_file(const std::string& path, std::span<const uint8_t> bytes, int& error_number) {
    error_number = 0;
    std::string host;
    if (!map_path(path, host, error_number)) return FileStatus::cannot_open;
    // The replacement keeps a regular file's own permissions; a new file, or one that replaces a
    // link or anything else, has the usual ones.
    switch (win32::replace_host_file(host, bytes, 0644, win32::ModeOf::replaced_file, &error_number)) {
        case ERROR_SUCCESS: return FileStatus::ok;
        case ERROR_CANNOT_MAKE: return FileStatus::cannot_open;
        default: return FileStatus::cannot_write;
    }
}

}  // namespace hostenroll::config
