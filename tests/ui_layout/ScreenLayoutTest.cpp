/*
 * Builds small view trees, constrains them through the DSL and compares the solved frames with
 * numbers worked out for the fixture's 375 x 667 root. A test hands blocks of constraints to the
 * make, update or remake calls, then runs layout() or layoutIfNeeded(), and reads frames only
 * after that, since until then they are the old ones. Frames are relative to the superview, so
 * views in nested containers need their origins added up before they can be compared. The engine
 * is shared by all tests and the steps within a test build on the constraints already installed,
 * so their order matters.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/Label.h"
#include "tests/ui_layout/LayoutTestSupport.h"
#include "ui/layout/LayArrayAdditions.h"

// Typical screens placed through the DSL, solved by the engine in the update pass: the
// frames are what a user sees.

using namespace laytest;
using ui::EdgeInsets;
using ui::Label;
using ui::Point;
using ui::Size;

using ScreenLayoutTest = LayoutFixture;

TEST_F(ScreenLayoutTest, EdgesWithInsetsFollowTheSuperview) {
    auto child = addView();
    lay_makeConstraints(child, [&](LayConstraintMaker& make) {
        make.edges().equalTo(root).insets(EdgeInsets { 10, 20, 30, 40 });
    });
    layout();
    // The insets run top, left, bottom, right: x is 20, y is 10, the width is 375 - 20 - 40 = 315
    // and the height 667 - 10 - 30 = 627.
    EXPECT_EQ(child->frame(), Rect(20, 10, 315, 627));
    // Making constraints turns this flag off. Left on, the view's empty starting frame would act
    // as constraints too and conflict with the edges.
    EXPECT_FALSE(child->translatesAutoresizingMaskIntoConstraints());

    // The root is placed by its frame; when that changes, the child follows.
    root->setFrame({ 0, 0, 667, 375 });
    layout();
    EXPECT_EQ(child->frame(), Rect(20, 10, 607, 335));
}

TEST_F(ScreenLayoutTest, CentringWithAnOffset) {
    auto child = addView();
    lay_makeConstraints(child, [&](LayConstraintMaker& make) {
        make.size().equalTo(Size { 100, 50 });
        // The offset moves the centre, not the corner: (187.5 + 5, 333.5 - 5) is (192.5, 328.5),
        // and taking off half the size gives the origin (142.5, 303.5).
        make.center().equalTo(root).centerOffset(Point { 5, -5 });
    });
    layout();
    EXPECT_EQ(child->frame(), Rect(142.5, 303.5, 100, 50));
}

TEST_F(ScreenLayoutTest, AViewCanRelateItsOwnAttributes) {
    auto badge = addView();
    // The capture must exist before the constraints are made, so that it hears messages from
    // installing them as well as from solving them.
    fnd::LogCapture log;
    lay_makeConstraints(badge, [&](LayConstraintMaker& make) {
        make.left().top().equalTo(root).offset(10);
        make.width().equalTo(60);
        // Both sides belong to the same view, so the height comes from the solved width: 60 * 0.5
        // = 30.
        make.height().equalTo(lay_width(badge)).multipliedBy(0.5);
        make.centerX().equalTo(lay_centerX(badge)); // holds whatever happens: not worth a word
    });
    layout();
    EXPECT_EQ(badge->frame(), Rect(10, 10, 60, 30));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScreenLayoutTest, EqualWidthsShareARow) {
    auto a = addView(), b = addView(), c = addView();
    lay_makeConstraints(std::vector<std::shared_ptr<View>> { a, b, c }, [&](LayConstraintMaker& make) {
        make.top().equalTo(root).offset(100);
        make.height().equalTo(44);
    });
    lay_makeConstraints(a, [&](LayConstraintMaker& make) { make.left().equalTo(root).offset(16); });
    lay_makeConstraints(b, [&](LayConstraintMaker& make) {
        // The attribute has to be named here because a left edge is tied to a right edge. A bare
        // view, as for the width below, stands for the same attribute of that view.
        make.left().equalTo(lay_right(a)).offset(8);
        make.width().equalTo(a);
    });
    lay_makeConstraints(c, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(b)).offset(8);
        make.width().equalTo(lay_width(a));
        // This closes the chain from the root's left to its right. Without it nothing would fix
        // the shared width.
        make.right().equalTo(root).offset(-16);
    });
    layout();
    // The margins take 2 * 16 and the gaps 2 * 8, leaving 375 - 48 = 327, or 109 for each view.
    // The lefts are then 16, 16 + 109 + 8 = 133 and 133 + 109 + 8 = 250.
    EXPECT_EQ(a->frame(), Rect(16, 100, 109, 44));
    EXPECT_EQ(b->frame(), Rect(133, 100, 109, 44));
    EXPECT_EQ(c->frame(), Rect(250, 100, 109, 44));
}

TEST_F(ScreenLayoutTest, EvenDistributionsPlaceTheExpectedEdges) {
    // A row of the table gives one distribution and the frames it must produce. The number of
    // frames is also the number of views created.
    struct Case {
        const char* name;
        LayAxisType axis;
        bool fixedLength;
        double value, lead, tail;
        Size container;
        std::vector<Rect> frames;
    };
    const Case cases[] = {
        { "fixed spacing",
          LayAxisType::Horizontal,
          false,
          10,
          0,
          0,
          { 320, 100 },
          { { 0, 0, 100, 20 }, { 110, 0, 100, 20 }, { 220, 0, 100, 20 } } },
        { "fixed spacing with lead and tail, vertical",
          LayAxisType::Vertical,
          false,
          15,
          15,
          15,
          { 100, 300 },
          { { 0, 15, 20, 80 }, { 0, 110, 20, 80 }, { 0, 205, 20, 80 } } },
        // The right edges step evenly from lead + length to the width less the tail.
        { "fixed length",
          LayAxisType::Horizontal,
          true,
          50,
          10,
          10,
          { 300, 100 },
          { { 10, 0, 50, 20 }, { 125, 0, 50, 20 }, { 240, 0, 50, 20 } } },
        { "fixed length, four views, vertical",
          LayAxisType::Vertical,
          true,
          40,
          0,
          0,
          { 100, 400 },
          { { 0, 0, 20, 40 }, { 0, 120, 20, 40 }, { 0, 240, 20, 40 }, { 0, 360, 20, 40 } } },
    };
    for (const Case& c : cases) {
        auto container = addView(root, { { 0, 0 }, c.container });
        std::vector<std::shared_ptr<View>> views;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            views.push_back(addView(container));
        }
        const bool horizontal = c.axis == LayAxisType::Horizontal;
        // The cross axis: at the container's start, 20 across.
        lay_makeConstraints(views, [&](LayConstraintMaker& make) {
            (horizontal ? make.top() : make.left()).equalTo(container);
            (horizontal ? make.height() : make.width()).equalTo(20);
        });
        // The value means the item length in this branch and the gap in the other. With a gap of
        // 15 and 15 at both ends of 300, three items get (300 - 30 - 30) / 3 = 80 each. With a
        // length of 40 and no margins in 400, four items start (400 - 40) / 3 = 120 apart.
        if (c.fixedLength) {
            lay_distributeViewsAlongAxis_withFixedItemLength(views, c.axis, c.value, c.lead, c.tail);
        } else {
            lay_distributeViewsAlongAxis_withFixedSpacing(views, c.axis, c.value, c.lead, c.tail);
        }
        layout();
        for (size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(views[i]->frame(), c.frames[i]) << c.name << " #" << i;
        }
        // Taking the container out ends the case: its views leave the tree with it, so the next
        // case is laid out without them.
        container->removeFromSuperview();
    }
}

TEST_F(ScreenLayoutTest, ViewsInDifferentContainersLineUp) {
    // Two frame-based containers; a constrained view inside the second lines up with one
    // inside the first, across the tree.
    auto upper = addView(root, { 10, 100, 300, 100 });
    auto lower = addView(root, { 30, 250, 300, 100 });
    auto anchor = addView(upper);
    auto follower = addView(lower);
    lay_makeConstraints(anchor, [&](LayConstraintMaker& make) {
        // Inside the first container the anchor starts at (40, 10), which is (50, 110) in the
        // window. Its size of 50 x 20 puts its right and bottom edges at 100 and 130.
        make.left().equalTo(upper).offset(40);
        make.top().equalTo(upper).offset(10);
        make.size().equalTo(Size { 50, 20 });
    });
    lay_makeConstraints(follower, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(anchor)).offset(5); // installed on the root
        make.top().equalTo(lay_bottom(anchor)).offset(200);
        make.size().equalTo(anchor);
    });
    layout();
    EXPECT_EQ(anchor->frame(), Rect(40, 10, 50, 20));
    // In window terms the anchor ends at x 100 and y 130.
    EXPECT_EQ(follower->frame(), Rect(100 + 5 - 30, 130 + 200 - 250, 50, 20));

    // Moving the first container by its frame moves the follower.
    upper->setFrame({ 0, 100, 300, 100 });
    layout();
    // The first container went from x 10 to x 0, so the anchor's right edge is now at 90 in the
    // window. The follower's own container did not move, hence the same 30 is taken off.
    EXPECT_EQ(follower->frame().x(), 90 + 5 - 30);
}

TEST_F(ScreenLayoutTest, IntrinsicSizesWithHuggingAndCompressionResistance) {
    auto name = Label::make();
    auto value = Label::make();
    name->setText("名称");
    value->setText("流量余额");
    root->addSubview(name);
    root->addSubview(value);
    const Size nameSize = name->intrinsicContentSize();
    const Size valueSize = value->intrinsicContentSize();
    // A text measured as zero wide would let the width checks below pass without showing anything.
    ASSERT_GT(nameSize.width, 0);

    // A row wider than both: the label that hugs less stretches.
    value->setContentHuggingPriority(251, ui::LayoutAxis::Horizontal);
    auto row = [&](double width) {
        // Remaking replaces the constraints of the previous row. Adding to them would leave the
        // old right edge in force beside the new one.
        lay_remakeConstraints(name, [&](LayConstraintMaker& make) { make.left().top().equalTo(root); });
        lay_remakeConstraints(value, [&](LayConstraintMaker& make) {
            make.left().equalTo(lay_right(name));
            make.top().equalTo(root);
            // The offset is counted from the root's right edge, so a row of 300 ends at 375 + (300
            // - 375) = 300.
            make.right().equalTo(root).offset(width - 375);
        });
        layout();
    };
    row(300);
    EXPECT_EQ(value->frame().width(), valueSize.width);
    EXPECT_EQ(name->frame().width(), 300 - valueSize.width);
    EXPECT_EQ(name->frame().height(), nameSize.height) << "no height constraint: the text's height";

    // A row too narrow for both: the label that resists less is squeezed.
    name->setContentCompressionResistancePriority(749, ui::LayoutAxis::Horizontal);
    row(valueSize.width + 10);
    EXPECT_EQ(value->frame().width(), valueSize.width);
    // The value label keeps its full width, so the name gets what is left: valueSize.width + 10
    // less valueSize.width.
    EXPECT_EQ(name->frame().width(), 10);

    // New text: a new intrinsic size at the next pass.
    value->setText("流量");
    // No constraint was touched since the last pass, so the text change alone has to bring the new
    // size into the layout. The comparison with the old width below shows that the size really
    // changed.
    layout();
    EXPECT_EQ(value->frame().width(), value->intrinsicContentSize().width);
    EXPECT_LT(value->frame().width(), valueSize.width);
}

TEST_F(ScreenLayoutTest, AnUpdatedOffsetMovesTheViewInOneCheapStep) {
    auto popup = addView();
    // The first call finds nothing to update and installs the constraints. The second finds the
    // same ones and changes only the constant of the top, so the block must describe the same
    // constraints on both calls.
    auto install = [&](double top) {
        return lay_updateConstraints(popup, [&](LayConstraintMaker& make) {
            make.centerX().equalTo(root);
            make.top().equalTo(root).offset(top);
            make.size().equalTo(Size { 200, 100 });
        });
    };
    install(667);
    layout();
    EXPECT_EQ(popup->frame(), Rect(87.5, 667, 200, 100));
    const auto before = ui::ConstraintLayoutEngine::shared().statistics();

    install(283.5);
    // Solves at once instead of waiting for the driver's pass, so the counters read below cover
    // this one step.
    root->layoutIfNeeded(); // what an animation block does
    EXPECT_EQ(popup->frame(), Rect(87.5, 283.5, 200, 100));
    const auto after = ui::ConstraintLayoutEngine::shared().statistics();
    EXPECT_EQ(after.constraints, before.constraints) << "updating adds no constraint";
    EXPECT_EQ(after.solves, before.solves + 1);
    EXPECT_LE(after.solver.pivots - before.solver.pivots, 2u) << "a constant change re-solves incrementally";
}

TEST_F(ScreenLayoutTest, UnsatisfiableConstraintsAreLoggedAndLayoutGoesOn) {
    auto box = addView();
    auto other = addView();
    fnd::LogCapture log;
    // The key is what the log prints for the view, as in View:box; the keys on the two widths name
    // the constraints in the same way.
    setLay_key(*box, "box");
    lay_makeConstraints(box, [&](LayConstraintMaker& make) {
        make.left().top().equalTo(root);
        make.width().equalTo(100).key("narrow");
        make.width().equalTo(200).key("wide");
        make.height().equalTo(10);
    });
    lay_makeConstraints(other, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(box));
        make.left().equalTo(root).offset(5);
        make.size().equalTo(Size { 30, 30 });
    });
    layout();
    EXPECT_TRUE(log.contains("Unable to simultaneously satisfy constraints."));
    EXPECT_TRUE(log.contains("<LayLayoutConstraint:narrow View:box.width == 100>"));
    EXPECT_TRUE(log.contains("Will attempt to recover by breaking constraint"));
    EXPECT_TRUE(log.contains("<LayLayoutConstraint:wide View:box.width == 200>"));
    // The width installed first holds and the later one is broken, so the box is 100 wide. The
    // other view still lands under it at y 10.
    EXPECT_EQ(box->frame(), Rect(0, 0, 100, 10));
    EXPECT_EQ(other->frame(), Rect(5, 10, 30, 30));

    // A constant change that makes a required constraint conflict breaks it the same way.
    log.clear();
    lay_updateConstraints(other, [&](LayConstraintMaker& make) { make.top().equalTo(lay_bottom(box)).offset(4); });
    lay_makeConstraints(other, [&](LayConstraintMaker& make) {
        make.top().lessThanOrEqualTo(root).offset(20);
        // The low priority lets this give way while the top tied to the box can hold. It takes
        // over once that one is broken, which gives y a definite value instead of anything up to
        // 20.
        make.top().equalTo(root).offset(20).priorityLow();
    });
    layout();
    // The box ends at 10, so y is 10 + 4 = 14, within the limit of 20.
    EXPECT_EQ(other->frame().y(), 14);
    // The update reaches the top tied to the box's bottom and leaves the two tied to the root
    // alone. It now asks for 10 + 40 = 50, which the limit of 20 forbids.
    lay_updateConstraints(other, [&](LayConstraintMaker& make) { make.top().equalTo(lay_bottom(box)).offset(40); });
    layout();
    EXPECT_TRUE(log.contains("Will attempt to recover by breaking constraint"));
    EXPECT_EQ(other->frame().y(), 20) << "the broken constraint is out; the others hold";
}

TEST_F(ScreenLayoutTest, LeavingTheTreeDropsTheConstraintsThatReachOutside) {
    auto card = addView();
    auto badge = addView(card);
    auto caption = addView();
    lay_makeConstraints(card, [&](LayConstraintMaker& make) {
        make.edges().equalTo(root).insets(EdgeInsets { 100, 10, 400, 10 });
    });
    lay_makeConstraints(badge, [&](LayConstraintMaker& make) {
        make.right().top().equalTo(card);
        make.size().equalTo(Size { 20, 20 });
    });
    // The flattened list keeps the order of the block, so index 0 is the top tied to the badge and
    // index 1 the left tied to the root.
    auto captionConstraints = viewConstraints(lay_makeConstraints(caption, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(badge)).offset(4);
        make.left().equalTo(root);
        make.size().equalTo(Size { 10, 10 });
    }));
    layout();
    // The card is 375 - 10 - 10 = 355 wide, so the badge starts at 355 - 20 = 335. Its bottom is
    // at 100 + 20 = 120 in the root, which puts the caption at 124.
    EXPECT_EQ(badge->frame(), Rect(335, 0, 20, 20));
    EXPECT_EQ(caption->frame(), Rect(0, 124, 10, 10));
    EXPECT_EQ(ui::constraints(*root).size(), 6u) << "the card's edges, the caption's top and left";

    card->removeFromSuperview();
    EXPECT_EQ(ui::constraints(*root).size(), 1u) << "only the caption's left stays on the root";
    EXPECT_EQ(ui::constraints(*card).size(), 2u) << "the badge's constraints inside the card stay";
    EXPECT_FALSE(captionConstraints[0]->hasBeenInstalled()) << "the caption's top went with the card";
    EXPECT_TRUE(captionConstraints[1]->hasBeenInstalled());

    // The card goes elsewhere, placed by its frame again, and keeps its inner layout.
    auto other = addView(root, { 0, 0, 100, 100 });
    // The edges that placed the card are gone and making them had turned this flag off. It must be
    // on again for the frame set next to count in the layout.
    card->setTranslatesAutoresizingMaskIntoConstraints(true);
    card->setFrame({ 0, 0, 60, 60 });
    other->addSubview(card);
    layout();
    EXPECT_EQ(card->frame(), Rect(0, 0, 60, 60));
    // The badge still follows the card's right edge: 60 - 20 = 40.
    EXPECT_EQ(badge->frame(), Rect(40, 0, 20, 20));
}
