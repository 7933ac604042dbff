/*
 * Covers the two screens that use up a stored data package, one by recharging a phone and one by
 * exchanging it for coins. Both show their packages as cards with an action button, so the tests
 * share one way to open a loaded screen and one way to tap a card by its package code. A confirmed
 * action sends a request, and its success removes the card, posts the screen's own event and shows
 * a message after a short delay. Other tests check that successes started elsewhere, refusals and
 * cached lists leave the right cards in place.
 */
#include "tests/screens_wallet/WalletFixture.h"

#include "screens/home/KQProgressView.h"
#include "screens/wallet/KQChongzAndDuihView.h"
#include "screens/wallet/KQChongzhiController.h"
#include "screens/wallet/KQDuihuanController.h"
#include "screens/wallet/KQchongAndDuiCell.h"
#include "screens/wallet/WalletFormats.h"

#include "core/KQServerInterface.h"
#include "platform/ui/Button.h"
#include "platform/ui/TableView.h"

#include <algorithm>
#include <functional>

namespace fwtest {
namespace {

class RechargeExchangeTest : public WalletFixture {
protected:
    // Works for either screen, since all it needs is isNetworkOK(). It returns the screen even if
    // the list did not arrive, with the failure already recorded.
    template <class Screen>
    std::shared_ptr<Screen> openLoaded() {
        auto screen = open<Screen>();
        EXPECT_TRUE(waitFor([&] { return screen->isNetworkOK(); })) << "no package list";
        waitIdle();
        driver.settle();
        return screen;
    }

    // Taps the action button on the card of the package with that code.
    bool tapCard(const std::string& code) {
        // Cards are matched by the code of their package, because two cards can show the same
        // texts. Cells without a package are skipped.
        auto cells = driver.findAll([&](const ui::View& view) {
            auto* cell = dynamic_cast<const KQchongAndDuiCell*>(&view);
            return cell && cell->currentModel() && cell->currentModel()->code == code;
        });
        if (cells.empty()) {
            return false;
        }
        // The cast needs no check: the search above accepted only cells of this type.
        return driver.tap(*static_cast<KQchongAndDuiCell&>(*cells.front()).CurentButton());
    }

    // Copies the codes in list order, so a later comparison still has the earlier state after the
    // screen changes its list.
    static std::vector<std::string> codes(const KQflowStockList& packages) {
        std::vector<std::string> out;
        for (const auto& package : packages) {
            out.push_back(package->code);
        }
        return out;
    }
};

TEST_F(RechargeExchangeTest, RechargeListsTheOwnCarrierAndRemovesTheConfirmedPackage) {
    // Each number sees only its own carrier's packages, in volume order; the China Unicom
    // number goes on to recharge one.
    struct Own {
        const char* phone;
        const char* password;
        const char* isp;
    };
    // Both outlive the loop. The China Unicom account comes last, so the recharge below works on
    // its screen and its list.
    std::shared_ptr<KQChongzhiController> screen;
    KQflowStockList shown;
    for (const Own& own : { Own { kPhone, kPassword, "1" }, Own { kTelecomPhone, kTelecomPassword, "2" },
                            Own { kUnicomPhone, kUnicomPassword, "3" } }) {
        SCOPED_TRACE(own.phone);
        // The previous account's screen is taken off before the next login, so it does not react
        // to the new account's answers.
        if (screen) {
            stack->popViewController(false);
            driver.settle();
        }
        ASSERT_NO_FATAL_FAILURE(login(own.phone, own.password));
        screen = openLoaded<KQChongzhiController>();
        EXPECT_EQ(driver.topControllerTitle(), "直充流量");
        shown = screen->MidView()->sortedFlows();
        // At least two cards are needed for the order check to compare anything.
        ASSERT_GE(shown.size(), 2u);
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i]->isp, own.isp) << "only the own carrier's packages";
            if (i > 0) {
                // Volumes are compared as numbers; as text, 1024 would come before 300.
                EXPECT_LE(wallet::integerValue(shown[i - 1]->volume), wallet::integerValue(shown[i]->volume));
            }
        }
    }
    const std::string first = shown.front()->code;

    // "取消" sends nothing.
    ASSERT_TRUE(tapCard(first));
    EXPECT_EQ(alertMessage(), "您确定要充值到13012345678吗？");
    ASSERT_TRUE(driver.pressAlertButton("取消"));
    waitIdle();
    // Counted after waiting, so a request on its way would have been noticed.
    EXPECT_EQ(server->count("200011"), 0u);

    // Created after the cancelled attempt, so it hears the confirmed recharge alone.
    Listener heard({ "notification_flow_changed", "chongzhiSuccess" });
    ASSERT_TRUE(tapCard(first));
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    ASSERT_TRUE(waitFor([&] { return heard.count("chongzhiSuccess") == 1; }));
    EXPECT_EQ(lastRequest("200011")["flowId"], first);
    auto left = codes(screen->MidView()->sortedFlows());
    // The removal follows from the success itself, before the list is asked for again by this
    // test.
    EXPECT_EQ(std::count(left.begin(), left.end(), first), 0) << "the card is gone at once";
    EXPECT_EQ(left.size(), shown.size() - 1);
    EXPECT_EQ(heard.count("notification_flow_changed"), 1u);

    const std::string toast = "充值已提交，具体以运营商到账短信为主。";
    // Looks at 0.4 s and again at 0.6 s after the success: the message must be absent the first
    // time and present the second.
    driver.advance(0.4);
    EXPECT_FALSE(toastShown(toast));
    driver.advance(0.2);
    EXPECT_TRUE(toastShown(toast));

    waitIdle();
    EXPECT_GE(server->count("200081"), 1u) << "the balance is asked again";
    // Asks the server for its own list, since the screen's list alone does not show that the
    // package was really used.
    auto held = codes(serverPackages());
    EXPECT_EQ(std::count(held.begin(), held.end(), first), 0) << "the server recharged it";
}

