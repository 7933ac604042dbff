/*
 * Fills the slots of the shared ShellScreens object with functions that build screens, and hands
 * the login stack its own maker. The tab screens are not built during installScreens(): each
 * lambda makes its controller when it is called.
 */
#include "screens/Screens.h"

#include "core/AvatarTransfer.h"
#include "core/KQLoginNavigationController.h"
#include "core/ShellScreens.h"
#include "screens/Placeholders.h"
#include "screens/account/KQCloudHeadImg.h"
#include "screens/gifts/KQactiveNewController.h"
#include "screens/account/KQLoginViewController.h"
#include "screens/account/KQPrivacydocViewController.h"
#include "screens/account/KQProfileViewController.h"
#include "screens/home/KQHome1ViewController.h"
#include "screens/wallet/KQVeltharsViewController.h"

// The one place where the screens of each area plug into the shell: one line per screen.
// A screen still being built has a stand-in here (screens/Placeholders.h).
void installScreens() {
    ShellScreens& shell = ShellScreens::shared();
    shell.home = [] { return std::make_shared<KQHome1ViewController>(); };
    shell.earnData = [] { return KQactiveNewController::make(); };
    shell.coinShop = [] { return KQVeltharsViewController::make(); };
    shell.me = [] { return std::make_shared<KQProfileViewController>(); };
    // The slot takes a yes/no mark while setOnceTime() takes a number, so true becomes 1 and false
    // becomes 0.
    shell.setCoinShopOnceTime = [](bool reload) { KQVeltharsViewController::setOnceTime(reload ? 1 : 0); };
    KQProfileViewController::load();
    AvatarTransfer::setShared(KQCloudHeadImg::defaultKQCloudHeadImg());
    shell.webPage = [](const std::string& title, const std::string& url) {
        auto viewer = std::make_shared<KQPrivacydocViewController>();
        viewer->setWebTitle(title);
        // Pages opened by url through this slot have the flag off;
        // KQAboutViewController::labelTap() turns it on for the agreement.
        viewer->setIsHtml(false);
        viewer->setUrl(url);
        return viewer;
    };
    KQLoginNavigationController::setLoginScreenMaker([] { return KQLoginViewController::defaultMainViewController(); });
}
