// Design notes: the SMS-code forms (sign-up and password recovery).
//
// 1. Countdown: idle (no timer, time 60, button enabled) -> a tap with a number starts a
//    1 s repeating timer on the main loop and asks for the code -> each tick counts down;
//    the 60th tick stops the timer and re-enables the button. A tap while the timer runs
//    sends nothing.
// 2. The checks run in a fixed order and stop at the first failure; nothing is sent then.
// 3. The success observer is held by the screen weakly: a screen that is gone hears
//    nothing.

#include "screens/account/KQCodeFormController.h"

#include "core/KQServerInterface.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"
#include "screens/account/AccountUi.h"
#include "screens/account/NumberGrouping.h"
#include "ui/widgets/Palette.h"

namespace {

// The row tops in buildForm are written out as numbers 44 apart, so changing this alone resizes
// labels and fields without moving the rows. The keyboard avoidance also uses it to find a field's
// lower edge.
constexpr double kRowHeight = 44;
constexpr int kCountdownSeconds = 60;

} // namespace

ui::Color KQCodeFormController::countdownBlue() {
    return ui::Color::rgb255(26, 125, 211);
}

// A subclass that overrides this must call it before touching the fields, because they are only
// created in buildForm. The pure virtual layout() can be asked here, since the object is fully
// constructed by now. The screen must be held by a shared_ptr, which sharedController() hands out.
void KQCodeFormController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    m_time = kCountdownSeconds;
    const Layout measures = layout();
    setTitle(measures.title);
    buildForm();
    std::weak_ptr<KQCodeFormController> weak = std::static_pointer_cast<KQCodeFormController>(sharedController());
    fnd::NotificationCenter::defaultCenter().addObserver(weak, measures.successNotification, nullptr,
                                                         [weak](const fnd::Notification&) {
                                                             if (auto strong = weak.lock()) {
                                                                 strong->succeeded();
                                                             }
                                                         });
}

void KQCodeFormController::viewWillAppear(bool animated) {
    KQBaseViewController::viewWillAppear(animated);
    if (ui::NavigationController* stack = navigationController()) {
        stack->setNavigationBarHidden(false, false);
    }
}

