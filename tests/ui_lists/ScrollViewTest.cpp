#include "platform/foundation/RunLoop.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TouchDispatcher.h"
#include "platform/ui/ViewAnimation.h"
#include "tests/ui_views/UiFixture.h"

#include <cmath>
#include <string>
#include <vector>

using namespace ui;

namespace {

// Logs the delegate's calls; runs of did-scroll collapse into one entry.
class Recorder : public ScrollViewDelegate {
public:
    std::vector<std::string> log;
    int scrolls = 0;
    void scrollViewDidScroll(ScrollView&) override {
        ++scrolls;
        if (log.empty() || log.back() != "scroll") {
            log.push_back("scroll");
        }
    }
    void scrollViewWillBeginDragging(ScrollView& s) override {
        log.push_back(std::string("begin-drag") + (s.isDragging() ? " dragging" : ""));
    }
    void scrollViewDidEndDragging(ScrollView& s, bool decelerate) override {
        log.push_back(std::string("end-drag ") + (decelerate ? "decelerate" : "stop") +
                      (s.isDragging() ? " dragging" : ""));
    }
    void scrollViewDidEndDecelerating(ScrollView& s) override {
        log.push_back(std::string("end-decelerating") + (s.isDecelerating() ? " decelerating" : ""));
    }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { log.push_back("end-animation"); }
};

class ScrollViewTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        scroll = ScrollView::make({ 0, 0, 375, 600 });
        scroll->setContentSize({ 375, 2000 });
        scroll->setDelegate(recorder);
        root->addSubview(scroll);
        driver.settle();
    }

    // Lets the content come to rest (a watchdog of 10 virtual seconds).
    void rest() {
        for (int i = 0; i < 600 && (scroll->isDecelerating() || scroll->isScrollAnimating()); ++i) {
            driver.advance(ScrollView::kFrameInterval);
        }
        ASSERT_FALSE(scroll->isDecelerating());
    }

    // A finger from y0 to y1 in the middle of the screen; held still before lifting
    // unless fling.
    void dragY(double y0, double y1, bool fling = false) {
        std::vector<Point> path;
        for (int i = 0; i <= 10; ++i) {
            path.push_back({ 187, y0 + (y1 - y0) * i / 10.0 });
        }
        ASSERT_TRUE(driver.drag(path, fling ? 0.1 : 0.3, fling ? 0 : 0.2));
    }

    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(ScrollViewTest, DelegateCallsFollowTheDragAndWhatComesAfterIt) {
    struct Case {
        const char* name;
        double from, to;
        bool fling;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "held still", 400, 200, false, { "begin-drag dragging", "scroll", "end-drag stop" } },
        { "flung",
          400,
          200,
          true,
          { "begin-drag dragging", "scroll", "end-drag decelerate", "scroll", "end-decelerating" } },
        { "pulled past the top",
          100,
          300,
          false,
          { "begin-drag dragging", "scroll", "end-drag decelerate", "scroll", "end-decelerating" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scroll->setContentOffset({ 0, 0 }, false);
        recorder->log.clear();
        dragY(c.from, c.to, c.fling);
        rest();
        EXPECT_EQ(recorder->log, c.expected);
        EXPECT_FALSE(scroll->isDragging());
        EXPECT_FALSE(scroll->isTracking());
    }
}

TEST_F(ScrollViewTest, ContentFollowsTheFingerAndFlingsDecelerateToRest) {
    dragY(400, 250);
    EXPECT_EQ(scroll->contentOffset(), (Point { 0, 150 })) << "held still: exactly where the finger put it";
    EXPECT_FALSE(scroll->isDecelerating());

    // States seen at every offset change of a fling.
    std::vector<std::string> states;
    scroll->addContentOffsetObserver([&](Point, Point) {
        std::string s = scroll->isDragging() ? "dragging" : scroll->isDecelerating() ? "decelerating" : "rest";
        if (states.empty() || states.back() != s) {
            states.push_back(s);
        }
    });
    dragY(400, 250, true);
    double released = scroll->contentOffset().y;
    EXPECT_TRUE(scroll->isDecelerating());
    rest();
    EXPECT_EQ(states, (std::vector<std::string> { "dragging", "decelerating" }));
    EXPECT_GT(scroll->contentOffset().y, released + 50) << "the fling carried the content on";
    EXPECT_LE(scroll->contentOffset().y, scroll->maximumContentOffset().y);
}

TEST_F(ScrollViewTest, PullingPastAnEdgeResistsAndSpringsBack) {
    std::vector<double> seen;
    scroll->addContentOffsetObserver([&](Point, Point now) { seen.push_back(now.y); });
    dragY(100, 300);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -200 * ScrollView::kOverscrollResistance);
    EXPECT_TRUE(scroll->isDecelerating()) << "springing back";
    rest();
    EXPECT_EQ(scroll->contentOffset(), (Point { 0, 0 }));
    // The spring never crosses into the content.
    for (double y : seen) {
        EXPECT_LE(y, 0.0);
    }

    // At the far end the same.
    scroll->setContentOffset({ 0, 1400 }, false);
    dragY(500, 300);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 1400 + 200 * ScrollView::kOverscrollResistance);
    rest();
    EXPECT_EQ(scroll->contentOffset().y, 1400);

    // Without bouncing the content stops at the edge.
    scroll->setBounces(false);
    scroll->setContentOffset({ 0, 0 }, false);
    dragY(100, 300);
    EXPECT_EQ(scroll->contentOffset().y, 0);
    EXPECT_FALSE(scroll->isDecelerating());
}

