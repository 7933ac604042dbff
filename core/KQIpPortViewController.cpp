/*
 * Builds a settings screen for the server address and port and, on confirm, stores an edited pair.
 * Loading the view creates one container, m_baseView, that holds the separator lines, captions,
 * fields, tap recognizer and button, so shifting that view moves them together. The stored pair
 * fills the fields and is kept in m_oldIp and m_oldPort, which confirmBtnAction() later compares
 * with the typed text. Focus changes arrive through the text field delegate and use m_offset to
 * decide whether the container must rise and come back.
 */
#include "core/KQIpPortViewController.h"

#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/widgets/Palette.h"

namespace {

// The fixed coordinates below depend on this height: rows start at 64 and 64 + 55 = 119, and the
// second ends at 174. Changing it means changing those numbers too.
constexpr double kFieldHeight = 55;

} // namespace

void KQIpPortViewController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    setTitle("配置");
    initRegisterView();
}

void KQIpPortViewController::viewWillAppear(bool animated) {
    KQBaseViewController::viewWillAppear(animated);
    // Runs on each appearance, so the bar returns even if another screen of the stack hid it.
    // Outside a navigation stack there is no bar to show.
    if (ui::NavigationController* stack = navigationController()) {
        stack->setNavigationBarHidden(false, false);
    }
}

// The container must exist before the two add calls, because both put their views into it.
void KQIpPortViewController::initRegisterView() {
    m_baseView = ui::View::make(ui::Screen::main().bounds());
    view()->addSubview(m_baseView);
    addseparateLine();
    addInputView();
}

void KQIpPortViewController::addseparateLine() {
    const double W = ui::Screen::main().bounds().width();
    // These are the bottom edges of the two input rows, 64 + 55 and 119 + 55.
    for (double y : { 119.0, 174.0 }) {
        auto line = ui::View::make({ 11, y, W - 22, 0.3 });
        line->setBackgroundColor(ui::Color::white(227 / 255.0));
        m_baseView->addSubview(line);
    }
}

void KQIpPortViewController::addInputView() {
    const double W = ui::Screen::main().bounds().width();
    auto self = std::static_pointer_cast<KQIpPortViewController>(sharedController());
    // The controller owns the container and button, and those hold the callbacks. Capturing a
    // strong pointer there would form a cycle and keep the screen alive after it is popped.
    std::weak_ptr<KQIpPortViewController> weak = self;

    const char* captions[] = { "IP地址:", "端   口:" };
    const double rows[] = { 64, 119 };
    for (int i = 0; i < 2; ++i) {
        auto label = ui::Label::make({ 26, rows[i], 80, kFieldHeight });
        label->setText(captions[i]);
        label->setTextColor(ui::Color::white(0.2));
        label->setFont(ui::Font::named("Helvetica", 18));
        m_baseView->addSubview(label);
    }

    // The width leaves 10 points at the right edge: with W = 320 the field is 218 wide and ends at
    // 310.
    m_ipTextField = ui::TextField::make({ 92, 64, W - 102, kFieldHeight });
    m_ipTextField->setPlaceholder("请输IP地址");
    m_portTextField = ui::TextField::make({ 92, 119, 119, kFieldHeight });
    m_portTextField->setPlaceholder("请输入端口号");
    for (const auto& field : { m_ipTextField, m_portTextField }) {
        field->setTextColor(ui::Color::white(69 / 255.0));
        field->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
        field->setKeyboardType(ui::KeyboardType::DecimalPad);
        m_baseView->addSubview(field);
    }

    auto tap = ui::TapGestureRecognizer::make();
    tap->addTarget(weak, [weak](ui::GestureRecognizer& recognizer) {
        if (auto strong = weak.lock()) {
            strong->hideKeyboard(recognizer);
        }
    });
    // The container is as large as the screen, so a tap beside the fields also reaches
    // hideKeyboard().
    m_baseView->addGestureRecognizer(tap);

    // count() is asked first because operator[] would insert a missing key. An absent value
    // becomes an empty text, which also serves as the old value at confirm time.
    KQDataStorage::Info stored = KQDataStorage::readIpPortInfo();
    m_oldIp = stored.count("ip") ? stored["ip"] : "";
    m_oldPort = stored.count("port") ? stored["port"] : "";
    m_ipTextField->setText(m_oldIp);
    m_portTextField->setText(m_oldPort);

    m_confirmButton = ui::Button::make(ui::ButtonType::Custom, { 15, 204, W - 30, 50 });
    m_confirmButton->layer().setCornerRadius(3);
    m_confirmButton->setClipsToBounds(true);
    m_confirmButton->setTitle("确定", ui::kControlStateNormal);
    m_confirmButton->titleLabel().setFont(ui::Font::systemFont(22));
    m_confirmButton->setTitleColor(ui::Color::whiteColor(), ui::kControlStateNormal);
    m_confirmButton->setBackgroundImage(ui::Image::withColor(colorFromHexString("#ff673f")), ui::kControlStateNormal);
    m_confirmButton->setBackgroundImage(ui::Image::withColor(colorFromHexString("#f75429")),
                                        ui::kControlStateHighlighted);
    m_confirmButton->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
        if (auto strong = weak.lock()) {
            strong->confirmBtnAction(sender);
        }
    });
    m_baseView->addSubview(m_confirmButton);
}

