/*
 * Drives the package exchange, recharge and gift screens against a test server and compares what
 * they show with what the server received and still holds. A typical test logs in with a number of
 * one carrier, shows a screen, waits for its package list, taps a tab and a tile, and answers the
 * alert. It then waits for the request to finish and checks that the package has left the list.
 * Success messages come after a delay, so time has to be advanced before they are counted. The
 * last two tests check layout on several screen sizes.
 */
#include "tests/screens_unlinked/UnlinkedFixture.h"

#include "screens/unlinked/ExchangeList.h"
#include "screens/unlinked/KQExchangeNextViewController.h"
#include "screens/unlinked/KQExchangeTwoViewController.h"
#include "screens/unlinked/KQFlowStockNewController.h"
#include "screens/unlinked/KQFlowStockTwoView.h"
#include "screens/unlinked/KQFlowStockTwoViewController.h"
#include "screens/unlinked/KQNewExchangeViewController.h"
#include "screens/unlinked/KQflowExchangeNewController.h"
#include "screens/unlinked/KQflowToLbController.h"
#include "screens/unlinked/KQpopView.h"
#include "screens/unlinked/KQpresentTwoViewController.h"
#include "screens/unlinked/UnlinkedCommon.h"

#include "core/KQServerInterface.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

#include <algorithm>

namespace fwtest {
namespace {

class StockScreensTest : public UnlinkedFixture {
protected:
    // Puts each problem on its own line, so a failed comparison with the empty text prints them
    // all.
    static std::string joined(const std::vector<std::string>& problems) {
        std::string out;
        for (const auto& problem : problems) {
            out += problem + "\n";
        }
        return out;
    }

    // The message of the alert on screen, pressed away with the button of that index.
    std::string answerAlert(size_t button = 0) {
        // With no alert the result is a text that matches no expected message, so the comparison
        // fails and says why. The default button, index 0, confirms in the two-button alerts;
        // index 1 is 取消.
        auto alert = driver.currentAlert();
        if (!alert) {
            return "(no alert)";
        }
        driver.pressAlertButton(button);
        return alert->message;
    }

    bool tapLabel(const std::string& label) {
        // Finds the view by its label and not by its drawn text, as tapText does. It returns false
        // when there is no such view, so it can be used in an ASSERT.
        auto view = driver.findByLabel(label);
        return view && driver.tap(*view);
    }

    // Taps the "立即兑换" button inside the cell.
    bool tapExchangeIn(const ui::View& cell) {
        // The same button text occurs in several rows, so the search is limited to views inside
        // the given cell.
        auto button = driver.findAll(
            [&](const ui::View& view) { return view.visibleText() == "立即兑换" && view.isDescendantOf(&cell); });
        return !button.empty() && driver.tap(*button.front());
    }

    // Keeps the order of the list, so front() is the code of the package in the first row.
    static std::vector<std::string> codes(const KQflowStockList& list) {
        std::vector<std::string> out;
        for (const auto& package : list) {
            out.push_back(package->code);
        }
        return out;
    }
};

TEST_F(StockScreensTest, TwoStepExchangeRemovesTheExchangedPackageWhenTheConfirmationReturns) {
    login(kUnicomPhone, kUnicomPassword);
    // The arguments are the carrier and the size in megabytes. The package is read before the
    // exchange because its code is needed later, when the server no longer holds it.
    auto item = package("3", "2048");
    ASSERT_FALSE(item.is_null());
    double before = unlinked::floatValue(balance());
    auto screen = std::make_shared<KQExchangeTwoViewController>();
    show(screen);
    waitShown();
    EXPECT_TRUE(stack->isNavigationBarHidden());

    // The button is tried by label first and by text second; the text is tried only if the label
    // finds nothing.
    ASSERT_TRUE(tapLabel("立即兑换") || tapText("立即兑换"));
    EXPECT_EQ(answerAlert(), "请选择一个流量包");
    ASSERT_TRUE(tapLabel("兑联通流量"));
    ASSERT_TRUE(tapText("2G"));
    ASSERT_TRUE(tapText("立即兑换"));
    advance(1);
    auto* next = dynamic_cast<KQExchangeNextViewController*>(stack->topViewController());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->flowNum(), item["code"]);
    // The confirmation page shows the full price of 60 and the amount paid out, 54.00, which is
    // 90% of it. The balance check further down expects the same 54.
    EXPECT_TRUE(shows("2048M流量包=60岚币"));
    EXPECT_TRUE(shows("54.00个"));

