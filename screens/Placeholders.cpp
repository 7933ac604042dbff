/*
 * Shows a white page with its title in grey in the middle. The constructor stores the title in the
 * controller and viewDidLoad() copies it into the label, so a title set after loading does not
 * reach that label.
 */
#include "screens/Placeholders.h"

#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "ui/widgets/Palette.h"

namespace {

std::shared_ptr<ui::Label> centredTitle(ui::View& view, const std::string& title) {
    ui::Rect bounds = view.bounds();
    // The label is 40 high and starts 20 above the middle: in a view 568 high it spans 264 to 304.
    // The flexible margins keep it centred when the view is resized.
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

std::shared_ptr<PlaceholderViewController> PlaceholderViewController::make(std::string title) {
    return std::make_shared<PlaceholderViewController>(std::move(title));
}

PlaceholderViewController::PlaceholderViewController(std::string title) {
    setTitle(std::move(title));
}

void PlaceholderViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::whiteColor());
    centredTitle(*view(), title());
}
