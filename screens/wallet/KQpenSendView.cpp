/*
 * Asks for a receiver's number in an overlay and hands it to the owner's block once confirmed.
 * Each edit is regrouped and then posted as a notification to the overlay itself, which switches
 * the gift button by the length of the text. The button strips the blanks, validates the number
 * and opens an alert; only its confirming button calls the block. While the contact picker is open
 * the overlay is off the window and holds a reference to itself, which either picker answer
 * releases.
 */
#include "screens/wallet/KQpenSendView.h"

#include "screens/wallet/PhoneNumberEntry.h"
#include "screens/wallet/WalletFormats.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <any>

namespace {
constexpr const char* kLengthNotification = "textFiledLength";
}

// SetUI cannot run in the constructor: it calls sharedView(), which needs the shared_ptr that
// exists only after make_shared returns.
std::shared_ptr<KQpenSendView> KQpenSendView::initWithFrame(ui::Rect frame) {
    auto overlay = std::make_shared<KQpenSendView>(frame);
    overlay->SetUI();
    return overlay;
}

KQpenSendView::KQpenSendView(ui::Rect frame) : ui::View(frame) {}

KQpenSendView::~KQpenSendView() {
    // The token is empty if SetUI never ran, as when the constructor is used directly.
    if (m_lengthObserver) {
        fnd::NotificationCenter::defaultCenter().removeObserver(*m_lengthObserver);
    }
}

void KQpenSendView::SetUI() {
    // The callbacks capture this weak pointer because the overlay owns the views that store them;
    // a strong capture would form a cycle and keep the overlay alive for good.
    std::weak_ptr<KQpenSendView> weak = std::static_pointer_cast<KQpenSendView>(sharedView());
    ui::Rect screen = ui::Screen::main().bounds();

    m_backdrop = ui::View::make(screen);
    m_backdrop->setBackgroundColor(ui::Color::black());
    m_backdrop->setAlpha(0.5);
    m_backdrop->addGestureRecognizer(ui::TapGestureRecognizer::make([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock()) {
            self->tapOneClick();
        }
    }));
    addSubview(m_backdrop);

    m_MidView = ui::View::make({ 0, 0, 284, 150 });
    m_MidView->setCenter(center());
    m_MidView->setBackgroundColor(ui::Color::whiteColor());
    m_MidView->layer().setCornerRadius(5);
    // A tap on the panel closes just the keyboard, while one on the backdrop closes the overlay
    // too.
    m_MidView->addGestureRecognizer(ui::TapGestureRecognizer::make([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock()) {
            self->tapOneClickTWo();
        }
    }));
    addSubview(m_MidView);

    auto motto = ui::Label::make({ 0, 18, 284, 30 });
    motto->setText("流量来之不易，且用且珍惜");
    motto->setTextAlignment(ui::TextAlignment::Center);
    motto->setFont(ui::Font::systemFont(16));
    motto->setTextColor(colorFromHexString("#323232"));
    m_MidView->addSubview(motto);

    wallet::NumberEntry entry = wallet::makeNumberEntry({ 12, 50, 260, 44 }, [weak] {
        if (auto self = weak.lock()) {
            self->tapClickTotongXL();
        }
    });
    m_TextFiled = entry.field;
    m_TextFiled->setDelegate(
        std::weak_ptr<ui::TextFieldDelegate>(std::static_pointer_cast<KQpenSendView>(sharedView())));
    m_TextFiled->addTarget(weak, ui::kControlEventEditingChanged, [weak](ui::Control& sender) {
        if (auto self = weak.lock()) {
            self->textFieldEditingChanged(static_cast<ui::TextField&>(sender));
        }
    });
    m_MidView->addSubview(entry.bar);

    m_buttonZS = ui::Button::make(ui::ButtonType::Custom);
    m_buttonZS->setTitle("立即赠送", ui::kControlStateNormal);
    m_buttonZS->setTitleColor(colorFromHexString("ffffff"), ui::kControlStateNormal);
    m_buttonZS->titleLabel().setFont(ui::Font::systemFont(17));
    // The field starts empty, so the button starts off; setButtonState turns it on later.
    wallet::setGiftButtonEnabled(*m_buttonZS, false);
    m_buttonZS->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) {
            self->ButtonGivePhoneNum();
        }
    });
    m_MidView->addSubview(m_buttonZS);
    auto panel = m_MidView;
    lay_makeConstraints(m_buttonZS, [&](LayConstraintMaker& make) {
        make.bottom().equalTo(lay_bottom(panel));
        make.left().equalTo(lay_left(panel));
        make.right().equalTo(lay_right(panel));
        make.height().equalTo(44);
    });

    // Registered for this overlay as sender, matching the pointer passed when posting, so the text
    // of another overlay does not switch this button.
    m_lengthObserver = fnd::NotificationCenter::defaultCenter().addObserver(
        weak, kLengthNotification, this, [weak](const fnd::Notification& notification) {
            if (auto self = weak.lock()) {
                self->theTextLenght(notification);
            }
        });
}

