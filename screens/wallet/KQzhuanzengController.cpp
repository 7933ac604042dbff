/*
 * Gifts one stored package to a phone number typed or picked from the contacts. The list reports
 * its selection through a block and a notification, and m_code holds the code to send, with
 * m_curCode preserving it while the screen is hidden. ButtonZensong checks number and code and
 * asks for confirmation; sendAction makes the request. The success notification leads to
 * ZengsongSuccess, which removes the sent package and refills the list. Observers are registered
 * only between appearing and disappearing.
 */
#include "screens/wallet/KQzhuanzengController.h"

#include "screens/wallet/KQdisplayDataView.h"
#include "screens/wallet/PhoneNumberEntry.h"
#include "screens/wallet/WalletFormats.h"
#include "screens/wallet/WalletViews.h"

#include "core/KQServerInterface.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Touch.h"
#include "ui/widgets/Palette.h"

void KQzhuanzengController::viewDidLoad() {
    KQStockListController::viewDidLoad();
    setTitle("转赠流量");
    view()->setBackgroundColor(colorFromHexString("#f5f5f5"));
    auto self = std::static_pointer_cast<KQzhuanzengController>(sharedController());
    std::weak_ptr<KQzhuanzengController> weak = self;

    const double W = ui::Screen::main().bounds().width();
    wallet::NumberEntry entry = wallet::makeNumberEntry({ 12, 80, W - 24, 44 }, [weak] {
        if (auto strong = weak.lock()) {
            strong->tapClickToTXL();
        }
    });
    m_textField = entry.field;
    m_textField->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
    m_textField->addTarget(weak, ui::kControlEventEditingChanged, [weak](ui::Control& sender) {
        if (auto strong = weak.lock()) {
            strong->textFieldEditingChanged(static_cast<ui::TextField&>(sender));
        }
    });
    view()->addSubview(entry.bar);

    wallet::setButtonHistory(*this, "转赠记录", "KQBysendingHistoryViewController");

    // The block is stored in a list this controller owns, so it captures the controller weakly to
    // avoid a cycle.
    DispalyView()->setSelectCellBlock([weak](const ui::IndexPath&, const std::shared_ptr<KQflowStockModel>& package) {
        if (auto strong = weak.lock(); strong && package) {
            strong->m_code = package->code;
        }
    });
    auto tap = ui::TapGestureRecognizer::make();
    tap->addTarget(weak, [weak](ui::GestureRecognizer&) {
        if (auto strong = weak.lock()) {
            strong->view()->endEditing(true);
        }
    });
    // The delegate is what lets gestureRecognizerShouldReceiveTouch keep this recognizer away from
    // touches on the cards.
    tap->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(self));
    DispalyView()->addGestureRecognizer(tap);

    createZengsongButton();
    // Loading comes last, so the field, the list with its select block and the button all exist
    // before packages can arrive.
    loadPackages();
}

// Created on first use. The number bar ends at 80 + 44 = 124, so the list starts 10 points below
// it and stops above the 49-point button: on a screen 667 high it gets 667 - 134 - 49 = 484.
const std::shared_ptr<KQdisplayDataView>& KQzhuanzengController::DispalyView() {
    if (!m_DispalyView) {
        ui::Rect screen = ui::Screen::main().bounds();
        m_DispalyView = KQdisplayDataView::make({ 0, 134, screen.width(), screen.height() - 134 - 49 });
        view()->addSubview(m_DispalyView);
    }
    return m_DispalyView;
}

void KQzhuanzengController::createZengsongButton() {
    ui::Rect screen = ui::Screen::main().bounds();
    m_Flowbutton = ui::Button::make(ui::ButtonType::Custom, { 0, screen.height() - 49, screen.width(), 49 });
    m_Flowbutton->setTitle("立即赠送", ui::kControlStateNormal);
    m_Flowbutton->setTitleColor(ui::Color::whiteColor(), ui::kControlStateNormal);
    m_Flowbutton->titleLabel().setFont(ui::Font::systemFont(17));
    wallet::setGiftButtonEnabled(*m_Flowbutton, false);
    std::weak_ptr<KQzhuanzengController> weak = std::static_pointer_cast<KQzhuanzengController>(sharedController());
    m_Flowbutton->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto strong = weak.lock()) {
            strong->ButtonZensong();
        }
    });
    view()->addSubview(m_Flowbutton);
}

void KQzhuanzengController::viewWillAppear(bool animated) {
    KQStockListController::viewWillAppear(animated);
    // Brings back the code saved when the screen disappeared. An empty one is skipped so that it
    // cannot overwrite a selection made since.
    if (!m_curCode.empty()) {
        m_code = m_curCode;
    }
    observeWhileShown();
}

// The chosen package survives leaving the screen but the number does not: the field is cleared and
// the button turned off, so a receiver has to be entered again.
void KQzhuanzengController::viewWillDisappear(bool animated) {
    KQStockListController::viewWillDisappear(animated);
    hideProgress();
    m_curCode = m_code;
    stopObservingWhileShown();
    stopObservingSurplusList();
    m_textField->setText("");
    wallet::setGiftButtonEnabled(*m_Flowbutton, false);
}

