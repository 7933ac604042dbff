#pragma once

#include "screens/account/KQCodeFormController.h"

// The password-recovery screen ("密码找回"): number, SMS code and a new password twice;
// after the server accepted the new password and its alert was closed, the screen stores
// the number and returns to the login screen.
class KQForgetPasswordViewController : public KQCodeFormController {
public:
    void viewDidLoad() override;
    void forgetSuc() { succeeded(); }

protected:
    Layout layout() const override;
    void submit(const std::string& number, const std::string& code, const std::string& password) override;
    void succeeded() override;
};