// Without a key window nothing is shown and no error is reported.
void KQpenSendView::show() {
    if (auto window = ui::Window::keyWindow()) {
        window->addSubview(sharedView());
    }
}

void KQpenSendView::hideView() {
    removeFromSuperview();
}

void KQpenSendView::tapOneClick() {
    endEditing(true);
    hideView();
}

void KQpenSendView::tapOneClickTWo() {
    endEditing(true);
}

// Runs before the edit is applied and keeps the old text, which textFieldEditingChanged passes on
// for regrouping. Deletions, which arrive as an empty replacement, and a newline are let through;
// other input has to pass acceptsPhoneInput while the field is being edited.
bool KQpenSendView::textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range,
                                                    const std::string& replacement) {
    m_previousTextFieldContent = field.text();
    m_previousSelection = field.selectedRange();
    if (replacement == "\n") {
        return true;
    }
    if (field.isFirstResponder() && !replacement.empty()) {
        return wallet::acceptsPhoneInput(field.text(), replacement);
    }
    return true;
}

bool KQpenSendView::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void KQpenSendView::textFieldEditingChanged(ui::TextField& field) {
    // Regrouping comes first because the length check counts the blanks: the posted text has to be
    // the grouped one.
    wallet::regroupNumber(field, m_previousTextFieldContent);
    // The button follows the number as shown, so a number pasted whole turns it on too.
    fnd::UserInfo info;
    info["tavikText"] = field.text();
    fnd::NotificationCenter::defaultCenter().post(kLengthNotification, info, {}, this);
}

// The text travels in a UserInfo map sent as the notification's object. An object of another type
// leaves the button as it was; a missing or non-string entry counts as empty text and turns it
// off.
void KQpenSendView::theTextLenght(const fnd::Notification& notification) {
    const auto* info = notification.objectAs<fnd::UserInfo>();
    if (!info) {
        return;
    }
    auto it = info->find("tavikText");
    // The pointer form of any_cast gives null on a type mismatch, where the reference form would
    // throw.
    const auto* text = it == info->end() ? nullptr : std::any_cast<std::string>(&it->second);
    setButtonState(text ? *text : std::string());
}

// Eleven digits grouped 3-4-4 with two blanks make 3 + 1 + 4 + 1 + 4 = 13 characters. This is a
// check of length alone; ButtonGivePhoneNum validates the number itself.
void KQpenSendView::setButtonState(const std::string& text) {
    wallet::setGiftButtonEnabled(*m_buttonZS, wallet::characterCount(text) == 13);
}

