/*
 * Pulls footers up past the end of the content and checks when they load, how far they push the
 * bottom inset and how they close again. A test attaches a footer to the fixture's scroll view, or
 * to a table or collection view of its own, and starts a refresh by a drag or by beginRefreshing.
 * It then steps the time with driver.advance, so states, insets and texts are read at chosen
 * moments of an animation. The scroll view and the callbacks counter come from the fixture, so a
 * test that loops over cases has to put both back itself.
 */
#include "tests/ui_refresh/RefreshFixture.h"

#include "platform/ui/CollectionView.h"
#include "platform/ui/FlowLayout.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <cmath>
#include <numbers>

using namespace ui;
using namespace refreshtest;

namespace {

class RfRefreshBackFooterTest : public RefreshFixture {
protected:
    // Fixes the footer type for the fixture's attachFooter. The footer returned also records its
    // state changes in states, and its refreshes are counted in callbacks.
    std::shared_ptr<Logged<RfRefreshBackNormalFooter>> attach(double contentHeight) {
        return attachFooter<RfRefreshBackNormalFooter>(contentHeight);
    }
};

TEST_F(RfRefreshBackFooterTest, PullingUpPastTheFooterLoadsThenSpringsBack) {
    // The scroll view is 500 high. Beyond the content's end the content follows the finger
    // at half speed, so a drag of 2d points pulls it d points past the end.
    struct Case {
        const char* name;
        double content;
        double drag;
        // happenOffsetY is the offset at which the footer begins to show: content height less the
        // view's 500, but not below 0. Content of 800 gives 300, content of 200 gives 0.
        double footerY, happenOffsetY;
        bool loads;
        // Where the scroll view comes to rest after the drag. Without a load these are the values
        // from before the drag.
        double bottomInset, offset;
    };
    // The footer is 44 high and must be passed, not just reached: a drag of 88 pulls exactly 44
    // and does nothing, 89 pulls 44.5 and loads. Short content needs a larger inset to hold the
    // footer in view, because the inset starts at the content's end: 44 + (500 - 200) = 344, which
    // puts the resting offset at 200 + 344 - 500 = 44.
    const Case cases[] = {
        { "long, not far enough", 800, 88, 800, 300, false, 0, 300 },
        { "long", 800, 89, 800, 300, true, 44, 344 },
        { "short, not far enough", 200, 88, 500, 0, false, 0, 0 },
        { "short: the footer stands at the bottom edge", 200, 89, 500, 0, true, 344, 44 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto footer = attach(c.content);
        // Starts at the very end of the content, so the whole drag counts as pulling past it.
        scroll->setContentOffset({ 0, footer->happenOffsetY() });
        EXPECT_EQ(footer->frame().y(), c.footerY);
        EXPECT_EQ(footer->happenOffsetY(), c.happenOffsetY);
        EXPECT_EQ(footer->stateLabel()->text(), "上拉可以加载更多");

        dragY(400, 400 - c.drag);
        rest();
        driver.advance(0.25); // the inset's animation, then the callback
        EXPECT_EQ(scroll->contentInset().bottom, c.bottomInset);
        EXPECT_EQ(scroll->contentOffset().y, c.offset);
        if (c.loads) {
            EXPECT_EQ(footer->states, (std::vector { RfRefreshStatePulling, RfRefreshStateRefreshing }));
            EXPECT_EQ(footer->lastBottomDelta(), c.bottomInset);
            EXPECT_EQ(footer->stateLabel()->text(), "正在加载更多的数据...");
            EXPECT_EQ(callbacks, 1);
            footer->endRefreshing();
            driver.advance(0.4);
            rest();
            EXPECT_EQ(scroll->contentInset().bottom, 0);
            EXPECT_EQ(footer->stateLabel()->text(), "上拉可以加载更多");
        } else {
            EXPECT_TRUE(footer->states.empty());
            EXPECT_EQ(callbacks, 0);
        }
        // The counter and the scroll view outlive the case; without these two steps the next case
        // would start with this one's count and footer.
        callbacks = 0;
        setRf_footer(*scroll, nullptr);
    }
}

TEST_F(RfRefreshBackFooterTest, IgnoredInsetLowersTheFooter) {
    scroll->setContentSize({ 375, 800 });
    auto footer = RfRefreshBackNormalFooter::make();
    // The ignored inset is added to the content height: 800 + 20 = 820. It is set before attaching
    // and must still count when the content size changes later.
    footer->setIgnoredScrollViewContentInsetBottom(20);
    setRf_footer(*scroll, footer);
    EXPECT_EQ(footer->frame().y(), 820);
    scroll->setContentSize({ 375, 900 }); // follows the content
    EXPECT_EQ(footer->frame().y(), 920);
}

TEST_F(RfRefreshBackFooterTest, NoMoreDataStopsLoadingUntilReset) {
    auto footer = attach(800);
    footer->beginRefreshing();
    driver.advance(0.25);
    ASSERT_EQ(scroll->contentInset().bottom, 44);
    footer->endRefreshingWithNoMoreData();
    driver.advance(0.4);
    EXPECT_EQ(scroll->contentInset().bottom, 0); // given back as by endRefreshing
    EXPECT_EQ(footer->stateLabel()->text(), "已经全部加载完毕");
    EXPECT_TRUE(footer->arrowView()->isHidden());

    scroll->setContentOffset({ 0, 300 });
    // Pulls 100 points past the end, far beyond the 44 that would otherwise load.
    dragY(400, 200);
    rest();
    EXPECT_EQ(footer->state(), RfRefreshStateNoMoreData);
    // The one callback is from beginRefreshing above; the drag has added none.
    EXPECT_EQ(callbacks, 1);

    footer->resetNoMoreData();
    EXPECT_EQ(footer->stateLabel()->text(), "上拉可以加载更多");
    EXPECT_FALSE(footer->arrowView()->isHidden());
}

TEST_F(RfRefreshBackFooterTest, ArrowStaysHiddenWhenNoMoreDataFollowsTheEndQuickly) {
    auto footer = attach(800);
    auto arrow = footer->arrowView();
    footer->beginRefreshing();
    driver.advance(0.25);
    EXPECT_TRUE(arrow->isHidden());
    footer->endRefreshing();
    // Turned against the header's arrow: a half turn in the idle state.
    EXPECT_NEAR(std::atan2(arrow->transform().b, arrow->transform().a), 0.000001 - std::numbers::pi, 1e-9);
    // Stops halfway through the closing fade that endRefreshing began. The next advance runs past
    // the fade's end, whose completion would show the arrow again if it did not take the new state
    // into account.
    driver.advance(0.2);
    footer->endRefreshingWithNoMoreData();
    driver.advance(0.4);
    EXPECT_TRUE(arrow->isHidden());
    EXPECT_FALSE(footer->loadingView()->isAnimating());
    EXPECT_EQ(footer->loadingView()->alpha(), 1); // ready to show at the next refresh
}

TEST_F(RfRefreshBackFooterTest, OnACollectionViewEndAndNoticeWaitATenthOfASecond) {
    auto collection = CollectionView::make({ 0, 0, 375, 500 }, FlowLayout::make());
    root->addSubview(collection);
    auto footer = RfRefreshBackNormalFooter::make();
    setRf_footer(*collection, footer);
    footer->beginRefreshing();
    driver.advance(0.3);
    footer->endRefreshing();
    EXPECT_EQ(footer->state(), RfRefreshStateRefreshing);
    driver.advance(0.1);
    EXPECT_EQ(footer->state(), RfRefreshStateIdle);

    footer->noticeNoMoreData();
    EXPECT_EQ(footer->state(), RfRefreshStateIdle);
    driver.advance(0.1);
    EXPECT_EQ(footer->state(), RfRefreshStateNoMoreData);
    // Leaves the no-more-data state first; otherwise the last check would already hold because of
    // the notice above.
    footer->resetNoMoreData();
    footer->endRefreshingWithNoMoreData(); // always at once
    EXPECT_EQ(footer->state(), RfRefreshStateNoMoreData);
}

TEST_F(RfRefreshBackFooterTest, AutomaticallyHiddenFollowsTheRowsAtEachReload) {
    auto rows = std::make_shared<Rows>();
    // One entry for each section, so this is a single section without rows. Later { 0, 3 } has an
    // empty section too, but the total of 3 is what shows the footer.
    rows->counts = { 0 };
    auto table = TableView::make({ 0, 0, 375, 500 });
    table->setDataSource(rows);
    root->addSubview(table);
    auto footer = RfRefreshBackNormalFooter::make();
    setRf_footer(*table, footer);
    table->reloadData();
    EXPECT_FALSE(footer->isHidden()); // not asked to

    footer->setAutomaticallyHidden(true);
    table->reloadData();
    EXPECT_TRUE(footer->isHidden());
    rows->counts = { 0, 3 };
    table->reloadData();
    EXPECT_FALSE(footer->isHidden());
}

TEST_F(RfRefreshBackFooterTest, GifFooterShowsItsFramesButNotWithNoMoreData) {
    auto footer = RfRefreshBackGifFooter::make();
    setRf_footer(*scroll, footer);
    auto frame = Image::withColor(Color::black(), { 30, 30 });
    // The duration is given here and must reach the image view unchanged, whatever the number of
    // frames.
    footer->setImages(RfRefreshBackGifFooter::Images { frame, frame }, 0.5, RfRefreshStateRefreshing);
    footer->beginRefreshing();
    EXPECT_TRUE(footer->gifView()->isAnimating());
    EXPECT_EQ(footer->gifView()->animationDuration(), 0.5);
    footer->endRefreshingWithNoMoreData();
    EXPECT_TRUE(footer->gifView()->isHidden());
    footer->resetNoMoreData();
    EXPECT_FALSE(footer->gifView()->isHidden());

    // With the label hidden, the images no longer share the footer with a text, so the next layout
    // gives them its full bounds and centres them.
    footer->stateLabel()->setHidden(true);
    footer->setNeedsLayout();
    driver.settle();
    EXPECT_EQ(footer->gifView()->frame(), footer->bounds());
    EXPECT_EQ(footer->gifView()->contentMode(), ContentMode::Center);
}

} // namespace
