// Design notes: the login screen.
//
// 1. One shared instance for the process, the root of KQLoginNavigationController. It is
//    built once; the success observer lives as long as it does.
// 2. From its appearance until a login succeeds the user counts as logged out
//    ("loginOutValue" "1"), so a process ended on this screen starts at the login again.
// 3. Any accepted change of the number empties the password: a remembered password never
//    travels with a number it was not typed for.
// 4. The remembered password is shown again only when the stored account and the number of
//    the last login are the same number; both are compared without their grouping blanks.
//    It is the stored one, read again each time the screen appears: a password changed or
//    recovered meanwhile replaced it, and the old one must not be sent again.

#include "screens/account/KQLoginViewController.h"

#include "core/KQDataStorage.h"
#include "core/KQIpPortViewController.h"
#include "core/KQLoginNavigationController.h"
#include "core/KQServerInterface.h"
#include "core/LoadingOverlay.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/BitmapContext.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"
#include "screens/account/AccountUi.h"
#include "screens/account/KQForgetPasswordViewController.h"
#include "screens/account/KQRegisterViewController.h"
#include "screens/account/NumberGrouping.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

namespace {

constexpr double kFieldsBottom = 371; // the lowest point the keyboard must leave visible
constexpr double kLogoSide = 86;
constexpr double kLogoTop = 85;
constexpr double kFormTop = 190; // the panel of the fields, under the logo
constexpr double kLogoGap = 6;   // points the logo keeps from the status bar and the form
constexpr size_t kMaxPasswordLength = 16;

} // namespace

std::shared_ptr<KQLoginViewController> KQLoginViewController::defaultMainViewController() {
    static std::shared_ptr<KQLoginViewController> shared = std::make_shared<KQLoginViewController>();
    return shared;
}

std::shared_ptr<ui::Image> KQLoginViewController::imageWithColor(const ui::Color& color) {
    return ui::Image::withColor(color, { 1, 1 });
}

void KQLoginViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setTitle(" ");
    initLoginInterface();
}

void KQLoginViewController::initLoginInterface() {
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.width();
    const double H = screen.height();
    auto self = std::static_pointer_cast<KQLoginViewController>(sharedController());
    std::weak_ptr<KQLoginViewController> weak = self;

    view()->addSubview(account::makeImageView({ 0, 0, W, H }, "login_bg(640)"));
    m_baseView = ui::View::make({ 0, 0, W, H });
    view()->addSubview(m_baseView);
    m_logo = account::makeImageView(logoFrame(0), "login_logo");
    m_baseView->addSubview(m_logo);
    auto panel = ui::View::make({ 0, kFormTop, W, 90 });
    panel->setBackgroundColor(ui::Color::whiteColor());
    m_baseView->addSubview(panel);
    m_baseView->addSubview(account::makeLine({ 12, 235, W - 12, 0.5 }));
    m_baseView->addSubview(account::makeLine({ 0, 190, W, 0.5 }));
    m_baseView->addSubview(account::makeLine({ 0, 279.5, W, 0.5 }));
    m_baseView->addSubview(account::makeImageView({ 12, 203, 20, 20 }, "phone"));
    m_baseView->addSubview(account::makeImageView({ 12, 249, 18, 18 }, "xinmima"));

    m_mobileNumTextField = ui::TextField::make({ 42, 190, W - 42, 45 });
    m_mobileNumTextField->setPlaceholder("请输入手机号码");
    // Named apart from what they show, which is the placeholder, the number last used or
    // its password, so that one script finds them from any start.
    m_mobileNumTextField->setAccessibilityLabel("手机号码");
    m_mobileNumTextField->setKeyboardType(ui::KeyboardType::NumberPad);
    m_mobileNumTextField->addTarget(weak, ui::kControlEventEditingChanged, [weak](ui::Control&) {
        if (auto strong = weak.lock()) {
            strong->textFieldEditingChanged();
        }
    });
    m_screteTextField = ui::TextField::make({ 42, 235, W - 42, 45 });
    m_screteTextField->setPlaceholder("只有您知道的6～16位密码");
    m_screteTextField->setAccessibilityLabel("密码");
    m_screteTextField->setSecureTextEntry(true);
    for (const auto& field : { m_mobileNumTextField, m_screteTextField }) {
        field->setTextColor(ui::Color::white(69 / 255.0));
        field->setClearButtonMode(ui::TextFieldViewMode::UnlessEditing);
        field->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
        m_baseView->addSubview(field);
    }

    // The remember-password row is built but stays hidden: the choice cannot be changed.
    auto remember = ui::View::make({ 7, 285, 130, 33 });
    m_checkImgView = account::makeImageView({ 1, 6, 16, 16 }, "box_unse");
    remember->addSubview(m_checkImgView);
    remember->addSubview(
        account::makeLabel({ 22, 2, 108, 23 }, "记住密码", ui::Font::named("Helvetica", 16), ui::Color::whiteColor()));
    account::onTap(*remember, weak, [weak] { weak.lock()->isAgreeAction(); });
    m_baseView->addSubview(remember);
    remember->setHidden(true);

    KQDataStorage::Info stored = KQDataStorage::readActPwd();
    if (stored.count("account")) {
        m_mobileNumTextField->setText(numbergrouping::storedNumberText(account::withoutBlanks(stored["account"])));
    }
    const bool remembered = stored.count("isRemActPwd") && stored["isRemActPwd"] == "1";
    if (remembered && stored.count("pwd")) {
        m_screteTextField->setText(stored["pwd"]);
    }
    m_isCheck = remembered;
    m_checkImgView->setImage(ui::Image::named(m_isCheck ? "box_se" : "box_unse"));

    addButton();

    account::onTap(*m_baseView, weak, [weak] { weak.lock()->hideKeyboard(); });
    fnd::NotificationCenter::defaultCenter().addObserver("notification_login_success_300010", nullptr,
                                                         [weak](const fnd::Notification&) {
                                                             if (auto strong = weak.lock()) {
                                                                 strong->loginSucAction();
                                                             }
                                                         });

    if (KQDataStorage::readIpPortInfo().empty()) {
        KQDataStorage::saveIpPortInfo(
            { { "ip", KQServerInterface::kDefaultServerAddress }, { "port", KQServerInterface::kDefaultServerPort } });
    }
}