    ASSERT_TRUE(tapText("兑换"));
    // The server's answer must arrive before the page goes back, and the extra second lets that
    // transition end before the top screen is read.
    waitIdle();
    advance(1);
    EXPECT_EQ(stack->topViewController(), screen.get());
    EXPECT_EQ(lastRequest("200071").value("flowId", ""), item["code"]);
    auto left = codes(screen->lists().UnicornArray);
    // The code must be gone from the screen's own list, and the grid must hold the same number of
    // packages as that list.
    EXPECT_EQ(std::count(left.begin(), left.end(), item["code"]), 0);
    EXPECT_EQ(left.size(), screen->flowStockTwoView()->arrFlow().size()) << "the grid shows the 联通 list";
    EXPECT_DOUBLE_EQ(unlinked::floatValue(balance()), before + 54);
    ASSERT_TRUE(tapText("立即兑换"));
    EXPECT_EQ(answerAlert(), "请选择一个流量包") << "the choice went with the package";
    stack->popViewController(false);
    EXPECT_FALSE(stack->isNavigationBarHidden()) << "the bar comes back when the page leaves";
}

TEST_F(StockScreensTest, OlderExchangePageAmountsConfirmationAndEmptyTab) {
    login(kTelecomPhone, kTelecomPassword);
    auto screen = std::make_shared<KQflowExchangeNewController>();
    show(screen);
    waitShown();
    EXPECT_TRUE(shows("折扣:80%"));

    ASSERT_TRUE(tapText("50M")); // the China Mobile package of 3 岚币
    EXPECT_EQ(screen->NumOfFlow()->text(), "-50M");
    // The price of 3 at a rate of 80% gives 3 × 0.8 = 2.40. The sum label shows the same amount
    // without the plus sign.
    EXPECT_EQ(screen->NumofLB()->text(), "+2.40个");
    EXPECT_EQ(screen->sumLabel()->text(), "2.40岚币");
    ASSERT_TRUE(tapText("立即兑换"));
    EXPECT_EQ(answerAlert(1), "您确定要兑换吗?");
    waitIdle();
    EXPECT_EQ(server->count("200071"), 0u) << "取消 sends nothing";

    ASSERT_TRUE(tapText("联通"));
    // Changing the tab drops the choice made on the last one, so the amount is blank. This tab has
    // no packages, which gives a different message from having chosen nothing.
    EXPECT_EQ(screen->NumofLB()->text(), "");
    ASSERT_TRUE(tapText("立即兑换"));
    EXPECT_EQ(answerAlert(), "目前没有可选流量包，去别处看看吧!");

    ASSERT_TRUE(tapText("电信"));
    auto item = package("2", "500");
    ASSERT_TRUE(tapText("500M"));
    // The same 80% rate applies on this tab, so 14.40 stands for a price of 18.
    EXPECT_EQ(screen->NumofLB()->text(), "+14.40个");
    ASSERT_TRUE(tapText("立即兑换"));
    EXPECT_EQ(answerAlert(0), "您确定要兑换吗?");
    waitIdle();
    EXPECT_EQ(lastRequest("200071").value("flowId", ""), item["code"]);
    EXPECT_FALSE(shows("500M"));
    EXPECT_EQ(screen->chosenCode(), "");
    // The success message is not up as soon as the request ends. Without this wait the count would
    // still be zero.
    advance(0.6);
    EXPECT_EQ(countShown("流量兑换岚币成功"), 1u);

    // The rule panel opens from the tip and closes from its button.
    ASSERT_TRUE(tapLabel("兑换说明"));
    advance(0.6);
    // The closed panel is parked one screen height down and slides to y 0 when opened, so its
    // frame tells which state it is in.
    EXPECT_EQ(screen->popView()->frame().y(), 0);
    ASSERT_TRUE(tapText("取消"));
    advance(0.6);
    EXPECT_EQ(screen->popView()->frame().y(), unlinked::screenHeight());
}

TEST_F(StockScreensTest, AnExchangeOnOnePageOfThePagedScreenChangesOnlyThatPage) {
    login();
    auto list = std::make_shared<KQNewExchangeViewController>();
    show(list);
    waitShown();
    // A snapshot of the first screen's list, compared at the end of the 联通 exchange to show that
    // the screen underneath was left alone.
    auto listed = codes(list->list()->dataArray());
    ASSERT_FALSE(listed.empty());

    ASSERT_TRUE(tapLabel("记录"));
    advance(1);
    auto* paged = dynamic_cast<KQflowToLbController*>(stack->topViewController());
    ASSERT_TRUE(paged);
    // The first page has finished loading by now, so a page that still has not fetched is really
    // waiting for its tab.
    waitIdle();
    EXPECT_FALSE(paged->liantongVC()->list()->hasFetched()) << "the 联通 page fetches when first shown";
    ASSERT_TRUE(tapText("联通"));
    // A page's offset is its index times the screen width: 0 for 移动, one width for 联通 and two for
    // 电信. The marker behind the tabs follows the same rule with the button width.
    EXPECT_EQ(paged->mainscrollView()->contentOffset().x, unlinked::screenWidth());
    waitIdle();
    advance(0.6);
    EXPECT_EQ(paged->backButView()->frame().x(), paged->butWidth());
    auto unicom = paged->liantongVC()->list();
    auto unicomBefore = codes(unicom->dataArray());
    ASSERT_FALSE(unicomBefore.empty());
    // The 移动 list is copied after the tab change and before the exchange, so a later difference
    // could come only from the exchange.
    auto mobileBefore = codes(paged->yidongVC()->list()->dataArray());

    auto cell = unicom->tableView()->cellForRowAtIndexPath({ 0, 0 });
    ASSERT_TRUE(cell);
    ASSERT_TRUE(tapExchangeIn(*cell));
    EXPECT_EQ(answerAlert(0), "您确定要兑换吗?");
    waitIdle();
    advance(0.6);
    auto unicomAfter = codes(unicom->dataArray());
    // Adding one to the new size avoids subtracting from an unsigned count.
    EXPECT_EQ(unicomAfter.size() + 1, unicomBefore.size());
    EXPECT_EQ(countShown("流量兑换岚币成功"), 1u) << "one toast, from the page that exchanged";
    EXPECT_EQ(codes(paged->yidongVC()->list()->dataArray()), mobileBefore);
    EXPECT_EQ(codes(list->list()->dataArray()), listed) << "the list screen below is unchanged";

    // The 电信 page joins when its tab is tapped, fetches and lists China Telecom packages;
    // a tap in it leaves the page where it is, and its button exchanges its own package.
    EXPECT_FALSE(paged->dianxinVC()->list()->hasFetched());
    ASSERT_TRUE(tapText("电信"));
    EXPECT_EQ(paged->mainscrollView()->contentOffset().x, 2 * unlinked::screenWidth());
    waitIdle();
    advance(0.6);
    EXPECT_EQ(paged->backButView()->frame().x(), 2 * paged->butWidth());
    EXPECT_EQ(paged->dianxinVC()->view()->superview(), paged->mainscrollView().get());
    auto telecom = paged->dianxinVC()->list();
    EXPECT_TRUE(telecom->hasFetched());
    auto telecomBefore = codes(telecom->dataArray());
    ASSERT_FALSE(telecomBefore.empty());
    for (const auto& package : telecom->dataArray()) {
        EXPECT_EQ(package->isp, "2");
    }
    // The variable now points at the first row of the 电信 table. The 联通 cell it held before must
    // not be used for the taps that follow.
    cell = telecom->tableView()->cellForRowAtIndexPath({ 0, 0 });
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.tap(*cell));
    advance(0.6);
    EXPECT_EQ(paged->mainscrollView()->contentOffset().x, 2 * unlinked::screenWidth()) << "the tap keeps the page";
    ASSERT_TRUE(tapExchangeIn(*cell));
    EXPECT_EQ(answerAlert(0), "您确定要兑换吗?");
    waitIdle();
    advance(0.6);
    // The tapped button sits in row 0, so the code sent must be the first one in the list copied
    // before the exchange.
    EXPECT_EQ(lastRequest("200071").value("flowId", ""), telecomBefore.front());
    EXPECT_EQ(codes(telecom->dataArray()).size() + 1, telecomBefore.size());
}

