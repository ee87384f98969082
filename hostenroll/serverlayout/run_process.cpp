/*
 * Starts a program from a command line, blocks without a time limit until it ends and hands back
 * its exit code through *status, which must point to writable storage.
 */
#include "hostenroll/serverlayout/run_process.h"

#include <string>

#include "platform/win32/windows.h"

uint32_t QVRunProcess(const char* command_line, const char* directory, int32_t* status, int hidden) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = hidden == 1 ? SW_HIDE : SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    std::string line = command_line ? command_line : "";  // CreateProcessA may write into it
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, directory,
                        &startup, &process)) {
        *status = QV_RUN_START_FAILED;
        return GetLastError();
    }
    // 0 reports only that the program ran to its end; a failing exit code still leaves it at 0.
    uint32_t result = 0;
    const DWORD waited = WaitForSingleObject(process.hProcess, INFINITE);
    if (waited != WAIT_OBJECT_0) {
        // A failed wait does not end the program; result and *status then carry the same number.
        result = waited == WAIT_TIMEOUT ? QV_RUN_WAIT_TIMEOUT : waited == WAIT_FAILED ? QV_RUN_WAIT_FAILED
                                                                                     : QV_RUN_WAIT_OTHER;
        *status = int32_t(result);
    } else {
        DWORD exit_code = 0;
        if (GetExitCodeProcess(process.hProcess, &exit_code)) {
            *status = int32_t(exit_code);
        } else {
            *status = QV_RUN_NO_EXIT_CODE;
            // Read here because the CloseHandle calls below could replace the thread's last error.
            result = GetLastError();
        }
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}
