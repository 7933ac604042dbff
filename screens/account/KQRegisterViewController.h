#pragma once

#include "screens/account/KQCodeFormController.h"

class KQPrivacydocViewController;

// The sign-up screen ("注册"): number, SMS code and a new password twice; after the
// server accepted it and its alert was closed, the login presentation closes and the new
// account logs in by itself. A link opens the user agreement.
class KQRegisterViewController : public KQCodeFormController {
public:
    void readAction();
    void registerSuc() { succeeded(); }

    const std::shared_ptr<KQPrivacydocViewController>& webCtrl() const { return m_webCtrl; }

protected:
    Layout layout() const override;
    void addExtras() override;
    void submit(const std::string& number, const std::string& code, const std::string& password) override;
    void succeeded() override;

private:
    std::shared_ptr<KQPrivacydocViewController> m_webCtrl; // the agreement viewer last opened
    std::string m_sentNumber;                              // the number of the last sign-up sent, without blanks
    std::string m_sentPassword;                            // its password: stored only once the server accepted it
};
