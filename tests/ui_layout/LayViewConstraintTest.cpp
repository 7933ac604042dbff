/*
 * Checks what the layout DSL's single-view constraints turn into. A step on a maker yields a
 * LayViewConstraint, whose installation creates one platform constraint on some view. The tests
 * compare that object, the view it sits on and the per-view record returned by
 * installedConstraintsForView, since the three have to agree after making, updating and
 * uninstalling. The later tests leave the maker aside and call the constraint base class and the
 * view attributes directly. Refusals are observed through a log capture and through state that
 * stays empty, except on the bare base class, which throws.
 */
#include "platform/foundation/Log.h"
#include "tests/ui_layout/LayoutTestSupport.h"

#include <functional>
#include <new>

using namespace laytest;
using ui::EdgeInsets;
using ui::Point;
using ui::Size;

namespace {

// Second attribute of a row that has no second item; it goes together with a null second view.
constexpr auto None = LayoutAttribute::NotAnAttribute;

// Gives each test two fresh siblings directly under the root, so a constraint between them belongs
// on the root while one on a single size stays on the view itself.
class LayViewConstraintTest : public LayoutFixture {
protected:
    // The base runs first because addView() puts the new views into the tree that the base fixture
    // owns.
    void SetUp() override {
        LayoutFixture::SetUp();
        view = addView();
        sibling = addView();
    }

    // The one view constraint that `step` makes on the view.
    std::shared_ptr<LayViewConstraint> single(const std::function<void(LayConstraintMaker&)>& step) {
        // A wrong count is reported with EXPECT because ASSERT cannot be used in a function that
        // returns a value. The test therefore goes on: with no constraint the caller gets null,
        // with several it gets the first.
        auto made = viewConstraints(lay_makeConstraints(view, step));
        EXPECT_EQ(made.size(), 1u);
        return made.empty() ? nullptr : made.front();
    }

    // Runs in the reverse order of SetUp: the fixture's own references to the views go before the
    // base takes down the rest.
    void TearDown() override {
        view.reset();
        sibling.reset();
        LayoutFixture::TearDown();
    }

    std::shared_ptr<View> view;
    std::shared_ptr<View> sibling;
};

} // namespace

