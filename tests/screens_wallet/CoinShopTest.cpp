/*
 * Runs the coin shop screen against a test server: choosing a product, the checks before buying,
 * the purchase itself, and what the screen lists when answers are bad, late or absent. Tests log
 * in first, open the shop through openShop() or directly when its products should not be waited
 * for, and then move a virtual clock to step over the screen's delays. Server request counts are
 * compared with a count taken earlier in the test or with zero. The shop's selection index starts
 * at one, with zero for no selection, so lookups in its product list subtract one.
 */
#include "tests/screens_wallet/WalletFixture.h"

#include "screens/home/KQProgressView.h"
#include "screens/wallet/KQVeltharsViewController.h"
#include "screens/wallet/WalletFormats.h"
#include "screens/wallet/veltharsCollectionViewCell.h"

#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"

namespace fwtest {
namespace {

class CoinShopTest : public WalletFixture {
protected:
    // Returns the shop even when no products came, because the failed expectation does not stop
    // the test. A test that needs a product fails later at its own assertion.
    std::shared_ptr<KQVeltharsViewController> openShop() {
        auto shop = open<KQVeltharsViewController>();
        EXPECT_TRUE(waitFor([&] { return !shop->dataArr().empty(); })) << "no products";
        waitIdle();
        driver.settle();
        return shop;
    }

    // Taps the grid cell showing the text.
    bool tapProduct(const std::string& text) {
        auto cell = driver.findCellByText(text);
        return cell && driver.tap(*cell);
    }

    // One problem per line, so comparing the result with an empty string prints them all on
    // failure.
    static std::string joined(const std::vector<std::string>& problems) {
        std::string out;
        for (const auto& problem : problems) {
            out += problem + "\n";
        }
        return out;
    }

    // Answers with three kinds of text: empty for no selection, the card's volume text when its
    // highlight picture is visible, and a marker when the index is set but the cell is missing or
    // not highlighted. A plain comparison therefore checks index and highlight together.
    static std::string selectedText(KQVeltharsViewController& shop) {
        if (shop.selectindex() == 0) {
            return "";
        }
        // Selection index 1 is item 0 of the grid's single section used here.
        auto cell = std::dynamic_pointer_cast<veltharsCollectionViewCell>(
            shop.collectV()->cellForItemAtIndexPath({ 0, shop.selectindex() - 1 }));
        return cell && !cell->imageView()->isHidden() ? cell->flowLable()->text() : "(not highlighted)";
    }

    // The buy button, shown or not (under the tab bar of the smallest phone).
    std::shared_ptr<ui::View> buyButton() const {
        auto all = driver.findAll([](const ui::View& v) { return v.visibleText() == "立即购买"; },
                                  ui::Driver::Search::Anywhere);
        return all.empty() ? nullptr : all.front();
    }

