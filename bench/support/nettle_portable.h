// For the benchmarks with nettle as their yardstick: nettle picks its processor-specific code when it
// loads, so a second measurement against its portable code runs the program again in a child with
// NETTLE_FAT_OVERRIDE=none.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench_support {

// True in the run against nettle's portable code.
inline bool nettle_portable() {
    const char* value = std::getenv("NETTLE_FAT_OVERRIDE");
    return value && std::string(value) == "none";
}

// In the first run: runs the program again with the same arguments against nettle's portable code
// and returns its exit code. In that second run: 0 at once.
inline int rerun_with_portable_nettle(char** argv) {
    if (std::getenv("NETTLE_FAT_OVERRIDE")) return 0;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv("NETTLE_FAT_OVERRIDE", "none", 1);
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace bench_support