TEST_F(RechargeExchangeTest, AnActionSentElsewhereChangesNothingHere) {
    // The red-envelope page recharges or exchanges one of the same packages on its own,
    // also one that this screen confirmed while offline (that request never went out).
    struct Case {
        const char* name;
        // When set, the same package is first confirmed on the screen without a network, which
        // must not leave it marked as sent.
        bool confirmedOffline;
        // Returns the common base class, so one loop can handle the recharge and the exchange
        // screen.
        std::function<std::shared_ptr<KQStockListController>()> open;
        std::function<void(const std::string&)> sendElsewhere;
        // The success notification comes from the server interface whoever sent the request;
        // ownEvent is the one the screen posts for its own actions, and it must stay silent here.
        const char* success;
        const char* ownEvent;
        const char* toast;
    };
    const Case cases[] = {
        { "recharge", false, [&] { return openLoaded<KQChongzhiController>(); },
          [](const std::string& code) { KQServerInterface::reChangeFlow(code); }, "notification_login_success_300040",
          "chongzhiSuccess", "充值已提交，具体以运营商到账短信为主。" },
        { "recharge confirmed offline", true, [&] { return openLoaded<KQChongzhiController>(); },
          [](const std::string& code) { KQServerInterface::reChangeFlow(code); }, "notification_login_success_300040",
          "chongzhiSuccess", "充值已提交，具体以运营商到账短信为主。" },
        { "exchange confirmed offline", true, [&] { return openLoaded<KQDuihuanController>(); },
          [](const std::string& code) { KQServerInterface::flowToLBin(code); }, "notification_login_success_300140",
          "DuihuanSuccess", "流量兑换岚币成功。" },
    };
    ASSERT_NO_FATAL_FAILURE(login(kUnicomPhone, kUnicomPassword));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = c.open();
        // The list is found by its view type, which keeps the loop free of anything particular to
        // one screen.
        auto list =
            driver.findAll([](const ui::View& view) { return dynamic_cast<const KQChongzAndDuihView*>(&view); });
        ASSERT_EQ(list.size(), 1u);
        auto& shown = static_cast<KQChongzAndDuihView&>(*list.front());
        const auto before = codes(shown.sortedFlows());
        ASSERT_FALSE(before.empty());
        if (c.confirmedOffline) {
            session->setOperatorType(-1);
            ASSERT_TRUE(tapCard(before.back()));
            ASSERT_TRUE(driver.pressAlertButton("确定"));
            EXPECT_EQ(alertMessage(), "您好像没有网络哦，请检查网络设置。");
            // This press closes the network message; the one before it confirmed the action.
            ASSERT_TRUE(driver.pressAlertButton("确定"));
            EXPECT_TRUE(screen->sentCodes().empty()) << "nothing went out";
            // The network has to be back before the next request, or that one would not go out
            // either.
            session->setOperatorType(0);
        }
        // Starts listening after the offline attempt and before the request from elsewhere.
        Listener heard({ c.success, c.ownEvent, "notification_flow_changed" });
        c.sendElsewhere(before.back());
        ASSERT_TRUE(waitFor([&] { return heard.count(c.success) == 1; }));
        // One second is longer than the delay of the screen's own message, so a late reaction
        // would have happened by now.
        driver.advance(1);
        EXPECT_EQ(codes(shown.sortedFlows()), before) << "no removal";
        EXPECT_EQ(heard.count(c.ownEvent), 0u);
        EXPECT_EQ(heard.count("notification_flow_changed"), 0u);
        EXPECT_FALSE(toastShown(c.toast)) << "no toast of this screen";
        stack->popViewController(false);
        driver.settle();
    }
}

TEST_F(RechargeExchangeTest, ARefusedRechargeKeepsThePackage) {
    ASSERT_NO_FATAL_FAILURE(login(kUnicomPhone, kUnicomPassword));
    auto screen = openLoaded<KQChongzhiController>();
    const auto before = codes(screen->MidView()->sortedFlows());
    ASSERT_FALSE(before.empty());
    // The request bypasses the screen, so its card stays although the server has used the package.
    // The tap that follows therefore sends a code the server refuses.
    KQServerInterface::reChangeFlow(before.front()); // used up elsewhere first
    waitIdle();

    ASSERT_TRUE(tapCard(before.front()));
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    waitIdle();
    driver.settle();
    auto alert = driver.currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "提示信息");
    EXPECT_EQ(alert->message, "该流量包不存在或已被使用。");
    // A refusal removes nothing, not even the card whose package is gone on the server.
    EXPECT_EQ(codes(screen->MidView()->sortedFlows()), before);
}

