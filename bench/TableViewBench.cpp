// A table of 10,000 rows of 44 points on a 375 x 667 phone screen: reloadData (counts and
// the height of every row) with the layout that follows, and a full scroll from the top
// to the bottom one row per step, each step with its layout pass. Both report the time
// per row and the number of cells made. There is no outside table to race; the number
// to watch is cells_made, which must stay at one screen's worth.

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace ui;

namespace {

constexpr int64_t kRows = 10000;
constexpr double kRowHeight = 44;
const Rect kScreen { 0, 0, 375, 667 };

class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    int64_t numberOfRowsInSection(TableView&, int64_t) override { return kRows; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& path) override {
        auto cell = table.dequeueReusableCell("row", path);
        cell->textLabel().setText("Row " + std::to_string(path.row));
        return cell;
    }
    std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath&) override { return kRowHeight; }
};

struct Fixture {
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TableView> table = TableView::make(kScreen);
    int64_t created = 0;

    Fixture() {
        table->registerCellFactory("row", [this](const std::string& id) {
            ++created;
            return TableViewCell::make(TableViewCellStyle::Default, id);
        });
        table->setDataSource(rows);
        table->setDelegate(rows);
        table->layoutIfNeeded();
    }
};

void perRow(benchmark::State& state, int64_t created) {
    state.counters["per_row"] = benchmark::Counter(
        static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["cells_made"] = static_cast<double>(created);
}

void BM_TableReloadData(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.table->reloadData();
        f.table->layoutIfNeeded();
        benchmark::DoNotOptimize(f.table->contentSize());
    }
    perRow(state, f.created);
}
BENCHMARK(BM_TableReloadData)->Unit(benchmark::kMicrosecond);

void BM_TableFullScroll(benchmark::State& state) {
    Fixture f;
    double end = f.table->maximumContentOffset().y;
    for (auto _ : state) {
        for (double y = 0; y <= end; y += kRowHeight) {
            f.table->setContentOffset({ 0, y });
            f.table->layoutIfNeeded();
        }
        f.table->setContentOffset({ 0, 0 });
        f.table->layoutIfNeeded();
    }
    perRow(state, f.created);
    state.counters["cells_visible"] = static_cast<double>(f.table->visibleCells().size());
}
BENCHMARK(BM_TableFullScroll)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
