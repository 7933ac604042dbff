/*
 * Runs a gift from choice to answer on one page. A tap on a tile stores the package's code and
 * carrier, the text field holds the receiver, and ButtonPresent() checks them before it asks for a
 * confirmation; clickedButton() then passes them on together with m_gift. Two notifications lead
 * back here: one goes to takeGiftSuccess(), the other to updateView(), which takes the package out
 * of the lists. An empty m_code means that nothing is chosen, so it is cleared when the tab
 * changes and when a gift is done.
 */
#include "screens/unlinked/KQFlowPresentNewController.h"

#include "screens/unlinked/GiftReceiver.h"
#include "screens/unlinked/KQFlowStockTwoView.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

void KQFlowPresentNewController::viewDidLoad() {
    CarrierBarScreen::viewDidLoad();
    setTitle("转赠流量");
    createButton();
    // Called for its effect: the first call builds the number row and adds it to the view.
    textField();
    getDataFormServer();
    createBottomView("立即赠送");

    auto self = std::static_pointer_cast<KQFlowPresentNewController>(sharedController());
    auto records = makeRecordsButton();
    onTap<KQFlowPresentNewController>(
        records, self, [](KQFlowPresentNewController& screen, ui::Control&) { screen.profileSetDidClicked(); });
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(records));

    // A tap on the grid's empty background ends the typing; taps on tiles choose.
    std::weak_ptr<KQFlowPresentNewController> weak = self;
    // A view of this screen holds the recognizer, so the closure keeps a weak pointer; a strong
    // one would close a ring that never frees the screen.
    auto tap = ui::TapGestureRecognizer::make([weak](ui::GestureRecognizer&) {
        if (auto screen = weak.lock()) {
            screen->tapOne();
        }
    });
    tap->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(self));
    flowStockTwoView()->addGestureRecognizer(tap);

    observers().observe(
        self, "notification_login_success_300050",
        [](KQFlowPresentNewController& screen, const fnd::Notification&) { screen.presentFlowSuccess(); });
    observers().observe(self, "presentOk",
                        [](KQFlowPresentNewController& screen, const fnd::Notification&) { screen.updateView(); });
}

double KQFlowPresentNewController::gridHeight() const {
    // Measured with gridTop() at 168: on a screen 568 high the grid is 352 high and ends at 520,
    // 48 above the bottom edge.
    return screenHeight() - 216;
}

const std::shared_ptr<ui::TextField>& KQFlowPresentNewController::textField() {
    if (!m_textField) {
        double w = screenWidth();
        // Spans 118 to 168 and so ends where gridTop() starts the grid; change the two together.
        auto row = ui::View::make({ 0, 118, w, 50 });
        row->setBackgroundColor(ui::Color::whiteColor());
        row->layer().setBorderColor(colorFromHexString("#E1E1E1"));
        row->layer().setBorderWidth(1);
        view()->addSubview(row);

        // At a width of 320 the field covers 13 to 253 and the contacts area starts at 265, so the
        // two do not overlap.
        m_textField = ui::TextField::make({ 13, 2, w - 80, 46 });
        m_textField->setBackgroundColor(ui::Color::whiteColor());
        m_textField->setFont(ui::Font::systemFont(16));
        m_textField->setPlaceholder("输入对方手机号码");
        m_textField->setKeyboardType(ui::KeyboardType::NumberPad);
        auto self = std::static_pointer_cast<KQFlowPresentNewController>(sharedController());
        m_textField->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
        row->addSubview(m_textField);

        auto contacts = ui::View::make({ w - 55, 0, 55, 50 });
        contacts->setAccessibilityLabel("通讯录");
        auto icon = ui::ImageView::make(ui::Rect { 13, 12, 23, 23 });
        icon->setImage(ui::Image::named("icon02"));
        contacts->addSubview(icon);
        std::weak_ptr<KQFlowPresentNewController> weak = self;
        contacts->addGestureRecognizer(ui::TapGestureRecognizer::make([weak](ui::GestureRecognizer&) {
            if (auto screen = weak.lock()) {
                screen->tapClick();
            }
        }));
        row->addSubview(contacts);
    }
    return m_textField;
}

