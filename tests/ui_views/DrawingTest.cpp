/*
 * Checks the geometry that paths report and the text log that a drawing context keeps of its
 * commands. The path tests build shapes, transform some of them, and compare bounds, points and
 * elements with fixed numbers. The context test compares the whole log at once, so a change to the
 * order, number format or set of recorded commands fails it.
 */
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Path.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace ui;

namespace {

constexpr double kPi = std::numbers::pi;

} // namespace

TEST(PathTest, ArcsKeepTheirGeometry) {
    // A clockwise half circle below the centre (y grows downwards).
    Path half = Path::arc({ 10, 10 }, 5, 0, kPi, true);
    // Angle 0 is (15, 10) and pi is (5, 10); going clockwise passes (10, 15), hence y from 10 to
    // 15.
    EXPECT_EQ(half.bounds(), Rect(5, 10, 10, 5));
    EXPECT_NEAR(half.currentPoint().x, 5, 1e-9);
    // Counter-clockwise the other half.
    Path other = Path::arc({ 10, 10 }, 5, 0, kPi, false);
    EXPECT_EQ(other.bounds(), Rect(5, 5, 10, 5));
    // An arc after an open subpath is joined to it by a line; a full turn stays one turn.
    Path joined;
    joined.moveTo({ 0, 0 });
    // The sweep is 4 pi, two turns, from the top of the circle at (10, 5). The circle alone spans
    // 5 to 15; the line from (0, 0) stretches the bounds to the origin.
    joined.addArc({ 10, 10 }, 5, 1.5 * kPi, 5.5 * kPi, true);
    EXPECT_EQ(joined.bounds(), Rect(0, 0, 15, 15));

    // Uniform scales keep arcs; anything else turns them into curves through the same
    // end points.
    Path scaled = half.transformed(AffineTransform::scale(2, 2));
    ASSERT_EQ(scaled.elements()[0].kind, Path::Element::Kind::Arc);
    EXPECT_EQ(scaled.elements()[0].radius, 10);
    Path squashed = half.transformed(AffineTransform::scale(2, 1));
    ASSERT_EQ(squashed.elements().size(), 3u) << "a move and two quarter curves";
    EXPECT_EQ(squashed.elements()[0].kind, Path::Element::Kind::MoveTo);
    // Doubling x alone puts the centre at (20, 10): the start (15, 10) goes to (30, 10), the end
    // (5, 10) to (10, 10).
    EXPECT_NEAR(squashed.elements()[0].point.x, 30, 1e-9);
    EXPECT_NEAR(squashed.elements()[2].point.x, 10, 1e-9);
    EXPECT_NEAR(squashed.elements()[2].point.y, 10, 1e-9);
    EXPECT_NEAR(squashed.elements()[1].point.y, 15, 1e-9) << "the bottom of the circle";
}

TEST(PathTest, ShapesAndDescriptions) {
    EXPECT_EQ(Path::rect({ 0, 0, 4, 2 }).description(), "M 0 0; L 4 0; L 4 2; L 0 2; Z");
    Path rounded = Path::roundedRect({ 0, 0, 10, 4 }, 100);
    EXPECT_EQ(rounded.bounds(), Rect(0, 0, 10, 4)) << "the radius is capped at half the short side";
    EXPECT_EQ(Path::ellipse({ 0, 0, 8, 6 }).bounds(), Rect(0, 0, 8, 6));
    Path closed;
    closed.close();
    EXPECT_TRUE(closed.isEmpty()) << "closing nothing adds nothing";
}

TEST(DrawingContextTest, RecordsCommandsAndKeepsTheStateStackSound) {
    DrawingContext context({ 0, 0, 20, 20 });
    context.save();
    context.translate(10, 10);
    context.setShadow({ 0, 1 }, 2, Color::black());
    context.setFillColor(Color::redColor());
    // The log keeps the points as given, before the translation. The 2.209 in it is 4 * 0.5523,
    // the usual control distance for a quarter circle drawn as a cubic curve.
    context.fillEllipse({ -4, -4, 8, 8 });
    EXPECT_EQ(context.currentTransform(), AffineTransform::translation(10, 10));
    context.restore();
    context.restore(); // unbalanced: ignored
    EXPECT_TRUE(context.currentTransform().isIdentity());
    context.drawText(AttributedString(), { 0, 0, 1, 1 });
    context.drawImage(nullptr, { 0, 0, 1, 1 });
    // Alpha 0.75 * 255 = 191.25, logged as bf (191).
    context.drawRadialGradient({ { 0, Color::clear() }, { 1, Color::black().withAlpha(0.75) } }, { 10, 10 }, 0,
                               { 10, 10 }, 20, false, true);
    EXPECT_EQ(context.description(), "save\n"
                                     "concat 1 0 0 1 10 10\n"
                                     "shadow {0, 1} blur 2 #000000ff\n"
                                     "fillColor #ff0000ff\n"
                                     "fill M 4 0; C 4 2.209 2.209 4 0 4; C -2.209 4 -4 2.209 -4 0; "
                                     "C -4 -2.209 -2.209 -4 0 -4; C 2.209 -4 4 -2.209 4 0; Z nonzero\n"
                                     "restore\n"
                                     "radialGradient {10, 10} r0 {10, 10} r20 0:#00000000 1:#000000bf\n")
        << "empty text and missing images record nothing";
}
