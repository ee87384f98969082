/*
 * Carries out the Win32 process and anonymous pipe calls with POSIX means. The CreateProcess calls
 * and create_process find the program file and meet in spawn, which starts the child and puts one
 * ProcessObject behind both returned handles. Waiting, exit codes and termination go through its
 * try_reap, which keeps the child's status because the kernel hands it out only once. A child
 * whose object goes away first is left to g_orphans and collected by a later spawn. Peeking moves
 * bytes from a pipe into the handle's `peeked` buffer, so a reader must take those before reading
 * the descriptor.
 */
#include "platform/win32/process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

extern char** environ;

namespace {

using win32::detail::FdObject;
using win32::detail::KernelObject;

// Monotonic, so that setting the system clock does not shift a deadline.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Children whose handles were all closed before they ended; reaped whenever a child starts.
std::mutex g_orphans_mu;
// An ended child stays a zombie until waitpid collects it, so its pid has to be kept when no
// object is left to do that.
std::vector<pid_t> g_orphans;

void reap_orphans() {
    std::lock_guard lock(g_orphans_mu);
    std::erase_if(g_orphans, [](pid_t pid) {
        int st;
        pid_t r = waitpid(pid, &st, WNOHANG);
        // waitpid gives 0 for a child still running, which stays in the list. ECHILD means there
        // is nothing left to collect, so that pid goes too.
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

// `mu` guards the status fields below it; `pid` and `pidfd` do not change after construction.
struct ProcessObject : KernelObject {
    pid_t pid;
    // -1 when the kernel gave no pidfd; waits then look again every 2 milliseconds.
    int pidfd;
    std::mutex mu;
    bool ended = false;
    bool lost = false;  // reaped by someone else: the status is unknown
    int status = 0;
    // Set by TerminateProcess. The kernel's status would show only SIGKILL, so the code the caller
    // chose is kept beside it.
    bool terminated = false;
    DWORD terminate_code = 0;

    ProcessObject(pid_t p, int fd) : pid(p), pidfd(fd) {}
    ~ProcessObject() override {
        // Closing the last handle does not end the child, as on Windows; a child still running is
        // handed over to be reaped later.
        if (!try_reap()) {
            std::lock_guard lock(g_orphans_mu);
            g_orphans.push_back(pid);
        }
        if (pidfd >= 0) close(pidfd);
    }
    std::shared_ptr<KernelObject> duplicate(const std::shared_ptr<KernelObject>& self, bool) override {
        // Duplicates share this object, so the status is collected in one place and seen through
        // each handle.
        return self;
    }

    // Collects the child's status when it has ended; true once it has.
    bool try_reap() {
        // Held across waitpid: a second thread calling it for the same child would get ECHILD and
        // mark the status lost.
        std::lock_guard lock(mu);
        // Once collected, the pid may belong to another process, so waitpid must not be called
        // again.
        if (ended) return true;
        int st = 0;
        pid_t r;
        do r = waitpid(pid, &st, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == pid) {
            ended = true;
            status = st;
        } else if (r < 0 && errno == ECHILD) {
            // The child is gone but its status went elsewhere; waiters are released, and
            // GetExitCodeProcess reports an error.
            ended = true;
            lost = true;
        }
        return ended;
    }

    // Waits at most until `deadline` (milliseconds on the monotonic clock; -1 for ever).
    bool wait_until(int64_t deadline) {
        // A signal can end the poll or sleep early, so each round looks at the child and the time
        // again.
        for (;;) {
            if (try_reap()) return true;
            int64_t left = deadline < 0 ? -1 : deadline - now_ms();
            // The test comes after try_reap, so a wait of 0 milliseconds still looks at the child
            // once.
            if (deadline >= 0 && left <= 0) return false;
            if (pidfd >= 0) {
                // A pidfd becomes readable when its process ends.
                struct pollfd p = {pidfd, POLLIN, 0};
                poll(&p, 1, left < 0 || left > INT_MAX ? -1 : int(left));
            } else {
                struct timespec ts = {0, 2000000};
                nanosleep(&ts, nullptr);
            }
        }
    }
};

// Entries end with a zero and an empty entry ends the block: A=1, zero, B=2, zero, zero gives two
// strings. The block must have that last zero, since nothing else stops the loop.
std::vector<std::string> environment_block(const void* block, bool wide) {
    std::vector<std::string> out;
    if (wide) {
        const auto* p = static_cast<const char16_t*>(block);
        while (*p) {
            std::u16string_view entry(p);
            // Windows keeps the current directory of each drive in entries such as =C:=C:\work;
            // they have no variable name and are left out.
            if (entry[0] != u'=') out.push_back(win32::to_utf8(entry));
            p += entry.size() + 1;
        }
    } else {
        const auto* p = static_cast<const char*>(block);
        while (*p) {
            std::string_view entry(p);
            if (entry[0] != '=') out.emplace_back(entry);
            p += entry.size() + 1;
        }
    }
    return out;
}

bool is_program(const std::string& path) {
    struct stat st;
    // Directories can pass the execute test too, hence the check for a regular file.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Tries the path as given, then without .exe, so tool.exe also finds a host program named tool. An
// empty result means neither exists; the last error is left to the caller.
std::string program_in(const std::string& host) {
    if (is_program(host)) return host;
    if (host.size() > 4 && win32::equal_ignore_case(std::string_view(host).substr(host.size() - 4), ".exe")) {
        std::string bare = host.substr(0, host.size() - 4);
        if (is_program(bare)) return bare;
    }
    return {};
}

// Starts the program at host path `program` with the argument vector `argv`.
BOOL spawn(const std::string& program, const std::vector<std::string>& argv, BOOL inherit_handles,
           DWORD flags, LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
           LPPROCESS_INFORMATION info) {
    if (!info || argv.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Refused rather than ignored: a caller that asked for a suspended child would otherwise find
    // it already running.
    if (flags & (CREATE_SUSPENDED | DEBUG_PROCESS)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    reap_orphans();

    std::string cwd;
    if (directory) {
        struct stat st;
        if (!win32::host_path(directory, cwd)) return FALSE;
        // Checked before the spawn, because a missing directory would come back from posix_spawn
        // as ENOENT and be reported as a missing program.
        if (stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }

    // Standard handles: private copies above 2, so that dup2 into 0-2 cannot overwrite a source.
    int std_fds[3] = {-1, -1, -1};
    // Resets each slot to -1, so it can run on each way out without closing a descriptor twice.
    auto close_std = [&] {
        for (int& fd : std_fds)
            if (fd >= 0) close(fd), fd = -1;
    };
    if (startup && (startup->dwFlags & STARTF_USESTDHANDLES)) {
        // Windows too wants handle inheritance switched on when standard handles are passed.
        if (!inherit_handles) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        HANDLE hs[3] = {startup->hStdInput, startup->hStdOutput, startup->hStdError};
        for (int i = 0; i < 3; ++i) {
            int src;
            std::shared_ptr<FdObject> f;
            if (!hs[i] || hs[i] == INVALID_HANDLE_VALUE) {
                src = open("/dev/null", O_RDWR | O_CLOEXEC);
            } else if ((f = win32::detail::find_as<FdObject>(win32::handle_number(hs[i])))) {
                // Gives the lowest free descriptor from 3 up, marked close-on-exec: the child
                // keeps only what dup2 puts at 0 to 2, since dup2 does not carry that mark over.
                src = fcntl(f->fd, F_DUPFD_CLOEXEC, 3);
            } else {
                close_std();
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            if (src < 0) {
                win32::set_last_error_from_errno();
                close_std();
                return FALSE;
            }
            std_fds[i] = src;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A slot still at -1 gets no action, so the child keeps this process's own descriptor there.
    for (int i = 0; i < 3; ++i)
        if (std_fds[i] >= 0) posix_spawn_file_actions_adddup2(&actions, std_fds[i], i);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    sigset_t none, all;
    // The child starts with no signal blocked and with default handling, whatever mask or ignored
    // signals this process has. SIGKILL and SIGSTOP leave the set because their handling cannot be
    // changed.
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short spawn_flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (flags & CREATE_NEW_PROCESS_GROUP) {
        spawn_flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group numbered after the child, so a Ctrl+C at the terminal for this
        // process's group does not reach it.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, spawn_flags);

    std::vector<std::string> env_strings;
    if (environment) env_strings = environment_block(environment, flags & CREATE_UNICODE_ENVIRONMENT);
    std::vector<char*> envp, args;
    // These pointers lead into env_strings, which must stay unchanged until posix_spawn returns.
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn wants pointers to writable characters and `argv` is const, so the arguments are
    // copied.
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(),
                         environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child has its own copies now. A write end left open here would keep the reader of that
    // pipe from ever seeing its end.
    close_std();
    // posix_spawn returns the error number itself and does not report it through errno.
    if (rc != 0) {
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : win32::error_from_errno(rc));
        return FALSE;
    }
    // The child has not been reaped yet, so its pid still names it even if it has already ended.
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    auto obj = std::make_shared<ProcessObject>(pid, pidfd);
    info->hProcess = win32::make_handle(win32::detail::add_handle(obj));
    // The thread handle leads to the same object, so waiting on it waits for the process, and the
    // object lives until both handles are closed.
    info->hThread = win32::make_handle(win32::detail::add_handle(obj));
    info->dwProcessId = DWORD(pid);
    info->dwThreadId = DWORD(pid);
    return TRUE;
}

// Carries over the flags and the three handles that spawn reads, plus wShowWindow; the other
// members stay zero.
STARTUPINFOA narrow_startup(const STARTUPINFOW* w) {
    STARTUPINFOA a{};
    a.cb = sizeof a;
    a.dwFlags = w->dwFlags;
    a.wShowWindow = w->wShowWindow;
    a.hStdInput = w->hStdInput;
    a.hStdOutput = w->hStdOutput;
    a.hStdError = w->hStdError;
    return a;
}

}  // namespace

namespace win32 {

// Splits by the rules of the Microsoft C runtime, where backslashes are special only before a
// quote. For example, prog "a b" c\"d gives prog, then a b, then c"d. The first element is present
// even for an empty line, so callers may use element 0.
std::vector<std::string> split_command_line(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = s.size();
    // The program name: quotes group, backslashes are plain.
    std::string program;
    bool quoted = false;
    for (; i < n; ++i) {
        if (s[i] == '"') quoted = !quoted;
        else if (!quoted && (s[i] == ' ' || s[i] == '\t')) break;
        else program += s[i];
    }
    out.push_back(program);
    for (;;) {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
        // Tested after skipping blanks, so trailing blanks add no argument, while a pair of quotes
        // alone still gives an empty one.
        if (i >= n) break;
        std::string arg;
        quoted = false;
        while (i < n) {
            if (!quoted && (s[i] == ' ' || s[i] == '\t')) break;
            size_t slashes = 0;
            while (i < n && s[i] == '\\') ++slashes, ++i;
            if (i < n && s[i] == '"') {
                // Before a quote, two backslashes stand for one, and an odd one left over makes
                // the quote literal: three backslashes and a quote give one backslash and a quote,
                // two and a quote give one backslash and switch quoting.
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < n && s[i + 1] == '"') {
                    // A doubled quote inside quotes is one literal quote and quoting goes on:
                    // "a""b" gives a"b.
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(slashes, '\\');
            // After backslashes the next character is left for the next round, because it may be a
            // blank that ends the argument. Without backslashes one character is taken here, so
            // each round moves forward.
            if (slashes == 0) arg += s[i++];
        }
        out.push_back(std::move(arg));
    }
    return out;
}

// Builds a line that split_command_line takes apart into the same arguments again, provided the
// program name holds no quote.
std::string join_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (k) out += ' ';
        // An empty argument needs quotes, or it would vanish between the blanks.
        const bool plain = !a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos;
        if (plain) {
            out += a;
            continue;
        }
        if (k == 0) {  // the program name knows no escapes
            out += '"' + a + '"';
            continue;
        }
        out += '"';
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // Backslashes before a quote are doubled and one more escapes the quote, so one
            // backslash and a quote become three and a quote; before another character they stay
            // as they are.
            out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
            slashes = 0;
            out += c;
        }
        out.append(2 * slashes, '\\');
        out += '"';
    }
    return out;
}

// A name with a slash, backslash or colon is taken as a path and not searched for. A bare name is
// looked up beside the running executable, then in the system directory, the Windows directory and
// the entries of PATH; the first match wins. An empty result means failure.
std::string find_program(std::string_view name) {
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    std::string found;
    if (name.find_first_of("\\/:") != std::string_view::npos) {
        std::string host;
        if (!host_path(name, host)) return {};
        found = program_in(host);
    } else {
        std::vector<std::string> dirs;
        char self[PATH_MAX];
        ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
        if (len > 0) {
            // readlink writes no terminating zero, so the length it returned sets the end.
            std::string exe(self, size_t(len));
            dirs.push_back(exe.substr(0, exe.find_last_of('/')));
        }
        dirs.push_back(host_path(kSystemDirectory));
        dirs.push_back(host_path(kWindowsDirectory));
        if (const char* path = std::getenv("PATH")) {
            // PATH is the host's own list, separated by colons. Empty entries, which a shell takes
            // as the current directory, are skipped.
            std::string_view rest(path);
            while (!rest.empty()) {
                size_t colon = rest.find(':');
                std::string_view dir = rest.substr(0, colon);
                if (!dir.empty()) dirs.emplace_back(dir);
                rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            }
        }
        for (const std::string& dir : dirs) {
            if (dir.empty()) continue;
            found = program_in(dir + "/" + std::string(name));
            if (!found.empty()) break;
        }
    }
    if (found.empty()) SetLastError(ERROR_FILE_NOT_FOUND);
    return found;
}

// Takes arguments that are already separate, so no quoting rules touch them on the way to the
// child.
BOOL create_process(const std::vector<std::string>& argv, BOOL inherit_handles, DWORD flags,
                    LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION info) {
    if (argv.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string program = find_program(argv[0]);
    if (program.empty()) return FALSE;
    return spawn(program, argv, inherit_handles, flags, environment, directory, startup, info);
}

// Reads the pipe while waiting, since a child that filled it would block on writing and never end.
// On WAIT_TIMEOUT the child goes on running and `output` holds what was read so far; the text is
// appended to what the caller had there.
DWORD wait_and_drain(HANDLE process, HANDLE pipe, DWORD milliseconds, std::string& output) {
    auto proc = detail::find_as<ProcessObject>(win32::handle_number(process));
    auto in = detail::find_as<FdObject>(win32::handle_number(pipe));
    if (!proc || !in) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // These bytes left the pipe during an earlier peek, so they come before anything read now.
    output += in->peeked;
    in->peeked.clear();
    const int64_t deadline = milliseconds == INFINITE ? -1 : now_ms() + milliseconds;
    bool pipe_open = true;
    char buf[65536];
    auto read_some = [&]() {
        ssize_t n;
        do n = read(in->fd, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n > 0) output.append(buf, size_t(n));
        else pipe_open = false;
    };
    for (;;) {
        if (proc->try_reap()) break;
        int64_t left = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && left <= 0) return WAIT_TIMEOUT;
        struct pollfd fds[2];
        nfds_t count = 0;
        // The pipe goes in first, so fds[0] is the pipe whenever pipe_open holds, which the test
        // after poll relies on.
        if (pipe_open) fds[count++] = {in->fd, POLLIN, 0};
        if (proc->pidfd >= 0) fds[count++] = {proc->pidfd, POLLIN, 0};
        int wait_ms = left < 0 || left > INT_MAX ? -1 : int(left);
        // Without a pidfd nothing wakes poll when the child ends, so it sleeps at most 2
        // milliseconds before try_reap looks again.
        if (proc->pidfd < 0 && (wait_ms < 0 || wait_ms > 2)) wait_ms = 2;
        if (count == 0) {
            struct timespec ts = {0, 2000000};
            nanosleep(&ts, nullptr);
            continue;
        }
        // A hang-up without data must be read too: the read returns 0 and clears pipe_open,
        // otherwise poll would return at once in each round.
        if (poll(fds, count, wait_ms) > 0 && pipe_open && (fds[0].revents & (POLLIN | POLLHUP))) read_some();
    }
    // The child has ended: take what is left, until no writer remains or nothing more comes.
    while (pipe_open) {
        struct pollfd p = {in->fd, POLLIN, 0};
        // A grandchild may still hold the write end, so end of file may not come; 50 milliseconds
        // of silence count as the end. This last part is not bound by the caller's deadline.
        if (poll(&p, 1, 50) <= 0) break;
        read_some();
    }
    return WAIT_OBJECT_0;
}

}  // namespace win32

BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL inherit_handles, DWORD flags, LPVOID environment,
                    LPCSTR directory, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
    if (!application && !command_line) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The child's arguments come from the command line, whereas `application`, when given, decides
    // which file runs, so argv[0] need not name the program.
    std::vector<std::string> argv = win32::split_command_line(command_line ? command_line : application);
    std::string program = win32::find_program(application ? std::string_view(application) : argv[0]);
    if (program.empty()) return FALSE;
    return spawn(program, argv, inherit_handles, flags, environment, directory, startup, info);
}

BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                    LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags,
                    LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION info) {
    // The converted texts live until the call below returns, which is long enough because spawn
    // keeps none of these pointers.
    std::string app = win32::to_utf8(win32::view(application));
    std::string cmd = win32::to_utf8(win32::view(command_line));
    std::string dir = win32::to_utf8(win32::view(directory));
    STARTUPINFOA a{};
    if (startup) a = narrow_startup(startup);
    // The original pointers decide what is null, so an absent text is not turned into an empty
    // one. The environment block goes on unconverted; CREATE_UNICODE_ENVIRONMENT in `flags` tells
    // spawn how to read it.
    return CreateProcessA(application ? app.c_str() : nullptr, command_line ? cmd.data() : nullptr,
                          process_security, thread_security, inherit_handles, flags, environment,
                          directory ? dir.c_str() : nullptr, startup ? &a : nullptr, info);
}

// Waits for process objects only, through the process or the thread handle; other handles fail
// with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    auto proc = win32::detail::find_as<ProcessObject>(win32::handle_number(h));
    if (!proc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // -1 stands for no deadline. Otherwise the sum is taken in 64 bits, so a large DWORD does not
    // wrap.
    const int64_t deadline = milliseconds == INFINITE ? -1 : now_ms() + milliseconds;
    return proc->wait_until(deadline) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
    auto proc = win32::detail::find_as<ProcessObject>(win32::handle_number(process));
    if (!proc || !exit_code) {
        SetLastError(proc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A running child is a successful answer, not an error. try_reap takes and releases `mu`
    // itself, so the lock below must come after it: the mutex is not recursive.
    if (!proc->try_reap()) {
        *exit_code = STILL_ACTIVE;
        return TRUE;
    }
    std::lock_guard lock(proc->mu);
    // Tested first, so the code given to TerminateProcess wins over the signal in the status. A
    // normal exit gives only the low 8 bits of the child's code: exit(256) reads as 0.
    if (proc->terminated) {
        *exit_code = proc->terminate_code;
    } else if (proc->lost) {
        SetLastError(ERROR_WAIT_NO_CHILDREN);
        return FALSE;
    } else if (WIFEXITED(proc->status)) {
        *exit_code = DWORD(WEXITSTATUS(proc->status));
    } else {
        *exit_code = win32::exit_code_for_signal(WIFSIGNALED(proc->status) ? WTERMSIG(proc->status) : 0);
    }
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
    auto proc = win32::detail::find_as<ProcessObject>(win32::handle_number(process));
    if (!proc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Windows also answers ERROR_ACCESS_DENIED for a process that has already ended.
    if (proc->try_reap()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard lock(proc->mu);
    if (kill(proc->pid, SIGKILL) != 0) {
        win32::set_last_error_from_errno();
        return FALSE;
    }
    // Recorded only once the signal is sent. The child may take a moment to go, and until it is
    // reaped GetExitCodeProcess still says STILL_ACTIVE.
    proc->terminated = true;
    proc->terminate_code = exit_code;
    return TRUE;
}

DWORD GetProcessId(HANDLE process) {
    auto proc = win32::detail::find_as<ProcessObject>(win32::handle_number(process));
    if (!proc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The number is kept in the object, so it is still given after the child has ended.
    return DWORD(proc->pid);
}

// ---- anonymous pipes ------------------------------------------------------------------------

BOOL CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES security, DWORD size) {
    if (!read_end || !write_end) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of spawned children, except for the copies that spawn
    // places at 0 to 2.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        win32::set_last_error_from_errno();
        return FALSE;
    }
    // Capped at 1 MiB; a refusal is ignored and leaves the pipe at its default size.
    if (size > 0) fcntl(fds[1], F_SETPIPE_SZ, int(std::min<DWORD>(size, 1u << 20)));  // a hint
    const bool inherit = security && security->bInheritHandle;
    *read_end = win32::detail::add_fd_handle(fds[0], FdObject::Kind::Pipe, inherit);
    *write_end = win32::detail::add_fd_handle(fds[1], FdObject::Kind::Pipe, inherit);
    return TRUE;
}

// A POSIX pipe has no plain peek, so the bytes are really read and kept in `peeked`, in order, for
// the next reader.
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read_count, LPDWORD available,
                   LPDWORD left_in_message) {
    auto f = win32::detail::handle_object<FdObject>(pipe);
    if (!f) return FALSE;
    if (f->kind != FdObject::Kind::Pipe) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    int waiting = 0;
    if (ioctl(f->fd, FIONREAD, &waiting) != 0) waiting = 0;
    // Reads only what `peeked` lacks and the pipe already holds. With size 10, 4 bytes peeked and
    // 20 waiting it reads min(20, 6) = 6, which leaves 14 waiting and a total of 10 + 14 = 24.
    if (buffer && size > f->peeked.size() && waiting > 0) {
        // Bring the bytes the caller asks to see into the handle's own buffer; ReadFile serves them.
        size_t want = std::min<size_t>(size_t(waiting), size - f->peeked.size());
        std::string chunk(want, '\0');
        ssize_t n;
        do n = read(f->fd, chunk.data(), want);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            f->peeked.append(chunk.data(), size_t(n));
            waiting -= int(n);
        }
    }
    const size_t total = f->peeked.size() + size_t(std::max(waiting, 0));
    // The pipe counts as broken only when no byte is left and the writers are gone; an empty pipe
    // with a live writer succeeds with counts of 0.
    if (total == 0) {
        struct pollfd p = {f->fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
    }
    DWORD copied = 0;
    if (buffer) {
        copied = DWORD(std::min<size_t>(size, f->peeked.size()));
        std::memcpy(buffer, f->peeked.data(), copied);
    }
    if (read_count) *read_count = copied;
    if (available) *available = DWORD(std::min<size_t>(total, 0xFFFFFFFFu));
    // These pipes carry plain bytes, so there is no message with a rest to report.
    if (left_in_message) *left_in_message = 0;
    return TRUE;
}
