/*
 * Turns the shared code form into the sign-up screen by supplying its title, its agreement link
 * and its own send and success steps. submit() remembers the number and password it sends, and
 * succeeded() later saves that pair and logs in with it. The two members are therefore the only
 * link between sending and success, and a success that arrives before any submit() changes no
 * stored data.
 */
#include "screens/account/KQRegisterViewController.h"

#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "core/LoadingOverlay.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "screens/account/AccountUi.h"
#include "screens/account/KQLoginViewController.h"
#include "screens/account/KQPrivacydocViewController.h"
#include "ui/widgets/Palette.h"

KQCodeFormController::Layout KQRegisterViewController::layout() const {
    Layout m;
    m.title = "注册";
    m.successNotification = "notification_login_success_300030";
    return m;
}

void KQRegisterViewController::addExtras() {
    const double W = ui::Screen::main().bounds().width();
    std::weak_ptr<KQRegisterViewController> weak =
        std::static_pointer_cast<KQRegisterViewController>(sharedController());
    // The two labels split the screen at its middle: the grey text is right-aligned and ends at W
    // / 2, where the link begins, so they read as one line at any width. At 320 points each gets
    // 160.
    baseView()->addSubview(account::makeLabel({ 0, 330, W / 2, 33 }, "注册即代表同意", ui::Font::named("Helvetica", 15),
                                              ui::Color::gray(), ui::TextAlignment::Right));
    auto link = account::makeLabel({ W / 2, 330, W / 2, 33 }, "《流量沐栖用户协议》", ui::Font::named("Helvetica", 15),
                                   colorFromHexString("#ff673f"));
    // The handler holds the screen weakly, because the label belongs to the screen's own view and
    // a strong pointer would keep both alive.
    account::onTap(*link, weak, [weak] { weak.lock()->readAction(); });
    baseView()->addSubview(link);
}

void KQRegisterViewController::submit(const std::string& number, const std::string& code, const std::string& password) {
    // The number and password are kept here, not stored: a refused or unsent sign-up must
    // leave the saved login as it was.
    m_sentNumber = account::withoutBlanks(number);
    m_sentPassword = password;
    KQServerInterface::userRegister(number, number, "", password, code);
}

void KQRegisterViewController::succeeded() {
    resignAll();
    if (m_sentNumber.empty()) {
        return; // no sign-up of this screen was sent
    }
    KQDataStorage::saveInfo(m_sentNumber, "uname");
    KQDataStorage::saveInfo(m_sentPassword, "pwd");
    if (ui::NavigationController* stack = navigationController()) {
        stack->popViewController(true);
    }
    // Without a stored device token the login still goes out, with an empty one.
    const std::string token = KQDataStorage::readDeviceTokenInfo().value_or("");
    auto overlay = LoadingOverlay::shared();
    overlay->userImage("load_cont_icon");
    overlay->userText("正在连接服务器..");
    overlay->showView();
    // The registration flag is set and the log-out state cleared before the login request is sent.
    AppDelegate::shared()->setIsRegist(true);
    KQDataStorage::saveLoginOutStatue(std::nullopt);
    KQLoginViewController::defaultMainViewController()->dismissViewController(false);
    KQServerInterface::loginAction_auto(m_sentNumber, m_sentPassword, token);
}

// Each tap builds a new viewer, which replaces the last one in m_webCtrl. Title, mode and address
// are set before the push.
void KQRegisterViewController::readAction() {
    m_webCtrl = std::make_shared<KQPrivacydocViewController>();
    m_webCtrl->setWebTitle("流量沐栖用户协议");
    m_webCtrl->setIsHtml(true);
    m_webCtrl->setUrl(KQPrivacydocViewController::agreementPath());
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(m_webCtrl, true);
    }
}
