#pragma once

#include <variant>
#include <vector>

#include "platform/ui/DrawingContext.h"
#include "platform/ui/View.h"

namespace widgettest {

// One filled shape as it lands in the view's bounds: the fill colour in force and the
// bounds of the path after the transforms in force.
struct Fill {
    ui::Color color;
    ui::Rect bounds;
    ui::Path path; // in the view's coordinates
    std::optional<ui::Color> shadow;
};

// Replays what the view draws now and lists its fills (images count as fills of their
// rectangle with no colour).
inline std::vector<Fill> drawnFills(ui::View& view) {
    ui::DrawingContext context(view.bounds());
    view.draw(context);
    struct State {
        ui::AffineTransform transform;
        ui::Color color;
        std::optional<ui::Color> shadow;
    };
    std::vector<State> stack { State {} };
    std::vector<Fill> fills;
    for (const ui::DrawCommand& command : context.commands()) {
        State& state = stack.back();
        if (std::holds_alternative<ui::draw::SaveState>(command)) {
            stack.push_back(state);
        } else if (std::holds_alternative<ui::draw::RestoreState>(command)) {
            stack.pop_back();
        } else if (auto* concat = std::get_if<ui::draw::ConcatTransform>(&command)) {
            state.transform = concat->transform.concat(state.transform);
        } else if (auto* color = std::get_if<ui::draw::SetFillColor>(&command)) {
            state.color = color->color;
        } else if (auto* shadow = std::get_if<ui::draw::SetShadow>(&command)) {
            state.shadow = shadow->color;
        } else if (auto* fill = std::get_if<ui::draw::FillPath>(&command)) {
            ui::Path path = fill->path.transformed(state.transform);
            fills.push_back({ state.color, path.bounds(), path, state.shadow });
        } else if (auto* image = std::get_if<ui::draw::DrawImage>(&command)) {
            fills.push_back({ ui::Color::clear(), state.transform.apply(image->rect), {}, state.shadow });
        }
    }
    return fills;
}

} // namespace widgettest
