/*
 * Plays touches into a window and checks which gesture recognisers fire, in what order, and what
 * the view beneath still receives. Touches come from the fixture's driver, or by hand from
 * touchDown, touchMove and touchUp where a test has to look in the middle of a gesture. Each test
 * attaches recognisers to target or its subviews through the fixture's helper or directly, then
 * compares two logs: fired for the recognisers' actions, and the view's own log of its touches.
 * Both logs keep growing until a test clears them, so a second scenario in the same test clears
 * the log it checks first. Delays are played by advancing the virtual clock.
 */
#include "platform/ui/Control.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/SwipeGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TouchDispatcher.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;
using State = GestureRecognizer::State;

namespace {

// The expected lists in the tests spell out these texts, so changing one means changing them too.
// There is no default case, which lets a compiler with switch warnings point out a state that is
// added later.
const char* name(State s) {
    switch (s) {
    case State::Possible:
        return "possible";
    case State::Began:
        return "began";
    case State::Changed:
        return "changed";
    case State::Ended:
        return "ended";
    case State::Cancelled:
        return "cancelled";
    case State::Failed:
        return "failed";
    }
    return "?";
}

// A view that logs the touches it gets.
class TouchLog : public View {
public:
    using View::View;
    // In order of arrival; tests read it and clear it directly.
    std::vector<std::string> log;
    void touchesBegan(const Touches&, const Event&) override { log.push_back("began"); }
    // A run of moves is logged once, so the expected lists do not depend on how many steps a drag
    // is made of: began, ten moves and ended give three entries.
    void touchesMoved(const Touches&, const Event&) override {
        if (log.empty() || log.back() != "moved") {
            log.push_back("moved");
        }
    }
    void touchesEnded(const Touches&, const Event&) override { log.push_back("ended"); }
    void touchesCancelled(const Touches&, const Event&) override { log.push_back("cancelled"); }
};

// Answers each question from a flag that a test may flip between gestures. The defaults take the
// touch and allow the start but refuse simultaneous recognition.
class Delegate : public GestureRecognizerDelegate {
public:
    bool receive = true;
    bool begin = true;
    bool together = false;
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) override { return receive; }
    bool gestureRecognizerShouldBegin(GestureRecognizer&) override { return begin; }
    bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override {
        return together;
    }
};

// Puts a touch-logging view into the root, at x 50 to 250 and y 100 to 300 in the window, with
// room around it for touches that should miss it.
class GestureTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        // Has to come first: the next lines hang target into the fixture's root.
        UiFixture::SetUp();
        target = std::make_shared<TouchLog>(Rect { 50, 100, 200, 200 });
        root->addSubview(target);
    }
    // Adds a recogniser whose actions log "<tag>:<state>".
    template <class R>
    std::shared_ptr<R> add(View& view, const std::string& tag) {
        // The state is read when the action runs, so each call leaves one entry with the state of
        // that moment; a press that begins, changes and ends leaves three. The action captures the
        // fixture, so the recogniser must not fire after the test is gone.
        auto r = R::make([this, tag](GestureRecognizer& g) { fired.push_back(tag + ":" + name(g.state())); });
        view.addGestureRecognizer(r);
        return r;
    }
    // The middle of target in window coordinates: 50 + 200 / 2 = 150 and 100 + 200 / 2 = 200. It
    // has to follow the frame given in SetUp.
    Point centre() const { return { 150, 200 }; }

    std::shared_ptr<TouchLog> target;
    // Entries such as "tap:ended" from all recognisers made by add(), in the order their actions
    // ran.
    std::vector<std::string> fired;
};

} // namespace

