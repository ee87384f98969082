// File access of the configuration record on Windows paths of the emulated machine: a bounded read
// of the file's start, and a whole-file replacement that never leaves a truncated file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hostenroll::config {

enum class FileStatus { ok, cannot_open, cannot_write };

// Reads up to buffer.size() bytes from the start of the file at `path` into `buffer`; `got` is the
// count read. `error_number` is the errno of a failure, else 0.
FileStatus read_file_start(const std::string& path, std::span<uint8_t> buffer, size_t& got, int& error_number);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so that readers see either
// the old file or the whole new one. cannot_open when the new file cannot be created, cannot_write
// when writing, flushing or renaming fails (the new file is then removed).
FileStatus replace_file(const std::string& path, std::span<const uint8_t> bytes, int& error_number);

}  // namespace hostenroll::config
