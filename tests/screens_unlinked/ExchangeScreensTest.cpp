/*
 * Checks the screens that exchange a flow package for coins, together with the layout of the two
 * confirmation pages. The tests hand a screen its package through setters before showing it, then
 * compare the labels with prices worked out from the discount. A press on the exchange button
 * sends request 200071, and its answer is followed through notifications, the navigation stack and
 * the account balance. The layout tests repeat the same steps over several screen sizes and pop
 * each screen before the next one.
 */
#include "tests/screens_unlinked/UnlinkedFixture.h"

#include "screens/unlinked/KQExchangeNextViewController.h"
#include "screens/unlinked/KQExchangeViewController.h"
#include "screens/unlinked/KQpresentNextViewController.h"
#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/ui/Button.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"

#include <atomic>
#include <thread>

namespace fwtest {
namespace {

class ExchangeScreensTest : public UnlinkedFixture {};

TEST_F(ExchangeScreensTest, ConfirmationSendsOneExchangeAndReturnsOnItsAnswer) {
    login(kUnicomPhone, kUnicomPassword);
    auto item = package("3", "2048");
    ASSERT_FALSE(item.is_null());
    // Read before the exchange, so the last check can compare the difference and does not depend
    // on the account's starting amount.
    double before = unlinked::floatValue(balance());

    auto screen = std::make_shared<KQExchangeNextViewController>();
    screen->setFlowNum(item["code"]);
    screen->setLiuliangNum("2048");
    screen->setFlowBalance(item["lbPrice"]);
    screen->setFlowYue("9999M");
    show(screen);
    EXPECT_TRUE(shows("2048M流量包=60岚币"));
    EXPECT_TRUE(shows("折扣:90%"));
    // The price after the discount: 60 coins at 90% are 60 x 0.9 = 54. The same 54 must be added
    // to the balance at the end.
    EXPECT_TRUE(shows("54.00个"));
    EXPECT_TRUE(shows("9999M"));

    // An exchange answer this screen did not ask for changes nothing here.
    {
        // This listener lives in its own block, so it is gone before the one for the real exchange
        // starts to listen.
        Listener heard({ "duihuanSuccess" });
        // Posts the success notification by hand while no exchange of this screen is under way.
        // The screen must neither report a success nor leave the stack.
        fnd::NotificationCenter::defaultCenter().post("notification_login_success_300140");
        EXPECT_EQ(heard.total(), 0u);
        EXPECT_EQ(stack->topViewController(), screen.get());
    }

    Listener heard({ "notification_flow_changed", "duihuanSuccess" });
    // The answer is held until both presses are in: a quick answer would end the screen
    // before the second press.
    std::atomic<bool> release { false };
    // The handler spins until the flag is set and refers to a local variable of the test. The flag
    // is therefore set before waitIdle, which could not finish while the answer is held. It is
    // atomic because the server and the test use it at the same time.
    server->holdOnce("200071", [&release] {
        while (!release.load()) {
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(tapText("兑换"));
    ASSERT_TRUE(tapText("兑换"));
    release = true;
    waitIdle();
    EXPECT_EQ(server->count("200071"), 1u) << "a second press while the first is under way sends nothing";
    EXPECT_EQ(lastRequest("200071").value("flowId", ""), item["code"]);
    // The order matters as well: the change of flow is announced before the exchange's own
    // success.
    EXPECT_EQ(heard.names(), (std::vector<std::string> { "notification_flow_changed", "duihuanSuccess" }));
    // The return to the previous screen runs on the clock, so the stack is looked at after a
    // second.
    advance(1);
    EXPECT_NE(stack->topViewController(), screen.get()) << "the screen returns after its success";
    EXPECT_DOUBLE_EQ(unlinked::floatValue(balance()), before + 54);
}

// Unlike the confirmation page, this screen is given no price. It finds the rate among the listed
// products by the package's size, which is why the labels are read after waitIdle.
TEST_F(ExchangeScreensTest, FirstExchangeScreenShowsTheRateOfTheProductOfItsSize) {
    login(kUnicomPhone, kUnicomPassword);
    auto item = package("3", "2048");
    auto screen = std::make_shared<KQExchangeViewController>();
    screen->setFlowId(item["code"]);
    screen->setFlowVolumn("2048");
    screen->setFlowRemain("2348M");
    show(screen);
    waitIdle();
    EXPECT_EQ(screen->labelExchangeRatio()->text(), "2048M流量包=55岚币");
    // The listed rate of 55 coins less the discount: 55 x 0.9 = 49.5, shown with one decimal.
    EXPECT_EQ(screen->fieldVeltharMoney()->text(), "49.5个");
    EXPECT_EQ(screen->labeldiscountRate()->text(), "折扣：90%");
    EXPECT_EQ(screen->labelVeltharMoneyRemain()->text(), "岚币余额：0");
    EXPECT_EQ(screen->labelFlowRemain()->text(), "流量余额：2348M");
    EXPECT_EQ(screen->fieldFlowPackage()->text(), "2048M");

    ASSERT_TRUE(driver.tap(*screen->buttonExchange())) << driver.lastError();
    waitIdle();
    EXPECT_EQ(lastRequest("200071").value("flowId", ""), item["code"]);

    // Products of the same size: the last one's price shows. Keys of either case match.
    screen->ProductlistDic(nlohmann::json::array({ { { "volume", "2048" }, { "tmprice", "40" } },
                                                   { { "VOLUME", "2048" }, { "TMPRICE", "50" } },
                                                   { { "volume", "1024" }, { "tmprice", "70" } } }));
    EXPECT_EQ(screen->labelExchangeRatio()->text(), "2048M流量包=50岚币");
    // Two entries have the size 2048, and the later one's 50 wins: 50 x 0.9 = 45.0. The entry
    // priced 70 comes later still but has size 1024, so it is passed over.
    EXPECT_EQ(screen->fieldVeltharMoney()->text(), "45.0个");
}

TEST_F(ExchangeScreensTest, FirstExchangeScreenWithoutIdOrDiscountSendsNothing) {
    login();
    // Saving nullopt leaves no stored discount. The screen then counts it as 0%, which also brings
    // the price to 0.0.
    KQDataStorage::saveInfo(std::nullopt, "discount");
    auto screen = std::make_shared<KQExchangeViewController>();
    screen->setFlowVolumn("500");
    show(screen);
    waitIdle();
    EXPECT_EQ(screen->labeldiscountRate()->text(), "折扣：0%");
    EXPECT_EQ(screen->fieldVeltharMoney()->text(), "0.0个");
    // No flow id was set on this screen, so the press must end without a request.
    ASSERT_TRUE(driver.tap(*screen->buttonExchange())) << driver.lastError();
    waitIdle();
    EXPECT_EQ(server->count("200071"), 0u);
}

TEST_F(ExchangeScreensTest, FirstExchangeScreenMovesUpForTheKeyboardOnlyOnTheSmallestScreen) {
    for (ui::Size size : { ui::Size { 320, 480 }, ui::Size { 375, 667 } }) {
        useScreen(size);
        auto screen = std::make_shared<KQExchangeViewController>();
        show(screen);
        double top = screen->viewTop()->frame().y();
        // A keyboard 216 points high at the foot of the screen. Its top edge is at 480 - 216 = 264
        // on the small screen and at 667 - 216 = 451 on the larger one.
        ui::Rect keyboard { 0, size.height - 216, size.width, 216 };
        fnd::UserInfo info { { ui::kKeyboardFrameEndKey, keyboard }, { ui::kKeyboardAnimationDurationKey, 0.25 } };
        // The notification is posted by hand with the frame and duration the screen reads, so no
        // field needs the focus.
        fnd::NotificationCenter::defaultCenter().post(ui::kKeyboardWillShowNotification, {}, info);
        advance(0.3);
        ui::Rect button = screen->buttonExchange()->frame();
        if (size.height == 480) {
            EXPECT_TRUE(screen->posAlreadyMove());
            // The foot of the button lands exactly on the keyboard's top edge, 264.
            EXPECT_DOUBLE_EQ(button.y() + button.height(), keyboard.y()) << "moved just enough";
        } else {
            EXPECT_FALSE(screen->posAlreadyMove());
            EXPECT_EQ(screen->viewTop()->frame().y(), top);
        }
        fnd::NotificationCenter::defaultCenter().post(ui::kKeyboardWillHideNotification, {}, info);
        // Hiding is announced twice on purpose. The second notification finds the view already
        // back and must not shift it down past its resting place.
        fnd::NotificationCenter::defaultCenter().post(ui::kKeyboardWillHideNotification, {}, info);
        advance(0.3);
        EXPECT_FALSE(screen->posAlreadyMove());
        EXPECT_EQ(screen->viewTop()->frame().y(), top);
        stack->popViewController(false);
        driver.settle();
    }
}

// The two confirmation pages scroll as far as the foot of their notes on every screen
// height: scrolled to the end, the customer-service line at the foot shows whole, and at
// rest the checks find nothing wrong (text no swipe brings into view is cut).
TEST_F(ExchangeScreensTest, ConfirmationPagesScrollToTheFootOfTheirNotesOnEveryScreen) {
    const std::string help = "如有疑惑，可直接咨询客服（关于沐栖）";
    for (ui::Size size :
         { ui::Size { 320, 480 }, ui::Size { 320, 568 }, ui::Size { 375, 667 }, ui::Size { 414, 736 } }) {
        useScreen(size);
        auto exchange = std::make_shared<KQExchangeNextViewController>();
        exchange->setFlowNum("10000076");
        exchange->setLiuliangNum("500");
        exchange->setFlowBalance("18");
        exchange->setFlowYue("1974M");
        auto gift = std::make_shared<KQpresentNextViewController>();
        gift->setCode("10000073");
        gift->setFlowNum("100");
        // Both pages go through the same steps as plain view controllers, one after the other, so
        // that just one of them is on the stack at a time.
        for (const std::shared_ptr<ui::ViewController>& page :
             { std::shared_ptr<ui::ViewController>(exchange), std::shared_ptr<ui::ViewController>(gift) }) {
            show(page);
            advance(0.5);
            const std::string name =
                std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)) + " " + page->title();
            // The problems are gathered into one string, so a failure prints them all together
            // with the screen size and page title.
            std::string problems;
            for (const auto& problem : driver.layoutProblems()) {
                problems += problem + "\n";
            }
            EXPECT_EQ(problems, "") << name;
            // The search covers text outside the visible area, and is limited to this page's views
            // so that the same line on another page is not counted.
            auto lines = driver.findAll(
                [&](const ui::View& v) { return v.visibleText() == help && v.isDescendantOf(page->view().get()); },
                ui::Driver::Search::Anywhere); // below the screen until scrolled to
            ASSERT_EQ(lines.size(), 1u) << name;
            ui::ScrollView* scroll = nullptr;
            // Climbs from the line through its parents and stops at the nearest scroll view, the
            // one whose offset moves the line.
            for (ui::View* v = lines[0]->superview(); v && !scroll; v = v->superview()) {
                scroll = dynamic_cast<ui::ScrollView*>(v);
            }
            ASSERT_TRUE(scroll) << name;
            scroll->setContentOffset(scroll->maximumContentOffset());
            driver.settle();
            // Converting to a null view gives window coordinates, which can be compared with the
            // screen height. The lower edge of the line must not lie below the screen.
            EXPECT_LE(lines[0]->convertRect(lines[0]->bounds(), nullptr).maxY(), size.height) << name;
            stack->popViewController(false);
            driver.settle();
        }
    }
}

} // namespace
} // namespace fwtest
