#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Path.h"

namespace ui {

class Image;

// How painted pixels combine with what is already drawn (the platform's numbering).
// Normal paints over; Copy replaces what lies under the painted shape.
enum class BlendMode { Normal = 0, Copy = 17 };

struct GradientStop {
    double location { 0 }; // 0...1 along the gradient
    Color color;
    bool operator==(const GradientStop&) const = default;
};

// The commands a view's draw hook records. Each is a plain value; together, in order,
// they say everything a renderer needs to paint the view (Cairo replays them one to one:
// the state commands change the graphics state, the others paint with it).
namespace draw {
struct SaveState {
    bool operator==(const SaveState&) const = default;
};
struct RestoreState {
    bool operator==(const RestoreState&) const = default;
};
struct ConcatTransform {
    AffineTransform transform;
    bool operator==(const ConcatTransform&) const = default;
};
struct SetFillColor {
    Color color;
    bool operator==(const SetFillColor&) const = default;
};
struct SetStrokeColor {
    Color color;
    bool operator==(const SetStrokeColor&) const = default;
};
struct SetLineWidth {
    double width { 1 };
    bool operator==(const SetLineWidth&) const = default;
};
struct SetLineCap {
    LineCap cap { LineCap::Butt };
    bool operator==(const SetLineCap&) const = default;
};
struct SetLineJoin {
    LineJoin join { LineJoin::Miter };
    bool operator==(const SetLineJoin&) const = default;
};
struct SetLineDash {
    double phase { 0 };
    std::vector<double> lengths; // empty: solid
    bool operator==(const SetLineDash&) const = default;
};
struct SetAlpha {
    double alpha { 1 };
    bool operator==(const SetAlpha&) const = default;
};
struct SetBlendMode {
    BlendMode mode { BlendMode::Normal };
    bool operator==(const SetBlendMode&) const = default;
};
// A shadow under everything painted afterwards; no colour switches the shadow off.
struct SetShadow {
    Size offset;
    double blur { 0 };
    std::optional<Color> color;
    bool operator==(const SetShadow&) const = default;
};
struct ClipToPath {
    Path path;
    FillRule rule { FillRule::NonZero };
    bool operator==(const ClipToPath&) const = default;
};
struct FillPath {
    Path path;
    FillRule rule { FillRule::NonZero };
    bool operator==(const FillPath&) const = default;
};
struct StrokePath {
    Path path;
    bool operator==(const StrokePath&) const = default;
};
// Makes the rectangle fully transparent.
struct ClearRect {
    Rect rect;
    bool operator==(const ClearRect&) const = default;
};
// The image scaled into the rectangle (its cap insets kept when it is resizable). A
// tint colour paints the image's shape in that colour (template images).
struct DrawImage {
    std::shared_ptr<const Image> image;
    Rect rect;
    std::optional<Color> tint;
    bool operator==(const DrawImage&) const = default;
};
// Text laid out in the rectangle from its top-left corner; the attributes carry fonts
// and colours per range.
struct DrawText {
    AttributedString text;
    Rect rect;
    int maxLines { 0 }; // 0: no limit
    LineBreakMode lineBreak { LineBreakMode::WordWrap };
    TextAlignment alignment { TextAlignment::Natural };
    bool operator==(const DrawText&) const = default;
};
struct FillLinearGradient {
    std::vector<GradientStop> stops;
    Point start;
    Point end;
    bool extendBefore { false };
    bool extendAfter { false };
    bool operator==(const FillLinearGradient&) const = default;
};
struct FillRadialGradient {
    std::vector<GradientStop> stops;
    Point startCentre;
    double startRadius { 0 };
    Point endCentre;
    double endRadius { 0 };
    bool extendBefore { false };
    bool extendAfter { false };
    bool operator==(const FillRadialGradient&) const = default;
};
} // namespace draw

using DrawCommand =
    std::variant<draw::SaveState, draw::RestoreState, draw::ConcatTransform, draw::SetFillColor, draw::SetStrokeColor,
                 draw::SetLineWidth, draw::SetLineCap, draw::SetLineJoin, draw::SetLineDash, draw::SetAlpha,
                 draw::SetBlendMode, draw::SetShadow, draw::ClipToPath, draw::FillPath, draw::StrokePath,
                 draw::ClearRect, draw::DrawImage, draw::DrawText, draw::FillLinearGradient, draw::FillRadialGradient>;

// One line of text per command, e.g. "fill M 0 0; L 4 0; Z nonzero".
std::string describe(const DrawCommand& command);

// A recording 2-D drawing context: what a view draws is kept as a command list in the
// view's own coordinates. The context tracks the current transform and the save stack
// so that restore() without a matching save() is ignored instead of corrupting state.
class DrawingContext {
public:
    explicit DrawingContext(Rect bounds = {}) : m_bounds(bounds) {}

    // The area being drawn (the view's bounds).
    const Rect& bounds() const { return m_bounds; }

    void save();
    void restore();
    void translate(double dx, double dy);
    void scale(double sx, double sy);
    void rotate(double radians);
    void concat(const AffineTransform& t);
    const AffineTransform& currentTransform() const { return m_transform; }

    void setFillColor(const Color& color);
    void setStrokeColor(const Color& color);
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setLineDash(double phase, std::vector<double> lengths);
    void setAlpha(double alpha);
    // Saved and restored with the rest of the state.
    void setBlendMode(BlendMode mode);
    void setShadow(Size offset, double blur, std::optional<Color> color);

    void clip(const Path& path, FillRule rule = FillRule::NonZero);
    void fill(const Path& path, FillRule rule = FillRule::NonZero);
    void stroke(const Path& path);
    void fillRect(const Rect& r) { fill(Path::rect(r)); }
    void strokeRect(const Rect& r) { stroke(Path::rect(r)); }
    void fillEllipse(const Rect& r) { fill(Path::ellipse(r)); }
    void strokeEllipse(const Rect& r) { stroke(Path::ellipse(r)); }
    void clearRect(const Rect& r);

    void drawImage(std::shared_ptr<const Image> image, const Rect& rect, std::optional<Color> tint = std::nullopt);
    void drawText(AttributedString text, const Rect& rect, int maxLines = 0,
                  LineBreakMode lineBreak = LineBreakMode::WordWrap, TextAlignment alignment = TextAlignment::Natural);
    void drawLinearGradient(std::vector<GradientStop> stops, Point start, Point end, bool extendBefore = false,
                            bool extendAfter = false);
    void drawRadialGradient(std::vector<GradientStop> stops, Point startCentre, double startRadius, Point endCentre,
                            double endRadius, bool extendBefore = false, bool extendAfter = false);

    const std::vector<DrawCommand>& commands() const { return m_commands; }
    bool isEmpty() const { return m_commands.empty(); }
    // One described command per line.
    std::string description() const;

private:
    Rect m_bounds;
    std::vector<DrawCommand> m_commands;
    AffineTransform m_transform;
    std::vector<AffineTransform> m_saved;
};

} // namespace ui