// Each case runs one step and compares the resulting platform constraint as a Row: first view,
// first attribute, relation, second view, second attribute, multiplier, constant, priority. Where
// a step leaves something out, the expected row shows the default: multiplier 1, constant 0 and
// priority 1000.
TEST_F(LayViewConstraintTest, StepsBecomePlatformConstraints) {
    // Rows compare views by address, so raw pointers are enough; the fixture keeps the views alive
    // for the whole test.
    const View* v = view.get();
    const View* s = sibling.get();
    const View* r = root.get();
    struct Case {
        const char* statement;
        std::function<void(LayConstraintMaker&)> step;
        Row row;
        // The view that must hold the constraint: the view itself when there is no second item, as
        // for a plain width, and the root as soon as the superview or the sibling is involved.
        const View* installedOn;
    };
    // Positions and sizes treat a bare number differently. "width == 100" keeps a null second
    // item, while "left == 10" gets the superview's left filled in, because a position needs
    // something to be measured from. A divisor is stored as a multiplier: dividedBy(4) gives 0.25.
    const std::vector<Case> cases = {
        { "width == 100",
          [](auto& m) { m.width().equalTo(100); },
          { v, LA::Width, EQ, nullptr, None, 1, 100, 1000 },
          v },
        { "left == 10 (the superview's left)",
          [](auto& m) { m.left().equalTo(10); },
          { v, LA::Left, EQ, r, LA::Left, 1, 10, 1000 },
          r },
        { "left == sibling",
          [&](auto& m) { m.left().equalTo(sibling); },
          { v, LA::Left, EQ, s, LA::Left, 1, 0, 1000 },
          r },
        { "top == sibling.bottom + 10",
          [&](auto& m) { m.top().equalTo(lay_bottom(sibling)).offset(10); },
          { v, LA::Top, EQ, s, LA::Bottom, 1, 10, 1000 },
          r },
        { "width >= sibling.width * 0.5 @high",
          [&](auto& m) { m.width().greaterThanOrEqualTo(lay_width(sibling)).multipliedBy(0.5).priorityHigh(); },
          { v, LA::Width, GE, s, LA::Width, 0.5, 0, 750 },
          r },
        { "height <= sibling / 4 - 2 @999",
          [&](auto& m) { m.height().lessThanOrEqualTo(sibling).dividedBy(4).offset(-2).priority(999); },
          { v, LA::Height, LE, s, LA::Height, 0.25, -2, 999 },
          r },
        { "centerY == sibling @low, with and_",
          [&](auto& m) { m.centerY().with().equalTo(sibling).and_().priorityLow(); },
          { v, LA::CenterY, EQ, s, LA::CenterY, 1, 0, 250 },
          r },
        { "leading == sibling.trailingMargin + 3 (raw offset)",
          [&](auto& m) { m.leading().equalTo(lay_trailingMargin(sibling)).lay_offset(3); },
          { v, LA::Leading, EQ, s, LA::TrailingMargin, 1, 3, 1000 },
          r },
        { "baseline == sibling.baseline @medium",
          [&](auto& m) { m.baseline().lay_equalTo(lay_baseline(sibling)).priorityMedium(); },
          { v, LA::Baseline, EQ, s, LA::Baseline, 1, 0, 500 },
          r },
        { "width == boxed size 80 x 60",
          [](auto& m) {
              // A width takes the first number of the size, 80; the 60 plays no part.
              m.width().equalTo(Size { 80, 60 });
          },
          { v, LA::Width, EQ, nullptr, None, 1, 80, 1000 },
          v },
        { "left with a boxed size: no change",
          [](auto& m) {
              // A size says nothing about a left edge, so the constant stays 0. Even without a
              // relation step the row comes out as an equality with the superview's left.
              m.left().valueOffset(Size { 80, 60 });
          },
          { v, LA::Left, EQ, r, LA::Left, 1, 0, 1000 },
          r },
        { "right == superview, insets",
          [&](auto& m) {
              // Insets are given as top, left, bottom, right. The right edge takes 40 and negates
              // it, since moving inwards from the right means a smaller coordinate.
              m.right().equalTo(root).insets(EdgeInsets { 10, 20, 30, 40 });
          },
          { v, LA::Right, EQ, r, LA::Right, 1, -40, 1000 },
          r },
        { "bottom == boxed edge insets",
          [](auto& m) {
              // Boxed insets follow the same rule as insets(): the bottom edge takes the third
              // number, 3, and negates it. With no view named, the superview's bottom becomes the
              // second item.
              m.bottom().lay_equalTo(EdgeInsets { 1, 2, 3, 4 });
          },
          { v, LA::Bottom, EQ, r, LA::Bottom, 1, -3, 1000 },
          r },
        { "centerX == boxed point",
          [](auto& m) {
              // A horizontal centre takes the point's x, 5, and ignores its y.
              m.centerX().equalTo(Point { 5, 6 });
          },
          { v, LA::CenterX, EQ, r, LA::CenterX, 1, 5, 1000 },
          r },
        { "height == boxed bool true",
          [](auto& m) { m.height().equalTo(true); },
          { v, LA::Height, EQ, nullptr, None, 1, 1, 1000 },
          v },
        { "height, valueOffset with a boxed short",
          [](auto& m) { m.height().equalTo(20).valueOffset(LAYBoxValue(int16_t { 7 })); },
          { v, LA::Height, EQ, nullptr, None, 1, 7, 1000 },
          v },
        { "a second relation replaces the first; the offset stays",
          [&](auto& m) { m.top().equalTo(sibling).offset(6).greaterThanOrEqualTo(lay_centerY(sibling)); },
          { v, LA::Top, GE, s, LA::CenterY, 1, 6, 1000 },
          r },
        { "topMargin == superview.topMargin",
          [&](auto& m) { m.topMargin().equalTo(root); },
          { v, LA::TopMargin, EQ, r, LA::TopMargin, 1, 0, 1000 },
          r },
        { "centerXWithinMargins == sibling.centerXWithinMargins",
          [&](auto& m) { m.centerXWithinMargins().equalTo(sibling); },
          { v, LA::CenterXWithinMargins, EQ, s, LA::CenterXWithinMargins, 1, 0, 1000 },
          r },
        { "a relation to nothing keeps the bare constant",
          [](auto& m) { m.width().equalTo(nullptr).offset(12); },
          { v, LA::Width, EQ, nullptr, None, 1, 12, 1000 },
          v },
    };
    for (const Case& c : cases) {
        auto made = single(c.step);
        ASSERT_TRUE(made) << c.statement;
        // Has to stop the test here, since the next lines dereference the platform constraint,
        // which is missing when nothing was installed.
        ASSERT_TRUE(made->hasBeenInstalled()) << c.statement;
        EXPECT_EQ(rowOf(*made->layoutConstraint()), c.row) << c.statement;
        EXPECT_EQ(made->installedView().get(), c.installedOn) << c.statement;
        // The DSL object and the platform constraint each keep their own idea of the installed
        // view; both must name the same one.
        EXPECT_EQ(made->layoutConstraint()->installedView(), c.installedOn) << c.statement;
        // The cases share one pair of views, so each constraint is removed before the next case
        // adds its own.
        made->uninstall();
    }
}

