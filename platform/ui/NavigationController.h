#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/NavigationBar.h"
#include "platform/ui/ViewController.h"

namespace ui {

// A stack of controllers: the top one's view fills the controller's view, under the
// navigation bar, which shows the stack's navigation items and a back button that pops.
//
// Design notes:
//  1. Every change of the stack (push, pop, pop to a controller or the root, a new stack)
//     goes through one transition: the leaving top and the arriving top get their
//     appearance calls (ViewController design note 3) while the controller is on screen;
//     with animation, and only when the controller has fully appeared, the arriving view
//     slides in from the right on a push and the leaving one out to the right on a pop.
//  2. Controllers are children of the navigation controller while they are on its stack.
//     Pushing a controller that is already on the stack, a navigation controller, or one
//     that is presented or a window's root is refused (logged).
//  3. A tab bar controller above hides its tab bar while any controller on the stack
//     asks for it (hidesBottomBarWhenPushed).
class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> make(std::shared_ptr<ViewController> root = nullptr);
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
    ~NavigationController() override;

    virtual void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // The popped controller; none when the root is on top.
    std::shared_ptr<ViewController> popViewController(bool animated);
    // The popped controllers, bottom to top.
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController* controller, bool animated);
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return m_stack; }
    ViewController* topViewController() const { return m_stack.empty() ? nullptr : m_stack.back().get(); }
    // What the stack shows: the controller presented over the top one, else the top one.
    ViewController* visibleViewController() const;

    NavigationBar& navigationBar() const { return *m_bar; }
    bool isNavigationBarHidden() const { return m_barHidden; }
    // The bar shows or hides at once, animated or not.
    void setNavigationBarHidden(bool hidden, bool animated = false);

    // A process-wide hook run before every push (on any navigation controller), with the
    // controller and the one being pushed; extensions use it to adjust pushed screens.
    using PushHook = std::function<void(NavigationController&, ViewController&)>;
    static void setWillPushHook(PushHook hook);

    void loadView() override;
    ViewController* visibleChild() const override { return topViewController(); }

protected:
    std::vector<ViewController*> appearanceChildren() const override;

private:
    enum class Direction { Forward, Back };
    void changeStack(std::vector<std::shared_ptr<ViewController>> stack, bool animated, Direction direction);
    void placeBar();

    std::vector<std::shared_ptr<ViewController>> m_stack;
    std::shared_ptr<NavigationBar> m_bar;
    bool m_barHidden { false };
};

} // namespace ui