TEST_F(StockScreensTest, ExchangeListShowsOddPackagesWithoutFailing) {
    login();
    // A package of carrier "5", one with a short receive time and no sender, one without a size.
    server->injectOnce("200091",
                       RoadServer::sealedReply({ { "code", "200090" },
                                                 { "mc", "DELIVRD" },
                                                 { "ms", "" },
                                                 { "hb",
                                                   { { { "code", "x5" }, { "isp", "5" }, { "volume", "100" } },
                                                     { { "code", "x1" },
                                                       { "isp", "1" },
                                                       { "volume", "300" },
                                                       { "lbPrice", "10" },
                                                       { "createTime", "2016" } } } } }));
    auto screen = std::make_shared<KQNewExchangeViewController>();
    show(screen);
    waitShown();
    // The package of carrier "5" is left out of the list, while the incomplete "x1" is kept. Its
    // short time is shown as it came and its missing sender is replaced by a default name.
    EXPECT_EQ(codes(screen->list()->dataArray()), (std::vector<std::string> { "x1" }));
    EXPECT_TRUE(shows("领取时间:2016"));
    EXPECT_TRUE(shows("来自岚枢科技"));
    EXPECT_TRUE(screen->list()->imageViewBack()->isHidden());
}

TEST_F(StockScreensTest, TabbedRechargeRefusesAnotherCarriersTab) {
    login(); // a China Mobile number
    auto screen = std::make_shared<KQFlowStockTwoViewController>();
    show(screen);
    waitShown();
    ASSERT_TRUE(tapLabel("充联通流量"));
    ASSERT_TRUE(tapText("立即充值"));
    // The carrier is compared before the choice is looked at. Nothing has been chosen on either
    // tab, yet the two tabs give different messages.
    EXPECT_EQ(answerAlert(), "不同的服务运营商不能充值") << "also with nothing chosen";
    ASSERT_TRUE(tapLabel("充移动流量"));
    ASSERT_TRUE(tapText("立即充值"));
    EXPECT_EQ(answerAlert(), "请选择一个流量包");

    auto item = package("1", "1024");
    // The tile for 1024 megabytes is labelled in gigabytes, so the text to tap differs from the
    // size used to look up the package.
    ASSERT_TRUE(tapText("1G"));
    EXPECT_EQ(screen->priceNum()->text(), "35岚币");
    ASSERT_TRUE(tapText("立即充值"));
    EXPECT_EQ(answerAlert(0), "你确定要充值吗？");
    // The tab changes while the recharge is under way: the package still leaves its own list.
    ASSERT_TRUE(tapLabel("充电信流量"));
    waitIdle();
    EXPECT_EQ(lastRequest("200011").value("flowId", ""), item["code"]);
    for (const auto& code : codes(screen->lists().MobileArray)) {
        EXPECT_NE(code, item["code"]);
    }
}

