// deploygate reading deploygate.ini as one run of the program does: every section of a file of
// 10,000 sections, and a file with one section of nearly 16 MiB.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
