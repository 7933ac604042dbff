/*
 * Exercises the two screens that can stand before the main one: the three-page guide and the
 * advert picture with its countdown. A test builds the screen, makes it the root of a key window,
 * lets the driver settle, then reads frames or moves the virtual clock. Layout tests repeat this
 * on a window sized for each entry of the phone table and restore the default phone afterwards.
 * The remaining tests follow the way out, by button or by timer, until the shared main screen is
 * the window's root. Advert tests must write the picture to disk before the controller is made.
 */
#include "core/KQAdvtImgViewController.h"
#include "core/KQGuideViewController.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Screen.h"
#include "tests/core_shell/ShellFixture.h"

#include <filesystem>

namespace {

// One row of expectations. Width, height and startY are in points, and scale is the number of
// pixels per point.
struct Phone {
    double width;
    double height;
    double scale;
    const char* pages; // picture name before the page number
    double startY;
};

// The start button's top is measured up from the bottom on the two small phones, giving 480 - 83 =
// 397 and 568 - 91 = 477, and is a fixed 565 or 628 on the larger ones. Only the scale 3 phone
// uses the other picture set.
const Phone kPhones[] = {
    { 320, 480, 2, "guide_0", 480 - 83 },
    { 320, 568, 2, "guide_0", 568 - 91 },
    { 375, 667, 2, "guide_0", 565 },
    { 414, 736, 3, "guide6p_0", 628 },
};

class GuideAdvertTest : public shelltest::ShellFixture {
protected:
    void TearDown() override {
        // The advert lives in a real file that outlasts the test, so it is deleted here or a later
        // test would start with it. Removing a file that does not exist is no error, which lets
        // the guide tests share this teardown.
        std::filesystem::remove(KQAdvtImgViewController::advertImagePath());
        ShellFixture::TearDown();
    }

    // Puts the screen on a fresh key window of a phone of that size.
    std::shared_ptr<ui::Window> showOnPhone(const Phone& phone, std::shared_ptr<ui::ViewController> screen) {
        // The window is made without a size, so the screen has to have its new dimensions first.
        ui::Screen::main().configure({ phone.width, phone.height }, phone.scale);
        auto phoneWindow = ui::Window::make();
        phoneWindow->makeKeyAndVisible();
        AppDelegate::shared()->setWindow(phoneWindow);
        phoneWindow->setRootViewController(std::move(screen));
        driver.settle();
        return phoneWindow;
    }

    // Undoes showOnPhone: the root goes first, then the delegate gets the fixture's own window
    // back and the screen returns to 375 x 667 at scale 2. Loops call it at the end of each round
    // so that the next phone starts from the same state.
    void closePhone(const std::shared_ptr<ui::Window>& phoneWindow) {
        phoneWindow->setRootViewController(nullptr);
        phoneWindow->setHidden(true);
        AppDelegate::shared()->setWindow(window);
        ui::Screen::main().configure({ 375, 667 }, 2);
        window->makeKeyAndVisible();
        driver.settle();
    }

