/*
 * Draws the switch from m_on and the two optional tints, and flips m_on when a touch ends on or
 * near it. Changes ask for a redraw, and only the touch path sends ValueChanged.
 */
#include "platform/ui/Switch.h"

#include "platform/ui/Touch.h"

namespace ui {

std::shared_ptr<Switch> Switch::make(Point origin) {
    return std::make_shared<Switch>(origin);
}

Switch::Switch(Point origin) : Control(Rect { origin, kSize }) {}

void Switch::setOn(bool on, bool) {
    if (m_on != on) {
        m_on = on;
        setNeedsDisplay();
    }
}

void Switch::setOnTintColor(std::optional<Color> color) {
    m_onTint = std::move(color);
    setNeedsDisplay();
}

void Switch::setThumbTintColor(std::optional<Color> color) {
    m_thumbTint = std::move(color);
    setNeedsDisplay();
}

void Switch::endTracking(const Touch& touch, const Event&) {
    // A finger may drift up to 70 points past any edge and still toggle on release.
    if (!bounds().insetBy(-70, -70).contains(touch.locationIn(this))) {
        return;
    }
    m_on = !m_on;
    setNeedsDisplay();
    sendActionsForControlEvents(kControlEventValueChanged);
}

void Switch::draw(DrawingContext& context) {
    Rect b = bounds();
    Rect track { b.x(), b.y(), kSize.width, kSize.height };
    double radius = kSize.height / 2;
    Color on = m_onTint.value_or(Color::rgb(0.30, 0.85, 0.39));
    if (m_on) {
        context.setFillColor(on);
        context.fill(Path::roundedRect(track, radius));
    } else {
        context.setStrokeColor(Color::white(0.9));
        context.setLineWidth(1.5);
        // Inset by half the 1.5 point line so the outline stays within the track; the radius
        // shrinks with it, from 15.5 to 14.75.
        context.stroke(Path::roundedRect(track.insetBy(0.75, 0.75), radius - 0.75));
    }
    double d = kSize.height - 4;
    // The thumb is 31 - 4 = 27 wide with a 2 point margin: in bounds starting at 0, x is 2 when
    // off and 51 - 2 - 27 = 22 when on.
    double x = m_on ? track.maxX() - 2 - d : track.x() + 2;
    context.save();
    context.setShadow({ 0, 2 }, 3, Color::black().withAlpha(0.25));
    context.setFillColor(m_thumbTint.value_or(Color::whiteColor()));
    context.fillEllipse({ x, track.y() + 2, d, d });
    context.restore();
    if (!isEnabled()) {
        context.setFillColor(Color::white(1, 0.5));
        context.fill(Path::roundedRect(track, radius));
    }
}

} // namespace ui
