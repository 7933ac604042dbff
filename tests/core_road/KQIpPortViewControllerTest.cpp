/*
 * Operates the server-address screen as a user would, by tapping, deleting and typing, and then
 * checks the stored address and which server was asked for a key. Each test opens the screen on
 * top of a login controller, edits the fields and confirms, which must close the screen. Only a
 * complete address that differs from the stored one may be saved and lead to a key request.
 * Requests run in the background, so tests wait for the channel to become idle before they end or
 * count requests that must not exist.
 */
#include "tests/core_road/RoadFixture.h"

#include "core/Categories.h"
#include "core/KQIpPortViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace {

class KQIpPortViewControllerTest : public fwtest::RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        // The fixture's own root view makes room for the navigation stack that open() installs in
        // the same window.
        root->removeFromSuperview();
        installPushExtension();
    }

    void TearDown() override {
        // The controllers leave the window before the base class takes its own parts down.
        window->setRootViewController(nullptr);
        RoadFixture::TearDown();
    }

    // The login stack with the server-address screen pushed onto it.
    std::shared_ptr<KQIpPortViewController> open() {
        // The login controller stays at the bottom of the stack, so a closed screen leaves exactly
        // one controller, which confirm() checks.
        auto login = ui::ViewController::make();
        login->setTitle("登录");
        stack = ui::NavigationController::make(login);
        window->setRootViewController(stack);
        auto screen = KQIpPortViewController::make();
        stack->pushViewController(screen, false);
        driver.settle();
        return screen;
    }

    // Replaces a field's text as a user does: tap, delete what is there, type.
    void retype(ui::TextField& field, const std::string& text) {
        ASSERT_TRUE(driver.tap(field)) << driver.lastError();
        // One deletion for each byte of the text, which equals one for each character as long as
        // the field holds only ASCII, as addresses and ports do.
        ASSERT_TRUE(driver.deleteBackward(int(field.text().size())));
        if (!text.empty()) {
            ASSERT_TRUE(driver.typeText(text));
        }
    }

    void confirm(KQIpPortViewController& screen) {
        ASSERT_TRUE(driver.tap(*screen.confirmButton())) << driver.lastError();
        // Gives the closing animation time to finish before the stack is counted.
        driver.advance(1);
        EXPECT_EQ(stack->viewControllers().size(), 1u) << "the screen closes";
    }

    std::string port() const { return std::to_string(server->port()); }

    // Set by open() and replaced each time it is called; confirm() relies on it.
    std::shared_ptr<ui::NavigationController> stack;
};

TEST_F(KQIpPortViewControllerTest, ShowsTheStoredAddressInItsLayout) {
    auto screen = open();
    EXPECT_EQ(driver.topControllerTitle(), "配置");
    EXPECT_FALSE(stack->isNavigationBarHidden());
    EXPECT_EQ(screen->baseView()->frame(), (ui::Rect { 0, 0, 375, 667 }));
    EXPECT_EQ(screen->ipTextField()->frame(), (ui::Rect { 92, 64, 273, 55 }));
    // The rows touch: the address row starts at 64 and is 55 high, so the port row starts at 119.
    EXPECT_EQ(screen->portTextField()->frame(), (ui::Rect { 92, 119, 119, 55 }));
    EXPECT_EQ(screen->ipTextField()->text(), "127.0.0.1");
    EXPECT_EQ(screen->portTextField()->text(), port());
    EXPECT_EQ(screen->ipTextField()->keyboardType(), ui::KeyboardType::DecimalPad);
    EXPECT_EQ(screen->confirmButton()->frame(), (ui::Rect { 15, 204, 345, 50 }));
    EXPECT_EQ(screen->confirmButton()->currentTitle(), "确定");
    EXPECT_TRUE(driver.findByText("IP地址:"));
    EXPECT_TRUE(driver.findByText("端   口:"));
    EXPECT_TRUE(screen->navigationItem().leftBarButtonItem()) << "a base screen with its back button";
}

