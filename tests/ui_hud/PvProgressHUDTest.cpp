/*
 * Drives a HUD through showing, hiding, mode changes and colour changes on the fixture's simulated
 * clock, and checks what the user would see and who is told. Most tests take their HUD from
 * makeHUD(), which wires it to the fixture's delegate and completion counter and has it leave its
 * superview once hidden. The counters are shared by the HUDs of a test, so a test with several
 * must reset them or reckon with the running total. Animated shows and hides take 0.3 seconds,
 * which explains many of the advances. The last test also changes the device version and the
 * status bar orientation, state that lies outside the HUD.
 */
#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "ui/hud/PvBarProgressView.h"
#include "ui/hud/PvProgressHUD.h"
#include "ui/hud/PvRoundProgressView.h"

#include <numbers>
#include <string>
#include <vector>

using namespace ui;

namespace {

// Counts the hidden notices, so that tests can compare them with the completions: one hide must
// bring one of each.
class Delegate : public PvProgressHUDDelegate {
public:
    void hudWasHidden(PvProgressHUD&) override { ++hidden; }
    int hidden { 0 };
};

class PvProgressHUDTest : public hudtest::HudFixture {
protected:
    // The orientation belongs to the shared Application and would carry over into the next test.
    // Resetting it here also covers a test that ended early on a failed assertion.
    void TearDown() override {
        Application::shared().setStatusBarOrientation(InterfaceOrientation::Portrait);
        HudFixture::TearDown();
    }
    // A HUD on the root view that counts its completions.
    std::shared_ptr<PvProgressHUD> makeHUD() {
        auto hud = PvProgressHUD::initWithView(root);
        hud->setRemoveFromSuperViewOnHide(true);
        root->addSubview(hud);
        hud->setDelegate(delegate);
        // The block keeps a bare pointer to the fixture, so it must not run after the fixture is
        // gone.
        hud->setCompletionBlock([this] { ++completions; });
        return hud;
    }
    // The presentation layer gives the value as drawn at this moment of an animation, while the
    // layer itself already holds the end value.
    static double shownBezelAlpha(const PvProgressHUD& hud) { return hud.bezelView()->layer().presentation().opacity; }

    std::shared_ptr<Delegate> delegate { std::make_shared<Delegate>() };
    int completions { 0 };
};

} // namespace