    // The picture is 750 x 1334 pixels, exactly 375 x 667 points at scale 2. A failed assertion in
    // here leaves only this helper, not the test that called it, so the callers check for the
    // image themselves.
    static void storeAdvert() {
        auto picture = ui::Image::withColor(ui::Color::rgb255(30, 144, 255), { 750, 1334 });
        fnd::FileManager::createDirectory(fnd::Paths::documentsDirectory());
        auto png = picture->pngData();
        ASSERT_TRUE(png);
        fwtest::writeFile(KQAdvtImgViewController::advertImagePath(), fnd::stringFromData(*png));
    }
};

TEST_F(GuideAdvertTest, GuideLayoutOnEveryPhone) {
    for (const Phone& phone : kPhones) {
        SCOPED_TRACE(std::to_string(int(phone.width)) + "x" + std::to_string(int(phone.height)));
        const double W = phone.width;
        const double H = phone.height;
        auto guide = KQGuideViewController::make();
        auto phoneWindow = showOnPhone(phone, guide);

        ui::ScrollView& scroll = *guide->scrollView();
        EXPECT_EQ(scroll.frame(), (ui::Rect { 0, 0, W, H }));
        // Three pages side by side, 960 points on a 320 point phone. The zero height leaves
        // nothing to scroll vertically.
        EXPECT_EQ(scroll.contentSize(), (ui::Size { 3 * W, 0 }));
        EXPECT_TRUE(scroll.isPagingEnabled());
        EXPECT_FALSE(scroll.bounces());
        ASSERT_EQ(scroll.subviews().size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            auto* page = dynamic_cast<ui::ImageView*>(scroll.subviews()[i].get());
            ASSERT_TRUE(page);
            // Page i starts i screen widths in: 0, 320 and 640 on the narrowest phones.
            EXPECT_EQ(page->frame(), (ui::Rect { double(i) * W, 0, W, H }));
            ASSERT_TRUE(page->image()) << "picture " << i + 1 << " is in the resources";
            // File names count from 1 while the loop counts from 0, so the first page is guide_01,
            // or guide6p_01 on the largest phone.
            EXPECT_EQ(page->image()->sourceName(), phone.pages + std::to_string(i + 1));
        }

        auto* lastPage = scroll.subviews()[2].get();
        // The button sits inside the last picture, so that picture has to accept touches for a tap
        // to reach it.
        EXPECT_TRUE(lastPage->isUserInteractionEnabled());
        ASSERT_EQ(lastPage->subviews().size(), 1u);
        auto* start = dynamic_cast<ui::Button*>(lastPage->subviews()[0].get());
        ASSERT_TRUE(start);
        // Centred at a fixed width of 120: on a 375 point screen the left edge is (375 - 120) / 2
        // = 127.5.
        EXPECT_EQ(start->frame(), (ui::Rect { (W - 120) / 2, phone.startY, 120, 36 }));
        EXPECT_EQ(start->currentTitle(), "立即体验");
        EXPECT_EQ(start->currentTitleColor().rgba8(), ui::Color::rgb255(0xff, 0x51, 0).rgba8());
        EXPECT_EQ(start->layer().borderWidth(), 1);
        EXPECT_EQ(start->layer().cornerRadius(), 3);

        ui::PageControl& dots = *guide->pageControl();
        EXPECT_EQ(dots.frame(), (ui::Rect { (W - 130) / 2, H - 51, 130, 36 }));
        EXPECT_EQ(dots.superview(), guide->view().get());
        // Later subviews are drawn over earlier ones, so being last keeps the dots visible on top
        // of the scroll view.
        EXPECT_EQ(guide->view()->subviews().back().get(), &dots) << "above the pictures";
        EXPECT_EQ(dots.numberOfPages(), 3);
        EXPECT_EQ(dots.pageIndicatorTintColor()->alpha, 0.3);
        closePhone(phoneWindow);
    }
}

TEST_F(GuideAdvertTest, DotsCountAPageOnlyOnceItIsReachedInFull) {
    auto guide = KQGuideViewController::make();
    window->setRootViewController(guide);
    driver.settle();
    // The expected page is the offset divided by 375 and rounded down, not to the nearest: 374 is
    // still page 0, 562.5 is page 1 and 749 is still page 1, while 750 gives page 2. The last step
    // goes back to 0 to show that the dots also count down.
    const struct {
        double offset;
        int64_t page;
    } steps[] = { { 0, 0 }, { 374, 0 }, { 1.5 * 375, 1 }, { 2 * 375 - 1, 1 }, { 2 * 375, 2 }, { 0, 0 } };
    for (const auto& step : steps) {
        guide->scrollView()->setContentOffset({ step.offset, 0 });
        EXPECT_EQ(guide->pageControl()->currentPage(), step.page) << step.offset;
    }
}

TEST_F(GuideAdvertTest, TheStartButtonShowsTheOverlayAndHandsTheWindowToTheMainScreen) {
    // Only a weak reference survives the inner block, which leaves the window holding the guide. A
    // strong one kept here would make the expiry check further down fail.
    std::weak_ptr<KQGuideViewController> weakGuide;
    {
        auto guide = KQGuideViewController::make();
        weakGuide = guide;
        window->setRootViewController(guide);
    }
    driver.settle();
    // Two drags of one screen width each bring the offset to 750, the last page, where the button
    // is on screen and can be tapped.
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(driver.scroll(*weakGuide.lock()->scrollView(), { 375, 0 }));
    }
    EXPECT_EQ(weakGuide.lock()->pageControl()->currentPage(), 2);
    auto start = driver.findByText("立即体验");
    ASSERT_TRUE(start);
    ASSERT_TRUE(driver.tap(*start)) << driver.lastError();

    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(overlay->DetailLabel()->text(), "加载中.....");
    EXPECT_TRUE(overlay->imageOfWait()->image()) << "load_cont_icon";
    // The overlay is up before the clock moves at all; the change of root is given a second of
    // virtual time.
    driver.advance(1);

    EXPECT_EQ(window->rootViewController(), MainViewController::defaultMainViewController());
    EXPECT_TRUE(weakGuide.expired()) << "the guide is gone once the main screen is the root";
    EXPECT_EQ(driver.topControllerTitle(), "首页");
    EXPECT_TRUE(overlayShown()) << "the next server exchange hides it, not the guide";
}

