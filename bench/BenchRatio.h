#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

// Runs the registered benchmarks with the console reporter, then prints one summary line per
// pair: how long ours takes per iteration against the peer, as a ratio (1.00 = as fast).
namespace benchratio {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                m_realTime[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& realTime() const { return m_realTime; }

private:
    std::map<std::string, double> m_realTime;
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
