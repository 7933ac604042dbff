// The gift list and the coin-shop grid with 5,000 packages on a 375 x 667 phone: filling
// (sort and reload, with the layout that follows) and one tap on a card (which reloads
// the list). Each reports its time per operation. There is no outside list to race: the
// numbers to watch are the fill of the coin-shop grid, whose exchange sort grows with the
// square of the products, against the gift list's n log n sort.

#include "screens/wallet/KQVeltharsViewController.h"
#include "screens/wallet/KQdisplayDataView.h"

#include "bench/ScreenBench.h"
#include "core/AppDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kPackages = 5000;

// Volumes from 50 MB to 3 GB in a scrambled order, every carrier.
nlohmann::json packages() {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < kPackages; ++i) {
        int volume = 50 + (i * 7919) % 3000;
        list.push_back({ { "code", std::to_string(10000000 + i) },
                         { "isp", std::to_string(1 + i % 3) },
                         { "volume", std::to_string(volume) },
                         { "lbPrice", "5" },
                         { "createTime", "2026-12-01 08:00:00" },
                         { "model", std::to_string(1000 + i) },
                         { "tmprice", "5" } });
    }
    return list;
}

void BM_GiftListFill(benchmark::State& state) {
    auto list = KQdisplayDataView::make(ui::Screen::main().bounds());
    auto models = KQflowStockModel::modelsFromArray(packages());
    for (auto _ : state) {
        list->setFlowArray(models);
        list->layoutIfNeeded();
        list->tableView()->layoutIfNeeded();
    }
    screenbench::perOperation(state);
}
BENCHMARK(BM_GiftListFill)->Unit(benchmark::kMillisecond);

void BM_GiftListTap(benchmark::State& state) {
    auto list = KQdisplayDataView::make(ui::Screen::main().bounds());
    list->setFlowArray(KQflowStockModel::modelsFromArray(packages()));
    list->tableView()->layoutIfNeeded();
    int64_t section = 0;
    for (auto _ : state) {
        list->didSelectRowAtIndexPath(*list->tableView(), { section, 0 });
        list->tableView()->layoutIfNeeded();
        section = (section + 1) % 5;
    }
    screenbench::perOperation(state);
}
BENCHMARK(BM_GiftListTap)->Unit(benchmark::kMillisecond);

fnd::Notification productAnswer() {
    fnd::Notification answer;
    answer.name = "notification_login_success_300070";
    answer.object = packages();
    return answer;
}

std::shared_ptr<KQVeltharsViewController> coinShop() {
    AppDelegate::shared()->setOperatorType(-1); // nothing is asked of a server
    auto shop = KQVeltharsViewController::make();
    shop->view();
    return shop;
}

void BM_CoinShopFill(benchmark::State& state) {
    auto shop = coinShop();
    fnd::Notification answer = productAnswer();
    for (auto _ : state) {
        shop->flowListFromNotification(answer);
        shop->collectV()->layoutIfNeeded();
    }
    screenbench::perOperation(state);
}
BENCHMARK(BM_CoinShopFill)->Unit(benchmark::kMillisecond);

void BM_CoinShopTap(benchmark::State& state) {
    auto shop = coinShop();
    shop->flowListFromNotification(productAnswer());
    shop->collectV()->layoutIfNeeded();
    int64_t item = 0;
    for (auto _ : state) {
        shop->didSelectItemAtIndexPath(*shop->collectV(), { 0, item });
        shop->collectV()->layoutIfNeeded();
        item = (item + 1) % 6;
    }
    screenbench::perOperation(state);
}
BENCHMARK(BM_CoinShopTap)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return screenbench::runInTemporaryHome(argc, argv, "fw-wallet-bench");
}
