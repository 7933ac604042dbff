/*
 * Lets the user give a package to a phone number that is typed or picked from the contacts. Both
 * ways end in the text field, which is the one place the number is kept: the confirm button checks
 * it, and the alert's callback reads it again and sends it with m_code and m_isp. m_gift links
 * that request with the success notification, which closes the page. The scroll view and the field
 * are built on first use, so the create methods can rely on them. On short screens the page is
 * lifted during typing, and m_lifted keeps the moves up and down in pairs.
 */
#include "screens/unlinked/KQpresentNextViewController.h"

#include "screens/unlinked/GiftReceiver.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

namespace {

constexpr const char* kPresentRule =
    "转赠时请输入正确的手机号码，支持不同运营商号码赠送，如有输错，平台将一律不予解决。请谨慎输入！";

} // namespace

// Builds the scroll view on the first call and adds it to the page; later calls return the same
// one, so the create methods need no check for null.
const std::shared_ptr<ui::ScrollView>& KQpresentNextViewController::scrollView() {
    if (!m_scrollView) {
        double w = screenWidth();
        m_scrollView = ui::ScrollView::make({ 0, 0, w, screenHeight() });
        m_scrollView->setBounces(true);
        m_scrollView->setShowsVerticalScrollIndicator(true);
        m_scrollView->setShowsHorizontalScrollIndicator(false);
        view()->addSubview(m_scrollView);
    }
    return m_scrollView;
}

// The first call builds the whole row, with its frame, the field and the contacts button, and not
// just the field.
const std::shared_ptr<ui::TextField>& KQpresentNextViewController::textField() {
    if (!m_textField) {
        double w = screenWidth();
        auto row = ui::View::make({ 0, 90, w, 60 });
        row->setBackgroundColor(ui::Color::whiteColor());
        row->layer().setBorderColor(colorFromHexString("#E1E1E1"));
        row->layer().setBorderWidth(1);
        scrollView()->addSubview(row);

        // On a screen 320 wide the field covers 30 to 270. The contacts area starts at 265 and is
        // added later, so it lies on top and takes the taps there.
        m_textField = ui::TextField::make({ 30, 0, w - 80, 60 });
        m_textField->setBackgroundColor(ui::Color::whiteColor());
        m_textField->setFont(ui::Font::systemFont(20));
        m_textField->setPlaceholder("输入转赠好友的手机号码");
        m_textField->setKeyboardType(ui::KeyboardType::NumberPad);
        auto self = std::static_pointer_cast<KQpresentNextViewController>(sharedController());
        // A weak pointer, because the screen holds the field: a strong one back would keep both
        // alive after the screen is closed.
        m_textField->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
        row->addSubview(m_textField);

        auto contacts = ui::View::make({ w - 55, 0, 55, 60 });
        contacts->setAccessibilityLabel("通讯录");
        auto icon = ui::ImageView::make(ui::Rect { 10, 13, 30, 30 });
        icon->setImage(ui::Image::named("icon02"));
        contacts->addSubview(icon);
        contacts->addGestureRecognizer(tapCalling(self, &KQpresentNextViewController::tapClick));
        row->addSubview(contacts);
    }
    return m_textField;
}

void KQpresentNextViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setTitle("流量转赠");
    view()->setBackgroundColor(ui::Color::rgb255(245, 245, 250));
    scrollView()->setBackgroundColor(ui::Color::rgb255(245, 245, 250));
    setBackButton();
    // Called to build the row; the returned field is not needed here.
    textField();
    createDateilLabelAndImage();
    createMidView();
    createButtonOfAffirm();
    createBottomView();

    auto self = std::static_pointer_cast<KQpresentNextViewController>(sharedController());
    m_observers.observe(
        self, "notification_login_success_300050",
        [](KQpresentNextViewController& screen, const fnd::Notification&) { screen.presentFlowSuccess(); });
    // Taps pass on to the controls under them: this only ends the typing.
    auto tap = tapCalling(self, &KQpresentNextViewController::tapOne);
    tap->setCancelsTouchesInView(false);
    view()->addGestureRecognizer(tap);
}

void KQpresentNextViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Repeated at each appearance, so the insets are set again when the user comes back to this
    // page.
    insetBelowBars(*scrollView(), *this);
}

void KQpresentNextViewController::setBackButton() {
    auto back = makeBackButton();
    onTap<KQpresentNextViewController>(back, std::static_pointer_cast<KQpresentNextViewController>(sharedController()),
                                       [](KQpresentNextViewController& screen, ui::Control&) { screen.buttonClick(); });
    // Where the other screens have theirs: a negative space before it would pull it 10
    // points towards the edge.
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::makeWithCustomView(back));
}

void KQpresentNextViewController::createDateilLabelAndImage() {
    auto icon = ui::ImageView::make(ui::Rect { 10, 170, 14, 14 });
    icon->setImage(ui::Image::named("icon01"));
    scrollView()->addSubview(icon);
    scrollView()->addSubview(
        makeLabel({ 30, 170, 200, 14 }, "支持不同运营商号转赠", 14, colorFromHexString("#fab339")));
}