TEST_F(ScrollViewTest, PagingSnapsToWholePages) {
    scroll->setFrame({ 0, 0, 300, 200 });
    scroll->setContentSize({ 900, 200 });
    scroll->setPagingEnabled(true);
    struct Case {
        double startPage;
        double by; // finger movement along x
        bool fling;
        double page;
    };
    const Case cases[] = {
        { 0, -100, false, 0 }, { 0, -200, false, 1 }, { 0, -60, true, 1 },  { 1, 60, true, 0 },
        { 2, -200, false, 2 }, { 1, -290, true, 2 },  { 0, 290, false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from page " << c.startPage << " by " << c.by);
        scroll->setContentOffset({ c.startPage * 300, 0 }, false);
        std::vector<Point> path;
        for (int i = 0; i <= 10; ++i) {
            path.push_back({ 150 + c.by * i / 10.0, 100 });
        }
        ASSERT_TRUE(driver.drag(path, c.fling ? 0.1 : 0.3, c.fling ? 0 : 0.2));
        rest();
        EXPECT_EQ(scroll->contentOffset(), (Point { c.page * 300, 0 }));
    }

    // Code moved it two pages (a tab was tapped): a tap in the page leaves it there.
    scroll->setContentOffset({ 600, 0 }, false);
    ASSERT_TRUE(driver.tapAt({ 150, 100 }));
    rest();
    EXPECT_EQ(scroll->contentOffset(), (Point { 600, 0 }));

    // The last page may be shorter: pages end where the content does.
    scroll->setFrame({ 0, 0, 375, 132 });
    scroll->setContentSize({ 375, 176 });
    scroll->setContentOffset({ 0, 0 }, false);
    ASSERT_TRUE(driver.drag({ { 187, 100 }, { 187, 80 }, { 187, 40 } }, 0.1));
    rest();
    EXPECT_EQ(scroll->contentOffset(), (Point { 0, 44 }));
}

TEST_F(ScrollViewTest, InsetsAndOffsetsAsRefreshControlsUseThem) {
    std::vector<std::string> log;
    scroll->addContentInsetObserver([&](const EdgeInsets& was, const EdgeInsets& now) {
        log.push_back("inset " + std::to_string(int(was.top)) + "->" + std::to_string(int(now.top)));
    });
    scroll->addContentOffsetObserver([&](Point was, Point now) {
        log.push_back("offset " + std::to_string(int(was.y)) + "->" + std::to_string(int(now.y)));
    });

    // A bigger inset leaves an offset that is still in range alone.
    scroll->setContentInset({ 54, 0, 0, 0 });
    EXPECT_EQ(scroll->contentOffset().y, 0);
    EXPECT_EQ(scroll->minimumContentOffset().y, -54);
    // Code may put the offset anywhere; observers hear every set, the same value too.
    scroll->setContentOffset({ 0, -54 });
    scroll->setContentOffset({ 0, -54 });
    // At rest, an inset that leaves the offset out of range brings it back, inside the
    // caller's animation block.
    ViewAnimation::animate(0.4, [&] { scroll->setContentInset({}); });
    EXPECT_EQ(scroll->contentOffset().y, 0);
    EXPECT_TRUE(scroll->layer().hasAnimations()) << "the move back is animated";
    EXPECT_EQ(log, (std::vector<std::string> { "inset 0->54", "offset 0->-54", "offset -54->-54", "inset 54->0",
                                               "offset -54->0" }));

    // While a finger holds the content out of range nothing moves it back.
    log.clear();
    auto& touches = window->touches();
    uint64_t id = touches.touchDown({ 187, 100 });
    driver.advance(0.05);
    touches.touchMove(id, { 187, 200 });
    driver.settle();
    EXPECT_TRUE(scroll->isDragging());
    scroll->setContentInset({ 10, 0, 0, 0 });
    EXPECT_EQ(scroll->contentOffset().y, -50);
    touches.touchUp(id, { 187, 200 });
    driver.settle();
    rest();
    EXPECT_EQ(scroll->contentOffset().y, -10) << "released, it springs back to the new edge";
}

TEST_F(ScrollViewTest, AHeaderThatOpensItsStripWhileTheContentSpringsBackKeepsItOpen) {
    // What a pull-down header does: on the first offset change after the finger lifted
    // past the threshold, it enlarges the top inset and shows itself, in an animation.
    bool refreshing = false;
    scroll->addContentOffsetObserver([&](Point, Point now) {
        if (!scroll->isDragging() && !refreshing && now.y < -54) {
            refreshing = true;
            ViewAnimation::animate(0.25, [&] {
                scroll->setContentInset({ 54, 0, 0, 0 });
                scroll->setContentOffset({ 0, -54 });
            });
        }
    });
    dragY(100, 260); // the content at -80
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -80);
    rest();
    EXPECT_TRUE(refreshing);
    EXPECT_EQ(scroll->contentOffset().y, -54);
    EXPECT_EQ(scroll->contentInset().top, 54);
    // Ending the refresh closes the strip and the content follows.
    ViewAnimation::animate(0.4, [&] { scroll->setContentInset({}); });
    EXPECT_EQ(scroll->contentOffset().y, 0);

    // What the elastic control does: while the content springs back through the strip it
    // sets a 44-point inset, and the content settles at the strip.
    scroll->addContentOffsetObserver([&](Point, Point now) {
        if (!scroll->isDragging() && now.y < 0 && now.y >= -44) {
            scroll->setContentInset({ 44, 0, 0, 0 });
        }
    });
    refreshing = true; // the first observer is done
    dragY(100, 300);
    rest();
    EXPECT_EQ(scroll->contentOffset().y, -44);
}

