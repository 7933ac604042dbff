#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Control.h"

namespace ui {

// An on/off switch, 51 by 31 points. A tap toggles it and sends ValueChanged.
class Switch : public Control {
public:
    static std::shared_ptr<Switch> make(Point origin = {});
    explicit Switch(Point origin = {});

    bool isOn() const { return m_on; }
    // Changes the value without sending ValueChanged (as the platform does).
    void setOn(bool on, bool animated = false);

    std::optional<Color> onTintColor() const { return m_onTint; }
    void setOnTintColor(std::optional<Color> color);
    std::optional<Color> thumbTintColor() const { return m_thumbTint; }
    void setThumbTintColor(std::optional<Color> color);

    static constexpr Size kSize { 51, 31 };

    Size intrinsicContentSize() const override { return kSize; }
    Size sizeThatFits(Size) const override { return kSize; }
    void endTracking(const Touch& touch, const Event& event) override;
    void draw(DrawingContext& context) override;
    std::string visibleText() const override { return m_on ? "on" : "off"; }

private:
    bool m_on { false };
    std::optional<Color> m_onTint;
    std::optional<Color> m_thumbTint;
};

} // namespace ui
