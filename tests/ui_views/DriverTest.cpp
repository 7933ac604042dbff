#include "platform/foundation/RunLoop.h"
#include "platform/ui/Control.h"
#include "platform/ui/Driver.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

// A view showing a fixed text, standing in for labels in these tests.
class Caption : public View {
public:
    Caption(Rect frame, std::string text) : View(frame), m_text(std::move(text)) {}
    std::string visibleText() const override { return m_text; }

private:
    std::string m_text;
};

using DriverTest = uitest::UiFixture;

} // namespace

TEST_F(DriverTest, DumpsTheTreeWithTypesFramesTextsAndFlags) {
    auto panel = View::make({ 10, 20, 100, 50 });
    panel->setAlpha(0.5);
    panel->setAccessibilityLabel("panel");
    panel->addSubview(std::make_shared<Caption>(Rect { 0, 0, 80, 20.5 }, "你好"));
    auto hidden = std::make_shared<Control>(Rect { 1, 2, 3, 4 });
    hidden->setHidden(true);
    panel->addSubview(hidden);
    root->addSubview(panel);
    EXPECT_EQ(Driver::dump(*root), "View (0, 0, 375, 667)\n"
                                   "  View (10, 20, 100, 50) label=\"panel\" alpha=0.5\n"
                                   "    Caption (0, 0, 80, 20.5) text=\"你好\"\n"
                                   "    Control (1, 2, 3, 4) hidden\n");
    EXPECT_EQ(driver.dump().rfind("Window (0, 0, 375, 667)\n  View (0, 0, 375, 667)\n", 0), 0u) << driver.dump();
}

TEST_F(DriverTest, FindsWhatAUserCouldSee) {
    auto back = std::make_shared<Caption>(Rect { 0, 0, 100, 100 }, "OK");
    auto front = std::make_shared<Caption>(Rect { 0, 0, 50, 50 }, "OK");
    auto gone = std::make_shared<Caption>(Rect { 0, 0, 50, 50 }, "gone");
    gone->setHidden(true);
    auto faded = std::make_shared<Caption>(Rect { 0, 0, 50, 50 }, "faded");
    faded->setAlpha(0);
    back->setAccessibilityLabel("back");
    root->addSubview(back);
    root->addSubview(front);
    root->addSubview(gone);
    root->addSubview(faded);

    EXPECT_EQ(driver.findByText("OK"), front) << "the frontmost first";
    EXPECT_EQ(driver.findByLabel("back"), back);
    EXPECT_EQ(driver.findByText("gone"), nullptr);
    EXPECT_EQ(driver.findByText("faded"), nullptr);
    EXPECT_EQ(driver.findByType("Caption"), front);
    EXPECT_EQ(driver.findAll([](const View& v) { return v.visibleText() == "OK"; }).size(), 2u);

    EXPECT_EQ(driver.findByPath("Window/View/Caption"), back);
    EXPECT_EQ(driver.findByPath("Window/View/Caption[1]"), front);
    EXPECT_EQ(driver.findByPath("Window/*/Caption[3]"), faded) << "paths see hidden views too";
    EXPECT_EQ(driver.findByPath("Window/View/Caption[9]"), nullptr);
    EXPECT_EQ(driver.findByPath("Window/Button"), nullptr);
    EXPECT_EQ(driver.findByPath("Window/View/Caption[x]"), nullptr);
    EXPECT_EQ(driver.findByPath(""), nullptr);

    // Nothing in a hidden window.
    window->setHidden(true);
    EXPECT_EQ(driver.findByText("OK"), nullptr);
}

TEST_F(DriverTest, TouchesOnlyWhatIsReachable) {
    auto control = std::make_shared<Control>(Rect { 10, 10, 100, 40 });
    int taps = 0;
    control->addTarget(kControlEventTouchUpInside, [&](Control&) { ++taps; });
    root->addSubview(control);
    ASSERT_TRUE(driver.tap(*control));
    EXPECT_EQ(taps, 1);

    auto cover = View::make({ 0, 0, 200, 200 });
    root->addSubview(cover);
    EXPECT_FALSE(driver.tap(*control));
    EXPECT_EQ(driver.lastError(), "Control is covered by View");
    cover->setUserInteractionEnabled(false);
    EXPECT_TRUE(driver.tap(*control)) << "a view without interaction lets touches through";
    EXPECT_EQ(taps, 2);

    // Only the visible part counts: half the control is clipped away.
    auto clip = View::make({ 0, 300, 50, 50 });
    clip->setClipsToBounds(true);
    root->addSubview(clip);
    clip->addSubview(control);
    control->setFrame({ 0, 0, 100, 50 });
    ASSERT_TRUE(driver.tap(*control));
    EXPECT_EQ(taps, 3);

    control->setFrame({ 60, 0, 100, 50 });
    EXPECT_FALSE(driver.tap(*control));
    EXPECT_EQ(driver.lastError(), "Control is off screen");
    control->setHidden(true);
    EXPECT_FALSE(driver.tap(*control));
    EXPECT_EQ(driver.lastError(), "Control is not visible");

    EXPECT_FALSE(driver.typeText("x"));
    EXPECT_EQ(driver.lastError(), "no text input is first responder");
}

TEST_F(DriverTest, AdvanceMovesTheVirtualClock) {
    double start = fnd::VirtualClock::elapsed();
    bool fired = false;
    auto timer = fnd::Timer::make(3.0, false, [&](fnd::Timer&) { fired = true; });
    timer->schedule(fnd::RunLoop::main());
    driver.advance(2.9);
    EXPECT_FALSE(fired);
    driver.advance(0.1);
    EXPECT_TRUE(fired);
    EXPECT_NEAR(fnd::VirtualClock::elapsed() - start, 3.0, 1e-9);
}
