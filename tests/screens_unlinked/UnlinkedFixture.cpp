/*
 * Puts the screens under test into a navigation stack in the test window and reads the account's
 * packages and balance through the server interface. The first show() builds the stack and later
 * calls push onto the same one; TearDown() takes it down before the base fixture's own teardown.
 * Both server readers follow one order: listen, send the request, wait for the notification, then
 * let the remaining work finish. The text helpers compare a view's whole visible text.
 */
#include "tests/screens_unlinked/UnlinkedFixture.h"

#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <functional>

namespace fwtest {

void UnlinkedFixture::TearDown() {
    if (stack) {
        // The window lets go of the stack before the fixture does. A test that never called show()
        // has no stack and goes straight to the base teardown.
        window->setRootViewController(nullptr);
        stack.reset();
    }
    RoadFixture::TearDown();
}

void UnlinkedFixture::useScreen(ui::Size size) {
    ui::Screen::main().configure(size, 2);
    window->setFrame({ 0, 0, size.width, size.height });
    root->setFrame(window->bounds());
    driver.settle();
}

void UnlinkedFixture::waitShown() {
    waitIdle();
    // The loading overlay and the HUD go with an animation.
    advance(0.5);
}

void UnlinkedFixture::show(const std::shared_ptr<ui::ViewController>& screen) {
    // Runs on the first call. The fixture's plain root view leaves the window, and the titled base
    // controller stays under the pushed screen, so popping that screen has somewhere to return to.
    if (!stack) {
        auto base = ui::ViewController::make();
        base->setTitle("起点");
        stack = ui::NavigationController::make(base);
        root->removeFromSuperview();
        window->setRootViewController(stack);
        driver.settle();
    }
    stack->pushViewController(screen, false);
    driver.settle();
}

nlohmann::json UnlinkedFixture::packages() {
    // Listening starts before the request, so an answer cannot arrive unheard.
    Listener heard({ "notification_login_success_block_300220" });
    KQServerInterface::getSurplusList();
    EXPECT_TRUE(waitFor([&] { return heard.count("notification_login_success_block_300220") > 0; }));
    waitIdle();
    return heard.lastJson("notification_login_success_block_300220").value_or(nlohmann::json::array());
}

nlohmann::json UnlinkedFixture::package(const std::string& isp, const std::string& volume) {
    for (const auto& item : packages()) {
        // An empty volume matches any volume of that carrier.
        if (item.value("isp", "") == isp && (volume.empty() || item.value("volume", "") == volume)) {
            return item;
        }
    }
    return nullptr;
}

std::string UnlinkedFixture::balance() {
    Listener heard({ "notification_login_success_300210" });
    KQServerInterface::getLBinBalance();
    EXPECT_TRUE(waitFor([&] { return heard.count("notification_login_success_300210") > 0; }));
    waitIdle();
    return KQDataStorage::readLBinBalanceInfo().value_or("");
}

bool UnlinkedFixture::shows(const std::string& text) {
    driver.settle();
    return !driver.findAll([&](const ui::View& view) { return view.visibleText() == text; }).empty();
}

size_t UnlinkedFixture::countShown(const std::string& text) const {
    std::function<size_t(const ui::View&)> count = [&](const ui::View& view) {
        size_t n = view.visibleText() == text ? 1 : 0;
        for (const auto& child : view.subviews()) {
            // A parent and its child that both show the text count as two.
            n += count(*child);
        }
        return n;
    };
    return count(*window);
}

bool UnlinkedFixture::tapText(const std::string& text) {
    driver.settle();
    auto found = driver.findAll([&](const ui::View& view) { return view.visibleText() == text; });
    return !found.empty() && driver.tap(*found.front());
}

void UnlinkedFixture::advance(double seconds) {
    driver.advance(seconds);
    flushMain();
}

} // namespace fwtest
