#include "screens/account/KQForgetPasswordViewController.h"

#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "platform/ui/NavigationController.h"
#include "screens/account/AccountUi.h"
#include "screens/account/NumberGrouping.h"

KQCodeFormController::Layout KQForgetPasswordViewController::layout() const {
    Layout m;
    m.title = "密码找回";
    m.successNotification = "notification_login_success_300150";
    m.lineHeight = 0.3;
    m.innerLineX = 12;
    m.labelX = 35;
    m.iconX = 12;
    m.fieldX = 115;
    m.wideFieldInset = 117;
    m.confirmFontSize = 22;
    return m;
}

void KQForgetPasswordViewController::viewDidLoad() {
    KQCodeFormController::viewDidLoad();
    if (auto uname = KQDataStorage::readInfo("uname")) {
        mobileNumTextField()->setText(numbergrouping::storedNumberText(account::withoutBlanks(*uname)));
    }
}

void KQForgetPasswordViewController::submit(const std::string& number, const std::string& code,
                                            const std::string& password) {
    m_sentNumber = account::withoutBlanks(number);
    KQServerInterface::searchScrete(number, password, code);
}

void KQForgetPasswordViewController::succeeded() {
    resignAll();
    // Stored without the grouping blanks, as the login answer stores it, so the login
    // screen shows the number again. The core stored it with its new password when the
    // server's answer came (KQHttpRequest::keepRecoveredPassword).
    const std::string number =
        m_sentNumber.empty() ? account::withoutBlanks(mobileNumTextField()->text()) : m_sentNumber;
    if (!number.empty()) {
        KQDataStorage::saveInfo(number, "uname");
    }
    m_sentNumber.clear();
    if (ui::NavigationController* stack = navigationController()) {
        stack->popViewController(true);
    }
}
