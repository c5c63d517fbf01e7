#pragma once
// A Google Benchmark main that, after the usual console output, prints throughput ratios of
// benchmarks measured in the same run: each path against its reference, next to its goal.
// With repetitions the fastest run of each benchmark counts. Ratios are given by wall-clock
// time and by CPU time of the whole process (benchmarks should MeasureProcessCPUTime()):
// on a loaded machine the second is the steadier one, and for a multi-threaded path it counts
// the work of every thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace corvane::bench {

struct Ratio {
    std::string label;
    std::string path;       // benchmark name whose speed is compared
    std::string reference;  // benchmark name it is compared against
    double goal;            // path speed / reference speed wanted
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const auto n = static_cast<double>(run.iterations);
            keep_min(real_, run.run_name.function_name, run.real_accumulated_time / n);
            keep_min(cpu_, run.run_name.function_name, run.cpu_accumulated_time / n);
            if (auto c = run.counters.find("messages"); c != run.counters.end()) {
                double& rate = rates_[run.run_name.function_name];
                rate = std::max(rate, c->second.value);
            }
        }
    }

    // Seconds per iteration of the fastest run, or a negative value when it did not run.
    double real_seconds(const std::string& name) const { return find(real_, name); }
    double cpu_seconds(const std::string& name) const { return find(cpu_, name); }
    double rate(const std::string& name) const {
        auto it = rates_.find(name);
        return it == rates_.end() ? -1 : it->second;
    }

private:
    static void keep_min(std::map<std::string, double>& times, const std::string& name, double seconds) {
        auto [it, fresh] = times.try_emplace(name, seconds);
        if (!fresh) it->second = std::min(it->second, seconds);
    }
    static double find(const std::map<std::string, double>& times, const std::string& name) {
        auto it = times.find(name);
        return it == times.end() ? -1 : it->second;
    }

    std::map<std::string, double> real_;
    std::map<std::string, double> cpu_;
    std::map<std::string, double> rates_;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios,
                           const std::vector<std::pair<std::string, double>>& rate_goals = {}) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-62s %8s %8s %8s\n", "ratio (same run, fastest of each)", "wall", "CPU", "goal");
    for (const auto& r : ratios) {
        const double times[] = {reporter.real_seconds(r.path), reporter.real_seconds(r.reference),
                                reporter.cpu_seconds(r.path), reporter.cpu_seconds(r.reference)};
        if (std::any_of(std::begin(times), std::end(times), [](double t) { return t <= 0; })) continue;
        const double wall = times[1] / times[0], cpu = times[3] / times[2];
        std::printf("%-62s %7.2fx %7.2fx %7.2fx\n", r.label.c_str(), wall, cpu, r.goal);
    }
    for (const auto& [name, goal] : rate_goals) {
        const double rate = reporter.rate(name);
        if (rate <= 0) continue;
        std::printf("%-62s %7.2fM %8s %7.2fM\n", (name + " messages/s (wall)").c_str(), rate / 1e6, "", goal / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace corvane::bench