void KQpenSendView::ButtonGivePhoneNum() {
    endEditing(true);
    auto self = std::static_pointer_cast<KQpenSendView>(sharedView());
    // The block holds a strong reference, so the overlay survives until it has run. The field is
    // read inside the block, after editing has ended.
    fnd::DispatchQueue::main()->after(kConfirmDelaySeconds, [self] {
        // Stored before the alert opens, because clickedButton takes the number from this member
        // and not from the field.
        self->m_korbieNum = wallet::withoutBlanks(self->m_TextFiled->text());
        if (validateMobile(self->m_korbieNum)) {
            ui::AlertView::make("提示", "您确定转赠给" + self->m_korbieNum + "吗?",
                                std::weak_ptr<ui::AlertViewDelegate>(self), std::string("取消"), { "确定" })
                ->show();
        } else {
            // This alert has no delegate, so dismissing it calls nothing here and the overlay
            // stays open for correction.
            ui::AlertView::make("提示", "输入的手机号码格式不正确,请重新输入", {}, std::nullopt, { "确定" })->show();
        }
    });
}

bool KQpenSendView::validateMobile(const std::string& number) {
    return wallet::isReceiverNumber(number);
}

// Index 0 is the cancel button and 1 the confirming one. Cancelling leaves the overlay and the
// typed number in place.
void KQpenSendView::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    if (buttonIndex != 1) {
        return;
    }
    if (m_phoneNum) {
        m_phoneNum(m_korbieNum);
    }
    hideView();
}

// The key window counts only if it is at the normal level; otherwise the first normal-level window
// is taken. Returns null when there is no such window or it has no root controller.
std::shared_ptr<ui::ViewController> KQpenSendView::getCurrentVC() {
    auto window = ui::Window::keyWindow();
    if (!window || window->windowLevel() != ui::kWindowLevelNormal) {
        window = nullptr;
        for (const auto& candidate : ui::Application::shared().windows()) {
            if (candidate->windowLevel() == ui::kWindowLevelNormal) {
                window = candidate;
                break;
            }
        }
    }
    if (!window || !window->rootViewController()) {
        return nullptr;
    }
    // The screen on top: the picker goes over whatever the root presents already.
    std::shared_ptr<ui::ViewController> top = window->rootViewController();
    // If the root presents A and A presents B, the loop ends at B. A controller that already
    // presents another cannot present the picker as well.
    while (ui::ViewController* presented = top->presentedViewController()) {
        top = presented->sharedController();
    }
    return top;
}

// With no screen to present on, it returns before the overlay is hidden, so the user can go on
// typing.
void KQpenSendView::tapClickTotongXL() {
    auto screen = getCurrentVC();
    if (!screen) {
        return;
    }
    auto picker = ui::PeoplePickerController::make();
    picker->setPeoplePickerDelegate(
        std::weak_ptr<ui::PeoplePickerControllerDelegate>(std::static_pointer_cast<KQpenSendView>(sharedView())));
    screen->presentViewController(picker, true);
    // The owner may hold only the block: the picker keeps the overlay until it answers.
    m_pickerHold = std::static_pointer_cast<KQpenSendView>(sharedView());
    hideView();
}

void KQpenSendView::didSelectPerson(ui::PeoplePickerController& picker, const ui::Contact& person, ui::ContactProperty,
                                    int64_t identifier) {
    // Moving the hold into a local ends the self-reference, yet keeps the overlay alive until this
    // function returns, by which time show() has had it put back on the key window.
    auto hold = std::move(m_pickerHold);
    m_TextFiled->setText(wallet::pickedNumber(person, identifier));
    if (ui::ViewController* presenter = picker.presentingViewController()) {
        presenter->dismissViewController(true);
    }
    show();
    // The button is set directly, since this path does not go through textFieldEditingChanged and
    // its notification.
    setButtonState(m_TextFiled->text());
}

void KQpenSendView::didCancel(ui::PeoplePickerController&) {
    // Released as in didSelectPerson; the number typed earlier and the button state are unchanged.
    auto hold = std::move(m_pickerHold);
    show();
}