// Runs each row with a recogniser of its own, so that no count of earlier taps carries over. An
// empty expected list means that the action must not run at all.
TEST_F(GestureTest, TapsAndTheirCounts) {
    struct Case {
        const char* name;
        int taps;
        std::function<void()> act;
        std::vector<std::string> fired;
    };
    const Case cases[] = {
        { "one tap", 1, [this] { driver.tap(*target); }, { "tap:ended" } },
        { "a tap that moves 20 points fails",
          1,
          [this] {
              // The drag ends at x = 170, still inside target, so it is the distance that fails
              // the tap and not leaving the view.
              driver.drag(centre(), { centre().x + 20, centre().y });
          },
          {} },
        { "double tap", 2, [this] { driver.doubleTap(*target); }, { "tap:ended" } },
        { "one tap does not make a double tap",
          2,
          [this] {
              driver.tap(*target);
              // Lets the wait for a second tap run out inside the case, before the log is read.
              driver.advance(0.5);
          },
          {} },
        { "taps too far apart in time",
          2,
          [this] {
              driver.tap(*target);
              // 0.4 s is too long a gap between two taps, while the three-tap case below passes
              // with gaps of 0.1 s.
              driver.advance(0.4);
              driver.tap(*target);
              driver.advance(0.5);
          },
          {} },
        { "three taps for three",
          3,
          [this] {
              for (int i = 0; i < 3; ++i) {
                  driver.tap(*target);
                  driver.advance(0.1);
              }
          },
          { "tap:ended" } },
    };
    for (const auto& c : cases) {
        fired.clear();
        auto tap = add<TapGestureRecognizer>(*target, "tap");
        tap->setNumberOfTapsRequired(c.taps);
        c.act();
        EXPECT_EQ(fired, c.fired) << c.name;
        EXPECT_EQ(tap->state(), State::Possible) << c.name << ": reset after the gesture";
        // Without this the recogniser would stay on target and log under the same "tap" tag in the
        // next case.
        target->removeGestureRecognizer(tap.get());
        // Keeps the last tap of this case well apart in time from the first of the next.
        driver.advance(1);
    }
}

// With requireToFail the single tap is held back until the double tap has given up, then fires
// late; if the double tap succeeds, the single one never fires.
TEST_F(GestureTest, SingleTapWaitsForTheDoubleTapToFail) {
    auto single = add<TapGestureRecognizer>(*target, "single");
    auto twice = add<TapGestureRecognizer>(*target, "double");
    twice->setNumberOfTapsRequired(2);
    single->requireToFail(twice);

    driver.tap(*target);
    EXPECT_TRUE(fired.empty()) << "the single tap waits while a second tap may come";
    driver.advance(0.2);
    EXPECT_TRUE(fired.empty());
    // Now 0.4 s after the tap. The wait was still on at 0.2 s, so the double tap gives up
    // somewhere between the two.
    driver.advance(0.2);
    EXPECT_EQ(fired, (std::vector<std::string> { "single:ended" }));

    fired.clear();
    driver.advance(1);
    driver.doubleTap(*target);
    // Gives a single tap that was merely delayed the time to show up, so the check proves that it
    // was dropped.
    driver.advance(1);
    EXPECT_EQ(fired, (std::vector<std::string> { "double:ended" }));
}

// The delegate is asked at two points: whether the recogniser gets the touch at all, and whether
// it may start once the gesture fits. Refusing at either point keeps the action from running, and
// allowing both again makes the same recogniser work, so a refusal leaves nothing behind.
TEST_F(GestureTest, DelegateMayRefuseTouchesOrTheStart) {
    auto tap = add<TapGestureRecognizer>(*target, "tap");
    auto delegate = std::make_shared<Delegate>();
    tap->setDelegate(delegate);

    delegate->receive = false;
    driver.tap(*target);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(target->log, (std::vector<std::string> { "began", "ended" })) << "the view still gets the touch";

    delegate->receive = true;
    delegate->begin = false;
    target->log.clear();
    driver.tap(*target);
    EXPECT_TRUE(fired.empty());

    delegate->begin = true;
    driver.tap(*target);
    EXPECT_EQ(fired, (std::vector<std::string> { "tap:ended" }));
}

