/*
 * Builds constraints through a LayConstraintMaker and compares the platform constraints that
 * result with expected rows. A row reads first item, attribute, relation, second item, second
 * attribute, multiplier, constant, priority. Calls on the maker collect entries in its list;
 * chained attributes fold into one composite entry, whose children become separate platform
 * constraints. lay_makeConstraints installs after its block has run, so the block may still change
 * what it made, while tests that hold a maker themselves call install on it.
 */
#include "tests/ui_layout/LayoutTestSupport.h"

using namespace laytest;
using ui::EdgeInsets;
using ui::Point;
using ui::Size;

namespace {

// Both views are siblings under root, so a constraint between them lands on root, while a plain
// width or height lands on the view itself. The counts per view in the tests below rely on this.
class LayConstraintMakerTest : public LayoutFixture {
protected:
    void SetUp() override {
        LayoutFixture::SetUp();
        view = addView();
        other = addView();
    }

    // The fixture's own pointers go first, so they do not keep the views alive while the base
    // class tears down.
    void TearDown() override {
        view.reset();
        other.reset();
        LayoutFixture::TearDown();
    }

    std::shared_ptr<View> view;
    std::shared_ptr<View> other;
};

} // namespace

TEST_F(LayConstraintMakerTest, ChainingASecondAttributeMakesAGroup) {
    auto installed = lay_makeConstraints(view, [&](LayConstraintMaker& make) {
        LayConstraint& group = make.left().right();
        // The single left constraint is replaced in the list by the group, not joined by it, and
        // the returned reference is that same list entry. A failed ASSERT here leaves only the
        // lambda, not the test.
        ASSERT_EQ(make.constraints().size(), 1u);
        EXPECT_EQ(make.constraints()[0].get(), &group);
        group.equalTo(other);
    });
    ASSERT_EQ(installed.size(), 1u);
    auto group = std::dynamic_pointer_cast<LayCompositeConstraint>(installed[0]);
    ASSERT_TRUE(group);
    EXPECT_EQ(rowsOf(group->childConstraints()),
              (std::vector<Row> { { view.get(), LA::Left, EQ, other.get(), LA::Left, 1, 0, 1000 },
                                  { view.get(), LA::Right, EQ, other.get(), LA::Right, 1, 0, 1000 } }));
}

TEST_F(LayConstraintMakerTest, GroupsOfAttributesTakeWhatFitsEachChild) {
    const View* v = view.get();
    const View* r = root.get();
    const View* o = other.get();
    struct Case {
        const char* name;
        std::function<void(LayConstraintMaker&)> step;
        std::vector<Row> rows; // children in order
    };
    // Children come out in a fixed order: left, right, top, bottom for edges. Insets point
    // inwards, so right and bottom are negated: { 10, 20, 30, 40 } gives left 20, right -40, top
    // 10, bottom -30. A plain offset is copied to each side with its sign unchanged.
    const std::vector<Case> cases = {
        { "edges with boxed insets (top 10, left 20, bottom 30, right 40)",
          [&](auto& m) {
              m.edges().equalTo(root).valueOffset(EdgeInsets { 10, 20, 30, 40 });
          },
          { { v, LA::Left, EQ, r, LA::Left, 1, 20, 1000 },
            { v, LA::Right, EQ, r, LA::Right, 1, -40, 1000 },
            { v, LA::Top, EQ, r, LA::Top, 1, 10, 1000 },
            { v, LA::Bottom, EQ, r, LA::Bottom, 1, -30, 1000 } } },
        { "edges offset 10: every side 10, so right and bottom lie beyond",
          [&](auto& m) { m.edges().equalTo(root).offset(10); },
          { { v, LA::Left, EQ, r, LA::Left, 1, 10, 1000 },
            { v, LA::Right, EQ, r, LA::Right, 1, 10, 1000 },
            { v, LA::Top, EQ, r, LA::Top, 1, 10, 1000 },
            { v, LA::Bottom, EQ, r, LA::Bottom, 1, 10, 1000 } } },
        { "size == boxed 80 x 60",
          [](auto& m) {
              m.size().equalTo(Size { 80, 60 });
          },
          { { v, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 80, 1000 },
            { v, LA::Height, EQ, nullptr, LA::NotAnAttribute, 1, 60, 1000 } } },
        { "center == view, centerOffset (5, -5)",
          [&](auto& m) {
              m.center().equalTo(other).centerOffset(Point { 5, -5 });
          },
          { { v, LA::CenterX, EQ, o, LA::CenterX, 1, 5, 1000 }, { v, LA::CenterY, EQ, o, LA::CenterY, 1, -5, 1000 } } },
        { "size == view, sizeOffset, multiplied, at a priority",
          [&](auto& m) {
              // The multiplier scales the other view's size but not the offset: the width becomes
              // 0.5 * other width + 1, the height 0.5 * other height + 2. The order of the calls
              // in the chain does not alter that.
              m.size().equalTo(other).multipliedBy(0.5).sizeOffset(Size { 1, 2 }).priority(600);
          },
          { { v, LA::Width, EQ, o, LA::Width, 0.5, 1, 600 }, { v, LA::Height, EQ, o, LA::Height, 0.5, 2, 600 } } },
        { "attributes mask: leading and baseline; unknown bits ignored",
          [&](auto& m) {
              // Bits 0, 12 and 21 are added to the two known attributes and yield no child, so the
              // group still has two.
              m.attributes(layAttributeMask(LA::Leading) | layAttributeMask(LA::Baseline) | 1u | (1u << 12) |
                           (uint64_t { 1 } << 21))
                  .equalTo(other);
          },
          { { v, LA::Leading, EQ, o, LA::Leading, 1, 0, 1000 },
            { v, LA::Baseline, EQ, o, LA::Baseline, 1, 0, 1000 } } },
        { "a group's third attribute joins it; later steps reach all",
          [&](auto& m) { m.width().height().centerX().equalTo(other).dividedBy(2); },
          { { v, LA::Width, EQ, o, LA::Width, 0.5, 0, 1000 },
            { v, LA::Height, EQ, o, LA::Height, 0.5, 0, 1000 },
            { v, LA::CenterX, EQ, o, LA::CenterX, 0.5, 0, 1000 } } },
    };
    for (const Case& c : cases) {
        auto installed = lay_makeConstraints(view, c.step);
        ASSERT_EQ(installed.size(), 1u) << c.name;
        EXPECT_EQ(rowsOf(installed), c.rows) << c.name;
        // The cases share one view, so each takes its constraints away again before the next could
        // conflict with them.
        for (const auto& constraint : installed) {
            constraint->uninstall();
        }
    }
}

