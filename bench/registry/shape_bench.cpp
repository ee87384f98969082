// regtool get, process start to exit, of a value beside a hive whose text is shaped against its
// reader, at 1 MiB and at 32 MiB less 1 KiB (just under the largest the registry reads):
//  - Values: one key of as many values as fit;
//  - RandomKeys: as many sibling keys as fit, in random order;
//  - SortedKeys: the same keys in the order the hive keeps them, the baseline;
//  - DeepKey: one key nested as deep as the size allows (a key lies at most 512 levels below its
//    hive's root), which every reader of the hive must refuse without crashing.
// The value got lies in a key of its own, so each shape shows what it costs every reader of the hive.
// The hives are written as text and left alone past the kept file's margin, so each run reads its
// hive once. And regtool set of a value in another key of a hive holding a key 40,000 levels deep
// (about 80 KB): the change is refused and the hive's file left as it was.
//
// --hive_kib=N,N,... measures other sizes (in KiB) instead of 1 MiB and 32 MiB less 1 KiB. A run
// still going after two minutes is stopped and reported as an error.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/fresh_machine.h"
#include "bench/support/run_program.h"

namespace {

std::string g_bin;

constexpr std::chrono::seconds kRunLimit{120};

enum class Shape { values, random_keys, sorted_keys, deep_key };

// The hive's first lines: its comment, and the key of the value every run gets.
constexpr char kProbe[] =
    "; registry hive HKEY_LOCAL_MACHINE of the emulated machine, format 1\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Probe]\n\"Version\"=sz:\"1.0\"\n\n";
constexpr char kProbeValue[] = "1.0";
// The shaped key, or the parent of the shaped keys, without its closing bracket.
constexpr char kShapeKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shape";

// A name of a letter and seven digits, so that names sort as their numbers do.
std::string numbered(char letter, size_t n) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%07zu", letter, n);
    return name;
}

// Brings the text to exactly `bytes` with a comment line (or a blank one for a single byte).
void pad(std::string& text, size_t bytes) {
    const size_t rest = bytes - text.size();
    if (rest == 1) text += '\n';
    if (rest > 1) {
        text += ';';
        text.append(rest - 2, 'p');
        text += '\n';
    }
}

// A key `levels` levels below the shaped key: its header line alone.
std::string deep_key_line(size_t levels) {
    std::string line = kShapeKey;
    for (size_t i = 0; i < levels; ++i) line += "\\k";
    line += "]\n";
    return line;
}

// The hive's text, of exactly `bytes` bytes.
std::string hive_text(Shape shape, size_t bytes) {
    std::string text = kProbe;
    text.reserve(bytes);
    switch (shape) {
        case Shape::values:
            text += kShapeKey;
            text += "]\n";
            for (size_t n = 0;; ++n) {
                std::string line = "\"";
                line += numbered('v', n);
                line += "\"=dword:0000000a\n";
                if (text.size() + line.size() > bytes) break;
                text += line;
            }
            break;
        case Shape::random_keys:
        case Shape::sorted_keys: {
            const size_t line_size = std::string(kShapeKey).size() + std::string("\\k0000000]\n").size();
            std::vector<size_t> order((bytes - text.size()) / line_size);
            std::iota(order.begin(), order.end(), size_t(0));
            if (shape == Shape::random_keys) std::shuffle(order.begin(), order.end(), std::mt19937_64(17));
            for (size_t n : order) {
                text += kShapeKey;
                text += '\\';
                text += numbered('k', n);
                text += "]\n";
            }
            break;
        }
        case Shape::deep_key:
            text += deep_key_line((bytes - text.size() - std::string(kShapeKey).size() - 2) / 2);
            break;
    }
    pad(text, bytes);
    return text;
}

std::string hive_path(const std::string& root) { return root + "/registry/HKLM.reg"; }

