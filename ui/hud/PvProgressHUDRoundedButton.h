#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Button.h"

// The progress HUD's pill-shaped button: a 1-point border in its title colour and a
// faint fill of that colour while pressed. It takes no room until it has an action.
class PvProgressHUDRoundedButton : public ui::Button {
public:
    explicit PvProgressHUDRoundedButton(ui::ButtonType type = ui::ButtonType::Custom, ui::Rect frame = {});

    // The platform's setter; then the border takes the colour, whatever the state.
    void setTitleColor(std::optional<ui::Color> color, ui::ControlState state);
    void setHighlighted(bool highlighted) override;

    void layoutSubviews() override;
    ui::Size intrinsicContentSize() const override;
    std::string typeName() const override { return "PvProgressHUDRoundedButton"; }
};
