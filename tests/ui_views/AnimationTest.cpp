/*
 * Checks view and layer animations by comparing the model value, which changes at once, with the
 * presentation value, which follows the clock. Most tests share a fixture that holds one view
 * under the root and a list of completion results; they start an animation, move time with the
 * driver, then read the presentation and the list. Completions are expected only after the driver
 * has advanced or settled. One test stands outside the fixture because it needs the real run loop
 * and clock.
 */
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layer.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/ViewAnimation.h"
#include "tests/ui_views/UiFixture.h"

#include <chrono>
#include <numbers>
#include <thread>

using namespace ui;

namespace {

// Holds one attached view and the log of completions. The frame of 100 by 100 at the origin puts
// the layer's position, its centre, at (50, 50), which the expected positions in several tests
// build on.
class AnimationTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        // Runs first because root, used two lines below, comes from the base fixture.
        UiFixture::SetUp();
        view = View::make({ 0, 0, 100, 100 });
        root->addSubview(view);
    }
    // Reads what is on screen at the driver's current time; view->alpha() gives the model value
    // instead.
    double shownAlpha() const { return view->layer().presentation().opacity; }
    // Completion results in order, "true"/"false", tagged.
    ViewAnimation::Completion record(const std::string& tag) {
        // The tag is copied, but the callback writes to done through this, so it must not run
        // after the fixture is gone.
        return [this, tag](bool finished) { done.push_back(tag + (finished ? ":finished" : ":interrupted")); };
    }

    std::shared_ptr<View> view;
    // Tests clear this between scenarios and compare the whole list, so a completion that runs
    // twice fails as surely as a missing one.
    std::vector<std::string> done;
};

} // namespace

TEST_F(AnimationTest, ModelChangesAtOncePresentationFollowsTheClock) {
    ViewAnimation::animate(
        1.0, 0, kAnimationCurveLinear, [&] { view->setAlpha(0); }, record("fade"));
    EXPECT_EQ(view->alpha(), 0) << "the property holds the new value at once";
    EXPECT_EQ(shownAlpha(), 1);
    driver.advance(0.25);
    // A linear fade from 1 to 0 over one second: 1 - 0.25 = 0.75 here, and 1 - 0.75 = 0.25 after
    // the next step.
    EXPECT_NEAR(shownAlpha(), 0.75, 1e-9);
    driver.advance(0.5);
    EXPECT_NEAR(shownAlpha(), 0.25, 1e-9);
    EXPECT_TRUE(done.empty());
    driver.advance(0.25);
    EXPECT_EQ(done, (std::vector<std::string> { "fade:finished" }));
    EXPECT_FALSE(view->layer().hasAnimations());
    // With the animation gone, the presentation shows the model value again.
    EXPECT_EQ(shownAlpha(), 0);
}

TEST_F(AnimationTest, CurvesShapeTheProgress) {
    struct Case {
        AnimationOptions curve;
        double atQuarter; // progress after a quarter of the time
    };
    // The expected values come from the timing functions themselves, so the loop checks that each
    // option selects its curve. The shapes of the curves are checked after the loop.
    const Case cases[] = {
        { kAnimationCurveLinear, 0.25 },
        { kAnimationCurveEaseIn, TimingFunction::easeIn().progress(0.25, 1) },
        { kAnimationCurveEaseOut, TimingFunction::easeOut().progress(0.25, 1) },
        { kAnimationCurveEaseInOut, TimingFunction::easeInOut().progress(0.25, 1) },
    };
    for (const auto& c : cases) {
        // Set outside a block, this moves the view at once, so the next animation runs from 0 to
        // 100 and the position is 100 times the progress.
        view->setCenter({ 0, 0 });
        ViewAnimation::animate(1.0, 0, c.curve, [&] { view->setCenter({ 100, 0 }); });
        driver.advance(0.25);
        EXPECT_NEAR(view->layer().presentation().position.x, 100 * c.atQuarter, 1e-6);
        // Brings the total to 1.25 s, past the end, so no animation carries over into the next
        // case.
        driver.advance(1);
    }
    EXPECT_LT(TimingFunction::easeIn().progress(0.25, 1), 0.25);
    EXPECT_GT(TimingFunction::easeOut().progress(0.25, 1), 0.25);
    EXPECT_NEAR(TimingFunction::easeInOut().progress(0.5, 1), 0.5, 1e-6);
}

