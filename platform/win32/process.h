// Child processes and anonymous pipes. A program starts from a Windows command line, split by the
// Windows rules into an argument vector, or from an argument vector directly; it is started with
// posix_spawn and never through a shell, so ";", "|" or "$(...)" in an argument reach the program
// as they are.
//
// The program named by the command line is found as Windows finds it, in the emulated machine: a
// name with a path is mapped (machine.h); a bare name is looked for in the folder of the running
// program, the system directory, the Windows directory and then the host's PATH. A ".exe" ending
// may be left off by the file.
//
// Exit codes: what the child passed to exit (0 to 255), STILL_ACTIVE while it runs, the code given
// to TerminateProcess, and 0xC0000000 + N for a child ended by signal N, which no exit can give.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/types.h"

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr WORD SW_HIDE = 0;
constexpr WORD SW_SHOWNORMAL = 1;
constexpr WORD SW_SHOW = 5;

constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;  // waits like the process (the child's main thread)
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// `application` (a path) names the program when given, else the first word of `command_line`.
// The standard handles of `startup` are used with STARTF_USESTDHANDLES (which needs
// `inherit_handles`); a null one becomes /dev/null; without the flag the child shares this
// process's standard handles and nothing else. `environment` is a block of "NAME=value" texts, each
// ended by a zero, ended by an empty one (UTF-16 with CREATE_UNICODE_ENVIRONMENT); null passes this
// process's environment. `directory` is a Windows path. Show-window and console flags have no
// meaning here; CREATE_SUSPENDED and DEBUG_PROCESS are refused (ERROR_NOT_SUPPORTED).
BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                    LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags,
                    LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION info);
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                    LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags,
                    LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION info);

// WAIT_OBJECT_0 once the process has ended, WAIT_TIMEOUT, or WAIT_FAILED with the last error.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// Ends the child (SIGKILL); its exit code becomes `exit_code`. ERROR_ACCESS_DENIED once it has ended.
BOOL TerminateProcess(HANDLE process, UINT exit_code);
DWORD GetProcessId(HANDLE process);

// An anonymous pipe; `size` is a hint. The ends are inheritable when `security` says so.
BOOL CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES security, DWORD size);
// Looks into a pipe without waiting: copies up to `size` waiting bytes (they stay in the pipe for
// the next ReadFile) and tells how many are waiting. FALSE with ERROR_BROKEN_PIPE once the pipe is
// empty and its writers are gone.
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available,
                   LPDWORD left_in_message);

namespace win32 {

// Exit code of a child ended by a signal, and back (0 for an exit code that is no signal).
constexpr DWORD kSignalExitBase = 0xC0000000u;
inline DWORD exit_code_for_signal(int signal) { return kSignalExitBase + DWORD(signal); }
inline int signal_of_exit_code(DWORD code) {
    return code > kSignalExitBase && code < kSignalExitBase + 128 ? int(code - kSignalExitBase) : 0;
}

// Splits a command line by the rules of the Windows C runtime: the program name up to a space or
// inside quotes; then arguments separated by spaces and tabs, where "..." groups, 2n backslashes
// before a quote give n backslashes and open or close a group, 2n+1 give n and a literal quote, ""
// inside a group is a literal quote, and other backslashes are literal.
std::vector<std::string> split_command_line(std::string_view command_line);
// Quotes arguments so that split_command_line gives them back.
std::string join_command_line(const std::vector<std::string>& args);

// Starts `argv` (argv[0] names the program, found as for CreateProcessA) with the same options as
// CreateProcessA. FALSE with the last error on failure.
BOOL create_process(const std::vector<std::string>& argv, BOOL inherit_handles, DWORD flags,
                    LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION info);

// The host path of the program a name stands for, found as CreateProcess finds it; empty with
// ERROR_FILE_NOT_FOUND when there is none.
std::string find_program(std::string_view name);

// Waits for a process while reading everything it writes to `pipe` into `output`, so that a child
// that writes more than a pipe holds cannot stall on a parent that waits for it. After the process
// ends, what is still in the pipe is read until no writer is left or nothing more arrives.
// Returns WAIT_OBJECT_0, WAIT_TIMEOUT (the process still runs) or WAIT_FAILED.
DWORD wait_and_drain(HANDLE process, HANDLE pipe, DWORD milliseconds, std::string& output);

}  // namespace win32