// Takes the new top edge, so 0 restores the resting place and a negative value lifts the container
// by that many points.
void KQIpPortViewController::moveBaseView(double y) {
    ui::Size size = view()->frame().size;
    ui::ViewAnimation::beginAnimations("ResizeForKeyboard");
    ui::ViewAnimation::setAnimationDuration(0.3);
    m_baseView->setFrame({ 0, y, size.width, size.height });
    ui::ViewAnimation::commitAnimations();
}

void KQIpPortViewController::textFieldDidBeginEditing(ui::TextField& textField) {
    const double H = ui::Screen::main().bounds().height();
    // Keyboard height minus the room below the field gives the overlap. On a screen 320 high the
    // port field ends at 174, leaving 146 below it, so the offset is 216 - 146 = 70. On one 568
    // high it is -178 and nothing moves.
    m_offset = kKeyboardAllowance - (H - (textField.frame().y() + kFieldHeight));
    if (m_offset > 0) {
        moveBaseView(-m_offset);
    }
}

void KQIpPortViewController::textFieldDidEndEditing(ui::TextField&) {
    // m_offset still holds the value from the last begin, so the container goes back only if that
    // edit raised it.
    if (m_offset > 0) {
        moveBaseView(0);
    }
}

bool KQIpPortViewController::textFieldShouldReturn(ui::TextField& textField) {
    textField.resignFirstResponder();
    return true;
}

void KQIpPortViewController::hideKeyboard(ui::GestureRecognizer&) {
    m_ipTextField->endEditing(true);
    m_portTextField->endEditing(true);
}

void KQIpPortViewController::confirmBtnAction(ui::Control&) {
    m_ipTextField->endEditing(true);
    m_portTextField->endEditing(true);
    const std::string& ip = m_ipTextField->text();
    const std::string& port = m_portTextField->text();
    // Changing just one of the two is enough to save: a stored port 9099 edited to 9100 passes
    // with the same address. Clearing the port also counts as a change, but the emptiness test
    // then drops the whole pair.
    bool unchanged = ip == m_oldIp && port == m_oldPort;
    if (!unchanged && !ip.empty() && !port.empty()) {
        // Saving comes before the key request because KQServerInterface::getIpPortInfo() builds
        // the server URL from the stored pair.
        KQDataStorage::saveIpPortInfo({ { "ip", ip }, { "port", port } });
        KQServerInterface::getDesSecretKey();
    }
    if (ui::NavigationController* stack = navigationController()) {
        stack->popViewController(true);
    }
}