TEST_F(AnimationTest, DelayHoldsTheOldValueAndCompletesLater) {
    ViewAnimation::animate(
        0.5, 1.0, 0, [&] { view->setAlpha(0); }, record("late"));
    driver.advance(0.9);
    EXPECT_EQ(shownAlpha(), 1) << "nothing moves during the delay";
    // Time is now 1.25 s: the delay of 1 s is over and half of the 0.5 s has run. The options name
    // no curve, so only bounds are checked.
    driver.advance(0.35);
    EXPECT_GT(shownAlpha(), 0);
    EXPECT_LT(shownAlpha(), 1);
    EXPECT_TRUE(done.empty());
    // Reaches 1.5 s, the delay plus the duration, when the completion is due.
    driver.advance(0.25);
    EXPECT_EQ(done, (std::vector<std::string> { "late:finished" }));
}

TEST_F(AnimationTest, InterruptionAndBeginningFromTheCurrentState) {
    // Without beginFromCurrentState the new animation starts from the old model value
    // (the first animation's target).
    ViewAnimation::animate(
        1.0, 0, kAnimationCurveLinear,
        [&] {
            view->setCenter({ 100, 0 });
        },
        record("first"));
    driver.advance(0.5);
    ViewAnimation::animate(
        1.0, 0, kAnimationCurveLinear,
        [&] {
            view->setCenter({ 0, 0 });
        },
        record("second"));
    EXPECT_EQ(view->layer().presentation().position.x, 100) << "jumps to the first target";
    // Delivers the pending completion of the replaced animation without finishing the second one,
    // which still needs its full second.
    driver.settle();
    EXPECT_EQ(done, (std::vector<std::string> { "first:interrupted" }));
    driver.advance(1);
    EXPECT_EQ(done, (std::vector<std::string> { "first:interrupted", "second:finished" }));

    // With it, from what is on screen.
    done.clear();
    // The model is back at x = 0 after the first half of the test, so this runs from 0 to 100 and
    // stands at 50 after half a second.
    ViewAnimation::animate(
        1.0, 0, kAnimationCurveLinear,
        [&] {
            view->setCenter({ 100, 0 });
        },
        record("first"));
    driver.advance(0.5);
    ViewAnimation::animate(
        1.0, 0, kAnimationCurveLinear | kAnimationBeginFromCurrentState,
        [&] {
            view->setCenter({ 0, 0 });
        },
        record("second"));
    EXPECT_NEAR(view->layer().presentation().position.x, 50, 1e-9) << "no jump";
    // The second animation runs from the 50 on screen to 0, so half its time leaves 25.
    driver.advance(0.5);
    EXPECT_NEAR(view->layer().presentation().position.x, 25, 1e-9);
    driver.advance(0.5);
    EXPECT_EQ(done, (std::vector<std::string> { "first:interrupted", "second:finished" }));
}

// On the real clock, one turn of the run loop that ends an animation and begins another
// from the current state shows no frame of the first, however long the turn takes: the
// focus moving from one field to the next of a form that rises above the keyboard (the
// end of the first field's editing lets the form fall, the next one's lifts it again).
TEST(AnimationTurnTest, AnimationsOfOneTurnStartTogether) {
    // The sleep below stands for a slow turn only if the loop follows real time.
    ASSERT_FALSE(fnd::RunLoop::main().isVirtual());
    auto form = View::make({ 0, -100, 100, 100 });
    // Both moves begin from the current state, so the second one starts from whatever the first is
    // showing at that moment.
    auto move = [&](double y) {
        ViewAnimation::beginAnimations("form");
        ViewAnimation::setAnimationDuration(0.3);
        ViewAnimation::setAnimationBeginsFromCurrentState(true);
        form->setFrame({ 0, y, 100, 100 });
        ViewAnimation::commitAnimations();
    };
    move(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60)); // a slow turn
    move(-100);
    // Kept as a copy, because the later move changes the layer's animations while running[0] is
    // still needed for comparison.
    const auto running = form->layer().runningAnimations();
    ASSERT_FALSE(running.empty());
    for (const auto& animation : running) {
        // A frame at y = -100 with height 100 has its centre at -50. Had the 60 ms counted, the
        // first move, from -50 to 50 over 0.3 s, would already have shifted the starting point.
        EXPECT_NEAR(form->layer().presentationAt(animation.startTime).position.y, -50, 1e-9) << "the form fell";
    }

    // The next turn has a time of its own.
    bool turnEnded = false;
    // Seeing the flag set proves that the loop itself has run, which ends the turn that the two
    // moves shared.
    fnd::RunLoop::main().post([&] { turnEnded = true; });
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return turnEnded; }, 60));
    move(0);
    EXPECT_GT(form->layer().runningAnimations().at(0).startTime, running[0].startTime);
}

