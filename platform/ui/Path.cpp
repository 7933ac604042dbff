/*
 * Builds vector paths as a list of elements, then measures, maps and prints them. The shape
 * functions reduce to moveTo, lineTo, curveTo, addArc and close, which append to m_elements and
 * keep m_current in step; m_subpathStart remembers where close returns to. Drawing calls on an
 * empty path start a subpath first, so a non-empty list begins with a MoveTo or an Arc. Arc
 * direction and length come from sweepOf, so the current point, the bounds and the conversion to
 * curves agree.
 */
#include "platform/ui/Path.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// The signed angle an arc sweeps: positive for clockwise arcs, at most one full turn.
double sweepOf(const Path::Element& e) {
    double sweep = e.endAngle - e.startAngle;
    if (e.clockwise) {
        // Adds whole turns until the sweep runs the right way: clockwise from 3 * pi / 2 to 0
        // starts as -3 * pi / 2 and becomes pi / 2. Equal angles stay at 0 and give an empty arc;
        // a full circle needs angles 2 * pi apart.
        while (sweep < 0) {
            sweep += kTwoPi;
        }
        return std::min(sweep, kTwoPi);
    }
    while (sweep > 0) {
        sweep -= kTwoPi;
    }
    return std::max(sweep, -kTwoPi);
}

Point pointOnCircle(Point c, double r, double angle) {
    return { c.x + r * std::cos(angle), c.y + r * std::sin(angle) };
}

std::string num(double v) {
    // Whole numbers below 1e15 print without decimals, other values with four significant digits:
    // 3.14159 becomes 3.142.
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        return fnd::stringFormat("%.0f", v);
    }
    return fnd::stringFormat("%.4g", v);
}

std::string pt(Point p) {
    return num(p.x) + " " + num(p.y);
}

} // namespace

Path Path::rect(const Rect& r) {
    Path p;
    p.addRect(r);
    return p;
}

Path Path::roundedRect(const Rect& r, double cornerRadius) {
    Path p;
    p.addRoundedRect(r, cornerRadius);
    return p;
}

Path Path::ellipse(const Rect& r) {
    Path p;
    p.addEllipse(r);
    return p;
}

Path Path::arc(Point centre, double radius, double startAngle, double endAngle, bool clockwise) {
    Path p;
    p.addArc(centre, radius, startAngle, endAngle, clockwise);
    return p;
}

Path Path::line(Point from, Point to) {
    Path p;
    p.moveTo(from);
    p.lineTo(to);
    return p;
}

void Path::moveTo(Point p) {
    Element e;
    e.kind = Element::Kind::MoveTo;
    e.point = p;
    m_elements.push_back(e);
    m_current = p;
    m_subpathStart = p;
}

void Path::lineTo(Point p) {
    // With no current point to draw from, a first lineTo is stored as a MoveTo.
    if (m_elements.empty()) {
        moveTo(p);
        return;
    }
    Element e;
    e.kind = Element::Kind::LineTo;
    e.point = p;
    m_elements.push_back(e);
    m_current = p;
}

void Path::quadCurveTo(Point end, Point control) {
    if (m_elements.empty()) {
        moveTo(control);
    }
    Element e;
    e.kind = Element::Kind::QuadCurveTo;
    e.point = end;
    e.control1 = control;
    m_elements.push_back(e);
    m_current = end;
}

void Path::curveTo(Point end, Point control1, Point control2) {
    if (m_elements.empty()) {
        moveTo(control1);
    }
    Element e;
    e.kind = Element::Kind::CurveTo;
    e.point = end;
    e.control1 = control1;
    e.control2 = control2;
    m_elements.push_back(e);
    m_current = end;
}

void Path::addArc(Point centre, double radius, double startAngle, double endAngle, bool clockwise) {
    Element e;
    e.kind = Element::Kind::Arc;
    e.point = centre;
    e.radius = std::fabs(radius);
    e.startAngle = startAngle;
    e.endAngle = endAngle;
    e.clockwise = clockwise;
    // An arc that opens a subpath makes its first point the place close returns to. In an open
    // subpath it is only joined on, so the earlier start stays.
    if (m_elements.empty() || m_elements.back().kind == Element::Kind::Close) {
        m_subpathStart = pointOnCircle(centre, e.radius, startAngle);
    }
    m_elements.push_back(e);
    // The end comes from the limited sweep, not from endAngle: clockwise from 0 to 5 * pi is cut
    // to one full turn and ends back at angle 0.
    m_current = pointOnCircle(centre, e.radius, startAngle + sweepOf(e));
}

