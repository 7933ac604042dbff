#pragma once

#include "tests/core_road/RoadFixture.h"

#include "screens/wallet/KQflowStockModel.h"

#include "core/AppDelegate.h"
#include "core/KQDatabaseOperation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace fwtest {

inline constexpr const char* kUnicomPhone = "13012345678";
inline constexpr const char* kUnicomPassword = "demo5678";
inline constexpr const char* kTelecomPhone = "18912345678"; // more than 10 packages
inline constexpr const char* kTelecomPassword = "demo9012";
inline constexpr const char* kEmptyPhone = "15912345678"; // nothing stocked
inline constexpr const char* kEmptyPassword = "demo3456";

// The wallet's screens on a navigation stack in the key window, against the stand-in
// server, online, with an empty package cache. The home tab's answer to
// "notification_flow_changed" (asking for the balance) is played by the fixture.
class WalletFixture : public RoadFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Pushes a new screen of the class and lets its first load finish (the answer, or
    // the cache after 3 s when nothing answers).
    template <class Screen>
    std::shared_ptr<Screen> open() {
        auto screen = std::make_shared<Screen>();
        stack->pushViewController(screen, false);
        driver.settle();
        return screen;
    }
    // The stocked packages the server holds for the logged-in number now.
    KQflowStockList serverPackages();
    // The 岚币 balance the server holds for the logged-in number now.
    double serverBalance();
    // The first card button (or any view) with that text, tapped.
    bool tapText(const std::string& text);
    // Whether the fading message with that text is on the window (it fades from the start,
    // so it is looked for by its place, not by what a user sees).
    bool toastShown(const std::string& text) const;
    // The alert's message, or "" when none shows.
    std::string alertMessage() const;

    std::shared_ptr<ui::NavigationController> stack;
    fnd::NotificationCenter::Token balanceRefresher { 0 };
};

} // namespace fwtest
