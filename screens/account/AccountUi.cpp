/*
 * Builds and wires the recurring pieces of the account screens: labels, lines, buttons, tables,
 * taps and alerts, plus two text helpers. The builders return views that belong to no parent yet,
 * so the caller adds them. Actions attached through onTap() or onTouchUp() pass the same test that
 * the owner still exists, and setBackBarButton() gets it by going through onTouchUp().
 */
#include "screens/account/AccountUi.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "core/Categories.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

namespace account {

std::shared_ptr<ui::Label> makeLabel(ui::Rect frame, const std::string& text, const ui::Font& font,
                                     const ui::Color& color, ui::TextAlignment alignment) {
    auto label = ui::Label::make(frame);
    label->setText(text);
    label->setFont(font);
    label->setTextColor(color);
    label->setTextAlignment(alignment);
    return label;
}

std::shared_ptr<ui::View> makeLine(ui::Rect frame, const std::string& hexColor) {
    auto line = ui::View::make(frame);
    line->setBackgroundColor(colorFromHexString(hexColor));
    return line;
}

std::shared_ptr<ui::ImageView> makeImageView(ui::Rect frame, const std::string& imageName) {
    auto view = ui::ImageView::make(frame);
    view->setImage(ui::Image::named(imageName));
    return view;
}

void onTap(ui::View& view, std::weak_ptr<void> owner, std::function<void()> action) {
    // A view with interaction switched off would not receive the tap, so it is set whatever state
    // the view arrives in.
    view.setUserInteractionEnabled(true);
    auto tap = ui::TapGestureRecognizer::make();
    // The owner usually holds the view, so a strong reference here would keep both alive for good.
    // Because the owner is tested just before the action runs, an action may use weak.lock() on
    // that same owner without testing it again.
    tap->addTarget(owner, [owner, action = std::move(action)](ui::GestureRecognizer&) {
        if (owner.lock()) {
            action();
        }
    });
    view.addGestureRecognizer(tap);
}

void onTouchUp(ui::Control& control, std::weak_ptr<void> owner, std::function<void()> action) {
    control.addTarget(owner, ui::kControlEventTouchUpInside, [owner, action = std::move(action)](ui::Control&) {
        if (owner.lock()) {
            action();
        }
    });
}

std::shared_ptr<ui::Button> makeOrangeButton(ui::Rect frame, const std::string& title, double fontSize,
                                             double cornerRadius) {
    auto button = ui::Button::make(ui::ButtonType::Custom, frame);
    button->layer().setCornerRadius(cornerRadius);
    // Without clipping, the background images set below would cover the rounded corners.
    button->setClipsToBounds(true);
    button->setTitle(title, ui::kControlStateNormal);
    button->titleLabel().setFont(ui::Font::systemFont(fontSize));
    button->setTitleColor(ui::Color::whiteColor(), ui::kControlStateNormal);
    button->setBackgroundImage(ui::Image::withColor(colorFromHexString("#ff673f")), ui::kControlStateNormal);
    button->setBackgroundImage(ui::Image::withColor(colorFromHexString("#f75429")), ui::kControlStateHighlighted);
    return button;
}

void setBackBarButton(ui::ViewController& controller, std::function<void()> action) {
    auto button = ui::Button::make(ui::ButtonType::Custom, { 0, 0, 49.2, 16.8 });
    button->setBackgroundImage(ui::Image::named("fanhui"), ui::kControlStateNormal);
    button->setAccessibilityLabel("返回");
    // The controller is the owner and also holds the button through its navigation item, so the
    // action passed in must capture the controller weakly as well.
    onTouchUp(*button, controller.sharedController(), std::move(action));
    controller.navigationItem().setLeftBarButtonItem(ui::BarButtonItem::makeWithCustomView(button));
}

std::shared_ptr<ui::TableView> makeFixedTable(const std::shared_ptr<ui::TableViewDataSource>& dataSource,
                                              const std::shared_ptr<ui::TableViewDelegate>& delegate) {
    auto table = ui::TableView::make();
    table->setDataSource(dataSource);
    table->setDelegate(delegate);
    table->setBounces(false);
    table->setScrollEnabled(false);
    table->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    setExtraCellLineHidden(*table);
    return table;
}

void insetBelowNavigationBar(ui::ScrollView& scrollView, ui::ViewController& controller) {
    // Without a stack, or with its bar hidden, nothing covers the content and the inset stays as
    // it is.
    ui::NavigationController* stack = controller.navigationController();
    if (!stack || stack->isNavigationBarHidden()) {
        return;
    }
    const double top = stack->navigationBar().frame().maxY();
    ui::EdgeInsets inset = scrollView.contentInset();
    // Acts only when the inset differs, so repeated calls do not throw the user back to the top.
    // With the bar ending at 64, the inset becomes 64 and the offset -64, which puts the first
    // line of content just under the bar.
    if (inset.top != top) {
        inset.top = top;
        scrollView.setContentInset(inset);
        scrollView.setContentOffset({ scrollView.contentOffset().x, -top });
    }
}

void showAlert(const std::string& title, const std::string& message) {
    ui::AlertView::make(title, message, {}, std::string("确定"))->show();
}

std::string withoutBlanks(const std::string& text) {
    std::string out = text;
    // Removes only the plain space: "a b c" becomes "abc", while tabs and full-width blanks stay.
    out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
    return out;
}

size_t characterCount(const std::string& text) {
    // Bytes of the form 10xxxxxx continue a character in UTF-8, so counting the others counts
    // characters: "密码" has 6 bytes and gives 2.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace account
