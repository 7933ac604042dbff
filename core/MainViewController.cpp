/*
 * Builds the tab screens from one table and keeps the shared controller that holds them. Loading
 * the view runs initTabbarController, which makes a screen and a navigation stack for each table
 * row, hands the stacks to the tab bar and then subscribes to the login notifications. Those lead
 * to loginSucAction, which works on the stacks stored before. Each appearance also checks whether
 * this kind of controller is the key window's root.
 */
#include "core/MainViewController.h"

#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/ShellScreens.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Window.h"

namespace {

std::shared_ptr<MainViewController>& sharedControllerSlot() {
    static std::shared_ptr<MainViewController> shared;
    return shared;
}

struct Tab {
    const char* title;
    const char* image;         // shown while the tab is not selected
    const char* selectedImage; // shown while it is
    // A pointer to member, so the maker is looked up when the tab is built; one assigned to
    // ShellScreens before then is still found.
    ShellScreens::Maker ShellScreens::*maker;
};

// The row's position is the tab's tag and index. initTabbarController reads rows 0 to 3 into named
// members, so reordering or removing rows means changing those assignments too.
constexpr Tab kTabs[] = {
    { "首页", "home_press", "home_normal", &ShellScreens::home },
    { "赚流量", "z_press", "z_normal", &ShellScreens::earnData },
    { "兑流量", "lBin_press", "lBin_normal", &ShellScreens::coinShop },
    { "我的", "wo_press", "wo_normal", &ShellScreens::me },
};

// With no maker, or one that returns null, the tab gets a plain screen with its title, so the
// result can always go into a navigation stack.
std::shared_ptr<ui::ViewController> makeTabScreen(const Tab& tab) {
    const ShellScreens::Maker& maker = ShellScreens::shared().*tab.maker;
    if (maker) {
        if (auto screen = maker()) {
            return screen;
        }
    }
    auto screen = ui::ViewController::make();
    screen->setTitle(tab.title);
    return screen;
}

} // namespace

std::shared_ptr<MainViewController> MainViewController::defaultMainViewController() {
    auto& shared = sharedControllerSlot();
    if (!shared) {
        shared = std::make_shared<MainViewController>();
    }
    return shared;
}

void MainViewController::resetDefaultMainViewController() {
    // Only the slot's reference is dropped; a controller still held elsewhere, such as by a
    // window, lives on beside the next one made.
    sharedControllerSlot().reset();
}

MainViewController::~MainViewController() {
    for (auto token : m_observers) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
}

void MainViewController::viewDidLoad() {
    ui::TabBarController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::whiteColor());
    setTitle("首页");
    initTabbarController();
}

void MainViewController::viewWillAppear(bool animated) {
    ui::TabBarController::viewWillAppear(animated);
    auto keyWindow = ui::Application::shared().keyWindow();
    // This tests the root's type, not its identity: another MainViewController as root counts too.
    // With no key window or no root the result is false, and the branch below installs this
    // controller.
    bool isRoot = keyWindow && dynamic_cast<MainViewController*>(keyWindow->rootViewController().get());
    if (!isRoot) {
        fnd::debugLog("当前根控制器是guide");
        if (auto window = AppDelegate::shared()->window()) {
            window->setRootViewController(sharedController());
        }
    } else {
        fnd::debugLog("当前根控制器是main");
    }
    if (ui::NavigationController* stack = navigationController()) {
        stack->setNavigationBarHidden(false, false);
    }
}

void MainViewController::initTabbarController() {
    std::vector<std::shared_ptr<ui::ViewController>> stacks;
    std::vector<std::shared_ptr<ui::ViewController>> screens;
    for (size_t tag = 0; tag < std::size(kTabs); ++tag) {
        const Tab& tab = kTabs[tag];
        auto screen = makeTabScreen(tab);
        auto item = ui::TabBarItem::make(tab.title, ui::Image::named(tab.image), ui::Image::named(tab.selectedImage));
        item->setTag(static_cast<int64_t>(tag));
        auto stack = ui::NavigationController::make(screen);
        // The item belongs to the stack, not the inner screen, because the stacks are what the tab
        // bar controller receives as its children.
        stack->setTabBarItem(item);
        screens.push_back(screen);
        stacks.push_back(stack);
    }
    m_tbarHomeViewController = screens[0];
    // The static casts here hold because the loop above puts nothing but navigation controllers
    // into stacks.
    m_navigationControllerHome = std::static_pointer_cast<ui::NavigationController>(stacks[0]);
    m_kqActiveNewController = screens[1];
    m_navigationControllerGain = std::static_pointer_cast<ui::NavigationController>(stacks[1]);
    m_tbarServiceViewController = screens[2];
    m_navigationControllerService = std::static_pointer_cast<ui::NavigationController>(stacks[2]);
    m_tbarMyViewController = screens[3];
    m_navigationControllerMy = std::static_pointer_cast<ui::NavigationController>(stacks[3]);
    setViewControllers(stacks);
    setSelectedIndex(0);

    // The notification centre keeps the callback until the destructor removes it. A strong
    // reference captured there would keep this controller alive, so that destructor would never
    // run.
    std::weak_ptr<ViewController> weak = sharedController();
    // Subscribing comes after the stacks are stored, so a login notification cannot reach
    // loginSucAction while they are still null.
    for (const char* name : { "notification_login_success_300010", "notification_login_success_300010_1" }) {
        m_observers.push_back(fnd::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [weak](const fnd::Notification& notification) {
                if (auto self = std::static_pointer_cast<MainViewController>(weak.lock())) {
                    self->loginSucAction(notification);
                }
            }));
    }
}

void MainViewController::loginSucAction(const fnd::Notification&) {
    setSelectedIndex(0);
    m_navigationControllerHome->popToRootViewController(false);
    m_navigationControllerService->popToRootViewController(false);
    m_navigationControllerMy->popToRootViewController(false);
    KQDataStorage::saveLoginOutStatue("0");
}
