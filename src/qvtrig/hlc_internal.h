// Helpers the HLC routines share: where a log line comes from, and a bounded read of a character
// variable.
#pragma once

#include <cstddef>

// The source file's base name and line for "TRIGERROR: %s, %d:" lines.
const char* HlcFileBase(const char* path);
#define HLC_WHERE HlcFileBase(__FILE__), __LINE__

// Reads the character variable into `buffer` (size bytes), cut and terminated; the runtime's
// status (a value cut to fit gives 2). `unknown` may be null.
int HlcReadText(const char* name, char* buffer, size_t size, int* unknown);
// Copies `text` into `buffer` (size bytes), cut and terminated.
void HlcCopyText(char* buffer, size_t size, const char* text);
// Reads the status variable named by element 1; when that fails, shows "prordi failed accessing
// %s" and gives false.
bool HlcReadStatusOrShow(int argc, char** argv, int* status);
