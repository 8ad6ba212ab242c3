// Runs the registered benchmarks and prints, after them, the ratio of two runs' real time per
// iteration for each named pair: the figure of a benchmark that compares the SDK with a bare socket.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zem_bench {

struct Ratio {
    std::string label;      // printed before the figure
    std::string numerator;  // full run names, e.g. "DeviceRoundTrip/64/real_time"
    std::string denominator;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Print(const std::vector<Ratio>& ratios) const {
        for (const Ratio& ratio : ratios) {
            const auto top = times_.find(ratio.numerator);
            const auto bottom = times_.find(ratio.denominator);
            if (top == times_.end() || bottom == times_.end() || bottom->second <= 0) continue;
            std::printf("%s = %.2f\n", ratio.label.c_str(), top->second / bottom->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

// The whole main() of such a benchmark.
inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print(ratios);
    benchmark::Shutdown();
    return 0;
}

}  // namespace zem_bench