void KQzhuanzengController::observeWhileShown() {
    // Appearing twice without disappearing in between must not register twice, or one success
    // notification would run ZengsongSuccess two times.
    if (!m_shownObservers.empty()) {
        return;
    }
    std::weak_ptr<KQzhuanzengController> weak = std::static_pointer_cast<KQzhuanzengController>(sharedController());
    auto& center = fnd::NotificationCenter::defaultCenter();
    m_shownObservers.push_back(center.addObserver(weak, "clickCell", nullptr, [weak](const fnd::Notification&) {
        if (auto strong = weak.lock()) {
            strong->view()->endEditing(true);
        }
    }));
    m_shownObservers.push_back(
        center.addObserver(weak, "notification_login_success_300050", nullptr, [weak](const fnd::Notification&) {
            if (auto strong = weak.lock()) {
                strong->ZengsongSuccess();
            }
        }));
    m_shownObservers.push_back(center.addObserver(weak, "callflowNum", nullptr, [weak](const fnd::Notification& n) {
        const auto* package = n.objectAs<std::shared_ptr<KQflowStockModel>>();
        auto strong = weak.lock();
        // Only this screen's own list speaks for its selection.
        if (strong && package && *package && strong->m_DispalyView &&
            strong->m_DispalyView->selectedPackage() == *package) {
            strong->m_code = (*package)->code;
        }
    }));
}

void KQzhuanzengController::stopObservingWhileShown() {
    for (auto token : m_shownObservers) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
    // Emptying the vector is also what allows observeWhileShown to register again.
    m_shownObservers.clear();
}

void KQzhuanzengController::showPackages(KQflowStockList packages) {
    m_AllDataArray = std::move(packages);
    fillList();
}

// The code is taken from the return value because the notification alone is not enough: it is not
// posted for an empty list, and it goes unheard while the screen is hidden. m_curCode is updated
// too, or viewWillAppear could restore the code of a package no longer listed.
void KQzhuanzengController::fillList() {
    auto selected = DispalyView()->setFlowArray(m_AllDataArray);
    m_code = selected ? selected->code : std::string();
    m_curCode = m_code;
}

bool KQzhuanzengController::textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range,
                                                            const std::string& replacement) {
    // Kept for textFieldEditingChanged, which needs the text from before the edit to regroup the
    // number.
    m_previousTextFieldContent = field.text();
    if (replacement == "\n") {
        return true;
    }
    if (field.isFirstResponder() && !replacement.empty()) {
        return wallet::acceptsPhoneInput(field.text(), replacement);
    }
    return true;
}

void KQzhuanzengController::textFieldEditingChanged(ui::TextField& field) {
    wallet::regroupNumber(field, m_previousTextFieldContent);
}

// The button is judged when editing ends and not at each keystroke, so closing the keyboard is
// what turns it on. A complete number is 11 digits plus two blanks, 13 characters.
bool KQzhuanzengController::textFieldShouldEndEditing(ui::TextField& field) {
    wallet::setGiftButtonEnabled(*m_Flowbutton, wallet::characterCount(field.text()) == 13);
    return true;
}

bool KQzhuanzengController::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

bool KQzhuanzengController::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& touch) {
    // Taps on the cards belong to the list; only its background and gaps close the keyboard.
    for (ui::View* view = touch.view().get(); view; view = view->superview()) {
        if (dynamic_cast<ui::TableViewCell*>(view)) {
            return false;
        }
    }
    return true;
}

void KQzhuanzengController::tapClickToTXL() {
    auto picker = ui::PeoplePickerController::make();
    picker->setPeoplePickerDelegate(std::weak_ptr<ui::PeoplePickerControllerDelegate>(
        std::static_pointer_cast<KQzhuanzengController>(sharedController())));
    presentViewController(picker, true);
}

void KQzhuanzengController::didSelectPerson(ui::PeoplePickerController&, const ui::Contact& person, ui::ContactProperty,
                                            int64_t identifier) {
    m_textField->setText(wallet::pickedNumber(person, identifier));
    dismissViewController(true);
    // Turned on whatever number the contact gave; ButtonZensong still rejects an empty or badly
    // formed one.
    wallet::setGiftButtonEnabled(*m_Flowbutton, true);
}

// Each failed check shows its own message and stops, so the confirmation appears only with both a
// valid number and a package code.
void KQzhuanzengController::ButtonZensong() {
    if (m_textField->text().empty()) {
        tell("请输入对方的手机号码");
        return;
    }
    if (m_code.empty()) {
        tell("请选择一个流量包");
        return;
    }
    // Kept in a member because sendAction is given just the code and reads the number from here. A
    // field showing "123 4567 8901" is stored as "12345678901".
    m_monileNum = wallet::withoutBlanks(m_textField->text());
    if (!wallet::isReceiverNumber(m_monileNum)) {
        tell("输入的手机号码格式不正确,请重新输入");
        return;
    }
    confirmAction(m_code, "您确定转赠给" + m_monileNum + "吗?");
}

bool KQzhuanzengController::sendAction(const std::string& code) {
    return KQServerInterface::presentFlow(code, m_monileNum);
}

// takeOwnAnswer decides whether the success belongs to a request of this screen; without a code
// from it, nothing is changed or announced. The list is updated before the two notifications go
// out.
void KQzhuanzengController::ZengsongSuccess() {
    auto code = takeOwnAnswer();
    if (!code) {
        return;
    }
    GengxinView(*code);
    postOwnEvent("presentOk");
    postFlowChanged();
}

// Works with the code that was sent and not with m_code, since another card may have been tapped
// meanwhile. Refilling selects the smallest package left: after sending 30 out of 30, 100 and 500,
// that is 100.
void KQzhuanzengController::GengxinView(const std::string& code) {
    m_AllDataArray = removeCode(std::move(m_AllDataArray), code);
    fillList();
    toastLater("流量转赠成功。");
}
