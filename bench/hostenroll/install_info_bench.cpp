// QVInstallInfoRead, one call, with 1,000 values under the install information key and the hive
// read afresh: its file's modification time a day ahead of the clock (as a hive restored from a
// backup or unpacked from an archive may have) or an hour behind it, its change time past the kept
// file's margin. Every call reads a machine of its own, so that no hive is kept when it starts.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/support/fresh_machine.h"
#include "hostenroll/serverlayout/install_info.h"
#include "platform/win32/machine.h"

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
    const std::vector<std::string> roots = bench_support::dated_machines(
        "install-info-bench", kCalls, hive_text(), state.range(0),
        [] { return win32::agent_root() + "/registry/HKLM.reg"; });
    bench_support::run_on_each_machine(state, roots, "hive_reads", [](const std::string&) {
        QVInstallInfo info{};
        const bool read = QVInstallInfoRead(&info) == 1 && std::strcmp(info.location, kLocation) == 0 &&
                          info.type == QV_INSTALL_SERVER && info.dps_port == 5580;
        return std::string(read ? "" : "the install information was not read");
    });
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
