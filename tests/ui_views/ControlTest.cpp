/*
 * Sends touches to controls and compares the events they report with expected lists. A listener
 * for each event type in a table appends its label to one shared list, with a star if the sender
 * was highlighted at that moment, so order and highlighting are checked together. The switch and
 * page control tests attach the same listeners to their own controls and look for value changes
 * among the touch events.
 */
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Control.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TouchDispatcher.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

// One action is registered per row, so an event without a row here would never show up in the
// recorded list.
const std::pair<ControlEvents, const char*> kEventNames[] = {
    { kControlEventTouchDown, "down" },
    { kControlEventTouchDownRepeat, "downRepeat" },
    { kControlEventTouchDragInside, "dragInside" },
    { kControlEventTouchDragOutside, "dragOutside" },
    { kControlEventTouchDragEnter, "enter" },
    { kControlEventTouchDragExit, "exit" },
    { kControlEventTouchUpInside, "upInside" },
    { kControlEventTouchUpOutside, "upOutside" },
    { kControlEventTouchCancel, "cancel" },
    { kControlEventValueChanged, "valueChanged" },
};

class ControlTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // Covers x 100 to 200 and y 100 to 150, which makes (150, 125), used by the touch tests,
        // its centre.
        control = std::make_shared<Control>(Rect { 100, 100, 100, 50 });
        root->addSubview(control);
        listen(*control);
    }
    void listen(Control& c) {
        for (const auto& [event, label] : kEventNames) {
            std::string text = label;
            // The action keeps its own copy of the label and reads the highlight when the event is
            // sent, not when the listener is added.
            c.addTarget(
                event, [this, text](Control& sender) { events.push_back(text + (sender.isHighlighted() ? "*" : "")); });
        }
    }

    std::shared_ptr<Control> control;
    std::vector<std::string> events;
};

} // namespace

TEST_F(ControlTest, TouchSequencesSendTheirEvents) {
    struct Case {
        const char* name;
        std::vector<Point> path; // down at the first point, moves, up at the last
        std::vector<std::string> events;
    };
    // "*": highlighted when the event was sent. Inside means within 70 points.
    const Case cases[] = {
        { "tap", { { 150, 125 } }, { "down*", "upInside" } },
        { "drag within", { { 150, 125 }, { 160, 125 } }, { "down*", "dragInside*", "upInside" } },
        { "drag out and lift", { { 150, 125 }, { 300, 125 } }, { "down*", "dragOutside", "exit", "upOutside" } },
        { "out and back",
          { { 150, 125 }, { 300, 125 }, { 150, 125 } },
          { "down*", "dragOutside", "exit", "dragInside*", "enter*", "upInside" } },
        { "within the 70-point margin", { { 150, 125 }, { 260, 125 } }, { "down*", "dragInside*", "upInside" } },
    };
    for (const auto& c : cases) {
        events.clear();
        uint64_t id = window->touches().touchDown(c.path.front());
        // A path with one point makes no move. Otherwise the last point is first moved to and then
        // lifted at.
        for (size_t i = 1; i < c.path.size(); ++i) {
            window->touches().touchMove(id, c.path[i]);
        }
        window->touches().touchUp(id, c.path.back());
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_FALSE(control->isHighlighted()) << c.name;
        // Lets time pass between cases, so that the next touch is not taken as a second tap, which
        // would add "downRepeat".
        driver.advance(1);
    }
}

TEST_F(ControlTest, DoubleTapRepeatsAndCancelSendsCancel) {
    driver.doubleTap(*control);
    // The second touch sends the plain down event as well as the repeat, in that order.
    EXPECT_EQ(events, (std::vector<std::string> { "down*", "upInside", "down*", "downRepeat*", "upInside" }));

    events.clear();
    driver.advance(1);
    uint64_t id = window->touches().touchDown({ 150, 125 });
    window->touches().touchCancel(id);
    EXPECT_EQ(events, (std::vector<std::string> { "down*", "cancel" }));
}

TEST_F(ControlTest, StatesAndTargets) {
    EXPECT_EQ(control->state(), kControlStateNormal);
    control->setSelected(true);
    control->setEnabled(false);
    // States are bits, so selected and disabled are reported together.
    EXPECT_EQ(control->state(), kControlStateSelected | kControlStateDisabled);

    // A disabled control takes the touch and sends nothing.
    driver.tap(*control);
    EXPECT_TRUE(events.empty());
    control->setEnabled(true);

    // Owner-bound actions go with their owner; removeTarget takes events off.
    int owned = 0;
    {
        // Only the lifetime of this object matters; its value is never read. The action is bound
        // to it and stops running when the block ends.
        auto owner = std::make_shared<int>(0);
        control->addTarget(owner, kControlEventTouchUpInside, [&](Control&) { ++owned; });
        driver.tap(*control);
        EXPECT_EQ(owned, 1);
    }
    driver.tap(*control);
    EXPECT_EQ(owned, 1) << "the owner is gone";

    auto owner = std::make_shared<int>(0);
    control->addTarget(owner, kControlEventTouchUpInside | kControlEventTouchDown, [&](Control&) { ++owned; });
    // Takes one of the two events off this owner's action. The next tap then adds one for the lift
    // and none for the touch, so owned goes from 1 to 2 and not to 3.
    control->removeTarget(owner.get(), kControlEventTouchDown);
    EXPECT_TRUE(control->hasActions(kControlEventTouchDown)) << "other actions of the event stay";
    driver.tap(*control);
    EXPECT_EQ(owned, 2);
    // A null owner stands for every owner, so this clears the fixture's listeners too.
    control->removeTarget(nullptr, kControlEventAllEvents);
    EXPECT_EQ(control->allControlEvents(), 0u);
}