TEST_F(AnimationTest, RemovalEndsAnimationsUnfinished) {
    ViewAnimation::animate(
        1.0, [&] { view->setAlpha(0.5); }, record("removed view"));
    driver.advance(0.2);
    // Leaving the tree ends the view's animations early; settling then delivers the completion,
    // well before the second is up.
    view->removeFromSuperview();
    driver.settle();
    EXPECT_EQ(done, (std::vector<std::string> { "removed view:interrupted" }));
    EXPECT_FALSE(view->layer().hasAnimations());

    done.clear();
    root->addSubview(view);
    // The model alpha is still 0.5 from the block above, so setting it to 1 is a real change with
    // something to animate.
    ViewAnimation::animate(
        1.0, [&] { view->setAlpha(1); }, record("cleared"));
    view->layer().removeAllAnimations();
    driver.settle();
    EXPECT_EQ(done, (std::vector<std::string> { "cleared:interrupted" }));

    // The view is destroyed while animating; its completion still runs once.
    done.clear();
    {
        auto doomed = View::make();
        root->addSubview(doomed);
        // The block captures the local pointer by reference, which works because changes run
        // before animate returns.
        ViewAnimation::animate(
            1.0,
            [&] {
                doomed->setCenter({ 5, 5 });
            },
            record("destroyed"));
        // Drops the root's hold on the view, leaving the local pointer, which goes at the closing
        // brace.
        doomed->removeFromSuperview();
    }
    // Goes past the animation's one second, so a second call of the completion would show up in
    // the list.
    driver.advance(2);
    EXPECT_EQ(done, (std::vector<std::string> { "destroyed:interrupted" }));
}

TEST_F(AnimationTest, CompletionRunsOnceForAllChangesOfABlock) {
    ViewAnimation::animate(
        1.0,
        [&] {
            // A new frame changes both the size and the centre, so this one call accounts for two
            // of the four keys below: "bounds" and "position".
            view->setFrame({ 10, 10, 50, 50 });
            view->setBackgroundColor(Color::redColor());
            view->setTransform(AffineTransform::scale(2, 2));
        },
        record("block"));
    auto keys = view->layer().animationKeys();
    // Sorted so that the comparison does not depend on the order in which the keys were added.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string> { "backgroundColor", "bounds", "position", "transform" }));
    driver.advance(1);
    EXPECT_EQ(done, (std::vector<std::string> { "block:finished" }));

    // One of several interrupted: the block reports unfinished, once.
    done.clear();
    ViewAnimation::animate(
        1.0,
        [&] {
            view->setAlpha(0.3);
            view->setCenter({ 1, 1 });
        },
        record("pair"));
    // Only the fade is cut short; the move runs to its end, yet the shared completion reports
    // false.
    view->layer().removeAnimation("opacity");
    driver.advance(1);
    EXPECT_EQ(done, (std::vector<std::string> { "pair:interrupted" }));

    // A block that changes nothing completes at once, finished.
    done.clear();
    ViewAnimation::animate(
        5.0, [] {}, record("empty"));
    // No time passes here, so the duration of 5 s plays no part when there is nothing to animate.
    driver.settle();
    EXPECT_EQ(done, (std::vector<std::string> { "empty:finished" }));
}