// The target is the nearest view that contains both items, where a view counts as containing
// itself. With inner under view and cousin under sibling, the first view above both inner and
// cousin is the root.
TEST_F(LayViewConstraintTest, InstalledOnTheClosestCommonSuperview) {
    auto inner = addView(view);
    auto cousin = addView(sibling);
    struct Case {
        const char* name;
        std::shared_ptr<View> first;
        std::shared_ptr<View> second;
        const View* target;
    };
    const Case cases[] = {
        { "siblings: their superview", view, sibling, root.get() },
        { "the other view is an ancestor: that view", inner, view, view.get() },
        { "the other view is a descendant: this view", view, inner, view.get() },
        { "cousins: the shared grandparent", inner, cousin, root.get() },
        { "a view and itself: the view", view, view, view.get() },
    };
    for (const Case& c : cases) {
        // Left is related to right, so the last case, a view with itself, still connects two
        // different attributes.
        auto made = viewConstraints(
            lay_makeConstraints(c.first, [&](LayConstraintMaker& make) { make.left().equalTo(lay_right(c.second)); }));
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]->installedView().get(), c.target) << c.name;
        // The record is kept under the constraint's first view, not under the view that holds it:
        // for the siblings the platform constraint sits on the root, yet the entry is found under
        // view.
        EXPECT_EQ(LayViewConstraint::installedConstraintsForView(*c.first).size(), 1u) << c.name;
        made[0]->uninstall();
        EXPECT_TRUE(LayViewConstraint::installedConstraintsForView(*c.first).empty()) << c.name;
    }
}

// Failing to find a place is logged rather than thrown, and afterwards neither the constraint nor
// the per-view record may claim an installation, or a later uninstall or update would work on
// something that does not exist.
TEST_F(LayViewConstraintTest, WithoutACommonSuperviewNothingIsRecordedAsInstalled) {
    auto stranger = View::make(); // in no tree
    fnd::LogCapture log;
    auto made = single([&](auto& m) { m.left().equalTo(stranger); });
    EXPECT_FALSE(made->hasBeenInstalled());
    EXPECT_FALSE(made->installedView());
    EXPECT_TRUE(LayViewConstraint::installedConstraintsForView(*view).empty());
    EXPECT_TRUE(log.contains("no common superview"));

    // An edge with a bare constant on a view without a superview has nowhere to go either.
    auto loner = View::make();
    // A bare 5 for a top edge means the superview's top plus 5, and this view has no superview to
    // supply that second item.
    auto edge = viewConstraints(lay_makeConstraints(loner, [](auto& m) { m.top().equalTo(5); }));
    EXPECT_FALSE(edge[0]->hasBeenInstalled());
    EXPECT_TRUE(LayViewConstraint::installedConstraintsForView(*loner).empty());
    // A size needs no superview.
    auto size = viewConstraints(lay_makeConstraints(loner, [](auto& m) { m.width().equalTo(5); }));
    EXPECT_TRUE(size[0]->hasBeenInstalled());
}

