/*
 * Checks two animated wave views through the values their timer changes and the path they draw.
 * Each step alters the wave's height and phase, and drawing turns both into one closed, filled
 * outline. Time comes from the fixture's driver or from direct step calls, so the expected numbers
 * are exact to within float rounding.
 */
#include "ui/widgets/WaterWaveView.h"

#include <gtest/gtest.h>

#include "tests/ui_views/UiFixture.h"
#include "tests/ui_widgets/DrawnFills.h"

namespace {

using WaterWaveViewTest = uitest::UiFixture;

TEST_F(WaterWaveViewTest, AmplitudeSwingsBetweenItsBoundsOnTheTimer) {
    auto view = topWaterView::initWithFrame({ 0, 0, 375, 40 });
    // Starts above the highest value reached, so the first reading replaces it.
    float low = 2;
    float high = 0;
    int lowStep = 0;
    // 51 steps of 0.01 lead down from 1.5 to 0.99 and 51 more lead back up, 102 in all.
    for (int step = 1; step <= 102; ++step) {
        driver.advance(WaterWaveView::kStepInterval);
        if (view->a() < low) {
            low = view->a();
            lowStep = step;
        }
        high = std::max(high, view->a());
        // Fifty float subtractions end just above 1.0, so the direction has not turned yet; the
        // next step passes the bound and turns it.
        if (step == 50) {
            EXPECT_GT(view->a(), 1.0f);
            EXPECT_FALSE(view->jia());
        }
    }
    EXPECT_EQ(lowStep, 51);
    EXPECT_NEAR(low, 0.99f, 1e-5);
    EXPECT_NEAR(view->a(), 1.5f, 1e-5);
    EXPECT_LE(high, 1.5f + 1e-5);
    // This value grows by 0.1 a step without swinging back: 102 x 0.1 = 10.2.
    EXPECT_NEAR(view->b(), 10.2f, 1e-3);
}

TEST_F(WaterWaveViewTest, WaveSpansTheScreenAndFillsToTheBottom) {
    // The view is only 100 wide, yet the wave has a point for every x up to the screen's 375.
    auto view = topWaterView::initWithFrame({ 0, 0, 100, 60 });
    auto fills = widgettest::drawnFills(*view);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color.rgba8(), ui::Color::rgb255(255, 81, 0, 0.6).rgba8());
    const auto& elements = fills[0].path.elements();
    // Move, 376 wave points (0...375), three closing lines.
    ASSERT_EQ(elements.size(), 1u + 376u + 3u);
    EXPECT_EQ(elements[1].point, (ui::Point { 0, 15 }));  // sin 0 with b = 0
    EXPECT_NEAR(elements[1 + 90].point.y, 15 + 15, 1e-4); // a 1.5 x sin(pi/2) x 10
    EXPECT_EQ(elements[377].point, (ui::Point { 375, 60 }));
    EXPECT_EQ(elements[378].point, (ui::Point { 0, 60 }));
}

TEST_F(WaterWaveViewTest, BottomWaveMovesTwiceAsFast) {
    auto top = topWaterView::initWithFrame({ 0, 0, 375, 40 });
    auto bottom = bottomWaterView::initWithFrame({ 0, 0, 375, 40 });
    // A direct call does one timer step, taking the height from 1.5 to 1.49. The clock is not
    // advanced, so the timer adds none.
    top->animateWave();
    bottom->animateWave();
    // Phase b x k / pi: 0.4 / pi and 0.8 / pi; x = 0 shows a x sin(phase) x 10 + 15.
    double yTop = widgettest::drawnFills(*top)[0].path.elements()[1].point.y;
    double yBottom = widgettest::drawnFills(*bottom)[0].path.elements()[1].point.y;
    EXPECT_NEAR(yTop, 1.49 * std::sin(0.4 / M_PI) * 10 + 15, 1e-4);
    EXPECT_NEAR(yBottom, 1.49 * std::sin(0.8 / M_PI) * 10 + 15, 1e-4);
}

TEST_F(WaterWaveViewTest, TimerStopsWhenTheViewGoesAway) {
    auto view = bottomWaterView::initWithFrame({ 0, 0, 375, 40 });
    root->addSubview(view);
    std::weak_ptr<WaterWaveView> weak = view;
    // Holding the timer lets the test look at it after the view is gone, and shows that the timer
    // does not keep the view alive.
    std::shared_ptr<fnd::Timer> timer = view->timer();
    ASSERT_TRUE(timer->isValid());
    view->removeFromSuperview();
    view.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(timer->isValid());
    driver.advance(1); // nothing left to step
}

} // namespace
