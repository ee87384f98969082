// Running a program of the server and waiting for it to end.
#pragma once

#include <cstdint>

// Status values beside the result of QVRunProcess: which step failed.
enum QVRunStatus : int32_t {
    QV_RUN_START_FAILED = 1,
    QV_RUN_NO_EXIT_CODE = 2,
    QV_RUN_WAIT_TIMEOUT = 3,
    QV_RUN_WAIT_FAILED = 4,
    QV_RUN_WAIT_OTHER = 5,
};

// Starts `command_line` (a Windows command line, split by the Windows rules and never handed to a
// shell) in `directory` with the caller's environment and no inherited handles, its window hidden
// when `hidden` is 1, and waits for it to end. 0 with the program's exit code in *status; otherwise
// the system error code (or the QVRunStatus of a failed wait) with *status saying which step failed.
uint32_t QVRunProcess(const char* command_line, const char* directory, int32_t* status, int hidden);
