#pragma once

#include "tests/core_road/RoadFixture.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace fwtest {

inline constexpr const char* kUnicomPhone = "13012345678"; // discount 90
inline constexpr const char* kUnicomPassword = "demo5678";
inline constexpr const char* kTelecomPhone = "18912345678"; // discount 80
inline constexpr const char* kTelecomPassword = "demo9012";

// The screens of this area on the stand-in server: a navigation stack in the key window
// and helpers to read the account's packages and the texts on screen.
class UnlinkedFixture : public RoadFixture {
protected:
    void TearDown() override;

    // Gives the screen and the window that size (before any screen is shown).
    void useScreen(ui::Size size);
    // Makes a screen the stack's root (after a plain root, so it can be popped).
    void show(const std::shared_ptr<ui::ViewController>& screen);
    // The account's stocked packages as the server lists them now.
    nlohmann::json packages();
    // The first package of that carrier and volume (null when none).
    nlohmann::json package(const std::string& isp, const std::string& volume = {});
    // The stored balance after asking the server for it.
    std::string balance();
    // Whether a view shows exactly this text.
    bool shows(const std::string& text);
    // How many views in the window show exactly this text, seen or not (a fading message
    // fades from the moment it shows, so the driver, which skips what is fading out, does
    // not see it).
    size_t countShown(const std::string& text) const;
    // Taps the first view showing the text; false when none.
    bool tapText(const std::string& text);
    // Until the screen's requests are answered and its loading overlay has gone.
    void waitShown();
    // Lets the virtual clock run (animations, delayed steps) and delivers what came.
    void advance(double seconds);

    std::shared_ptr<ui::NavigationController> stack;
};

} // namespace fwtest
