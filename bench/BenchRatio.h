#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

// Runs the registered benchmarks with the console reporter, then prints one summary line per
// pair: how long ours takes per iteration against the peer, as a ratio (1.00 = as fast).
// With --benchmark_repetitions the ratio is of the medians, which a shared machine's bursts
// move far less than a single run (add --benchmark_enable_random_interleaving=true so that
// both sides meet the same bursts).
namespace benchratio {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !m_median.count(run.benchmark_name())) {
                m_realTime[run.benchmark_name()] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_median.insert(run.run_name.str());
                m_realTime[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& realTime() const { return m_realTime; }

private:
    std::map<std::string, double> m_realTime;
    std::set<std::string> m_median; // names whose time is the median of repetitions
};

inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, peer] : pairs) {
        auto a = reporter.realTime().find(ours);
        auto b = reporter.realTime().find(peer);
        if (a != reporter.realTime().end() && b != reporter.realTime().end() && b->second > 0) {
            std::printf("ratio %s / %s = %.2f\n", ours.c_str(), peer.c_str(), a->second / b->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace benchratio