TEST_F(StockScreensTest, DirectRechargeOpensOnTheLoginCarrierAndRecharges) {
    login(kUnicomPhone, kUnicomPassword);
    auto screen = std::make_shared<KQFlowStockNewController>();
    show(screen);
    waitShown();
    // The tabs are ordered 移动, 联通, 电信, so index 1 matches the carrier of the number used to log
    // in.
    EXPECT_EQ(screen->shownIndex(), 1);
    EXPECT_TRUE(shows("2G"));

    ASSERT_TRUE(tapText("移动"));
    EXPECT_EQ(answerAlert(), "当前账号绑定的是联通号码,\n请选择联通流量包!");
    // A tab of another carrier turns the button off. Returning to the login carrier must turn it
    // on again, or no recharge could be started.
    EXPECT_FALSE(screen->bottomButton()->isEnabled());
    ASSERT_TRUE(tapText("联通"));
    EXPECT_TRUE(screen->bottomButton()->isEnabled());

    auto item = package("3", "2048");
    ASSERT_TRUE(tapText("2G"));
    EXPECT_EQ(screen->sumLabel()->text(), "2048M");
    // A second answer while the screen is open shows no package twice.
    KQServerInterface::getSurplusList();
    waitIdle();
    size_t unicomHeld = 0;
    for (const auto& held : packages()) {
        // The comparison counts as 1 or 0, so the sum is the number of 联通 packages on the server.
        unicomHeld += held.value("isp", "") == "3";
    }
    EXPECT_EQ(screen->flowStockTwoView()->arrFlow().size(), unicomHeld);

    ASSERT_TRUE(tapText("2G"));
    ASSERT_TRUE(tapText("立即充值"));
    EXPECT_EQ(answerAlert(0), "您确定要充值吗？");
    waitIdle();
    EXPECT_EQ(lastRequest("200011").value("flowId", ""), item["code"]);
    EXPECT_TRUE(package("3", "2048").is_null()) << "the server recharged it";
    for (const auto& shown : codes(screen->flowStockTwoView()->arrFlow())) {
        EXPECT_NE(shown, item["code"]);
    }
    EXPECT_EQ(screen->sumLabel()->text(), "");
    advance(0.3);
    // The message must still be absent 0.3 seconds after the request ended and be there after 0.6,
    // which pins the delay between those two points.
    EXPECT_EQ(countShown("流量充值成功"), 0u);
    advance(0.3);
    EXPECT_EQ(countShown("流量充值成功"), 1u);
}

