// The sign-up and password-recovery screens against the stand-in server: SMS codes come
// from its sink, the countdown runs on the virtual clock.

#include "tests/screens_account/AccountFixture.h"

#include "net/HcHTTPRequest.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "screens/account/KQForgetPasswordViewController.h"
#include "screens/account/KQLoginViewController.h"
#include "screens/account/KQPrivacydocViewController.h"
#include "screens/account/KQRegisterViewController.h"

namespace {

using fwtest::kPassword;
using fwtest::kPhone;

constexpr const char* kNewPhone = "13912345678";

class KQCodeFormTest : public fwtest::AccountFixture {
protected:
    // Taps the link on the login screen and returns the screen that ends up on top of the stack.
    // The result is null when that is not a Screen, so callers assert on it. The tap uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    template <class Screen>
    std::shared_ptr<Screen> openFromLogin(const std::string& link) {
        presentLogin();
        EXPECT_TRUE(driver.tap(*driver.findByText(link)));
        driver.advance(1);
        return std::dynamic_pointer_cast<Screen>(loginStack->viewControllers().back());
    }

    // Asks for a code and types it with the password twice.
    void fill(KQCodeFormController& form, const std::string& number, const std::string& password) {
        typeInto(*form.mobileNumTextField(), number);
        ASSERT_TRUE(driver.tap(*form.sendIdentifyBtn()));
        // The code is read only after this alert, which tells that the server has answered the
        // request. The alert is then dismissed so that the remaining fields can be tapped.
        ASSERT_TRUE(waitFor([&] { return alertMessage() == "验证码已发送"; }));
        dismissAlerts();
        // Looked up by the number without blanks, the form in which it is sent, not as the field
        // shows it.
        const std::string code = server->smsCode(number);
        ASSERT_FALSE(code.empty());
        typeInto(*form.identifyTextField(), code);
        typeInto(*form.screteTextField(), password);
        typeInto(*form.confirmTextField(), password);
    }

    void confirm() { ASSERT_TRUE(driver.tap(*driver.findByText("确定"))); }
};

TEST_F(KQCodeFormTest, SignUpCountsDownThenLogsTheNewAccountIn) {
    fetchKey();
    auto form = openFromLogin<KQRegisterViewController>("免费注册");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->title(), "注册");

    // The number field is still empty, so the tap must end in an alert and start no timer.
    ASSERT_TRUE(driver.tap(*form->sendIdentifyBtn()));
    EXPECT_EQ(alertMessage(), "请输入手机号，再获取验证码。");
    EXPECT_FALSE(form->timer()) << "no countdown without a number";
    dismissAlerts();

    typeInto(*form->mobileNumTextField(), kNewPhone);
    EXPECT_EQ(form->mobileNumTextField()->text(), "139 1234 5678");
    // Held across both taps: a tap runs the main loop, and a local server's answer could
    // otherwise put its alert over the button before the second tap.
    HcHTTPRequest::sharedQueue()->setSuspended(true);
    // Both results are kept and checked only after the queue runs again. An ASSERT between the
    // taps could return with the shared queue still suspended, and later tests would then wait for
    // answers that cannot come.
    const bool firstTap = driver.tap(*form->sendIdentifyBtn());
    const bool secondTap = driver.tap(*form->sendIdentifyBtn());
    HcHTTPRequest::sharedQueue()->setSuspended(false);
    ASSERT_TRUE(firstTap);
    ASSERT_TRUE(secondTap) << "still enabled in the first second";
    ASSERT_TRUE(waitFor([&] { return alertMessage() == "验证码已发送"; }));
    dismissAlerts();
    // Waiting for idle gives a second request time to show up before the count is taken.
    waitIdle();
    EXPECT_EQ(server->count("100011"), 1u) << "a second tap sends nothing";
    EXPECT_EQ(lastRequest("100011")["uphone"], kNewPhone);

    // The countdown starts from 60: one second shows 59, another 58 seconds show 1, and the last
    // one ends it. The end enables the button, drops the timer, takes the label out of its view
    // and sets the time back to 60 for the next request.
    driver.advance(1);
    EXPECT_EQ(form->timelb()->text(), "59");
    EXPECT_FALSE(form->sendIdentifyBtn()->isEnabled());
    driver.advance(58);
    EXPECT_EQ(form->timelb()->text(), "1");
    driver.advance(1);
    EXPECT_TRUE(form->sendIdentifyBtn()->isEnabled());
    EXPECT_FALSE(form->timer());
    EXPECT_EQ(form->time(), 60);
    EXPECT_FALSE(form->timelb()->superview());
    EXPECT_EQ(form->sendIdentifyBtn()->titleColorForState(ui::kControlStateNormal),
              KQCodeFormController::countdownBlue());

