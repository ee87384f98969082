// The records that stand-ins keep of what they were given (the arguments of a program, the calls
// into a library), so that a test or an operator can read afterwards what happened: one line per
// event in a file below AGENT_ROOT. Stand-ins never write a secret into a record.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// Appends `line` and a line feed to $AGENT_ROOT/<folder>/<file> in one write, so that processes
// recording at once never mix their lines. The folder is created (0700) and the file (0600) when
// missing; neither is followed through a symbolic link, and only a regular file takes the line (a
// FIFO is never waited on). False when the line could not be written.
bool append_record(std::string_view folder, std::string_view file, std::string_view line);

// The next number of a count kept in $AGENT_ROOT/<folder>/<file> (1 the first time), taken under an
// exclusive lock on that file, so that processes counting at once never get the same number. 0 when
// the count cannot be kept (also when anything but a regular file is in its place).
unsigned long long next_record_number(std::string_view folder, std::string_view file);

// The lines of $AGENT_ROOT/<folder>/<file> (empty when it does not exist, is no regular file or
// holds more than 16 MiB).
std::string read_record(std::string_view folder, std::string_view file);

}  // namespace win32
