/*
 * Follows popups through showing, hiding and being interrupted, with a driver that moves time by
 * hand so that the end of an animation can be pinned to a hundredth of a second. Popups stand
 * inside a dim background view on a host, and the shared popup window supplies that host. The
 * window and the count of popups using the background outlive a single test, so the tests hide
 * what they show and let the hide finish. Completion blocks write to a list of events, which tells
 * a finished animation from one cut short.
 */
#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/Screen.h"
#include "ui/hud/PwAlertView.h"
#include "ui/layout/LayViewAdditions.h"

#include <string>
#include <vector>

using namespace ui;

namespace {

class PwPopupViewTest : public hudtest::HudFixture {
protected:
    // A 200 x 100 popup of a type.
    static std::shared_ptr<PwPopupView> makePopup(uint64_t type = PwPopupTypeAlert) {
        // Only the size is constrained here. The position comes from the show belonging to the
        // type, which is what the tests compare.
        auto popup = PwPopupView::make();
        popup->setType(type);
        lay_makeConstraints(popup, [](LayConstraintMaker& make) { make.size().equalTo(Size { 200, 100 }); });
        return popup;
    }
    // A completion block that notes "<tag>:finished" or "<tag>:cut" when called.
    PwPopupView::PwPopupCompletionBlock note(const std::string& tag) {
        // The block holds the fixture and its own copy of the tag. It appends on each call, so a
        // block that runs twice leaves two entries.
        return [this, tag](PwPopupView&, bool finished) { events.push_back(tag + (finished ? ":finished" : ":cut")); };
    }
    static std::shared_ptr<View> host() { return PwPopupWindow::sharedWindow().attachView(); }
    static std::shared_ptr<View> dim() { return pw_dimBackgroundView(host()); }

    std::vector<std::string> events;
};

} // namespace

