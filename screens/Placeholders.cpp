#include "screens/Placeholders.h"

#include "core/KQIpPortViewController.h"
#include "core/KQLoginNavigationController.h"
#include "core/LoadingOverlay.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"
#include "ui/widgets/Palette.h"

namespace {

std::shared_ptr<ui::Label> centredTitle(ui::View& view, const std::string& title) {
    ui::Rect bounds = view.bounds();
    auto label = ui::Label::make({ 0, bounds.height() / 2 - 20, bounds.width(), 40 });
    label->setText(title);
    label->setFont(ui::Font::systemFont(22));
    label->setTextColor(colorFromHexString("#999999"));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleTopMargin |
                               ui::kAutoresizingFlexibleBottomMargin);
    view.addSubview(label);
    return label;
}

} // namespace

std::shared_ptr<PlaceholderViewController> PlaceholderViewController::make(std::string title, Role role) {
    return std::make_shared<PlaceholderViewController>(std::move(title), role);
}

PlaceholderViewController::PlaceholderViewController(std::string title, Role role) : m_role(role) {
    setTitle(std::move(title));
}

void PlaceholderViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::whiteColor());
    centredTitle(*view(), title());
}

void PlaceholderViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (m_role == Role::Home) {
        LoadingOverlay::hide();
    }
}

std::shared_ptr<PlaceholderLoginViewController> PlaceholderLoginViewController::make() {
    auto screen = std::make_shared<PlaceholderLoginViewController>();
    screen->setTitle("登录");
    return screen;
}

void PlaceholderLoginViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::whiteColor());
    auto label = centredTitle(*view(), title());
    label->setUserInteractionEnabled(true);

    std::weak_ptr<PlaceholderLoginViewController> weak =
        std::static_pointer_cast<PlaceholderLoginViewController>(sharedController());
    auto press = ui::LongPressGestureRecognizer::make();
    press->setMinimumPressDuration(0.8);
    press->addTarget(weak, [weak](ui::GestureRecognizer& recognizer) {
        auto self = weak.lock();
        if (self && recognizer.state() == ui::GestureRecognizer::State::Began) {
            self->openServerAddress();
        }
    });
    label->addGestureRecognizer(press);

    navigationItem().setLeftBarButtonItem(
        ui::BarButtonItem::makeWithTitle("关闭", ui::BarButtonItemStyle::Plain, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) {
                self->close();
            }
        }));
}

void PlaceholderLoginViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    m_serverAddressOpened = false;
}

void PlaceholderLoginViewController::openServerAddress() {
    ui::NavigationController* stack = navigationController();
    if (m_serverAddressOpened || !stack) {
        return;
    }
    m_serverAddressOpened = true;
    stack->pushViewController(KQIpPortViewController::make(), true);
}

void PlaceholderLoginViewController::close() {
    KQLoginNavigationController::defaultLoginNavigationController()->setIsVisible(false);
    dismissViewController(true);
}
