// File access of the configuration record, failover.dat and the key files on Windows paths of the
// emulated machine: a bounded read of the file's start, and a whole-file replacement that never
// leaves a truncated file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hostenroll::config {

// not_a_file: the path names a folder, a FIFO, a device or a socket, which is never read.
enum class FileStatus { ok, cannot_open, not_a_file, cannot_write };

// Reads up to buffer.size() bytes from the start of the file at `path` into `buffer` (the rest of a
// longer file is left unread); `got` is the count read. Only a regular file is read: a folder, a
// FIFO or a device is not_a_file, at once; a file that does not open is cannot_open. `error_number`
// is the errno of a failure, else 0.
FileStatus read_file_start(const std::string& path, std::span<uint8_t> buffer, size_t& got, int& error_number);

// Writes `bytes` to a new file of its own beside `path` and renames it over `path`, so that readers
// see either the old file or the whole new one. The new file keeps the old one's permissions when
// that is a regular file, and is otherwise readable by all and writable by its owner only.
// cannot_open when the new file cannot be created, cannot_write when writing, flushing or renaming
// fails (the new file is then removed).
FileStatus replace_file(const std::string& path, std::span<const uint8_t> bytes, int& error_number);

}  // namespace hostenroll::config
