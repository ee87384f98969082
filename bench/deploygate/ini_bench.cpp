// deploygate reading deploygate.ini as one run of the program does: every section of a file of
// 10,000 sections, and a file with one section of nearly 16 MiB. And a file of 4,000 sections whose
// modification time lies a day ahead of the clock (or an hour behind it), its change time past the
// kept file's margin: read by the reader, and by the deploygate program, process start to exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/fresh_machine.h"
#include "bench/support/run_program.h"
#include "deploygate/ini_section_reader.h"
#include "platform/win32/machine.h"

namespace {

const char kIniPath[] = "C:\\Setup\\deploygate.ini";

// One emulated machine for the whole program, removed at exit.
struct BenchMachine {
    std::string root;
    BenchMachine() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/deploygate-bench.XXXXXX";
        root = mkdtemp(pattern.data());
        setenv("AGENT_ROOT", root.c_str(), 1);
        win32::ensure_machine();
        std::filesystem::create_directories(win32::host_path("C:\\Setup"));
    }
    ~BenchMachine() { std::filesystem::remove_all(root); }
};

BenchMachine& machine() {
    static BenchMachine m;
    setenv("AGENT_ROOT", m.root.c_str(), 1);  // the dated files' benchmarks use machines of their own
    return m;
}

std::string section(int i, const std::string& extra = "") {
    const std::string n = std::to_string(i);
    return "[Step" + n + "]\r\nAPP_PRODUCTNAME=Product " + n + "\r\nAPP_NAME=<Root>step" + n +
           ".exe\r\nAPP_ARGS=/q\r\nAPP_SUCCESS=0,3010\r\nAPP_ERROR=1603,Step " + n +
           " failed.\r\nAPP_DEF_ERRMSG=Step " + n + " failed.\r\nAPP_MESSAGE=Installing " + n +
           "...\r\nMSG_TITLE=Setup\r\nSILENT_INSTALL=YES\r\n" + extra;
}

void write_ini(const std::string& text) {
    machine();
    std::ofstream(win32::host_path(kIniPath), std::ios::binary) << text;
}

// Gives the file new times, as a new run would find a file written some time before it.
void touch_ini(benchmark::State& state) {
    state.PauseTiming();
    const std::string host = win32::host_path(kIniPath);
    static int64_t stamp = 1000000000;
    ++stamp;
    const timespec times[2] = {{time_t(stamp), 0}, {time_t(stamp), 0}};
    utimensat(AT_FDCWD, host.c_str(), times, 0);
    usleep(20000);
    state.ResumeTiming();
}

void run_reader(benchmark::State& state, size_t expected_sections) {
    for (auto _ : state) {
        touch_ini(state);
        std::vector<ReadSection> sections;
        IniSectionReader reader;
        const CString error = reader.loadAllSections(kIniPath, sections);
        if (!error.IsEmpty() || sections.size() != expected_sections) state.SkipWithError("the file did not load");
        benchmark::DoNotOptimize(sections.data());
    }
}

void BM_TenThousandSections(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += section(i);
    write_ini(text);
    run_reader(state, 10000);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_TenThousandSections)->Unit(benchmark::kMillisecond);

void BM_SixteenMebibyteSection(benchmark::State& state) {
    std::string extra;
    const std::string line = "NOTE=" + std::string(58, 'x') + "\r\n";  // 63 characters in the list
    const size_t limit = (size_t(16) << 20) - 4096;
    while (extra.size() + line.size() < limit) extra += line;
    write_ini(section(0, extra));
    run_reader(state, 1);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(extra.size()));
}
BENCHMARK(BM_SixteenMebibyteSection)->Unit(benchmark::kMillisecond);

// The dated files: how many runs, each on a machine of its own, so that each starts with nothing kept.
constexpr int kDatedRuns = 3;
constexpr int kDatedSections = 4000;

std::string dated_text() {
    std::string text;
    for (int i = 0; i < kDatedSections; ++i) text += section(i);
    return text;
}

// kDatedRuns machines whose deploygate.ini holds kDatedSections sections, its times `seconds` from
// now, settled, with what `more` adds to each.
std::vector<std::string> dated_machines(int64_t seconds,
                                        const std::function<bool(const std::string&)>& more = nullptr) {
    return bench_support::dated_machines("deploygate-bench", kDatedRuns, dated_text(), seconds,
                                         [] { return win32::host_path(kIniPath); }, more);
}

// The file's times a day ahead of the clock, and an hour behind it; a run on each machine.
void dated_runs(benchmark::internal::Benchmark* b) {
    b->ArgName("mtime_from_now_s")
        ->Arg(86400)
        ->Arg(-3600)
        ->Iterations(kDatedRuns)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void BM_FourThousandSectionsDated(benchmark::State& state) {
    bench_support::run_on_each_machine(state, dated_machines(state.range(0)), "file_reads", [](const std::string&) {
        std::vector<ReadSection> sections;
        IniSectionReader reader;
        const CString error = reader.loadAllSections(kIniPath, sections);
        const bool loaded = error.IsEmpty() && sections.size() == size_t(kDatedSections);
        return std::string(loaded ? "" : "the file did not load");
    });
}
BENCHMARK(BM_FourThousandSectionsDated)->Apply(dated_runs);

// The program beside the file in C:\Setup, as a user starts it. The pre-install check, asked once every
// section is read and checked, refuses the setup, so no step runs and the program ends there.
void BM_DeployGateProgramFourThousandSectionsDated(benchmark::State& state) {
    const std::string program = bench_support::programs_folder() + "/deploygate";
    const std::vector<std::string> roots = dated_machines(state.range(0), [&](const std::string& root) {
        std::error_code ec;
        return std::filesystem::copy_file(program, win32::host_path("C:\\Setup\\deploygate"), ec) &&
               bench_support::write_file(root + "/sysprobe/refuse", "The benchmark ends the setup here.\n") &&
               bench_support::write_file(root + "/mfc/answers", "yes\n");
    });
    bench_support::run_on_each_machine(state, roots, nullptr, [](const std::string& root) {
        const bench_support::ProgramRun run = bench_support::run_program_for(
            {win32::host_path("C:\\Setup\\deploygate")}, std::chrono::seconds(300),
            (root + "/deploygate.out").c_str());
        // The check is asked once, after the last section is read.
        const bool ended = !run.stopped && run.exit_code == 0 && std::filesystem::exists(root + "/sysprobe/checks.log");
        return std::string(ended ? "" : "deploygate did not read the file and end");
    });
}
BENCHMARK(BM_DeployGateProgramFourThousandSectionsDated)->Apply(dated_runs);

}  // namespace

BENCHMARK_MAIN();