    // The buy button stands in the middle of the screen's width.
    void expectBuyButtonCentred() {
        // A failed assertion leaves this helper, not the test that called it.
        auto buy = buyButton();
        ASSERT_TRUE(buy);
        // Both sides are in window coordinates; on a screen 320 points wide the button's centre
        // has to be at 160.
        EXPECT_DOUBLE_EQ(buy->convertRect(buy->bounds(), nullptr).center().x, ui::Screen::main().bounds().width() / 2);
    }
};

TEST_F(CoinShopTest, AUnicomNumberBuysAUnicomProduct) {
    ASSERT_NO_FATAL_FAILURE(login(kUnicomPhone, kUnicomPassword));
    // The balance before the purchase is the base for the price check at the end.
    const double balance = serverBalance();
    auto shop = openShop();
    EXPECT_EQ(shop->isp(), 3) << "opens on 联通";
    auto unicomTab = driver.findByText("联通");
    ASSERT_TRUE(unicomTab);
    // The moving line under the carrier tabs starts at the left edge of the selected tab.
    EXPECT_EQ(shop->movelineV()->frame().x(), unicomTab->frame().x());
    for (const auto& product : shop->reflashDataArr()) {
        EXPECT_EQ(product->isp, "3");
    }
    EXPECT_EQ(shop->veltharslb()->text(), KQDataStorage::readLBinBalanceInfo().value_or(""));
    expectBuyButtonCentred();

    ASSERT_TRUE(tapProduct("1G"));
    EXPECT_EQ(selectedText(*shop), "1G");
    auto product = shop->reflashDataArr().at(size_t(shop->selectindex() - 1));
    // The card reads 1G while the product carries its volume in megabytes, 1024.
    EXPECT_EQ(product->volume, "1024");
    EXPECT_EQ(shop->HazeCreditsLb()->text(), product->tmprice + "岚币");
    EXPECT_EQ(shop->flowId(), wallet::integerValue(product->model));

    ASSERT_TRUE(tapText("立即购买"));
    auto alert = driver.currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "温馨提示");
    EXPECT_EQ(alert->message, "是否购买流量包?");
    Listener heard({ "notification_login_success_300080", "notification_login_success_300210" });
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    // The screen holds the request back for half a second after the confirmation. At 0.4 s nothing
    // has been sent, which leaves room to choose another product; the later 0.1 s completes the
    // delay.
    driver.advance(0.4);
    waitIdle();
    EXPECT_EQ(server->count("200061"), 0u) << "sent half a second after the answer";
    // A product chosen meanwhile is not the one bought.
    ASSERT_TRUE(tapProduct("2G"));
    // The two products need different ids, or the request's model could not show which one was
    // bought.
    ASSERT_NE(shop->flowId(), wallet::integerValue(product->model));
    driver.advance(0.1);
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300080") == 1; }));
    EXPECT_TRUE(toastShown("岚币兑换流量成功"));
    // The balance notification may come more than once, so one or more is accepted, unlike the
    // purchase's single success.
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300210") >= 1; }));
    auto request = lastRequest("200061");
    EXPECT_EQ(request["model"], product->model);
    EXPECT_EQ(request["num"], "1");
    waitIdle();
    const double after = serverBalance();
    // The price paid is that of the product confirmed in the alert, not of the 2G card now
    // selected. The small tolerance allows for floating-point arithmetic.
    EXPECT_NEAR(after, balance - wallet::floatValue(product->tmprice), 1e-6);
    EXPECT_EQ(shop->veltharslb()->text(), KQDataStorage::readLBinBalanceInfo().value_or("?"));
    EXPECT_EQ(selectedText(*shop), "2G") << "a purchase keeps the selection";
}

TEST_F(CoinShopTest, WithoutProductsItAsksAgainAfterASecondAndShowsTheCacheAfterThree) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    openShop(); // the answer fills the product cache
    stack->popViewController(false);

    // The first answer is unusable: one second after appearing it asks again.
    const size_t sent = server->count("200041");
    // Spoils a single reply; the repeated request gets a usable one.
    server->injectOnce("200041", RoadServer::rawReply("not an envelope"));
    auto retried = open<KQVeltharsViewController>();
    waitIdle();
    dismissAlerts();
    EXPECT_EQ(server->count("200041"), sent + 1);
    EXPECT_TRUE(retried->dataArr().empty());
    // 0.9 s is short of the one-second retry and 0.2 s more passes it, so the count must stay at
    // one new request here and reach two afterwards.
    driver.advance(0.9);
    waitIdle();
    EXPECT_EQ(server->count("200041"), sent + 1);
    driver.advance(0.2);
    waitIdle();
    ASSERT_EQ(server->count("200041"), sent + 2);
    ASSERT_TRUE(waitFor([&] { return !retried->dataArr().empty(); }));
    stack->popViewController(false);
    driver.settle();

    // No answer at all: the loading box, then the cached products after 3 s.
    server->stop();
    auto slow = open<KQVeltharsViewController>();
    // The loading box has to exist before its place in the view tree can be read.
    ASSERT_TRUE(slow->proView());
    EXPECT_TRUE(slow->proView()->superview());
    waitIdle();
    dismissAlerts();
    // Same method for the three-second limit: at 2.9 s the list is still empty, at 3.1 s the box
    // is gone and the cached products are shown.
    driver.advance(2.9);
    waitIdle();
    EXPECT_TRUE(slow->dataArr().empty());
    driver.advance(0.2);
    EXPECT_FALSE(slow->proView()->superview());
    EXPECT_FALSE(slow->dataArr().empty());
    // The cache gives at most ten products, however many the server listed.
    EXPECT_LE(slow->dataArr().size(), 10u);
}

