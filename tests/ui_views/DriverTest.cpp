#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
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
    EXPECT_EQ(driver.lastError(), "Control is covered by View (0, 0, 200, 200) in View") << "the cover is named";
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

namespace {

// A button with a title, counting its taps.
std::shared_ptr<Button> countingButton(Rect frame, const std::string& title, int& taps) {
    auto button = Button::make(ButtonType::Custom, frame);
    button->setTitle(title, kControlStateNormal);
    button->addTarget(kControlEventTouchUpInside, [&taps](Control&) { ++taps; });
    return button;
}

} // namespace

// A tap by name goes to the one view a finger would reach, or to none: a title beside a
// button of the same text is passed over, a button's own title label is the button, and
// several buttons of one text are an error that lists them where they are.
TEST_F(DriverTest, TapsByNameOnlyWhatOneViewAFingerReachesShows) {
    auto bar = View::make({ 0, 20, 375, 44 });
    bar->addSubview(Label::make({ 150, 10, 75, 24 }));
    std::static_pointer_cast<Label>(bar->subviews().front())->setText("签到");
    root->addSubview(bar);
    int checkIns = 0;
    root->addSubview(countingButton({ 0, 550, 375, 49 }, "签到", checkIns));

    std::string note;
    ASSERT_TRUE(driver.tapNamed("签到", Driver::NameMatch::Text, &note)) << driver.lastError();
    EXPECT_EQ(checkIns, 1) << "the button, not the title over it in the bar";
    EXPECT_EQ(note, "2 views show text \"签到\"; tapped the only one a finger reaches itself: Button (0, 550, 375, 49) "
                    "in View");

    int first = 0, second = 0;
    root->addSubview(countingButton({ 278, 100, 75, 28 }, "立即充值", first));
    root->addSubview(countingButton({ 278, 185, 75, 28 }, "立即充值", second));
    EXPECT_FALSE(driver.tapNamed("立即充值", Driver::NameMatch::Any));
    EXPECT_EQ(driver.lastError(), "2 views show \"立即充值\": Button (278, 100, 75, 28) in View (at 315.5 114); Button "
                                  "(278, 185, 75, 28) in View (at 315.5 199); tap at X Y picks one");
    EXPECT_EQ(first + second, 0) << "an ambiguous tap touches nothing";

    EXPECT_FALSE(driver.tapNamed("不存在", Driver::NameMatch::Label));
    EXPECT_EQ(driver.lastError(), "nothing on screen shows label \"不存在\"");
}

// A label takes no touches itself: a tap on it lands on whatever a finger meets there, as
// on a card whose background takes the touch. The keyboard takes every finger over it.
TEST_F(DriverTest, ALabelIsTappedThroughWhatItLiesOnAndTheKeyboardCoversWhatIsUnderIt) {
    int cardTaps = 0;
    auto card = std::make_shared<Control>(Rect { 12, 100, 351, 75 });
    card->addTarget(kControlEventTouchUpInside, [&](Control&) { ++cardTaps; });
    root->addSubview(card);
    auto name = Label::make({ 22, 113, 100, 30 });
    name->setText("移动100M");
    root->addSubview(name);
    // The card lies under the label as a sibling, not as its container.
    ASSERT_TRUE(driver.tapNamed("移动100M", Driver::NameMatch::Text)) << driver.lastError();
    EXPECT_EQ(cardTaps, 1);
    ASSERT_TRUE(driver.tap(*name)) << driver.lastError();
    EXPECT_EQ(cardTaps, 2);

    int sends = 0;
    auto send = countingButton({ 12, 600, 351, 44 }, "发送", sends);
    root->addSubview(send);
    auto field = TextField::make({ 12, 200, 351, 36 });
    root->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    driver.settle();
    ASSERT_TRUE(Keyboard::shared().isVisible());
    EXPECT_FALSE(driver.tapNamed("发送", Driver::NameMatch::Text));
    EXPECT_EQ(driver.lastError(), "Button \"发送\" is covered by the keyboard");
    EXPECT_FALSE(driver.tap(*send));
    EXPECT_FALSE(driver.tapAt({ 180, 620 }));
    EXPECT_EQ(driver.lastError(), "{180, 620} is on the keyboard (type with the keyboard steps instead)");
    EXPECT_EQ(sends, 0);
    ASSERT_TRUE(driver.tapNamed("移动100M", Driver::NameMatch::Text)) << "above the keyboard all is reachable";
    EXPECT_EQ(cardTaps, 3);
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

// A scroll ends with the page at rest: when the finger moved a scroll view inside the page
// (a grid pulled past its end), that one has sprung back too before the next step.
TEST_F(DriverTest, AScrollEndsWithEveryScrollViewAtRest) {
    auto page = ScrollView::make({ 0, 0, 375, 667 }); // its content fits: it does not move
    auto grid = ScrollView::make({ 0, 200, 375, 300 });
    grid->setAlwaysBounceVertical(true);
    page->addSubview(grid);
    root->addSubview(page);
    ASSERT_TRUE(driver.scroll(*page, { 0, 100 })) << driver.lastError();
    EXPECT_FALSE(grid->isDecelerating());
    EXPECT_EQ(grid->contentOffset(), Point {});
}
