/*
 * Checks which view a point in the window lands on. The first test runs a table: each row builds a
 * fresh tree of three views, changes at most one thing in it, hit-tests one point and compares the
 * name of the view found. The second test covers what the table cannot express, a view with its
 * own pointInside and a hidden window.
 */
#include "platform/ui/View.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

// root (375 x 667)
//   panel (0, 0, 200, 200)
//     child (150, 150, 100, 100)   sticks out of the panel by 50 points
//     cover (0, 0, 40, 40)         on top of the panel's corner
struct Tree {
    std::shared_ptr<View> panel = View::make({ 0, 0, 200, 200 });
    std::shared_ptr<View> child = View::make({ 150, 150, 100, 100 });
    std::shared_ptr<View> cover = View::make({ 0, 0, 40, 40 });
    // The cover is added after the child and so lies in front of it. The members keep the views
    // alive and let the test compare the hit with them by address.
    Tree(View& root) {
        root.addSubview(panel);
        panel->addSubview(child);
        panel->addSubview(cover);
    }
};

struct HitCase {
    const char* name;
    // Runs once the tree hangs in the window and before the hit test; an empty body tests the
    // plain tree.
    std::function<void(Tree&)> setUp;
    Point point;          // in the window
    const char* expected; // "panel", "child", "cover", "root"
};

using HitTestTest = uitest::UiFixture;

} // namespace

TEST_F(HitTestTest, Rules) {
    // Points are chosen so that the change decides the result. The cover spans x 0 to 40, so x =
    // 40 already misses it, and moved by 100 it spans 100 to 140 and catches x = 120.
    const HitCase cases[] = {
        { "plain hit", [](Tree&) {}, { 100, 100 }, "panel" },
        { "later sibling wins", [](Tree&) {}, { 20, 20 }, "cover" },
        { "deepest view wins", [](Tree&) {}, { 175, 175 }, "child" },
        { "outside the parent's bounds nothing below is hit", [](Tree&) {}, { 220, 220 }, "root" },
        { "clipping changes nothing outside either",
          [](Tree& t) { t.panel->setClipsToBounds(true); },
          { 220, 220 },
          "root" },
        { "hidden view is skipped", [](Tree& t) { t.cover->setHidden(true); }, { 20, 20 }, "panel" },
        { "hidden parent hides its subviews", [](Tree& t) { t.panel->setHidden(true); }, { 175, 175 }, "root" },
        { "alpha below 0.01 is skipped", [](Tree& t) { t.cover->setAlpha(0.009); }, { 20, 20 }, "panel" },
        { "alpha of 0.01 is hit", [](Tree& t) { t.cover->setAlpha(0.01); }, { 20, 20 }, "cover" },
        { "interaction off skips the view",
          [](Tree& t) { t.cover->setUserInteractionEnabled(false); },
          { 20, 20 },
          "panel" },
        { "interaction off on the parent skips the subtree",
          [](Tree& t) { t.panel->setUserInteractionEnabled(false); },
          { 175, 175 },
          "root" },
        { "transforms are followed",
          [](Tree& t) { t.cover->setTransform(AffineTransform::translation(100, 0)); },
          { 120, 20 },
          "cover" },
        { "the right and bottom edges are outside", [](Tree&) {}, { 40, 10 }, "panel" },
        { "the bounds origin shifts the subviews",
          [](Tree& t) {
              // Point (175, 75) in the window becomes (175, 75 + 100) = (175, 175) inside the
              // panel, which is in the child. Without the shift it would hit the panel itself.
              t.panel->setBounds({ 0, 100, 200, 200 });
          },
          { 175, 75 },
          "child" },
    };
    for (const auto& c : cases) {
        auto fresh = View::make(window->bounds());
        // Added after the fixture's root and as large as the window, it lies in front and takes
        // the points the tree does not. "root" in the table means this view.
        window->addSubview(fresh);
        Tree tree(*fresh);
        c.setUp(tree);
        View* hit = window->hitTest(c.point, nullptr);
        // "other" also covers a null hit, so a miss shows up as a failed comparison and not as a
        // crash.
        std::string name = hit == tree.panel.get()   ? "panel"
                           : hit == tree.child.get() ? "child"
                           : hit == tree.cover.get() ? "cover"
                           : hit == fresh.get()      ? "root"
                                                     : "other";
        EXPECT_EQ(name, c.expected) << c.name;
        fresh->removeFromSuperview();
    }
}

TEST_F(HitTestTest, HiddenWindowsAndPointInsideOverrides) {
    class Round : public View {
    public:
        using View::View;
        // The point arrives in the view's own coordinates, so it is measured from the middle of
        // the bounds.
        bool pointInside(Point p, const Event*) const override {
            double dx = p.x - bounds().midX(), dy = p.y - bounds().midY();
            // Compares squares and needs no root: for a width of 100 the limit is 2500. The corner
            // point (3, 3) is 47 away on both axes, 2209 + 2209 = 4418, and falls outside.
            return dx * dx + dy * dy <= bounds().width() * bounds().width() / 4;
        }
    };
    auto round = std::make_shared<Round>(Rect { 0, 0, 100, 100 });
    root->addSubview(round);
    EXPECT_EQ(window->hitTest({ 50, 50 }, nullptr), round.get());
    EXPECT_EQ(window->hitTest({ 3, 3 }, nullptr), root.get()) << "the corner lies outside the circle";
    window->setHidden(true);
    // The same point hit the round view before; a hidden window yields nothing, not even its root.
    EXPECT_EQ(window->hitTest({ 50, 50 }, nullptr), nullptr);
}