// Writes the hive's text from a child process, so that this process never holds it: a program it
// starts takes the peak resident size of this process's memory as its own (the kernel keeps it
// across the exec of a child that shares that memory until then), and the peak reported must be
// the program's.
bool write_hive(const std::string& root, Shape shape, size_t bytes) {
    const pid_t pid = fork();
    if (pid == 0) _exit(bench_support::write_file(hive_path(root), hive_text(shape, bytes)) ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A machine whose hive is that text, settled; written once a process, the root or empty.
std::string shaped_machine(Shape shape, size_t bytes) {
    static std::map<std::pair<Shape, size_t>, std::string> made;
    std::string& root = made[{shape, bytes}];
    if (root.empty()) {
        root = bench_support::fresh_machine("registry-shape-bench");
        if (root.empty() || !write_hive(root, shape, bytes)) return root = {};
    }
    setenv("AGENT_ROOT", root.c_str(), 1);
    return bench_support::wait_until_settled({hive_path(root)}) ? root : std::string();
}

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The runs of regtool in one benchmark, and what they cost.
struct RegtoolRuns {
    explicit RegtoolRuns(std::string output_file) : output(std::move(output_file)) {}

    std::string output;
    bench_support::ProgramRun last;
    double cpu_ms = 0;
    double peak_rss_mib = 0;

    // One run; false, with the benchmark stopped, when it was still going at the limit.
    bool run(benchmark::State& state, const std::vector<std::string>& argv) {
        last = bench_support::run_program_for(argv, kRunLimit, output.c_str());
        if (last.stopped) {
            state.SkipWithError("regtool still ran after 120 s and was stopped");
            return false;
        }
        cpu_ms += last.cpu_ms;
        peak_rss_mib = std::max(peak_rss_mib, last.peak_rss_mib);
        return true;
    }

    void report(benchmark::State& state) const {
        state.counters["exit_code"] = last.exit_code;
        state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
        state.counters["peak_rss_MiB"] = peak_rss_mib;
        state.SetLabel(first_line(output));  // what regtool printed: the value, or why it failed
    }
};

void RegtoolGet(benchmark::State& state, Shape shape, size_t bytes) {
    const std::string root = shaped_machine(shape, bytes);
    if (root.empty()) {
        state.SkipWithError("the hive could not be written");
        return;
    }
    RegtoolRuns runs(root + "/regtool.out");
    for (auto _ : state) {
        if (!runs.run(state, {g_bin + "/regtool", "get", "HKLM\\SOFTWARE\\Probe", "Version"})) return;
        // The deep key's hive is refused: its exit code and message are the result.
        if (shape != Shape::deep_key && (runs.last.exit_code != 0 || first_line(runs.output) != kProbeValue)) {
            state.SkipWithError(("regtool ended with exit code " + std::to_string(runs.last.exit_code)).c_str());
            return;
        }
    }
    runs.report(state);
}

void RegtoolSetBesideDeepKey(benchmark::State& state) {
    const std::string hive = std::string(kProbe) + deep_key_line(40000);
    const std::string root = bench_support::fresh_machine("registry-shape-bench");
    if (root.empty() || !bench_support::write_file(hive_path(root), hive) ||
        !bench_support::wait_until_settled({hive_path(root)})) {
        state.SkipWithError("the hive could not be written");
        return;
    }
    RegtoolRuns runs(root + "/regtool.out");
    bool unchanged = true;
    for (auto _ : state) {
        if (!runs.run(state, {g_bin + "/regtool", "set", "HKLM\\SOFTWARE\\Probe", "Comments", "sz",
                              "set by the benchmark"}))
            return;
        state.PauseTiming();
        if (read_file(hive_path(root)) != hive) {  // changed: put back for the next run
            unchanged = false;
            bench_support::write_file(hive_path(root), hive);
        }
        state.ResumeTiming();
    }
    runs.report(state);
    state.counters["hive_unchanged"] = unchanged ? 1 : 0;
}

// The sizes to measure, in bytes: --hive_kib=N,N,... or 1 MiB and 32 MiB less 1 KiB.
std::vector<size_t> hive_sizes(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const char* flag = "--hive_kib=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) != 0) continue;
        std::stringstream list(argv[i] + std::strlen(flag));
        for (std::string kib; std::getline(list, kib, ',');) {
            size_t n = 0;
            std::from_chars(kib.data(), kib.data() + kib.size(), n);
            if (n > 0) sizes.push_back(n << 10);
        }
    }
    if (sizes.empty()) sizes = {size_t(1) << 20, (size_t(32) << 20) - 1024};
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_bin = bench_support::programs_folder();
    const std::pair<Shape, const char*> shapes[] = {{Shape::values, "Values"},
                                                    {Shape::random_keys, "RandomKeys"},
                                                    {Shape::sorted_keys, "SortedKeys"},
                                                    {Shape::deep_key, "DeepKey"}};
    for (size_t bytes : hive_sizes(argc, argv))
        for (const auto& [shape, name] : shapes)
            benchmark::RegisterBenchmark(
                ("RegtoolGet/" + std::string(name) + "/hive_bytes:" + std::to_string(bytes)).c_str(),
                RegtoolGet, shape, bytes)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    benchmark::RegisterBenchmark("RegtoolSetBesideDeepKey/levels:40000", RegtoolSetBesideDeepKey)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
