/*
 * Gives typed access to the shape settings of a layer. The values are kept in m_model, which comes
 * from Layer, so this class adds no fields of its own and its getters and setters work on that one
 * record.
 */
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Layer.h"

namespace ui {

// A layer that draws a path: filled with the fill colour under the fill rule, then
// stroked between strokeStart and strokeEnd (fractions of the path's length).
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make();

    // Refers to the value inside m_model, so a later setPath() changes what the reference shows.
    const std::optional<Path>& path() const { return m_model.path; }
    // An empty optional takes the path away, and description() then reports that there is none.
    void setPath(std::optional<Path> path) { m_model.path = std::move(path); }
    const Color& fillColor() const { return m_model.fillColor; }
    void setFillColor(const Color& color) { m_model.fillColor = color; }
    const Color& strokeColor() const { return m_model.strokeColor; }
    void setStrokeColor(const Color& color) { m_model.strokeColor = color; }
    double lineWidth() const { return m_model.lineWidth; }
    void setLineWidth(double width) { m_model.lineWidth = width; }
    FillRule fillRule() const { return m_model.fillRule; }
    void setFillRule(FillRule rule) { m_model.fillRule = rule; }
    LineCap lineCap() const { return m_model.lineCap; }
    void setLineCap(LineCap cap) { m_model.lineCap = cap; }
    LineJoin lineJoin() const { return m_model.lineJoin; }
    void setLineJoin(LineJoin join) { m_model.lineJoin = join; }
    double strokeStart() const { return m_model.strokeStart; }
    // A start of 0.25 with an end of 0.75 strokes the middle half of the path.
    void setStrokeStart(double fraction) { m_model.strokeStart = fraction; }
    double strokeEnd() const { return m_model.strokeEnd; }
    void setStrokeEnd(double fraction) { m_model.strokeEnd = fraction; }

    bool isShapeLayer() const override { return true; }
    std::string description() const override;
};

} // namespace ui
