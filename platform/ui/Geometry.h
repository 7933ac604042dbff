/*
 * Provides plain value types for points, sizes, insets and rectangles, plus a 2D affine transform
 * that maps points and rectangles. Operations return new values and leave their operands
 * unchanged. A rectangle may carry a negative width or height: the edge accessors sort its two
 * sides, and containment, intersection, union and transformation rest on those sorted edges, while
 * offsetting and insetting work on the raw origin and size. Transforms combine in the order they
 * are applied.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

namespace ui {

// Points, sizes and rectangles in points (not pixels), y growing downwards.
struct Point {
    double x { 0 };
    double y { 0 };
    bool operator==(const Point&) const = default;
};

struct Size {
    double width { 0 };
    double height { 0 };
    bool operator==(const Size&) const = default;
};

struct EdgeInsets {
    double top { 0 };
    double left { 0 };
    double bottom { 0 };
    double right { 0 };
    bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double width, double height) : origin { x, y }, size { width, height } {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // With origin x 10 and width -4 the edges are 6 and 10, so minX() can differ from x().
    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    Point center() const { return { midX(), midY() }; }

    // A negative extent counts as empty too, even though the sorted edges still span an area.
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // The comparisons are strict, so rectangles that only share an edge do not intersect: one
    // ending at x 10 misses one starting at x 10.
    bool intersects(const Rect& r) const {
        return !isEmpty() && !r.isEmpty() && minX() < r.maxX() && r.minX() < maxX() && minY() < r.maxY() &&
               r.minY() < maxY();
    }
    Rect intersection(const Rect& r) const {
        // Without an overlap the result is the zero rectangle at the origin, so its position
        // carries no meaning.
        if (!intersects(r)) {
            return {};
        }
        double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
        double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
        return { x0, y0, x1 - x0, y1 - y0 };
    }
    Rect unionWith(const Rect& r) const {
        // An empty operand is ignored rather than stretching the result to its origin, which lets
        // a default Rect seed a running union.
        if (isEmpty()) {
            return r;
        }
        if (r.isEmpty()) {
            return *this;
        }
        double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
        double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
        return { x0, y0, x1 - x0, y1 - y0 };
    }
    Rect offsetBy(double dx, double dy) const { return { origin.x + dx, origin.y + dy, size.width, size.height }; }
    // Negative amounts grow the rectangle. The size is not clamped: insetting a width of 10 by 6
    // leaves -2, which isEmpty() reports as empty.
    Rect insetBy(double dx, double dy) const {
        return { origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy };
    }
    Rect insetBy(const EdgeInsets& e) const {
        return { origin.x + e.left, origin.y + e.top, size.width - e.left - e.right, size.height - e.top - e.bottom };
    }
    // The smallest rectangle on whole points that holds this one.
    Rect integral() const {
        // The far edges are rounded up before subtracting, not the size itself: x 0.5 with width 1
        // spans 0.5 to 1.5 and becomes 0 to 2, whereas rounding the width alone would leave 1.
        double x0 = std::floor(minX()), y0 = std::floor(minY());
        return { x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0 };
    }
    bool operator==(const Rect&) const = default;
};

// a b 0 / c d 0 / tx ty 1, applied as x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a { 1 }, b { 0 }, c { 0 }, d { 1 }, tx { 0 }, ty { 0 };

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return { 1, 0, 0, 1, x, y }; }
    static AffineTransform scale(double sx, double sy) { return { sx, 0, 0, sy, 0, 0 }; }
    // With y growing downwards a positive angle turns clockwise on screen: a quarter turn takes
    // (1, 0) to (0, 1).
    static AffineTransform rotation(double radians) {
        double cs = std::cos(radians), sn = std::sin(radians);
        return { cs, sn, -sn, cs, 0, 0 };
    }
    bool isIdentity() const { return *this == AffineTransform {}; }
    // This transform followed by `then`.
    AffineTransform concat(const AffineTransform& t) const {
        return { a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
                 c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty };
    }
    // The new step goes in front of the existing transform, so it acts in the untransformed
    // coordinates: scale(2, 2).translated(10, 0) sends (1, 0) to (11, 0) and then to (22, 0).
    // scaled() and rotated() follow the same order.
    AffineTransform translated(double x, double y) const { return translation(x, y).concat(*this); }
    AffineTransform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    AffineTransform rotated(double radians) const { return rotation(radians).concat(*this); }
    AffineTransform inverted() const {
        double det = a * d - b * c;
        // A zero determinant means no inverse exists; the transform comes back unchanged, so
        // callers that need a true inverse must check for this case themselves.
        if (det == 0) {
            return *this;
        }
        // For x' = 2x + 10, with y scaled by 2 as well, det is 4 and the result is x = 0.5x' - 5.
        return { d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det };
    }
    Point apply(Point p) const { return { a * p.x + c * p.y + tx, b * p.x + d * p.y + ty }; }
    Rect apply(const Rect& r) const {
        // The result is the upright box around the four mapped corners, so a rotation can enlarge
        // it and mapping back through the inverse need not restore the original. Its size is not
        // negative even when the transform mirrors.
        Point p[4] = { apply(Point { r.minX(), r.minY() }), apply(Point { r.maxX(), r.minY() }),
                       apply(Point { r.minX(), r.maxY() }), apply(Point { r.maxX(), r.maxY() }) };
        double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (const auto& q : p) {
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
        return { x0, y0, x1 - x0, y1 - y0 };
    }
    bool operator==(const AffineTransform&) const = default;
};

std::string toString(const Point& p);
std::string toString(const Size& s);
std::string toString(const Rect& r);
std::string toString(const EdgeInsets& e);

} // namespace ui
