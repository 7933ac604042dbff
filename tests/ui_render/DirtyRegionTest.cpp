/*
 * Checks that repainting only the changed areas gives the same picture as repainting everything.
 * One renderer lives through a series of changes to a single scene, while a second is invalidated
 * before each frame and serves as the reference. Each step applies a change, settles, renders and
 * compares, and the next starts from the state the last one left. Two smaller tests pin the
 * rectangle painted for one label and the frames drawn during and after an animation. Each test
 * renders once before its change, so the first full paint is not measured.
 */
#include "platform/ui/ImageView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewAnimation.h"
#include "tests/ui_render/RenderFixture.h"

#include <functional>
#include <numbers>

using namespace ui;

namespace rendertest {

namespace {

// A screen with something of every kind a change can touch.
struct Scene {
    std::shared_ptr<Label> title;
    std::shared_ptr<View> box;
    std::shared_ptr<View> clip;
    std::shared_ptr<View> group;
    std::shared_ptr<View> front;
    std::shared_ptr<TextField> field;
    std::shared_ptr<TableView> table;
};

// The order of addSubview calls is the stacking order, and the views overlap on purpose: front
// covers x 40 to 76, y 80 to 96 of box, so a repaint in the wrong order shows up in the pixels.
Scene buildScene(View& root) {
    Scene s;
    s.title = Label::make({ 16, 24, 250, 24 });
    s.title->setText("余额 120 岚币");
    s.title->setFont(Font::boldSystemFont(18));
    root.addSubview(s.title);
    s.box = View::make({ 16, 56, 60, 40 });
    s.box->setBackgroundColor(Color::rgb(0.9, 0.3, 0.2));
    root.addSubview(s.box);
    s.clip = View::make({ 90, 56, 120, 60 });
    s.clip->setBackgroundColor(Color::rgb(0.9, 0.9, 0.6));
    s.clip->setClipsToBounds(true);
    s.clip->layer().setCornerRadius(6);
    // Reaches 40 points past the clip's right edge and 30 below it, so the clipping decides what
    // is visible here.
    auto spill = View::make({ 80, 30, 80, 60 });
    spill->setBackgroundColor(Color::rgb(0.3, 0.3, 0.8));
    s.clip->addSubview(spill);
    root.addSubview(s.clip);
    s.group = View::make({ 220, 56, 140, 60 });
    auto left = View::make({ 0, 0, 90, 60 });
    left->setBackgroundColor(Color::rgb(0.1, 0.6, 0.3));
    // Overlaps left from x 50 to 90, so fading the group as one layer and fading each child alone
    // give different pixels. It also hangs 10 points below the group's own frame.
    auto right = View::make({ 50, 10, 90, 60 });
    right->setBackgroundColor(Color::rgb(0.1, 0.3, 0.6));
    s.group->addSubview(left);
    s.group->addSubview(right);
    root.addSubview(s.group);
    s.front = View::make({ 40, 80, 60, 50 });
    s.front->setBackgroundColor(Color::rgb(0.95, 0.6, 0.1));
    // The shadow paints outside the view's frame, so the area to repaint is larger than the frame.
    s.front->layer().setShadowOpacity(0.4);
    s.front->layer().setShadowRadius(4);
    root.addSubview(s.front);
    s.field = TextField::make({ 16, 140, 343, 34 });
    s.field->setBorderStyle(TextBorderStyle::RoundedRect);
    s.field->setPlaceholder("手机号");
    root.addSubview(s.field);
    s.table = makeTable({ 0, 190, 375, 477 }, 200);
    root.addSubview(s.table);
    return s;
}

struct Change {
    const char* name;
    std::function<void(Scene&, View& top)> apply;
    double mostPainted; // the share of the screen the change may paint
};

// The first pixel where two renderers differ, if any.
void expectSamePixels(const Renderer& a, const Renderer& b) {
    // A fatal assertion leaves only this helper, not the test that calls it. Equal sizes keep the
    // loops below inside both buffers.
    ASSERT_EQ(a.pixelWidth(), b.pixelWidth());
    ASSERT_EQ(a.pixelHeight(), b.pixelHeight());
    for (int y = 0; y < a.pixelHeight(); ++y) {
        // Rows are found by stride rather than width, so padding at a row's end is never compared.
        const auto* rowA = reinterpret_cast<const uint32_t*>(a.pixels() + ptrdiff_t(y) * a.stride());
        const auto* rowB = reinterpret_cast<const uint32_t*>(b.pixels() + ptrdiff_t(y) * b.stride());
        for (int x = 0; x < a.pixelWidth(); ++x) {
            if (rowA[x] != rowB[x]) {
                ADD_FAILURE() << "the frame differs from a full repaint at pixel (" << x << ", " << y
                              << "): " << std::hex << rowA[x] << " instead of " << rowB[x];
                // One differing pixel is enough to report; going on could add a failure for each
                // pixel of a bad area.
                return;
            }
        }
    }
}

} // namespace

using DirtyRegionTest = RenderFixture;

// After each change the renderer paints only what changed; what it shows must be what a
// fresh renderer paints from scratch, and a local change must not repaint much more than
// the area it touches.
TEST_F(DirtyRegionTest, IncrementalFramesMatchFullRepaints) {
    Scene scene = buildScene(*root);
    driver.settle();
    Renderer renderer;
    renderer.render();
    Renderer full; // paints everything each time
    const int64_t screenPixels = int64_t(renderer.pixelWidth()) * renderer.pixelHeight();

    // The order matters, as the changes add up on one scene: the box hides before it shows again,
    // and the field must be first responder before the typing.
    const std::vector<Change> changes {
        { "text changes", [](Scene& s, View&) { s.title->setText("余额 95 岚币"); }, 0.2 },
        { "a view moves",
          [](Scene& s, View&) {
              s.box->setFrame({ 30, 60, 60, 40 });
          },
          0.2 },
        { "a view hides", [](Scene& s, View&) { s.box->setHidden(true); }, 0.2 },
        { "a view shows again", [](Scene& s, View&) { s.box->setHidden(false); }, 0.2 },
        { "a group fades", [](Scene& s, View&) { s.group->setAlpha(0.4); }, 0.2 },
        { "a clip rounds more", [](Scene& s, View&) { s.clip->layer().setCornerRadius(20); }, 0.2 },
        { "a sibling comes to the front", [](Scene&, View& top) { top.bringSubviewToFront(top.subviews()[1].get()); },
          0.2 },
        { "a view turns", [](Scene& s, View&) { s.front->setTransform(AffineTransform::rotation(0.3)); }, 0.2 },
        { "a subview goes", [](Scene& s, View&) { s.clip->subviews().front()->removeFromSuperview(); }, 0.2 },
        { "an image overflows its view",
          [](Scene& s, View&) {
              auto picture = ImageView::make(Rect { 300, 20, 40, 20 });
              picture->setImage(quarterPicture());
              picture->setContentMode(ContentMode::ScaleAspectFill);
              s.title->superview()->addSubview(picture);
          },
          0.2 },
        { "the list scrolls",
          [](Scene& s, View&) {
              // The table is 477 points high and ends at y 667, about 0.72 of that height, so 0.75
              // lets the whole table repaint but not the whole screen.
              s.table->setContentOffset({ 0, 37 });
          },
          0.75 },
        { "the list scrolls a row further",
          [](Scene& s, View&) {
              s.table->setContentOffset({ 0, 93 });
          },
          0.75 },
        { "the keyboard comes up", [](Scene& s, View&) { s.field->becomeFirstResponder(); }, 0.4 },
        { "typing into the field", [](Scene&, View&) { Keyboard::shared().type("138"); }, 0.2 },
        { "the keyboard goes down", [](Scene& s, View&) { s.field->resignFirstResponder(); }, 0.4 },
        { "the background changes", [](Scene&, View& top) { top.setBackgroundColor(Color::white(0.95)); }, 1.0 },
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply(scene, *root);
        driver.settle();
        const auto& painted = renderer.render();
        ASSERT_FALSE(painted.empty()) << "the change was not noticed";
        // Must be read before the render at the end of the loop replaces the count. At 750 by 1334
        // pixels, a share of 0.2 allows 200100 pixels.
        EXPECT_LE(renderer.lastPaintedPixels(), int64_t(change.mostPainted * double(screenPixels)));
        // Without this the reference would itself repaint only in part and could share the same
        // mistake.
        full.invalidate();
        full.render();
        expectSamePixels(renderer, full);
        EXPECT_TRUE(renderer.render().empty()) << "a second frame without changes paints nothing";
    }
}

TEST_F(DirtyRegionTest, OneLabelChangePaintsOnlyItsArea) {
    auto label = Label::make({ 100, 300, 120, 20 });
    label->setText("12");
    root->addSubview(label);
    driver.settle();
    Renderer renderer;
    renderer.render();
    label->setText("13");
    driver.settle();
    const auto& painted = renderer.render();
    ASSERT_EQ(painted.size(), 1u);
    // The label's box in pixels, grown by the antialiasing margin and the glyph overhang.
    EXPECT_GE(painted[0].x, 190);
    // At two pixels per point the label spans x 200 to 440 and y 600 to 640, which leaves 10
    // pixels of slack on the left, right and bottom and 15 at the top.
    EXPECT_LE(painted[0].x + painted[0].width, 450);
    EXPECT_GE(painted[0].y, 585);
    EXPECT_LE(painted[0].y + painted[0].height, 650);
}

// An animation is drawn where it is on the clock, and the renderer says more frames come.
TEST_F(DirtyRegionTest, AnimationsDrawTheirPresentValue) {
    auto view = View::make({ 0, 0, 100, 100 });
    view->setBackgroundColor(Color::black());
    root->addSubview(view);
    driver.settle();
    Renderer renderer;
    renderer.render();
    EXPECT_FALSE(renderer.isAnimating());
    ViewAnimation::animate(1.0, [&] { view->setFrame({ 200, 0, 100, 100 }); });
    // Half of the one second moves the view half of 200 points, so it covers x 100 to 200.
    driver.advance(0.5);
    renderer.render();
    EXPECT_TRUE(renderer.isAnimating());
    auto middle = renderer.image();
    // Linear in time under the default ease-in-out curve it is half-way at half time.
    EXPECT_EQ(pixelAt(*middle, 2 * 150, 100), 0x000000ffu);
    // This column was black in the first frame, so white here shows that the place the view left
    // was repainted too.
    EXPECT_EQ(pixelAt(*middle, 2 * 20, 100), 0xffffffffu);
    // Brings the total to 1.1 seconds, past the animation's end, so the view rests at x 200 to 300
    // and no more frames are due.
    driver.advance(0.6);
    renderer.render();
    auto end = renderer.image();
    EXPECT_EQ(pixelAt(*end, 2 * 250, 100), 0x000000ffu);
    EXPECT_EQ(pixelAt(*end, 2 * 150, 100), 0xffffffffu);
    EXPECT_FALSE(renderer.isAnimating());
}

} // namespace rendertest