// Positions are in m_baseView's own coordinates, and since that view starts at the screen's origin
// they equal screen positions until the keyboard moves it. layout() supplies the measures in which
// the screens differ; the rest is fixed here.
void KQCodeFormController::buildForm() {
    const Layout m = layout();
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.width();
    auto self = std::static_pointer_cast<KQCodeFormController>(sharedController());
    std::weak_ptr<KQCodeFormController> weak = self;

    m_baseView = ui::View::make({ 0, 0, W, screen.height() });
    m_baseView->setBackgroundColor(colorFromHexString("#f5f5fa"));
    view()->addSubview(m_baseView);
    auto panel = ui::View::make({ 0, 80, W, 176 });
    panel->setBackgroundColor(ui::Color::whiteColor());
    m_baseView->addSubview(panel);
    // The lines are the edges of the four rows: 80 + 4 × 44 = 256, which is also the panel's lower
    // edge (80 + 176). The outer two span the full width and the inner three start at innerLineX:
    // with W = 320 and innerLineX = 12 they run from 12 for 308.
    const double lines[] = { 80, 124, 168, 212, 256 };
    for (size_t i = 0; i < 5; ++i) {
        const bool inner = i > 0 && i < 4;
        m_baseView->addSubview(
            account::makeLine({ inner ? m.innerLineX : 0, lines[i], inner ? W - m.innerLineX : W, m.lineHeight }));
    }

    struct Row {
        double y;
        const char* label;
        const char* icon;
        // Points at the member that receives the created field, so the loop can fill all four and
        // the later setup can use them by name.
        std::shared_ptr<ui::TextField>* field;
        double width;
        const char* placeholder;
    };
    // The code field is only 103 wide to leave room for the send button. With W = 320 and fieldX =
    // 114 it ends at 217, and the button starts at 219.
    const Row rows[] = {
        { 80, "手机号码:", "phone", &m_mobileNumTextField, W - m.wideFieldInset, "请输入您的手机号码" },
        { 124, "验 证 码:", "yanzhengma-", &m_identifyTextField, 103, "请输入验证码" },
        { 168, "新 密 码:", "xinmima", &m_screteTextField, W - m.wideFieldInset, "请输入6～16位密码" },
        { 212, "确认密码:", "querenmima", &m_confirmTextField, W - m.wideFieldInset, "只有您知道的6～16位密码" },
    };
    for (const Row& row : rows) {
        m_baseView->addSubview(account::makeLabel({ m.labelX, row.y, 80, kRowHeight }, row.label,
                                                  ui::Font::named("Helvetica", 15), ui::Color::white(0.2)));
        // An 18 high icon in a 44 high row is centred by an offset of (44 - 18) / 2 = 13.
        m_baseView->addSubview(account::makeImageView({ m.iconX, row.y + 13, 18, 18 }, row.icon));
        auto field = ui::TextField::make({ m.fieldX, row.y, row.width, kRowHeight });
        field->setFont(ui::Font::named("Helvetica", 15));
        field->setTextColor(ui::Color::white(69 / 255.0));
        field->setClearButtonMode(ui::TextFieldViewMode::UnlessEditing);
        field->setPlaceholder(row.placeholder);
        field->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
        m_baseView->addSubview(field);
        *row.field = field;
    }
    m_mobileNumTextField->setKeyboardType(ui::KeyboardType::NumberPad);
    m_identifyTextField->setKeyboardType(ui::KeyboardType::NumberPad);
    m_screteTextField->setSecureTextEntry(true);
    m_confirmTextField->setSecureTextEntry(true);
    // Runs after the text has changed, whereas the delegate's filter runs before it; regrouping
    // the number needs both moments. The weak capture keeps the field's handler from owning the
    // screen that owns the field.
    m_mobileNumTextField->addTarget(weak, ui::kControlEventEditingChanged, [weak](ui::Control&) {
        if (auto strong = weak.lock()) {
            strong->textFieldEditingChanged();
        }
    });

    m_sendIdentifyBtn = ui::Button::make(ui::ButtonType::Custom, { W - 101, 126, 96, 39 });
    m_sendIdentifyBtn->setTitle("获取验证码", ui::kControlStateNormal);
    m_sendIdentifyBtn->titleLabel().setFont(ui::Font::systemFont(16));
    m_sendIdentifyBtn->setTitleColor(colorFromHexString("#ff673f"), ui::kControlStateNormal);
    account::onTouchUp(*m_sendIdentifyBtn, weak, [weak] { weak.lock()->sendIdentityBtnAction(); });
    m_baseView->addSubview(m_sendIdentifyBtn);
    m_seperateView = account::makeLine({ W - 100, 134, 1, 22 }, "#ff673f");
    m_baseView->addSubview(m_seperateView);

    auto confirm = account::makeOrangeButton({ 10, 286, W - 20, 44 }, "确定", m.confirmFontSize, 3);
    account::onTouchUp(*confirm, weak, [weak] { weak.lock()->confirmBtnAction(); });
    m_baseView->addSubview(confirm);
    account::onTap(*m_baseView, weak, [weak] { weak.lock()->hideKeyboard(); });
    // Comes last, so a subclass can rely on every shared control being there, and what it adds to
    // m_baseView lies above them.
    addExtras();
}

void KQCodeFormController::resignAll() {
    for (const auto& field : { m_mobileNumTextField, m_identifyTextField, m_screteTextField, m_confirmTextField }) {
        field->resignFirstResponder();
    }
}

void KQCodeFormController::hideKeyboard() {
    resignAll();
}

// m_previousTextFieldContent is the text the filter saved just before this change, so the grouping
// can compare old and new.
void KQCodeFormController::textFieldEditingChanged() {
    numbergrouping::apply(*m_mobileNumTextField, m_previousTextFieldContent);
}

void KQCodeFormController::sendIdentityBtnAction() {
    if (m_mobileNumTextField->text().empty()) {
        account::showAlert("提示", "请输入手机号，再获取验证码。");
        return;
    }
    // The button stays enabled until the first tick, a second after the tap. In that gap this test
    // alone stops a second request.
    if (m_timer) {
        return;
    }
    std::weak_ptr<KQCodeFormController> weak = std::static_pointer_cast<KQCodeFormController>(sharedController());
    m_timer = fnd::Timer::scheduled(1, true, [weak](fnd::Timer&) {
        if (auto strong = weak.lock()) {
            strong->sendUserAtion();
        }
    });
    // A new label is made for each countdown and sits at the button's left edge, empty until the
    // first tick writes 59.
    m_timelb =
        account::makeLabel({ 3, 0, 26, 39 }, "", ui::Font::systemFont(16), countdownBlue(), ui::TextAlignment::Center);
    m_sendIdentifyBtn->addSubview(m_timelb);
    KQServerInterface::getMsgVCode(m_mobileNumTextField->text());
    // This title shows only once the first tick disables the button. Its leading blanks leave room
    // for the seconds in m_timelb.
    m_sendIdentifyBtn->setTitle("     秒后操作", ui::kControlStateDisabled);
}