TEST_F(LayConstraintMakerTest, AKeyOnAGroupNamesEachChild) {
    auto installed =
        lay_makeConstraints(view, [&](LayConstraintMaker& make) { make.edges().equalTo(root).key("box"); });
    auto group = std::dynamic_pointer_cast<LayCompositeConstraint>(installed.at(0));
    EXPECT_EQ(group->lay_key(), "box");
    std::vector<std::string> keys;
    for (const auto& child : viewConstraints(group->childConstraints())) {
        keys.push_back(child->lay_key().value_or("-"));
        EXPECT_EQ(child->layoutConstraint()->lay_key(), child->lay_key()) << "copied onto the platform constraint";
    }
    // The index follows the child order of edges, which makes box[1] the right side.
    EXPECT_EQ(keys, (std::vector<std::string> { "box[0]", "box[1]", "box[2]", "box[3]" }));
    EXPECT_EQ(viewConstraints(group->childConstraints())[1]->firstViewAttribute()->layoutAttribute(), LA::Right);
}

TEST_F(LayConstraintMakerTest, InstallReturnsTheConstraintsInOrderAndEmptiesTheList) {
    // lay_makeConstraints clears this flag itself; with a maker used directly the test does it by
    // hand.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto maker = LayConstraintMaker::make(view);
    maker->width().equalTo(10);
    maker->top().equalTo(other);
    maker->center().equalTo(root);
    // A copy, not a reference, because install empties the maker's own list.
    auto first = maker->constraints();
    auto installed = maker->install();
    EXPECT_EQ(installed, first);
    EXPECT_TRUE(maker->constraints().empty());
    EXPECT_TRUE(maker->install().empty()) << "a second install has nothing to install";
    // The list had three entries, but the center group counts as its two children: width, top,
    // centerX and centerY.
    EXPECT_EQ(LayViewConstraint::installedConstraintsForView(*view).size(), 4u);
}

TEST_F(LayConstraintMakerTest, RemoveExistingTakesOnlyTheDslConstraintsAway) {
    lay_makeConstraints(view, [&](LayConstraintMaker& make) {
        make.left().top().equalTo(other);
        make.width().equalTo(10);
    });
    auto direct = ui::LayoutConstraint::make(view, LA::Height, EQ, nullptr, LA::NotAnAttribute, 1, 5);
    ASSERT_FALSE(ui::addConstraint(*view, direct));
    // Left and top relate two siblings and sit on root; the width and the direct height sit on the
    // view and are not counted here.
    ASSERT_EQ(ui::constraints(*root).size(), 2u);

    auto maker = LayConstraintMaker::make(view);
    // Must be set before install, which is the step that takes the old constraints away.
    maker->setRemoveExisting(true);
    maker->right().equalTo(other);
    maker->install();
    EXPECT_EQ(ui::constraints(*root).size(), 1u) << "left and top went, right came";
    EXPECT_EQ(ui::constraints(*view), (std::vector<std::shared_ptr<ui::LayoutConstraint>> { direct }))
        << "the width went; what other code added stays";
    // Only right is left on record: the direct height was added without the DSL, so it is not
    // listed here.
    EXPECT_EQ(LayViewConstraint::installedConstraintsForView(*view).size(), 1u);
}

TEST_F(LayConstraintMakerTest, AGroupReachesWhatItsBlockMade) {
    lay_makeConstraints(view, [&](LayConstraintMaker& make) {
        LayConstraint& group = make.group([&] {
            make.left().equalTo(other);
            make.top().equalTo(other);
        });
        make.width().equalTo(3);
        // Left, top and width make three; unlike a chained group, this one does not take an entry
        // of its own.
        EXPECT_EQ(make.constraints().size(), 3u) << "the members stay in the list";
        // The members already exist at this point, and the offset still reaches them. The width
        // was made outside the group's block and keeps its 3.
        group.offset(8).key("g");
        auto composite = std::dynamic_pointer_cast<LayCompositeConstraint>(group.shared_from_this());
        ASSERT_TRUE(composite);
        EXPECT_EQ(composite->childConstraints().size(), 2u);
    });
    auto members = LayViewConstraint::installedConstraintsForView(*view);
    // The installed members are view constraints; they are copied into a vector of the base type
    // that rowsOf takes.
    auto rows = rowsOf(std::vector<std::shared_ptr<LayConstraint>>(members.begin(), members.end()));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].constant, 8);
    EXPECT_EQ(rows[1].constant, 8);
    EXPECT_EQ(rows[2].constant, 3);
}
