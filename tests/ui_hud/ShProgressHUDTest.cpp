/*
 * Exercises the one shared progress HUD through its static calls: status texts, images, progress
 * rings, activity counts, masks and dismissal. The fixture listens to the HUD's notifications and
 * keeps them as short strings, so a test can compare the order of events as well as the status
 * they carry. Since the HUD and its colours survive from test to test, teardown dismisses it,
 * waits, and puts settings back. Time moves only when the driver advances it, which makes fades
 * and display times exact.
 */
#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/Accessibility.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"
#include "ui/hud/ShProgressHUD.h"

#include <numbers>
#include <string>
#include <vector>

using namespace ui;

namespace {

class ShProgressHUDTest : public hudtest::HudFixture {
protected:
    void SetUp() override {
        HudFixture::SetUp();
        for (const char* name : { ShProgressHUDWillAppearNotification, ShProgressHUDDidAppearNotification,
                                  ShProgressHUDWillDisappearNotification, ShProgressHUDDidDisappearNotification,
                                  ShProgressHUDDidReceiveTouchEventNotification }) {
            // The observer captures the fixture, so its token is kept and teardown removes it
            // before the fixture goes.
            tokens.push_back(
                fnd::NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const fnd::Notification& n) {
                    const std::string* status = n.info<std::string>(ShProgressHUDStatusUserInfoKey);
                    // The prefix "ShProgressHUD" is 13 characters long. With the status "一" a
                    // will-appear notification is kept as "WillAppearNotification(一)", and without
                    // a status the brackets are left out.
                    posted.push_back(n.name.substr(13) + (status ? "(" + *status + ")" : ""));
                }));
        }
    }
    void TearDown() override {
        // Dismissing comes first and gets a full second, so that a test that failed halfway does
        // not leave the HUD up for the next one.
        ShProgressHUD::dismiss();
        driver.advance(1);
        EXPECT_FALSE(ShProgressHUD::isVisible()) << "the status HUD was left up";
        EXPECT_EQ(hud()->superview(), nullptr);
        for (auto token : tokens) {
            fnd::NotificationCenter::defaultCenter().removeObserver(token);
        }
        Application::shared().setStatusBarOrientation(InterfaceOrientation::Portrait);
        ShProgressHUD::setForegroundColor(Color::black());
        ShProgressHUD::resetOffsetFromCenter();
        HudFixture::TearDown();
    }
    static std::shared_ptr<ShProgressHUD> hud() { return ShProgressHUD::sharedHUDView(); }
    static const std::shared_ptr<View>& box() { return hud()->hudView(); }

    std::vector<fnd::NotificationCenter::Token> tokens;
    std::vector<std::string> posted; // names without the "ShProgressHUD" prefix, with the status
};

} // namespace

TEST_F(ShProgressHUDTest, AnImageStaysLongerForLongerTexts) {
    struct Case {
        std::string status;
        double seconds;
    };
    // The time is 0.3 s plus 0.06 s per character, with a ceiling of 5 s. The Chinese text counts
    // 3 characters, not its 9 bytes, giving 0.48; 78 characters give 4.98, just below the ceiling,
    // and 100 would give 6.3 but are held to 5.
    const Case cases[] = {
        { "", 0.3 },
        { "已保存", 0.48 },
        { "0123456789", 0.9 },
        { std::string(78, 'x'), 0.3 + 0.06 * 78 },
        { std::string(100, 'x'), 5.0 },
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(hud()->displayDurationForString(c.status), c.seconds, 1e-6) << c.status;
        posted.clear();
        ShProgressHUD::showSuccessWithStatus(c.status);
        driver.advance(c.seconds - 0.01);
        EXPECT_TRUE(ShProgressHUD::isVisible()) << c.status;
        // The extra millionth of a second absorbs rounding in the sum of the two steps, so that
        // the timer is surely due.
        driver.advance(0.01 + 1e-6);
        ASSERT_FALSE(posted.empty());
        // Finding the text at position 0 means that the entry starts with it; the status in
        // brackets may follow.
        EXPECT_EQ(posted.back().rfind("WillDisappear", 0), 0u) << c.status << ": " << posted.back();
        driver.advance(0.15);
        EXPECT_FALSE(ShProgressHUD::isVisible());
    }
}