TEST_F(StockScreensTest, EveryScreenFitsEachListedScreenSize) {
    login();
    for (ui::Size size : { ui::Size { 320, 480 }, ui::Size { 375, 667 }, ui::Size { 414, 736 } }) {
        // The size is set before the screens are created, because their layout depends on it. New
        // screens are made for each size and not reused.
        useScreen(size);
        std::vector<std::shared_ptr<ui::ViewController>> screens { std::make_shared<KQExchangeTwoViewController>(),
                                                                   std::make_shared<KQFlowStockTwoViewController>(),
                                                                   std::make_shared<KQflowExchangeNewController>(),
                                                                   std::make_shared<KQFlowStockNewController>(),
                                                                   std::make_shared<KQNewExchangeViewController>() };
        for (const auto& screen : screens) {
            show(screen);
            waitShown();
            for (const char* title : { "立即兑换", "立即充值" }) {
                // Below the screen too, until scrolled to.
                for (const auto& view : driver.findAll(
                         [&](const ui::View& v) {
                             // Limits the search to the screen under test, so a button with the
                             // same text elsewhere is not measured.
                             return v.visibleText() == title && v.isDescendantOf(screen->view().get());
                         },
                         ui::Driver::Search::Anywhere)) {
                    // A null target converts the frame out of its parent views, so the limits
                    // below apply to the position on the whole screen.
                    ui::Rect frame = view->convertRect(view->bounds(), nullptr);
                    EXPECT_GT(frame.height(), 0) << size.width << " " << screen->typeName();
                    // The smallest screen scrolls its page to 568 points.
                    double bottom = size.height == 480 ? 568 : size.height;
                    // One point of tolerance is allowed. On the 480-point screen the button may
                    // end at up to 569, on the 667-point one at up to 668.
                    EXPECT_LE(frame.y() + frame.height(), bottom + 1) << size.width << " " << screen->typeName();
                }
            }
            // Alerts are closed before the pop so that none remains over the next screen in the
            // loop.
            dismissAlerts();
            stack->popViewController(false);
            driver.settle();
        }
    }
}

// The three pages with carrier tabs show nothing wrong at rest; on the smallest screen a
// swipe up on the grid's empty part brings the button into reach, and what then scrolls
// under the status bar goes under a band behind it.
TEST_F(StockScreensTest, TheTabbedPagesScrollByASwipeOnTheirGridAndShowNothingWrong) {
    login();
    struct Page {
        // A function and not a finished page, so that the page is built after useScreen() has set
        // the size it is laid out for.
        std::function<std::shared_ptr<CarrierTabsPage>()> make;
        const char* button;
    };
    const Page pages[] = {
        { [] { return std::make_shared<KQExchangeTwoViewController>(); }, "立即兑换" },
        { [] { return std::make_shared<KQFlowStockTwoViewController>(); }, "立即充值" },
        { [] { return std::make_shared<KQpresentTwoViewController>(); }, "立即赠送" },
    };
    for (ui::Size size : { ui::Size { 320, 480 }, ui::Size { 414, 736 } }) {
        useScreen(size);
        for (const Page& page : pages) {
            auto screen = page.make();
            show(screen);
            waitShown();
            const std::string name = std::to_string(int(size.width)) + " " + page.button;
            EXPECT_EQ(joined(driver.layoutProblems()), "") << name;
            if (size.height == 480) {
                auto grid = screen->flowStockTwoView();
                const ui::Rect shown = grid->convertRect(grid->bounds(), nullptr);
                const ui::Point from { shown.center().x, shown.maxY() - 30 }; // below the tiles
                // The finger starts 30 points above the grid's lower edge and moves up 150 in all.
                // Starting at y 400, for example, it passes 360 and ends at 250. The start lies
                // below the tiles, so the swipe does not begin on a package.
                ASSERT_TRUE(driver.drag({ from, { from.x, from.y - 40 }, { from.x, from.y - 150 } }, 0.3, 0.2));
                advance(1);
                auto button = driver.findByText(page.button);
                ASSERT_TRUE(button) << name;
                // After the scroll the button's lower edge must be within the real height of 480,
                // a stricter limit than the 568 allowed at rest in the test before.
                EXPECT_LE(button->convertRect(button->bounds(), nullptr).maxY(), size.height) << name << ": in reach";
                EXPECT_EQ(joined(driver.layoutProblems()), "") << name << ", scrolled";
            }
            dismissAlerts();
            stack->popViewController(false);
            driver.settle();
        }
    }
}

} // namespace
} // namespace fwtest
