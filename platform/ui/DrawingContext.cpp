/*
 * Records drawing calls as a list of commands instead of painting them, and can print that list as
 * text. The drawing methods append to m_commands, and the transform methods go through concat,
 * which also keeps the running m_transform up to date. save and restore push and pop that
 * transform alongside their commands, so the tracked matrix stays in step with the list.
 * description() passes each command to describe, where std::visit picks the matching Describer
 * overload.
 */
#include "platform/ui/DrawingContext.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"

namespace ui {

namespace {

// Whole numbers print without a decimal point, others with four significant digits: 12.0 gives 12,
// 0.333333 gives 0.3333 and 1234.56 gives 1235. Infinity, NaN and whole values from 1e15 up take
// the second form, which keeps the text short.
std::string num(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        return fnd::stringFormat("%.0f", v);
    }
    return fnd::stringFormat("%.4g", v);
}

const char* ruleName(FillRule rule) {
    return rule == FillRule::EvenOdd ? "evenodd" : "nonzero";
}

// Each stop brings its own leading space, so callers append the result straight after the last
// number; an empty list adds nothing.
std::string stopsText(const std::vector<GradientStop>& stops) {
    std::string out;
    for (const auto& s : stops) {
        out += " " + num(s.location) + ":" + s.color.description();
    }
    return out;
}

// std::visit needs a call operator for each alternative of the command variant, so a new command
// type needs an overload here before describe compiles.
struct Describer {
    std::string operator()(const draw::SaveState&) const { return "save"; }
    std::string operator()(const draw::RestoreState&) const { return "restore"; }
    // Prints the single step that was passed to concat, not the accumulated matrix.
    std::string operator()(const draw::ConcatTransform& c) const {
        const auto& t = c.transform;
        return "concat " + num(t.a) + " " + num(t.b) + " " + num(t.c) + " " + num(t.d) + " " + num(t.tx) + " " +
               num(t.ty);
    }
    std::string operator()(const draw::SetFillColor& c) const { return "fillColor " + c.color.description(); }
    std::string operator()(const draw::SetStrokeColor& c) const { return "strokeColor " + c.color.description(); }
    std::string operator()(const draw::SetLineWidth& c) const { return "lineWidth " + num(c.width); }
    std::string operator()(const draw::SetLineCap& c) const {
        // The last branch takes whatever is neither butt nor round, so a cap style added later
        // would print as square until it is named here; the joins below work the same way.
        return std::string("lineCap ") + (c.cap == LineCap::Butt    ? "butt"
                                          : c.cap == LineCap::Round ? "round"
                                                                    : "square");
    }
    std::string operator()(const draw::SetLineJoin& c) const {
        return std::string("lineJoin ") + (c.join == LineJoin::Miter   ? "miter"
                                           : c.join == LineJoin::Round ? "round"
                                                                       : "bevel");
    }
    std::string operator()(const draw::SetLineDash& c) const {
        std::string out = "lineDash " + num(c.phase);
        for (double l : c.lengths) {
            out += " " + num(l);
        }
        return out;
    }
    std::string operator()(const draw::SetAlpha& c) const { return "alpha " + num(c.alpha); }
    std::string operator()(const draw::SetBlendMode& c) const {
        // Each mode other than Copy prints as normal.
        return std::string("blend ") + (c.mode == BlendMode::Copy ? "copy" : "normal");
    }
    std::string operator()(const draw::SetShadow& c) const {
        // Without a colour the offset and blur are left out, so such commands read alike whatever
        // those values are.
        if (!c.color) {
            return "shadow none";
        }
        return "shadow " + toString(c.offset) + " blur " + num(c.blur) + " " + c.color->description();
    }
    std::string operator()(const draw::ClipToPath& c) const {
        return "clip " + c.path.description() + " " + ruleName(c.rule);
    }
    std::string operator()(const draw::FillPath& c) const {
        return "fill " + c.path.description() + " " + ruleName(c.rule);
    }
    std::string operator()(const draw::StrokePath& c) const { return "stroke " + c.path.description(); }
    std::string operator()(const draw::ClearRect& c) const { return "clear " + toString(c.rect); }
    std::string operator()(const draw::DrawImage& c) const {
        // Tells an image without a source name from a missing one. drawImage drops null images, so
        // (none) appears only for a command built some other way.
        std::string name = c.image ? (c.image->sourceName().empty() ? "(image)" : c.image->sourceName()) : "(none)";
        std::string out = "image " + name + " in " + toString(c.rect);
        if (c.tint) {
            out += " tint " + c.tint->description();
        }
        return out;
    }
    std::string operator()(const draw::DrawText& c) const {
        // Line break mode, alignment and text attributes are not printed, so commands that differ
        // only in these give the same text.
        return "text \"" + c.text.string() + "\" in " + toString(c.rect) + " lines " + std::to_string(c.maxLines);
    }
    std::string operator()(const draw::FillLinearGradient& c) const {
        // The two extend flags are not printed, here or for the radial gradient.
        return "linearGradient " + toString(c.start) + " " + toString(c.end) + stopsText(c.stops);
    }
    std::string operator()(const draw::FillRadialGradient& c) const {
        return "radialGradient " + toString(c.startCentre) + " r" + num(c.startRadius) + " " + toString(c.endCentre) +
               " r" + num(c.endRadius) + stopsText(c.stops);
    }
};

} // namespace