TEST_F(GestureTest, LongPressStates) {
    auto press = add<LongPressGestureRecognizer>(*target, "press");
    press->setMinimumPressDuration(0.8);
    std::vector<std::string> states;
    // The observer also hears the return to possible, which the action does not: the checks below
    // expect four states here but three entries in fired.
    press->addStateObserver([&](State, State now) { states.push_back(name(now)); });

    // Held long enough, moved, lifted.
    uint64_t id = window->touches().touchDown(centre());
    // 0.7 s is short of the 0.8 s required; the next step brings the total to 0.9 s.
    driver.advance(0.7);
    EXPECT_TRUE(fired.empty());
    driver.advance(0.2);
    EXPECT_EQ(fired, (std::vector<std::string> { "press:began" }));
    // Once the press has begun, a move of 30 points is reported as a change. Before that, the 11
    // points further down are enough to fail it.
    window->touches().touchMove(id, { centre().x + 30, centre().y });
    window->touches().touchUp(id, { centre().x + 30, centre().y });
    EXPECT_EQ(fired, (std::vector<std::string> { "press:began", "press:changed", "press:ended" }));
    EXPECT_EQ(states, (std::vector<std::string> { "began", "changed", "ended", "possible" }));
    EXPECT_EQ(target->log, (std::vector<std::string> { "began", "cancelled" }))
        << "the view loses the touch when the press begins";

    // Lifted too early: nothing.
    fired.clear();
    // 0.5 s against the required 0.8 s.
    driver.longPress(*target, 0.5);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(press->state(), State::Possible);

    // Moved beyond the allowable movement before the time: fails.
    id = window->touches().touchDown(centre());
    // The test sets no allowable movement, so the default applies, and 11 points is beyond it.
    window->touches().touchMove(id, { centre().x + 11, centre().y });
    // Longer than the 0.8 s required, so only the move can explain why nothing fires.
    driver.advance(1);
    window->touches().touchUp(id, centre());
    EXPECT_TRUE(fired.empty());
}

// Follows one pan through its action, its state observer and the view's log, then repeats the drag
// below the hysteresis and with touch cancelling turned off.
TEST_F(GestureTest, PanTranslationVelocityAndObservedStates) {
    auto pan = add<PanGestureRecognizer>(*target, "pan");
    std::vector<std::string> states;
    Point lastTranslation;
    Point endVelocity;
    // A second action beside the one from add(). It overwrites the translation at every call, so
    // the last one stays, and takes the velocity in the ended state, before the recogniser goes
    // back to possible.
    pan->addTarget([&](GestureRecognizer& g) {
        auto& p = static_cast<PanGestureRecognizer&>(g);
        lastTranslation = p.translationIn(target.get());
        if (g.state() == State::Ended) {
            endVelocity = p.velocityIn(nullptr);
        }
    });
    pan->addStateObserver([&](State old, State now) { states.push_back(std::string(name(old)) + ">" + name(now)); });

    ASSERT_TRUE(driver.drag(centre(), { centre().x, centre().y + 100 }, 0.5, 10));
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired.front(), "pan:began");
    EXPECT_EQ(fired.back(), "pan:ended");
    // The whole 100 points count, including those covered before the pan began; the hysteresis is
    // not taken off.
    EXPECT_EQ(lastTranslation, Point({ 0, 100 }));
    EXPECT_NEAR(endVelocity.y, 200, 1e-6) << "100 points in 0.5 s";
    EXPECT_EQ(states.front(), "possible>began");
    EXPECT_EQ(states.back(), "ended>possible");
    EXPECT_EQ(target->log, (std::vector<std::string> { "began", "moved", "cancelled" }))
        << "the view sees the moves until the pan begins";

    // Within the hysteresis nothing begins, and the view keeps its touch.
    fired.clear();
    target->log.clear();
    // 8 points stay within the hysteresis, so the view gets a normal end instead of a cancel.
    driver.drag(centre(), { centre().x + 8, centre().y }, 0.2, 4);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(target->log, (std::vector<std::string> { "began", "moved", "ended" }));

    // Without cancelling, the view sees the whole touch alongside the pan.
    pan->setCancelsTouchesInView(false);
    target->log.clear();
    driver.drag(centre(), { centre().x + 80, centre().y });
    EXPECT_EQ(target->log, (std::vector<std::string> { "began", "moved", "ended" }));
}

TEST_F(GestureTest, SetTranslationResetsTheBase) {
    auto pan = add<PanGestureRecognizer>(*target, "pan");
    uint64_t id = window->touches().touchDown(centre());
    window->touches().touchMove(id, { centre().x + 50, centre().y });
    // A single move of 50 points is enough to begin the pan.
    ASSERT_EQ(pan->state(), State::Began);
    pan->setTranslation({ 0, 0 }, nullptr);
    window->touches().touchMove(id, { centre().x + 60, centre().y + 5 });
    // Counted from where the finger was at the reset: 60 - 50 = 10 across and 5 down. Without the
    // reset it would be (60, 5).
    EXPECT_EQ(pan->translationIn(nullptr), Point({ 10, 5 }));
    window->touches().touchUp(id, { centre().x + 60, centre().y + 5 });
}