TEST_F(ScrollViewTest, PanStateIsObservedBeforeTheScrollViewActsOnIt) {
    using State = GestureRecognizer::State;
    std::vector<std::string> log;
    scroll->panGestureRecognizer()->addStateObserver([&](State, State now) {
        if (now == State::Began) {
            log.push_back(std::string("began") + (scroll->isTracking() ? " tracking" : ""));
        } else if (now == State::Ended) {
            log.push_back(std::string("ended") + (scroll->isDragging() ? " dragging" : ""));
        }
    });
    scroll->addContentOffsetObserver([&](Point, Point) {
        if (!log.empty() && log.back().starts_with("ended")) {
            log.push_back(std::string("offset") + (scroll->isDragging() ? " dragging" : ""));
        }
    });
    dragY(100, 300);
    rest();
    EXPECT_EQ(log, (std::vector<std::string> { "began tracking", "ended dragging", "offset" }));
}

TEST_F(ScrollViewTest, AFingerStopsMovingContent) {
    dragY(500, 200, true);
    ASSERT_TRUE(scroll->isDecelerating());
    driver.advance(0.1);
    recorder->log.clear();
    auto& touches = window->touches();
    uint64_t id = touches.touchDown({ 187, 300 });
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_TRUE(scroll->isTracking());
    double stopped = scroll->contentOffset().y;
    driver.advance(0.5);
    EXPECT_EQ(scroll->contentOffset().y, stopped);
    touches.touchUp(id, { 187, 300 });
    driver.settle();
    EXPECT_FALSE(scroll->isTracking());
    EXPECT_TRUE(recorder->log.empty()) << "stopping content is no drag";
}

TEST_F(ScrollViewTest, AnimatedOffsetChangesRunFrameByFrame) {
    scroll->setContentOffset({ 0, 300 }, true);
    EXPECT_TRUE(scroll->isScrollAnimating());
    EXPECT_EQ(scroll->contentOffset().y, 0);
    driver.advance(ScrollView::kScrollAnimationDuration / 2);
    EXPECT_GT(scroll->contentOffset().y, 0);
    EXPECT_LT(scroll->contentOffset().y, 300);
    driver.advance(ScrollView::kScrollAnimationDuration);
    EXPECT_EQ(scroll->contentOffset().y, 300);
    EXPECT_GT(recorder->scrolls, 5);
    EXPECT_EQ(recorder->log, (std::vector<std::string> { "scroll", "end-animation" }));

    // An offset set by code in the middle ends the animation without its notice.
    recorder->log.clear();
    scroll->setContentOffset({ 0, 0 }, true);
    driver.advance(0.1);
    scroll->setContentOffset({ 0, 500 });
    driver.advance(1);
    EXPECT_EQ(scroll->contentOffset().y, 500);
    EXPECT_EQ(recorder->log, (std::vector<std::string> { "scroll" }));
}

