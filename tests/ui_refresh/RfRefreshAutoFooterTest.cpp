/*
 * Checks the footer that loads more content by itself: how it claims room below the content, what
 * starts a load and when the owner's block runs. Most cases put a recording footer under content
 * of a chosen height with attach(), then scroll, drag, tap or call beginRefreshing(), and read the
 * state, inset or callback count. The state changes at once while the block follows half a second
 * later, so tests of the block advance the virtual clock. Loops over cases detach the footer after
 * a pass, so its inset and state do not reach the next one.
 */
#include "tests/ui_refresh/RefreshFixture.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

using namespace ui;
using namespace refreshtest;

namespace {

class RfRefreshAutoFooterTest : public RefreshFixture {
protected:
    // The fixture's attachFooter() also wires the footer's block to the callbacks counter and
    // settles the driver before returning.
    std::shared_ptr<Logged<RfRefreshAutoNormalFooter>> attach(double contentHeight) {
        return attachFooter<RfRefreshAutoNormalFooter>(contentHeight);
    }
};

TEST_F(RfRefreshAutoFooterTest, TheFooterTakesItsHeightOfTheBottomInset) {
    auto footer = attach(800);
    EXPECT_EQ(scroll->contentInset().bottom, 44);
    EXPECT_EQ(footer->frame().y(), 800);
    footer->removeFromSuperview();
    EXPECT_EQ(scroll->contentInset().bottom, 0);

    auto hidden = RfRefreshAutoNormalFooter::make();
    // Hidden before it is attached, so it is placed at 800 like a visible footer but adds no
    // inset.
    hidden->setHidden(true);
    setRf_footer(*scroll, hidden);
    EXPECT_EQ(scroll->contentInset().bottom, 0);
    EXPECT_EQ(hidden->frame().y(), 800);
    hidden->setHidden(false);
    EXPECT_EQ(scroll->contentInset().bottom, 44);
    // A repeated call must not add another 44 and make 88: the inset follows a change of
    // visibility, not the call.
    hidden->setHidden(false);
    EXPECT_EQ(scroll->contentInset().bottom, 44);
}

TEST_F(RfRefreshAutoFooterTest, ScrollingDownAcrossTheTriggerLineStartsALoad) {
    // Content 800 in 500 points, bottom inset 44 (the footer's): the end is offset 344.
    struct Case {
        double percent;
        double from, to;
        bool loads;
    };
    // The trigger line is offset 300 + 44 * percent: 344 for 1.0 and 300 for 0.0. So 343.5 stops
    // just short of it, and 320 to 310 loads nothing although both offsets lie past 300.
    const Case cases[] = {
        { 1.0, 343, 344, true }, // the footer fully in view
        { 1.0, 300, 343.5, false },
        { 0.0, 299, 300, true },  // its top edge in view
        { 0.0, 320, 310, false }, // upwards across the line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "percent " << c.percent << " from " << c.from << " to " << c.to);
        // Set before the footer is attached, so that the move to c.to is the one that decides.
        scroll->setContentOffset({ 0, c.from });
        auto footer = attach(800);
        footer->setTriggerAutomaticallyRefreshPercent(c.percent);
        scroll->setContentOffset({ 0, c.to });
        EXPECT_EQ(footer->state(), c.loads ? RfRefreshStateRefreshing : RfRefreshStateIdle);
        setRf_footer(*scroll, nullptr);
    }
}

TEST_F(RfRefreshAutoFooterTest, ADragThatEndsAtTheEndStartsALoad) {
    // Content 200 in 500 points: scrolling never loads, letting go after an upward drag does.
    struct Case {
        const char* name;
        double drag; // upwards
        bool automaticallyRefresh;
        bool loads;
    };
    // Content and footer take 244 of the 500 visible points, so there is no end to scroll to and
    // the release decides. The finger goes from 300 to 280 for "up" and to 360 for "down". The
    // second row shows that automaticallyRefresh does not govern loading on release.
    const Case cases[] = {
        { "up", 20, true, true },
        { "up, automatic refresh off", 20, false, true },
        { "down", -60, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto footer = attach(200);
        footer->setAutomaticallyRefresh(c.automaticallyRefresh);
        dragY(300, 300 - c.drag);
        EXPECT_EQ(footer->state(), c.loads ? RfRefreshStateRefreshing : RfRefreshStateIdle);
        // Leftover motion would otherwise run into the next case.
        rest();
        setRf_footer(*scroll, nullptr);
        scroll->setContentOffset({ 0, 0 });
    }
    // Nor does scrolling alone on short content.
    auto footer = attach(200);
    scroll->setContentOffset({ 0, 10 });
    EXPECT_EQ(footer->state(), RfRefreshStateIdle);
}

TEST_F(RfRefreshAutoFooterTest, ATapOnTheTitleLoadsWhenIdle) {
    // With 300 points of content the footer spans 300 to 344, inside the visible 500, so the tap
    // can reach its title.
    auto footer = attach(300);
    EXPECT_EQ(footer->stateLabel()->text(), "点击或上拉加载更多");
    ASSERT_TRUE(driver.tap(*footer->stateLabel())) << driver.lastError();
    EXPECT_EQ(footer->state(), RfRefreshStateRefreshing);
    EXPECT_EQ(footer->stateLabel()->text(), "正在加载更多的数据...");
    EXPECT_TRUE(footer->loadingView()->isAnimating());

    footer->endRefreshingWithNoMoreData();
    EXPECT_EQ(footer->stateLabel()->text(), "已经全部加载完毕");
    // The tap itself is delivered; the state is what keeps it from starting a load.
    ASSERT_TRUE(driver.tap(*footer->stateLabel()));
    EXPECT_EQ(footer->state(), RfRefreshStateNoMoreData);
}

TEST_F(RfRefreshAutoFooterTest, TheOwnerHearsHalfASecondLaterUnlessTheLoadEnded) {
    auto footer = attach(800);
    footer->beginRefreshing();
    // 0.49 and then 0.51 seconds bracket the half-second delay.
    driver.advance(0.49);
    EXPECT_EQ(callbacks, 0);
    driver.advance(0.02);
    EXPECT_EQ(callbacks, 1);

    // Ended (or hidden) before the half second: the owner, done already, is not called.
    footer->endRefreshing();
    // This load ends at 0.2 seconds and the clock then runs to 1.2, so a call left pending would
    // have raised the count to 2.
    footer->beginRefreshing();
    driver.advance(0.2);
    footer->endRefreshing();
    driver.advance(1);
    EXPECT_EQ(callbacks, 1);

    footer->beginRefreshing();
    // Hiding during a load ends it: the state goes idle, the inset is given back and the pending
    // call is dropped.
    footer->setHidden(true);
    EXPECT_EQ(footer->state(), RfRefreshStateIdle);
    EXPECT_EQ(scroll->contentInset().bottom, 0);
    driver.advance(1);
    EXPECT_EQ(callbacks, 1);

    // A new load begun within the half second of an ended one is called once.
    footer->setHidden(false);
    // The first load's call would fall due at 0.5 seconds, when the second load, begun at 0.3, is
    // already refreshing. Checking the state alone would let both calls through and make 3, so
    // ending a load has to cancel its own call.
    footer->beginRefreshing();
    driver.advance(0.3);
    footer->endRefreshing();
    footer->beginRefreshing();
    driver.advance(1);
    EXPECT_EQ(callbacks, 2);
}

TEST_F(RfRefreshAutoFooterTest, TheOwnerHearsWhileTheFingerStillHoldsTheContent) {
    auto footer = attach(800);
    // Starts 44 points short of the end at 344, so the upward drag of 100 crosses the trigger line
    // and the one-second hold outlasts the delay.
    scroll->setContentOffset({ 0, 300 });
    bool trackingWhenCalled = false;
    // Replaces the counting block. Tracking is sampled inside it because drag() returns after the
    // finger has lifted; a delay that waited for tracking to end would leave the flag false.
    footer->setRefreshingBlock([&] { trackingWhenCalled = fnd::RunLoop::main().isTracking(); });
    // Scrolled to the end, then held for a second before the finger lifts.
    ASSERT_TRUE(driver.drag({ { 187, 400 }, { 187, 380 }, { 187, 300 } }, 0.2, 1.0));
    EXPECT_TRUE(trackingWhenCalled);
    EXPECT_FALSE(fnd::RunLoop::main().isTracking());
}

TEST_F(RfRefreshAutoFooterTest, HiddenTitleCentresTheIndicator) {
    auto footer = attach(800);
    footer->setRefreshingTitleHidden(true);
    footer->beginRefreshing();
    driver.settle();
    EXPECT_EQ(footer->stateLabel()->text(), "");
    // The middle of the footer: 375 / 2 and 44 / 2. With the title shown again, the indicator sits
    // 100 points further left, at 87.5.
    EXPECT_EQ(footer->loadingView()->center(), (Point { 187.5, 22 }));
    footer->setRefreshingTitleHidden(false);
    driver.settle();
    EXPECT_EQ(footer->stateLabel()->text(), "正在加载更多的数据...");
    EXPECT_EQ(footer->loadingView()->center(), (Point { 87.5, 22 }));
}

TEST_F(RfRefreshAutoFooterTest, GifFooterPlaysOnlyWhileRefreshing) {
    // This footer comes from its factory and is attached by hand, so the content size is set here
    // and the callbacks counter is not involved.
    scroll->setContentSize({ 375, 800 });
    auto footer = RfRefreshAutoGifFooter::make();
    setRf_footer(*scroll, footer);
    auto frame = Image::withColor(Color::black(), { 30, 30 });
    footer->setImages(RfRefreshAutoGifFooter::Images { frame }, RfRefreshStateRefreshing);
    footer->beginRefreshing();
    EXPECT_FALSE(footer->gifView()->isHidden());
    EXPECT_EQ(footer->gifView()->image(), frame);
    footer->endRefreshing();
    EXPECT_TRUE(footer->gifView()->isHidden());
}

} // namespace
