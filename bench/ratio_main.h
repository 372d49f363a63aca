// A benchmark main that also prints, for each named pair, the ratio of the measured time to the time of its
// bare baseline in the same run: elapsed time, then processor time (steadier on a shared machine, and the
// same figure for work done on the calling thread).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plumet_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpu_times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios(const std::vector<std::pair<std::string, std::string>>& pairs) const {
        for (const auto& [measured, baseline] : pairs) {
            auto m = times_.find(measured);
            auto b = times_.find(baseline);
            if (m == times_.end() || b == times_.end() || b->second <= 0) continue;
            const double cpu_m = cpu_times_.at(measured), cpu_b = cpu_times_.at(baseline);
            std::printf("ratio %s / %s = %.2f (cpu %.2f)\n", measured.c_str(), baseline.c_str(), m->second / b->second,
                        cpu_b > 0 ? cpu_m / cpu_b : 0.0);
        }
    }

    // The measured time of a benchmark of this run, in its unit; none when it did not run.
    std::optional<double> time_of(const std::string& name) const {
        auto it = times_.find(name);
        if (it == times_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> cpu_times_;
};

inline int run(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(pairs);
    benchmark::Shutdown();
    return 0;
}

}  // namespace plumet_bench
