/*
 * Checks a row of page dots from measuring to drawing to tapping, on a control of 200 x 40 points.
 * Layout tests work out the row by hand and compare it with the fills the control draws, in index
 * order. Page tests feed in values outside the range and read back the stored index. The redraw
 * and tap tests first put the control under the fixture's root view, while the others measure or
 * draw it on its own.
 */
#include "ui/widgets/PdPageControl.h"

#include <gtest/gtest.h>

#include "tests/ui_views/UiFixture.h"
#include "tests/ui_widgets/DrawnFills.h"

namespace {

using widgettest::drawnFills;

class PdPageControlTest : public uitest::UiFixture {
protected:
    // Pages are set last and the current page is left alone, so the first dot starts out selected.
    // With the default sizes, neighbouring centres lie 8 + 10 = 18 points apart.
    std::shared_ptr<PdPageControl> dots(int64_t pages, double size = 8, double spacing = 10) {
        auto control = PdPageControl::make({ 0, 0, 200, 40 });
        control->setDotSize(size);
        control->setDotSpacing(spacing);
        control->setNumberOfPages(pages);
        return control;
    }
};

TEST_F(PdPageControlTest, SizeForPagesRunsAlongTheRow) {
    auto control = dots(3);
    // Three dots and two gaps: 3 x 8 + 2 x 10 = 44. The second number is the dot size.
    EXPECT_EQ(control->sizeForNumberOfPages(3), (ui::Size { 44, 8 }));
    // No pages: the length is the negative spacing.
    EXPECT_EQ(control->sizeForNumberOfPages(0), (ui::Size { -10, 8 }));
    control->setVertical(true);
    // Turning the control vertical swaps the two lengths and changes neither.
    EXPECT_EQ(control->sizeForNumberOfPages(3), (ui::Size { 8, 44 }));
}

TEST_F(PdPageControlTest, SizeThatFitsCountsTheSelectedDotAndShadows) {
    auto control = dots(3, 6, 10);
    control->setSelectedDotSize(12);
    // The row takes 3 x 6 + 2 x 10 = 38, and the selected dot is 6 wider than the others, which
    // makes 44.
    EXPECT_EQ(control->sizeThatFits({}), (ui::Size { 44, 36 }));
    // A clear shadow colour counts as none; a real one grows both sides.
    control->setDotShadowColor(ui::Color::clear());
    EXPECT_EQ(control->sizeThatFits({}), (ui::Size { 44, 36 }));
    control->setSelectedDotShadowColor(ui::Color::black());
    control->setSelectedDotShadowBlur(2);
    control->setDotShadowOffset({ 3, 1 });
    // The offset counts on both sides, 2 x 3 across and 2 x 1 down, and the blur of 2 adds 4 each
    // way. One visible shadow colour, here the selected dot's, is enough to bring them in.
    EXPECT_EQ(control->sizeThatFits({}), (ui::Size { 44 + 6 + 4, 36 + 2 + 4 }));
}

TEST_F(PdPageControlTest, CurrentPageIsClampedOrWrapped) {
    struct Case {
        int64_t value;
        bool wrap;
        int64_t expected;
    };
    // With three pages the indexes run from 0 to 2: 7 is clamped to 2 or wraps to 7 - 2 x 3 = 1,
    // and -1 is clamped to 0 or wraps to 2.
    for (const Case& c : { Case { 7, false, 2 }, Case { 7, true, 1 }, Case { -1, false, 0 }, Case { -1, true, 2 },
                           Case { -5, true, -2 }, Case { 3, true, 0 } }) {
        auto control = dots(3);
        control->setWrapEnabled(c.wrap);
        control->setCurrentPage(c.value);
        EXPECT_EQ(control->currentPage(), c.expected) << c.value << (c.wrap ? " wrapped" : "");
    }
    auto empty = dots(0);
    empty->setCurrentPage(4);
    // Without pages the last index is 0 - 1 = -1, and clamping ends there. Wrapping has no page
    // count to divide by and gives 0.
    EXPECT_EQ(empty->currentPage(), -1);
    empty->setWrapEnabled(true);
    empty->setCurrentPage(4);
    EXPECT_EQ(empty->currentPage(), 0);
}

TEST_F(PdPageControlTest, FewerPagesPullTheCurrentPageBack) {
    auto control = dots(5);
    control->setCurrentPage(4);
    // Index 4 no longer exists, so the control itself moves to the new last index, 2 - 1 = 1.
    control->setNumberOfPages(2);
    EXPECT_EQ(control->currentPage(), 1);
    control->setNumberOfPages(0);
    EXPECT_EQ(control->currentPage(), -1);
}

TEST_F(PdPageControlTest, DotsAreCentredAndColouredByTheFallbacks) {
    auto control = dots(3);
    control->setCurrentPage(1);
    auto fills = drawnFills(*control);
    ASSERT_EQ(fills.size(), 3u);
    // Row of 44 centred in 200 x 40: centres at 82, 100, 118 on y 20.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fills[i].bounds, (ui::Rect { 78 + 18.0 * double(i), 16, 8, 8 })) << i;
    }
    // No colour has been set yet: the selected dot falls back to black and the others to the
    // selected colour at a quarter of its opacity.
    EXPECT_EQ(fills[1].color, ui::Color::black());
    EXPECT_EQ(fills[0].color, ui::Color::black().withAlpha(0.25));

