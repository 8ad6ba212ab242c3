// Runs the registered benchmarks and prints, after them, the ratio of two runs' real time per
// iteration for each named pair: the figure of a benchmark that compares the SDK with a bare socket.
// With --benchmark_repetitions each side's figure is the median of its repetitions, which keeps a
// noisy machine's outliers out of the ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration) {
                times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
            } else if (run.aggregate_name == "median") {
                // With --benchmark_report_aggregates_only only the aggregates arrive.
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Print(const std::vector<Ratio>& ratios) const {
        for (const Ratio& ratio : ratios) {
            const double above = Figure(ratio.numerator);
            const double below = Figure(ratio.denominator);
            if (above <= 0 || below <= 0) continue;
            std::printf("%s = %.2f\n", ratio.label.c_str(), above / below);
        }
    }

  private:
    // The median of a run's repetitions; 0 when it did not run.
    double Figure(const std::string& name) const {
        if (const auto found = medians_.find(name); found != medians_.end()) return found->second;
        const auto found = times_.find(name);
        return found == times_.end() ? 0 : Median(found->second);
    }
    static double Median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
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
