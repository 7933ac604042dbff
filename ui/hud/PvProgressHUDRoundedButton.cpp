/*
 * Ties the button's outline, pressed fill and reported size to its current bounds, title colours
 * and registered actions.
 */
#include "ui/hud/PvProgressHUDRoundedButton.h"

#include <cmath>

PvProgressHUDRoundedButton::PvProgressHUDRoundedButton(ui::ButtonType type, ui::Rect frame) : ui::Button(type, frame) {
    layer().setBorderWidth(1);
}

void PvProgressHUDRoundedButton::layoutSubviews() {
    ui::Button::layoutSubviews();
    // Recomputed on each layout pass because it follows the height: 35 gives 18.
    layer().setCornerRadius(std::ceil(bounds().height() / 2));
}

ui::Size PvProgressHUDRoundedButton::intrinsicContentSize() const {
    // A zero size also makes the HUD's padding pass close the gap above the button.
    if (allControlEvents() == 0) {
        return { 0, 0 };
    }
    ui::Size size = ui::Button::intrinsicContentSize();
    size.width += 20;
    return size;
}

void PvProgressHUDRoundedButton::setTitleColor(std::optional<ui::Color> color, ui::ControlState state) {
    ui::Button::setTitleColor(color, state);
    // Recomputes the fill, which derives from the title colour just changed.
    setHighlighted(isHighlighted());
    if (color) {
        layer().setBorderColor(*color);
    }
}

void PvProgressHUDRoundedButton::setHighlighted(bool highlighted) {
    ui::Button::setHighlighted(highlighted);
    ui::Color selected = titleColorForState(ui::kControlStateSelected);
    setBackgroundColor(highlighted ? selected.withAlpha(0.1) : ui::Color::clear());
}