    control->setSelectedDotColor(ui::Color::whiteColor());
    fills = drawnFills(*control);
    EXPECT_EQ(fills[0].color, ui::Color::whiteColor().withAlpha(0.25));
    control->setDotColor(ui::Color::redColor());
    // A dot colour of its own ends the fallback, so the quarter opacity no longer applies.
    EXPECT_EQ(drawnFills(*control)[2].color, ui::Color::redColor());
}

TEST_F(PdPageControlTest, SelectedSizeDoesNotMoveCentres) {
    auto control = dots(2, 6, 10);
    // The row is laid out with the ordinary size, 2 x 6 + 10 = 22, and the larger dot grows around
    // its centre: 92 - 12 / 2 = 86.
    control->setSelectedDotSize(12);
    control->setSelectedDotShape(PdDotShape::square());
    auto fills = drawnFills(*control);
    ASSERT_EQ(fills.size(), 2u);
    // Row 22 wide in 200: first centre 92, second 108.
    EXPECT_EQ(fills[0].bounds, (ui::Rect { 86, 14, 12, 12 }));
    EXPECT_EQ(fills[0].path, ui::Path::rect({ 86, 14, 12, 12 }));
    EXPECT_EQ(fills[1].bounds, (ui::Rect { 105, 17, 6, 6 }));
}

class ShapeByIndex : public PdPageControlDelegate {
public:
    PdDotShape shapeForDotAtIndex(PdPageControl&, int64_t index) override {
        // An empty shape, like the empty colour below, leaves the choice to the control.
        return index == 2 ? PdDotShape::triangle() : PdDotShape {};
    }
    std::optional<ui::Color> colorForDotAtIndex(PdPageControl&, int64_t index) override {
        return index == 2 ? std::optional(ui::Color::redColor()) : std::nullopt;
    }
};

TEST_F(PdPageControlTest, DelegateAnswersPerDotWinOverTheControl) {
    auto control = dots(3);
    auto delegate = std::make_shared<ShapeByIndex>();
    control->setDelegate(delegate);
    auto fills = drawnFills(*control);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[2].color, ui::Color::redColor());
    EXPECT_EQ(fills[2].path.elements().size(), 4u); // move, two lines, close
    // The delegate declined this dot, so it keeps the control's own fallback colour.
    EXPECT_EQ(fills[1].color, ui::Color::black().withAlpha(0.25));
}

TEST_F(PdPageControlTest, SinglePageHidesOnlyWhenAsked) {
    auto control = dots(1);
    EXPECT_EQ(drawnFills(*control).size(), 1u);
    control->setHidesForSinglePage(true);
    EXPECT_TRUE(drawnFills(*control).empty());
}

TEST_F(PdPageControlTest, TinyChangesDoNotRedraw) {
    auto control = dots(3, 6);
    root->addSubview(control);
    // Clears the pending first draw; otherwise needsDisplay would be true whatever the setter did.
    control->displayIfNeeded();
    // A difference of 0.0005 counts as no change: the new value is dropped, not just left undrawn.
    control->setDotSize(6.0005);
    EXPECT_FALSE(control->needsDisplay());
    EXPECT_EQ(control->dotSize(), 6);
    control->setDotSize(7);
    EXPECT_TRUE(control->needsDisplay());
    control->displayIfNeeded();
    // Wrapping affects only later page changes, not what is on screen.
    control->setWrapEnabled(true);
    EXPECT_FALSE(control->needsDisplay());
}

TEST_F(PdPageControlTest, TapStepsTowardTheTappedSide) {
    auto control = dots(3);
    root->addSubview(control);
    int changes = 0;
    control->addTarget(ui::kControlEventValueChanged, [&](ui::Control&) { ++changes; });
    control->setCurrentPage(2);
    // x 150 is in the right half, so the tap asks for page 3, which is clamped back to 2.
    ASSERT_TRUE(driver.tapAt({ 150, 20 }));
    EXPECT_EQ(control->currentPage(), 2);
    control->setWrapEnabled(true);
    ASSERT_TRUE(driver.tapAt({ 150, 20 }));
    EXPECT_EQ(control->currentPage(), 0);
    ASSERT_TRUE(driver.tapAt({ 20, 20 }));
    EXPECT_EQ(control->currentPage(), 2);
    // Three taps, three reports: the clamped tap counts although the page stayed, and the
    // setCurrentPage call in code is not reported.
    EXPECT_EQ(changes, 3);
}

} // namespace
