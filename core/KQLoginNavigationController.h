#pragma once

#include "platform/ui/NavigationController.h"

#include <functional>
#include <memory>

// The one navigation stack in which the login screen is presented over whatever shows.
// A caller that wants a login reads isVisible(); only when it is false does it set it to
// true and present the shared stack, so at most one login stack is ever on screen. The
// login screen sets it back to false when it closes. Main thread only.
class KQLoginNavigationController : public ui::NavigationController {
public:
    using RootMaker = std::function<std::shared_ptr<ui::ViewController>()>;

    // The shared stack, made once. Its root is the login screen from the maker set with
    // setLoginScreenMaker(); a stack made before a maker was set gets its root on the
    // first call after.
    static std::shared_ptr<KQLoginNavigationController> defaultLoginNavigationController();
    // Where the login screen comes from (the account screens install it at launch).
    static void setLoginScreenMaker(RootMaker maker);

    explicit KQLoginNavigationController(std::shared_ptr<ui::ViewController> root = nullptr);

    bool isVisible() const { return m_isVisible; }
    void setIsVisible(bool visible) { m_isVisible = visible; }

private:
    bool m_isVisible { false }; // the stack is presented
};
