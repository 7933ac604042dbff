// The renderer: layer trees to pixels over Cairo, repainting only what changed.
//
// Design notes (see Renderer.h for the dirty-region scheme):
//  1. A frame is a flat list of nodes in painting order: a layer, its presentation
//     properties, the transform from its bounds to device pixels, its box of pixels and
//     the index past its subtree, so painting can skip a whole subtree whose pixels miss
//     the dirty region. Sublayers are listed in z order (zPosition, then sublayer order).
//  2. Painting one layer: its shadow, its background (rounded by the corner radius), its
//     contents image, its shape path or its view's recorded drawing, then (clipped to its
//     rounded bounds when it masks) its sublayers, then its border, inside its bounds.
//     A layer with opacity below 1 or a mask is painted into a group first and composited.
//  3. A view's drawing is not clipped to its bounds (an image view may overflow them, as
//     on the phone), so a layer's box covers where its drawing reaches.
//  4. The keyboard is no view: while it is up it is painted as a panel of keys over the
//     windows below alert level. Nor is the status bar: it is painted over the windows
//     below its level (StatusBar.h), and what it shows is read once a second.

#include "platform/ui/Renderer.h"

#include "platform/foundation/FileManager.h"
#include "platform/ui/BackdropBlur.h"
#include "platform/ui/CairoImage.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageSource.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/KeyboardKeys.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/TextDrawing.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace ui {