// An update looks among the view's installed constraints for one that is alike in everything but
// the constant. If there is one, its constant is overwritten; otherwise the step installs a new
// constraint beside the old ones.
TEST_F(LayViewConstraintTest, UpdatingChangesOnlyTheConstantOfAMatch) {
    auto make = [&](const std::function<void(LayConstraintMaker&)>& step) {
        // Taking front() without a check relies on every step passed in here making a constraint.
        return viewConstraints(lay_updateConstraints(view, step)).front();
    };
    auto first = make([&](auto& m) { m.top().equalTo(lay_bottom(sibling)).offset(10); });
    const size_t installed = ui::constraints(*root).size();
    // Kept from before the update, so that the change from 10 to 25 can be seen on the very same
    // platform object.
    auto platform = first->layoutConstraint();

    auto again = make([&](auto& m) { m.top().equalTo(lay_bottom(sibling)).offset(25); });
    EXPECT_EQ(ui::constraints(*root).size(), installed) << "no second platform constraint";
    EXPECT_EQ(platform->constant(), 25);
    EXPECT_EQ(again->layoutConstraint(), platform);
    // The second DSL object points to the first one's platform constraint but gets no entry of its
    // own, so the record still holds one constraint for one platform object.
    EXPECT_EQ(LayViewConstraint::installedConstraintsForView(*view).size(), 1u) << "the update is not entered";

    struct Case {
        const char* name;
        std::function<void(LayConstraintMaker&)> step;
    };
    // Each case repeats the updated constraint, constant 25 included, and changes one other
    // property. That alone must prevent a match.
    const Case different[] = {
        { "another relation", [&](auto& m) { m.top().greaterThanOrEqualTo(lay_bottom(sibling)).offset(25); } },
        { "another priority", [&](auto& m) { m.top().equalTo(lay_bottom(sibling)).offset(25).priority(999); } },
        { "another multiplier", [&](auto& m) { m.top().equalTo(lay_bottom(sibling)).multipliedBy(2).offset(25); } },
        { "another second attribute", [&](auto& m) { m.top().equalTo(lay_top(sibling)).offset(25); } },
    };
    // Nothing is removed between the cases, so the total on the root grows by one each time, from
    // 1 up to 5.
    size_t count = installed;
    for (const Case& c : different) {
        auto added = make(c.step);
        EXPECT_NE(added->layoutConstraint(), platform) << c.name;
        EXPECT_EQ(ui::constraints(*root).size(), ++count) << c.name;
    }
}

// Separates what may change after installing from what may not: the constant is written through to
// the platform constraint, while multiplier and priority change only the DSL object until it is
// installed again.
TEST_F(LayViewConstraintTest, TheConstantStaysLiveAfterInstalling) {
    auto made = single([&](auto& m) { m.left().equalTo(sibling).offset(4); });
    auto platform = made->layoutConstraint();
    made->setOffset(30);
    EXPECT_EQ(platform->constant(), 30) << "an offset reaches the platform constraint at once";
    // Left takes the second inset, 7, unnegated. It replaces the 30 set before rather than adding
    // to it.
    made->insets(EdgeInsets { 0, 7, 0, 0 });
    EXPECT_EQ(platform->constant(), 7);
    made->multipliedBy(3).priority(10);
    EXPECT_EQ(platform->multiplier(), 1) << "multiplier and priority are read only when installing";
    EXPECT_EQ(platform->priority(), 1000);
    layout();
    // The sibling's left edge is at 0, so the view lands at 0 + 7.
    EXPECT_EQ(view->frame().x(), 7);
}