// m_flowNum has to be set before the view loads, since its label is written once, here: "500"
// reads "500MB".
void KQpresentNextViewController::createMidView() {
    auto row = ui::View::make({ 0, 24, screenWidth(), 55 });
    scrollView()->addSubview(row);
    row->addSubview(ui::ImageView::make(ui::Rect { 12, 10, 50, 40 }));
    row->addSubview(makeLabel({ 65, 20, 60, 20 }, "赠好友:", 17, ui::Color::black()));
    row->addSubview(makeLabel({ 125, 20, 100, 20 }, format("%sMB", m_flowNum.c_str()), 20, ui::Color::redColor()));
}

void KQpresentNextViewController::createButtonOfAffirm() {
    // Centres the 260-point button: on a screen 320 wide it starts at 30.
    auto button = ui::Button::make(ui::ButtonType::Custom, { (screenWidth() - 260) / 2, 280, 260, 50 });
    button->layer().setCornerRadius(8);
    button->setClipsToBounds(true);
    button->setTitle("确认", ui::kControlStateNormal);
    // The colours are turned into images because a background image can be set per control state,
    // which gives the button a second shade while it is pressed.
    button->setBackgroundImage(ui::Image::withColor(colorFromHexString("#30ACF4")), ui::kControlStateNormal);
    button->setBackgroundImage(ui::Image::withColor(colorFromHexString("#30A0F2")), ui::kControlStateHighlighted);
    onTap<KQpresentNextViewController>(
        button, std::static_pointer_cast<KQpresentNextViewController>(sharedController()),
        [](KQpresentNextViewController& screen, ui::Control&) { screen.buttonOfAffirmClick(); });
    scrollView()->addSubview(button);
}

void KQpresentNextViewController::createBottomView() {
    // On every screen height the page scrolls as far as its notes reach; a content size
    // for the smallest screen alone left their foot cut on the others.
    const double foot = addNotesArea(*scrollView(), kPresentRule);
    // As wide as the screen, so the page scrolls vertically but not sideways.
    scrollView()->setContentSize({ screenWidth(), foot });
}

// Checks in the order of the messages: an empty field gets its own text, and only a filled one is
// judged by its format. Passing both leads to the question, not yet to the sending.
void KQpresentNextViewController::buttonOfAffirmClick() {
    const std::string& number = textField()->text();
    if (number.empty()) {
        alertOK("请输入要转赠送的手机号码");
        return;
    }
    if (!isGiftReceiver(number)) {
        alertOK("输入的手机号码格式不正确");
        return;
    }
    alertConfirm("你确定是这个手机号码?", std::static_pointer_cast<KQpresentNextViewController>(sharedController()));
}

// Passes the pressed button on, so sendConfirmedGift decides whether anything is sent. The number
// is read from the field at this moment, not saved when the question was asked.
void KQpresentNextViewController::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    sendConfirmedGift(m_gift, buttonIndex, m_code, m_isp, textField()->text());
}

void KQpresentNextViewController::presentFlowSuccess() {
    // The page closes only if takeGiftSuccess accepts the answer for m_gift; otherwise it stays
    // open with the number still in the field.
    if (takeGiftSuccess(m_gift)) {
        popScreen(*this);
    }
}

void KQpresentNextViewController::buttonClick() {
    popScreen(*this);
}

// Names this screen as the receiver of the choice, which comes back through didSelectPerson.
void KQpresentNextViewController::tapClick() {
    presentContacts(*this, std::static_pointer_cast<KQpresentNextViewController>(sharedController()));
}

void KQpresentNextViewController::didSelectPerson(ui::PeoplePickerController&, const ui::Contact& person,
                                                  ui::ContactProperty, int64_t identifier) {
    // A value the contact does not have leaves the field as it was.
    std::string number = pickedReceiver(person, identifier);
    if (!number.empty()) {
        textField()->setText(number);
    }
    // Closes the picker whether or not a number was found.
    dismissViewController(true);
}

// The lift depends on the height class: 130 points for 480, 70 for 568. For other heights 0 means
// that the page stays where it is.
double KQpresentNextViewController::liftHeight() {
    int h = heightClass();
    return h == 480 ? 130 : h == 568 ? 70 : 0;
}

// Shifts the page relative to where it stands, with a negative value going up. From y = 0 a lift
// of 70 gives -70 and the way back gives 0, so the calls must come in pairs.
void KQpresentNextViewController::moveView(double by) {
    std::weak_ptr<ui::View> weak = view();
    ui::ViewAnimation::animate(kLiftSeconds, [weak, by] {
        if (auto page = weak.lock()) {
            ui::Rect frame = page->frame();
            page->setFrame({ frame.x(), frame.y() + by, frame.width(), frame.height() });
        }
    });
}

// Both textFieldShouldReturn and tapOne end here. Without the flag a second call would push the
// page below its place, by 70 points on a screen 568 high.
void KQpresentNextViewController::lower() {
    if (m_lifted) {
        m_lifted = false;
        moveView(liftHeight());
    }
}

bool KQpresentNextViewController::textFieldShouldBeginEditing(ui::TextField&) {
    // A page that is already up is not lifted again when editing starts anew. The flag is set
    // before the animation, so a further call during it is refused too.
    if (liftHeight() > 0 && !m_lifted) {
        m_lifted = true;
        moveView(-liftHeight());
    }
    // Typing is allowed in each case, also where the page does not move.
    return true;
}

bool KQpresentNextViewController::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    lower();
    return true;
}

// Runs for taps on the page even when nothing is being typed; lower then finds the flag unset and
// leaves the page alone.
void KQpresentNextViewController::tapOne() {
    view()->endEditing(true);
    lower();
}