namespace {

// The budget SurfaceCache::trim() holds to, in bytes of pixels: 96 * 1048576 = 100663296, or 24
// pictures of 1024 by 1024 at four bytes a pixel.
constexpr size_t kImageCacheBytes = 96u << 20;
// The most rectangles mergeRects() leaves. Each one is tested against the box of every node
// visited, so a long list costs time, while a short one repaints pixels that did not change.
constexpr int kMaxDirtyRects = 12;

// --- fingerprints ----------------------------------------------------------------------

struct Hasher {
    // The running state. Each add() mixes the value in and then mixes the whole again, so the
    // order of the adds counts: 1 then 2 gives another key than 2 then 1. render() compares the
    // final 64 bits and nothing else, so a new property that alters a layer's pixels must be added
    // to its key, or a change of it alone is not repainted.
    uint64_t h { 0x6a09e667f3bcc908ull };
    // The step of the splitmix64 generator: the multiplications and shifts spread a change in one
    // input bit over the whole word. The arithmetic is unsigned, so it wraps by definition.
    static uint64_t mix(uint64_t x) {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }
    void add(uint64_t v) { h = mix(h ^ mix(v)); }
    // Minus zero equals zero but has other bits, so both are hashed as 0.0; otherwise a coordinate
    // going from 0 to -0 would look like a change. Other values count by their exact bits, with no
    // tolerance.
    void add(double d) { add(std::bit_cast<uint64_t>(d == 0 ? 0.0 : d)); }
    // A pointer counts by its address, not by what it points at. The key is good only while the
    // object lives, since a freed address can be given to another object; Record holds references
    // for that reason.
    void add(const void* p) { add(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }
    void add(bool b) { add(uint64_t(b ? 1 : 2)); }
    void add(const Rect& r) { add(r.x()), add(r.y()), add(r.width()), add(r.height()); }
    void add(const AffineTransform& t) { add(t.a), add(t.b), add(t.c), add(t.d), add(t.tx), add(t.ty); }
    void add(const Color& c) {
        add(c.red), add(c.green), add(c.blue), add(c.alpha), add(static_cast<const void*>(c.pattern.get()));
    }
    void add(const Size& s) { add(s.width), add(s.height); }
    void add(const Path& p) {
        // The number of elements goes in first, so that the end of a path cannot be confused with
        // the values added after it. Every field of an element is added whatever its kind.
        add(uint64_t(p.elements().size()));
        for (const auto& e : p.elements()) {
            add(uint64_t(e.kind)), add(e.point.x), add(e.point.y), add(e.control1.x), add(e.control1.y);
            add(e.control2.x), add(e.control2.y), add(e.radius), add(e.startAngle), add(e.endAngle), add(e.clockwise);
        }
    }
};

// --- geometry --------------------------------------------------------------------------

cairo_matrix_t toCairo(const AffineTransform& t) {
    // Both types use the same layout: x' = a*x + c*y + tx and y' = b*x + d*y + ty, so the six
    // numbers go over in order.
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

// From a layer's bounds coordinates to its superlayer's.
AffineTransform toSuperlayer(const LayerProperties& p) {
    // The transform applies around the anchor point: the anchor is moved to the origin, the
    // transform applied, and the origin moved to the position. With bounds 0, 0, 100, 50, an
    // anchor of 0.5, 0.5, a position of 200, 100 and no transform, the corner 0, 0 goes to -50,
    // -25 and ends at 150, 75. In a.concat(b), a applies first.
    const Rect& b = p.bounds;
    return AffineTransform::translation(-(b.x() + p.anchorPoint.x * b.width()), -(b.y() + p.anchorPoint.y * b.height()))
        .concat(p.transform)
        .concat(AffineTransform::translation(p.position.x, p.position.y));
}

// The smallest rectangle of whole pixels holding r, grown by `pad` pixels.
Rect pixelBox(const Rect& r, double pad) {
    // An empty rectangle stays empty: grown by the pad it would become a box with pixels, and a
    // layer that paints nothing would make the screen dirty.
    if (r.isEmpty()) {
        return {};
    }
    // The pad is added before rounding outwards. From x 10.2 to 20.5 with a pad of 1, the edges
    // 9.2 and 21.5 become 9 and 22, a width of 13.
    double x0 = std::floor(r.minX() - pad), y0 = std::floor(r.minY() - pad);
    double x1 = std::ceil(r.maxX() + pad), y1 = std::ceil(r.maxY() + pad);
    return { x0, y0, x1 - x0, y1 - y0 };
}

// The square root of the factor by which the transform multiplies areas. A turn gives 1, a scale
// of 2 by 3 gives about 2.45, a mirror image counts as positive and a flattened transform gives 0.
// Blur radii, which have a single value for both directions, are scaled by it.
double deviceScaleOf(const AffineTransform& t) {
    return std::sqrt(std::fabs(t.a * t.d - t.b * t.c));
}

// Replaces the context's current path with this one. Cairo transforms each point as it is added,
// so the matrix must be set before the call; changing it afterwards moves only the pen of a
// stroke, not the path.
void addPath(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    for (const auto& e : path.elements()) {
        switch (e.kind) {
        case Path::Element::Kind::MoveTo:
            cairo_move_to(cr, e.point.x, e.point.y);
            break;
        case Path::Element::Kind::LineTo:
            cairo_line_to(cr, e.point.x, e.point.y);
            break;
        case Path::Element::Kind::QuadCurveTo: {
            double x0 = 0, y0 = 0;
            // A curve needs a starting point. Without a current one it starts at its control
            // point, which is also what cairo does for a cubic curve.
            if (cairo_has_current_point(cr)) {
                cairo_get_current_point(cr, &x0, &y0);
            } else {
                cairo_move_to(cr, e.control1.x, e.control1.y);
                x0 = e.control1.x, y0 = e.control1.y;
            }
            // Cairo has only cubic curves. The same curve results when each cubic control point
            // lies two thirds of the way from an end to the quadratic one: from 0, 0 by 30, 60 to
            // 60, 0 the controls are 20, 40 and 40, 40.
            cairo_curve_to(cr, x0 + 2.0 / 3.0 * (e.control1.x - x0), y0 + 2.0 / 3.0 * (e.control1.y - y0),
                           e.point.x + 2.0 / 3.0 * (e.control1.x - e.point.x),
                           e.point.y + 2.0 / 3.0 * (e.control1.y - e.point.y), e.point.x, e.point.y);
            break;
        }
        case Path::Element::Kind::CurveTo:
            if (!cairo_has_current_point(cr)) {
                cairo_move_to(cr, e.control1.x, e.control1.y);
            }
            cairo_curve_to(cr, e.control1.x, e.control1.y, e.control2.x, e.control2.y, e.point.x, e.point.y);
            break;
        case Path::Element::Kind::Arc:
            // cairo_arc runs towards growing angles, which is clockwise on a screen whose y axis
            // points down. Either call first draws a line from the current point, if there is one,
            // to the start of the arc.
            if (e.clockwise) {
                cairo_arc(cr, e.point.x, e.point.y, e.radius, e.startAngle, e.endAngle);
            } else {
                cairo_arc_negative(cr, e.point.x, e.point.y, e.radius, e.startAngle, e.endAngle);
            }
            break;
        case Path::Element::Kind::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

// The one outline used for the shadow without a path of its own, the rounded background, the blur
// and the clip of a masking layer, so their edges fall on the same pixels.
Path boundsShape(const LayerProperties& p) {
    if (p.cornerRadius > 0) {
        return Path::roundedRect(p.bounds, p.cornerRadius);
    }
    return Path::rect(p.bounds);
}

// Butt leaves the switch, so it shares the final return with any value outside the enum.
// cairoJoin() does the same with Miter.
cairo_line_cap_t cairoCap(LineCap cap) {
    switch (cap) {
    case LineCap::Round:
        return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square:
        return CAIRO_LINE_CAP_SQUARE;
    case LineCap::Butt:
        break;
    }
    return CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t cairoJoin(LineJoin join) {
    switch (join) {
    case LineJoin::Round:
        return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel:
        return CAIRO_LINE_JOIN_BEVEL;
    case LineJoin::Miter:
        break;
    }
    return CAIRO_LINE_JOIN_MITER;
}

cairo_fill_rule_t cairoRule(FillRule rule) {
    return rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

// --- blur ------------------------------------------------------------------------------

// Three box blurs in each direction approximate a Gaussian of deviation sigma (pixels).
void blurAlpha(cairo_surface_t* surface, double sigma) {
    // Less than half a pixel of blur leaves the mask as it was drawn. From here up the radius
    // below is at least 1.
    if (sigma < 0.5) {
        return;
    }
    // Cairo requires a flush before the pixels are touched directly and a mark_dirty after, or it
    // may work from stale data of its own.
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // The half width of each box. A sigma of 4 gives round(3.76) = 4, so a window of 9 pixels, and
    // three passes carry paint at most 12 pixels. The pad in paintPathShadow(), 14 for that sigma,
    // must stay at least as large, or the blur is cut off at the mask's edge.
    int radius = std::max(1, int(std::lround(sigma * 0.94)));
    // A copy of the row or column at work, since the pass writes over the pixels it still has to
    // subtract. Sized for the longer side, it serves both directions without another allocation.
    std::vector<unsigned char> line(size_t(std::max(w, h)));
    auto pass = [&](unsigned char* start, int count, int step) {
        // A running sum over the window [i - radius, i + radius], edges count as empty.
        for (int i = 0; i < count; ++i) {
            line[size_t(i)] = start[size_t(i) * size_t(step)];
        }
        int window = 2 * radius + 1;
        int sum = 0;
        // The sum for pixel 0: the half of its window that lies inside the line. The count is
        // checked too, as the radius may be larger than the line.
        for (int i = 0; i <= radius && i < count; ++i) {
            sum += line[size_t(i)];
        }
        for (int i = 0; i < count; ++i) {
            start[size_t(i) * size_t(step)] = static_cast<unsigned char>(sum / window);
            int add = i + radius + 1, drop = i - radius;
            if (add < count) {
                sum += line[size_t(add)];
            }
            if (drop >= 0) {
                sum -= line[size_t(drop)];
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) {
            pass(data + size_t(y) * size_t(stride), w, 1);
        }
        // Columns use the same pass with the stride as the step from one pixel to the next. One
        // byte a pixel is assumed, so the surface must be of the A8 format.
        for (int x = 0; x < w; ++x) {
            pass(data + x, h, stride);
        }
    }
    cairo_surface_mark_dirty(surface);
}

// Paints the shadow of a filled path: the path (user space of `toDevice`) moved by
// `offset` points, blurred by `blur` points, in `color`.
void paintPathShadow(cairo_t* cr, const Path& path, FillRule rule, const AffineTransform& toDevice, Size offset,
                     double blur, const Color& color) {
    if (color.alpha <= 0 || path.isEmpty()) {
        return;
    }
    double scale = deviceScaleOf(toDevice);
    // The deviation is half the blur, in pixels: a blur of 8 points at a scale of 2 gives a sigma
    // of 8 and a pad of 3 * 8 + 2 = 26 pixels.
    double sigma = blur * scale / 2;
    double pad = std::ceil(sigma * 3) + 2;
    // The offset is added before the transform, so the shadow's direction and distance turn and
    // scale with the layer. The mask's matrix below applies it at the same place in the chain,
    // which keeps the box and the paint together.
    Rect userBox = path.bounds().offsetBy(offset.width, offset.height);
    Rect box = pixelBox(toDevice.apply(userBox), pad);
    // Only what can reach the clip matters.
    double cx0, cy0, cx1, cy1;
    cairo_save(cr);
    // cairo_clip_extents answers in user space, so the matrix is put to identity to get device
    // pixels, the units of the box.
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr);
    // The clip is grown by the pad because a part of the path just outside it still blurs into it.
    // A long shadow thus costs only a mask near the region being repainted.
    box = box.intersection(Rect { cx0 - pad, cy0 - pad, cx1 - cx0 + 2 * pad, cy1 - cy0 + 2 * pad });
    // No mask is made when nothing is left or when it would take more than 16 million pixels, at
    // one byte each; the shadow is then left out.
    if (box.isEmpty() || box.width() * box.height() > 16e6) {
        return;
    }
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, int(box.width()), int(box.height()));
    cairo_t* mcr = cairo_create(mask);
    // From the path's user space to the mask's pixels: the offset in points, the way to device
    // pixels, then the box's corner moved to 0, 0.
    cairo_matrix_t m = toCairo(AffineTransform::translation(offset.width, offset.height)
                                   .concat(toDevice)
                                   .concat(AffineTransform::translation(-box.x(), -box.y())));
    cairo_set_matrix(mcr, &m);
    addPath(mcr, path);
    cairo_set_fill_rule(mcr, cairoRule(rule));
    cairo_fill(mcr);
    cairo_destroy(mcr);
    blurAlpha(mask, sigma);
    cairo_save(cr);
    // The mask is already in device pixels, so it is placed with the identity matrix. The colour's
    // alpha is multiplied by the mask's, and the caller's matrix comes back with the restore.
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_mask_surface(cr, mask, box.x(), box.y());
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

// --- the extent of a drawing -----------------------------------------------------------

// Where a drawing's paint can reach, in the view's coordinates. Fills of a whole area
// (gradients) reach the current clip, or the bounds when there is none.
Rect drawingExtent(const DrawingContext& drawing) {
    // The part of replay()'s state that decides how far paint reaches. The transform is the
    // drawing's own, so the results, the clip and the shadow's reach are in the view's
    // coordinates. A new command that moves, widens or clips paint needs a case in both functions.
    struct State {
        AffineTransform transform;
        double lineWidth { 1 };
        LineJoin join { LineJoin::Miter };
        double shadowReach { 0 };
        std::optional<Rect> clip;
    };
    State state;
    std::vector<State> saved;
    Rect extent;
    // The order matters: the growth for the pen is added in the units of the current transform and
    // scales with it, the shadow's reach is added after the transform, and the clip cuts last,
    // since it cuts shadows as well.
    auto reach = [&](Rect r, double grow) {
        r = state.transform.apply(r.insetBy(-grow, -grow));
        if (state.shadowReach > 0) {
            r = r.insetBy(-state.shadowReach, -state.shadowReach);
        }
        if (state.clip) {
            r = r.intersection(*state.clip);
        }
        extent = extent.unionWith(r);
    };
    for (const auto& command : drawing.commands()) {
        if (std::holds_alternative<draw::SaveState>(command)) {
            saved.push_back(state);
        } else if (std::holds_alternative<draw::RestoreState>(command)) {
            // A restore without a save is ignored, as in replay(); the two must agree on the state
            // at each command.
            if (!saved.empty()) {
                state = saved.back();
                saved.pop_back();
            }
        } else if (auto* c = std::get_if<draw::ConcatTransform>(&command)) {
            // The newest transform applies to points first, as cairo_transform() does in replay().
            state.transform = c->transform.concat(state.transform);
        } else if (auto* w = std::get_if<draw::SetLineWidth>(&command)) {
            state.lineWidth = w->width;
        } else if (auto* j = std::get_if<draw::SetLineJoin>(&command)) {
            state.join = j->join;
        } else if (auto* s = std::get_if<draw::SetShadow>(&command)) {
            // The shadow may go any way, so its distance counts on every side, with three times
            // the blur added: an offset of 3, 4 and a blur of 2 reach 5 + 6 = 11. A shadow without
            // a colour is none.
            state.shadowReach =
                s->color ? std::hypot(s->offset.width, s->offset.height) + 3 * std::max(0.0, s->blur) : 0;
        } else if (auto* clip = std::get_if<draw::ClipToPath>(&command)) {
            Rect r = state.transform.apply(clip->path.bounds());
            // A clip can only shrink until the state is restored. The box of the path stands for
            // its shape, so the extent may be larger than the paint.
            state.clip = state.clip ? state.clip->intersection(r) : r;
        } else if (auto* f = std::get_if<draw::FillPath>(&command)) {
            reach(f->path.bounds(), 1);
        } else if (auto* st = std::get_if<draw::StrokePath>(&command)) {
            double half = std::fabs(state.lineWidth) / 2;
            // Mitred corners can reach up to the miter limit (10) times the half width.
            reach(st->path.bounds(), (state.join == LineJoin::Miter ? 10 * half : half) + 1);
        } else if (auto* i = std::get_if<draw::DrawImage>(&command)) {
            reach(i->rect, 1);
        } else if (auto* t = std::get_if<draw::DrawText>(&command)) {
            // Glyphs may overhang their advance a little (italics, accents).
            reach(t->rect, 3);
        } else if (auto* r = std::get_if<draw::ClearRect>(&command)) {
            reach(r->rect, 1);
        } else if (std::holds_alternative<draw::FillLinearGradient>(command) ||
                   std::holds_alternative<draw::FillRadialGradient>(command)) {
            Rect area = state.clip ? *state.clip : state.transform.apply(drawing.bounds());
            extent = extent.unionWith(area.intersection(state.transform.apply(drawing.bounds())));
        }
    }
    return extent;
}

// --- frames ----------------------------------------------------------------------------

struct Node {
    // Not owned, and good for the frame being rendered: render() empties the list before it fills
    // it anew.
    const Layer* layer { nullptr };
    // A copy of the presentation values taken when the layer is listed, so that the key, the box
    // and the painting of one frame rest on the same values.
    LayerProperties props;
    std::shared_ptr<const DrawingContext> drawing;
    std::shared_ptr<Layer> mask;
    AffineTransform toDevice;
    Rect box;        // own pixels (clipped), empty when it paints nothing itself
    Rect subtreeBox; // pixels of it and its subtree
    // For a layer with two sublayers, the second with one of its own, the nodes 0, 1, 2, 3 have
    // the ends 4, 2, 4, 4. Going from i to nodes[i].end steps to the next sibling.
    size_t end { 0 };
    bool group { false }; // painted into a group (opacity below 1, or a mask)
};

struct Record {
    // What the last frame showed of one layer. When the key or the box differs from the new
    // node's, the old and the new box are repainted.
    uint64_t key { 0 };
    Rect box;
    // The number of the last frame that listed the layer. An older number than the current one
    // means the layer is gone, hidden or clipped away, and its old pixels must be repainted.
    uint32_t frame { 0 };
    std::shared_ptr<const DrawingContext> drawing; // kept so its address stays its own
    Rect drawingExtent;
    // Held, with the pattern, for the same reason as the drawing: the key has only their
    // addresses, which must not pass to a new image before the next comparison.
    std::shared_ptr<const Image> contents;
    std::shared_ptr<const Image> pattern;
};

// Decides whether the node gets a box of its own; sublayers are listed either way. Whatever
// Painter draws for a layer must count here, or it has no box and is not repainted. A pattern
// counts as a background even where the colour's alpha is 0.
bool paintsNothing(const LayerProperties& p, const DrawingContext* drawing, bool shape) {
    bool background = p.backgroundColor.alpha > 0 || p.backgroundColor.pattern;
    bool border = p.borderWidth > 0 && p.borderColor.alpha > 0;
    bool shadow = p.shadowOpacity > 0 && p.shadowColor.alpha > 0;
    bool drawn = drawing && !drawing->isEmpty();
    bool shaped = shape && p.path && (p.fillColor.alpha > 0 || p.strokeColor.alpha > 0);
    return !background && !border && !shadow && !drawn && !shaped && !p.contents && p.backdropBlurRadius <= 0;
}

} // namespace

// --- the image cache -------------------------------------------------------------------

class SurfaceCache {
public:
    ~SurfaceCache() {
        for (auto& [key, entry] : m_entries) {
            cairo_surface_destroy(entry.surface);
        }
    }

    // A surface of the image's pixels (the first frame of an animated image), or null.
    cairo_surface_t* surfaceFor(const Image& image) {
        // Surfaces are kept by bitmap, not by image, so images that share a bitmap share a
        // surface. The cache keeps ownership: a later call may drop the surface, so it is for use
        // at once and not for the caller to destroy.
        std::shared_ptr<const Bitmap> bitmap = image.bitmap();
        if (!bitmap && image.isAnimated() && !image.frames().empty()) {
            bitmap = image.frames().front()->bitmap();
        }
        if (!bitmap) {
            return nullptr;
        }
        ++m_clock;
        auto it = m_entries.find(bitmap.get());
        if (it != m_entries.end()) {
            // The address alone proves nothing, as a new bitmap may have been given that of a dead
            // one. Only if the weak owner still leads to this bitmap is the surface its own;
            // otherwise the stale entry is dropped and a new one made.
            if (it->second.owner.lock() == bitmap) {
                it->second.lastUse = m_clock;
                return it->second.surface;
            }
            drop(it);
        }
        cairo_surface_t* surface = makeCairoSurface(*bitmap);
        // A failure is not remembered, so the next request tries again.
        if (!surface) {
            return nullptr;
        }
        // Four bytes a pixel: 1000 by 500 pixels count as 2000000 bytes. Kept in the entry, so
        // that drop() takes off exactly what was added.
        size_t bytes = size_t(bitmap->width) * size_t(bitmap->height) * 4;
        m_entries.emplace(bitmap.get(), Entry { bitmap, surface, bytes, m_clock });
        m_bytes += bytes;
        trim();
        return surface;
    }

private:
    struct Entry {
        // Weak, so the cache keeps no bitmap alive; an expired owner marks an entry that can be
        // dropped first.
        std::weak_ptr<const Bitmap> owner;
        cairo_surface_t* surface;
        size_t bytes;
        uint64_t lastUse;
    };

    // The bytes and the surface are dealt with before the erase, which makes the iterator invalid.
    // The entries have no destructor for the surface, so they must leave the map through here or
    // through the cache's destructor.
    void drop(std::unordered_map<const Bitmap*, Entry>::iterator it) {
        m_bytes -= it->second.bytes;
        cairo_surface_destroy(it->second.surface);
        m_entries.erase(it);
    }

    // Drops the surfaces of dead bitmaps, then the least recently used over the budget;
    // the surface just made is never dropped here (it is in use).
    void trim() {
        if (m_bytes <= kImageCacheBytes) {
            return;
        }
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            // Taken before the drop, which invalidates only the iterator to the erased entry.
            auto next = std::next(it);
            if (it->second.owner.expired()) {
                drop(it);
            }
            it = next;
        }
        // One entry stays whatever its size, so a picture of 6000 by 5000 pixels, 120000000 bytes
        // and over the budget by itself, is still cached until another is added.
        while (m_bytes > kImageCacheBytes && m_entries.size() > 1) {
            auto oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            if (oldest->second.lastUse == m_clock) {
                break;
            }
            drop(oldest);
        }
    }

    std::unordered_map<const Bitmap*, Entry> m_entries;
    size_t m_bytes { 0 };
    uint64_t m_clock { 0 };
};

// --- painting --------------------------------------------------------------------------

namespace {

class Painter {
public:
    Painter(cairo_t* cr, SurfaceCache& images) : m_cr(cr), m_images(images) {}

    // Paints nodes[begin, end) where their pixels meet one of `dirty` (device pixels);
    // an empty list means everywhere.
    void paint(const std::vector<Node>& nodes, size_t begin, size_t end, const std::vector<Rect>& dirty) {
        // Only the address is kept, so the list must outlive the call. A nested call from
        // paintMask() replaces it, and paintMask() puts the outer one back.
        m_dirty = &dirty;
        for (size_t i = begin; i < end;) {
            i = paintNode(nodes, i);
        }
    }

    void replay(const DrawingContext& drawing, const AffineTransform& toDevice);

private:
    bool meetsDirty(const Rect& box) const {
        // The empty list that stands for everywhere still leaves out nodes with an empty box.
        if (m_dirty->empty()) {
            return !box.isEmpty();
        }
        return std::any_of(m_dirty->begin(), m_dirty->end(), [&](const Rect& d) { return d.intersects(box); });
    }

    void setMatrix(const AffineTransform& t) {
        cairo_matrix_t m = toCairo(t);
        cairo_set_matrix(m_cr, &m);
    }

    size_t paintNode(const std::vector<Node>& nodes, size_t index);
    // The shadow and the background, then the contents, the shape and the drawing.
    void paintBackdrop(const Node& node);
    void paintContent(const Node& node);
    void paintMask(const Node& node);
    void paintShape(const LayerProperties& p);

    cairo_t* m_cr;
    SurfaceCache& m_images;
    const std::vector<Rect>* m_dirty { nullptr };
    std::vector<OpenGroup> m_groups; // the groups being painted into, outermost first
};

} // namespace

namespace {

// Where a drawing reaches (its extent), from a cache the caller keeps.
using ExtentOf = std::function<Rect(const DrawingContext&)>;

// Lists a layer and its sublayers into nodes, in painting order (design note 1), with
// each node's fingerprint in `keys`. `clip` is the box of device pixels the ancestors
// let through; `context` the fingerprint of what the ancestors do to their descendants.
void listLayer(const Layer& layer, const LayerProperties& props, const AffineTransform& parentToDevice,
               const Rect& clip, uint64_t context, const Layer* previous, const ExtentOf& extentOf,
               std::vector<Node>& nodes, std::vector<uint64_t>& keys) {
    // Nothing is listed for the layer or its subtree, and render() then finds their records out of
    // date and repaints their last boxes. An opacity of 0.002 is about half of one step in 255,
    // too little to show.
    if (props.hidden || props.opacity < 0.002) {
        return;
    }
    // The place is taken before the sublayers are listed, so that a parent comes before its
    // descendants. It is kept as an index, since the recursion adds to both vectors and may move
    // their elements. Nodes and keys grow together and share indices.
    const size_t index = nodes.size();
    nodes.emplace_back();
    keys.push_back(0);
    Node node;
    node.layer = &layer;
    node.props = props;
    node.toDevice = toSuperlayer(props).concat(parentToDevice);
    if (const View* view = layer.view()) {
        node.drawing = view->drawing();
    }
    node.mask = layer.mask();
    // From 0.998 up the layer is within about half a step in 255 of opaque, so the cost of a group
    // is saved.
    node.group = props.opacity < 0.998 || node.mask;
    const bool shape = layer.isShapeLayer();

    Hasher h;
    h.add(context);
    // The sibling painted just before stands for the place in the z order. When A, B, C becomes A,
    // C, B, the layers B and C get new predecessors and are repainted, while A keeps its key.
    h.add(static_cast<const void*>(previous));
    h.add(node.toDevice);
    h.add(props.bounds);
    h.add(props.opacity);
    h.add(props.backgroundColor);
    h.add(props.cornerRadius);
    h.add(props.borderWidth);
    h.add(props.borderColor);
    h.add(props.masksToBounds);
    h.add(props.backdropBlurRadius);
    h.add(props.shadowOpacity);
    // The details of a shadow count only while it shows, so changing the colour or the offset of
    // an invisible one causes no repaint.
    if (props.shadowOpacity > 0) {
        h.add(props.shadowColor);
        h.add(props.shadowOffset);
        h.add(props.shadowRadius);
        if (props.shadowPath) {
            h.add(*props.shadowPath);
        }
    }
    // Both count by identity: another image or another recording gives another key without any
    // pixels or commands being compared.
    h.add(static_cast<const void*>(props.contents.get()));
    h.add(static_cast<const void*>(node.drawing.get()));
    if (shape) {
        if (props.path) {
            h.add(*props.path);
        }
        h.add(props.fillColor), h.add(props.strokeColor), h.add(props.lineWidth);
        h.add(uint64_t(props.fillRule)), h.add(uint64_t(props.lineCap)), h.add(uint64_t(props.lineJoin));
        h.add(props.strokeStart), h.add(props.strokeEnd);
    }
    // A mask counts with what it shows of itself and how many sublayers it has.
    uint64_t maskKey = 0;
    if (node.mask) {
        Hasher m;
        LayerProperties mp = node.mask->presentation();
        m.add(toSuperlayer(mp)), m.add(mp.bounds), m.add(mp.opacity), m.add(mp.backgroundColor);
        m.add(mp.cornerRadius), m.add(static_cast<const void*>(mp.contents.get()));
        if (mp.path) {
            m.add(*mp.path);
        }
        m.add(uint64_t(node.mask->sublayers().size()));
        maskKey = m.h;
        h.add(maskKey);
    }
    keys[index] = h.h;

    // The layer's own pixels.
    if (!paintsNothing(props, node.drawing.get(), shape)) {
        // The union of all the layer can paint, in its bounds coordinates. Too small a box leaves
        // traces of old paint when the layer changes; too large a one only costs repainting.
        Rect own = props.bounds;
        if (node.drawing && !node.drawing->isEmpty()) {
            own = own.unionWith(extentOf(*node.drawing));
        }
        if (shape && props.path) {
            own = own.unionWith(props.path->bounds().insetBy(-5 * props.lineWidth - 1, -5 * props.lineWidth - 1));
        }
        if (props.shadowOpacity > 0 && props.shadowColor.alpha > 0) {
            Rect cast = (props.shadowPath ? props.shadowPath->bounds() : props.bounds)
                            .offsetBy(props.shadowOffset.width, props.shadowOffset.height);
            // The deviation of the blur is half the radius, so twice the radius is four
            // deviations, beyond the three that paintPathShadow() pads for.
            own = own.unionWith(cast.insetBy(-2 * props.shadowRadius - 1, -2 * props.shadowRadius - 1));
        }
        // One pixel more on each side takes in the soft edges of antialiasing. Cut to the clip, a
        // layer scrolled out of a masking ancestor has an empty box, and its changes cost no
        // painting.
        node.box = pixelBox(node.toDevice.apply(own), 1).intersection(clip);
    }

    // What the descendants depend on: this layer's grouping and its clip.
    Hasher inner;
    // Handed down as the context of the sublayers' keys. Say a layer fades and a sublayer hangs
    // out over its edge: nothing of the sublayer's own has changed, and the layer's box does not
    // cover the overhang, yet its pixels change. The opacity in the context changes the sublayer's
    // key, and its whole box is repainted.
    inner.add(context);
    Rect innerClip = clip;
    if (node.group) {
        inner.add(props.opacity), inner.add(maskKey), inner.add(node.toDevice), inner.add(props.bounds);
    }
    // The sublayers' boxes are cut to the masking layer's box, and its shape goes into their keys,
    // as a new corner radius or size uncovers or hides parts of them.
    if (props.masksToBounds) {
        inner.add(node.toDevice), inner.add(props.bounds), inner.add(props.cornerRadius);
        innerClip = clip.intersection(pixelBox(node.toDevice.apply(props.bounds), 1));
    }
    // Copied out first, because the node is moved into the list on the next line and the recursion
    // still needs its transform.
    const AffineTransform toDevice = node.toDevice;
    nodes[index] = std::move(node);

    std::vector<const Layer*> order;
    order.reserve(layer.sublayers().size());
    for (const auto& sub : layer.sublayers()) {
        order.push_back(sub.get());
    }
    // The sort must be stable: sublayers of equal zPosition keep their order in the list, on which
    // the painting order rests.
    std::stable_sort(order.begin(), order.end(),
                     [](const Layer* a, const Layer* b) { return a->zPosition() < b->zPosition(); });
    const Layer* previousChild = nullptr;
    // With nothing let through, no sublayer can show, so the whole subtree is left out of the
    // list.
    if (!innerClip.isEmpty()) {
        for (const Layer* sub : order) {
            listLayer(*sub, sub->presentation(), toDevice, innerClip, inner.h, previousChild, extentOf, nodes, keys);
            // Set even when the sublayer was hidden and added no node, so hiding or showing one
            // does not change the key of the next.
            previousChild = sub;
        }
    }
    Rect subtree = nodes[index].box;
    // Visits the direct sublayers only, each of whose subtree boxes already covers its own
    // descendants. The nodes up to the end of the vector are exactly this subtree.
    for (size_t i = index + 1; i < nodes.size(); i = nodes[i].end) {
        subtree = subtree.unionWith(nodes[i].subtreeBox);
    }
    nodes[index].subtreeBox = subtree;
    nodes[index].end = nodes.size();
}

} // namespace

// --- Painter ---------------------------------------------------------------------------

size_t Painter::paintNode(const std::vector<Node>& nodes, size_t index) {
    const Node& node = nodes[index];
    // The subtree's box is tested, not the layer's own, as sublayers may lie outside it. The index
    // past the subtree goes back to the caller's loop.
    if (!meetsDirty(node.subtreeBox)) {
        return node.end;
    }
    cairo_save(m_cr);
    // From here to the pop, everything lands in a surface of its own. The target and the opacity
    // are noted too, because the backdrop blur is handed the open groups to find what lies behind
    // it; each push here needs its pop below.
    if (node.group) {
        cairo_push_group(m_cr);
        m_groups.push_back({ cairo_get_group_target(m_cr), node.props.opacity });
    }
    const LayerProperties& p = node.props;
    // A layer that masks to its bounds clips what it draws and its sublayers, not the
    // shadow it casts.
    cairo_save(m_cr);
    // Tested apart from the subtree: when only a sublayer changed, this layer's own paint may be
    // skipped while the walk goes on.
    if (meetsDirty(node.box)) {
        paintBackdrop(node);
    }
    // Set even if the layer's own paint is skipped, for the sublayers need the clip all the same.
    // The backdrop is already painted by then, so the shadow can lie outside the bounds.
    if (p.masksToBounds) {
        setMatrix(node.toDevice);
        addPath(m_cr, boundsShape(p));
        cairo_clip(m_cr);
    }
    if (meetsDirty(node.box)) {
        paintContent(node);
    }
    for (size_t i = index + 1; i < node.end;) {
        i = paintNode(nodes, i);
    }
    // Ends the clip before the border is drawn, so the clip's soft edge does not thin it. The
    // border thus lies over the sublayers.
    cairo_restore(m_cr);
    if (p.borderWidth > 0 && p.borderColor.alpha > 0) {
        setMatrix(node.toDevice);
        // No wider than half the shorter side, so the two sides of the border cannot cross in a
        // small layer. Empty bounds give 0 and no border.
        double w = std::min({ p.borderWidth, p.bounds.width() / 2, p.bounds.height() / 2 });
        if (w > 0) {
            Rect inner = p.bounds.insetBy(w / 2, w / 2);
            addPath(m_cr, p.cornerRadius > 0 ? Path::roundedRect(inner, std::max(0.0, p.cornerRadius - w / 2))
                                             : Path::rect(inner));
            setSourceColor(m_cr, p.borderColor, nullptr);
            cairo_set_line_width(m_cr, w);
            cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
            cairo_stroke(m_cr);
        }
    }
    if (node.group) {
        // Taken off before compositing, since the group is no longer open once cairo pops it.
        m_groups.pop_back();
        if (node.mask) {
            paintMask(node);
        } else {
            cairo_pop_group_to_source(m_cr);
            cairo_paint_with_alpha(m_cr, std::clamp(p.opacity, 0.0, 1.0));
        }
    }
    cairo_restore(m_cr);
    return node.end;
}

void Painter::paintMask(const Node& node) {
    // Groups are popped and used in device space, so that their patterns line up.
    cairo_identity_matrix(m_cr);
    cairo_pattern_t* content = cairo_pop_group(m_cr);
    // The mask layer sits in the masked layer's bounds coordinates.
    std::vector<Node> maskNodes;
    std::vector<uint64_t> keys;
    // The mask is listed without regard to the clip, under a box larger than a screen. The keys
    // are thrown away, because changes of the mask are found through the masked layer's key.
    Rect everywhere { -1e9, -1e9, 2e9, 2e9 };
    listLayer(*node.mask, node.mask->presentation(), node.toDevice, everywhere, 0, nullptr, drawingExtent, maskNodes,
              keys);
    cairo_push_group(m_cr);
    std::vector<Rect> all;
    // paint() points m_dirty at the local list, which dies with this function, while the caller
    // still has siblings to test. The mask itself is painted in full, with an empty list.
    const std::vector<Rect>* dirty = m_dirty;
    paint(maskNodes, 0, maskNodes.size(), all);
    m_dirty = dirty;
    cairo_identity_matrix(m_cr);
    cairo_pattern_t* mask = cairo_pop_group(m_cr);
    // Content and mask are joined in a third group, so that the layer's opacity applies once to
    // the finished result. Only the mask's alpha counts: the content shows where the mask is
    // opaque, and the mask's colours do not matter.
    cairo_push_group(m_cr);
    cairo_set_source(m_cr, content);
    cairo_mask(m_cr, mask);
    cairo_pop_group_to_source(m_cr);
    cairo_paint_with_alpha(m_cr, std::clamp(node.props.opacity, 0.0, 1.0));
    // cairo_pop_group() hands its pattern over to the caller, so both are released here; the one
    // turned into the source belongs to the context.
    cairo_pattern_destroy(mask);
    cairo_pattern_destroy(content);
}

void Painter::paintBackdrop(const Node& node) {
    const LayerProperties& p = node.props;
    setMatrix(node.toDevice);
    if (p.shadowOpacity > 0 && p.shadowColor.alpha > 0) {
        Path shape = p.shadowPath ? *p.shadowPath : boundsShape(p);
        paintPathShadow(m_cr, shape, FillRule::NonZero, node.toDevice, p.shadowOffset, p.shadowRadius,
                        p.shadowColor.withAlpha(p.shadowColor.alpha * std::clamp(p.shadowOpacity, 0.0, 1.0)));
        setMatrix(node.toDevice);
    }
    // Painted before the background, so that a translucent colour tints the blurred picture. The
    // clip keeps the blur within the rounded bounds, and the radius goes from points to pixels.
    if (p.backdropBlurRadius > 0) {
        cairo_save(m_cr);
        addPath(m_cr, boundsShape(p));
        cairo_clip(m_cr);
        paintBackdropBlur(m_cr, m_groups, node.box, p.backdropBlurRadius * deviceScaleOf(node.toDevice));
        cairo_restore(m_cr);
    }
    if (p.backgroundColor.alpha > 0 || p.backgroundColor.pattern) {
        cairo_surface_t* tile = p.backgroundColor.pattern ? m_images.surfaceFor(*p.backgroundColor.pattern) : nullptr;
        if (p.cornerRadius > 0) {
            addPath(m_cr, boundsShape(p));
        } else {
            cairo_rectangle(m_cr, p.bounds.x(), p.bounds.y(), p.bounds.width(), p.bounds.height());
        }
        setSourceColor(m_cr, p.backgroundColor, tile);
        cairo_fill(m_cr);
    }
}

void Painter::paintContent(const Node& node) {
    const LayerProperties& p = node.props;
    setMatrix(node.toDevice);
    if (p.contents) {
        paintImage(m_cr, *p.contents, m_images.surfaceFor(*p.contents), p.bounds);
    }
    if (node.layer->isShapeLayer()) {
        paintShape(p);
    }
    if (node.drawing && !node.drawing->isEmpty()) {
        replay(*node.drawing, node.toDevice);
    }
}

void Painter::paintShape(const LayerProperties& p) {
    if (!p.path) {
        return;
    }
    if (p.fillColor.alpha > 0) {
        addPath(m_cr, *p.path);
        cairo_set_fill_rule(m_cr, cairoRule(p.fillRule));
        setSourceColor(m_cr, p.fillColor, nullptr);
        cairo_fill(m_cr);
    }
    // The fill above takes the whole path; the two fractions cut only the stroke. If the end does
    // not lie after the start, there is no stroke.
    double start = std::clamp(p.strokeStart, 0.0, 1.0), end = std::clamp(p.strokeEnd, 0.0, 1.0);
    if (p.strokeColor.alpha <= 0 || p.lineWidth <= 0 || end <= start) {
        return;
    }
    addPath(m_cr, *p.path);
    cairo_set_line_width(m_cr, p.lineWidth);
    cairo_set_line_cap(m_cr, cairoCap(p.lineCap));
    cairo_set_line_join(m_cr, cairoJoin(p.lineJoin));
    if (start > 0 || end < 1) {
        // A part of the path: a dash that covers [start, end] of its length.
        cairo_path_t* flat = cairo_copy_path_flat(m_cr);
        double length = 0, x = 0, y = 0, mx = 0, my = 0;
        // Each entry is a header followed by its points, and the header's length counts both.
        for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
            const cairo_path_data_t* d = &flat->data[i];
            if (d->header.type == CAIRO_PATH_MOVE_TO) {
                x = mx = d[1].point.x, y = my = d[1].point.y;
            } else if (d->header.type == CAIRO_PATH_LINE_TO) {
                length += std::hypot(d[1].point.x - x, d[1].point.y - y);
                x = d[1].point.x, y = d[1].point.y;
            } else if (d->header.type == CAIRO_PATH_CLOSE_PATH) {
                // Closing draws a line back to where the subpath began, which is part of the
                // length too.
                length += std::hypot(mx - x, my - y);
                x = mx, y = my;
            }
        }
        cairo_path_destroy(flat);
        double dashes[2] = { (end - start) * length, length + 1 };
        cairo_set_dash(m_cr, dashes, 2, -start * length);
    }
    setSourceColor(m_cr, p.strokeColor, nullptr);
    cairo_stroke(m_cr);
    // The dash belongs to the context and would otherwise go on into the view's drawing and the
    // sublayers, which are painted before the next restore.
    cairo_set_dash(m_cr, nullptr, 0, 0);
}

void Painter::replay(const DrawingContext& drawing, const AffineTransform& toDevice) {
    // What cairo's own state does not hold in the form needed here. Line width, caps, joins,
    // dashes and the clip live in the context alone, so a save or restore in the drawing must go
    // to both.
    struct State {
        Color fill { Color::black() };
        Color stroke { Color::black() };
        double alpha { 1 };
        AffineTransform transform; // the drawing's own, before toDevice
        std::optional<draw::SetShadow> shadow;
    };
    State state;
    state.transform = AffineTransform {};
    std::vector<State> saved;
    cairo_t* cr = m_cr;
    cairo_save(cr);
    // A blend mode other than the normal one combines with the view's own drawing only,
    // as in the view's own backing store: the drawing goes through a group first.
    const bool blends = std::any_of(drawing.commands().begin(), drawing.commands().end(), [](const DrawCommand& c) {
        auto* b = std::get_if<draw::SetBlendMode>(&c);
        return b && b->mode != BlendMode::Normal;
    });
    if (blends) {
        cairo_identity_matrix(cr);
        cairo_push_group(cr);
    }
    setMatrix(toDevice);
    // The same starting width as in drawingExtent(), which has to predict the strokes made here.
    cairo_set_line_width(cr, 1);
    // The source is set at each fill or stroke rather than when the colour is chosen, because the
    // alpha may change in between. A colour of alpha 0.4 under an alpha of 0.5 paints at 0.2.
    auto source = [&](const Color& c) {
        cairo_surface_t* tile = c.pattern ? m_images.surfaceFor(*c.pattern) : nullptr;
        setSourceColor(cr, c.withAlpha(c.alpha * state.alpha), tile);
    };
    // Called before the path it belongs to is filled, so the fill covers its own shadow. It
    // replaces the current path, so the path has to be added after it.
    auto shadowOf = [&](const Path& path, FillRule rule) {
        if (state.shadow && state.shadow->color) {
            const auto& s = *state.shadow;
            paintPathShadow(cr, path, rule, state.transform.concat(toDevice), s.offset, s.blur,
                            s.color->withAlpha(s.color->alpha * state.alpha));
        }
    };
    // Text and images with an alpha below 1 are painted through a group.
    auto withAlpha = [&](const std::function<void()>& paint) {
        if (state.alpha >= 0.998) {
            paint();
            return;
        }
        // In a group the whole text or image fades as one; parts that overlap, such as two glyphs,
        // do not show through each other.
        cairo_push_group(cr);
        paint();
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, std::clamp(state.alpha, 0.0, 1.0));
    };
    for (const auto& command : drawing.commands()) {
        std::visit(
            [&](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, draw::SaveState>) {
                    saved.push_back(state);
                    cairo_save(cr);
                } else if constexpr (std::is_same_v<T, draw::RestoreState>) {
                    // A restore without a save would undo the cairo_save at the top of this
                    // function, or the group of a blending drawing, so it is ignored.
                    if (!saved.empty()) {
                        state = saved.back();
                        saved.pop_back();
                        cairo_restore(cr);
                    }
                } else if constexpr (std::is_same_v<T, draw::ConcatTransform>) {
                    // Kept twice: the context's matrix places what cairo draws, while
                    // paintPathShadow() needs the transform as a value.
                    state.transform = c.transform.concat(state.transform);
                    cairo_matrix_t m = toCairo(c.transform);
                    cairo_transform(cr, &m);
                } else if constexpr (std::is_same_v<T, draw::SetFillColor>) {
                    state.fill = c.color;
                } else if constexpr (std::is_same_v<T, draw::SetStrokeColor>) {
                    state.stroke = c.color;
                } else if constexpr (std::is_same_v<T, draw::SetLineWidth>) {
                    cairo_set_line_width(cr, std::max(0.0, c.width));
                } else if constexpr (std::is_same_v<T, draw::SetLineCap>) {
                    cairo_set_line_cap(cr, cairoCap(c.cap));
                } else if constexpr (std::is_same_v<T, draw::SetLineJoin>) {
                    cairo_set_line_join(cr, cairoJoin(c.join));
                } else if constexpr (std::is_same_v<T, draw::SetLineDash>) {
                    std::vector<double> lengths;
                    for (double l : c.lengths) {
                        // A negative length, or lengths that are all 0, would put the context into
                        // cairo's error state, after which it draws nothing more. Such lengths are
                        // left out, and if none above 0 remains the line is solid.
                        if (std::isfinite(l) && l >= 0) {
                            lengths.push_back(l);
                        }
                    }
                    bool usable = std::any_of(lengths.begin(), lengths.end(), [](double l) { return l > 0; });
                    cairo_set_dash(cr, usable ? lengths.data() : nullptr, usable ? int(lengths.size()) : 0, c.phase);
                } else if constexpr (std::is_same_v<T, draw::SetAlpha>) {
                    state.alpha = std::clamp(c.alpha, 0.0, 1.0);
                } else if constexpr (std::is_same_v<T, draw::SetBlendMode>) {
                    cairo_set_operator(cr, c.mode == BlendMode::Copy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
                } else if constexpr (std::is_same_v<T, draw::SetShadow>) {
                    state.shadow = c.color ? std::optional<draw::SetShadow>(c) : std::nullopt;
                } else if constexpr (std::is_same_v<T, draw::ClipToPath>) {
                    addPath(cr, c.path);
                    cairo_set_fill_rule(cr, cairoRule(c.rule));
                    // The clip only narrows; it widens again when the drawing restores an earlier
                    // state.
                    cairo_clip(cr);
                } else if constexpr (std::is_same_v<T, draw::FillPath>) {
                    shadowOf(c.path, c.rule);
                    addPath(cr, c.path);
                    cairo_set_fill_rule(cr, cairoRule(c.rule));
                    source(state.fill);
                    cairo_fill(cr);
                } else if constexpr (std::is_same_v<T, draw::StrokePath>) {
                    addPath(cr, c.path);
                    source(state.stroke);
                    cairo_stroke(cr);
                } else if constexpr (std::is_same_v<T, draw::ClearRect>) {
                    // There is no backing store of the view's own to clear: the area
                    // shows what is under the view, which is what a cleared store shows.
                } else if constexpr (std::is_same_v<T, draw::DrawImage>) {
                    if (c.image) {
                        withAlpha([&] { paintImage(cr, *c.image, m_images.surfaceFor(*c.image), c.rect, c.tint); });
                    }
                } else if constexpr (std::is_same_v<T, draw::DrawText>) {
                    withAlpha([&] { drawText(cr, c.text, c.rect, c.maxLines, c.lineBreak, c.alignment); });
                } else if constexpr (std::is_same_v<T, draw::FillLinearGradient> ||
                                     std::is_same_v<T, draw::FillRadialGradient>) {
                    cairo_pattern_t* pattern;
                    if constexpr (std::is_same_v<T, draw::FillLinearGradient>) {
                        pattern = cairo_pattern_create_linear(c.start.x, c.start.y, c.end.x, c.end.y);
                    } else {
                        pattern = cairo_pattern_create_radial(c.startCentre.x, c.startCentre.y, c.startRadius,
                                                              c.endCentre.x, c.endCentre.y, c.endRadius);
                    }
                    for (const auto& stop : c.stops) {
                        cairo_pattern_add_color_stop_rgba(pattern, std::clamp(stop.location, 0.0, 1.0), stop.color.red,
                                                          stop.color.green, stop.color.blue,
                                                          stop.color.alpha * state.alpha);
                    }
                    // Cairo pads both ends or neither. Padding is turned on if either end asks for
                    // it, and for a linear gradient the end that did not ask is cut off further
                    // down.
                    cairo_pattern_set_extend(pattern,
                                             c.extendBefore || c.extendAfter ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
                    cairo_save(cr);
                    // The fill covers the view's bounds (within the clip).
                    cairo_matrix_t current;
                    // The bounds are in the view's coordinates, but the gradient is in those of
                    // the drawing's transform, so the matrix is changed for the rectangle and then
                    // put back. The clip is fixed in device space once made and is not moved by
                    // that.
                    cairo_get_matrix(cr, &current);
                    setMatrix(toDevice);
                    const Rect& b = drawing.bounds();
                    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
                    cairo_clip(cr);
                    cairo_set_matrix(cr, &current);
                    if constexpr (std::is_same_v<T, draw::FillLinearGradient>) {
                        // Padding on one side only: the other side is cut off along the
                        // line through its end, across the gradient.
                        double dx = c.end.x - c.start.x, dy = c.end.y - c.start.y;
                        // Needed only when exactly one side is padded. Two equal points give no
                        // direction, and a division by 0 below, so they are left alone.
                        if (c.extendBefore != c.extendAfter && (dx != 0 || dy != 0)) {
                            Point keep = c.extendBefore ? c.end : c.start;
                            double sign = c.extendBefore ? -1 : 1;
                            double far = 1e6;
                            double len = std::hypot(dx, dy);
                            // The kept half plane starts at the unpadded end and runs along u,
                            // away from the cut. From 0, 0 to 100, 0 with padding before only,
                            // keep is 100, 0 and u points to -1, 0: the clip holds all x up to
                            // 100, out to a million units.
                            double ux = dx / len * sign, uy = dy / len * sign, px = -uy, py = ux;
                            cairo_move_to(cr, keep.x + px * far, keep.y + py * far);
                            cairo_line_to(cr, keep.x - px * far, keep.y - py * far);
                            cairo_line_to(cr, keep.x - px * far + ux * far, keep.y - py * far + uy * far);
                            cairo_line_to(cr, keep.x + px * far + ux * far, keep.y + py * far + uy * far);
                            cairo_close_path(cr);
                            cairo_clip(cr);
                        }
                    }
                    cairo_set_source(cr, pattern);
                    cairo_paint(cr);
                    cairo_restore(cr);
                    cairo_pattern_destroy(pattern);
                }
            },
            command);
    }
    // Saves the drawing never restored are undone, so that the group's pop and the last restore
    // below meet the pushes and saves they belong to.
    while (!saved.empty()) {
        saved.pop_back();
        cairo_restore(cr);
    }
    if (blends) {
        cairo_identity_matrix(cr);
        cairo_pop_group_to_source(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

// --- the keyboard ----------------------------------------------------------------------

namespace {

// The keyboard: its key caps on a grey panel, in points of the screen.
void paintKeyboard(cairo_t* cr, const Rect& frame, const std::vector<KeyCap>& keys, double scale) {
    cairo_save(cr);
    // The frame and the keys are in points of the screen, so whatever matrix is in force is
    // replaced. The clip stays: only the dirty region is painted.
    cairo_identity_matrix(cr);
    cairo_scale(cr, scale, scale);
    cairo_rectangle(cr, frame.x(), frame.y(), frame.width(), frame.height());
    cairo_set_source_rgb(cr, 0.82, 0.83, 0.85);
    cairo_fill(cr);
    for (const KeyCap& key : keys) {
        const Rect& r = key.rect;
        cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
        // The same cap one point lower in translucent black, of which the key painted next leaves
        // only the lower edge in sight.
        addPath(cr, Path::roundedRect(r.offsetBy(0, 1), 5));
        cairo_fill(cr);
        // A dark key is grey until it is active, then as light as the others. The touch of extra
        // blue may take it over 1, which cairo clamps.
        double grey = key.dark && !key.active ? 0.68 : 1.0;
        cairo_set_source_rgb(cr, grey, grey, grey + (key.dark ? 0.02 : 0));
        addPath(cr, Path::roundedRect(r, 5));
        cairo_fill(cr);
        TextAttributes a;
        // One character in a large font (larger on the pads' tall keys), a word smaller.
        const auto characters = std::count_if(key.label.begin(), key.label.end(),
                                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        a.font = Font::systemFont(characters > 1 ? 15 : key.rect.height() > 44 ? 24 : 20);
        a.foregroundColor = Color::black();
        double line = a.font->lineHeight();
        // The text box is centred in the key by the height of a line: a line of 24 in a key of 42
        // starts 9 below its top.
        drawText(cr, AttributedString(key.label, a), { r.x(), r.y() + (r.height() - line) / 2, r.width(), line + 2 }, 1,
                 LineBreakMode::Clip, TextAlignment::Center);
    }
    cairo_restore(cr);
}

// The status bar in its frame (points of the screen): dark content on what lies beneath,
// as the phone draws it over a light bar: five signal dots and the carrier on the left,
// the time in the middle, the charge and a battery on the right.
void paintStatusBar(cairo_t* cr, const Rect& frame, const StatusBarContent& content, double scale) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_scale(cr, scale, scale);
    const StatusBarLayout layout = statusBarLayout(frame, content);
    const double mid = frame.y() + frame.height() / 2;
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int i = 0; i < 5; ++i) {
        // Starts each dot afresh; otherwise cairo_arc would join it to the last with a line. The
        // dots are 5.5 across and 6.5 apart, so five take 31.5 points.
        cairo_new_sub_path(cr);
        cairo_arc(cr, layout.signal.x() + 2.75 + i * 6.5, mid, 2.75, 0, 2 * M_PI);
    }
    cairo_fill(cr);
    TextAttributes a;
    a.font = Font::boldSystemFont(12);
    a.foregroundColor = Color::black();
    // Each text in a box as wide as the room it may take, aligned where the layout put it.
    auto show = [&](const std::string& text, const Rect& box, TextAlignment alignment) {
        drawText(cr, AttributedString(text, a), box, 1,
                 alignment == TextAlignment::Left ? LineBreakMode::TruncateTail : LineBreakMode::Clip, alignment);
    };
    show(content.carrier, { layout.carrier.x(), layout.carrier.y(), frame.width() / 3, layout.carrier.height() },
         TextAlignment::Left);
    show(content.time, { frame.x(), layout.time.y(), frame.width(), layout.time.height() }, TextAlignment::Center);
    // The battery: an outline with its cap and the charge inside, the percentage before it.
    const Rect body { layout.battery.x(), layout.battery.y(), layout.battery.width() - 2, layout.battery.height() };
    addPath(cr, Path::roundedRect(body, 2.5));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    addPath(cr, Path::roundedRect({ body.maxX() + 0.5, mid - 2, 1.5, 4 }, 0.75));
    cairo_fill(cr);
    // The share of the inside to fill, which is the body less 2 points on each side: at 50 percent
    // an inside 18 wide is filled for 9.
    const double charge = std::clamp(content.batteryPercent, 0, 100) / 100.0;
    addPath(cr,
            Path::roundedRect({ body.x() + 2, body.y() + 2, (body.width() - 4) * charge, body.height() - 4 }, 1.25));
    cairo_fill(cr);
    show(std::to_string(content.batteryPercent) + "%",
         { layout.charge.maxX() - 60, layout.charge.y(), 60, layout.charge.height() }, TextAlignment::Right);
    cairo_restore(cr);
}

// Merges overlapping and nearby rectangles, then the cheapest pairs, down to a few.
std::vector<Rect> mergeRects(std::vector<Rect> rects) {
    auto area = [](const Rect& r) { return r.width() * r.height(); };
    bool merged = true;
    // One pair is merged at a time and the search starts again, since the larger rectangle may now
    // meet one already passed. Each merge shortens the list, so it ends, and then no two
    // rectangles intersect.
    while (merged) {
        merged = false;
        for (size_t i = 0; i < rects.size() && !merged; ++i) {
            for (size_t j = i + 1; j < rects.size() && !merged; ++j) {
                Rect u = rects[i].unionWith(rects[j]);
                // Separate rectangles are joined if that adds at most a fifth to their area. Two
                // of 10 by 10 at x 0 and 12 give 220 against a limit of 240 and are joined; at x 0
                // and 20 they give 300 and stay apart.
                if (rects[i].intersects(rects[j]) || area(u) <= 1.2 * (area(rects[i]) + area(rects[j]))) {
                    rects[i] = u;
                    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
        }
    }
    // Still too many: the pair whose union adds the least area is joined, again and again. j is
    // larger than i in each pair, so erasing the second leaves the index of the first good.
    while (rects.size() > size_t(kMaxDirtyRects)) {
        size_t bestI = 0, bestJ = 1;
        double bestCost = 1e300;
        for (size_t i = 0; i < rects.size(); ++i) {
            for (size_t j = i + 1; j < rects.size(); ++j) {
                double cost = area(rects[i].unionWith(rects[j])) - area(rects[i]) - area(rects[j]);
                if (cost < bestCost) {
                    bestCost = cost, bestI = i, bestJ = j;
                }
            }
        }
        rects[bestI] = rects[bestI].unionWith(rects[bestJ]);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bestJ));
    }
    return rects;
}

cairo_surface_t* makeSurface(int width, int height) {
    // At least one pixel each way, so that even an empty screen has a surface. Cairo clears a new
    // image surface, so what is not painted stays transparent.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height));
    return surface;
}

double effectiveScale(double scale) {
    // Zero, negative, infinite and NaN scales all mean the scale of the main screen.
    return std::isfinite(scale) && scale > 0 ? scale : Screen::main().scale();
}

} // namespace

// --- Renderer --------------------------------------------------------------------------

struct Renderer::Impl {
    Size screen;
    double scale { 1 };
    cairo_surface_t* surface { nullptr };
    cairo_t* cr { nullptr };
    SurfaceCache images;
    std::unordered_map<const Layer*, Record> records;
    // The extents found in the last frame, by the drawing's address. The records hold those
    // drawings until the new nodes have been listed, so an address found here still means the same
    // drawing.
    std::unordered_map<const DrawingContext*, Rect> extents;
    // Filled while listing and swapped with the other map afterwards, so that drawings no longer
    // shown fall out of the cache.
    std::unordered_map<const DrawingContext*, Rect> nextExtents;
    std::vector<Node> nodes;
    // The fingerprint of nodes[i] is keys[i].
    std::vector<uint64_t> keys;
    // Returned by reference from render(), so it is good until the next call or the end of the
    // renderer.
    std::vector<PixelRect> painted;
    Rect keyboardBox;            // device pixels while shown
    uint64_t keyboardKeys { 0 }; // the keys' generation last painted
    Rect statusBox;              // device pixels while shown
    StatusBarContent status;
    double statusReadAt { -1 }; // monotonic seconds
    uint32_t frame { 0 };
    // True at the start, so the first frame paints the whole screen.
    bool invalid { true };
    bool animating { false };
    int64_t paintedPixels { 0 };

    ~Impl() {
        // The context goes before the surface it draws on.
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    Rect screenBox() const {
        return { 0, 0, double(cairo_image_surface_get_width(surface)),
                 double(cairo_image_surface_get_height(surface)) };
    }

    Rect extentOf(const DrawingContext& drawing) {
        // Walks the commands of a drawing only the first time it is seen; while the view keeps the
        // recording, later frames copy the result over.
        auto it = extents.find(&drawing);
        Rect extent = it != extents.end() ? it->second : drawingExtent(drawing);
        nextExtents[&drawing] = extent;
        return extent;
    }
};

Renderer::Renderer(double scale) : Renderer(Screen::main().bounds().size, scale) {}

Renderer::Renderer(Size screenSize, double scale) : m(std::make_unique<Impl>()) {
    m->screen = screenSize;
    m->scale = effectiveScale(scale);
    // The tiny amount taken off keeps a rounding error from adding a pixel: 100 * 1.1 comes out as
    // 110.00000000000001 and must give 110, while 412.5 still goes up to 413.
    int w = int(std::ceil(screenSize.width * m->scale - 1e-9));
    int h = int(std::ceil(screenSize.height * m->scale - 1e-9));
    m->surface = makeSurface(w, h);
    m->cr = cairo_create(m->surface);
}

Renderer::~Renderer() = default;

double Renderer::scale() const {
    return m->scale;
}

int Renderer::pixelWidth() const {
    return cairo_image_surface_get_width(m->surface);
}

int Renderer::pixelHeight() const {
    return cairo_image_surface_get_height(m->surface);
}

const uint8_t* Renderer::pixels() const {
    // Pending drawing must reach the pixels before they are read directly. The memory is the
    // surface's own: the next render() paints into it, and it goes with the renderer.
    cairo_surface_flush(m->surface);
    return cairo_image_surface_get_data(m->surface);
}

int Renderer::stride() const {
    return cairo_image_surface_get_stride(m->surface);
}

std::shared_ptr<Image> Renderer::image() const {
    return Image::withBitmap(bitmapOfSurface(m->surface, true), m->scale);
}

bool Renderer::isAnimating() const {
    return m->animating;
}

int64_t Renderer::lastPaintedPixels() const {
    return m->paintedPixels;
}

void Renderer::invalidate() {
    m->invalid = true;
}

// Lists the nodes of the shown windows, compares them with the records of the last frame to find
// the dirty region, widens that for blurs, merges it, and paints under a clip to it. The result is
// the rectangles painted, in pixels, and is empty when nothing changed. The records are brought up
// to date even then.
const std::vector<PixelRect>& Renderer::render() {
    Impl& r = *m;
    r.painted.clear();
    r.paintedPixels = 0;
    r.nodes.clear();
    r.keys.clear();
    r.nextExtents.clear();
    const Rect screen = r.screenBox();
    const AffineTransform base = AffineTransform::scale(r.scale, r.scale);
    ExtentOf extentOf = [&r](const DrawingContext& drawing) { return r.extentOf(drawing); };

    // Each shown window's nodes, and where the keyboard goes among them.
    struct Range {
        size_t begin, end;
        bool alert;
        bool aboveStatusBar;
    };
    std::vector<Range> ranges;
    for (const auto& window : Window::allWindows()) {
        if (window->isHidden()) {
            continue;
        }
        size_t begin = r.nodes.size();
        const Layer& layer = window->layer();
        listLayer(layer, layer.presentation(), base, screen, 0, nullptr, extentOf, r.nodes, r.keys);
        ranges.push_back({ begin, r.nodes.size(), !isUnderTheKeyboard(window->windowLevel()),
                           window->windowLevel() >= kWindowLevelStatusBar });
    }
    const Rect statusFrame = Application::shared().statusBarFrame();
    Rect statusBox;
    // Starts as what was last painted, so in a frame that does not read it anew it compares equal
    // and causes no repaint.
    StatusBarContent status = r.status;
    // Along the top of the screen only; a landscape bar along the side is not drawn.
    if (!statusFrame.isEmpty() && statusFrame.width() >= statusFrame.height()) {
        statusBox = pixelBox(base.apply(statusFrame), 0).intersection(screen);
        const double now = fnd::monotonicNow();
        // Read when it has not been read yet, when a second has passed, or when the clock stands
        // before the last reading. In the frames between, the old content is used.
        if (r.statusReadAt < 0 || now - r.statusReadAt >= 1 || now < r.statusReadAt) {
            r.statusReadAt = now;
            status = statusBarContent();
        }
    }
    Keyboard& keyboard = Keyboard::shared();
    Rect keyboardBox;
    if (keyboard.isVisible()) {
        keyboardBox = pixelBox(base.apply(keyboard.frame()), 0).intersection(screen);
    }

    // The dirty region: what changed since the last frame.
    ++r.frame;
    std::vector<Rect> dirty;
    // Boxes may lie partly or wholly off the screen; only the part on it is kept, so each
    // rectangle in the list has pixels of the surface.
    auto addDirty = [&](const Rect& box) {
        Rect clipped = box.intersection(screen);
        if (!clipped.isEmpty()) {
            dirty.push_back(clipped);
        }
    };
    r.animating = false;
    for (size_t i = 0; i < r.nodes.size(); ++i) {
        const Node& node = r.nodes[i];
        // Gathered from the listed layers only, so an animation in a hidden subtree does not
        // count.
        r.animating = r.animating || node.layer->hasAnimations();
        auto [it, fresh] = r.records.try_emplace(node.layer);
        Record& record = it->second;
        // A change repaints two boxes: the old one, where something may come into view again, and
        // the new one. A layer that moves from x 0 to x 50 needs both. A layer not seen before has
        // only the new one.
        if (fresh || record.key != r.keys[i] || record.box != node.box) {
            if (!fresh) {
                addDirty(record.box);
            }
            addDirty(node.box);
        }
        // Written after the comparison. Until here the record held the old drawing and images
        // alive, so a new one could not have had the same address and passed for unchanged.
        record.key = r.keys[i];
        record.box = node.box;
        record.frame = r.frame;
        record.drawing = node.drawing;
        record.contents = node.props.contents;
        record.pattern = node.props.backgroundColor.pattern;
    }
    // Layers this frame did not list leave their last box to be painted over, and their records
    // go, which also lets go of their drawings and images.
    for (auto it = r.records.begin(); it != r.records.end();) {
        if (it->second.frame != r.frame) {
            addDirty(it->second.box);
            it = r.records.erase(it);
        } else {
            ++it;
        }
    }
    // The keyboard is no layer and has no record, so its box and the generation of its keys take
    // the place of one. The old box is repainted too, for when it moves or goes away.
    if (keyboardBox != r.keyboardBox || keyboard.keysGeneration() != r.keyboardKeys) {
        addDirty(r.keyboardBox);
        addDirty(keyboardBox);
        r.keyboardBox = keyboardBox;
        r.keyboardKeys = keyboard.keysGeneration();
    }
    if (statusBox != r.statusBox || status != r.status) {
        addDirty(r.statusBox);
        addDirty(statusBox);
        r.statusBox = statusBox;
        r.status = status;
    }
    // Done after all windows are listed, as the listing reads one map and fills the other.
    std::swap(r.extents, r.nextExtents);
    // Takes the place of the list just found, which the whole screen covers. The records were
    // still updated above, so the next frame compares with this one.
    if (r.invalid) {
        dirty = { screen };
        r.invalid = false;
    }
    // A blur shows what lies behind it and around it: where the dirty region comes near
    // one, all it reads is painted again, so that it reads only what is behind it now.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Node& node : r.nodes) {
            if (node.props.backdropBlurRadius <= 0 || node.box.isEmpty()) {
                continue;
            }
            double reach = backdropBlurReach(node.props.backdropBlurRadius * deviceScaleOf(node.toDevice));
            Rect reads = node.box.insetBy(-reach, -reach).intersection(screen);
            bool near = std::any_of(dirty.begin(), dirty.end(), [&](const Rect& d) { return d.intersects(reads); });
            // Covered means by a single rectangle; several that cover it only together do not
            // count, and the area is then added whole.
            bool covered =
                std::any_of(dirty.begin(), dirty.end(), [&](const Rect& d) { return d.intersection(reads) == reads; });
            if (near && !covered) {
                dirty.push_back(reads);
                grew = true;
            }
        }
    }
    if (dirty.empty()) {
        return r.painted;
    }
    dirty = mergeRects(std::move(dirty));

    // Paint the dirty region: black where no window is, then the windows back to front.
    cairo_t* cr = r.cr;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    for (const Rect& d : dirty) {
        cairo_rectangle(cr, d.x(), d.y(), d.width(), d.height());
        // The boxes were rounded to whole pixels and cut to the screen, so the conversion to int
        // loses nothing.
        r.painted.push_back({ int(d.x()), int(d.y()), int(d.width()), int(d.height()) });
        r.paintedPixels += r.painted.back().area();
    }
    cairo_clip(cr);
    // The old pixels are replaced first; otherwise translucent layers would be laid over their own
    // paint of the last frame and grow denser with each repaint.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    Painter painter(cr, r.images);
    // An empty box counts as painted, so a hidden keyboard is not drawn at all.
    bool keyboardPainted = keyboardBox.isEmpty();
    // Called before each window that goes above the keyboard and once more at the end; the flag
    // lets only the first call paint. The status bar works the same way.
    auto paintKeyboardIfDue = [&] {
        if (!keyboardPainted) {
            keyboardPainted = true;
            if (std::any_of(dirty.begin(), dirty.end(), [&](const Rect& d) { return d.intersects(keyboardBox); })) {
                paintKeyboard(cr, keyboard.frame(), keyboard.keys(), r.scale);
            }
        }
    };
    bool statusPainted = statusBox.isEmpty();
    auto paintStatusBarIfDue = [&] {
        if (!statusPainted) {
            statusPainted = true;
            if (std::any_of(dirty.begin(), dirty.end(), [&](const Rect& d) { return d.intersects(statusBox); })) {
                paintStatusBar(cr, statusFrame, status, r.scale);
            }
        }
    };
    for (const Range& range : ranges) {
        if (range.aboveStatusBar) {
            paintStatusBarIfDue();
        }
        if (range.alert) {
            paintKeyboardIfDue();
        }
        painter.paint(r.nodes, range.begin, range.end, dirty);
    }
    // When no window asked for them earlier, both come last, and the keyboard lies over the status
    // bar.
    paintStatusBarIfDue();
    paintKeyboardIfDue();
    cairo_restore(cr);
    cairo_surface_flush(r.surface);
    return r.painted;
}

// --- one view, the whole screen, files -------------------------------------------------

std::shared_ptr<Image> renderView(const View& view, double scale) {
    scale = effectiveScale(scale);
    Rect b = view.bounds();
    int w = int(std::ceil(b.width() * scale - 1e-9)), h = int(std::ceil(b.height() * scale - 1e-9));
    // No picture for empty bounds or for more than 64 million pixels, which at four bytes each are
    // 256 million bytes. The product is taken in double, as it could overflow an int.
    if (w <= 0 || h <= 0 || double(w) * h > 64e6) {
        return nullptr;
    }
    cairo_surface_t* surface = makeSurface(w, h);
    cairo_t* cr = cairo_create(surface);
    // The view's bounds at the origin: no place, no transform of its own.
    LayerProperties props = view.layer().presentation();
    props.transform = AffineTransform {};
    // With this position the anchor point's part cancels out in toSuperlayer(), and the origin of
    // the bounds goes to 0, 0, even for a view scrolled to bounds that start at y 20. The opacity
    // is kept, and a hidden view lists no nodes and gives a transparent picture.
    props.position = { props.anchorPoint.x * b.width(), props.anchorPoint.y * b.height() };
    std::vector<Node> nodes;
    std::vector<uint64_t> keys;
    Rect all { 0, 0, double(w), double(h) };
    listLayer(view.layer(), props, AffineTransform::scale(scale, scale), all, 0, nullptr, drawingExtent, nodes, keys);
    // A cache for this one picture: it touches no Renderer's surfaces, and its own are destroyed
    // on return.
    SurfaceCache images;
    Painter painter(cr, images);
    std::vector<Rect> everywhere;
    painter.paint(nodes, 0, nodes.size(), everywhere);
    cairo_destroy(cr);
    auto image = Image::withBitmap(bitmapOfSurface(surface, false), scale);
    cairo_surface_destroy(surface);
    return image;
}

std::shared_ptr<Image> renderScreen(double scale) {
    // A new renderer is invalid, so one render() paints the whole screen and needs no earlier
    // frame.
    Renderer renderer(scale);
    renderer.render();
    return renderer.image();
}

// False on failure, with the reason in `error` unless that is null; on success `error` is left as
// it was. Nothing is written when the encoding fails.
bool writePng(const Image& image, const std::string& path, std::string* error) {
    std::optional<fnd::Data> png = image.pngData();
    if (!png) {
        if (error) {
            *error = "the picture cannot be encoded";
        }
        return false;
    }
    if (auto failure = fnd::FileManager::writeAtomically(path, *png)) {
        if (error) {
            *error = failure->localizedDescription;
        }
        return false;
    }
    return true;
}

} // namespace ui