TEST_F(AnimationTest, ChangesThatAreNotAnimated) {
    ViewAnimation::animate(1.0, [&] {
        ViewAnimation::performWithoutAnimation([&] { view->setAlpha(0.5); });
        Transaction::begin();
        // Applies to the transaction opened above, so the centre changes without an animation
        // although the enclosing block has a duration.
        Transaction::setDisableActions(true);
        view->setCenter({ 7, 7 });
        Transaction::commit();
        // Hiding adds no animation either, even as a plain change inside the block.
        view->setHidden(true);
    });
    EXPECT_FALSE(view->layer().hasAnimations());
    EXPECT_EQ(view->layer().presentation().opacity, 0.5);

    // This switch is shared state, not part of the block, so it has to be turned on again before
    // anything else animates. The completion still runs and counts as finished.
    ViewAnimation::setAnimationsEnabled(false);
    ViewAnimation::animate(
        1.0, [&] { view->setAlpha(1); }, record("disabled"));
    ViewAnimation::setAnimationsEnabled(true);
    EXPECT_FALSE(view->layer().hasAnimations());
    driver.settle();
    EXPECT_EQ(done, (std::vector<std::string> { "disabled:finished" }));

    // A free layer never animates implicitly; a view made inside a block starts in place.
    auto shape = ShapeLayer::make();
    ViewAnimation::animate(1.0, [&] {
        shape->setOpacity(0);
        auto fresh = View::make({ 5, 5, 5, 5 });
        EXPECT_FALSE(fresh->layer().hasAnimations());
    });
    EXPECT_FALSE(shape->hasAnimations());
}

TEST_F(AnimationTest, SpringsOvershootAndSettleOnTime) {
    view->setCenter({ 0, 0 });
    ViewAnimation::animateWithSpring(
        1.0, 0, 0.3, 0, 0,
        [&] {
            view->setCenter({ 100, 0 });
        },
        record("spring"));
    double most = 0;
    // Twenty steps of 0.05 s cover the one second. Sampling on the way is what catches the
    // overshoot; a single step to the end would show only 100.
    for (int i = 0; i < 20; ++i) {
        driver.advance(0.05);
        most = std::max(most, view->layer().presentation().position.x);
    }
    EXPECT_GT(most, 100) << "a light damping overshoots";
    EXPECT_EQ(done, (std::vector<std::string> { "spring:finished" }));
    EXPECT_EQ(view->layer().presentation().position.x, 100);

    // Damping 1 does not overshoot; an initial velocity makes it start faster.
    double slow = TimingFunction::spring(1, 0).progress(0.05, 1);
    double fast = TimingFunction::spring(1, 5).progress(0.05, 1);
    EXPECT_GT(fast, slow);
    // Samples the whole curve, as an overshoot could occur at any point; the small tolerance
    // allows for rounding.
    for (double t = 0; t <= 1; t += 0.01) {
        EXPECT_LE(TimingFunction::spring(1, 0).progress(t, 1), 1 + 1e-9);
    }
}

TEST_F(AnimationTest, NamedBeginCommitAnimations) {
    std::vector<std::string> stops;
    // The context is passed as a std::string because the handler reads it back with
    // any_cast<std::string>, which throws for another type such as a plain literal.
    ViewAnimation::beginAnimations("ResizeForKeyboard", std::string("context"));
    ViewAnimation::setAnimationDuration(0.3);
    ViewAnimation::setAnimationCurve(AnimationCurve::Linear);
    ViewAnimation::setAnimationDidStop([&](const std::string& name, const std::any& context, bool finished) {
        stops.push_back(name + "/" + std::any_cast<std::string>(context) + (finished ? "/finished" : "/stopped"));
    });
    view->setFrame({ 0, -90, 100, 100 });
    ViewAnimation::commitAnimations();
    driver.advance(0.15);
    // The centre moves from 50 to -90 + 50 = -40. Half of 0.3 s covers 45 of those 90 points,
    // which leaves 5.
    EXPECT_NEAR(view->layer().presentation().position.y, 50 - 45, 1e-9);
    driver.advance(0.15);
    EXPECT_EQ(stops, (std::vector<std::string> { "ResizeForKeyboard/context/finished" }));
    // The commit closes the declaration, so later changes do not join this animation.
    EXPECT_FALSE(ViewAnimation::isDeclaring());
    ViewAnimation::commitAnimations(); // unbalanced: ignored
}