TEST_F(GestureTest, Swipes) {
    struct Case {
        const char* name;
        // Directions are bits and may be combined, as in the "left or right" row.
        SwipeDirection allowed;
        Point by;
        double seconds;
        bool recognised;
    };
    const Case cases[] = {
        { "right", kSwipeRight, { 100, 0 }, 0.1, true },
        { "left refused by a right swipe", kSwipeRight, { -100, 0 }, 0.1, false },
        { "left or right", kSwipeRight | kSwipeLeft, { -100, 0 }, 0.1, true },
        { "up", kSwipeUp, { 0, -90 }, 0.1, true },
        { "too short", kSwipeRight, { 40, 0 }, 0.1, false },
        { "too slow", kSwipeRight, { 100, 0 }, 1.0, false },
        { "too slanted", kSwipeRight, { 100, 80 }, 0.1, false },
    };
    for (const auto& c : cases) {
        fired.clear();
        auto swipe = add<SwipeGestureRecognizer>(*target, "swipe");
        swipe->setDirection(c.allowed);
        driver.drag(centre(), { centre().x + c.by.x, centre().y + c.by.y }, c.seconds, 5);
        // Checks only whether the swipe fired, not in which state.
        EXPECT_EQ(!fired.empty(), c.recognised) << c.name;
        target->removeGestureRecognizer(swipe.get());
    }
}

// Both pans could follow the drag, which starts in inner, at x 100 to 200 and y 150 to 250 in the
// window. By default only one of them may recognise.
TEST_F(GestureTest, OneRecogniserWinsUnlessBothMayRecognise) {
    auto inner = View::make({ 50, 50, 100, 100 });
    target->addSubview(inner);
    auto innerPan = add<PanGestureRecognizer>(*inner, "inner");
    auto outerPan = add<PanGestureRecognizer>(*target, "outer");
    driver.drag({ 150, 200 }, { 150, 250 });
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired.front(), "inner:began") << "the deeper view's recogniser comes first";
    // rfind with position 0 matches only at the start, so this looks for entries with the "outer"
    // tag in any state.
    EXPECT_TRUE(std::none_of(fired.begin(), fired.end(), [](const auto& f) { return f.rfind("outer", 0) == 0; }));

    auto delegate = std::make_shared<Delegate>();
    // Only the outer pan's delegate agrees; the inner pan has none, and one yes is enough for both
    // to recognise.
    delegate->together = true;
    outerPan->setDelegate(delegate);
    fired.clear();
    driver.drag({ 150, 200 }, { 150, 250 });
    EXPECT_NE(std::find(fired.begin(), fired.end(), "inner:began"), fired.end());
    EXPECT_NE(std::find(fired.begin(), fired.end(), "outer:began"), fired.end());
}

TEST_F(GestureTest, ControlTapsAreNotTakenByAnEnclosingTap) {
    auto control = std::make_shared<Control>(Rect { 10, 10, 60, 40 });
    target->addSubview(control);
    int upInside = 0;
    control->addTarget(kControlEventTouchUpInside, [&](Control&) { ++upInside; });
    add<TapGestureRecognizer>(*target, "tap");

    driver.tap(*control);
    EXPECT_EQ(upInside, 1);
    EXPECT_TRUE(fired.empty());
    // Inside target but outside the control, which covers x 60 to 120 and y 110 to 150 in the
    // window.
    driver.tapAt({ 200, 250 });
    EXPECT_EQ(fired, (std::vector<std::string> { "tap:ended" }));

    // A double tap on the parent still sees taps on the control.
    fired.clear();
    auto twice = add<TapGestureRecognizer>(*target, "double");
    twice->setNumberOfTapsRequired(2);
    driver.doubleTap(*control);
    driver.advance(1);
    // The single tap from above is still attached and may log as well, so this searches for the
    // entry instead of comparing the whole list.
    EXPECT_NE(std::find(fired.begin(), fired.end(), "double:ended"), fired.end());
}

