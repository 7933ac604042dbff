/*
 * Builds the labels, buttons and notes block that several screens place, and holds two helpers
 * that work on a controller: one leaves its screen, the other moves scroll content clear of its
 * bars. The label and button makers return views that have no parent yet, whereas the notes block
 * attaches itself to the host and reports where it ends. Nothing is kept between calls.
 */
#include "screens/unlinked/UnlinkedViews.h"

#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "ui/widgets/Palette.h"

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
    // The button has a picture and no title, so this label is the text a screen reader can speak.
    button->setAccessibilityLabel("记录");
    return button;
}

std::shared_ptr<ui::Button> makeBackButton(ui::Rect frame) {
    auto button = ui::Button::make(ui::ButtonType::Custom, frame);
    button->setBackgroundImage(ui::Image::named("fanhui"), ui::kControlStateNormal);
    button->setAccessibilityLabel("返回");
    return button;
}

// The layout runs from the top down, since the help text starts where the wrapped rule text ends.
// In height class 568, y is 410 and the font size 11; a rule text 40 high and a help text 14 high
// put the help at 95 and its end at 109, so the area is 124 high and the result is 534.
double addNotesArea(ui::View& host, const std::string& rule) {
    constexpr double kFootMargin = 15;
    double w = screenWidth();
    int h = heightClass();
    double y = h == 480 ? 400 : h == 568 ? 410 : h == 667 ? 500 : 540;
    double fontSize = h == 480 ? 10 : h == 568 ? 11 : h == 667 ? 12 : 13;
    // The height starts at 0 because it is known only after both texts are measured; the setFrame
    // at the end supplies it.
    auto area = ui::View::make({ 0, y, w, 0 });
    host.addSubview(area);

    auto line = ui::ImageView::make(ui::Rect { 0, 0, w, 1 });
    line->setImage(ui::Image::named("line"));
    area->addSubview(line);
    auto title = ui::Button::make(ui::ButtonType::Custom, { (w - 100) / 2, 0, 100, 30 });
    title->setTitle("温馨提示", ui::kControlStateNormal);
    title->setTitleColor(colorFromHexString("#323232"), ui::kControlStateNormal);
    title->titleLabel().setFont(ui::Font::systemFont(fontSize + 2));
    title->setBackgroundColor(colorFromHexString("#D1EAF9"));
    area->addSubview(title);

    auto ruleLabel = makeLabel({ 15, 40, w - 30, 0 }, rule, fontSize, colorFromHexString("#B4B4B4"));
    // Zero lifts the line limit, and it must be set before sizeThatFits so that the measured
    // height covers the wrapped text.
    ruleLabel->setNumberOfLines(0);
    double ruleHeight = ruleLabel->sizeThatFits({ w - 30, 1000 }).height;
    ruleLabel->setFrame({ 15, 40, w - 30, ruleHeight });
    area->addSubview(ruleLabel);
    auto help = makeLabel({ 0, 40 + ruleHeight + 15, w, 0 }, "如有疑惑，可直接咨询客服（关于沐栖）", fontSize,
                          colorFromHexString("#B4B4B4"), ui::TextAlignment::Center);
    help->setNumberOfLines(0);
    help->setFrame({ 0, 40 + ruleHeight + 15, w, help->sizeThatFits({ w, 1000 }).height });
    area->addSubview(help);
    area->setFrame({ 0, y, w, help->frame().maxY() + kFootMargin });
    return area->frame().maxY();
}

void popScreen(ui::ViewController& controller) {
    // A controller outside a navigation stack gives null here, and the call then does nothing.
    if (ui::NavigationController* stack = controller.navigationController()) {
        stack->popViewController(true);
    }
}

void insetBelowBars(ui::ScrollView& scrollView, ui::ViewController& controller) {
    double top = controller.topBarsLength();
    ui::EdgeInsets inset = scrollView.contentInset();
    // Acts only when the bars' length changed, so repeated calls leave the user's scroll position
    // alone. With bars of 64 and an inset of 0, the inset becomes 64 and the offset -64, which
    // puts the content's top edge just below the bars.
    if (inset.top != top) {
        inset.top = top;
        scrollView.setContentInset(inset);
        scrollView.setContentOffset({ 0, -top });
    }
}

} // namespace unlinked
