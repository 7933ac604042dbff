#pragma once

#include "core/AppDelegate.h"
#include "core/Categories.h"
#include "core/MainViewController.h"
#include "core/ShellScreens.h"
#include "platform/ui/NavigationController.h"
#include "core/KQobjectProgress.h"
#include "tests/ui_views/UiFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace shelltest {

// A key window of the default phone on the virtual clock that the application delegate
// owns, as after a launch, with no screen on it yet; a fresh main screen, the shared
// loading overlay registered and hidden, and the push rule installed.
class ShellFixture : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        root->removeFromSuperview();
        installPushExtension();
        ShellScreens::shared() = {};
        MainViewController::resetDefaultMainViewController();
        AppDelegate::shared()->setWindow(window);
        overlay = KQobjectProgress::shareManager();
        overlay->hideView();
    }

    void TearDown() override {
        overlay->hideView();
        window->setRootViewController(nullptr);
        MainViewController::resetDefaultMainViewController();
        ShellScreens::shared() = {};
        UiFixture::TearDown();
    }

    bool overlayShown() const { return overlay->backView()->superview() != nullptr; }

    // A plain screen with a title, made by a tab's maker.
    static std::shared_ptr<ui::ViewController> titled(const std::string& title) {
        auto screen = ui::ViewController::make();
        screen->setTitle(title);
        return screen;
    }

    std::shared_ptr<KQobjectProgress> overlay;
};

} // namespace shelltest