// Called once a second by the timer. Starting from 60, the first tick shows 59 and the 59th shows
// 1; the 60th reaches 0 and ends the countdown instead of showing it.
void KQCodeFormController::sendUserAtion() {
    --m_time;
    if (m_time >= 1) {
        m_sendIdentifyBtn->setEnabled(false);
        m_timelb->setText(std::to_string(m_time));
        m_sendIdentifyBtn->setTitleColor(ui::Color::gray(), ui::kControlStateNormal);
        m_timelb->setTextColor(ui::Color::gray());
        m_seperateView->setBackgroundColor(ui::Color::gray());
        return;
    }
    stopCountdown();
}

void KQCodeFormController::stopCountdown() {
    if (m_timer) {
        m_timer->invalidate();
        // Dropping the pointer is what lets the next tap through, because sendIdentityBtnAction
        // takes a set m_timer as a running countdown.
        m_timer.reset();
    }
    m_sendIdentifyBtn->setEnabled(true);
    if (m_timelb) {
        m_timelb->removeFromSuperview();
    }
    // The next countdown starts from whatever is left here, so without this reset its first tick
    // would take the time below zero and stop at once.
    m_time = kCountdownSeconds;
    m_sendIdentifyBtn->setTitleColor(countdownBlue(), ui::kControlStateNormal);
    if (m_timelb) {
        m_timelb->setTextColor(countdownBlue());
    }
    m_seperateView->setBackgroundColor(colorFromHexString("#ff673f"));
}

void KQCodeFormController::confirmBtnAction() {
    resignAll();
    const std::string number = m_mobileNumTextField->text();
    const std::string code = m_identifyTextField->text();
    const std::string password = m_screteTextField->text();
    const std::string again = m_confirmTextField->text();
    // Measuring the confirmation is enough: the length test is reached only after both entries
    // proved equal. "abc" typed twice passes the equality test and fails here with length 3.
    const size_t againLength = account::characterCount(again);
    const char* failure = nullptr;
    if (number.empty()) {
        failure = "请输入您的手机号码。";
    } else if (code.empty()) {
        failure = "请先输入验证码。";
    } else if (password.empty()) {
        failure = "新密码不能为空!";
    } else if (again.empty()) {
        failure = "确认密码不能为空!";
    } else if (password != again) {
        failure = "密码输入不一致，请重新输入。";
    } else if (againLength < 6 || againLength > 16) {
        failure = "新密码不合法，请重新输入。";
    }
    if (failure) {
        account::showAlert("提示", failure);
        return;
    }
    submit(number, code, password);
}

bool KQCodeFormController::textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range,
                                                           const std::string& replacement) {
    // Saved before any return, so deletions and refused input record the text as well.
    m_previousTextFieldContent = field.text();
    if (replacement == "\n") {
        return true;
    }
    // An empty replacement is a deletion and must pass even when the field is full, or the user
    // could not correct it.
    if (replacement.empty()) {
        return true;
    }
    // This is the length before the change. For single keystrokes, the number field accepts one
    // more character at 12 and none at 13, the code field stops at 6 and the password fields at
    // 16.
    const size_t length = account::characterCount(field.text());
    if (&field == m_mobileNumTextField.get()) {
        return length <= 12 && numbergrouping::onlyDigitsAndStops(replacement);
    }
    if (&field == m_identifyTextField.get()) {
        return length <= 5 && numbergrouping::onlyDigitsAndStops(replacement);
    }
    if (&field == m_screteTextField.get() || &field == m_confirmTextField.get()) {
        return length < 16;
    }
    return true;
}

// y is the absolute top of the form, not a step, so repeated calls do not add up: -m_offset lifts
// it and 0 puts it back.
void KQCodeFormController::moveBaseView(double y) {
    const ui::Size size = m_baseView->frame().size;
    ui::ViewAnimation::beginAnimations("ResizeForKeyboard");
    ui::ViewAnimation::setAnimationDuration(0.3);
    m_baseView->setFrame({ 0, y, size.width, size.height });
    ui::ViewAnimation::commitAnimations();
}

void KQCodeFormController::textFieldDidBeginEditing(ui::TextField& field) {
    // The offset is the keyboard allowance minus the space below the field. For the confirmation
    // row on a 568 high screen that space is 568 - (212 + 44) = 312, so the form moves only if the
    // allowance exceeds 312. The field's frame is relative to m_baseView, so a form already lifted
    // does not distort the result.
    m_offset = account::kKeyboardAllowance - (ui::Screen::main().bounds().height() - (field.frame().y() + kRowHeight));
    if (m_offset > 0) {
        moveBaseView(-m_offset);
    }
}

void KQCodeFormController::textFieldDidEndEditing(ui::TextField&) {
    // m_offset still holds the value from when editing began; zero or less means the form was not
    // lifted for this field.
    if (m_offset > 0) {
        moveBaseView(0);
    }
}

bool KQCodeFormController::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}
