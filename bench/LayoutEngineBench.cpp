// A screen of 200 views in 20 rows of 10, placed by 800 constraints made with the layout
// DSL and solved by the layout engine in the update pass, which sets every frame: once
// from scratch, and again after one constant changes. The second must cost a small
// fraction of the first; the program prints both and their ratio (scratch / change).
// Then the same grid from scratch with 50, 200, 800 and 3,200 views (5 to 320 rows): the
// growth lines print what each 4x more views costs, which should stay near 4x. (The solver
// alone is measured by fw_constraint_solver_bench.)

#include "bench/BenchRatio.h"
#include "platform/ui/ConstraintLayoutEngine.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/UpdatePass.h"
#include "platform/ui/Window.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/layout/LayViewConstraint.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kRows = 20;
constexpr int kColumns = 10;

struct Screen {
    std::shared_ptr<ui::Window> window = ui::Window::make(ui::Rect(0, 0, 375, 667));
    std::shared_ptr<ui::View> root = ui::View::make(ui::Rect(0, 0, 375, 667));
    std::vector<std::shared_ptr<ui::View>> views;
    std::shared_ptr<LayConstraint> lastRowHeight; // the constant that the incremental case changes
    size_t constraintCount { 0 };
    int rows { kRows };

    explicit Screen(int rowCount = kRows) : rows(rowCount) {
        window->addSubview(root);
        for (int i = 0; i < rows * kColumns; ++i) {
            views.push_back(ui::View::make());
            root->addSubview(views.back());
        }
    }

    ~Screen() { root->removeFromSuperview(); }

    const std::shared_ptr<ui::View>& at(int r, int c) const { return views[static_cast<size_t>(r * kColumns + c)]; }

    // Four constraints per view, as a grid of equal cells whose rows prefer their heights.
    void constrain() {
        constraintCount = 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                auto made = lay_makeConstraints(at(r, c), [&](LayConstraintMaker& make) {
                    if (c == 0) {
                        make.left().equalTo(root).offset(8);
                        LayConstraint& height = make.height().equalTo(28).priority(r % 2 == 0 ? 750 : 250);
                        if (r == rows - 1) {
                            lastRowHeight = height.shared_from_this();
                        }
                    } else {
                        make.left().equalTo(lay_right(at(r, c - 1))).offset(4);
                        make.width().equalTo(at(r, c - 1));
                        make.height().equalTo(at(r, c - 1));
                    }
                    if (c == kColumns - 1) {
                        make.right().equalTo(root).offset(-8);
                    }
                    if (r == 0) {
                        make.top().greaterThanOrEqualTo(root).offset(20);
                    } else {
                        make.top().equalTo(lay_bottom(at(r - 1, c))).offset(4);
                    }
                });
                constraintCount += made.size();
            }
        }
    }

    // Removes the constraints from the views in one batch each (one by one, the root's
    // thousands would take time quadratic in their number), then uninstalls them through
    // the DSL, which empties each view's set of installed DSL constraints: left alone, the
    // sets would grow with every iteration, and installing (which looks a constraint up in
    // its set) would slow down.
    void unconstrain() {
        for (const auto& view : views) {
            ui::removeConstraints(*view, ui::constraints(*view));
        }
        ui::removeConstraints(*root, ui::constraints(*root));
        for (const auto& view : views) {
            for (const auto& installed : LayViewConstraint::installedConstraintsForView(*view)) {
                installed->uninstall();
            }
        }
    }
};

void layOutFromScratch(benchmark::State& state, Screen& screen) {
    for (auto _ : state) {
        screen.constrain();
        ui::UpdatePass::run();
        benchmark::DoNotOptimize(screen.views.back()->frame());
        state.PauseTiming();
        if (screen.views.back()->frame().height() != 28) {
            state.SkipWithError("the screen was not laid out");
        }
        screen.unconstrain();
        ui::UpdatePass::run();
        state.ResumeTiming();
    }
    state.counters["constraints"] = static_cast<double>(screen.constraintCount);
    state.counters["views"] = static_cast<double>(screen.views.size());
}

void BM_LayOutScreenFromScratch(benchmark::State& state) {
    Screen screen;
    layOutFromScratch(state, screen);
}
BENCHMARK(BM_LayOutScreenFromScratch)->Unit(benchmark::kMicrosecond);

void BM_ChangeOneConstantAndLayOut(benchmark::State& state) {
    Screen screen;
    screen.constrain();
    ui::UpdatePass::run();
    if (screen.views.back()->frame().height() != 28) {
        state.SkipWithError("the screen was not laid out");
        return;
    }
    double height = 28;
    for (auto _ : state) {
        height = height == 28 ? 32 : 28; // the last row's height: 32, 28, 32, ...
        screen.lastRowHeight->offset(height);
        ui::UpdatePass::run();
        benchmark::DoNotOptimize(screen.views.back()->frame());
    }
    if (screen.views.back()->frame().height() != height) {
        state.SkipWithError("the change did not reach the frames");
    }
}
BENCHMARK(BM_ChangeOneConstantAndLayOut)->Unit(benchmark::kMicrosecond);

// The argument is the number of views.
void BM_LayOutGrowth(benchmark::State& state) {
    Screen screen(static_cast<int>(state.range(0)) / kColumns);
    layOutFromScratch(state, screen);
}
BENCHMARK(BM_LayOutGrowth)->Arg(50)->Arg(200)->Arg(800)->Arg(3200)->Unit(benchmark::kMicrosecond);

} // namespace

// Prints the times, how many changes cost as much as one layout from scratch, and what
// each 4x more views costs.
int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv,
                                     { { "BM_LayOutScreenFromScratch", "BM_ChangeOneConstantAndLayOut" },
                                       { "BM_LayOutGrowth/200", "BM_LayOutGrowth/50" },
                                       { "BM_LayOutGrowth/800", "BM_LayOutGrowth/200" },
                                       { "BM_LayOutGrowth/3200", "BM_LayOutGrowth/800" } });
}