TEST_F(ShProgressHUDTest, NotificationsFramePresenceAndCarryTheStatus) {
    ShProgressHUD::showWithStatus("保存中");
    EXPECT_EQ(posted, std::vector<std::string> { "WillAppearNotification(保存中)" });
    driver.advance(0.15);
    // The new text replaces the old one without an announcement, and the two dismissal
    // notifications then carry it.
    ShProgressHUD::showWithStatus("还在保存");
    EXPECT_EQ(posted.size(), 2u) << "a show while visible posts nothing";
    ShProgressHUD::dismiss();
    driver.advance(0.15);
    ShProgressHUD::dismiss();
    EXPECT_EQ(posted, (std::vector<std::string> { "WillAppearNotification(保存中)", "DidAppearNotification(保存中)",
                                                  "WillDisappearNotification(还在保存)",
                                                  "DidDisappearNotification(还在保存)" }))
        << "and a dismiss when hidden does nothing";
    EXPECT_EQ(ui::Accessibility::posted().back().kind, AccessibilityNotification::ScreenChanged);
}

TEST_F(ShProgressHUDTest, RingShowsCountActivitiesThatPopsCountDown) {
    // A progress above zero is a measured ring and counts as no activity. Progress 0 and a plain
    // show do count, which takes the number to 1 and then 2.
    ShProgressHUD::showProgress(0.5f);
    EXPECT_EQ(hud()->activityCount(), 0u);
    ShProgressHUD::showProgress(0);
    EXPECT_EQ(hud()->activityCount(), 1u);
    ShProgressHUD::show();
    EXPECT_EQ(hud()->activityCount(), 2u);
    driver.advance(0.2);
    ShProgressHUD::popActivity();
    driver.advance(0.2);
    EXPECT_TRUE(ShProgressHUD::isVisible());
    ShProgressHUD::popActivity();
    driver.advance(0.2);
    EXPECT_FALSE(ShProgressHUD::isVisible());

    // The count is unsigned: wrapped below zero it would be the largest value, the next show would
    // bring it to 0 and the pop after that would wrap again, so the HUD would never be dismissed.
    ShProgressHUD::popActivity();
    EXPECT_EQ(hud()->activityCount(), 0u) << "a pop with nothing counted does not wrap";
    ShProgressHUD::show();
    driver.advance(0.2);
    ShProgressHUD::popActivity();
    driver.advance(0.2);
    EXPECT_FALSE(ShProgressHUD::isVisible()) << "so the next pop still dismisses";
}

TEST_F(ShProgressHUDTest, OnlyTheClearOverlayOfMaskOneLetsTouchesThrough) {
    int taps = 0;
    auto below = Button::make(ButtonType::Custom, { 0, 500, 375, 100 });
    below->addTarget(kControlEventTouchUpInside, [&](Control&) { ++taps; });
    root->addSubview(below);
    struct Case {
        uint64_t mask;
        int taps;
        bool noticed;
    };
    // The tap at (187, 550) hits the button but not the box. Without a mask it reaches the button
    // and the HUD posts nothing; with either other mask the overlay takes it and posts the touch
    // notification instead.
    for (const Case& c : { Case { ShProgressHUDMaskTypeNone, 1, false }, Case { ShProgressHUDMaskTypeClear, 0, true },
                           Case { ShProgressHUDMaskTypeBlack, 0, true } }) {
        taps = 0;
        // The dismissal of the round before has posted too, so the list starts afresh before its
        // last entry is judged.
        posted.clear();
        ShProgressHUD::showWithMaskType(c.mask);
        driver.advance(0.2);
        ASSERT_TRUE(driver.tapAt({ 187, 550 })) << driver.lastError();
        EXPECT_EQ(taps, c.taps) << "mask " << c.mask;
        EXPECT_EQ(!posted.empty() && posted.back() == "DidReceiveTouchEventNotification", c.noticed)
            << "mask " << c.mask;
        ShProgressHUD::dismiss();
        driver.advance(0.2);
    }
}