TEST_F(PwPopupViewTest, ShowAndHideTakeTheirTypesTimesAndEndWhereTheyShould) {
    struct Case {
        uint64_t type;
        double duration;
        double hideSeconds; // the custom hide takes 0.3 s whatever the duration
        Rect shown;         // on screen, 375 x 667
    };
    // On the 375 x 667 screen a centred 200 x 100 popup starts at (375 - 200) / 2 = 87.5 and (667
    // - 100) / 2 = 283.5. A sheet rests on the bottom edge, at 667 - 100 = 567.
    const Case cases[] = {
        { PwPopupTypeAlert, 0.3, 0.3, { 87.5, 283.5, 200, 100 } },
        { PwPopupTypeAlert, 1.0, 1.0, { 87.5, 283.5, 200, 100 } },
        { PwPopupTypeSheet, 0.5, 0.5, { 87.5, 567, 200, 100 } },
        { PwPopupTypeCustom, 1.0, 0.3, { 87.5, 283.5, 200, 100 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " duration " << c.duration);
        events.clear();
        auto popup = makePopup(c.type);
        popup->setAnimationDuration(c.duration);
        popup->showWithBlock(note("show"));
        // Stopping 0.01 s short and then taking the last step brackets the end from both sides: a
        // show that is too quick fails here, one that is too slow fails after the next advance.
        driver.advance(c.duration - 0.01);
        EXPECT_TRUE(events.empty()) << "the show ended early";
        driver.advance(0.01);
        EXPECT_EQ(events, std::vector<std::string> { "show:finished" });
        EXPECT_EQ(onScreen(*popup), c.shown);
        EXPECT_EQ(popup->layer().presentation().opacity, 1);

        popup->hideWithBlock(note("hide"));
        driver.advance(c.hideSeconds - 0.01);
        EXPECT_EQ(popup->superview(), dim().get()) << "the popup left before its hide ended";
        driver.advance(0.01);
        EXPECT_EQ(events.back(), "hide:finished");
        EXPECT_EQ(popup->superview(), nullptr);
        driver.advance(0.3);
    }
}

TEST_F(PwPopupViewTest, PopupsOnOneHostShareTheDimBackgroundAndTheLastHideTakesItAway) {
    auto& popupWindow = PwPopupWindow::sharedWindow();
    auto first = makePopup(), second = makePopup(PwPopupTypeSheet);
    EXPECT_FALSE(first->visible());
    first->show();
    EXPECT_FALSE(popupWindow.isHidden());
    EXPECT_TRUE(popupWindow.isKeyWindow());
    driver.advance(0.3);
    EXPECT_EQ(dim()->layer().presentation().backgroundColor.rgba8(), 0x0000007Fu);
    second->show();
    // The count, not the popups' own state, decides when the background goes: it is 2 here, 1
    // after the first hide, and the fade out starts when it reaches 0.
    EXPECT_EQ(pw_dimReferenceCount(*host()), 2);
    EXPECT_FALSE(pw_dimBackgroundAnimating(*host())) << "a second show does not fade again";
    EXPECT_TRUE(first->visible() && second->visible());

    first->hide();
    // This is longer than the 0.3 s hide, so the first popup is certainly gone and the background
    // is held by the second alone.
    driver.advance(0.5);
    EXPECT_FALSE(dim()->isHidden()) << "the second popup still needs it";
    EXPECT_FALSE(popupWindow.isHidden());
    EXPECT_TRUE(second->visible());

    second->hide();
    // The background fades for the same 0.3 s as the popup. At 0.29 s it is still animating, and
    // the last 0.01 s hides both it and the window.
    driver.advance(0.29);
    EXPECT_TRUE(pw_dimBackgroundAnimating(*host()));
    driver.advance(0.01);
    EXPECT_TRUE(dim()->isHidden());
    EXPECT_TRUE(popupWindow.isHidden());
    EXPECT_TRUE(window->isKeyWindow()) << "the application's window is key again";
    EXPECT_FALSE(first->visible());
}

TEST_F(PwPopupViewTest, HidingAPopupNeverShownLeavesTheCountAtZero) {
    auto stray = makePopup();
    stray->hideWithBlock(note("stray"));
    driver.advance(0.3);
    EXPECT_EQ(events, std::vector<std::string> { "stray:finished" }) << "its hide still completes";
    EXPECT_EQ(pw_dimReferenceCount(*host()), 0);

    // With the count below zero this show would not dim, or a later hide would not clear.
    auto popup = makePopup();
    // A full show and hide takes the count from 0 to 1 and back, which ends with a hidden window
    // if the stray hide left it at 0.
    popup->show();
    driver.advance(0.3);
    EXPECT_TRUE(popup->visible());
    popup->hide();
    driver.advance(0.3);
    EXPECT_FALSE(popup->visible());
    EXPECT_TRUE(PwPopupWindow::sharedWindow().isHidden());
}

TEST_F(PwPopupViewTest, HideAllHidesThePopupsOfTheClassAsked) {
    auto alert = PwAlertView::initWithConfirmTitle("提示信息", "");
    auto custom = makePopup(PwPopupTypeCustom);
    alert->show();
    custom->show();
    driver.advance(0.3);
    // The class picks the popups: the alert is a PwAlertView, while the custom one is a plain
    // PwPopupView and stays until the call that names no class.
    PwPopupView::hideAll<PwAlertView>();
    driver.advance(0.3);
    EXPECT_EQ(alert->superview(), nullptr);
    EXPECT_NE(custom->superview(), nullptr);
    PwPopupView::hideAll();
    driver.advance(0.3);
    EXPECT_EQ(custom->superview(), nullptr);
}

TEST_F(PwPopupViewTest, TapsBesideThePopupsHideThemOnlyWhenAskedAndNotWhileFading) {
    auto& popupWindow = PwPopupWindow::sharedWindow();
    auto popup = makePopup();
    popup->show();
    ASSERT_TRUE(driver.tapAt({ 20, 20 }));
    driver.advance(0.3);
    EXPECT_NE(popup->superview(), nullptr) << "touchWildToHide is off";

    popupWindow.setTouchWildToHide(true);
    // This point lies inside the popup, which covers 87.5 to 287.5 across and 283.5 to 383.5 down.
    // The other taps at (20, 20) fall on the background beside it.
    ASSERT_TRUE(driver.tapAt({ 187, 333 })) << driver.lastError();
    driver.advance(0.3);
    EXPECT_NE(popup->superview(), nullptr) << "a tap on the popup itself";

    // A show right after a hide, with no time passed, leaves the background in the middle of a
    // fade. Taps beside the popup are ignored until the 0.3 s are over, and then the same tap
    // hides it.
    popup->hide();
    popup->show();
    ASSERT_TRUE(driver.tapAt({ 20, 20 }));
    EXPECT_NE(popup->superview(), nullptr) << "the dim background was fading";
    driver.advance(0.3);
    ASSERT_TRUE(driver.tapAt({ 20, 20 }));
    driver.advance(0.3);
    EXPECT_EQ(popup->superview(), nullptr);
    EXPECT_TRUE(popupWindow.isHidden());
}

TEST_F(PwPopupViewTest, KeyboardPopupsSitHigher) {
    struct Case {
        uint64_t type;
        bool withKeyboard;
        double centreY;
    };
    const Case cases[] = {
        { PwPopupTypeAlert, false, 333.5 },
        { PwPopupTypeAlert, true, 333.5 - 108 },
        { PwPopupTypeCustom, true, 333.5 - 108 },
    };
    for (const auto& c : cases) {
        auto popup = makePopup(c.type);
        // With the flag set, the centre moves up from 333.5 to 225.5. The custom type moves by the
        // same 108 points, so the shift is not tied to the alert's animation.
        popup->setWithKeyboard(c.withKeyboard);
        popup->show();
        driver.advance(0.3);
        EXPECT_EQ(onScreen(*popup).midY(), c.centreY);
        popup->hide();
        driver.advance(0.3);
    }
}

TEST_F(PwPopupViewTest, AStoredShowBlockServesLaterShows) {
    auto popup = makePopup();
    popup->showWithBlock(note("first"));
    driver.advance(0.3);
    popup->hide();
    driver.advance(0.3);
    // This show brings no block, so the one stored by the first show runs again. The hides were
    // given none and add no event.
    popup->show();
    driver.advance(0.3);
    EXPECT_EQ(events, (std::vector<std::string> { "first:finished", "first:finished" }));
    popup->hide();
    driver.advance(0.3);
}

TEST_F(PwPopupViewTest, ShowingAgainWhileHidingAnimatesFromWhereItIs) {
    auto popup = makePopup(PwPopupTypeSheet);
    popup->show();
    driver.advance(0.3);
    popup->hideWithBlock(note("hide"));
    driver.advance(0.15);
    // The presentation layer holds the place on screen at this moment, while the layer's own
    // values already describe where the animation ends.
    double midway = popup->layer().presentation().position.y;
    popup->show();
    driver.advance(0.01);
    // The tolerance leaves room for the movement made during the 0.01 s that has just passed.
    EXPECT_NEAR(popup->layer().presentation().position.y, midway, 20) << "no jump back to the start";
    driver.advance(0.3);
    // The interrupted hide still calls its block, once, with finished false. Removal has to depend
    // on that flag, or the late end of the hide would take down a popup that is showing again.
    EXPECT_EQ(events, std::vector<std::string> { "hide:cut" });
    EXPECT_EQ(popup->superview(), dim().get()) << "a cut hide does not remove the popup";
    EXPECT_EQ(onScreen(*popup), Rect(87.5, 567, 200, 100));
    popup->hide();
    driver.advance(0.3);
}

TEST_F(PwPopupViewTest, TypesAndDurationsReachOnlyWhatTheyShould) {
    auto popup = makePopup(PwPopupTypeSheet);
    // A number that names none of the types used here is stored and read back, but it brings no
    // animations of its own.
    popup->setType(5);
    EXPECT_EQ(popup->type(), 5u);
    popup->show();
    driver.advance(0.3);
    EXPECT_EQ(onScreen(*popup).maxY(), 667) << "the sheet animations stay";
    popup->hide();
    driver.advance(0.3);

    // Before the popup has a host, the duration reaches no dim background: its fade
    // stays at the 0.3 s that making the dim view set.
    auto slow = makePopup();
    // The duration is kept on the shared host, so an earlier test may have left another value
    // there.
    setMm_dimAnimationDuration(*host(), 0.3);
    slow->setAttachedView(nullptr);
    slow->setAnimationDuration(1.0);
    slow->show();
    driver.advance(0.3);
    // After 0.3 s the background is done, although the popup itself is still moving for its own
    // 1.0 s.
    EXPECT_FALSE(pw_dimBackgroundAnimating(*host()));
    slow->hide();
    driver.advance(1.0);
}