TEST_F(KQIpPortViewControllerTest, ConfirmWithoutAChangeStoresNothingAndAsksNoKey) {
    auto screen = open();
    KQDataStorage::saveInfo("untouched", "isRemActPwd");
    confirm(*screen);
    // Any key request set off by the button would have arrived by the time the channel is idle.
    waitIdle();
    EXPECT_EQ(server->count("100001"), 0u);
    EXPECT_EQ(KQDataStorage::readInfo("port"), port());
}

TEST_F(KQIpPortViewControllerTest, ANewPortIsStoredAndTheNewServerIsAskedForAKey) {
    fwtest::RoadServer other;
    auto screen = open();
    ASSERT_NO_FATAL_FAILURE(retype(*screen->portTextField(), std::to_string(other.port())));
    confirm(*screen);

    // The address is stored by the time the screen has closed, without waiting for the new
    // server's answer.
    EXPECT_EQ(KQDataStorage::readIpPortInfo(),
              (KQDataStorage::Info { { "ip", "127.0.0.1" }, { "port", std::to_string(other.port()) } }));
    ASSERT_TRUE(waitFor([&] { return !http->desSecretKey().empty(); })) << "no key from the new server";
    EXPECT_EQ(other.count("100001"), 1u);
    EXPECT_EQ(server->count("100001"), 0u) << "the old server is not asked";
    waitIdle();
}

TEST_F(KQIpPortViewControllerTest, AnEmptyFieldLeavesTheStoredAddressAlone) {
    // Clears one field in each round and leaves the other filled, as either one missing must be
    // enough to prevent saving.
    const struct { bool clearAddress; } cases[] = { { true }, { false } };
    for (const auto& c : cases) {
        auto screen = open();
        ASSERT_NO_FATAL_FAILURE(retype(c.clearAddress ? *screen->ipTextField() : *screen->portTextField(), ""));
        confirm(*screen);
        EXPECT_EQ(KQDataStorage::readInfo("ip"), "127.0.0.1");
        EXPECT_EQ(KQDataStorage::readInfo("port"), port());
        // Takes the old stack off the window before the next round opens a new one.
        window->setRootViewController(nullptr);
    }
    waitIdle();
    EXPECT_EQ(server->count("100001"), 0u);
}

TEST_F(KQIpPortViewControllerTest, WithoutAStoredAddressAnyCompletePairIsSaved) {
    // Only the address is removed and the port stays stored, yet both fields come up empty.
    KQDataStorage::saveInfo(std::nullopt, "ip");
    auto screen = open();
    EXPECT_EQ(screen->ipTextField()->text(), "");
    EXPECT_EQ(screen->portTextField()->text(), "") << "the group read stops at the missing address";
    ASSERT_NO_FATAL_FAILURE(retype(*screen->ipTextField(), "127.0.0.1"));
    ASSERT_NO_FATAL_FAILURE(retype(*screen->portTextField(), port()));
    confirm(*screen);
    EXPECT_EQ(KQDataStorage::readInfo("ip"), "127.0.0.1");
    // With nothing complete stored, the typed pair counts as a change even though it names the
    // same server as before.
    ASSERT_TRUE(waitFor([&] { return server->count("100001") == 1; }));
    waitIdle();
}

TEST_F(KQIpPortViewControllerTest, FieldsHighOnEveryPhoneLeaveTheContainerInPlace) {
    auto screen = open();
    ASSERT_TRUE(driver.tap(*screen->portTextField()));
    // The port field ends at 119 + 55 = 174, which leaves 493 of the 667 points below it. 216 less
    // 493 is -277, and with a negative offset the container stays at 0.
    EXPECT_DOUBLE_EQ(screen->offset(), 216 - (667 - 174.0));
    EXPECT_EQ(screen->baseView()->frame().y(), 0);
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_FALSE(screen->portTextField()->isFirstResponder()) << "return ends the editing";

    ASSERT_TRUE(driver.tap(*screen->ipTextField()));
    // The caption is not a text field, so tapping it stands for a tap anywhere beside the fields.
    ASSERT_TRUE(driver.tap(*driver.findByText("IP地址:")));
    EXPECT_FALSE(screen->ipTextField()->isFirstResponder()) << "a tap beside the fields hides the keyboard";
}

} // namespace
