// QVInstallInfoRead, one call, with 1,000 values under the install information key and the hive
// read afresh: its file's modification time a day ahead of the clock (as a hive restored from a
// backup or unpacked from an archive may have) or an hour behind it, its change time past the kept
// file's margin. Every call reads a machine of its own, so that no hive is kept when it starts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/fresh_machine.h"
#include "hostenroll/serverlayout/install_info.h"
#include "platform/win32/host_file.h"

namespace {

constexpr int kCalls = 5;
constexpr int kValues = 1000;
constexpr char kLocation[] = "C:\\Program Files\\Zor Corvane";

// The hive's text: the key's six values that the call keeps, then others up to kValues, each with a
// text of 120 characters.
std::string hive_text() {
    std::string text = "; registry hive HKEY_LOCAL_MACHINE of the emulated machine, format 1\n\n";
    text += "[HKEY_LOCAL_MACHINE\\" + std::string(kQVInstallInfoKey) + "]\n";
    text += "\"Location\"=sz:\"C:\\\\Program Files\\\\Zor Corvane\"\n"
            "\"Language\"=sz:\"English\"\n\"Date\"=sz:\"2026-12-17\"\n\"Time\"=sz:\"14:19:00\"\n"
            "\"Type\"=sz:\"server\"\n\"DPSPortNumber\"=sz:\"5580\"\n";
    for (int n = 6; n < kValues; ++n)
        text += "\"Component" + std::to_string(n) + "\"=sz:\"" + std::string(120, 'c') + "\"\n";
    return text;
}

void InstallInfoRead(benchmark::State& state) {
    const std::string text = hive_text();
    std::vector<std::string> roots, hives;
    for (int i = 0; i < kCalls; ++i) {
        roots.push_back(bench_support::fresh_machine("install-info-bench"));
        hives.push_back(roots.back() + "/registry/HKLM.reg");
        if (roots.back().empty() || !bench_support::write_file(hives.back(), text) ||
            !bench_support::date_file(hives.back(), state.range(0))) {
            state.SkipWithError("the hive could not be written");
            return;
        }
    }
    bench_support::wait_until_settled(hives);
    const uint64_t reads_before = win32::kept_file_reads();
    size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setenv("AGENT_ROOT", roots[next++].c_str(), 1);
        state.ResumeTiming();
        QVInstallInfo info{};
        if (QVInstallInfoRead(&info) != 1 || std::strcmp(info.location, kLocation) != 0 ||
            info.type != QV_INSTALL_SERVER || info.dps_port != 5580) {
            state.SkipWithError("the install information was not read");
            return;
        }
    }
    state.counters["hive_reads"] = benchmark::Counter(double(win32::kept_file_reads() - reads_before),
                                                      benchmark::Counter::kAvgIterations);
}
BENCHMARK(InstallInfoRead)
    ->ArgName("mtime_from_now_s")
    ->Arg(86400)
    ->Arg(-3600)
    ->Iterations(kCalls)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