// Takes one constraint through both pairs of calls. Each way out must clear the platform
// constraint and the per-view record, and each way back must restore both exactly once.
TEST_F(LayViewConstraintTest, InstallUninstallActivateDeactivate) {
    auto made = single([&](auto& m) { m.width().equalTo(sibling); });
    auto platform = made->layoutConstraint();
    made->install();
    EXPECT_EQ(made->layoutConstraint(), platform) << "installing twice does nothing";
    EXPECT_EQ(ui::constraints(*root).size(), 1u);

    made->deactivate();
    EXPECT_FALSE(made->hasBeenInstalled());
    EXPECT_TRUE(ui::constraints(*root).empty());
    EXPECT_TRUE(LayViewConstraint::installedConstraintsForView(*view).empty());
    made->activate();
    EXPECT_TRUE(made->hasBeenInstalled());
    EXPECT_EQ(ui::constraints(*root).size(), 1u);
    EXPECT_EQ(LayViewConstraint::installedConstraintsForView(*view).size(), 1u);

    // Read again after the deactivate and activate pair, so that the comparison further down is
    // with the installation that is about to be removed.
    platform = made->layoutConstraint();
    made->uninstall();
    EXPECT_FALSE(made->layoutConstraint());
    EXPECT_FALSE(made->installedView());
    EXPECT_TRUE(ui::constraints(*root).empty());
    made->install();
    ASSERT_TRUE(made->hasBeenInstalled());
    EXPECT_NE(made->layoutConstraint(), platform) << "a new platform constraint";
    EXPECT_TRUE(made->supportsActiveProperty());
    EXPECT_TRUE(made->isActive());
}

// Relating one attribute to several views cannot be expressed by one platform constraint, so the
// relation turns the constraint into a group with one child per view, and the maker has to hold
// the group instead of the original.
TEST_F(LayViewConstraintTest, ARelationWithAnArrayMakesAGroupInThePlace) {
    auto third = addView();
    std::shared_ptr<LayConstraint> group;
    lay_makeConstraints(view, [&](LayConstraintMaker& make) {
        // Comes first so that the width stands at index 1, which lets the test see that the group
        // took over that position instead of being appended.
        make.height().equalTo(10);
        LayConstraint& result = make.width().lessThanOrEqualTo(std::vector<std::shared_ptr<View>> { sibling, third });
        // The step returns a reference to the group, not to the constraint it began with. Sharing
        // ownership here keeps it usable after the maker is gone.
        group = result.shared_from_this();
        ASSERT_EQ(make.constraints().size(), 2u);
        EXPECT_EQ(make.constraints()[1], group) << "the group stands where the constraint stood";
        // An offset on the group is passed on to its children, which is why both rows below carry
        // the constant -1.
        result.offset(-1);
    });
    auto composite = std::dynamic_pointer_cast<LayCompositeConstraint>(group);
    ASSERT_TRUE(composite);
    // The children keep the order of the array: sibling first, then third.
    auto rows = rowsOf(composite->childConstraints());
    EXPECT_EQ(rows,
              (std::vector<Row> {
                  { view.get(), LayoutAttribute::Width, LE, sibling.get(), LayoutAttribute::Width, 1, -1, 1000 },
                  { view.get(), LayoutAttribute::Width, LE, third.get(), LayoutAttribute::Width, 1, -1, 1000 } }));
}

// A copy keeps the first attribute, relation, constant, priority and multiplier. It loses the
// second attribute, the key and anything tied to the installation, so it needs a new relation
// before it can stand for the same statement.
TEST_F(LayViewConstraintTest, CopiesTakeTheValuesButNotTheInstallation) {
    auto made = single([&](auto& m) { m.left().greaterThanOrEqualTo(sibling).offset(3).priority(300).key("k"); });
    auto copy = made->copy();
    EXPECT_EQ(copy->firstViewAttribute(), made->firstViewAttribute());
    EXPECT_EQ(copy->layoutRelation(), GE);
    EXPECT_EQ(copy->layoutConstant(), 3);
    EXPECT_EQ(copy->layoutPriority(), 300);
    EXPECT_EQ(copy->layoutMultiplier(), 1);
    EXPECT_FALSE(copy->secondViewAttribute());
    EXPECT_FALSE(copy->lay_key());
    EXPECT_FALSE(copy->layoutConstraint());
    EXPECT_FALSE(copy->installedView());
}