TEST_F(RechargeExchangeTest, ExchangeShowsTheDiscountedPriceAndCreditsTheServer) {
    // At a discount of 85, a list price of 5 becomes 5 × 0.85 = 4.25 coins, the text searched for
    // below and the amount credited at the end.
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword)); // discount 85
    const double balance = serverBalance();
    auto screen = openLoaded<KQDuihuanController>();
    EXPECT_EQ(driver.topControllerTitle(), "兑成岚币");
    const auto& shown = screen->MidView()->sortedFlows();
    std::set<std::string> carriers;
    for (const auto& package : shown) {
        // A set keeps one entry per carrier, so its size is the number of different carriers
        // listed.
        carriers.insert(package->isp);
    }
    EXPECT_GE(carriers.size(), 2u) << "every carrier";

    auto cell = std::dynamic_pointer_cast<KQchongAndDuiCell>(driver.findCellByText("4.25岚币"));
    ASSERT_TRUE(cell);
    // The package keeps its full price; the discount appears in the text on the card.
    ASSERT_EQ(cell->currentModel()->lbPrice, "5");
    const std::string code = cell->currentModel()->code;
    EXPECT_EQ(cell->CurentButton()->currentTitle(), "立即兑换");
    ASSERT_TRUE(tapCard(code));
    EXPECT_EQ(alertMessage(), "您确定要兑换为岚币吗？");
    Listener heard({ "DuihuanSuccess" });
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    ASSERT_TRUE(waitFor([&] { return heard.count("DuihuanSuccess") == 1; }));
    EXPECT_EQ(lastRequest("200071")["flowId"], code);
    driver.advance(0.6);
    EXPECT_TRUE(toastShown("流量兑换岚币成功。"));
    // Reads the balance from the server again, so the credit is checked there and not on the
    // screen.
    EXPECT_NEAR(serverBalance(), balance + 4.25, 1e-6);
}

TEST_F(RechargeExchangeTest, OfflineTheCacheShowsAtMostTenCards) {
    ASSERT_NO_FATAL_FAILURE(login(kTelecomPhone, kTelecomPassword));
    // More than ten packages are needed, or the limit on cached cards could not be seen.
    ASSERT_GT(serverPackages().size(), 10u); // the answer fills the cache

    // No network: the cache at once, nothing sent.
    session->setOperatorType(-1);
    const size_t sent = server->count("200091");
    auto offline = open<KQDuihuanController>();
    EXPECT_EQ(offline->MidView()->sortedFlows().size(), 10u);
    // Offline there is nothing to wait for, so no loading box is created.
    EXPECT_FALSE(offline->proView());
    waitIdle();
    EXPECT_EQ(server->count("200091"), sent);
    stack->popViewController(false);

    // A network that does not answer: the loading box, then the cache after 3 s.
    session->setOperatorType(0);
    // The network counts as present but the server gives no answer, which is the case that needs
    // the three-second limit.
    server->stop();
    auto slow = open<KQDuihuanController>();
    ASSERT_TRUE(slow->proView());
    EXPECT_TRUE(slow->proView()->superview());
    // Until the limit passes the cache is held back, and the loading box is all the user sees.
    EXPECT_TRUE(slow->MidView()->sortedFlows().empty());
    waitIdle();
    driver.advance(3);
    EXPECT_FALSE(slow->proView()->superview());
    EXPECT_EQ(slow->MidView()->sortedFlows().size(), 10u);
}

TEST_F(RechargeExchangeTest, EachAnswerReplacesTheListAndAnEmptyOneShowsThePicture) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openLoaded<KQDuihuanController>();
    const size_t count = screen->MidView()->sortedFlows().size();
    ASSERT_GT(count, 0u);
    // The screen hears this answer too, though the request came from the test. An equal count
    // shows that it replaced its cards and did not add to them.
    serverPackages(); // a second answer while the screen lives
    EXPECT_EQ(screen->MidView()->sortedFlows().size(), count) << "no package listed twice";
    EXPECT_TRUE(screen->MidView()->imageViewBack()->isHidden());

    // The same notification as a real package list, posted with an empty array.
    fnd::NotificationCenter::defaultCenter().post("notification_login_success_block_300220", nlohmann::json::array());
    EXPECT_TRUE(screen->MidView()->sortedFlows().empty());
    EXPECT_FALSE(screen->MidView()->imageViewBack()->isHidden());
    // The picture and the table change places: with no packages the table is hidden, not left on
    // screen empty.
    EXPECT_TRUE(screen->MidView()->tableView()->isHidden());
}

} // namespace
} // namespace fwtest
