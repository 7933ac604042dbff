// The message centre's friend list with 10,000 messages over twelve months, come in 1,000
// pages of ten: the time of one more page answer (append, regroup by month, reload and the
// layout that follows) and of a confirmed swipe delete of the last row (the row and its
// section out of the table). Each reports its time per operation; there is no outside
// list to race, so the numbers to watch are their growth with the list.

#include "screens/gifts/KQNotificationView.h"

#include "bench/ScreenBench.h"
#include "core/AppDelegate.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kPages = 1000;
constexpr int kPerPage = 10;

// Page p (from 1) of a list that runs back one month every 834 messages.
nlohmann::json page(int p) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < kPerPage; ++i) {
        const int n = (p - 1) * kPerPage + i;
        const int month = 12 - (n / 834) % 12;
        char time[32];
        std::snprintf(time, sizeof time, "2026-%02d-15+10:%02d:%02d.0", month, (n / 60) % 60, n % 60);
        items.push_back({ { "id", std::to_string(100000 + n) },
                          { "volume", std::to_string(10 + n % 500) },
                          { "send", "好友" + std::to_string(n % 97) },
                          { "status", n % 3 == 0 ? "0" : "1" },
                          { "createtime", time } });
    }
    return items;
}

// A friend list whose owner "sends" every page request at once.
std::shared_ptr<KQNotificationView> list() {
    AppDelegate::shared()->setOperatorType(-1); // no loading box
    auto view = KQNotificationView::initWithFrame(ui::Screen::main().bounds());
    view->setBlockCallBack([](MessageListView&, int) { return true; });
    return view;
}

// Answers pages 1..count.
void fill(KQNotificationView& view, int count) {
    view.fakeData();
    view.updatePageData(page(1), 1);
    for (int p = 2; p <= count; ++p) {
        view.loadMoreData();
        view.updatePageData(page(p), p);
    }
    view.tableView()->layoutIfNeeded();
}

void BM_FriendPageAnswer(benchmark::State& state) {
    auto view = list();
    fill(*view, kPages - 1);
    int p = kPages;
    for (auto _ : state) {
        state.PauseTiming();
        nlohmann::json items = page(p);
        view->loadMoreData();
        state.ResumeTiming();
        view->updatePageData(items, p);
        view->tableView()->layoutIfNeeded();
        ++p;
    }
    state.counters["messages"] = static_cast<double>(view->dataArray().size());
    screenbench::perOperation(state);
}
BENCHMARK(BM_FriendPageAnswer)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_FriendSwipeDeleteAtTheEnd(benchmark::State& state) {
    auto view = list();
    fill(*view, kPages);
    view->tableView()->scrollToRowAtIndexPath({ view->tableView()->numberOfSections() - 1, 0 },
                                              ui::TableViewScrollPosition::Bottom, false);
    view->tableView()->layoutIfNeeded();
    for (auto _ : state) {
        view->deleteConfirmed(view->dataArray().back()->flowId);
        view->tableView()->layoutIfNeeded();
    }
    state.counters["messages"] = static_cast<double>(view->dataArray().size());
    screenbench::perOperation(state);
}
BENCHMARK(BM_FriendSwipeDeleteAtTheEnd)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    return screenbench::runInTemporaryHome(argc, argv, "fw-message-bench");
}
