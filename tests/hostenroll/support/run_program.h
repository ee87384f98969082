// Runs a program of a test (javac, java, a peer) from an argument vector, never through a shell,
// with text on its standard input, and collects its standard output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testrun {

struct Result {
    int exit_code = -1;  // 128 + the signal when the program was killed; -1 when it did not start
    std::string out;

    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    }
};

// Ends a child the test started: SIGTERM, then SIGKILL when it has not ended within `grace`; always
// reaped.
inline void stop_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(2)) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// `extra_env` entries ("NAME=value") replace those of the same name. Standard error goes to the
// test's own, or with `with_standard_error` into the output. The input is written while the output
// is read, so neither side can stall the other.
inline Result run(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& extra_env = {},
                  bool with_standard_error = false) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings = extra_env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& x : extra_env)
            replaced |= entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        if (!replaced) env_strings.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    Result result;
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return result;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (with_standard_error) posix_spawn_file_actions_adddup2(&actions, from_child[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (rc != 0) {
        close(to_child[1]);
        close(from_child[0]);
        return result;
    }
    // Feed the input while reading the output; a program that stops reading early only ends the
    // feeding (EPIPE, with SIGPIPE ignored).
    signal(SIGPIPE, SIG_IGN);
    fcntl(to_child[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    bool input_open = true;
    char buffer[4096];
    for (;;) {
        if (input_open && written == input.size()) {
            close(to_child[1]);
            input_open = false;
        }
        pollfd fds[2] = {{from_child[0], POLLIN, 0}, {to_child[1], POLLOUT, 0}};
        if (poll(fds, input_open ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (input_open && fds[1].revents) {
            const ssize_t w = write(to_child[1], input.data() + written, input.size() - written);
            if (w > 0) {
                written += size_t(w);
            } else if (errno != EAGAIN && errno != EINTR) {
                close(to_child[1]);
                input_open = false;
            }
        }
        if (fds[0].revents) {
            const ssize_t n = read(from_child[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.out.append(buffer, size_t(n));
        }
    }
    if (input_open) close(to_child[1]);
    close(from_child[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace testrun
