/*
 * Creates shape layers and writes their path, fill and stroke settings as text for a description.
 */
#include "platform/ui/ShapeLayer.h"

#include "platform/foundation/Log.h"

namespace ui {

std::shared_ptr<ShapeLayer> ShapeLayer::make() {
    return std::make_shared<ShapeLayer>();
}

std::string ShapeLayer::description() const {
    std::string out = Layer::description();
    const auto& m = m_model;
    if (!m.path) {
        return out + " shape(no path)";
    }
    out += " shape(" + m.path->description() + ") fill " + m.fillColor.description() +
           (m.fillRule == FillRule::EvenOdd ? " evenodd" : "");
    if (!m.strokeColor.isClear()) {
        out += " stroke " + m.strokeColor.description() + fnd::stringFormat(" width %g", m.lineWidth);
    }
    // A range of 0 to 1 covers the whole path and is left out; 0.25 to 1 adds "stroke range
    // 0.25...1".
    if (m.strokeStart != 0 || m.strokeEnd != 1) {
        out += fnd::stringFormat(" stroke range %g...%g", m.strokeStart, m.strokeEnd);
    }
    return out;
}

} // namespace ui
