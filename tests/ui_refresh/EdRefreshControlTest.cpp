/*
 * Drives a pull-to-refresh control on a virtual clock and checks what it draws, when it fires and
 * how it shares the top inset with the scroll view's owner. A test attaches the control with
 * make(), then sets the content offset directly or moves a held finger, and reads back layer
 * paths, insets and the sent count. fingerDown() must come first, since fingerMove() and
 * fingerUp() continue from its touch and position. Three distances recur: at a pull of 43 the drop
 * begins to stretch, at 96 it snaps and the refresh starts, and 44 is the height of the strip kept
 * open.
 */
#include "tests/ui_refresh/RefreshFixture.h"

#include "platform/ui/Label.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TouchDispatcher.h"
#include "platform/ui/Window.h"
#include "ui/refresh/EdRefreshControl.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace ui;
using namespace refreshtest;

namespace {

// The two circles of a drop path: the arcs in the order drawn (top, then bottom).
struct Circles {
    Point topCentre;
    double topRadius;
    Point bottomCentre;
    double bottomRadius;
};

// Reduces a path to its arcs, skipping other elements, so that centres and radii can be compared.
// A missing path and a path without exactly two arcs both come back as nullopt. An unstretched
// drop still has two arcs, which then coincide.
std::optional<Circles> circlesOf(const std::optional<Path>& path) {
    if (!path) {
        return std::nullopt;
    }
    std::vector<Path::Element> arcs;
    for (const auto& e : path->elements()) {
        if (e.kind == Path::Element::Kind::Arc) {
            arcs.push_back(e);
        }
    }
    if (arcs.size() != 2) {
        return std::nullopt;
    }
    return Circles { arcs[0].point, arcs[0].radius, arcs[1].point, arcs[1].radius };
}

// A table with a titled (so non-zero) header in its one section.
class TitledRows : public Rows {
public:
    std::optional<std::string> titleForHeaderInSection(TableView&, int64_t) override { return "section"; }
};

// Adds the control, its event counter and one lasting touch to the shared fixture, which supplies
// a 375 by 500 scroll view holding 800 points of content.
class EdRefreshControlTest : public RefreshFixture {
protected:
    // May be called again within a test: the new control replaces the old one in the fixture,
    // while sent keeps counting across both.
    void make(ScrollView& view) {
        control = EdRefreshControl::initInScrollView(std::static_pointer_cast<ScrollView>(view.sharedView()));
        control->addTarget(ui::kControlEventValueChanged, [this](Control&) { ++sent; });
    }

    // A finger that stays down between calls, on the scroll view's middle.
    void fingerDown() {
        finger = window->touches().touchDown({ 187, 250 });
        fingerY = 250;
        driver.settle();
    }
    // Moves the finger down by `by` points in five steps.
    void fingerMove(double by) {
        // Copied first because fingerY changes inside the loop, and stepping from the changed
        // value would compound the moves. From 250 with by = 191 the steps land at 288.2, 326.4
        // and so on up to 441.
        const double from = fingerY;
        for (int i = 1; i <= 5; ++i) {
            driver.advance(0.02);
            fingerY = from + by * i / 5;
            window->touches().touchMove(finger, { 187, fingerY });
        }
        driver.advance(0.2);
        window->touches().touchMove(finger, { 187, fingerY }); // held still: no fling
    }
    void fingerUp() {
        window->touches().touchUp(finger, { 187, fingerY });
        driver.settle();
    }

    // Negative while pulled. The owner's inset is used rather than the scroll view's current one,
    // so an open strip does not shift the zero point. It reads the fixture's scroll, so it does
    // not fit a control attached to another view.
    double pull() const { return scroll->contentOffset().y + control->originalContentInset().top; }

