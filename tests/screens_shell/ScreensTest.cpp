/*
 * Runs the application's real tab screens in a window without a network and checks which
 * controller each tab shows and when the login stack appears. The main controller, the login
 * stack, the application delegate and the table of screens are shared by the whole process, so
 * SetUp and TearDown put each back to a known state. Whether a login may be presented hangs on one
 * flag, isVisible, which callers set before presenting and which the tests clear themselves when
 * they dismiss the stack.
 */
#include "screens/gifts/KQactiveNewController.h"
#include "screens/Screens.h"
#include "screens/account/KQLoginViewController.h"
#include "screens/account/KQProfileViewController.h"
#include "screens/wallet/KQVeltharsViewController.h"
#include "screens/home/KQHome1ViewController.h"

#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQLoginNavigationController.h"
#include "core/LoadingOverlay.h"
#include "core/MainViewController.h"
#include "core/ShellScreens.h"
#include "platform/ui/NavigationController.h"
#include "core/KQobjectProgress.h"
#include "tests/ui_views/UiFixture.h"

namespace {

class ScreensTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        root->removeFromSuperview();
        // The screens are installed before the default main controller is reset, so the one a test
        // asks for next is built with them.
        installScreens();
        MainViewController::resetDefaultMainViewController();
        AppDelegate::shared()->setWindow(window);
        // Offline: the coin shop tab asks no server.
        AppDelegate::shared()->setOperatorType(-1);
        login = KQLoginNavigationController::defaultLoginNavigationController();
        // The login stack outlives a single test; a flag left set would make askForLogin do
        // nothing.
        login->setIsVisible(false);
    }

    void TearDown() override {
        LoadingOverlay::hide();
        window->setRootViewController(nullptr);
        AppDelegate::shared()->setOperatorType(0);
        MainViewController::resetDefaultMainViewController();
        // Empties the table filled by installScreens, so later tests do not find these screens in
        // it.
        ShellScreens::shared() = {};
        UiFixture::TearDown();
    }

    // How every caller asks for a login: only while no login stack shows.
    void askForLogin(ui::ViewController& from) {
        if (!login->isVisible()) {
            // Set before presenting, so a second request made while the presentation is still
            // running already finds it true and stops.
            login->setIsVisible(true);
            from.presentViewController(login, true);
        }
    }

    std::shared_ptr<KQLoginNavigationController> login;
};

TEST_F(ScreensTest, EachTabShowsItsScreen) {
    // No credentials: the home asks for a key (to an address where nothing listens) and
    // presents the login stack.
    KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", "9" } });
    auto main = MainViewController::defaultMainViewController();
    window->setRootViewController(main);
    driver.advance(1);
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(main->presentedViewController(), login.get());
    // The dismissal and the flag are handled separately, and both are needed: the stack must be
    // off the screen for the taps below to reach the tab bar.
    login->dismissViewController(false);
    login->setIsVisible(false);
    driver.settle();

    ASSERT_TRUE(driver.tap(*driver.findByLabel("兑流量")));
    EXPECT_TRUE(dynamic_cast<KQVeltharsViewController*>(driver.topViewController().get())) << "the coin shop";
    ASSERT_TRUE(driver.tap(*driver.findByLabel("我的")));
    EXPECT_TRUE(dynamic_cast<KQProfileViewController*>(driver.topViewController().get())) << "the me tab";

    ASSERT_TRUE(driver.tap(*driver.findByLabel("赚流量")));
    EXPECT_TRUE(dynamic_cast<KQactiveNewController*>(driver.topViewController().get())) << "the earn-data tab";
    EXPECT_EQ(driver.topControllerTitle(), "赚流量");
    ASSERT_TRUE(driver.tap(*driver.findByLabel("首页")));
    EXPECT_TRUE(dynamic_cast<KQHome1ViewController*>(driver.topViewController().get()));
}

TEST_F(ScreensTest, OnlyTheFirstOfTwoLoginRequestsPresentsTheLoginStack) {
    auto main = MainViewController::defaultMainViewController();
    window->setRootViewController(main);
    driver.settle();
    askForLogin(*main);
    // No time passes between the two requests, so the second arrives before the first presentation
    // has finished.
    askForLogin(*main);
    driver.advance(1);
    EXPECT_EQ(main->presentedViewController(), login.get());
    EXPECT_TRUE(dynamic_cast<KQLoginViewController*>(login->viewControllers().front().get()));

    // If only the stack were dismissed and the flag left set, the request further down would be
    // refused and nothing would be presented.
    login->setIsVisible(false);
    login->dismissViewController(false);
    driver.advance(1);
    EXPECT_EQ(main->presentedViewController(), nullptr);
    askForLogin(*main);
    driver.advance(1);
    EXPECT_EQ(main->presentedViewController(), login.get()) << "asked again after it closed";
    login->dismissViewController(false);
    login->setIsVisible(false);
}

} // namespace
