/*
 * Gives each test a plain root controller and a login stack reset to its first screen, with
 * helpers that work through the driver as a person would. The stack is shared between tests, so
 * SetUp and TearDown both pop it and mark it not visible.
 */
#include "tests/screens_account/AccountFixture.h"

#include "screens/Screens.h"
#include "screens/account/KQLoginViewController.h"

namespace fwtest {

void AccountFixture::SetUp() {
    RoadFixture::SetUp();
    installScreens();
    root->removeFromSuperview();
    host = std::make_shared<ui::ViewController>();
    window->setRootViewController(host);
    session->setWindow(window);
    loginStack = KQLoginNavigationController::defaultLoginNavigationController();
    loginStack->popToRootViewController(false);
    loginStack->setIsVisible(false);
    driver.settle();
}

void AccountFixture::TearDown() {
    // Dismissed while its presenter is still alive, and only if a login in the test has not closed
    // it already.
    if (loginStack->presentingViewController()) {
        loginStack->dismissViewController(false);
    }
    loginStack->popToRootViewController(false);
    loginStack->setIsVisible(false);
    driver.settle();
    window->setRootViewController(nullptr);
    host.reset();
    RoadFixture::TearDown();
}

void AccountFixture::presentLogin() {
    loginStack->setIsVisible(true);
    window->rootViewController()->presentViewController(loginStack, false);
    driver.settle();
}

bool AccountFixture::loginShown() const {
    return loginStack->presentingViewController() != nullptr;
}

void AccountFixture::typeInto(ui::TextField& field, const std::string& text) {
    // A failed ASSERT returns from this helper only: the typing is skipped, but the calling test
    // goes on.
    ASSERT_TRUE(driver.tap(field)) << driver.lastError();
    ASSERT_TRUE(driver.typeText(text)) << driver.lastError();
}

std::string AccountFixture::alertMessage() const {
    auto alert = driver.currentAlert();
    return alert ? alert->message : "";
}

// Replaces the plain host as the window's root.
std::shared_ptr<ui::NavigationController> AccountFixture::showInStack(std::shared_ptr<ui::ViewController> screen) {
    auto stack = ui::NavigationController::make(std::move(screen));
    window->setRootViewController(stack);
    driver.settle();
    return stack;
}

} // namespace fwtest
