#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Color.h"

// What a tapped item's handler receives: the item's index among the popup's items.
using PwPopupItemHandler = std::function<void(int64_t index)>;

// One button of an alert or a sheet, made empty and filled in field by field.
class PwPopupItem {
public:
    static std::shared_ptr<PwPopupItem> make() { return std::make_shared<PwPopupItem>(); }

    bool highlight() const { return m_highlight; }
    void setHighlight(bool highlight) { m_highlight = highlight; }
    bool disabled() const { return m_disabled; }
    void setDisabled(bool disabled) { m_disabled = disabled; }
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    // Carried with the item; no popup reads it.
    const std::optional<ui::Color>& color() const { return m_color; }
    void setColor(std::optional<ui::Color> color) { m_color = std::move(color); }
    const PwPopupItemHandler& handler() const { return m_handler; }
    void setHandler(PwPopupItemHandler handler) { m_handler = std::move(handler); }

private:
    bool m_highlight { false }; // the title takes the popup's highlight colour
    bool m_disabled { false };  // the button does nothing
    std::string m_title;
    std::optional<ui::Color> m_color;
    PwPopupItemHandler m_handler;
};
