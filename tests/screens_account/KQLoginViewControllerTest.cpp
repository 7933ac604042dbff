/*
 * Drives the login screen through the driver and checks what it sends, stores and shows: accepted
 * and refused logins, the limits of its fields, when a remembered password is kept, the hidden way
 * to the server address, and how the form moves for the keyboard. The screen is one shared object
 * whose texts and check mark outlast a test, so tests set the state they depend on. Tests that
 * change the size of the main screen put it back at the end.
 */
#include "tests/screens_account/AccountFixture.h"

#include "core/KQIpPortViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "screens/account/KQLoginViewController.h"

namespace {

using fwtest::kPassword;
using fwtest::kPhone;

class KQLoginViewControllerTest : public fwtest::AccountFixture {
protected:
    std::shared_ptr<KQLoginViewController> screen() { return KQLoginViewController::defaultMainViewController(); }

    // The number is typed before the password because a change to the number empties the password
    // field. An empty argument leaves its field empty, which is how the tests for missing entries
    // use this.
    void fillAndLogIn(const std::string& number, const std::string& password) {
        screen()->mobileNumTextField()->setText("");
        screen()->screteTextField()->setText("");
        if (!number.empty()) {
            typeInto(*screen()->mobileNumTextField(), number);
        }
        if (!password.empty()) {
            typeInto(*screen()->screteTextField(), password);
        }
        ASSERT_TRUE(driver.tap(*driver.findByText("登录")));
    }
};

TEST_F(KQLoginViewControllerTest, LoggingInSendsTheNumberWithoutBlanksAndClosesTheStack) {
    fetchKey();
    presentLogin();
    // The check mark may still be on from an earlier test, so the action runs only when it is off.
    if (!screen()->isCheck()) {
        screen()->isAgreeAction(); // remember the password, as a first run of the version sets it
    }
    // One listener counts both logins of this test, which is why the second wait below looks for
    // 2.
    fwtest::Listener heard({ "notification_login_success_300210" });
    fillAndLogIn(kPhone, kPassword);
    EXPECT_EQ(screen()->mobileNumTextField()->text(), "138 0013 8000");
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300210") == 1; }));
    waitIdle();
    driver.advance(1);

    auto sent = lastRequest("100021");
    EXPECT_EQ(sent["uname"], kPhone);
    EXPECT_EQ(sent["upass"], kPassword);
    EXPECT_EQ(sent["token"], "") << "no stored device token";
    EXPECT_EQ(sent["mtype"], "1");
    EXPECT_EQ(sent["loginType"], "1");
    EXPECT_EQ(sent["appVersion"], "v2.1.0.45");
    EXPECT_FALSE(loginShown());
    EXPECT_FALSE(loginStack->isVisible());
    EXPECT_EQ(server->count("200111"), 1u);
    EXPECT_EQ(KQDataStorage::readLoginOutStatue(), "0");
    // The account is stored as the field shows it, with blanks, while "uname" holds the bare
    // digits; comparing the two has to leave the blanks out.
    EXPECT_EQ(KQDataStorage::readInfo("account"), "138 0013 8000");
    EXPECT_EQ(KQDataStorage::readInfo("isRemActPwd"), "1");
    EXPECT_EQ(KQDataStorage::readInfo("uname"), kPhone);

    // The second login of the day is marked as such.
    presentLogin();
    EXPECT_EQ(screen()->screteTextField()->text(), kPassword) << "remembered: same number without blanks";
    ASSERT_TRUE(driver.tap(*driver.findByText("登录")));
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300210") == 2; }));
    waitIdle();
    EXPECT_EQ(lastRequest("100021")["loginType"], "2");
}

TEST_F(KQLoginViewControllerTest, RefusalsAndEmptyFieldsShowAlertsAndKeepTheStack) {
    fetchKey();
    presentLogin();
    fillAndLogIn(kPhone, "wrong-password");
    ASSERT_TRUE(waitFor([&] { return driver.currentAlert().has_value(); }));
    EXPECT_EQ(driver.currentAlert()->title, "提示信息");
    EXPECT_FALSE(alertMessage().empty()) << "the server's ms";
    EXPECT_TRUE(loginShown());
    EXPECT_FALSE(overlayShown());
    dismissAlerts();
    waitIdle();

    // The refused login above did reach the server, so its count is the baseline that the next
    // three attempts must not raise.
    const size_t sent = server->count("100021");
    fillAndLogIn(kPhone, "");
    EXPECT_EQ(alertMessage(), "账号或者密码不能为空，请重新输入。");
    dismissAlerts();
    fillAndLogIn("", kPassword);
    EXPECT_EQ(alertMessage(), "账号或者密码不能为空，请重新输入。");
    dismissAlerts();

    // With -1 the login reports that there is no network. It goes back to 0 below so that the
    // session does not stay in that state.
    session->setOperatorType(-1);
    fillAndLogIn(kPhone, kPassword);
    EXPECT_EQ(alertMessage(), "您好像没有网络哦，请检查网络设置。");
    dismissAlerts();
    session->setOperatorType(0);
    waitIdle();
    EXPECT_EQ(server->count("100021"), sent) << "nothing sent for empty fields or without a network";
    EXPECT_TRUE(loginShown());
}

TEST_F(KQLoginViewControllerTest, ChangingTheNumberEmptiesThePasswordAndFieldsKeepTheirLimits) {
    presentLogin();
    auto number = screen()->mobileNumTextField();
    auto password = screen()->screteTextField();
    password->setText("");
    // Seventeen letters; the last one is dropped.
    typeInto(*password, "abcdefghijklmnopq");
    EXPECT_EQ(password->text(), "abcdefghijklmnop") << "sixteen at most";

    number->setText("");
    // The letter is refused and the five digits left are grouped as "138 00". Typing them also
    // empties the password filled in above.
    typeInto(*number, "138a00");
    EXPECT_EQ(number->text(), "138 00") << "letters refused";
    EXPECT_EQ(password->text(), "");
    password->setText("secret");
    ASSERT_TRUE(driver.tap(*number));
    ASSERT_TRUE(driver.deleteBackward(1));
    EXPECT_EQ(password->text(), "") << "a deletion empties it too";
    // The deletion left "138 0", four digits. The first seven typed here make it eleven, which
    // with two blanks is thirteen characters, and the closing 999 is refused.
    typeInto(*number, "0138000999");
    EXPECT_EQ(number->text(), "138 0013 8000") << "nothing after thirteen characters";
}

TEST_F(KQLoginViewControllerTest, AppearingMarksLoggedOutAndKeepsThePasswordOnlyForTheSameNumber) {
    // The account has blanks and "uname" below has none, yet they count as the same number.
    KQDataStorage::saveActPwd({ { "account", "138 0013 8000" }, { "pwd", kPassword }, { "isRemActPwd", "1" } });
    KQDataStorage::saveInfo(std::string(kPhone), "uname");
    screen()->view(); // built once for the process
    // Put into the form by hand, so that appearing has a password to keep or to empty.
    screen()->screteTextField()->setText(kPassword);
    presentLogin();
    EXPECT_EQ(KQDataStorage::readLoginOutStatue(), "1");
    EXPECT_EQ(screen()->mobileNumTextField()->text(), "138 0013 8000 ");
    EXPECT_EQ(screen()->screteTextField()->text(), kPassword);
    loginStack->dismissViewController(false);
    driver.settle();

    // Only "uname" changes; the remembered account is still the first number, so the two no longer
    // match.
    KQDataStorage::saveInfo(std::string(fwtest::kOtherPhone), "uname");
    presentLogin();
    EXPECT_EQ(screen()->mobileNumTextField()->text(), "130 1234 5678 ");
    EXPECT_EQ(screen()->screteTextField()->text(), "") << "another number's password is not shown";
}

TEST_F(KQLoginViewControllerTest, LongPressAtTheBottomPushesTheServerAddressScreenOnce) {
    presentLogin();
    auto hidden = driver.findByLabel("服务器地址");
    ASSERT_TRUE(hidden);
    // Half a second opens nothing, while the 0.9 seconds used further down are enough, so the
    // limit lies between them.
    ASSERT_TRUE(driver.longPress(*hidden, 0.5));
    EXPECT_EQ(loginStack->viewControllers().size(), 1u) << "too short";
    ASSERT_TRUE(driver.longPress(*hidden, 2.0));
    driver.advance(1);
    // Two controllers, not more: the press goes on well past the limit and still pushes a single
    // screen.
    ASSERT_EQ(loginStack->viewControllers().size(), 2u);
    EXPECT_TRUE(dynamic_cast<KQIpPortViewController*>(loginStack->topViewController()));

    loginStack->popViewController(false);
    driver.settle();
    // Looked up again after the pop. This press opens the screen once more, so the first one did
    // not use the gesture up for good.
    ASSERT_TRUE(driver.longPress(*driver.findByLabel("服务器地址"), 0.9));
    driver.advance(1);
    EXPECT_EQ(loginStack->viewControllers().size(), 2u) << "again after the login screen showed";
}

// The form rises for the keyboard on short screens; the logo above it stays clear of the
// status bar and whole on the screen, made smaller where the raised form leaves it less
// room than its 86 points.
TEST_F(KQLoginViewControllerTest, EditingLiftsTheFormOnlyOnShortScreens) {
    presentLogin();
    // The lift makes up for height below 587: 587 - 480 = 107 and 587 - 568 = 19, and none is
    // needed above that. The logo sits at 85 and is 86 high, so it ends at 171, just what a lift
    // of 19 leaves of the form's 190. A lift of 107 leaves only 83, so there the logo has to
    // shrink.
    const struct {
        double height, lift, logo;
    } cases[] = { { 480, 107, 51 }, { 568, 19, 86 }, { 667, 0, 86 }, { 736, 0, 86 } };
    for (auto [height, lift, logo] : cases) {
        ui::Screen::main().configure({ 320, height }, 2);
        // The editing callbacks are called directly, so the lift is tested without a tap on the
        // field.
        screen()->textFieldDidBeginEditing(*screen()->mobileNumTextField());
        driver.advance(1);
        EXPECT_DOUBLE_EQ(screen()->baseView()->frame().y(), -lift) << height;
        // Converted out of the logo's own coordinates so that it can be compared with the frame of
        // the status bar.
        const ui::Rect shown = screen()->logo()->convertRect(screen()->logo()->bounds(), nullptr);
        EXPECT_GE(shown.y(), ui::Application::shared().statusBarFrame().maxY()) << height << ": below the status bar";
        EXPECT_LE(shown.maxY(), 190 - lift) << height << ": above the form";
        EXPECT_DOUBLE_EQ(shown.width(), logo) << height;
        EXPECT_DOUBLE_EQ(shown.height(), logo) << height;
        std::string problems;
        for (const auto& problem : driver.layoutProblems()) {
            problems += problem + "\n";
        }
        // Other layout problems are left out here; only those that mention the status bar fail
        // this test.
        EXPECT_EQ(problems.find("status bar"), std::string::npos) << height << ":\n" << problems;
        // Editing ends before the next height is tried, so each case starts with the form down and
        // the logo at full size.
        screen()->textFieldDidEndEditing(*screen()->mobileNumTextField());
        driver.advance(1);
        EXPECT_DOUBLE_EQ(screen()->baseView()->frame().y(), 0) << height;
        EXPECT_DOUBLE_EQ(screen()->logo()->frame().y(), 85) << height << ": back in its place";
        EXPECT_DOUBLE_EQ(screen()->logo()->frame().width(), 86) << height;
    }
    ui::Screen::main().configure({ 375, 667 }, 2);
}

// On a short screen a move from one field to the other keeps the form up: one field's
// editing ends (the form would go down) as the other's begins (back up), and no frame of
// that shows the field being typed into under the keyboard.
TEST_F(KQLoginViewControllerTest, MovingBetweenTheFieldsKeepsTheFormAboveTheKeyboard) {
    presentLogin();
    ui::Screen::main().configure({ 320, 480 }, 2);
    // Number, password, number: the form is watched for a move in each direction. The first field
    // is already being edited when the loop taps it again.
    const std::shared_ptr<ui::TextField> fields[] = { screen()->mobileNumTextField(), screen()->screteTextField(),
                                                      screen()->mobileNumTextField() };
    ASSERT_TRUE(driver.tap(*fields[0]));
    driver.advance(1);
    for (const auto& field : fields) {
        ASSERT_TRUE(driver.tap(*field)) << driver.lastError();
        // The presentation layer gives the position as drawn during an animation, while the view's
        // own frame already holds the end value. It is read before time advances, so a form that
        // had started down would show here. At a height of 480 the lift is 107.
        EXPECT_DOUBLE_EQ(screen()->baseView()->layer().presentation().frame().y(), -107) << "at once";
        driver.advance(1);
    }
    std::string problems;
    for (const auto& problem : driver.layoutProblems()) {
        problems += problem + "\n";
    }
    EXPECT_EQ(problems.find("under the keyboard"), std::string::npos) << problems;
    // Ends the editing and lets the form come down before the screen gets its usual size back.
    screen()->hideKeyboard();
    driver.advance(1);
    ui::Screen::main().configure({ 375, 667 }, 2);
}

} // namespace