TEST_F(ShProgressHUDTest, MasksDarkenTheScreen) {
    root->setBackgroundColor(Color::whiteColor());
    ShProgressHUD::showWithMaskType(ShProgressHUDMaskTypeBlack);
    driver.advance(0.2);
    auto black = renderScreen(1);
    // The top byte is red. Half-opaque black over the white root leaves about 127.5 of 255, and
    // the tolerance covers rounding.
    EXPECT_NEAR(double(pixelAt(*black, 10, 30) >> 24), 127.5, 2);
    ShProgressHUD::showWithMaskType(ShProgressHUDMaskTypeGradient);
    driver.advance(0.2);
    auto gradient = renderScreen(1);
    // The second point is nearer the middle but still left of the box, which is 100 wide and
    // centred, so the gradient is compared and not the box.
    EXPECT_LT(pixelAt(*gradient, 2, 2) >> 24, pixelAt(*gradient, 100, 240) >> 24) << "darker towards the edges";
}

TEST_F(ShProgressHUDTest, TheBoxFitsItsTextAndItsRing) {
    ShProgressHUD::show();
    driver.advance(0.2);
    EXPECT_EQ(box()->bounds(), Rect(0, 0, 100, 100));
    EXPECT_EQ(hud()->indefiniteAnimatedView()->radius(), 24);
    EXPECT_EQ(hud()->indefiniteAnimatedView()->center(), (Point { 50, 50 }));

    const std::string wide = "上传失败，请检查网络设置后重试";
    ShProgressHUD::showWithStatus(wide);
    TextMeasureOptions options { true, true, true };
    const Rect text = boundingRect(wide, hud()->stringLabel()->font(), { 200, 300 }, options);
    // The width formula can be seen only when the text is wider than the smallest box, so the test
    // stops if the font makes it narrower.
    ASSERT_GT(text.width(), 100);
    // Half the width is rounded up and doubled, then 12 points are added on each side: a text
    // 150.3 wide would give 2 * 76 + 24 = 176.
    EXPECT_EQ(box()->bounds().width(), 2 * std::ceil(text.width() / 2) + 24);
    EXPECT_EQ(box()->bounds().height(), 80 + std::ceil(text.height()));
    EXPECT_EQ(hud()->stringLabel()->frame().x(), 12) << "a box taller than 100 insets its text";
    EXPECT_EQ(hud()->stringLabel()->frame().y(), 68) << "below the ring";
    EXPECT_EQ(hud()->indefiniteAnimatedView()->radius(), 18);

    // A device before system 7 (its settings say so) does not measure the text.
    deviceSystemVersion("6.1");
    ShProgressHUD::showWithStatus(wide);
    // Unmeasured, the text counts as 100 x 20, which gives 100 + 24 across and 80 + 20 down. A box
    // of exactly 100 is not taller than 100, so its label starts at 0 and takes the full width.
    EXPECT_EQ(box()->bounds(), Rect(0, 0, 124, 100));
    EXPECT_EQ(hud()->stringLabel()->frame(), Rect(0, 68, 124, 20));
}