TEST_F(CoinShopTest, TheBuyButtonChecksBalanceBeforeSelection) {
    ASSERT_NO_FATAL_FAILURE(login(kUnicomPhone, kUnicomPassword)); // 50 岚币
    serverBalance();
    auto shop = openShop();
    ASSERT_EQ(shop->veltharslb()->text(), "50");
    // The balance of 50 does not cover the price of 55, so the balance message appears although a
    // product is selected.
    ASSERT_TRUE(tapProduct("2G")); // 2048M at 55
    ASSERT_TRUE(tapText("立即购买"));
    EXPECT_EQ(alertMessage(), "当前余额不足。");
    driver.pressAlertButton(0);

    ASSERT_TRUE(tapProduct("2G")); // a second tap clears the selection
    EXPECT_EQ(shop->selectindex(), 0);
    // Clearing the selection also clears the price label, and the buy button then asks for a
    // product instead of complaining about the balance.
    EXPECT_EQ(shop->HazeCreditsLb()->text(), "");
    ASSERT_TRUE(tapText("立即购买"));
    EXPECT_EQ(alertMessage(), "请选择流量包。");
    driver.pressAlertButton(0);

    // An operator type of -1 means no network. Nothing is selected at this point, yet the network
    // message comes up, so that check runs ahead of the selection check.
    session->setOperatorType(-1);
    ASSERT_TRUE(tapText("立即购买"));
    EXPECT_EQ(alertMessage(), "您好像没有网络哦，请检查网络设置。");
    driver.pressAlertButton(0);
    waitIdle();
    EXPECT_EQ(server->count("200061"), 0u);
}

TEST_F(CoinShopTest, TheSelectionStaysOnItsProductAcrossAnswersAndTabs) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto shop = openShop();
    EXPECT_EQ(shop->isp(), 1) << "China Mobile";
    ASSERT_TRUE(tapProduct("300M"));
    // Holds the product itself, because its position in the list changes below.
    const auto chosen = shop->reflashDataArr().at(size_t(shop->selectindex() - 1));

    // An answer that puts a smaller product first and changes the price.
    nlohmann::json flows = nlohmann::json::array();
    // With a volume of 10 this product comes ahead of the chosen 300M one, so a selection kept
    // merely as a position would now point at a different card.
    flows.push_back({ { "isp", "1" }, { "model", "1999" }, { "volume", "10" }, { "tmprice", "1" } });
    for (const auto& product : shop->dataArr()) {
        flows.push_back({ { "isp", product->isp },
                          { "model", product->model },
                          { "volume", product->volume },
                          { "tmprice", product->model == chosen->model ? "11" : product->tmprice } });
    }
    // Posting the notification directly gives the screen an answer with exactly these products,
    // without going through the server.
    fnd::NotificationCenter::defaultCenter().post("notification_login_success_300070", flows);
    driver.settle();
    EXPECT_EQ(selectedText(*shop), "300M");
    // The label takes the new price from the answer while the selected product stays the same.
    EXPECT_EQ(shop->HazeCreditsLb()->text(), "11岚币");
    EXPECT_EQ(shop->flowId(), wallet::integerValue(chosen->model));

    // An answer without that product clears the selection.
    nlohmann::json without = nlohmann::json::array();
    for (const auto& item : flows) {
        if (item["model"] != chosen->model) {
            without.push_back(item);
        }
    }
    fnd::NotificationCenter::defaultCenter().post("notification_login_success_300070", without);
    driver.settle();
    EXPECT_EQ(shop->selectindex(), 0);
    EXPECT_EQ(shop->flowId(), 0);
    EXPECT_EQ(shop->HazeCreditsLb()->text(), "");

    // A fresh selection is needed, since the previous answer cleared it; changing the carrier tab
    // must clear this one too.
    ASSERT_TRUE(tapProduct("100M"));
    ASSERT_TRUE(tapText("电信"));
    EXPECT_EQ(shop->isp(), 2);
    EXPECT_EQ(shop->selectindex(), 0);
    EXPECT_EQ(shop->flowId(), 0);
    for (const auto& product : shop->reflashDataArr()) {
        EXPECT_EQ(product->isp, "2");
    }
}

