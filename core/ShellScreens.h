#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ui {
class ViewController;
}

// The screens of the tab shell that other parts of the application build: the shell
// asks for them here, and the screens' library installs its makers once at start
// (installScreens() in screens/Screens.h), before the first tab loads. The login screen
// comes the same way, through KQLoginNavigationController::setLoginScreenMaker().
//
// A maker left unset gives a plain white screen titled after its tab, so the shell runs
// on its own (core's tests) and a tab whose screen is not built yet still shows.
struct ShellScreens {
    using Maker = std::function<std::shared_ptr<ui::ViewController>()>;

    Maker home;     // tab 0, "首页"
    Maker earnData; // tab 1, "赚流量"
    Maker coinShop; // tab 2, "兑流量"
    Maker me;       // tab 3, "我的"
    // Marks the coin shop to reload its products on its next appearance.
    std::function<void(bool)> setCoinShopOnceTime;
    // The in-app web viewer for a web address under a title, for screens of areas that
    // cannot link the viewer's own; unset: the caller shows a plain titled screen.
    std::function<std::shared_ptr<ui::ViewController>(const std::string& title, const std::string& url)> webPage;

    static ShellScreens& shared();
};