TEST_F(PvProgressHUDTest, GraceMinimumAndDelayTimesDecideWhenTheHUDComesAndGoes) {
    struct Case {
        const char* name;
        double graceTime;
        double minShowTime;
        double hideAt;     // seconds after the show; below 0: no hide request
        bool hideAnimated; // of that hide request
        double hideDelay;  // a delayed hide asked with the show; below 0: none
        double doneAt;     // when the completion runs
        bool appears;      // whether the bezel ever shows
    };
    // A completion falls at the end of the hide, 0.3 seconds after an animated one starts. With a
    // minimum time of 2.0 and a hide asked at 0.5, the hide waits until 2.0 and is done at 2.3, or
    // at 2.0 without animation. A hide at 0.5 within a grace time of 1.0 has nothing to fade and
    // is done at once.
    const Case cases[] = {
        { "plain", 0, 0, 1.0, true, -1, 1.3, true },
        { "hidden within the grace time", 1.0, 0, 0.5, true, -1, 0.5, false },
        { "shown after the grace time", 1.0, 0, 2.0, true, -1, 2.3, true },
        { "hidden before the minimum time", 0, 2.0, 0.5, true, -1, 2.3, true },
        { "unanimated hide after the minimum time", 0, 2.0, 0.5, false, -1, 2.0, true },
        { "hidden after the minimum time", 0, 0.5, 1.0, true, -1, 1.3, true },
        { "delayed hide", 0, 0, -1, true, 1.0, 1.3, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters live in the fixture, so they still hold the previous case's counts.
        completions = 0;
        delegate->hidden = 0;
        auto hud = makeHUD();
        hud->setGraceTime(c.graceTime);
        hud->setMinShowTime(c.minShowTime);
        hud->showAnimated(true);
        // Asked at time 0, right after the show, so the delay counts from there: 1.0 plus 0.3 of
        // animation gives 1.3.
        if (c.hideDelay >= 0) {
            hud->hideAnimated(true, c.hideDelay);
        }
        bool appeared = false;
        double t = 0;
        // Moves the clock in steps of at most 0.05 and samples the bezel after each. One long
        // advance could pass over a bezel that came and went in between.
        auto runTo = [&](double until) {
            // The tolerance absorbs the rounding errors that add up in t, which would otherwise
            // cause an extra, vanishingly small step.
            while (t + 1e-9 < until) {
                double step = std::min(0.05, until - t);
                driver.advance(step);
                t += step;
                appeared = appeared || shownBezelAlpha(*hud) > 0;
                if (completions > 0) {
                    EXPECT_GE(t + 0.001, c.doneAt) << "done early, at " << t;
                }
            }
        };
        if (c.hideAt >= 0) {
            runTo(c.hideAt);
            hud->hideAnimated(c.hideAnimated);
        }
        // Where the completion is due at the moment of the hide itself, as with 0.5 and 0.5, there
        // is no earlier moment left to check, so this is skipped.
        if (c.doneAt > c.hideAt + 0.01) {
            runTo(c.doneAt - 0.01);
            EXPECT_EQ(completions, 0);
        }
        // Dates are seconds since 1970, good to a microsecond: the timers may end that late.
        runTo(c.doneAt + 0.001);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(delegate->hidden, 1);
        EXPECT_EQ(hud->superview(), nullptr);
        // The extra time lets leftover timers show themselves. In the grace case a timer still
        // pending would bring the bezel up at 1.0, and this runs until 2.0.
        runTo(c.doneAt + 1.5);
        EXPECT_EQ(appeared, c.appears);
        EXPECT_EQ(completions, 1) << "the completion runs once";
    }
}

TEST_F(PvProgressHUDTest, AShowCuttingAHideShortTellsNobody) {
    auto hud = makeHUD();
    hud->showAnimated(true);
    driver.advance(0.3);
    hud->hideAnimated(true);
    // Only 0.1 of the hide's 0.3 seconds have passed, so the new show meets a half-faded HUD.
    driver.advance(0.1);
    hud->showAnimated(true);
    // Longer than the 0.2 seconds the hide had left, so a completion that survived the show would
    // have run by now.
    driver.advance(0.5);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(delegate->hidden, 0);
    EXPECT_EQ(hud->superview(), root.get()) << "not removed";
    EXPECT_EQ(hud->alpha(), 1);
    EXPECT_EQ(shownBezelAlpha(*hud), 1);
    hud->hideAnimated(true);
    driver.advance(0.3);
    EXPECT_EQ(completions, 1) << "the hide that ends it tells";
    EXPECT_EQ(delegate->hidden, 1);
}

TEST_F(PvProgressHUDTest, OnlyTheLatestDelayedHideCountsAndAShowCancelsIt) {
    auto hud = makeHUD();
    hud->showAnimated(false);
    hud->hideAnimated(true, 1.0);
    hud->hideAnimated(true, 2.0);
    // The first delay would have ended at 1.0 and its fade at 1.3, so a bezel still fully opaque
    // at 1.5 proves it was replaced.
    driver.advance(1.5);
    EXPECT_EQ(shownBezelAlpha(*hud), 1) << "the replaced delay does not fire";
    // This brings the clock to 2.3: the second delay of 2.0 plus the 0.3 of the animation.
    driver.advance(0.8);
    EXPECT_EQ(completions, 1);

    // This HUD adds to the same counter, which therefore has to stay at 1 below.
    auto again = makeHUD();
    again->showAnimated(false);
    again->hideAnimated(true, 1.0);
    again->hideAnimated(true, 2.0);
    driver.advance(0.5);
    again->showAnimated(false);
    // The clock reaches 3.5 seconds after the first show, past the end of both delays.
    driver.advance(3);
    EXPECT_EQ(completions, 1) << "a show cancels the pending delayed hide";
    EXPECT_EQ(shownBezelAlpha(*again), 1);
    again->hideAnimated(false);
}

TEST_F(PvProgressHUDTest, ZoomStartsFromItsScaleOnlyWhenTheBezelWasGone) {
    struct Case {
        int64_t type;
        double shownFrom; // the bezel's scale as it starts to show
        double hiddenAt;  // and once hidden
    };
    const Case cases[] = {
        { PvAnimationZoomIn, 0.5, 1.5 },  // grows in, grows on as it goes
        { PvAnimationZoomOut, 1.5, 0.5 }, // shrinks in, shrinks on as it goes
        { PvAnimationZoom, 0.5, 0.5 },    // grows in, shrinks as it goes
        { PvAnimationFade, 1, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto hud = makeHUD();
        hud->setAnimationType(c.type);
        hud->showAnimated(true);
        // Read before the clock moves, so this is the value the animation starts from.
        EXPECT_DOUBLE_EQ(hud->bezelView()->layer().presentation().transform.a, c.shownFrom);
        driver.advance(0.3);
        EXPECT_DOUBLE_EQ(hud->bezelView()->layer().presentation().transform.a, 1);
        hud->showAnimated(true);
        EXPECT_DOUBLE_EQ(hud->bezelView()->layer().presentation().transform.a, 1) << "no jump while shown";
        hud->hideAnimated(true);
        driver.advance(0.3);
        // Reads the bezel's own transform, since this is about the state the hide leaves behind.
        EXPECT_DOUBLE_EQ(hud->bezelView()->transform().a, c.hiddenAt);
    }
}

TEST_F(PvProgressHUDTest, ClassOperationsFindTheTopmostHUD) {
    EXPECT_FALSE(PvProgressHUD::hideHUDForView(root, false));
    auto lower = PvProgressHUD::showHUDAddedTo(root, false);
    // Added later, so it lies above the first one and is the one that the lookup and the single
    // hide must pick.
    auto upper = PvProgressHUD::showHUDAddedTo(root, false);
    EXPECT_EQ(upper->frame(), root->bounds());
    EXPECT_EQ(PvProgressHUD::HUDForView(root), upper);
    EXPECT_TRUE(PvProgressHUD::hideHUDForView(root, false));
    EXPECT_EQ(upper->superview(), nullptr);
    EXPECT_EQ(lower->superview(), root.get());
    // The result is the number of HUDs hidden: just the lower one here, and none on the second
    // call.
    EXPECT_EQ(PvProgressHUD::hideAllHUDsForView(root, false), 1u);
    EXPECT_EQ(PvProgressHUD::hideAllHUDsForView(root, false), 0u);
}

TEST_F(PvProgressHUDTest, EachModePutsItsIndicatorInTheBezel) {
    auto hud = makeHUD();
    // No mode has been set yet, so this is the indicator a new HUD starts with.
    auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(hud->indicator());
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->style(), ActivityIndicatorStyle::WhiteLarge);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->superview(), hud->bezelView().get());

    // Set while the spinner is in place, so the HUD has to keep the value itself and hand it to
    // the round view made next.
    hud->setProgress(0.25f);
    hud->setMode(PvModeAnnularDeterminate);
    auto round = std::dynamic_pointer_cast<PvRoundProgressView>(hud->indicator());
    ASSERT_TRUE(round);
    EXPECT_TRUE(round->isAnnular());
    EXPECT_EQ(round->progress(), 0.25f) << "the HUD's progress reaches a new indicator";
    EXPECT_EQ(spinner->superview(), nullptr);
    hud->setMode(PvModeDeterminate);
    EXPECT_EQ(hud->indicator(), round) << "the round view is kept";
    EXPECT_FALSE(round->isAnnular()) << "and drawn in the new mode";
    hud->setProgress(0.75f);
    EXPECT_EQ(round->progress(), 0.75f);

    hud->setMode(PvModeDeterminateBar);
    auto bar = hud->indicator();
    ASSERT_TRUE(std::dynamic_pointer_cast<PvBarProgressView>(bar));
    hud->setMode(42);
    EXPECT_EQ(hud->indicator(), bar) << "an unknown mode keeps the indicator";
    // The test still holds the old bar, so its address cannot be used again and comparing the
    // pointers really tells two bars apart.
    hud->setMode(PvModeDeterminateBar);
    EXPECT_NE(hud->indicator(), bar) << "a bar is made at every update";

    auto custom = View::make({ 0, 0, 30, 30 });
    hud->setMode(PvModeText);
    EXPECT_EQ(hud->indicator(), nullptr);
    hud->setCustomView(custom);
    EXPECT_EQ(custom->superview(), nullptr) << "only stored outside the custom mode";
    hud->setMode(PvModeCustomView);
    EXPECT_EQ(hud->indicator(), custom);
    EXPECT_EQ(custom->superview(), hud->bezelView().get());
    hud->setMode(PvModeIndeterminate);
    EXPECT_EQ(custom->superview(), nullptr);
}

