#include "platform/ui/Path.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace ui;

namespace {

constexpr double pi = std::numbers::pi;

} // namespace

TEST(PathArcToPoint, RoundsACornerWithAnArcTangentToBothLines) {
    struct Case {
        const char* name;
        Point from, corner, towards;
        double radius;
        Point centre;
        double start, end;
        bool clockwise;
    };
    const Case cases[] = {
        // Down the left edge, then right along the top: a right turn on screen.
        { "top-left corner", { 2, 10 }, { 2, 2 }, { 10, 2 }, 4, { 6, 6 }, pi, -pi / 2, true },
        // Right along the top, then down: also a right turn.
        { "top-right corner", { 0, 0 }, { 20, 0 }, { 20, 20 }, 5, { 15, 5 }, -pi / 2, 0, true },
        // Right along the bottom, then up: a left turn.
        { "left turn", { 0, 20 }, { 20, 20 }, { 20, 0 }, 5, { 15, 15 }, pi / 2, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Path path;
        path.moveTo(c.from);
        path.addArcToPoint(c.corner, c.towards, c.radius);
        ASSERT_EQ(path.elements().size(), 2u);
        const auto& arc = path.elements()[1];
        ASSERT_EQ(arc.kind, Path::Element::Kind::Arc);
        EXPECT_NEAR(arc.point.x, c.centre.x, 1e-9);
        EXPECT_NEAR(arc.point.y, c.centre.y, 1e-9);
        EXPECT_EQ(arc.radius, c.radius);
        EXPECT_NEAR(arc.startAngle, c.start, 1e-9);
        EXPECT_NEAR(arc.endAngle, c.end, 1e-9);
        EXPECT_EQ(arc.clockwise, c.clockwise);
        // The path ends where the arc meets the second line.
        const double gap = c.radius; // at a right angle the tangent points lie a radius from the corner
        const double dx = c.towards.x - c.corner.x, dy = c.towards.y - c.corner.y, length = std::hypot(dx, dy);
        EXPECT_NEAR(path.currentPoint().x, c.corner.x + dx / length * gap, 1e-9);
        EXPECT_NEAR(path.currentPoint().y, c.corner.y + dy / length * gap, 1e-9);
    }
}

TEST(PathArcToPoint, WithoutARoundableCornerItIsALine) {
    Path straight;
    straight.moveTo({ 0, 0 });
    straight.addArcToPoint({ 10, 0 }, { 20, 0 }, 4);
    EXPECT_EQ(straight.description(), "M 0 0; L 10 0") << "three points on one line";
    Path sharp;
    sharp.moveTo({ 0, 0 });
    sharp.addArcToPoint({ 10, 0 }, { 10, 10 }, 0);
    EXPECT_EQ(sharp.description(), "M 0 0; L 10 0") << "no radius";
    Path empty;
    empty.addArcToPoint({ 3, 4 }, { 10, 10 }, 2);
    EXPECT_EQ(empty.description(), "M 3 4") << "an empty path starts at the corner";
}