std::string describe(const DrawCommand& command) {
    return std::visit(Describer {}, command);
}

void DrawingContext::save() {
    // Only the transform is stacked here. Colours, line settings and clips are not tracked by the
    // context; they exist just as commands in the list.
    m_saved.push_back(m_transform);
    m_commands.emplace_back(draw::SaveState {});
}

void DrawingContext::restore() {
    // Returning before the append also keeps the list from holding more restores than saves: save,
    // restore, restore records a single restore. The reverse is not checked, so a save may stay
    // open at the end.
    if (m_saved.empty()) {
        return; // unbalanced: ignored
    }
    m_transform = m_saved.back();
    m_saved.pop_back();
    m_commands.emplace_back(draw::RestoreState {});
}

// Has no command of its own: translate(10, 20) is listed as concat 1 0 0 1 10 20. Scale and rotate
// go the same way.
void DrawingContext::translate(double dx, double dy) {
    concat(AffineTransform::translation(dx, dy));
}

void DrawingContext::scale(double sx, double sy) {
    concat(AffineTransform::scale(sx, sy));
}

void DrawingContext::rotate(double radians) {
    concat(AffineTransform::rotation(radians));
}

void DrawingContext::concat(const AffineTransform& t) {
    // The order of the two operands matters, since swapping them generally gives a different
    // matrix. The command stores t alone, so its effect depends on the transforms recorded before
    // it.
    m_transform = t.concat(m_transform);
    m_commands.emplace_back(draw::ConcatTransform { t });
}

// This and the other setters do not compare with an earlier value; setting the same colour twice
// records two commands.
void DrawingContext::setFillColor(const Color& color) {
    m_commands.emplace_back(draw::SetFillColor { color });
}

void DrawingContext::setStrokeColor(const Color& color) {
    m_commands.emplace_back(draw::SetStrokeColor { color });
}

void DrawingContext::setLineWidth(double width) {
    m_commands.emplace_back(draw::SetLineWidth { width });
}

void DrawingContext::setLineCap(LineCap cap) {
    m_commands.emplace_back(draw::SetLineCap { cap });
}

void DrawingContext::setLineJoin(LineJoin join) {
    m_commands.emplace_back(draw::SetLineJoin { join });
}

void DrawingContext::setLineDash(double phase, std::vector<double> lengths) {
    // The list is taken by value and moved in, so later changes to the caller's vector do not
    // reach the recorded command.
    m_commands.emplace_back(draw::SetLineDash { phase, std::move(lengths) });
}

void DrawingContext::setAlpha(double alpha) {
    m_commands.emplace_back(draw::SetAlpha { alpha });
}

void DrawingContext::setBlendMode(BlendMode mode) {
    m_commands.emplace_back(draw::SetBlendMode { mode });
}

void DrawingContext::setShadow(Size offset, double blur, std::optional<Color> color) {
    m_commands.emplace_back(draw::SetShadow { offset, blur, std::move(color) });
}

void DrawingContext::clip(const Path& path, FillRule rule) {
    m_commands.emplace_back(draw::ClipToPath { path, rule });
}

void DrawingContext::fill(const Path& path, FillRule rule) {
    m_commands.emplace_back(draw::FillPath { path, rule });
}

void DrawingContext::stroke(const Path& path) {
    m_commands.emplace_back(draw::StrokePath { path });
}

void DrawingContext::clearRect(const Rect& r) {
    m_commands.emplace_back(draw::ClearRect { r });
}

void DrawingContext::drawImage(std::shared_ptr<const Image> image, const Rect& rect, std::optional<Color> tint) {
    if (!image) {
        return;
    }
    // The command takes over a share in the image, which keeps it alive for as long as the command
    // exists.
    m_commands.emplace_back(draw::DrawImage { std::move(image), rect, std::move(tint) });
}

void DrawingContext::drawText(AttributedString text, const Rect& rect, int maxLines, LineBreakMode lineBreak,
                              TextAlignment alignment) {
    // Empty text leaves no command at all, even if it carries attributes; text of spaces alone is
    // still recorded.
    if (text.string().empty()) {
        return;
    }
    m_commands.emplace_back(draw::DrawText { std::move(text), rect, maxLines, lineBreak, alignment });
}

void DrawingContext::drawLinearGradient(std::vector<GradientStop> stops, Point start, Point end, bool extendBefore,
                                        bool extendAfter) {
    // Unlike empty text or a null image, an empty stop list is still recorded.
    m_commands.emplace_back(draw::FillLinearGradient { std::move(stops), start, end, extendBefore, extendAfter });
}

void DrawingContext::drawRadialGradient(std::vector<GradientStop> stops, Point startCentre, double startRadius,
                                        Point endCentre, double endRadius, bool extendBefore, bool extendAfter) {
    m_commands.emplace_back(draw::FillRadialGradient { std::move(stops), startCentre, startRadius, endCentre, endRadius,
                                                       extendBefore, extendAfter });
}

std::string DrawingContext::description() const {
    std::string out;
    // Lines follow call order and each ends with a newline, the last one too: save(),
    // setLineWidth(0.5), restore() gives save, lineWidth 0.5 and restore on three lines. An empty
    // list gives an empty string.
    for (const auto& c : m_commands) {
        out += describe(c);
        out += "\n";
    }
    return out;
}

} // namespace ui
