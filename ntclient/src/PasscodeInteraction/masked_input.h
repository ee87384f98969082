// Masked console input of passcodes and passwords, and the wiping of buffers that held one.
#pragma once

#include <cstddef>

// The most characters ReadMaskedInput keeps; its buffer holds at least one more, for the terminator.
inline constexpr int kMaskedInputMaxChars = 16;
inline constexpr int kMaskedInputBufferChars = kMaskedInputMaxChars + 1;

// Reads keys from the console without echo until Enter, printing one '*' per character kept:
// Backspace removes the last character (and its '*' with "\b \b") and does nothing when none is
// held; keys beyond kMaskedInputMaxChars characters are ignored without echo. Enter prints "\n",
// terminates the buffer and returns the number of characters; Ctrl-C prints "\n", wipes what was
// typed and returns -1. The end of the input counts as Enter. The terminal is in raw mode only
// while the call runs and is put back on every way out, a signal included (platform/win32/console.h).
// `buffer` holds at least kMaskedInputBufferChars UTF-16 characters.
int ReadMaskedInput(char16_t* buffer);

// Overwrites `bytes` bytes with zero in a way the compiler cannot drop.
void SecureWipe(void* buffer, size_t bytes);