    const std::string code = server->smsCode(kNewPhone);
    // Two characters too many are typed after the real code; the field must refuse them and keep
    // the code usable for the sign-up below.
    typeInto(*form->identifyTextField(), code + "99");
    EXPECT_EQ(form->identifyTextField()->text(), code) << "six characters at most";
    typeInto(*form->screteTextField(), "newpass1");
    typeInto(*form->confirmTextField(), "newpass1");
    // Set up before confirming, because the login follows the sign-up without another tap on the
    // form.
    fwtest::Listener heard({ "notification_login_success_300010_1" });
    confirm();
    ASSERT_TRUE(waitFor([&] { return alertMessage() == "恭喜注册成功!"; }));
    auto sent = lastRequest("100031");
    EXPECT_EQ(sent["uname"], kNewPhone);
    EXPECT_EQ(sent["uphone"], kNewPhone);
    EXPECT_EQ(sent["uimg"], "");
    EXPECT_EQ(sent["upass"], "newpass1");
    EXPECT_EQ(sent["ucode"], code);
    // The success alert is closed first; the login notification is awaited after that.
    dismissAlerts();
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300010_1") == 1; }));
    waitIdle();
    driver.advance(1);
    // No test code asked for this login: the request comes from the sign-up itself and carries the
    // number just registered.
    EXPECT_EQ(lastRequest("100021")["uname"], kNewPhone);
    EXPECT_FALSE(loginShown());
    EXPECT_FALSE(loginStack->isVisible());
    EXPECT_FALSE(session->isRegist());
    EXPECT_EQ(KQDataStorage::readInfo("uname"), kNewPhone);
    EXPECT_EQ(KQDataStorage::readInfo("pwd"), "newpass1");
}

TEST_F(KQCodeFormTest, ChecksRunInOrderAndARefusedSignUpKeepsTheSavedLogin) {
    // A login of another number is saved beforehand, so the end of the test can tell whether the
    // refused sign-up wrote over it.
    KQDataStorage::saveInfo(std::string(kPhone), "uname");
    KQDataStorage::saveInfo(std::string(kPassword), "pwd");
    fetchKey();
    auto form = openFromLogin<KQRegisterViewController>("免费注册");
    ASSERT_TRUE(form);

    struct Case {
        const char* number;
        const char* code;
        const char* password;
        const char* again;
        const char* message;
    };
    // Each row has one thing wrong, so its message can come from one check only. In the fifth, 7
    // and 6 letters are both long enough and only differ; in the sixth, the two are equal but have
    // five letters. The short number "139" is enough to get as far as the password checks.
    const Case cases[] = {
        { "", "1", "abcdef", "abcdef", "请输入您的手机号码。" },
        { "139", "", "abcdef", "abcdef", "请先输入验证码。" },
        { "139", "1", "", "abcdef", "新密码不能为空!" },
        { "139", "1", "abcdef", "", "确认密码不能为空!" },
        { "139", "1", "abcdefg", "abcdef", "密码输入不一致，请重新输入。" },
        { "139", "1", "abcde", "abcde", "新密码不合法，请重新输入。" },
    };
    for (const Case& c : cases) {
        // All four texts are set anew for each case, so nothing is carried over from the one
        // before.
        form->mobileNumTextField()->setText(c.number);
        form->identifyTextField()->setText(c.code);
        form->screteTextField()->setText(c.password);
        form->confirmTextField()->setText(c.again);
        confirm();
        EXPECT_EQ(alertMessage(), c.message);
        dismissAlerts();
    }
    // Lets any request still under way arrive before the count shows that the local checks sent
    // nothing.
    waitIdle();
    EXPECT_EQ(server->count("100031"), 0u);

    // A wrong code: the server refuses, and the saved login stays.
    form->mobileNumTextField()->setText("139 1234 5678");
    form->identifyTextField()->setText("000000");
    // Eight allowed characters, the same in both fields, so the local checks pass and the refusal
    // has to come from the server.
    form->screteTextField()->setText("another1");
    form->confirmTextField()->setText("another1");
    confirm();
    ASSERT_TRUE(waitFor([&] { return driver.currentAlert().has_value(); }));
    EXPECT_EQ(driver.currentAlert()->title, "提示信息");
    dismissAlerts();
    waitIdle();
    EXPECT_EQ(KQDataStorage::readInfo("uname"), kPhone);
    EXPECT_EQ(KQDataStorage::readInfo("pwd"), kPassword);
    // The form is still on top, so the user can correct the code and try again.
    EXPECT_EQ(loginStack->topViewController(), form.get());
}

