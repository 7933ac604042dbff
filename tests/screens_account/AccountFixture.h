#pragma once

#include "tests/core_road/RoadFixture.h"

#include "core/KQLoginNavigationController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace fwtest {

// The account screens against the stand-in server: a plain screen as the window's root
// (the tab shell's place), the login stack with the real login screen, and helpers to
// type into fields as a person does.
class AccountFixture : public RoadFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Presents the shared login stack over the root screen, as the home tab's gate does.
    void presentLogin();
    bool loginShown() const;
    // Taps the field (it takes the keyboard) and types the text one character at a time.
    void typeInto(ui::TextField& field, const std::string& text);
    // The alert on screen's message, or "" when none shows.
    std::string alertMessage() const;
    // A navigation stack as the root, with the screen as its root.
    std::shared_ptr<ui::NavigationController> showInStack(std::shared_ptr<ui::ViewController> screen);

    std::shared_ptr<ui::ViewController> host;
    std::shared_ptr<KQLoginNavigationController> loginStack;
};

} // namespace fwtest
