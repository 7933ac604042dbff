#pragma once

#include "screens/account/KQCodeFormController.h"

// The password-recovery screen ("密码找回"): number, SMS code and a new password twice;
// after the server accepted the new password and its alert was closed, the screen stores
// the number and its new password (the login form and the automatic login then send that
// one, never the old) and returns to the login screen.
class KQForgetPasswordViewController : public KQCodeFormController {
public:
    void viewDidLoad() override;
    void forgetSuc() { succeeded(); }

protected:
    Layout layout() const override;
    void submit(const std::string& number, const std::string& code, const std::string& password) override;
    void succeeded() override;

private:
    std::string m_sentNumber;   // the number of the last recovery sent, without blanks
    std::string m_sentPassword; // its new password: stored only once the server accepted it
};
