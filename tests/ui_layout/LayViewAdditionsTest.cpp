/*
 * Checks the functions that work on views directly: making, updating and remaking constraints,
 * finding a common superview, running the same operations over arrays, and distributing views
 * along an axis. Make adds constraints, update changes the constant of a matching installed one,
 * and remake first removes those the view already has. The array forms run the single-view
 * operation for each view in turn and join the results. Expected values are given as rows, or as
 * frames once layout() has run.
 */
#include "tests/ui_layout/LayoutTestSupport.h"
#include "ui/layout/LayArrayAdditions.h"

using namespace laytest;
using ui::Size;

namespace {

using Views = std::vector<std::shared_ptr<View>>;

using LayViewAdditionsTest = LayoutFixture;

} // namespace

TEST_F(LayViewAdditionsTest, MakeTurnsOffTheMaskTranslationEvenForAnEmptyBlock) {
    auto view = addView();
    // A new view starts with the translation on; without this check the test could pass with
    // nothing having been switched off.
    ASSERT_TRUE(view->translatesAutoresizingMaskIntoConstraints());
    EXPECT_TRUE(lay_makeConstraints(view, [](LayConstraintMaker&) {}).empty());
    EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
    // A null view is accepted: the result is empty, and the attribute getters return null for it.
    EXPECT_TRUE(lay_makeConstraints(nullptr, [](LayConstraintMaker& make) { make.width().equalTo(1); }).empty());
    EXPECT_FALSE(lay_left(nullptr));
}

TEST_F(LayViewAdditionsTest, UpdateChangesTheInstalledConstantOrAddsWhatDiffers) {
    auto view = addView();
    auto other = addView();
    lay_makeConstraints(view, [&](LayConstraintMaker& make) { make.top().equalTo(lay_bottom(other)).offset(10); });
    lay_updateConstraints(view, [&](LayConstraintMaker& make) { make.top().equalTo(lay_bottom(other)).offset(20); });
    // Items, attributes and relation agree with the installed constraint, so it is kept and only
    // its constant goes from 10 to 20.
    ASSERT_EQ(ui::constraints(*root).size(), 1u);
    EXPECT_EQ(ui::constraints(*root)[0]->constant(), 20);
    lay_updateConstraints(
        view, [&](LayConstraintMaker& make) { make.top().lessThanOrEqualTo(lay_bottom(other)).offset(20); });
    // The relation differs this time, so nothing matches: a second constraint is added and the
    // first one stays in force.
    EXPECT_EQ(ui::constraints(*root).size(), 2u);
}

TEST_F(LayViewAdditionsTest, RemakeRemovesOnlyThisViewsConstraints) {
    auto view = addView();
    auto other = addView();
    lay_makeConstraints(view, [&](LayConstraintMaker& make) {
        make.left().equalTo(other);
        make.width().equalTo(4);
    });
    // The other view's constraint refers to this one; it stays.
    lay_makeConstraints(other, [&](LayConstraintMaker& make) { make.top().equalTo(view); });
    // A constraint belongs to the view that is its first item. Left and width go with this view,
    // while the other view's top merely refers to it.
    auto remade =
        viewConstraints(lay_remakeConstraints(view, [&](LayConstraintMaker& make) { make.right().equalTo(other); }));
    ASSERT_EQ(remade.size(), 1u);
    std::vector<Row> rows;
    for (const auto& c : ui::constraints(*root)) {
        rows.push_back(rowOf(*c));
    }
    // The surviving top comes first because the new right is appended after it.
    EXPECT_EQ(rows, (std::vector<Row> { { other.get(), LA::Top, EQ, view.get(), LA::Top, 1, 0, 1000 },
                                        { view.get(), LA::Right, EQ, other.get(), LA::Right, 1, 0, 1000 } }));
    EXPECT_TRUE(ui::constraints(*view).empty()) << "the width went too";
}