TEST_F(AnimationTest, LayerAnimationsAreRecordedAndRunOnTheClock) {
    auto shape = ShapeLayer::make();
    view->layer().addSublayer(shape);
    bool fadeFinished = false;
    // No start value is given, so the fade starts from the layer's own opacity, 1.
    LayerAnimation fade = LayerAnimation::basic("opacity", std::nullopt, 0.0, 0.1);
    // Starts 0.1 s from now on the media clock, so the fade runs from 0.1 to 0.2 s.
    fade.beginTime = mediaTime() + 0.1;
    fade.fillMode = LayerAnimation::FillMode::Forwards;
    // Works together with the forward fill: the animation has to stay on the layer for its end
    // value to keep showing after 0.2 s.
    fade.removedOnCompletion = false;
    fade.onStop = [&](bool finished) { fadeFinished = finished; };
    shape->addAnimation(fade, "fade");

    LayerAnimation spin = LayerAnimation::basic("transform.rotation.z", 0.0, 2 * std::numbers::pi, 1);
    spin.repeatCount = LayerAnimation::kForever;
    // Both flags start at the opposite of what is expected at the end, so the checks pass only if
    // the callback ran and reported false.
    bool spinStopped = false, spinFinished = true;
    spin.onStop = [&](bool finished) {
        spinStopped = true;
        spinFinished = finished;
    };
    shape->addAnimation(spin, "rotate");

    EXPECT_EQ(shape->animationKeys(), (std::vector<std::string> { "fade", "rotate" }));
    EXPECT_NE(shape->description().find("animating[rotate: transform.rotation.z 1s linear forever]"), std::string::npos)
        << shape->description();
    driver.advance(0.05);
    EXPECT_EQ(shape->presentation().opacity, 1) << "not started yet";
    // At 0.15 s the fade is halfway, hence 0.5; the next step, to 0.25 s, is past its end.
    driver.advance(0.1);
    EXPECT_NEAR(shape->presentation().opacity, 0.5, 1e-9);
    driver.advance(0.1);
    EXPECT_TRUE(fadeFinished);
    EXPECT_EQ(shape->presentation().opacity, 0) << "kept at its end by the forward fill";
    EXPECT_EQ(shape->opacity(), 1) << "the model never changed";
    EXPECT_NE(shape->animation("fade"), nullptr) << "not removed on completion";

    // At 0.25 s the one-second turn has made a quarter, pi / 2. The remainder brings the expected
    // angle into the range from -pi to pi.
    double angle = decompose(shape->presentation().transform).rotation;
    EXPECT_NEAR(angle, std::remainder(2 * std::numbers::pi * 0.25, 2 * std::numbers::pi), 1e-6);
    driver.advance(100);
    EXPECT_FALSE(spinStopped) << "a forever animation never ends by itself";
    // Taking the layer out of the tree is what ends the endless spin, and it counts as unfinished.
    shape->removeFromSuperlayer();
    driver.settle();
    EXPECT_TRUE(spinStopped);
    EXPECT_FALSE(spinFinished);
}

TEST_F(AnimationTest, PathsMorphWhenTheyHaveTheSameShape) {
    auto shape = ShapeLayer::make();
    shape->setPath(Path::arc({ 0, 0 }, 10, 0, std::numbers::pi, true));
    LayerAnimation morph =
        LayerAnimation::basic("path", std::nullopt, Path::arc({ 0, 0 }, 20, 0, std::numbers::pi, true), 1);
    // The shape is attached to no tree, yet an animation added explicitly still runs on it.
    shape->addAnimation(morph, "path");
    driver.advance(0.5);
    auto path = shape->presentation().path;
    ASSERT_TRUE(path);
    // Both paths are a single arc with the same centre and angles, so only the radius differs:
    // halfway from 10 to 20 is 15.
    EXPECT_NEAR(path->elements()[0].radius, 15, 1e-9);
}

TEST_F(AnimationTest, CompletionsMayChangeTheTree) {
    ViewAnimation::animate(
        0.3, [&] { view->setAlpha(0); },
        [&](bool) {
            view->removeFromSuperview();
            // Starts from within a completion, on a view that has just left the tree.
            ViewAnimation::animate(
                0.3, [&] { view->setAlpha(1); }, record("again"));
        });
    // One advance covers both animations, since 0.3 + 0.3 = 0.6 s is less than 1.
    driver.advance(1);
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_EQ(done, (std::vector<std::string> { "again:finished" })) << "animating a detached view is allowed";
}