TEST_F(GestureTest, HiddenViewsAndDisabledRecognisers) {
    auto cover = std::make_shared<TouchLog>(Rect { 0, 0, 200, 200 });
    // The cover has the size of target and lies over all of it, so every tap at the centre meets
    // it first unless it is hidden.
    target->addSubview(cover);
    add<TapGestureRecognizer>(*cover, "cover");
    add<TapGestureRecognizer>(*target, "target");
    cover->setHidden(true);
    driver.tapAt(centre());
    EXPECT_EQ(fired, (std::vector<std::string> { "target:ended" })) << "a hidden view's recogniser gets nothing";
    EXPECT_TRUE(cover->log.empty());

    fired.clear();
    cover->setHidden(false);
    // Index 0 is the recogniser added above, the only one on the cover. The cover is visible
    // again, yet the tap passes on to the recogniser of its parent.
    cover->gestureRecognizers()[0]->setEnabled(false);
    driver.tapAt(centre());
    EXPECT_EQ(fired, (std::vector<std::string> { "target:ended" }));
}

TEST_F(GestureTest, RemovingViewsDuringGesturesIsSafe) {
    // The action removes the view that carries the recogniser.
    auto victim = View::make({ 0, 0, 100, 100 });
    target->addSubview(victim);
    victim->addGestureRecognizer(TapGestureRecognizer::make([&](GestureRecognizer& g) {
        fired.push_back("victim");
        // Takes the view out of the tree while its own recogniser is still running this action.
        g.view()->removeFromSuperview();
    }));
    std::weak_ptr<View> weak = victim;
    // Drops the test's own reference; otherwise the weak pointer could not expire.
    victim.reset();
    driver.tapAt({ 100, 150 });
    EXPECT_EQ(fired, (std::vector<std::string> { "victim" }));
    // Expiry is checked after settling and not right after the tap, so the view may outlive the
    // dispatch that removed it.
    driver.settle();
    EXPECT_TRUE(weak.expired());

    // The view goes away in the middle of a pan: the pan is cancelled, nothing crashes.
    fired.clear();
    auto pan = add<PanGestureRecognizer>(*target, "pan");
    uint64_t id = window->touches().touchDown(centre());
    window->touches().touchMove(id, { centre().x, centre().y + 40 });
    ASSERT_EQ(pan->state(), State::Began);
    // The fixture still holds target, so this tests a view that left the window, not one that was
    // destroyed.
    target->removeFromSuperview();
    window->touches().touchMove(id, { centre().x, centre().y + 60 });
    window->touches().touchUp(id, { centre().x, centre().y + 60 });
    // One cancel, and nothing more from the move and the lift that follow the removal.
    EXPECT_EQ(fired, (std::vector<std::string> { "pan:began", "pan:cancelled" }));
    // The finger must be forgotten although its view left before it was lifted.
    EXPECT_EQ(window->touches().activeTouchCount(), 0u);
}

// touchDown returns 0 for a finger it refuses. The rule is checked both ways: a finger on the
// exclusive view blocks one elsewhere, and a finger elsewhere blocks one on the exclusive view.
TEST_F(GestureTest, ExclusiveTouchKeepsOtherFingersOut) {
    auto exclusive = std::make_shared<TouchLog>(Rect { 0, 0, 100, 100 });
    exclusive->setExclusiveTouch(true);
    root->addSubview(exclusive);
    uint64_t first = window->touches().touchDown({ 50, 50 });
    ASSERT_NE(first, 0u);
    EXPECT_EQ(window->touches().touchDown(centre()), 0u) << "no second finger elsewhere";
    window->touches().touchUp(first, { 50, 50 });

    uint64_t other = window->touches().touchDown(centre());
    ASSERT_NE(other, 0u);
    EXPECT_EQ(window->touches().touchDown({ 50, 50 }), 0u) << "an exclusive view takes no second finger";
    window->touches().touchUp(other, centre());
    // Only the first finger appears; the refused one left no trace in the view.
    EXPECT_EQ(exclusive->log, (std::vector<std::string> { "began", "ended" }));
}