// A multiplier that is not finite is refused, and a refused call leaves the previous value in
// place, which is why the 2 survives four bad calls in a row.
TEST_F(LayViewConstraintTest, MultipliersMustStayFinite) {
    fnd::LogCapture log;
    auto constraint = LayViewConstraint::make(lay_width(view));
    constraint->multipliedBy(2);
    constraint->dividedBy(0);
    EXPECT_EQ(constraint->layoutMultiplier(), 2) << "dividing by zero is refused";
    EXPECT_TRUE(log.contains("divisor 0 refused"));
    // The divisor is not zero, but its reciprocal, about 1e320, is beyond the largest double and
    // would become infinity.
    constraint->dividedBy(1e-320);
    constraint->multipliedBy(std::numeric_limits<double>::infinity());
    constraint->multipliedBy(std::nan(""));
    EXPECT_EQ(constraint->layoutMultiplier(), 2);
    // Gives 1/8 = 0.125 and not 2/8 = 0.25: each call sets the multiplier anew instead of scaling
    // the current one.
    constraint->dividedBy(8);
    EXPECT_EQ(constraint->layoutMultiplier(), 0.125);
}

// The DSL accepts both statements while they are being built; the toolkit turns them down at
// installation. The DSL must notice this and not record them as installed.
TEST_F(LayViewConstraintTest, InvalidCombinationsAreRefusedByTheToolkit) {
    fnd::LogCapture log;
    // A width related to a left edge, and a priority out of range.
    auto mixed = single([&](auto& m) { m.width().equalTo(lay_left(sibling)); });
    EXPECT_FALSE(mixed->hasBeenInstalled());
    EXPECT_TRUE(log.contains("a size cannot be related to a position"));
    // Priority 0 lies just below the accepted range, which ends at 1000.
    auto outOfRange = single([&](auto& m) { m.width().equalTo(5).priority(0); });
    EXPECT_FALSE(outOfRange->hasBeenInstalled());
    EXPECT_TRUE(LayViewConstraint::installedConstraintsForView(*view).empty());
}

// --- the base, its steps and its view attributes ----------------------------------------

namespace {

// A constraint that provides none of the operations every constraint must provide.
class BareConstraint : public LayConstraint {};

} // namespace

// The base's public steps lead to operations that it leaves to its subclasses. The exception names
// the operation that was missing, which is often not the step that was called: priorityHigh()
// reports "priority" and offset(1) reports "setOffset:".
TEST_F(LayViewConstraintTest, TheBaseRaisesForWhatSubclassesMustProvide) {
    auto bare = std::make_shared<BareConstraint>();
    struct Case {
        const char* selector;
        std::function<void()> call;
    };
    const Case cases[] = {
        { "multipliedBy", [&] { bare->multipliedBy(2); } },
        { "dividedBy", [&] { bare->dividedBy(2); } },
        { "priority", [&] { bare->priorityHigh(); } },
        { "equalToWithRelation", [&] { bare->equalTo(view); } },
        { "key", [&] { bare->key("k"); } },
        { "setInsets:", [&] { bare->insets({}); } },
        { "setSizeOffset:", [&] { bare->sizeOffset({}); } },
        { "setCenterOffset:", [&] { bare->centerOffset({}); } },
        { "setOffset:", [&] { bare->offset(1); } },
        { "activate", [&] { bare->activate(); } },
        { "deactivate", [&] { bare->deactivate(); } },
        { "install", [&] { bare->install(); } },
        { "uninstall", [&] { bare->uninstall(); } },
        { "addConstraintWithLayoutAttribute:", [&] { bare->left(); } },
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only if the call returned normally. It records a failure without leaving the
            // loop, so the remaining operations are still checked.
            ADD_FAILURE() << c.selector << " did not raise";
        } catch (const LayInternalInconsistencyException& e) {
            EXPECT_STREQ(e.name(), "NSInternalInconsistencyException");
            EXPECT_EQ(std::string(e.what()), std::string("You must override ") + c.selector + " in a subclass.");
        }
    }
}