TEST_F(GuideAdvertTest, AdvertLayoutAndItsThreeSecondTimer) {
    storeAdvert();
    auto advert = KQAdvtImgViewController::make();
    window->setRootViewController(advert);
    driver.settle();

    EXPECT_EQ(advert->advertImgView()->frame(), (ui::Rect { 0, 0, 375, 667 }));
    ASSERT_TRUE(advert->advertImgView()->image()) << "the stored advert";
    // The pixel width of 750 identifies the picture as the one storeAdvert wrote.
    EXPECT_EQ(advert->advertImgView()->image()->bitmap()->width, 750);
    EXPECT_TRUE(advert->advertImgView()->isUserInteractionEnabled());
    ui::Button& skip = *advert->goBtn();
    EXPECT_EQ(skip.superview(), advert->advertImgView().get());
    EXPECT_EQ(skip.frame(), (ui::Rect { 375 - 70, 36, 50, 50 }));
    EXPECT_EQ(skip.currentTitle(), "跳过");
    EXPECT_EQ(skip.currentTitleColor().rgba8(), ui::Color::whiteColor().rgba8());
    EXPECT_EQ(skip.titleLabel().font().pointSize, 16);
    ASSERT_TRUE(skip.currentBackgroundImage());
    EXPECT_EQ(skip.currentBackgroundImage()->sourceName(), "advertise_btn");

    // The two steps bracket the deadline: at 2.99 seconds nothing has changed, at 3.01 the timer
    // has fired.
    driver.advance(2.99);
    EXPECT_EQ(window->rootViewController(), advert);
    EXPECT_TRUE(skip.isEnabled());
    driver.advance(0.02);
    EXPECT_FALSE(skip.isEnabled()) << "time is up: the skip button is off";
    EXPECT_TRUE(overlayShown());
    // The timer's firing only disables the button and shows the overlay; the main screen is looked
    // for after a further second.
    driver.advance(1);
    EXPECT_EQ(window->rootViewController(), MainViewController::defaultMainViewController());
}

// The stored picture, drawn for the tall phones, keeps its proportions on every phone: it
// covers the screen, cropped where the screen is shorter rather than squeezed, and is drawn
// within its view.
TEST_F(GuideAdvertTest, TheAdvertKeepsItsProportionsOnEveryPhone) {
    storeAdvert();
    for (const Phone& phone : kPhones) {
        SCOPED_TRACE(std::to_string(int(phone.width)) + "x" + std::to_string(int(phone.height)));
        auto advert = KQAdvtImgViewController::make();
        auto phoneWindow = showOnPhone(phone, advert);
        const ui::ImageView& picture = *advert->advertImgView();
        ASSERT_TRUE(picture.image());
        const ui::Size size = picture.image()->size();
        // For example, 750 x 1334 filling 320 x 480 is scaled by the larger ratio, 320 / 750, and
        // comes out about 320 x 569, so some 89 points of height are cropped. Comparing ratios
        // makes the first check independent of the picture's unit.
        const ui::Rect drawn = ui::rectForContentMode(picture.contentMode(), size, picture.bounds());
        EXPECT_NEAR(drawn.width() / drawn.height(), size.width / size.height, 1e-9);
        EXPECT_TRUE(drawn.contains(picture.bounds().origin) && drawn.maxX() >= phone.width &&
                    drawn.maxY() >= phone.height)
            << "covers the screen";
        // A picture larger than its view needs clipping, while one that fits exactly passes
        // without it.
        EXPECT_TRUE(picture.clipsToBounds() || drawn == picture.bounds()) << "drawn within its view";
        closePhone(phoneWindow);
    }
}

TEST_F(GuideAdvertTest, SkippingJustBeforeTheTimeParksTheTimerForGood) {
    storeAdvert();
    auto advert = KQAdvtImgViewController::make();
    window->setRootViewController(advert);
    driver.settle();
    // Held weakly so that the test itself does not keep the timer alive for the last check.
    std::weak_ptr<fnd::Timer> timer = advert->exitTimer();

    driver.advance(2.9);
    ASSERT_TRUE(driver.tap(*driver.findByText("跳过"))) << driver.lastError();
    EXPECT_EQ(window->rootViewController(), MainViewController::defaultMainViewController())
        << "the main screen takes the window as soon as it comes";
    // Skipping moves the fire date out of reach instead of dropping the timer, so the controller
    // still answers it here.
    EXPECT_EQ(advert->exitTimer()->fireDate(), fnd::Timer::kNever);
    // This brings the total to 7.9 seconds, well past the three-second mark. Since firing would
    // disable the skip button, an enabled button proves that it did not.
    driver.advance(5);
    EXPECT_TRUE(advert->goBtn()->isEnabled()) << "the timer never fired";
    EXPECT_EQ(window->rootViewController(), MainViewController::defaultMainViewController());

    // The window already has another root, so this gives up the test's own hold on the screen, and
    // the timer has to go with it.
    advert.reset();
    EXPECT_TRUE(timer.expired()) << "a parked timer does not outlive its screen";
}

} // namespace
