#pragma once

#include <memory>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Window.h"

// The one window that popups show in by default: above the status bar, as large as the
// screen, hidden whenever no popup needs it. Its root view is where popups attach; a
// tap on the dim background itself (not on a popup) can hide every popup on it.
class PwPopupWindow : public ui::Window, public ui::GestureRecognizerDelegate {
public:
    // Made on first use, with the main screen's bounds.
    static PwPopupWindow& sharedWindow();
    static std::shared_ptr<PwPopupWindow> sharedWindowPtr();

    explicit PwPopupWindow(ui::Rect frame);

    // When true, a tap on the dim background hides every popup on it.
    bool touchWildToHide() const { return m_touchWildToHide; }
    void setTouchWildToHide(bool hide) { m_touchWildToHide = hide; }
    // The view popups attach to: the root view controller's view.
    std::shared_ptr<ui::View> attachView() const;

    // The tap recogniser fired on the dim background.
    void actionTap(ui::GestureRecognizer& recognizer);
    // Shows the window once and hands key status back to the application's window.
    void cacheWindow();

    // Only touches on the dim view of attachView reach the tap recogniser.
    bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& recognizer, const ui::Touch& touch) override;

    std::string typeName() const override { return "PwPopupWindow"; }

private:
    bool m_touchWildToHide { false };
};

// Makes the application's own window (the frontmost shown window of normal level) the
// key window again, as the popups do when they are done with theirs.
void pw_restoreApplicationKeyWindow();
