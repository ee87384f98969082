// The registry of the emulated machine on a large hive (4 MiB, and 32 MiB less 1 KiB, just under the
// largest the registry reads), last changed more than the kept file's margin before the run:
//  - RegCreateKeyEx of a key that is there, in this process, once the hive is kept: the call every
//    value writer makes before it sets a value (regtool set, the install information, the UPN map);
//  - RegQueryValueEx of a value of such a key, in this process, once the hive is kept: a question;
//    and a question of a kept one-byte file alone, in one thread and in two side by side, and the
//    two clock readings and the count of clock sets each question takes;
//  - regtool set of a value of such a key, process start to exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/grown_hive.h"
#include "bench/support/run_program.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"

namespace {

namespace fs = std::filesystem;

std::string g_bin;
std::mutex g_roots_mutex;
std::vector<std::string> g_roots;

constexpr const char* kExistingKey = "SOFTWARE\\Filler Vendor\\Product 1";

// The processor time of the children waited for so far, in milliseconds: what a program costs apart
// from its waits for the disk, which the flush of each change makes vary from run to run.
double children_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
}

// A fresh emulated machine whose hive is grown to `bytes` and then left alone past the kept file's
// margin, as AGENT_ROOT of this process and of the programs it starts.
bool settled_machine(size_t bytes) {
    char pattern[] = "/tmp/registry-bench.XXXXXX";
    if (!mkdtemp(pattern)) return false;
    g_roots.push_back(pattern);
    setenv("AGENT_ROOT", pattern, 1);
    if (!win32::ensure_machine() || !bench_support::grow_machine_hive(bytes)) return false;
    std::this_thread::sleep_for(std::chrono::seconds(win32::kKeptFileMarginSeconds + 1));
    return true;
}

void CreateExistingKey(benchmark::State& state) {
    if (!settled_machine(size_t(state.range(0)))) {
        state.SkipWithError("the hive could not be grown");
        return;
    }
    auto open_existing = [] {
        HKEY k = nullptr;
        DWORD disposition = 0;
        const LSTATUS rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kExistingKey, 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, &disposition);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS && disposition == REG_OPENED_EXISTING_KEY;
    };
    if (!open_existing()) {  // the first call of the process reads the hive
        state.SkipWithError("the key could not be opened");
        return;
    }
    for (auto _ : state) {
        if (!open_existing()) {
            state.SkipWithError("the key could not be opened");
            break;
        }
    }
}
BENCHMARK(CreateExistingKey)
    ->ArgName("hive_bytes")
    ->Arg(4 << 20)
    ->Arg(int64_t(win32::detail::kMaxHiveBytes) - 1024)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// RegQueryValueEx of a value of a key that is there, once the hive is kept: a question answered from
// the kept hive, whose file's status and the two clocks (file and monotonic) are read each time.
void QueryKeptHive(benchmark::State& state) {
    if (!settled_machine(size_t(state.range(0)))) {
        state.SkipWithError("the hive could not be grown");
        return;
    }
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kExistingKey, 0, KEY_READ, &k) != ERROR_SUCCESS) {
        state.SkipWithError("the key could not be opened");
        return;
    }
    char value[256];
    const auto query = [&] {
        DWORD size = sizeof value;
        return RegQueryValueExA(k, "DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                &size) == ERROR_SUCCESS;
    };
    query();  // the first question of the process reads the hive
    const uint64_t reads_before = win32::kept_file_reads();
    for (auto _ : state) {
        if (!query()) {
            state.SkipWithError("the value could not be read");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["hive_reads"] = double(win32::kept_file_reads() - reads_before);
    RegCloseKey(k);
}
BENCHMARK(QueryKeptHive)->ArgName("hive_bytes")->Arg(4 << 20)->UseRealTime();

// A question of a kept file alone: the status of a one-byte file, the version compared, the count of
// clock sets taken (the kernel's notice), the clocks read, the kept value handed out. With two
// threads, each asks a file of its own through a KeptFile of its own, side by side: what they share
// is the platform's own state, which must not make them wait for each other.
void KeptFileQuestion(benchmark::State& state) {
    // The thread's watch on the clock is armed first: a thread's first count counts as a set of the
    // clock, which another thread's kept value would be read again for.
    win32::clock_set_count();
    char pattern[] = "/tmp/registry-bench.XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no folder");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_roots_mutex);
        g_roots.push_back(pattern);
    }
    const std::string file = std::string(pattern) + "/kept";
    if (win32::replace_host_file(file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("x"), 1),
                                 0600) != ERROR_SUCCESS) {
        state.SkipWithError("the file could not be written");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(win32::kKeptFileMarginSeconds + 1));
    win32::KeptFile<int> kept;
    std::shared_ptr<const int> value;
    // The thread's reads of its file: 0 in the loop while every question is answered from the kept
    // value.
    uint64_t reads = 0;
    const auto make = [&reads](std::string_view, std::shared_ptr<const int>& made) {
        ++reads;
        made = std::make_shared<const int>(1);
        return DWORD(ERROR_SUCCESS);
    };
    kept.get(file, 1, win32::Links::follow, make, value);  // read once, and kept
    reads = 0;
    for (auto _ : state) {
        kept.get(file, 1, win32::Links::follow, make, value);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["file_reads"] = double(reads);
}
BENCHMARK(KeptFileQuestion)->Threads(1)->Threads(2)->UseRealTime();

// The two clock readings a question of a kept file makes besides the file's status.
void KeptFileClockReadings(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(win32::file_clock_now());
        benchmark::DoNotOptimize(win32::monotonic_clock_now());
    }
}
BENCHMARK(KeptFileClockReadings);

// The count of clock sets a question of a kept file takes: the re-arm of the calling thread's watch
// on the system clock, which answers whether the clock was set since.
void KeptFileClockSetCount(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(win32::clock_set_count());
}
BENCHMARK(KeptFileClockSetCount);

void RegtoolSet(benchmark::State& state) {
    if (!settled_machine(size_t(state.range(0)))) {
        state.SkipWithError("the hive could not be grown");
        return;
    }
    const std::vector<std::string> argv = {g_bin + "/regtool", "set",
                                           std::string("HKLM\\") + kExistingKey, "Comments", "sz",
                                           "set by the benchmark"};
    const double cpu_before = children_cpu_ms();
    for (auto _ : state) {
        const int code = bench_support::run_program(argv);
        if (code != 0) {
            state.SkipWithError(("regtool ended with exit code " + std::to_string(code)).c_str());
            break;
        }
    }
    state.counters["regtool_cpu_ms"] =
        benchmark::Counter(children_cpu_ms() - cpu_before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(RegtoolSet)
    ->ArgName("hive_bytes")
    ->Arg(4 << 20)
    ->Arg(int64_t(win32::detail::kMaxHiveBytes) - 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_bin = bench_support::programs_folder();
    benchmark::RunSpecifiedBenchmarks();
    for (const std::string& root : g_roots) fs::remove_all(root);
    return 0;
}