void KQLoginViewController::addButton() {
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.width();
    const double H = screen.height();
    std::weak_ptr<KQLoginViewController> weak = std::static_pointer_cast<KQLoginViewController>(sharedController());

    auto login = account::makeOrangeButton({ 12, 326, W - 24, 44 }, "登录", 22, 4);
    account::onTouchUp(*login, weak, [weak] { weak.lock()->loginBtnAction(); });
    m_baseView->addSubview(login);

    const ui::Color ink = colorFromHexString("#484840");
    auto forget = account::makeLabel({ (W - 86) / 2 + 60, 374, 86, 36 }, "忘记密码", ui::Font::named("Helvetica", 17),
                                     ink, ui::TextAlignment::Left);
    account::onTap(*forget, weak, [weak] { weak.lock()->forgetAction(); });
    m_baseView->addSubview(forget);
    auto signUp = account::makeLabel({ (W - 86) / 2 - 60, 374, 86, 36 }, "免费注册", ui::Font::named("Helvetica", 17),
                                     ink, ui::TextAlignment::Right);
    account::onTap(*signUp, weak, [weak] { weak.lock()->registAction(); });
    m_baseView->addSubview(signUp);
    m_baseView->addSubview(account::makeLine({ W / 2, 382, 1, 18 }, "#484840"));

    auto hidden = ui::Button::make(ui::ButtonType::Custom, { (W - 100) / 2, H - 63, 100, 60 });
    hidden->setAccessibilityLabel("服务器地址");
    auto press = ui::LongPressGestureRecognizer::make();
    press->setMinimumPressDuration(0.8);
    press->addTarget(weak, [weak](ui::GestureRecognizer&) {
        if (auto strong = weak.lock()) {
            strong->ipPortLabelAction();
        }
    });
    hidden->addGestureRecognizer(press);
    m_baseView->addSubview(hidden);
}

void KQLoginViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    LoadingOverlay::hide();
    m_serverAddressOpened = false;
    if (ui::NavigationController* stack = navigationController()) {
        stack->setNavigationBarHidden(true, false);
    }
    const std::string uname = KQDataStorage::readInfo("uname").value_or("");
    if (KQDataStorage::readInfo("uname")) {
        m_mobileNumTextField->setText(numbergrouping::storedNumberText(account::withoutBlanks(uname)));
    }
    const std::string storedAccount = KQDataStorage::readInfo("account").value_or("");
    const bool remembered = KQDataStorage::readInfo("isRemActPwd").value_or("") == "1";
    const bool sameNumber =
        KQDataStorage::readInfo("account") && account::withoutBlanks(uname) == account::withoutBlanks(storedAccount);
    m_screteTextField->setText(remembered && sameNumber ? KQDataStorage::readInfo("pwd").value_or("") : "");
    KQDataStorage::saveLoginOutStatue("1");
}

void KQLoginViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    LoadingOverlay::hide();
}