TEST_F(ScrollViewTest, DragsGoToTheScrollViewThatCanMoveThatWay) {
    auto carousel = ScrollView::make({ 0, 0, 375, 150 });
    carousel->setContentSize({ 375 * 3, 150 });
    scroll->addSubview(carousel);
    driver.settle();

    dragY(100, 40); // up, on the carousel
    EXPECT_EQ(carousel->contentOffset(), (Point { 0, 0 }));
    EXPECT_EQ(scroll->contentOffset(), (Point { 0, 60 }));

    scroll->setContentOffset({ 0, 0 });
    ASSERT_TRUE(driver.drag({ { 300, 75 }, { 250, 75 }, { 200, 78 } }, 0.3, 0.2));
    EXPECT_EQ(carousel->contentOffset(), (Point { 100, 0 }));
    EXPECT_EQ(scroll->contentOffset(), (Point { 0, 0 }));

    // Scrolling off: nothing moves, and the drag goes to the outer view.
    carousel->setScrollEnabled(false);
    ASSERT_TRUE(driver.drag({ { 300, 75 }, { 250, 75 }, { 200, 75 } }, 0.3, 0.2));
    EXPECT_EQ(carousel->contentOffset(), (Point { 100, 0 }));
    carousel->removeFromSuperview();

    // A list in the page that always bounces (as one with a pull-down header does): a
    // drag it could only pull past its end moves the page while the page can move that
    // way; one it can scroll, or one nothing else can take, is its own.
    struct Case {
        const char* name;
        double listContent, pageAt, listAt;
        double y0, y1;
        double pageAfter, listAfter; // listAfter < 0: pulled past its top
    };
    const Case cases[] = {
        { "up on a list that fits", 150, 0, 0, 250, 150, 100, 0 },
        { "down on a list that fits, the page at its top", 150, 0, 0, 150, 250, 0, -1 },
        { "down on a list that fits, the page scrolled", 150, 100, 0, 150, 230, 20, 0 },
        { "up on a long list", 1000, 0, 0, 250, 150, 0, 100 },
        { "up on a long list at its end", 1000, 0, 800, 250, 150, 100, 800 },
    };
    for (const Case& c : cases) {
        auto list = ScrollView::make({ 0, 100, 375, 200 });
        list->setContentSize({ 375, c.listContent });
        list->setAlwaysBounceVertical(true);
        scroll->addSubview(list);
        scroll->setContentOffset({ 0, c.pageAt });
        list->setContentOffset({ 0, c.listAt });
        driver.settle();
        dragY(c.y0, c.y1);
        EXPECT_EQ(scroll->contentOffset().y, c.pageAfter) << c.name;
        if (c.listAfter < 0) {
            EXPECT_LT(list->contentOffset().y, 0) << c.name;
        } else {
            EXPECT_EQ(list->contentOffset().y, c.listAfter) << c.name;
        }
        list->setContentOffset({});
        list->removeFromSuperview();
    }
}

TEST_F(ScrollViewTest, DriverScrollMovesTheContentByTheGivenAmount) {
    ASSERT_TRUE(driver.scroll(*scroll, { 0, 321 }));
    EXPECT_EQ(scroll->contentOffset(), (Point { 0, 321 }));
    ASSERT_TRUE(driver.scroll(*scroll, { 0, -5 }));
    EXPECT_EQ(scroll->contentOffset(), (Point { 0, 316 }));
    ASSERT_TRUE(driver.scroll(*scroll, { 0, 5000 }));
    EXPECT_EQ(scroll->contentOffset(), scroll->maximumContentOffset()) << "past the end it springs back";
}

TEST_F(ScrollViewTest, WhileAFingerDragsTheMainLoopIsInTrackingMode) {
    int defaultFired = 0, commonFired = 0;
    auto defaultTimer = fnd::Timer::make(0.1, true, [&](fnd::Timer&) { ++defaultFired; });
    auto commonTimer = fnd::Timer::make(0.1, true, [&](fnd::Timer&) { ++commonFired; });
    uint64_t finger = window->touches().touchDown({ 187, 400 });
    window->touches().touchMove(finger, { 187, 370 });
    ASSERT_TRUE(scroll->isDragging());
    EXPECT_TRUE(fnd::RunLoop::main().isTracking());
    defaultTimer->schedule(fnd::RunLoop::main(), fnd::kDefaultRunLoopMode);
    commonTimer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
    driver.advance(1.0); // the finger held still
    EXPECT_EQ(defaultFired, 0);
    EXPECT_GE(commonFired, 9); // every tenth of a second
    window->touches().touchUp(finger, { 187, 370 });
    EXPECT_FALSE(fnd::RunLoop::main().isTracking());
    driver.advance(0.1);
    EXPECT_GE(defaultFired, 1);
    defaultTimer->invalidate();
    commonTimer->invalidate();
}

} // namespace
