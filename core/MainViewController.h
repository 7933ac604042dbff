#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TabBarController.h"

#include <memory>

namespace ui {
class NavigationController;
}

// The four-tab root screen of the running application: home ("首页"), earn data
// ("赚流量"), coin shop ("兑流量") and me ("我的"), each tab's screen at the root of a
// navigation stack of its own. One shared instance, made on first use; main thread only.
//
// Design notes:
//  1. The tab screens come from ShellScreens and are made in tab order when the view
//     first loads, before any of them shows.
//  2. Guide and advert present this screen over themselves; when it appears and the key
//     window's root is another screen, it makes itself the root of the application's
//     window, which takes the presenting screen away.
//  3. A login answer (also the re-login after a sign-up) returns to the home tab and
//     takes the home, coin-shop and me stacks back to their roots; the earn-data stack
//     stays where it is.
class MainViewController : public ui::TabBarController {
public:
    static std::shared_ptr<MainViewController> defaultMainViewController();
    // Lets the shared instance go, so the next call makes a new one (tests).
    static void resetDefaultMainViewController();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void didReceiveMemoryWarning() override { ui::TabBarController::didReceiveMemoryWarning(); }

    void initTabbarController();
    void loginSucAction(const fnd::Notification& notification);

    const std::shared_ptr<ui::ViewController>& tbarHomeViewController() const { return m_tbarHomeViewController; }
    const std::shared_ptr<ui::NavigationController>& navigationControllerHome() const {
        return m_navigationControllerHome;
    }
    const std::shared_ptr<ui::ViewController>& kqActiveNewController() const { return m_kqActiveNewController; }
    const std::shared_ptr<ui::NavigationController>& navigationControllerGain() const {
        return m_navigationControllerGain;
    }
    const std::shared_ptr<ui::ViewController>& tbarServiceViewController() const { return m_tbarServiceViewController; }
    const std::shared_ptr<ui::NavigationController>& navigationControllerService() const {
        return m_navigationControllerService;
    }
    const std::shared_ptr<ui::ViewController>& tbarMyViewController() const { return m_tbarMyViewController; }
    const std::shared_ptr<ui::NavigationController>& navigationControllerMy() const { return m_navigationControllerMy; }

    ~MainViewController() override;

private:
    std::shared_ptr<ui::ViewController> m_tbarHomeViewController;
    std::shared_ptr<ui::NavigationController> m_navigationControllerHome;
    std::shared_ptr<ui::ViewController> m_kqActiveNewController;
    std::shared_ptr<ui::NavigationController> m_navigationControllerGain;
    std::shared_ptr<ui::ViewController> m_tbarServiceViewController;
    std::shared_ptr<ui::NavigationController> m_navigationControllerService;
    std::shared_ptr<ui::ViewController> m_tbarMyViewController;
    std::shared_ptr<ui::NavigationController> m_navigationControllerMy;
    std::vector<fnd::NotificationCenter::Token> m_observers;
};