void KQLoginViewController::loginBtnAction() {
    auto overlay = LoadingOverlay::shared();
    overlay->userImage("load_cont_icon");
    overlay->userText("登录中...");
    overlay->showView();
    m_mobileNumTextField->resignFirstResponder();
    m_screteTextField->resignFirstResponder();

    const std::string number = m_mobileNumTextField->text();
    const std::string password = m_screteTextField->text();
    if (number.empty() || password.empty()) {
        overlay->hideView();
        account::showAlert("提示", "账号或者密码不能为空，请重新输入。");
        return;
    }
    KQDataStorage::saveActPwd({ { "account", number }, { "pwd", password }, { "isRemActPwd", m_isCheck ? "1" : "0" } });
    const std::string token = KQDataStorage::readDeviceTokenInfo().value_or("");
    KQServerInterface::loginAction(number, password, token);
}

void KQLoginViewController::forgetAction() {
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(std::make_shared<KQForgetPasswordViewController>(), true);
    }
}

void KQLoginViewController::registAction() {
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(std::make_shared<KQRegisterViewController>(), true);
    }
}

void KQLoginViewController::ipPortLabelAction() {
    ui::NavigationController* stack = navigationController();
    if (m_serverAddressOpened || !stack) {
        return;
    }
    m_serverAddressOpened = true;
    stack->pushViewController(KQIpPortViewController::make(), true);
}

void KQLoginViewController::isAgreeAction() {
    m_checkImgView->setImage(ui::Image::named(m_isCheck ? "box_unse" : "box_se"));
    m_isCheck = !m_isCheck;
}

void KQLoginViewController::hideKeyboard() {
    m_mobileNumTextField->resignFirstResponder();
    m_screteTextField->resignFirstResponder();
}

void KQLoginViewController::textFieldEditingChanged() {
    numbergrouping::apply(*m_mobileNumTextField, m_previousTextFieldContent);
}

void KQLoginViewController::loginSucAction() {
    KQServerInterface::getLbinFlowNonList();
    auto stack = KQLoginNavigationController::defaultLoginNavigationController();
    stack->dismissViewController(true);
    stack->setIsVisible(false);
    KQDataStorage::saveLoginOutStatue("0");
}

bool KQLoginViewController::textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range,
                                                            const std::string& replacement) {
    m_previousTextFieldContent = field.text();
    if (replacement == "\n") {
        return true;
    }
    if (&field == m_mobileNumTextField.get() && field.isFirstResponder()) {
        if (replacement.empty()) {
            m_screteTextField->setText("");
            return true;
        }
        if (field.text().size() > 12 || !numbergrouping::onlyDigitsAndStops(replacement)) {
            return false;
        }
        m_screteTextField->setText("");
        return true;
    }
    if (&field == m_screteTextField.get() && field.isFirstResponder()) {
        return replacement.empty() || account::characterCount(field.text()) < kMaxPasswordLength;
    }
    return true;
}

ui::Rect KQLoginViewController::logoFrame(double baseY) {
    const double W = m_baseView ? m_baseView->bounds().width() : ui::Screen::main().bounds().width();
    // Raised on a short screen, the form leaves the logo less room than it has: between
    // the status bar and the form it is made smaller, never drawn under the status bar's
    // text or cut by the screen's top.
    const double statusBarBottom = ui::Application::shared().statusBarFrame().maxY();
    const double top = std::max(kLogoTop, statusBarBottom - baseY + kLogoGap);
    const double side = std::clamp(kFormTop - kLogoGap - top, 0.0, kLogoSide);
    return { (W - side) / 2, top, side, side };
}

void KQLoginViewController::moveBaseView(double y) {
    const ui::Size size = m_baseView->frame().size;
    ui::ViewAnimation::beginAnimations("ResizeForKeyboard");
    ui::ViewAnimation::setAnimationDuration(0.3);
    // NOTE: from where the form is seen. A move between the fields ends the editing of one
    // (down to 0) before the other begins (back up) in the same turn; started from the
    // model's 0, the form would fall under the keyboard at once and rise again.
    ui::ViewAnimation::setAnimationBeginsFromCurrentState(true);
    m_baseView->setFrame({ 0, y, size.width, size.height });
    m_logo->setFrame(logoFrame(y));
    ui::ViewAnimation::commitAnimations();
}

void KQLoginViewController::textFieldDidBeginEditing(ui::TextField& field) {
    if (&field == m_screteTextField.get() && field.text().empty()) {
        KQDataStorage::saveInfo(std::string(), "pwd");
    }
    m_offset = account::kKeyboardAllowance - (ui::Screen::main().bounds().height() - kFieldsBottom);
    if (m_offset > 0) {
        moveBaseView(-m_offset);
    }
}

void KQLoginViewController::textFieldDidEndEditing(ui::TextField&) {
    if (m_offset > 0) {
        moveBaseView(0);
    }
}

bool KQLoginViewController::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}
