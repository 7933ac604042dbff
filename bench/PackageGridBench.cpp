// The package grid with 3,000 stocked packages on a 375 x 667 phone screen: showing a
// new list (the stable sort by volume, the reloads and the layout pass that makes the
// visible tiles) and one tap on a tile (the reload of every tile that restyles the
// selection, with its layout pass). Each reports its time per operation; there is no
// outside grid to race, so the numbers to watch are the time per list and per tap and
// tiles_made, which must stay at one screen's worth.

#include "screens/unlinked/KQFlowStockTwoView.h"

#include "platform/ui/Screen.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace {

constexpr int kPackages = 3000;

KQflowStockList makePackages() {
    KQflowStockList list;
    for (int i = 0; i < kPackages; ++i) {
        // Sizes repeat and arrive out of order, as a long-held account's would.
        int volume = ((i * 7919) % 40 + 1) * 50;
        list.push_back(KQflowStockModel::initWithDictionary({ { "code", "p" + std::to_string(i) },
                                                              { "isp", "1" },
                                                              { "volume", std::to_string(volume) },
                                                              { "lbPrice", "10" } }));
    }
    return list;
}

std::shared_ptr<KQFlowStockTwoView> makeGrid() {
    ui::Screen::main().configure({ 375, 667 }, 2);
    auto grid = KQFlowStockTwoView::make();
    grid->setFrame({ 0, 0, 375, 560 });
    return grid;
}

void BM_GridSetArrFlow(benchmark::State& state) {
    auto grid = makeGrid();
    KQflowStockList packages = makePackages();
    for (auto _ : state) {
        grid->setArrFlow(packages);
        grid->collectionView()->layoutIfNeeded();
    }
    state.counters["tiles_shown"] = static_cast<double>(grid->collectionView()->visibleCells().size());
}

void BM_GridTap(benchmark::State& state) {
    auto grid = makeGrid();
    grid->setArrFlow(makePackages());
    grid->collectionView()->layoutIfNeeded();
    auto& view = *grid->collectionView();
    int64_t item = 0;
    for (auto _ : state) {
        grid->didSelectItemAtIndexPath(view, { 0, item });
        item = (item + 1) % 6;
    }
    state.counters["tiles_shown"] = static_cast<double>(view.visibleCells().size());
}

} // namespace

BENCHMARK(BM_GridSetArrFlow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridTap)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
