/*
 * Checks the building blocks of the progress HUD one at a time, without a HUD around them. The
 * drawn views are rendered alone, and the alpha of chosen pixels tells whether a shape covers
 * them: 255 for opaque, 0 for nothing, values between for translucent parts. The background and
 * the button are checked through their properties and sizes. Some tests change the system version
 * in the device settings to reach the older look; the fixture removes that setting afterwards.
 */
#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/Renderer.h"
#include "ui/hud/PvBackgroundView.h"
#include "ui/hud/PvBarProgressView.h"
#include "ui/hud/PvProgressHUDRoundedButton.h"
#include "ui/hud/PvRoundProgressView.h"

#include <cmath>
#include <numbers>

using namespace ui;

namespace {

class PvHUDViewsTest : public hudtest::HudFixture {
protected:
    // The view rendered on its own at 2 pixels a point.
    static std::shared_ptr<Image> picture(View& view) {
        // Redraws only a view that is marked for it, so a change that does not mark the view
        // leaves the old drawing in the picture.
        view.displayIfNeeded();
        return renderView(view, 2);
    }
    // Alpha of the round view's picture at a radius (points) and a clockwise angle from
    // the top (turns).
    static int alphaOnCircle(const Image& image, double radius, double turns) {
        const double angle = turns * 2 * std::numbers::pi;
        // 18.5 is the centre of the 37-point view. Since y grows downwards the cosine is
        // subtracted, which puts 0 turns at the top and 0.25 at the right: radius 17.5 there gives
        // x = 36, pixel column 72 of 74.
        const double x = 18.5 + radius * std::sin(angle), y = 18.5 - radius * std::cos(angle);
        return alphaAt(image, int(x * 2), int(y * 2));
    }
};

} // namespace

TEST_F(PvHUDViewsTest, RoundViewDrawsItsOutlineAndAProgressBandInside) {
    auto round = PvRoundProgressView::make();
    EXPECT_EQ(round->frame(), Rect(0, 0, 37, 37));
    EXPECT_EQ(round->intrinsicContentSize(), (Size { 37, 37 }));
    // With an opaque tint the alpha read below depends on the shape alone.
    round->setProgressTintColor(Color::white(1, 1));
    auto empty = picture(*round);
    EXPECT_EQ(alphaOnCircle(*empty, 17.5, 0.25), 255) << "the outline";
    EXPECT_EQ(alphaOnCircle(*empty, 15.25, 0.25), 0) << "no band at progress 0";
    // Half the progress runs clockwise from the top to the bottom, so 0.25 turns lies within the
    // band and 0.75 outside it.
    round->setProgress(0.5f);
    auto half = picture(*round);
    EXPECT_EQ(alphaOnCircle(*half, 15.25, 0.25), 255) << "the band along the first half";
    EXPECT_EQ(alphaOnCircle(*half, 15.25, 0.75), 0) << "and not the second";

    // The band replaces what it covers: a half-transparent tint is not doubled on the outline.
    round->setProgressTintColor(Color::white(1, 0.5));
    auto copied = picture(*round);
    // Half alpha is about 128. Had the band been blended over the outline, the pixel would hold
    // 0.5 + 0.5 * 0.5 = 0.75, about 191.
    EXPECT_NEAR(alphaOnCircle(*copied, 17.5, 0.25), 128, 2);
    EXPECT_NEAR(alphaOnCircle(*copied, 17.5, 0.75), 128, 2) << "the outline where there is no band";
}

TEST_F(PvHUDViewsTest, AnnularRingShowsItsTrackAndProgressOnlyAfterARedraw) {
    auto round = PvRoundProgressView::make();
    round->setProgress(0.25f);
    // Drawing once clears the redraw mark, so the check below sees the effect of setAnnular()
    // alone.
    picture(*round);
    round->setAnnular(true);
    EXPECT_FALSE(round->needsDisplay()) << "setting annular alone does not redraw";
    round->setNeedsDisplay();
    auto ring = picture(*round);
    EXPECT_EQ(alphaOnCircle(*ring, 17.5, 0.125), 255) << "progress";
    // 26 is about a tenth of 255. Progress 0.25 ends at a quarter turn, so 0.125 lies on the
    // progress and 0.6 on the bare track.
    EXPECT_NEAR(alphaOnCircle(*ring, 17.5, 0.6), 26, 2) << "the faint track";
    EXPECT_EQ(alphaOnCircle(*ring, 15, 0.125), 0) << "a thin ring";
}

TEST_F(PvHUDViewsTest, OlderRoundViewFillsAPie) {
    deviceSystemVersion("6.1");
    auto round = PvRoundProgressView::make();
    round->setProgress(1);
    auto full = picture(*round);
    // Pixel (37, 37) is the centre of the 74-pixel picture, which a ring would leave empty.
    EXPECT_EQ(alphaAt(*full, 37, 37), 255) << "a full disc";
    round->setProgress(0.25f);
    auto quarter = picture(*round);
    EXPECT_EQ(alphaOnCircle(*quarter, 8, 0.125), 255);
    EXPECT_NEAR(alphaOnCircle(*quarter, 8, 0.5), 26, 2) << "the background disc";
}

