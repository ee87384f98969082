// For the benchmarks that measure a program from process start to exit: runs it from an argument
// vector (no shell), with its standard input from /dev/null and its output to a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench_support {

// The folder of the running benchmark, where the programs it starts are built; empty if unknown.
inline std::string programs_folder() {
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return {};
    return std::filesystem::path(exe).parent_path();
}

// Runs argv with its output to `output` (or /dev/null); its exit code, 128 + signal when killed.
// With wait false it returns 0 at once, the child's id in pid_out.
inline int run_program(const std::vector<std::string>& argv, const char* output = "/dev/null",
                       bool wait = true, pid_t* pid_out = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    if (pid_out) *pid_out = pid;
    if (!wait) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What one run of a program cost.
struct ProgramRun {
    int exit_code = -1;         // 128 + signal when killed; -1 when it did not start
    bool stopped = false;       // still running at the limit, and killed
    double cpu_ms = 0;          // processor time, user and system
    double peak_rss_mib = 0;    // largest resident size
};

// Runs argv as run_program does and waits for it at most `limit`: a run still going then is killed,
// so that no measurement leaves a program running on. The child is waited for without being reaped
// first, so the kill can only reach the child itself, never a process that took its id later.
inline ProgramRun run_program_for(const std::vector<std::string>& argv, std::chrono::seconds limit,
                                  const char* output = "/dev/null") {
    ProgramRun run;
    pid_t pid = -1;
    if (run_program(argv, output, false, &pid) != 0) return run;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, limit, [&] { return done; })) {
            kill(pid, SIGKILL);
            run.stopped = true;
        }
    });
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_one();
    watch.join();
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.cpu_ms = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    run.peak_rss_mib = double(usage.ru_maxrss) / 1024.0;  // kibibytes on Linux
    return run;
}

}  // namespace bench_support