TEST_F(LayViewAdditionsTest, ClosestCommonSuperview) {
    auto a = addView();
    auto b = addView();
    auto inner = addView(a);
    // A second window gives a view that shares no ancestor with the fixture's tree.
    auto otherWindow = ui::Window::make();
    auto stranger = View::make();
    otherWindow->addSubview(stranger);
    struct Case {
        const char* name;
        std::shared_ptr<View> view, other, expected;
    };
    // A view counts as its own ancestor here, which is why a view and itself give that view and
    // not its superview.
    const Case cases[] = {
        { "siblings: their superview", a, b, root },
        { "a view and its ancestor: the ancestor", inner, a, a },
        { "an ancestor and its view: the ancestor", a, inner, a },
        { "cousins across levels", inner, b, root },
        { "a view and itself", a, a, a },
        { "different windows: nothing", a, stranger, nullptr },
        { "no other view: nothing", a, nullptr, nullptr },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lay_closestCommonSuperview(c.view, c.other), c.expected) << c.name;
    }
    EXPECT_EQ(lay_commonSuperviewOfViews({}), nullptr);
    // A single view is its own answer, in line with the pair of a view and itself above.
    EXPECT_EQ(lay_commonSuperviewOfViews({ inner }), inner);
    EXPECT_EQ(lay_commonSuperviewOfViews({ nullptr, inner, nullptr, b }), root) << "non-views are skipped";
    EXPECT_EQ(lay_commonSuperviewOfViews({ inner, a }), a);
    EXPECT_EQ(lay_commonSuperviewOfViews({ a, stranger }), nullptr);
}

TEST_F(LayViewAdditionsTest, ArraysRunTheViewOperationOnEachAndJoinTheResults) {
    auto a = addView();
    auto b = addView();
    int calls = 0;
    // The null entry is skipped without a call of the block, so three entries lead to two calls.
    auto made = lay_makeConstraints(Views { a, nullptr, b }, [&](LayConstraintMaker& make) {
        ++calls;
        make.size().equalTo(Size { 10, 20 });
        make.top().equalTo(root);
    });
    EXPECT_EQ(calls, 2);
    // Each view adds two entries, the size group and the top, in the order of the array: 0 and 1
    // are for a, 2 and 3 for b.
    ASSERT_EQ(made.size(), 4u);
    // The first entry is a group, which viewConstraints opens to reach the width inside.
    EXPECT_EQ(viewConstraints({ made[0] })[0]->firstViewAttribute()->view(), a);
    EXPECT_EQ(viewConstraints({ made[3] })[0]->firstViewAttribute()->view(), b);

    lay_updateConstraints(Views { a, b }, [&](LayConstraintMaker& make) { make.top().equalTo(root).offset(7); });
    // Changing constants does not move anything by itself; the frames are read after a layout
    // pass. Both views lie on top of each other, since the block gives them the same place.
    layout();
    EXPECT_EQ(a->frame(), Rect(0, 7, 10, 20));
    EXPECT_EQ(b->frame(), Rect(0, 7, 10, 20));

    lay_remakeConstraints(Views { a, b }, [&](LayConstraintMaker& make) { make.width().equalTo(1); });
    // Width, height and top were on record before; the remake leaves the new width alone.
    EXPECT_EQ(LayViewConstraint::installedConstraintsForView(*a).size(), 1u);
    EXPECT_EQ(LayViewConstraint::installedConstraintsForView(*b).size(), 1u);
}

TEST_F(LayViewAdditionsTest, DistributingFewerThanTwoViewsDoesNothing) {
    auto a = addView();
    // Null entries are not counted, so this array holds one view and falls short of the two that
    // are needed.
    lay_distributeViewsAlongAxis_withFixedSpacing({ a, nullptr }, LayAxisType::Horizontal, 10, 0, 0);
    lay_distributeViewsAlongAxis_withFixedItemLength({ a }, LayAxisType::Vertical, 10, 0, 0);
    // The flag is still on, so not even an empty make has run on the view.
    EXPECT_TRUE(a->translatesAutoresizingMaskIntoConstraints());
    EXPECT_TRUE(ui::constraints(*root).empty());
}