    std::shared_ptr<EdRefreshControl> control;
    int sent = 0;
    uint64_t finger = 0;
    double fingerY = 0;
};

TEST_F(EdRefreshControlTest, LiesAboveTheContentAndFollowsTheOwnersInset) {
    scroll->setContentInset({ 64, 0, 0, 0 });
    make(*scroll);
    // The control is 400 high and its bottom edge lies at the owner's inset: -(400 + 64) = -464.
    EXPECT_EQ(control->frame(), Rect(0, -464, 375, 400));
    EXPECT_EQ(control->superview(), scroll.get());
    EXPECT_EQ(control->shapeLayer()->fillColor().rgba8(), 0x9BA2ACFFu);
    EXPECT_EQ(control->activity()->alpha(), 0);

    scroll->setContentInset({ 20, 0, 5, 0 });
    EXPECT_EQ(control->frame().y(), -420);
    EXPECT_EQ(control->originalContentInset(), (EdgeInsets { 20, 0, 5, 0 }));
    // The scroll view now has 20 + 44 = 64 on top while the control still reports 20. If it took
    // its own change for the owner's, its frame would move to -464.
    control->beginRefreshing(); // opens its own strip: not the owner's inset
    EXPECT_EQ(scroll->contentInset().top, 64);
    EXPECT_EQ(control->originalContentInset().top, 20);
    EXPECT_EQ(control->frame().y(), -420);
    EXPECT_EQ(sent, 0);
}

TEST_F(EdRefreshControlTest, TheDropRisesThenStretchesWithThePull) {
    make(*scroll);
    struct Case {
        double pull;
        bool drawn;
        double topY, topRadius, bottomY, bottomRadius;
    };
    // p is the stretch left: 1 up to a pull of 43, 0 at 96.
    const double p = 1 - 27.0 / 53;
    // At 70 the stretch has used 27 of its 53 points, so p is about 0.49: the top circle has
    // radius 14.2 at y 351.3, the bottom one radius 9.4 at y 385.6. With p = 1 at a pull of 43 the
    // same formulas give 357 + 5 + 16 = 378 and 400 - 6 - 16 = 378, so the drop does not jump when
    // stretching begins. The last row goes back to 0 to see the drop cleared.
    const Case cases[] = {
        { 20, true, 378, 16, 378, 16 }, // one circle, 22 points above the bottom edge
        { 43, true, 378, 16, 378, 16 }, // its top 5 points below the visible edge (357)
        { 70, true, 400 - 70 + (9 - 4 * p) + (12.5 + 3.5 * p), 12.5 + 3.5 * p, 400 - (4 + 2 * p) - (3 + 13 * p),
          3 + 13 * p },
        { 0, false, 0, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pull " << c.pull);
        // A downward pull is a negative offset. The largest row, 70, stays below 96, so sent must
        // still be 0 after the loop.
        scroll->setContentOffset({ 0, -c.pull });
        auto circles = circlesOf(control->shapeLayer()->path());
        // Fatal on a mismatch because circles is dereferenced below.
        ASSERT_EQ(circles.has_value(), c.drawn);
        EXPECT_EQ(control->arrowLayer()->path().has_value(), c.drawn);
        EXPECT_EQ(control->highlightLayer()->path().has_value(), c.drawn);
        if (!c.drawn) {
            continue;
        }
        // Expects the whole point 187, not the exact middle 187.5 of the 375-point width.
        EXPECT_EQ(circles->topCentre.x, 187);
        EXPECT_NEAR(circles->topCentre.y, c.topY, 1e-9);
        EXPECT_NEAR(circles->topRadius, c.topRadius, 1e-9);
        EXPECT_NEAR(circles->bottomCentre.y, c.bottomY, 1e-9);
        EXPECT_NEAR(circles->bottomRadius, c.bottomRadius, 1e-9);
        EXPECT_EQ(control->shapeLayer()->shadowPath(), control->shapeLayer()->path());
        EXPECT_EQ(control->arrowLayer()->fillRule(), FillRule::EvenOdd);
    }
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(control->refreshing());
}

TEST_F(EdRefreshControlTest, APullOf96PointsSnapsOnceAndLeavesAStripOpen) {
    make(*scroll);
    fingerDown();
    // 191 finger points pull the content 95.5, half a point short of the snap. The next move adds
    // 0.6 and makes 96.1, so the two moves bracket the threshold.
    fingerMove(2 * 95.5); // the content follows at half speed
    EXPECT_NEAR(pull(), -95.5, 1e-9);
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(control->shapeLayer()->path().has_value());
    fingerMove(2 * 0.6);
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(control->refreshing());
    fingerMove(2 * 30); // further: no second snap, and the inset waits for the release
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(scroll->contentInset().top, 0);
    fingerUp();
    // The strip opens after the release, so the inset and offset are read once the content has
    // stopped. It then rests at minus the inset, -44.
    rest();
    EXPECT_EQ(scroll->contentInset().top, 44);
    EXPECT_EQ(scroll->contentOffset().y, -44);
    EXPECT_EQ(control->activity()->center(), (Point { 187, 378 })); // 22 points above the bottom edge
    EXPECT_EQ(control->activity()->alpha(), 1);
    EXPECT_EQ(control->originalContentInset().top, 0);
    // The drop shrank and faded out.
    ASSERT_NE(control->shapeLayer()->animation("opacity"), nullptr);
    // The presentation value is what the running or finished animation shows, so the fade is
    // checked there.
    EXPECT_EQ(control->shapeLayer()->presentation().opacity, 0);
    EXPECT_EQ(sent, 1);
}

TEST_F(EdRefreshControlTest, LettingGoEarlierSendsNothing) {
    make(*scroll);
    fingerDown();
    // A pull of 80 is enough to draw a stretched drop but short of 96.
    fingerMove(2 * 80);
    EXPECT_TRUE(control->shapeLayer()->path().has_value());
    fingerUp();
    rest();
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(control->refreshing());
    EXPECT_EQ(scroll->contentOffset().y, 0);
    EXPECT_FALSE(control->shapeLayer()->path().has_value()); // cleared at rest
}

TEST_F(EdRefreshControlTest, EndingWhileStillPulledDrawsNoNewDropUntilRest) {
    make(*scroll);
    fingerDown();
    fingerMove(2 * 100);
    ASSERT_TRUE(control->refreshing());
    control->endRefreshing();
    // The pull shrinks from 100 to 70, where a fresh pull would draw a drop. After a snap the
    // content has to come back to rest first, or a finger still near the threshold could start a
    // second refresh.
    fingerMove(2 * -30);
    EXPECT_FALSE(control->shapeLayer()->path().has_value());
    driver.advance(0.4);
    EXPECT_TRUE(control->shapeLayer()->animationKeys().empty());
    EXPECT_EQ(control->activity()->alpha(), 0);
    fingerUp();
    rest();
    EXPECT_EQ(scroll->contentInset().top, 0);
    // Back at rest: armed again.
    scroll->setContentOffset({ 0, -20 });
    EXPECT_TRUE(control->shapeLayer()->path().has_value());
    // Still the one event from the first drag: the short pull of 20 draws a drop but starts
    // nothing.
    EXPECT_EQ(sent, 1);
}

TEST_F(EdRefreshControlTest, ContentThrownBackPastRestDrawsNoDropUnlessAFingerHoldsIt) {
    make(*scroll);
    // Both passes make the same offset moves, so the finger alone decides whether the drop
    // appears.
    for (bool held : { false, true }) {
        SCOPED_TRACE(held ? "held" : "thrown");
        if (held) {
            fingerDown();
        }
        // The far end of the content: 800 less the 500 visible.
        scroll->setContentOffset({ 0, 300 });
        scroll->setContentOffset({ 0, 100 }); // on its way back to rest
        scroll->setContentOffset({ 0, -30 }); // and past it
        EXPECT_EQ(control->shapeLayer()->path().has_value(), held);
        if (held) {
            fingerUp();
        }
        // The thrown pass has no finger release to bring the content back from -30, and the next
        // pass must start at rest.
        scroll->setContentOffset({ 0, 0 });
        rest();
    }
    EXPECT_EQ(sent, 0);
}

TEST_F(EdRefreshControlTest, BeginningKeepsTheContentWhereItIsAndSendsNothing) {
    make(*scroll);
    scroll->setContentOffset({ 0, 100 });
    control->beginRefreshing();
    // The inset grows by 44 but the offset must not follow, or someone reading partway down would
    // see the content jump.
    EXPECT_EQ(scroll->contentOffset().y, 100);
    EXPECT_EQ(scroll->contentInset().top, 44);
    EXPECT_TRUE(control->refreshing());
    EXPECT_EQ(control->activity()->alpha(), 1);
    EXPECT_EQ(sent, 0);
    // Opening the strip twice would make the inset 88.
    control->beginRefreshing(); // nothing more
    EXPECT_EQ(scroll->contentInset().top, 44);

    control->endRefreshing();
    EXPECT_FALSE(control->refreshing());
    driver.advance(0.4);
    EXPECT_EQ(scroll->contentInset().top, 0);
    control->endRefreshing(); // nothing more
}

TEST_F(EdRefreshControlTest, WithSectionHeadersTheStripFollowsTheContent) {
    struct Case {
        const char* name;
        std::shared_ptr<Rows> rows;
        double insetAt30, insetAtPlus20;
    };
    auto plain = std::make_shared<Rows>();
    auto titled = std::make_shared<TitledRows>();
    plain->counts = titled->counts = { 20 };
    // With headers the inset follows the visible part of the strip: 30 at offset -30 and 0 at
    // offset 20. At -60 it keeps the 30 set just before instead of growing to 44, so the order of
    // the three offsets below matters. Without headers it stays at 44 throughout.
    const Case cases[] = { { "no section headers", plain, 44, 44 }, { "section headers", titled, 30, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = TableView::make({ 0, 0, 375, 500 });
        table->setDataSource(c.rows);
        root->addSubview(table);
        driver.settle();
        make(*table);
        control->beginRefreshing();
        table->setContentOffset({ 0, -30 });
        EXPECT_EQ(table->contentInset().top, c.insetAt30);
        table->setContentOffset({ 0, -60 }); // beyond the strip: left alone
        EXPECT_EQ(table->contentInset().top, c.insetAt30);
        table->setContentOffset({ 0, 20 }); // scrolled up past rest
        EXPECT_EQ(table->contentInset().top, c.insetAtPlus20);
        table->removeFromSuperview();
    }
}

TEST_F(EdRefreshControlTest, ADisabledControlDrawsAndSnapsNothing) {
    make(*scroll);
    control->setEnabled(false);
    EXPECT_TRUE(control->shapeLayer()->isHidden());
    // 24 points beyond the distance at which a drag snaps.
    scroll->setContentOffset({ 0, -120 });
    EXPECT_FALSE(control->shapeLayer()->path().has_value());
    EXPECT_FALSE(control->refreshing());
    // Returned to rest before enabling, so that the pull of 30 below is a new one and not the tail
    // of the old.
    scroll->setContentOffset({ 0, 0 });
    control->setEnabled(true);
    EXPECT_FALSE(control->shapeLayer()->isHidden());
    scroll->setContentOffset({ 0, -30 });
    EXPECT_TRUE(control->shapeLayer()->path().has_value());
    EXPECT_EQ(sent, 0);
}

TEST_F(EdRefreshControlTest, RemovedFromTheScrollViewItStopsWatching) {
    make(*scroll);
    control->removeFromSuperview();
    EXPECT_EQ(control->scrollView(), nullptr);
    // The fixture still holds the control, so it is alive here and must ignore the offset because
    // it was detached, not because it was destroyed.
    scroll->setContentOffset({ 0, -120 });
    EXPECT_FALSE(control->refreshing());

    auto detached = EdRefreshControl::initInScrollView(nullptr); // inert, not a crash
    detached->beginRefreshing();
    detached->endRefreshing();
    EXPECT_FALSE(detached->refreshing());
}

} // namespace