TEST_F(PvProgressHUDTest, ContentColourReachesTextButtonAndIndicator) {
    auto hud = makeHUD();
    // The float literal is widened on purpose: 0.7f as a double is about 0.69999999, and an exact
    // comparison with 0.7 would fail.
    const Color defaultContent = Color::white(0, double(0.7f));
    EXPECT_EQ(hud->contentColor(), defaultContent);
    EXPECT_EQ(hud->label()->textColor(), defaultContent);
    const Color red = Color::rgb(1, 0, 0);
    hud->setContentColor(red);
    EXPECT_EQ(hud->detailsLabel()->textColor(), red);
    EXPECT_EQ(hud->button()->titleColorForState(kControlStateNormal), red);
    EXPECT_EQ(std::static_pointer_cast<ActivityIndicatorView>(hud->indicator())->color(), red);

    hud->setActivityIndicatorColor(Color::rgb(0, 0, 1));
    // The new mode brings a new indicator, which must pick up the indicator colour and not the red
    // content colour.
    hud->setMode(PvModeDeterminate);
    auto round = std::static_pointer_cast<PvRoundProgressView>(hud->indicator());
    EXPECT_EQ(round->progressTintColor(), Color::rgb(0, 0, 1));
    // The track behind the progress has the same colour at a tenth of its opacity.
    EXPECT_EQ(round->backgroundTintColor(), Color::rgb(0, 0, 1, 0.1));
    EXPECT_EQ(hud->label()->textColor(), red) << "the indicator colour is the indicator's only";
    hud->setMode(PvModeDeterminateBar);
    auto bar = std::static_pointer_cast<PvBarProgressView>(hud->indicator());
    EXPECT_EQ(bar->progressColor(), Color::rgb(0, 0, 1));
    EXPECT_EQ(bar->lineColor(), Color::rgb(0, 0, 1));
}

