// A screen of 200 views (four variables each) in 20 rows of 10, held by 800 constraints:
// solved from scratch, and re-solved after one constant changes. The second must cost a
// small fraction of the first; the program prints both and their ratio. Then the same grid
// with 50, 200, 800 and 3,200 views (5 to 320 rows), with what each 4x more views costs.

#include "bench/BenchRatio.h"
#include "platform/ui/ConstraintSolver.h"

#include <benchmark/benchmark.h>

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

    explicit Screen(int rows = kRows) {
        for (int i = 0; i < rows * kColumns; ++i) {
            std::string name = "v" + std::to_string(i);
            views.push_back(View { SolverVariable(name + ".left"), SolverVariable(name + ".top"),
                                   SolverVariable(name + ".width"), SolverVariable(name + ".height") });
        }
        for (int r = 0; r < rows; ++r) {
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

void solveFromScratch(benchmark::State& state, const Screen& screen) {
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

void BM_SolveScreenFromScratch(benchmark::State& state) {
    solveFromScratch(state, Screen());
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

// The argument is the number of views.
void BM_SolveGrowth(benchmark::State& state) {
    solveFromScratch(state, Screen(static_cast<int>(state.range(0)) / kColumns));
}
BENCHMARK(BM_SolveGrowth)->Arg(50)->Arg(200)->Arg(800)->Arg(3200)->Unit(benchmark::kMicrosecond);

} // namespace

// Prints the times, how many constant changes cost as much as one solve from scratch, and
// what each 4x more views costs.
int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv,
                                     { { "BM_SolveScreenFromScratch", "BM_ChangeOneConstantAndResolve" },
                                       { "BM_SolveGrowth/200", "BM_SolveGrowth/50" },
                                       { "BM_SolveGrowth/800", "BM_SolveGrowth/200" },
                                       { "BM_SolveGrowth/3200", "BM_SolveGrowth/800" } });
}
