#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace ui {

class TouchDispatcher;
class ViewController;

// Window levels: higher levels are above lower ones.
using WindowLevel = double;
inline constexpr WindowLevel kWindowLevelNormal = 0;
inline constexpr WindowLevel kWindowLevelStatusBar = 1000;
inline constexpr WindowLevel kWindowLevelAlert = 2000;

// The on-screen keyboard, while up, lies over the windows below alert level and under
// the others: it hides and takes the touches of a window under it where it is.
inline bool isUnderTheKeyboard(WindowLevel level) {
    return level < kWindowLevelAlert;
}

// The root of a view tree on the screen. Windows start hidden; showing one puts it in
// front of the windows of its level. One window at a time is the key window: it gets
// the keyboard's text and is where alerts and overlays go.
class Window : public View {
public:
    // A window of the main screen's size unless given another frame.
    static std::shared_ptr<Window> make();
    static std::shared_ptr<Window> make(Rect frame);
    explicit Window(Rect frame);
    ~Window() override;

    WindowLevel windowLevel() const { return m_level; }
    void setWindowLevel(WindowLevel level) { m_level = level; }

    // Shows the window in front of its level and makes it the key window.
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    // Hooks around key status.
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}

    // The controller whose view fills the window, at the back of its subviews. A new root
    // takes the old one's place: the old root's view and whatever it presents leave, and
    // a root that was presented leaves its presenter. While the window is shown, the
    // controllers on top (the root or what it presents) appear and disappear with it.
    const std::shared_ptr<ViewController>& rootViewController() const { return m_rootViewController; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // The view that receives typed text in this window, if any.
    View* firstResponder() const { return m_firstResponder; }

    Point convertPointToScreen(Point point) const;
    Point convertPointFromScreen(Point point) const;

    // Touch input of this window (locations in window coordinates).
    TouchDispatcher& touches();

    // Every live window, back to front: by level, then the most recently shown last.
    static std::vector<std::shared_ptr<Window>> allWindows();
    static std::shared_ptr<Window> keyWindow();
    // Where the application's own overlays go (a loading HUD, a short message): the key
    // window when it is of the normal level, else the frontmost shown window of that
    // level. An alert's window is key while it is up; what is added to it covers the
    // alert's buttons.
    static std::shared_ptr<Window> keyWindowForOverlays();

    std::string typeName() const override { return "Window"; }

private:
    friend class View;
    void orderFront();
    // Shown or hidden: the controller on top follows.
    void visibilityChanged();

    WindowLevel m_level { kWindowLevelNormal };
    uint64_t m_order { 0 };
    View* m_firstResponder { nullptr }; // a view of this window; cleared when it resigns or leaves
    std::unique_ptr<TouchDispatcher> m_touches;
    std::shared_ptr<ViewController> m_rootViewController;
};

} // namespace ui