TEST_F(PvProgressHUDTest, SettersAskForANewLayoutOnlyWhenTheValueChanges) {
    auto hud = makeHUD();
    struct Case {
        const char* name;
        std::function<void(PvProgressHUD&)> same;
        std::function<void(PvProgressHUD&)> changed;
    };
    // One HUD goes through all the cases, so each "same" value must equal what is in force by then
    // and the order matters. The offset case leaves 0, 9, so x is still 0 when the xOffset case
    // sets it to 0.
    const Case cases[] = {
        { "offset",
          [](PvProgressHUD& h) {
              h.setOffset({ 0, 0 });
          },
          [](PvProgressHUD& h) {
              h.setOffset({ 0, 9 });
          } },
        { "margin", [](PvProgressHUD& h) { h.setMargin(20); }, [](PvProgressHUD& h) { h.setMargin(12); } },
        { "minSize", [](PvProgressHUD& h) { h.setMinSize({}); },
          [](PvProgressHUD& h) {
              h.setMinSize({ 90, 0 });
          } },
        { "square", [](PvProgressHUD& h) { h.setSquare(false); }, [](PvProgressHUD& h) { h.setSquare(true); } },
        { "mode", [](PvProgressHUD& h) { h.setMode(PvModeIndeterminate); },
          [](PvProgressHUD& h) { h.setMode(PvModeText); } },
        { "xOffset", [](PvProgressHUD& h) { h.setXOffset(0); }, [](PvProgressHUD& h) { h.setXOffset(3); } },
    };
    for (const auto& c : cases) {
        // Settling clears the request left by the previous case; without it the check after the
        // unchanged value would fail.
        driver.settle();
        ASSERT_FALSE(hud->needsUpdateConstraints());
        c.same(*hud);
        EXPECT_FALSE(hud->needsUpdateConstraints()) << c.name;
        c.changed(*hud);
        EXPECT_TRUE(hud->needsUpdateConstraints()) << c.name;
    }
    // The offset case set y to 9 and the last case set only x to 3.
    EXPECT_EQ(hud->offset().y, 9) << "setting x keeps y";
}

TEST_F(PvProgressHUDTest, MotionEffectsFollowTheirSwitch) {
    auto hud = makeHUD();
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(hud->bezelView()->motionEffects().size(), 1u);
    EXPECT_EQ(hud->bezelView()->motionEffects()[0].items.size(), 2u);
    hud->setDefaultMotionEffectsEnabled(false);
    EXPECT_TRUE(hud->bezelView()->motionEffects().empty());
}

TEST_F(PvProgressHUDTest, OlderGenerationsTurnWithTheStatusBarInAWindow) {
    deviceSystemVersion("7.1");
    auto hud = PvProgressHUD::initWithWindow(window);
    EXPECT_EQ(hud->contentColor(), Color::white(0, double(0.7f))) << "7.1 is past generation 7";
    window->addSubview(hud);
    Application::shared().setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    // Gives the turn time to finish before the transform is read.
    driver.advance(0.3);
    EXPECT_NEAR(decompose(hud->transform()).rotation, -std::numbers::pi / 2, 1e-9);
    // The window is 375 by 667, and a quarter turn swaps the two sides in the HUD's own
    // coordinates.
    EXPECT_EQ(hud->bounds().size, (Size { 667, 375 }));

    deviceSystemVersion("10.0");
    Application::shared().setStatusBarOrientation(InterfaceOrientation::Portrait);
    driver.advance(0.3);
    EXPECT_EQ(hud->bounds().size, (Size { 375, 667 })) << "newer ones only follow the window's size";
    hud->removeFromSuperview();

    // The version has to be set before the HUD is made, since the defaults checked below are those
    // of a newly made one.
    deviceSystemVersion("6.1");
    auto older = PvProgressHUD::initWithView(root);
    EXPECT_EQ(older->contentColor(), Color::whiteColor());
    EXPECT_EQ(older->bezelView()->style(), PvBackgroundStyleSolidColor);
    EXPECT_EQ(older->bezelView()->color(), Color::white(0, double(0.8f)));
}