TEST_F(KQCodeFormTest, RecoveredPasswordLogsInAndTheOldOneIsRefused) {
    // The old password is saved as the remembered one, so that the test can see recovery replace
    // it.
    KQDataStorage::saveActPwd({ { "account", kPhone }, { "pwd", kPassword }, { "isRemActPwd", "1" } });
    KQDataStorage::saveInfo(std::string(kPhone), "uname");
    fetchKey();
    auto form = openFromLogin<KQForgetPasswordViewController>("忘记密码");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->title(), "密码找回");
    // The saved number is filled in with its blanks and one more at the end.
    EXPECT_EQ(form->mobileNumTextField()->text(), "138 0013 8000 ");
    // The number filled in by the screen has to go first, or fill would type after it.
    form->mobileNumTextField()->setText("");
    fill(*form, kPhone, "recover9");
    confirm();
    ASSERT_TRUE(waitFor([&] { return alertMessage() == "密码找回成功!"; }));
    EXPECT_EQ(lastRequest("100051")["uphone"], kPhone);
    EXPECT_EQ(lastRequest("100051")["newPass"], "recover9");
    // Stored as the answer came, while its prompt shows: a run that ends now, or a reply
    // that comes before the prompt is closed (which then posts nothing), keeps the new one.
    // Before, it was stored only when the prompt was closed.
    EXPECT_EQ(KQDataStorage::readInfo("pwd"), "recover9");
    EXPECT_EQ(KQDataStorage::readInfo("uname"), kPhone);
    dismissAlerts();
    // Time for the form to leave the stack once its prompt is closed.
    driver.advance(1);
    EXPECT_EQ(loginStack->viewControllers().size(), 1u) << "back at the login screen";
    EXPECT_EQ(KQDataStorage::readInfo("uname"), kPhone) << "stored without blanks";
    EXPECT_EQ(KQLoginViewController::defaultMainViewController()->mobileNumTextField()->text(), "138 0013 8000 ");
    // The remembered password is the new one, in the form and in the store.
    EXPECT_EQ(KQLoginViewController::defaultMainViewController()->screteTextField()->text(), "recover9");
    EXPECT_EQ(KQDataStorage::readInfo("pwd"), "recover9");
    waitIdle();

    fwtest::Listener heard({ "notification_login_success_300010" });
    // Called directly because the login form already holds the new password and could not send the
    // old one.
    KQServerInterface::loginAction(kPhone, kPassword, "");
    ASSERT_TRUE(waitFor([&] { return driver.currentAlert().has_value(); }));
    EXPECT_EQ(driver.currentAlert()->title, "提示信息") << "the old password is refused";
    dismissAlerts();
    waitIdle();
    // After the refused attempt the form must still hold the recovered password, and this tap
    // sends what it holds.
    ASSERT_TRUE(driver.tap(*driver.findByText("登录")));
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300010") == 1; }));
    EXPECT_EQ(lastRequest("100021")["upass"], "recover9");
    waitIdle();
}

TEST_F(KQCodeFormTest, TheAgreementLinkOpensTheLocalPage) {
    auto form = openFromLogin<KQRegisterViewController>("免费注册");
    ASSERT_TRUE(form);
    ASSERT_TRUE(driver.tap(*driver.findByText("《流量沐栖用户协议》")));
    driver.advance(1);
    // Null if the link opened some other kind of screen.
    auto viewer = std::dynamic_pointer_cast<KQPrivacydocViewController>(loginStack->viewControllers().back());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->title(), "流量沐栖用户协议");
    EXPECT_TRUE(viewer->isHtml());
    // The search runs on the decoded text of the page, so a wrong encoding would garble these
    // characters and find nothing.
    EXPECT_NE(viewer->webView()->pageText().find("欢迎使用流量沐栖"), std::string::npos) << "read as gb2312";
}

} // namespace