TEST_F(ShProgressHUDTest, TheBoxKeepsClearOfTheKeyboardAndTurnsWithTheScreen) {
    ShProgressHUD::showWithStatus("稍候");
    driver.advance(0.2);
    // The box sits at 45% of the height, rounded down: 0.45 * 667 = 300.15 becomes 300. With the
    // keyboard up, 0.45 * 491 = 220.95 becomes 220.
    EXPECT_EQ(box()->center(), (Point { 187.5, std::floor(0.45 * 667) }));

    auto field = TextField::make({ 10, 10, 200, 30 });
    root->addSubview(field);
    field->becomeFirstResponder();
    driver.advance(Keyboard::kAnimationDuration);
    // The keyboard's 216 points come off the screen, and twice the status bar goes on.
    EXPECT_EQ(box()->center(), (Point { 187.5, std::floor(0.45 * (667 + 40 - 216)) }));
    field->resignFirstResponder();
    driver.advance(Keyboard::kAnimationDuration);

    Application::shared().setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    driver.advance(0.1);
    // Coordinates stay those of the upright screen, so in landscape the 45% is taken along its
    // 375-point side, 168.75 down to 168, and the box itself is turned by a quarter.
    EXPECT_EQ(box()->center(), (Point { std::floor(0.45 * 375), 333.5 }));
    EXPECT_NEAR(decompose(box()->transform()).rotation, -std::numbers::pi / 2, 1e-9);
}

TEST_F(ShProgressHUDTest, ColoursReachThePartsMadeAfterThem) {
    ShProgressHUD::showWithStatus("一");
    driver.advance(0.2);
    ShProgressHUD::setForegroundColor(Color::rgb(1, 0, 0));
    ShProgressHUD::showProgress(0.3f, "二");
    EXPECT_EQ(hud()->stringLabel()->textColor(), Color::black()) << "the label was styled when made";
    EXPECT_EQ(hud()->ringLayer()->strokeColor(), Color::rgb(1, 0, 0));
    // The value passes through a float, so it is compared with 0.3f; the double 0.3 is a slightly
    // different number.
    EXPECT_DOUBLE_EQ(hud()->ringLayer()->strokeEnd(), 0.3f);
    ShProgressHUD::setBackgroundColor(Color::rgb(0, 1, 0));
    EXPECT_EQ(box()->backgroundColor(), Color::rgb(0, 1, 0)) << "the background reaches the box at once";
    // Teardown restores the foreground colour but not this one.
    ShProgressHUD::setBackgroundColor(Color::whiteColor());
}

TEST_F(ShProgressHUDTest, AShowDuringTheDismissalBringsTheHUDBack) {
    ShProgressHUD::showWithStatus("一");
    driver.advance(0.2);
    ShProgressHUD::dismiss();
    driver.advance(0.05);
    ShProgressHUD::showWithStatus("二");
    // The show comes 0.05 s into the dismissal. Waiting well beyond the end of that fade proves
    // that its completion does not remove the HUD after all.
    driver.advance(0.3);
    EXPECT_TRUE(ShProgressHUD::isVisible());
    ASSERT_NE(hud()->superview(), nullptr);
    EXPECT_EQ(box()->layer().presentation().opacity, 1);
    EXPECT_EQ(box()->transform().a, 1);
}

// Before system 7 the mark is drawn as it is on a square of the foreground colour (black
// by default): the marks are light, so that they show on it, and tinted otherwise.
TEST_F(ShProgressHUDTest, TheMarksShowOnTheirSquareBeforeSystemSeven) {
    for (const char* mark : { "ShProgressHUD.bundle/success", "ShProgressHUD.bundle/error" }) {
        deviceSystemVersion("6.1");
        ShProgressHUD::showImage(Image::named(mark), "好");
        driver.advance(0.2);
        auto drawn = renderView(*hud()->imageView(), 2);
        ASSERT_TRUE(drawn) << mark;
        int light = 0;
        for (int y = 0; y < drawn->bitmap()->height; ++y) {
            for (int x = 0; x < drawn->bitmap()->width; ++x) {
                // A pixel counts as light when its red byte is above 192; the black square gives
                // 0, so the count is that of the mark's own pixels.
                light += (pixelAt(*drawn, x, y) >> 24) > 0xC0;
            }
        }
        EXPECT_GT(light, 40) << mark << ": the mark must stand out from its black square";
        ShProgressHUD::dismiss();
        // The dismissal has to finish before the next mark is shown, because both rounds use the
        // same HUD.
        driver.advance(1);
    }
}