// Chains work because each step returns the constraint it was called on; comparing addresses
// proves that no copy slips in between.
TEST_F(LayViewConstraintTest, StepsWithoutArgumentsGoOnWithTheSameConstraint) {
    auto constraint = LayViewConstraint::make(lay_width(view));
    LayConstraint& c = *constraint;
    EXPECT_EQ(&c.with(), &c);
    EXPECT_EQ(&c.and_(), &c);
    // Pointers to members let one loop run all three named priorities on the same constraint, each
    // overwriting the one before.
    const std::pair<LayConstraint& (LayConstraint::*)(), float> priorities[] = {
        { &LayConstraint::priorityLow, 250 },
        { &LayConstraint::priorityMedium, 500 },
        { &LayConstraint::priorityHigh, 750 }
    };
    for (const auto& [step, value] : priorities) {
        EXPECT_EQ(&(c.*step)(), &c);
        EXPECT_EQ(constraint->layoutPriority(), value);
    }
    // Without an owner, chaining another attribute reaches nothing, and nothing happens.
    LayConstraint& nothing = c.left();
    EXPECT_NE(&nothing, &c);
    nothing.equalTo(sibling).offset(3).install();
    EXPECT_EQ(&nothing.right(), &nothing);
}

// Equality and hash depend on the view and the attribute only. The item, which may be something
// other than the view, is carried along but does not count.
TEST_F(LayViewConstraintTest, ViewAttributesCompareByViewAndAttribute) {
    auto a = lay_left(view);
    auto b = LayViewAttribute::make(view, sibling, LayoutAttribute::Left); // another item, as a layout guide would be
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*lay_right(view)));
    EXPECT_FALSE(a->isEqual(*lay_left(sibling)));
    EXPECT_EQ(b->item(), sibling);
    EXPECT_EQ(a->item(), view);
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(view.get()));
    // The hash swaps the two 32-bit halves of the address and then mixes in the attribute's
    // number, 1 for left. An address of 0x0000700012345678 becomes 0x1234567800007000, and the
    // hash is 0x1234567800007001.
    EXPECT_EQ(a->hash(), ((address << 32) | (address >> 32)) ^ 1u);
    EXPECT_TRUE(lay_width(view)->isSizeAttribute());
    EXPECT_TRUE(lay_height(view)->isSizeAttribute());
    EXPECT_FALSE(lay_centerX(view)->isSizeAttribute());
}

// An attribute may outlive its view, and memory is reused, so comparing addresses alone would take
// a new view for the old one. Building both views in one buffer forces that situation instead of
// leaving it to the allocator.
TEST_F(LayViewConstraintTest, AnAttributeOfAGoneViewEqualsNoViewMadeInItsPlace) {
    // Both views live in the same storage, one after the other: the second has the first's
    // address.
    alignas(ui::View) unsigned char storage[sizeof(ui::View)];
    // Runs only the destructor. The default deleter would also try to free the buffer, which is on
    // the stack.
    auto destroyOnly = [](ui::View* gone) { gone->~View(); };
    std::shared_ptr<ui::View> first(new (storage) ui::View(ui::Rect { 0, 0, 10, 10 }), destroyOnly);
    auto ofFirst = lay_left(first);
    // The first view must be destroyed before the second is built in the same bytes. That happens
    // here only if the attribute made from it holds no owning reference.
    first.reset();
    std::shared_ptr<ui::View> second(new (storage) ui::View(ui::Rect { 0, 0, 10, 10 }), destroyOnly);
    auto ofSecond = lay_left(second);
    // Checked both ways round, since the vanished view is on the left in one call and on the right
    // in the other.
    EXPECT_FALSE(ofFirst->isEqual(*ofSecond));
    EXPECT_FALSE(ofSecond->isEqual(*ofFirst));
    EXPECT_TRUE(ofFirst->isEqual(*ofFirst));
    second.reset();
}
