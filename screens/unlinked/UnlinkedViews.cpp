#include "screens/unlinked/UnlinkedViews.h"

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace unlinked {

std::shared_ptr<ui::Label> makeLabel(ui::Rect frame, const std::string& text, double fontSize, const ui::Color& color,
                                     ui::TextAlignment alignment) {
    auto label = ui::Label::make(frame);
    label->setText(text);
    label->setFont(ui::Font::systemFont(fontSize));
    label->setTextColor(color);
    label->setTextAlignment(alignment);
    return label;
}

std::shared_ptr<ui::Button> makeRecordsButton() {
    auto button = ui::Button::make(ui::ButtonType::Custom, { 0, 0, 15, 18 });
    button->setImage(ui::Image::named("give_detail_icon"), ui::kControlStateNormal);
    button->setAccessibilityLabel("记录");
    return button;
}

std::shared_ptr<ui::Button> makeBackButton(ui::Rect frame) {
    auto button = ui::Button::make(ui::ButtonType::Custom, frame);
    button->setBackgroundImage(ui::Image::named("fanhui"), ui::kControlStateNormal);
    button->setAccessibilityLabel("返回");
    return button;
}

void popScreen(ui::ViewController& controller) {
    if (ui::NavigationController* stack = controller.navigationController()) {
        stack->popViewController(true);
    }
}

void insetBelowBars(ui::ScrollView& scrollView, ui::ViewController& controller) {
    double top = controller.topBarsLength();
    ui::EdgeInsets inset = scrollView.contentInset();
    if (inset.top != top) {
        inset.top = top;
        scrollView.setContentInset(inset);
        scrollView.setContentOffset({ 0, -top });
    }
}

} // namespace unlinked