TEST_F(PvHUDViewsTest, BarFillsItsCapsAsAWholeAndCutsTheRightOneAtTheAmount) {
    auto bar = PvBarProgressView::make();
    EXPECT_EQ(bar->frame(), Rect(0, 0, 120, 20));
    EXPECT_EQ(bar->intrinsicContentSize(), (Size { 120, 10 }));
    // One progress value with two points to probe, given in the bar's own coordinates of 120 by
    // 20.
    struct Case {
        float progress;
        Point filled;   // points that must be covered
        Point unfilled; // and one that must not
    };
    // The amount is progress times the width of 120: 0.5 ends at 60, between the probes at 59 and
    // 61, and 0.95 ends at 114. For 0.01 it would be only 1.2, yet the point at 8 is covered,
    // because the left cap is filled whole.
    const Case cases[] = {
        { 0, { 2, 10 }, { 8, 10 } },             // the outline only
        { 0.01f, { 8, 10 }, { 20, 10 } },        // the whole left cap at once
        { 0.5f, { 59, 10 }, { 61, 10 } },        // up to the amount
        { 0.95f, { 113.5, 10 }, { 114.5, 10 } }, // the right cap cut at 114
    };
    for (const auto& c : cases) {
        // One bar serves all the cases, so each also shows that setting the progress causes a
        // redraw.
        bar->setProgress(c.progress);
        auto image = picture(*bar);
        EXPECT_EQ(alphaAt(*image, int(c.filled.x * 2), int(c.filled.y * 2)), 255) << c.progress;
        EXPECT_EQ(alphaAt(*image, int(c.unfilled.x * 2), int(c.unfilled.y * 2)), 0) << c.progress;
    }
    deviceSystemVersion("6.1");
    // The bar was made before the version changed, so its height is worked out when asked for and
    // not fixed at creation.
    EXPECT_EQ(bar->intrinsicContentSize(), (Size { 120, 20 }));
}

TEST_F(PvHUDViewsTest, BackgroundStylesAddAndRemoveTheOneBlur) {
    auto background = PvBackgroundView::make({ 0, 0, 100, 60 });
    EXPECT_EQ(background->style(), PvBackgroundStyleBlur);
    ASSERT_TRUE(background->effectView());
    EXPECT_EQ(background->effectView()->style(), BlurEffectStyle::Light);
    EXPECT_EQ(background->intrinsicContentSize(), (Size { 0, 0 }));
    background->setStyle(PvBackgroundStyleSolidColor);
    EXPECT_FALSE(background->effectView());
    EXPECT_TRUE(background->subviews().empty());
    background->setStyle(PvBackgroundStyleBlur);
    // Setting the same style again must not stack a second blur view on the first.
    background->setStyle(PvBackgroundStyleBlur);
    EXPECT_EQ(background->subviews().size(), 1u);
    background->setColor(Color::rgb(1, 0, 0, 0.5));
    EXPECT_EQ(background->backgroundColor(), Color::rgb(1, 0, 0, 0.5));

    deviceSystemVersion("6.1");
    // Made after the version change, so its default style differs from the first view's.
    auto older = PvBackgroundView::make();
    EXPECT_EQ(older->style(), PvBackgroundStyleSolidColor);
    older->setStyle(PvBackgroundStyleBlur);
    EXPECT_EQ(older->style(), PvBackgroundStyleSolidColor) << "no blur on the older generation";
    EXPECT_FALSE(older->effectView());
}

TEST_F(PvHUDViewsTest, RoundedButtonTakesRoomWithAnActionAndTintsWhilePressed) {
    auto button = std::make_shared<PvProgressHUDRoundedButton>();
    button->setTitle(std::string("取消"), kControlStateNormal);
    EXPECT_EQ(button->intrinsicContentSize(), (Size { 0, 0 }));
    // The handler does nothing; having a target is what gives the button a size. Without one it
    // takes no room in a layout.
    button->addTarget(kControlEventTouchUpInside, [](Control&) {});
    // The qualified call skips the override and gives the plain button's width, to which 20 is
    // added.
    EXPECT_DOUBLE_EQ(button->intrinsicContentSize().width, button->Button::intrinsicContentSize().width + 20);

    button->setTitleColor(Color::rgb(0, 0, 1), kControlStateNormal);
    EXPECT_EQ(button->layer().borderColor(), Color::rgb(0, 0, 1));
    EXPECT_EQ(button->layer().borderWidth(), 1);
    button->setHighlighted(true);
    // A colour was set for the normal state only, so the blue expected here also shows that the
    // selected state falls back to it.
    EXPECT_EQ(button->backgroundColor(), Color::rgb(0, 0, 1, 0.1)) << "the selected state's colour, faint";
    button->setHighlighted(false);
    EXPECT_EQ(button->backgroundColor(), Color::clear());
}
