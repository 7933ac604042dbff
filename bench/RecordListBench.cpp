// The data statement filled page by page to 10,000 records on a 375 x 667 phone: one reply
// of 15 records (appended, regrouped into month sections, the table reloaded and laid
// out) when 1,000 and when 10,000 are shown, and scrolling through 10,000 a screen at a
// time. Each reports its time per operation. There is no outside list to race: the figure
// to watch is how the reply grows with the list, since every reply regroups it whole.

#include "screens/home/KQRecordListViewController.h"
#include "screens/home/KQRecordModels.h"

#include "bench/ScreenBench.h"
#include "core/AppDelegate.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kPage = 15;

// Records newest first over a year, every row form of the statement.
std::vector<KQRecord> records(size_t count) {
    static const char* const kTypes[] = { "0", "1", "2", "3", "5", "6", "10" };
    std::vector<KQRecord> list;
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        int month = 12 - static_cast<int>(i * 12 / count);
        int day = 28 - static_cast<int>(i % 27);
        char time[32];
        std::snprintf(time, sizeof time, "2026-%02d-%02d+10:20:30.0", month, day);
        KQRecord record;
        record.flow = KQFlowBalanceModel::initWithDic({ { "type", kTypes[i % 7] },
                                                        { "isp", std::to_string(1 + i % 3) },
                                                        { "volume", std::to_string(50 + (i * 37) % 2048) },
                                                        { "opeType", std::to_string(i % 3) },
                                                        { "from", "13012345678" },
                                                        { "fname", "小枢" },
                                                        { "to", "13800138000" },
                                                        { "tname", "小岚" },
                                                        { "createTime", time } });
        list.push_back(std::move(record));
    }
    return list;
}

std::shared_ptr<KQFlowBalanceViewController> statement() {
    AppDelegate::shared()->setOperatorType(-1); // offline: the screen asks no server
    auto screen = std::make_shared<KQFlowBalanceViewController>();
    screen->view();
    return screen;
}

// One reply on top of state.range(0) records already shown.
void BM_StatementReply(benchmark::State& state) {
    auto screen = statement();
    const size_t shown = static_cast<size_t>(state.range(0));
    std::vector<KQRecord> all = records(shown + kPage);
    screen->dataArr().assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(shown));
    screen->reflashData();
    screen->tableView()->layoutIfNeeded();
    for (auto _ : state) {
        screen->dataArr().insert(screen->dataArr().end(), all.end() - kPage, all.end());
        screen->reflashData();
        screen->tableView()->layoutIfNeeded();
        state.PauseTiming();
        screen->dataArr().resize(shown);
        state.ResumeTiming();
    }
    screenbench::perOperation(state);
}
BENCHMARK(BM_StatementReply)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// From the top to the end of 10,000 records, a screenful per step.
void BM_StatementScrollThrough(benchmark::State& state) {
    auto screen = statement();
    screen->dataArr() = records(10000);
    screen->reflashData();
    auto table = screen->tableView();
    table->layoutIfNeeded();
    const double step = table->bounds().height();
    int64_t screens = 0;
    for (auto _ : state) {
        for (double y = 0; y + step < table->contentSize().height; y += step) {
            table->setContentOffset({ 0, y });
            table->layoutIfNeeded();
            ++screens;
        }
        table->setContentOffset({ 0, 0 });
        table->layoutIfNeeded();
    }
    state.counters["per_screen"] =
        benchmark::Counter(static_cast<double>(screens), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StatementScrollThrough)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return screenbench::runInTemporaryHome(argc, argv, "fw-record-bench");
}
