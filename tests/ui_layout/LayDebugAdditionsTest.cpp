/*
 * Checks the text that constraints and views give for debugging. A description names the
 * constraint, then the first item with its attribute, the relation, the second side, and last the
 * priority after a caret. A key set on an object replaces its address, and lookup tables supply
 * the words for relations, attributes and priorities, with a fallback where a table has no entry.
 * Most tests build one constraint through the platform helper and compare its whole text.
 */
#include "platform/foundation/Log.h"
#include "tests/ui_layout/LayoutTestSupport.h"
#include "ui/layout/LayDebugAdditions.h"

#include <regex>

using namespace laytest;

namespace {

class LayDebugAdditionsTest : public LayoutFixture {
protected:
    void SetUp() override {
        LayoutFixture::SetUp();
        view = addView();
        other = addView();
    }

    // The platform constraint of the one view constraint that `step` makes.
    std::shared_ptr<LayLayoutConstraint> platform(const std::function<void(LayConstraintMaker&)>& step) {
        // Gives null unless the step made exactly one view constraint, so callers have to check
        // the result before they use it.
        auto made = viewConstraints(lay_makeConstraints(view, step));
        return made.size() == 1 ? made[0]->layoutConstraint() : nullptr;
    }

    // Addresses change from run to run, so expected texts are put together at run time, in the %p
    // form that the descriptions use.
    std::string address(const void* object) { return fnd::stringFormat("%p", object); }

    void TearDown() override {
        view.reset();
        other.reset();
        LayoutFixture::TearDown();
    }

    std::shared_ptr<View> view;
    std::shared_ptr<View> other;
};

} // namespace

TEST_F(LayDebugAdditionsTest, KeysStandForAddresses) {
    // The view and the constraint each have a key of their own, and each replaces just its own
    // address.
    setLay_key(*view, "title");
    auto c = platform([](LayConstraintMaker& make) { make.width().equalTo(100).priorityHigh().key("titleWidth"); });
    EXPECT_EQ(c->description(), "<LayLayoutConstraint:titleWidth View:title.width == 100 ^high>");
    EXPECT_EQ(descriptionForObject(view.get()), "View:title");
    // descriptionForObject gives only the type and the key; the angle brackets and the relation
    // belong to description().
    EXPECT_EQ(descriptionForObject(c.get()), "LayLayoutConstraint:titleWidth");
}

TEST_F(LayDebugAdditionsTest, TextForms) {
    struct Case {
        const char* name;
        std::function<void(LayConstraintMaker&)> step;
        std::string suffix; // after "<LayLayoutConstraint:ADDRESS View:ADDRESS"
    };
    const std::string o = "View:" + address(other.get());
    const std::string r = "View:" + address(root.get());
    // A number given to an edge is measured from the superview's same edge, so left equalTo(-8)
    // prints a second item and " - 8". A number given to a width or height stands alone, which is
    // why its 0 has to be printed, while a 0 added to a second item is dropped. The priority 1000
    // prints nothing.
    const std::vector<Case> cases = {
        { "left == superview.left - 8", [](auto& m) { m.left().equalTo(-8); }, ".left == " + r + ".left - 8>" },
        { "a constant of 0 adds nothing", [&](auto& m) { m.left().equalTo(other); }, ".left == " + o + ".left>" },
        { "a plain constant even when 0", [](auto& m) { m.height().equalTo(0); }, ".height == 0>" },
        { "multiplier 0.5", [&](auto& m) { m.width().equalTo(other).multipliedBy(0.5); },
          ".width == " + o + ".width * 0.5>" },
        { "inequality, low",
          [&](auto& m) { m.top().greaterThanOrEqualTo(lay_bottom(other)).offset(2.25).priorityLow(); },
          ".top >= " + o + ".bottom + 2.25 ^low>" },
        { "medium", [&](auto& m) { m.width().lessThanOrEqualTo(1e7).priorityMedium(); }, ".width <= 1e+07 ^medium>" },
        { "fitting size", [](auto& m) { m.width().equalTo(1).priority(50); }, ".width == 1 ^fitting size>" },
        { "an unnamed priority shows its number", [](auto& m) { m.width().equalTo(1).priority(999); },
          ".width == 1 ^999>" },
        { "a fractional one too", [](auto& m) { m.width().equalTo(1).priority(999.5f); }, ".width == 1 ^999.5>" },
    };
    for (const Case& c : cases) {
        auto constraint = platform(c.step);
        ASSERT_TRUE(constraint) << c.name;
        // Built only now, since the constraint's address is not known until the step has run.
        const std::string expected =
            "<LayLayoutConstraint:" + address(constraint.get()) + " View:" + address(view.get()) + c.suffix;
        EXPECT_EQ(constraint->description(), expected) << c.name;
        // The helper hands out only the platform constraint, so it is removed from the view that
        // holds it. Otherwise the cases would pile up on one view with sizes that contradict each
        // other.
        ui::removeConstraint(*constraint->installedView(), *constraint);
    }
}

TEST_F(LayDebugAdditionsTest, EveryConstraintOfTheProcessReadsThisWay) {
    // A constraint that the DSL did not make, with an attribute that has no name.
    auto plain =
        ui::LayoutConstraint::make(view, static_cast<LA>(12), LayoutRelation::Equal, other, static_cast<LA>(21), 1, 3);
    // The values 12 and 21 have no entry in the name table, and each prints as (null) instead of
    // failing. The constraint is never installed; its description does not need that. The type
    // name is the plain one, as the DSL did not make it.
    EXPECT_EQ(plain->description(), "<LayoutConstraint:" + address(plain.get()) + " View:" + address(view.get()) +
                                        ".(null) == View:" + address(other.get()) + ".(null) + 3>");
    setLay_key(*view, "v");
    // regex_match has to cover the whole text, so the trailing .* takes up everything after the
    // view's key.
    EXPECT_TRUE(std::regex_match(plain->description(), std::regex("<LayoutConstraint:0x[0-9a-f]+ View:v\\..*")))
        << "a view's key, but a platform constraint has none";
}

TEST_F(LayDebugAdditionsTest, NameTables) {
    // The keys are the numeric values of the relations, so less-or-equal is -1.
    EXPECT_EQ(layoutRelationDescriptionsByValue(),
              (std::map<int64_t, std::string> { { -1, "<=" }, { 0, "==" }, { 1, ">=" } }));
    const auto& attributes = layoutAttributeDescriptionsByValue();
    EXPECT_EQ(attributes.size(), 19u);
    // This gap is what the (null) text of the test above depends on.
    EXPECT_EQ(attributes.count(12), 0u);
    for (const auto& [value, name] : attributes) {
        // Keeps the debug names in step with the platform's own; a new attribute has to get the
        // same name in both places.
        EXPECT_EQ(name, ui::attributeName(static_cast<LA>(value)));
    }
    // The lookup is by exact float: 1000 has a name, while 999 and 999.5 are shown as numbers.
    EXPECT_EQ(layoutPriorityDescriptionsByValue(), (std::map<float, std::string> { { 1000.0f, "required" },
                                                                                   { 750.0f, "high" },
                                                                                   { 500.0f, "medium" },
                                                                                   { 250.0f, "low" },
                                                                                   { 50.0f, "fitting size" } }));
    // A second call returns the same map object, so a reference to it stays good between calls.
    EXPECT_EQ(&layoutAttributeDescriptionsByValue(), &attributes) << "made once";
}
