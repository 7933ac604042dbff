/*
 * Keeps one shared window for popups and turns taps on its dim view into hides. The window is
 * built once with a root view controller, whose view is the default popup host. The delegate check
 * lets through only touches on the dim view itself, and actionTap then hides the popups it finds
 * there. Showing the window takes key status, which pw_restoreApplicationKeyWindow gives back.
 */
#include "ui/hud/PwPopupWindow.h"

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "ui/hud/PwPopupView.h"

PwPopupWindow& PwPopupWindow::sharedWindow() {
    return *sharedWindowPtr();
}

std::shared_ptr<PwPopupWindow> PwPopupWindow::sharedWindowPtr() {
    static fnd::OnceFlag once;
    static std::shared_ptr<PwPopupWindow> shared;
    fnd::callOnce(once, [] {
        auto window = std::make_shared<PwPopupWindow>(ui::Screen::main().bounds());
        window->setRootViewController(ui::ViewController::make());
        // The window owns the recognizer and with it this handler, so a strong capture would make
        // a cycle.
        std::weak_ptr<PwPopupWindow> weak = window;
        auto tap = ui::TapGestureRecognizer::make([weak](ui::GestureRecognizer& recognizer) {
            if (auto self = weak.lock()) {
                self->actionTap(recognizer);
            }
        });
        tap->setCancelsTouchesInView(false);
        tap->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(window));
        window->addGestureRecognizer(tap);
        shared = window;
    });
    return shared;
}

PwPopupWindow::PwPopupWindow(ui::Rect frame) : ui::Window(frame) {
    setWindowLevel(ui::kWindowLevelStatusBar + 1);
}

std::shared_ptr<ui::View> PwPopupWindow::attachView() const {
    return rootViewController() ? rootViewController()->view() : nullptr;
}

bool PwPopupWindow::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& touch) {
    auto host = attachView();
    const std::shared_ptr<ui::View>* dim = host ? pw_existingDimBackgroundView(*host) : nullptr;
    return dim && touch.view() == *dim;
}

void PwPopupWindow::actionTap(ui::GestureRecognizer&) {
    auto host = attachView();
    // A running fade blocks the tap, so tapping again during the final fade-out does not hide the
    // popups twice.
    if (!host || !m_touchWildToHide || pw_dimBackgroundAnimating(*host)) {
        return;
    }
    // auto takes a copy, since hiding can change the dim view's children during the loop.
    auto subviews = pw_dimBackgroundView(host)->subviews();
    for (const auto& view : subviews) {
        if (auto popup = std::dynamic_pointer_cast<PwPopupView>(view)) {
            popup->hide();
        }
    }
}

void PwPopupWindow::cacheWindow() {
    auto keep = sharedView();
    makeKeyAndVisible();
    pw_restoreApplicationKeyWindow();
    if (auto host = attachView()) {
        // Also makes the dim view if there is none, so the first show finds it ready.
        pw_dimBackgroundView(host)->setHidden(true);
    }
    setHidden(true);
}

void pw_restoreApplicationKeyWindow() {
    std::shared_ptr<ui::Window> front;
    for (const auto& window : ui::Window::allWindows()) {
        // The popup window's higher level keeps it out; of several matches the last one listed
        // wins.
        if (!window->isHidden() && window->windowLevel() == ui::kWindowLevelNormal) {
            front = window;
        }
    }
    if (front) {
        front->makeKeyAndVisible();
    }
}