void Path::addArcToPoint(Point corner, Point towards, double radius) {
    if (m_elements.empty()) {
        moveTo(corner);
        return;
    }
    const Point from = m_current;
    double ax = from.x - corner.x, ay = from.y - corner.y;
    double bx = towards.x - corner.x, by = towards.y - corner.y;
    double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    // The turn from the incoming to the outgoing direction; 0 when they are parallel.
    double cross = (corner.x - from.x) * by - (corner.y - from.y) * bx;
    if (radius <= 0 || la < 1e-12 || lb < 1e-12 || std::fabs(cross) < 1e-12 * la * lb) {
        lineTo(corner);
        return;
    }
    // Unit vectors from the corner back to the current point and on to the target. From (0, 0)
    // with corner (10, 0), target (10, 10) and radius 3 they are pi / 2 apart, so reach is 3 and
    // the arc has centre (7, 3), running from (7, 0) to (10, 3).
    ax /= la, ay /= la, bx /= lb, by /= lb;
    // Rounding can push the dot product just past 1, where acos gives NaN, hence the clamp.
    double between = std::acos(std::clamp(ax * bx + ay * by, -1.0, 1.0)); // angle at the corner
    double reach = radius / std::tan(between / 2);                        // corner to either tangent point
    double toCentre = radius / std::sin(between / 2);
    double mx = ax + bx, my = ay + by, lm = std::hypot(mx, my);
    Point centre { corner.x + mx / lm * toCentre, corner.y + my / lm * toCentre };
    Point start { corner.x + ax * reach, corner.y + ay * reach };
    Point end { corner.x + bx * reach, corner.y + by * reach };
    // A right turn on screen (y grows downwards) runs the arc towards increasing angles.
    bool clockwise = cross > 0;
    addArc(centre, radius, std::atan2(start.y - centre.y, start.x - centre.x),
           std::atan2(end.y - centre.y, end.x - centre.x), clockwise);
}

void Path::addRect(const Rect& r) {
    moveTo({ r.minX(), r.minY() });
    lineTo({ r.maxX(), r.minY() });
    lineTo({ r.maxX(), r.maxY() });
    lineTo({ r.minX(), r.maxY() });
    close();
}

void Path::addRoundedRect(const Rect& r, double cornerRadius) {
    // Capped at half the shorter side, where two corner arcs meet: a 100 by 20 rectangle asked for
    // 30 gets 10.
    double rad = std::clamp(cornerRadius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad <= 0) {
        addRect(r);
        return;
    }
    constexpr double pi = std::numbers::pi;
    // The straight sides are not stored: they come from the line that joins each arc to the
    // current point. The last arc ends at this starting point.
    moveTo({ r.minX() + rad, r.minY() });
    addArc({ r.maxX() - rad, r.minY() + rad }, rad, -pi / 2, 0, true);
    addArc({ r.maxX() - rad, r.maxY() - rad }, rad, 0, pi / 2, true);
    addArc({ r.minX() + rad, r.maxY() - rad }, rad, pi / 2, pi, true);
    addArc({ r.minX() + rad, r.minY() + rad }, rad, pi, 3 * pi / 2, true);
    close();
}

void Path::addEllipse(const Rect& r) {
    // Four cubic quarter curves, the usual approximation of an ellipse.
    constexpr double k = 0.5522847498307936;
    double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    // Starts at the rightmost point and goes clockwise on screen: bottom, left, top and back.
    // Control points sit k half-axes from the ends of each quarter, about 5.52 for rx = 10.
    moveTo({ cx + rx, cy });
    curveTo({ cx, cy + ry }, { cx + rx, cy + k * ry }, { cx + k * rx, cy + ry });
    curveTo({ cx - rx, cy }, { cx - k * rx, cy + ry }, { cx - rx, cy + k * ry });
    curveTo({ cx, cy - ry }, { cx - rx, cy - k * ry }, { cx - k * rx, cy - ry });
    curveTo({ cx + rx, cy }, { cx + k * rx, cy - ry }, { cx + rx, cy - k * ry });
    close();
}

void Path::addPath(const Path& other) {
    for (const auto& e : other.m_elements) {
        m_elements.push_back(e);
    }
    if (!other.m_elements.empty()) {
        m_current = other.m_current;
        m_subpathStart = other.m_subpathStart;
    }
}

void Path::close() {
    if (m_elements.empty()) {
        return;
    }
    Element e;
    e.kind = Element::Kind::Close;
    m_elements.push_back(e);
    // Drawing can go on without a moveTo: the next lineTo starts at the subpath's first point.
    m_current = m_subpathStart;
}

Point Path::currentPoint() const {
    return m_current;
}

