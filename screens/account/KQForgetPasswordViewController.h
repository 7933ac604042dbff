#pragma once

#include "screens/account/KQCodeFormController.h"

// The password-recovery screen ("密码找回"): number, SMS code and a new password twice.
// Once the server accepted the new password, the number and that password are stored at
// once (by the core, as its answer arrives: the login form and the automatic login then
// send that one, never the old, however the run goes on); after its alert was closed, the
// screen stores the number again and returns to the login screen.
class KQForgetPasswordViewController : public KQCodeFormController {
public:
    void viewDidLoad() override;
    void forgetSuc() { succeeded(); }

protected:
    Layout layout() const override;
    void submit(const std::string& number, const std::string& code, const std::string& password) override;
    void succeeded() override;

private:
    std::string m_sentNumber; // the number of the last recovery sent, without blanks
};
