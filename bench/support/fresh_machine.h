// For the benchmarks that measure how a file of the emulated machine is read: fresh machines, files
// dated ahead of the clock, and a wait until files are settled. A parsed hive or profile file is kept
// only once its file's change time lies the kept file's margin before the read, so a benchmark that
// wants each process (or each call, on a machine of its own) to read a file once waits for that.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"

namespace bench_support {

// The machines made so far, removed when the program ends.
struct FreshMachines {
    std::vector<std::string> roots;
    ~FreshMachines() {
        std::error_code ec;
        for (const std::string& root : roots) std::filesystem::remove_all(root, ec);
    }
};

inline FreshMachines& fresh_machines() {
    static FreshMachines machines;
    return machines;
}

// A fresh emulated machine in the temporary folder, made AGENT_ROOT of this process and of the
// programs it starts; its root, or empty when it could not be made.
inline std::string fresh_machine(const char* name) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    fresh_machines().roots.push_back(pattern);
    setenv("AGENT_ROOT", pattern.c_str(), 1);
    return win32::ensure_machine() ? pattern : std::string();
}

// Writes `bytes` as the whole file at `path`, creating its folders.
inline bool write_file(const std::string& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

// Gives the file access and modification times `seconds` from now (ahead of the clock when
// positive, as a file restored from a backup or unpacked from an archive may have). Its change time
// becomes now, as the kernel sets it.
inline bool date_file(const std::string& path, int64_t seconds) {
    const timespec when{time_t(std::time(nullptr) + seconds), 0};
    const timespec times[2] = {when, when};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Waits until the change time of every file lies more than the kept file's margin before the file
// clock (a second more, for file systems of whole-second times): what a process then makes of one
// of them is kept, so it reads it once.
inline bool wait_until_settled(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) return false;
        const time_t settled = status.st_ctim.tv_sec + win32::kKeptFileMarginSeconds + 1;
        while (win32::file_clock_now().tv_sec <= settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// `count` fresh machines, each with `text` written at the host path `file()` gives (called with the
// machine as AGENT_ROOT), its times `seconds` from now, and what `more(root)` adds; returned once
// every such file is settled. Their roots, or none when one could not be made.
inline std::vector<std::string> dated_machines(const char* name, int count, std::string_view text,
                                               int64_t seconds, const std::function<std::string()>& file,
                                               const std::function<bool(const std::string&)>& more = nullptr) {
    std::vector<std::string> roots, files;
    for (int i = 0; i < count; ++i) {
        const std::string root = fresh_machine(name);
        if (root.empty()) return {};
        files.push_back(file());
        if (!write_file(files.back(), text) || !date_file(files.back(), seconds) || (more && !more(root)))
            return {};
        roots.push_back(root);
    }
    return wait_until_settled(files) ? roots : std::vector<std::string>();
}

// Calls `call(root)` once an iteration, each on the next of `roots`, made AGENT_ROOT outside the
// timing, so that every call starts with nothing kept; `call` returns the error to stop with, or
// nothing. With `reads_counter`, the counter of that name gives the kept files this process read a
// call.
template <class Call>
void run_on_each_machine(benchmark::State& state, const std::vector<std::string>& roots,
                         const char* reads_counter, Call&& call) {
    if (roots.empty()) {
        state.SkipWithError("the machines could not be made");
        return;
    }
    const uint64_t reads_before = win32::kept_file_reads();
    size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string& root = roots[next++ % roots.size()];
        setenv("AGENT_ROOT", root.c_str(), 1);
        state.ResumeTiming();
        const std::string error = call(root);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    if (reads_counter)
        state.counters[reads_counter] = benchmark::Counter(
            double(win32::kept_file_reads() - reads_before), benchmark::Counter::kAvgIterations);
}

}  // namespace bench_support
