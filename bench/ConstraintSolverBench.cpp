// A screen of 200 views (four variables each) in 20 rows of 10, held by 800 constraints:
// solved from scratch, and re-solved after one constant changes. The second must cost a
// small fraction of the first; the program prints both and their ratio.

#include "platform/ui/ConstraintSolver.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using ui::ConstraintSolver;
using ui::LinearConstraint;
using ui::SolverVariable;

namespace {

constexpr int kRows = 20;
constexpr int kColumns = 10;

struct View {
    SolverVariable left, top, width, height;
};

struct Screen {
    std::vector<View> views;
    std::vector<LinearConstraint> constraints;
    LinearConstraint firstHeight; // the constant that the incremental case changes

    Screen() {
        for (int i = 0; i < kRows * kColumns; ++i) {
            std::string name = "v" + std::to_string(i);
            views.push_back(View { SolverVariable(name + ".left"), SolverVariable(name + ".top"),
                                   SolverVariable(name + ".width"), SolverVariable(name + ".height") });
        }
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                const View& v = at(r, c);
                if (c == 0) {
                    constraints.push_back(v.left == 8);
                    const View& last = at(r, kColumns - 1);
                    constraints.push_back(last.left + last.width == 367); // the row's right edge
                    double priority = r % 2 == 0 ? 750 : 250;
                    constraints.push_back((v.height == 28).withPriority(priority));
                    if (r == 0) {
                        firstHeight = constraints.back();
                    }
                } else {
                    const View& p = at(r, c - 1);
                    constraints.push_back(v.left == p.left + p.width + 4);
                    constraints.push_back(v.width == p.width);
                    constraints.push_back(v.height == p.height);
                }
                if (r == 0) {
                    constraints.push_back(v.top >= 20);
                } else {
                    const View& above = at(r - 1, c);
                    constraints.push_back(v.top == above.top + above.height + 4);
                }
            }
        }
    }

    const View& at(int r, int c) const { return views[static_cast<size_t>(r * kColumns + c)]; }
};

void BM_SolveScreenFromScratch(benchmark::State& state) {
    Screen screen;
    for (auto _ : state) {
        ConstraintSolver solver;
        for (const LinearConstraint& c : screen.constraints) {
            if (solver.addConstraint(c)) {
                state.SkipWithError("a constraint was refused");
                return;
            }
        }
        solver.updateVariables();
        benchmark::DoNotOptimize(screen.views.back().top.value());
    }
    state.counters["constraints"] = static_cast<double>(screen.constraints.size());
}
BENCHMARK(BM_SolveScreenFromScratch)->Unit(benchmark::kMicrosecond);

void BM_ChangeOneConstantAndResolve(benchmark::State& state) {
    Screen screen;
    ConstraintSolver solver;
    for (const LinearConstraint& c : screen.constraints) {
        if (solver.addConstraint(c)) {
            state.SkipWithError("a constraint was refused");
            return;
        }
    }
    double constant = -28;
    for (auto _ : state) {
        constant = constant == -28 ? -32 : -28; // the first view's height: 28, 32, 28, ...
        if (solver.setConstant(screen.firstHeight, constant)) {
            state.SkipWithError("the constant was refused");
            return;
        }
        solver.updateVariables();
        benchmark::DoNotOptimize(screen.views.back().top.value());
    }
}
BENCHMARK(BM_ChangeOneConstantAndResolve)->Unit(benchmark::kMicrosecond);

// Remembers the time per iteration of each benchmark for the summary line.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                m_microseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double microseconds(const std::string& name) const {
        auto it = m_microseconds.find(name);
        return it == m_microseconds.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_microseconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double scratch = reporter.microseconds("BM_SolveScreenFromScratch");
    double change = reporter.microseconds("BM_ChangeOneConstantAndResolve");
    if (scratch > 0 && change > 0) {
        std::printf("\n200 views, 800 constraints: from scratch %.1f us, one constant changed %.2f us, "
                    "ratio %.0f : 1\n",
                    scratch, change, scratch / change);
    }
    return 0;
}