TEST_F(ControlTest, ActionMayRemoveTheControlOrOtherActions) {
    uint64_t second = 0;
    int secondRuns = 0;
    // The first action captures second by reference because its id is not known until the next
    // addTarget returns. Actions run in the order they were added, so this one can remove the
    // other before its turn.
    control->addTarget(kControlEventTouchUpInside, [&](Control& c) {
        c.removeAction(second);
        c.removeFromSuperview();
    });
    second = control->addTarget(kControlEventTouchUpInside, [&](Control&) { ++secondRuns; });
    std::weak_ptr<Control> weak = control;
    // Gives up the fixture's reference, so that removing the control from its superview inside the
    // action can really release it.
    control.reset();
    // The temporary from lock() keeps the control alive until the whole tap call has finished.
    ASSERT_TRUE(driver.tap(*weak.lock()));
    EXPECT_EQ(secondRuns, 0) << "an action removed by an earlier one does not run";
    driver.settle();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ControlTest, SwitchTogglesOnTap) {
    auto toggle = Switch::make({ 10, 10 });
    root->addSubview(toggle);
    listen(*toggle);
    EXPECT_EQ(toggle->frame().size, Switch::kSize);
    driver.tap(*toggle);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(events.back(), "upInside");
    // The value change is recorded without a star, so the highlight was already off. As "upInside"
    // is the last entry, the change came before it.
    EXPECT_NE(std::find(events.begin(), events.end(), "valueChanged"), events.end());
    // Switched off first, so that the next call is a real change and the empty list means
    // something.
    toggle->setOn(false);
    events.clear();
    toggle->setOn(true, true);
    EXPECT_TRUE(events.empty()) << "setting the value in code sends nothing";
    EXPECT_EQ(toggle->visibleText(), "on");
}

TEST_F(ControlTest, PageControlStepsTowardTheTappedSide) {
    auto dots = PageControl::make({ 0, 300, 130, 36 });
    root->addSubview(dots);
    listen(*dots);
    dots->setNumberOfPages(3);
    EXPECT_EQ(PageControl::sizeForNumberOfPages(3), Size({ 39, 37 }));
    EXPECT_EQ(PageControl::sizeForNumberOfPages(0).width, 0);

    // The view is 130 wide with its middle at x 65, so a tap at 100 goes forward and one at 10
    // goes back.
    driver.tapAt({ 100, 318 });
    EXPECT_EQ(dots->currentPage(), 1);
    driver.tapAt({ 100, 318 });
    driver.tapAt({ 100, 318 });
    EXPECT_EQ(dots->currentPage(), 2) << "stays on the last page";
    // Three forward taps give two changes: the third finds the last page already current and sends
    // nothing.
    EXPECT_EQ(std::count(events.begin(), events.end(), "valueChanged"), 2);
    driver.tapAt({ 10, 318 });
    EXPECT_EQ(dots->currentPage(), 1);

    // Out-of-range pages are clamped: with 3 pages, 9 becomes 2. Cutting the count to 2 then pulls
    // the current page back to 1.
    dots->setCurrentPage(9);
    EXPECT_EQ(dots->currentPage(), 2);
    dots->setNumberOfPages(2);
    EXPECT_EQ(dots->currentPage(), 1);

    // With deferral on, a tap moves the current page at once, but the displayed page stays at 1
    // until the update is asked for.
    dots->setDefersCurrentPageDisplay(true);
    driver.tapAt({ 10, 318 });
    EXPECT_EQ(dots->currentPage(), 0);
    EXPECT_EQ(dots->displayedPage(), 1);
    dots->updateCurrentPageDisplay();
    EXPECT_EQ(dots->displayedPage(), 0);

    // The current dot is drawn in its own colour.
    dots->setCurrentPageIndicatorTintColor(Color::redColor());
    DrawingContext context(dots->bounds());
    dots->draw(context);
    auto text = context.description();
    // Colours are written as red, green, blue and alpha, so opaque red ends in a second ff.
    EXPECT_NE(text.find("fillColor #ff0000ff"), std::string::npos) << text;
    // Both settings are needed for nothing to be drawn: a single page, and hiding asked for.
    dots->setNumberOfPages(1);
    dots->setHidesForSinglePage(true);
    DrawingContext none(dots->bounds());
    dots->draw(none);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(ControlTest, ActivityIndicatorAnimatesAndHidesWhenStopped) {
    auto spinner = ActivityIndicatorView::make(ActivityIndicatorStyle::Gray);
    root->addSubview(spinner);
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_EQ(spinner->frame().size, Size({ 20, 20 }));
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    driver.settle();
    // Kept to compare with the drawing a twelfth of a second later: first that it is another
    // object, then that its content differs too.
    auto first = spinner->drawing();
    driver.advance(1.0 / 12);
    ASSERT_NE(spinner->drawing(), first) << "redrawn as the wheel turns";
    EXPECT_NE(spinner->drawing()->description(), first->description());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // Takes effect at once: the spinner, already stopped and hidden, shows again without being
    // started.
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_EQ(spinner->color(), Color::gray());
    // Changing the style also resizes the frame, from 20 x 20 to 37 x 37.
    spinner->setStyle(ActivityIndicatorStyle::WhiteLarge);
    EXPECT_EQ(spinner->frame().size, Size({ 37, 37 }));
}