TEST_F(CoinShopTest, OfflineTheCacheAndTheReloadMark) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto first = openShop(); // the answer fills the product cache
    stack->popViewController(false);

    session->setOperatorType(-1);
    const size_t sent = server->count("200041");
    auto offline = open<KQVeltharsViewController>();
    // Checked without waiting, because offline the cache has to be there as soon as the screen
    // opens.
    EXPECT_FALSE(offline->dataArr().empty()) << "the cache at once";
    EXPECT_LE(offline->dataArr().size(), 10u);
    // The mark is static, so it belongs to the class and not to one shop. Set to 1, it asks for a
    // reload the next time a shop appears.
    KQVeltharsViewController::setOnceTime(1);
    // Covering the shop with a plain screen and popping that again makes the shop appear anew
    // without creating another one.
    auto reappear = [&] {
        stack->pushViewController(ui::ViewController::make(), false);
        stack->popViewController(false);
        driver.settle();
        waitIdle();
    };
    reappear();
    EXPECT_EQ(server->count("200041"), sent) << "the mark waits for a network";
    EXPECT_EQ(KQVeltharsViewController::onceTime(), 1);

    session->setOperatorType(0);
    reappear();
    // With a network the mark leads to one request and goes back to 0, so later appearances do not
    // reload because of it.
    EXPECT_EQ(server->count("200041"), sent + 1);
    EXPECT_EQ(KQVeltharsViewController::onceTime(), 0);
}

// On the smallest phone the buy button lies below the tab bar; a swipe on the grid's empty
// part scrolls it into reach, what scrolls up goes under a band behind the status bar, and
// the message of the purchase shows clear of the packages.
TEST_F(CoinShopTest, OnTheSmallestPhoneTheBuyButtonIsReachedByScrolling) {
    ASSERT_NO_FATAL_FAILURE(login(kUnicomPhone, kUnicomPassword)); // 50 岚币
    serverBalance();
    // The screen and window are resized before the shop is created, so its layout starts from 320
    // by 480.
    ui::Screen::main().configure({ 320, 480 }, 2);
    window->setFrame({ 0, 0, 320, 480 });
    // Built by hand rather than with open(), because the shop has to sit inside a tab bar
    // controller for the bar to cover the button.
    auto shop = std::make_shared<KQVeltharsViewController>();
    auto tabs = ui::TabBarController::make();
    tabs->setViewControllers({ ui::NavigationController::make(shop) });
    window->setRootViewController(tabs);
    driver.settle();
    ASSERT_TRUE(waitFor([&] { return !shop->dataArr().empty(); })) << "no products";
    waitIdle();
    driver.advance(1.5); // the waves rise
    auto buy = buyButton();
    ASSERT_TRUE(buy);
    EXPECT_GT(buy->convertRect(buy->bounds(), nullptr).maxY(), tabs->tabBar().frame().y()) << "below the tab bar";
    expectBuyButtonCentred();
    EXPECT_EQ(joined(driver.layoutProblems()), "");

    ASSERT_TRUE(tapProduct("50M"));
    const ui::Rect grid = shop->collectV()->convertRect(shop->collectV()->bounds(), nullptr);
    const ui::Point from { grid.center().x, grid.maxY() - 20 }; // the grid's empty part
    // The finger travels 120 points upwards from a spot 20 points above the grid's lower edge. The
    // check below asks for more than 80 points of scrolling, not the full distance.
    ASSERT_TRUE(driver.drag({ from, { from.x, from.y - 40 }, { from.x, from.y - 120 } }, 0.3, 0.2));
    driver.advance(1);
    EXPECT_GT(shop->baseSV()->contentOffset().y, 80);
    EXPECT_EQ(joined(driver.layoutProblems()), "") << "scrolled";

    Listener heard({ "notification_login_success_300080" });
    ASSERT_TRUE(tapText("立即购买"));
    EXPECT_EQ(alertMessage(), "是否购买流量包?");
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    // Completes the half second between the confirmation and the purchase request.
    driver.advance(0.5);
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300080") == 1; }));
    driver.settle();
    // Fatal on purpose: without the message on screen, the layout check after it would prove
    // nothing about the message.
    ASSERT_TRUE(toastShown("岚币兑换流量成功"));
    EXPECT_EQ(joined(driver.layoutProblems()), "") << "with the message showing";
    driver.advance(3);
    // Gives the window back the fixture's own stack before the local tab controller goes away.
    window->setRootViewController(stack);
}

} // namespace
} // namespace fwtest