TEST_F(LayViewAdditionsTest, DistributionsMakeTheDescribedConstraints) {
    auto a = addView(), b = addView(), c = addView();
    const View* r = root.get();
    lay_distributeViewsAlongAxis_withFixedItemLength({ a, b, c }, LayAxisType::Horizontal, 50, 10, 10);
    auto rowsFor = [](const std::shared_ptr<View>& view) {
        auto members = LayViewConstraint::installedConstraintsForView(*view);
        return rowsOf(std::vector<std::shared_ptr<LayConstraint>>(members.begin(), members.end()));
    };
    // Item length 50, lead 10, tail 10: the first view is fixed at the lead.
    EXPECT_EQ(rowsFor(a), (std::vector<Row> { { a.get(), LA::Left, EQ, r, LA::Left, 1, 10, 1000 },
                                              { a.get(), LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 50, 1000 } }));
    // The middle view is 1 of 2 steps along, hence the factor 0.5. Its constant is half of length
    // plus lead, less half of the tail: 0.5 * 60 - 5 = 25. In a root 300 wide its right edge is at
    // 150 + 25 = 175 and its left at 125; with a ending at 60 and c starting at 240, both gaps are
    // 65.
    EXPECT_EQ(rowsFor(b), (std::vector<Row> { { b.get(), LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 50, 1000 },
                                              { b.get(), LA::Right, EQ, r, LA::Right, 0.5, 0.5 * 60 - 5, 1000 } }));
    EXPECT_EQ(rowsFor(c), (std::vector<Row> { { c.get(), LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 50, 1000 },
                                              { c.get(), LA::Right, EQ, r, LA::Right, 1, -10, 1000 } }));

    auto d = addView(), e = addView();
    lay_distributeViewsAlongAxis_withFixedSpacing({ d, e }, static_cast<LayAxisType>(7), 4, 1, 2); // 7: vertical
    // The first view gets only its top, at the lead of 1. Its height follows from the constraints
    // on e.
    EXPECT_EQ(rowsFor(d), (std::vector<Row> { { d.get(), LA::Top, EQ, r, LA::Top, 1, 1, 1000 } }));
    // Equal heights, the gap of 4 and the tail of 2 close the chain: 1 + h + 4 + h + 2 fills the
    // root, so a root 107 high would give h = 50. The tail is negated because the bottom lies
    // above the root's bottom.
    EXPECT_EQ(rowsFor(e), (std::vector<Row> { { e.get(), LA::Height, EQ, d.get(), LA::Height, 1, 0, 1000 },
                                              { e.get(), LA::Top, EQ, d.get(), LA::Bottom, 1, 4, 1000 },
                                              { e.get(), LA::Bottom, EQ, r, LA::Bottom, 1, -2, 1000 } }));
}

TEST_F(LayViewAdditionsTest, AttributeGettersNameTheirAttributes) {
    auto view = addView();
    using Getter = std::shared_ptr<LayViewAttribute> (*)(const std::shared_ptr<View>&);
    const std::pair<Getter, LA> getters[] = {
        { lay_left, LA::Left },
        { lay_top, LA::Top },
        { lay_right, LA::Right },
        { lay_bottom, LA::Bottom },
        { lay_leading, LA::Leading },
        { lay_trailing, LA::Trailing },
        { lay_width, LA::Width },
        { lay_height, LA::Height },
        { lay_centerX, LA::CenterX },
        { lay_centerY, LA::CenterY },
        { lay_baseline, LA::Baseline },
        { lay_leftMargin, LA::LeftMargin },
        { lay_rightMargin, LA::RightMargin },
        { lay_topMargin, LA::TopMargin },
        { lay_bottomMargin, LA::BottomMargin },
        { lay_leadingMargin, LA::LeadingMargin },
        { lay_trailingMargin, LA::TrailingMargin },
        { lay_centerXWithinMargins, LA::CenterXWithinMargins },
        { lay_centerYWithinMargins, LA::CenterYWithinMargins },
    };
    for (const auto& [getter, attribute] : getters) {
        auto made = getter(view);
        EXPECT_EQ(made->layoutAttribute(), attribute);
        EXPECT_EQ(made->view(), view);
        EXPECT_EQ(made->item(), view);
        // Compares pointers, not contents. The first attribute is still held in made, so the
        // second cannot turn up at the same address.
        EXPECT_NE(made, getter(view)) << "a new attribute each time";
    }
    EXPECT_EQ(lay_attribute(view, LA::CenterY)->layoutAttribute(), LA::CenterY);
    // A view has no key until one is set, and the getter then returns an empty optional.
    EXPECT_FALSE(lay_key(*view));
    setLay_key(*view, "title");
    EXPECT_EQ(lay_key(*view), "title");
}
