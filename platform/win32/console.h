// Key-by-key console input without echo, as the C runtime's _getch and _getwch give it.
//
// On a terminal, reading keys needs the terminal's raw mode: no echo, no line editing, and Ctrl-C
// delivered as the key 3 rather than as a signal. A RawConsoleInput keeps standard input in that
// mode while it lives, so that keys typed between two calls are never echoed, and puts the
// terminal back exactly as it found it when it ends - also when the process is ended or stopped by
// a signal meanwhile (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP and the like): the terminal is
// restored before the signal takes its usual course, and raw mode comes back on SIGCONT.
// When standard input is not a terminal, nothing is switched and keys are the bytes that arrive.
// Console input is read by one thread at a time, as the console tools do.
#pragma once

#include "platform/win32/types.h"

// One byte of standard input without echo; -1 (EOF) at the end of the input or on an error.
// Outside a RawConsoleInput each call switches the terminal for itself.
int _getch();
// One UTF-16 code unit of standard input without echo, decoded from UTF-8 (a character outside
// the basic plane comes as two calls, a surrogate pair); 0xFFFF (WEOF) at the end of the input.
// A byte that is not part of well-formed UTF-8 comes as U+DC80 + (byte - 0x80).
int _getwch();

constexpr int WEOF_UNIT = 0xFFFF;

namespace win32 {

class RawConsoleInput {
public:
    RawConsoleInput();
    ~RawConsoleInput();
    RawConsoleInput(const RawConsoleInput&) = delete;
    RawConsoleInput& operator=(const RawConsoleInput&) = delete;

    // Whether standard input is a terminal that was switched (false for a pipe or a file).
    bool switched() const { return switched_; }

private:
    bool switched_ = false;
};

}  // namespace win32
