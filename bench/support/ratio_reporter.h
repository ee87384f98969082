// For the benchmarks that measure this project's code beside a yardstick in the same run: the
// default of five repetitions (so that ratios rest on medians), and a console reporter that keeps
// each benchmark's rate and ends with the ratio of every "<case>/<variant>" to "<case>/<yardstick>".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench_support {

// benchmark::Initialize with --benchmark_repetitions=5 and aggregates only, unless the command line
// sets the repetitions itself.
inline void initialize_with_repetitions(int argc, char** argv) {
    static std::vector<char*> args;
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.assign(argv, argv + argc);
    bool has_repetitions = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) has_repetitions = true;
    if (!has_repetitions) {
        args.push_back(repetitions);
        args.push_back(aggregates);
    }
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}

// The usual console report; each benchmark's rate (bytes per second, else items per second) is kept,
// the median of the repetitions when there are several, else the single run. Benchmarks are told
// apart by the name they were registered with (arguments are not part of it).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string yardstick) : yardstick_(std::move(yardstick)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            bool bytes = true;
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) {
                bytes = false;
                it = r.counters.find("items_per_second");
            }
            if (it == r.counters.end()) continue;
            const std::string& name = r.run_name.function_name;  // without the time-type suffix
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median) medians_.insert(name);
            if (median || (r.run_type == Run::RT_Iteration && !medians_.count(name)))
                rates_[name] = {it->second.value, bytes};
        }
    }

    // One line per "<case>/<variant>" whose "<case>/<yardstick>" ran: both rates and variant /
    // yardstick (above 1: faster than the yardstick).
    void print_ratios(const char* title) const {
        std::printf("\n%s:\n", title);
        for (const auto& [name, rate] : rates_) {
            const auto slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            const std::string what = name.substr(0, slash), variant = name.substr(slash + 1);
            if (variant == yardstick_) continue;
            const auto theirs = rates_.find(what + "/" + yardstick_);
            if (theirs == rates_.end() || theirs->second.value <= 0) continue;
            const double scale = rate.bytes ? 1e6 : 1;
            std::printf("  %-24s %-14s %10.1f vs %10.1f %s  ratio %.2f\n", what.c_str(), variant.c_str(),
                        rate.value / scale, theirs->second.value / scale, rate.bytes ? "MB/s" : "/s  ",
                        rate.value / theirs->second.value);
        }
        std::fflush(stdout);
    }

private:
    struct rate_kept {
        double value;
        bool bytes;
    };
    std::string yardstick_;
    std::map<std::string, rate_kept> rates_;
    std::set<std::string> medians_;
};

}  // namespace bench_support