Rect Path::bounds() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto add = [&](Point p) {
        // The first point sets the box; growing it from zeros would always take in the origin.
        if (!any) {
            x0 = x1 = p.x;
            y0 = y1 = p.y;
            any = true;
            return;
        }
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    };
    for (const auto& e : m_elements) {
        switch (e.kind) {
        case Element::Kind::MoveTo:
        case Element::Kind::LineTo:
            add(e.point);
            break;
        case Element::Kind::QuadCurveTo:
            add(e.point);
            add(e.control1);
            break;
        case Element::Kind::CurveTo:
            add(e.point);
            add(e.control1);
            add(e.control2);
            break;
        case Element::Kind::Arc: {
            double sweep = sweepOf(e);
            double a0 = std::min(e.startAngle, e.startAngle + sweep);
            double a1 = std::max(e.startAngle, e.startAngle + sweep);
            add(pointOnCircle(e.point, e.radius, a0));
            add(pointOnCircle(e.point, e.radius, a1));
            // A circle is widest and tallest at multiples of a quarter turn, so those within the
            // sweep are added to the two ends. From -pi / 4 to pi / 4, ceil picks 0, the rightmost
            // point; the next, pi / 2, is past the end.
            for (double q = std::ceil(a0 / (kTwoPi / 4)) * (kTwoPi / 4); q <= a1; q += kTwoPi / 4) {
                add(pointOnCircle(e.point, e.radius, q));
            }
            break;
        }
        case Element::Kind::Close:
            break;
        }
    }
    return any ? Rect { x0, y0, x1 - x0, y1 - y0 } : Rect {};
}

Path Path::transformed(const AffineTransform& t) const {
    // Under these conditions the stored angles stay valid and the radius just scales by t.a. A
    // rotation by a quarter turn fails on b and c, a half turn on the sign of a.
    const bool keepsArcs = t.b == 0 && t.c == 0 && t.a == t.d && t.a > 0;
    Path out;
    for (const auto& e : m_elements) {
        switch (e.kind) {
        case Element::Kind::MoveTo:
            out.moveTo(t.apply(e.point));
            break;
        case Element::Kind::LineTo:
            out.lineTo(t.apply(e.point));
            break;
        case Element::Kind::QuadCurveTo:
            out.quadCurveTo(t.apply(e.point), t.apply(e.control1));
            break;
        case Element::Kind::CurveTo:
            out.curveTo(t.apply(e.point), t.apply(e.control1), t.apply(e.control2));
            break;
        case Element::Kind::Arc: {
            if (keepsArcs) {
                out.addArc(t.apply(e.point), e.radius * t.a, e.startAngle, e.endAngle, e.clockwise);
                break;
            }
            // Split into pieces of at most a quarter turn, each one cubic curve.
            double sweep = sweepOf(e);
            // The small subtraction keeps rounding from adding a piece: a sweep of pi / 2 gives
            // one, pi gives two. The minimum of one avoids dividing by zero when the sweep is 0.
            int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kTwoPi / 4) - 1e-9)));
            double step = sweep / pieces;
            // Length of the control arms in radii: about 0.5523 for a quarter turn, the figure
            // addEllipse uses. A counterclockwise step makes k negative, which turns the arms the
            // other way.
            double k = 4.0 / 3.0 * std::tan(step / 4);
            Point start = pointOnCircle(e.point, e.radius, e.startAngle);
            // An arc implies the line to its start but a curve does not, so the join is written
            // out. At the beginning or after a Close there is nothing to join, and a new subpath
            // starts.
            if (out.isEmpty() || out.elements().back().kind == Element::Kind::Close) {
                out.moveTo(t.apply(start));
            } else {
                out.lineTo(t.apply(start));
            }
            for (int i = 0; i < pieces; ++i) {
                double a0 = e.startAngle + step * i, a1 = a0 + step;
                Point p0 = pointOnCircle(e.point, e.radius, a0);
                Point p1 = pointOnCircle(e.point, e.radius, a1);
                Point c1 { p0.x - k * e.radius * std::sin(a0), p0.y + k * e.radius * std::cos(a0) };
                Point c2 { p1.x + k * e.radius * std::sin(a1), p1.y - k * e.radius * std::cos(a1) };
                out.curveTo(t.apply(p1), t.apply(c1), t.apply(c2));
            }
            break;
        }
        case Element::Kind::Close:
            out.close();
            break;
        }
    }
    return out;
}

std::string Path::description() const {
    std::string out;
    for (const auto& e : m_elements) {
        if (!out.empty()) {
            out += "; ";
        }
        switch (e.kind) {
        case Element::Kind::MoveTo:
            out += "M " + pt(e.point);
            break;
        case Element::Kind::LineTo:
            out += "L " + pt(e.point);
            break;
        case Element::Kind::QuadCurveTo:
            // Control points print before the end point, the reverse of quadCurveTo's arguments.
            out += "Q " + pt(e.control1) + " " + pt(e.point);
            break;
        case Element::Kind::CurveTo:
            out += "C " + pt(e.control1) + " " + pt(e.control2) + " " + pt(e.point);
            break;
        case Element::Kind::Arc:
            out += "A " + pt(e.point) + " r=" + num(e.radius) + " " + num(e.startAngle) + " " + num(e.endAngle) +
                   (e.clockwise ? " cw" : " ccw");
            break;
        case Element::Kind::Close:
            out += "Z";
            break;
        }
    }
    return out;
}

} // namespace ui