void KQFlowPresentNewController::profileSetDidClicked() {
    auto records = ui::ViewControllerRegistry::make("KQBysendingHistoryViewController");
    ui::NavigationController* stack = navigationController();
    if (records && stack) {
        stack->pushViewController(records, true);
    }
}

void KQFlowPresentNewController::tapClick() {
    presentContacts(*this, std::static_pointer_cast<KQFlowPresentNewController>(sharedController()));
}

void KQFlowPresentNewController::didSelectPerson(ui::PeoplePickerController&, const ui::Contact& person,
                                                 ui::ContactProperty, int64_t identifier) {
    std::string number = pickedReceiver(person, identifier);
    textField()->setText(number);
    dismissViewController(true);
    // A picked number meets the same length rule as a typed one: with other than 11 characters it
    // is cleared again, so it can't stay behind for ButtonPresent().
    if (number.size() != 11) {
        alertOK("选择的手机号码格式不正确");
        textField()->setText("");
    }
}

void KQFlowPresentNewController::tapOne() {
    view()->endEditing(true);
}

bool KQFlowPresentNewController::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& touch) {
    // A touch on a tile lands in the tile's own views, not in the collection view itself, so the
    // recognizer leaves it to the tile's selection. The contacts tap has no delegate and is not
    // filtered here.
    return touch.view() && touch.view().get() == flowStockTwoView()->collectionView().get();
}

bool KQFlowPresentNewController::textFieldShouldEndEditing(ui::TextField& field) {
    // An empty field may be left without an alert, since ButtonPresent() asks for the number
    // later. A wrong length does not hold the user in the field either; the text is dropped and
    // editing ends.
    if (!field.text().empty() && field.text().size() != 11) {
        alertOK("输入的手机号码格式不正确");
        field.setText("");
    }
    return true;
}

bool KQFlowPresentNewController::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void KQFlowPresentNewController::chose(KQFlowStockTwoCell& tile) {
    m_code = tile.code();
    m_isp = tile.isp();
    // The tile's title is the plain megabyte count, so a package of 2048 reads 2048M here while
    // its tile reads 2G.
    sumLabel()->setText(tile.title() + "M");
}

void KQFlowPresentNewController::tabChanged() {
    textField()->resignFirstResponder();
    sumLabel()->setText("");
    // m_isp may keep its old value: chose() sets it together with m_code, and ButtonPresent()
    // stops at an empty code.
    m_code.clear();
}

void KQFlowPresentNewController::ButtonPresent() {
    KQflowStockList* shown = lists().listFor(shownIsp());
    // A null list, when the shown carrier has none, skips this test and goes on to the next ones.
    if (shown && shown->empty()) {
        alertOK("目前没有可选流量包，去别处看看吧!");
        return;
    }
    const std::string& number = textField()->text();
    if (number.empty()) {
        alertOK("请输入对方的手机号码");
        return;
    }
    if (m_code.empty()) {
        alertOK("请选择一个流量包");
        return;
    }
    if (!isGiftReceiver(number)) {
        alertOK("您输入的不是手机号码");
        return;
    }
    alertConfirm("您确定是这个手机号码?", std::static_pointer_cast<KQFlowPresentNewController>(sharedController()));
}

void KQFlowPresentNewController::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    // Code, carrier and number are read when the alert is answered, not when it was opened.
    sendConfirmedGift(m_gift, buttonIndex, m_code, m_isp, textField()->text());
}

void KQFlowPresentNewController::presentFlowSuccess() {
    takeGiftSuccess(m_gift);
}

void KQFlowPresentNewController::updateView() {
    // Only this screen's own gift takes a package from its grid.
    auto answered = m_gift.takeAnswered();
    if (!answered) {
        return;
    }
    sumLabel()->setText("");
    // Goes by the answered request's carrier and code, not by m_isp and m_code, because the user
    // may have tapped another tile while waiting. The removal comes before showShownList(), so
    // that the grid is drawn without the package.
    lists().remove(answered->isp, answered->code);
    showShownList();
    m_code.clear();
    showMessageAfter(kMessageDelaySeconds, "流量转赠成功");
}
