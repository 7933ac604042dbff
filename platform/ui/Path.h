#pragma once

#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

enum class FillRule { NonZero, EvenOdd };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// A 2-D path as a value: a list of subpaths made of lines, Bezier curves and circular
// arcs, in points with y growing downwards. Arcs are kept as arcs (centre, radius,
// angles) so that a renderer draws them exactly and an animation can morph them.
//
// Angles are in radians from the positive x axis towards the positive y axis; an arc
// with `clockwise` set runs towards increasing angles, which is clockwise on screen.
// As on the platform, an arc added while a subpath is open is joined to the current
// point by a straight line.
class Path {
public:
    struct Element {
        enum class Kind { MoveTo, LineTo, QuadCurveTo, CurveTo, Arc, Close };
        Kind kind { Kind::MoveTo };
        Point point;             // end point (MoveTo, LineTo, curves); the centre of an Arc
        Point control1;          // quadratic control point, or the first cubic one
        Point control2;          // second cubic control point
        double radius { 0 };     // Arc
        double startAngle { 0 }; // Arc
        double endAngle { 0 };   // Arc
        bool clockwise { true }; // Arc
        bool operator==(const Element&) const = default;
    };

    Path() = default;

    static Path rect(const Rect& r);
    static Path roundedRect(const Rect& r, double cornerRadius);
    static Path ellipse(const Rect& r);
    static Path arc(Point centre, double radius, double startAngle, double endAngle, bool clockwise);
    static Path line(Point from, Point to);

    void moveTo(Point p);
    void lineTo(Point p);
    void quadCurveTo(Point end, Point control);
    void curveTo(Point end, Point control1, Point control2);
    void addArc(Point centre, double radius, double startAngle, double endAngle, bool clockwise);
    // A tangent arc: the arc of `radius` that touches the line from the current point to
    // `corner` and the line from `corner` to `towards`, joined to the current point by a
    // straight line. Where no such arc exists (a radius of 0, or the three points on one
    // line) it is a line to `corner`; on an empty path it starts the path at `corner`.
    void addArcToPoint(Point corner, Point towards, double radius);
    void addRect(const Rect& r);
    void addRoundedRect(const Rect& r, double cornerRadius);
    void addEllipse(const Rect& r);
    void addPath(const Path& other);
    void close();

    const std::vector<Element>& elements() const { return m_elements; }
    bool isEmpty() const { return m_elements.empty(); }
    // Where the next element starts; the origin for an empty path.
    Point currentPoint() const;
    // Bounds of the points the path passes through and its control points (arcs
    // counted by their extreme points).
    Rect bounds() const;

    // The path with every point mapped. Arcs stay arcs under translations and uniform
    // scales; under any other transform they become cubic curves.
    Path transformed(const AffineTransform& t) const;

    // Lines such as "M 0 0", "L 10 0", "A 5 5 r=3 0 3.1416 cw", "Z", joined by "; ".
    std::string description() const;

    bool operator==(const Path&) const = default;

private:
    std::vector<Element> m_elements;
    Point m_current;
    Point m_subpathStart;
};

} // namespace ui
