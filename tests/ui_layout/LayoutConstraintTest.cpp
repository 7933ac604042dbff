/*
 * Tests platform constraints through the engine that solves them. Most tests build constraints
 * with make(), install them with addConstraint() or by activation, call layout() and compare
 * frames; a change to a constraint reaches the frames only with that pass. Installation errors
 * come back as values with a domain and a code, while constraints that are refused or broken along
 * the way also leave a log line, so a capture has to exist before the call it observes. A few
 * tests use the DSL merely to set up their views.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/VisualFormat.h"
#include "tests/ui_layout/LayoutTestSupport.h"

#include <cmath>
#include <limits>

// The toolkit's own constraints, without the DSL: validity, installation, the engine's
// handling of the view tree, and the visual format.

using namespace laytest;
using ui::ConstraintLayoutEngine;
using ui::kLayoutConstraintErrorDomain;
using ui::LayoutConstraint;
using ui::LayoutConstraintError;

namespace {

using LayoutConstraintTest = LayoutFixture;

// Building never fails, even for nonsense such as a missing first item. Whether a constraint makes
// sense is decided by validate() and at installation, which lets the table below hold invalid
// constraints as plain values.
std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& a, LA aa, LayoutRelation relation,
                                       const std::shared_ptr<View>& b, LA ba, double multiplier, double constant) {
    return LayoutConstraint::make(a, aa, relation, b, ba, multiplier, constant);
}

} // namespace

// Runs every constraint through validate() and then, if it is invalid, through an actual
// installation, so that the check and the installing code cannot drift apart.
TEST_F(LayoutConstraintTest, ValidateRefusesWhatCannotTakeEffect) {
    auto a = addView();
    auto b = addView();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::shared_ptr<LayoutConstraint> constraint;
        // A fragment of the expected message. All refusals share one error code, so this text is
        // what tells which rule was applied.
        const char* why; // empty when valid
    };
    // Changes the constraint that was passed in and hands the same object back, so a priority can
    // be set inside the table's initialiser.
    auto withPriority = [](std::shared_ptr<LayoutConstraint> c, double priority) {
        c->setPriority(priority);
        return c;
    };
    // The valid cases mark the borders of the rules. A multiplier of 0 is fine for a size, where
    // "width == b.height * 0 + 5" still means 5, but it is refused for a left edge. Sizes combine
    // with sizes, horizontal positions with horizontal ones and vertical with vertical ones.
    // Priority 0 and 1001 are the nearest whole numbers outside the accepted range.
    const Case cases[] = {
        { "width == 10", make(a, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 10), "" },
        { "left == b.right * 2 + 1", make(a, LA::Left, EQ, b, LA::Right, 2, 1), "" },
        { "baseline == b.centerY", make(a, LA::Baseline, GE, b, LA::CenterY, 1, 0), "" },
        { "width == b.height * 0", make(a, LA::Width, EQ, b, LA::Height, 0, 5), "" },
        { "no first item", make(nullptr, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 10), "no first item" },
        { "attribute 12", make(a, static_cast<LA>(12), EQ, b, LA::Left, 1, 0), "no layout attribute" },
        { "relation 2", make(a, LA::Left, static_cast<LayoutRelation>(2), b, LA::Left, 1, 0), "<=, == and >=" },
        { "left == 10", make(a, LA::Left, EQ, nullptr, LA::NotAnAttribute, 1, 10), "a position cannot equal" },
        { "second item without attribute", make(a, LA::Width, EQ, b, LA::NotAnAttribute, 1, 0), "second attribute" },
        { "attribute without second item", make(a, LA::Left, EQ, nullptr, LA::Left, 1, 0), "second attribute" },
        { "width == b.left", make(a, LA::Width, EQ, b, LA::Left, 1, 0), "size cannot be related" },
        { "left == b.top", make(a, LA::Left, EQ, b, LA::Top, 1, 0), "horizontal position" },
        { "left == b.left * 0", make(a, LA::Left, EQ, b, LA::Left, 0, 0), "multiplier of 0" },
        { "infinite multiplier", make(a, LA::Width, EQ, b, LA::Width, inf, 0), "finite" },
        { "NaN constant", make(a, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, std::nan("")), "finite" },
        { "priority 0", withPriority(make(a, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 1), 0), "priority" },
        { "priority 1001", withPriority(make(a, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 1), 1001), "priority" },
    };
    for (const Case& c : cases) {
        auto error = c.constraint->validate();
        if (std::string(c.why).empty()) {
            // The message reads through the error, which is null when the constraint is valid.
            // That works because the streamed part is evaluated only if the expectation fails.
            EXPECT_FALSE(error) << c.name << ": " << error->localizedDescription;
            continue;
        }
        EXPECT_ERROR(error, kLayoutConstraintErrorDomain,
                     static_cast<int64_t>(LayoutConstraintError::InvalidConstraint));
        EXPECT_NE(error->localizedDescription.find(c.why), std::string::npos)
            << c.name << ": " << error->localizedDescription;
        // Created anew for each case, so a line logged for an earlier constraint cannot satisfy
        // the check.
        fnd::LogCapture log;
        // A true result means that an error was returned, not that the constraint was added.
        EXPECT_TRUE(ui::addConstraint(*root, c.constraint)) << c.name;
        EXPECT_FALSE(c.constraint->isActive()) << c.name;
        EXPECT_TRUE(log.contains("not installed")) << c.name;
    }
}

// The tree is root above parent and elsewhere, with a and b under parent. Explicit adding accepts
// any view that has both items in its subtree; activation chooses the view itself.
TEST_F(LayoutConstraintTest, InstallingOnAViewAndActivating) {
    auto parent = addView();
    auto a = addView(parent);
    auto b = addView(parent);
    auto elsewhere = addView();
    fnd::LogCapture log;

    auto between = make(a, LA::Left, EQ, b, LA::Right, 1, 0);
    // The view a contains itself but not b, and one item outside the subtree is enough for a
    // refusal.
    EXPECT_ERROR(ui::addConstraint(*a, between), kLayoutConstraintErrorDomain,
                 static_cast<int64_t>(LayoutConstraintError::ItemNotInSubtree));
    EXPECT_ERROR(ui::addConstraint(*elsewhere, between), kLayoutConstraintErrorDomain,
                 static_cast<int64_t>(LayoutConstraintError::ItemNotInSubtree));
    // Any view above both items will do; activation picks the closest.
    EXPECT_FALSE(ui::addConstraint(*root, between));
    EXPECT_FALSE(ui::addConstraint(*root, between)) << "adding it again to the same view does nothing";
    EXPECT_EQ(ui::constraints(*root).size(), 1u);
    // The root still holds the constraint, and it can be on one view at a time. It must be
    // deactivated before another view may take it.
    EXPECT_ERROR(ui::addConstraint(*parent, between), kLayoutConstraintErrorDomain,
                 static_cast<int64_t>(LayoutConstraintError::AlreadyInstalled));
    between->setActive(false);
    EXPECT_TRUE(ui::constraints(*root).empty());
    between->setActive(true);
    // Reactivating does not return to the root, where it was first added by hand, but goes to the
    // closest view above both items.
    EXPECT_EQ(between->installedView(), parent.get());
    EXPECT_EQ(ui::constraints(*parent).size(), 1u);

    auto width = make(a, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 4);
    auto stranger = View::make();
    auto apart = make(a, LA::Left, EQ, stranger, LA::Left, 1, 0);
    // One constraint of the batch has its second item in no tree. It stays inactive and is logged,
    // without undoing the installation of the other.
    LayoutConstraint::activateConstraints({ width, apart });
    EXPECT_EQ(width->installedView(), a.get()) << "a constraint on one item goes on that item";
    EXPECT_FALSE(apart->isActive());
    EXPECT_TRUE(log.contains("no common ancestor"));
    // The two sit on different views, width on a and between on parent; each is taken off wherever
    // it was installed.
    LayoutConstraint::deactivateConstraints({ width, between });
    EXPECT_TRUE(ui::constraints(*a).empty());
    EXPECT_TRUE(ui::constraints(*parent).empty());
}

// Follows one view through changes made while its constraints are installed. Valid values move it
// at the next layout pass; values that could not have been installed take the constraint out.
TEST_F(LayoutConstraintTest, ConstantsAndPrioritiesChangeAfterInstalling) {
    auto a = addView();
    auto left = make(a, LA::Left, EQ, root, LA::Left, 1, 10);
    auto wide = make(a, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 100);
    auto narrow = make(a, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 50);
    // Both widths are below the required 1000, so they may contradict each other: the one with the
    // higher priority decides, here 100 at 300 against 50 at 200.
    wide->setPriority(300);
    narrow->setPriority(200);
    // Otherwise the view's own frame would be treated as fixed and would win over the constraints.
    a->setTranslatesAutoresizingMaskIntoConstraints(false);
    ui::addConstraints(*root, { left });
    ui::addConstraints(*a, { wide, narrow });
    layout();
    // Nothing constrains the height or the top, and both come out as 0.
    EXPECT_EQ(a->frame(), Rect(10, 0, 100, 0));

    left->setConstant(25);
    // Now 400 beats 300, so the width falls from 100 to 50 without any constraint being added or
    // removed.
    narrow->setPriority(400);
    layout();
    EXPECT_EQ(a->frame(), Rect(25, 0, 50, 0)) << "the preference raised above the other wins";

    fnd::LogCapture log;
    left->setConstant(std::nan(""));
    EXPECT_FALSE(left->isActive()) << "a constant that is no number takes the constraint out";
    EXPECT_TRUE(log.contains("no finite number"));
    // Zero is outside the valid range, so this removes the constraint rather than making it
    // weakest. With narrow gone, wide is the only width left and 100 returns.
    narrow->setPriority(0);
    EXPECT_FALSE(narrow->isActive());
    layout();
    EXPECT_EQ(a->frame().width(), 100);
}

// A view is placed either by its frame, which then acts as fixed input for the others, or by
// constraints. The test switches views from the first to the second and checks that dependent
// views follow.
TEST_F(LayoutConstraintTest, AViewSwitchesBetweenFrameAndConstraints) {
    auto anchor = addView(root, { 30, 40, 50, 60 });
    auto follower = addView();
    follower->setTranslatesAutoresizingMaskIntoConstraints(false);
    ui::addConstraints(*root, { make(follower, LA::Left, EQ, anchor, LA::Right, 1, 0),
                                make(follower, LA::Top, EQ, anchor, LA::Top, 1, 0),
                                make(follower, LA::Width, EQ, anchor, LA::Width, 1, 0),
                                make(follower, LA::Height, EQ, nullptr, LA::NotAnAttribute, 1, 5) });
    layout();
    // The anchor spans x from 30 to 80, so the follower starts at 80 and copies the top 40 and the
    // width 50; the height 5 is its own.
    EXPECT_EQ(follower->frame(), Rect(80, 40, 50, 5)) << "a frame-based view holds its frame";

    // The anchor is placed by constraints from now on.
    anchor->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Kept in a variable because its constant is changed further down.
    auto anchorTop = make(anchor, LA::Top, EQ, root, LA::Top, 1, 0);
    ui::addConstraints(*root, { make(anchor, LA::Left, EQ, root, LA::Left, 1, 0), anchorTop,
                                make(anchor, LA::Width, EQ, nullptr, LA::NotAnAttribute, 1, 20) });
    ui::addConstraint(*anchor, make(anchor, LA::Height, EQ, nullptr, LA::NotAnAttribute, 1, 20));
    layout();
    EXPECT_EQ(anchor->frame(), Rect(0, 0, 20, 20));
    // The follower's constraints were not touched. It moves to x 20 and width 20 because the
    // anchor now ends at 20 and is 20 wide.
    EXPECT_EQ(follower->frame(), Rect(20, 0, 20, 5));

    // Constraints added while a view is still placed by its frame are broken (and
    // logged); once the view switches, they take over.
    auto late = addView(root, { 100, 100, 10, 10 });
    fnd::LogCapture log;
    auto lateLeft = make(late, LA::Left, EQ, root, LA::Left, 1, 5);
    // Asks for x = 5 while the frame fixes x = 100. Both are required, so one must give way, and
    // the frame stays.
    ui::addConstraint(*root, lateLeft);
    layout();
    EXPECT_TRUE(log.contains("Will attempt to recover by breaking constraint"));
    // A broken constraint is not uninstalled but merely left out of the solution, which is why it
    // can come into effect later without being added again.
    EXPECT_FALSE(ConstraintLayoutEngine::shared().isInEffect(*lateLeft));
    EXPECT_EQ(late->frame().x(), 100);
    late->setTranslatesAutoresizingMaskIntoConstraints(false);
    layout();
    EXPECT_TRUE(ConstraintLayoutEngine::shared().isInEffect(*lateLeft));
    EXPECT_EQ(late->frame().x(), 5);

    // A transformed view keeps its place by centre and bounds.
    anchor->setTransform(ui::AffineTransform::rotation(M_PI / 4));
    anchorTop->setConstant(10);
    layout();
    EXPECT_EQ(anchor->center(), (ui::Point { 10, 20 }));
    EXPECT_EQ(anchor->bounds().size, (ui::Size { 20, 20 }));
}

// Covers attributes that do not lie on a view's edges: margins, the centre between the margins,
// and text baselines.
TEST_F(LayoutConstraintTest, MarginsAndBaselines) {
    auto box = addView(root, { 0, 0, 200, 100 });
    auto inside = addView(box);
    auto big = ui::Label::make();
    auto small = ui::Label::make();
    big->setText("流量");
    big->setFont(ui::Font::systemFont(30));
    small->setText("流量");
    small->setFont(ui::Font::systemFont(12));
    box->addSubview(big);
    box->addSubview(small);
    // With margins of 8 in a box of 200 by 100, the right margin is at 192 and the middle between
    // the margins at (8 + 92) / 2 = 50. The frame is therefore 192 - 8 = 184 wide and 50 - 8 = 42
    // high.
    lay_makeConstraints(inside, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_leftMargin(box));
        make.top().equalTo(lay_topMargin(box));
        make.right().equalTo(lay_rightMargin(box));
        make.bottom().equalTo(lay_centerYWithinMargins(box));
    });
    lay_makeConstraints(big, [&](LayConstraintMaker& make) { make.left().top().equalTo(box); });
    lay_makeConstraints(small, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(big));
        // Only the view is named, so the same attribute, the baseline, is taken from big.
        make.baseline().equalTo(big);
    });
    layout();
    EXPECT_EQ(inside->frame(), Rect(8, 8, 184, 42));
    // Works out the baseline independently of the engine: the text is centred in the label, so
    // half its height below the middle is the bottom of the text, and adding the font's descender
    // leads from there to the baseline.
    const double bigBaseline =
        big->frame().y() + big->frame().height() / 2 + big->intrinsicContentSize().height / 2 + big->font().descender();
    const double smallBaseline = small->frame().y() + small->frame().height() / 2 +
                                 small->intrinsicContentSize().height / 2 + small->font().descender();
    EXPECT_NEAR(smallBaseline, bigBaseline, 1e-6);
    // On a shared baseline the smaller font reaches less far up and less far down, so its label
    // starts lower and ends higher than the big one.
    EXPECT_GT(small->frame().y(), big->frame().y()) << "the smaller text sits lower";
    EXPECT_LT(small->frame().maxY(), big->frame().maxY());
}

// Constraints must not keep a view alive, and must vanish with it whether the view was their first
// or their second item.
TEST_F(LayoutConstraintTest, DestroyedViewsTakeTheirConstraintsAlong) {
    auto keeper = addView();
    // Observes the view without owning it, so it can tell whether anything else still does.
    std::weak_ptr<View> gone;
    {
        auto temporary = addView();
        gone = temporary;
        lay_makeConstraints(temporary, [&](LayConstraintMaker& make) {
            make.left().equalTo(keeper).offset(3);
            make.width().equalTo(3);
        });
        // Belongs to keeper, which survives; the destroyed view is merely its second item. It has
        // to go nevertheless.
        lay_makeConstraints(keeper, [&](LayConstraintMaker& make) { make.top().equalTo(lay_bottom(temporary)); });
        layout();
        // Three constraints exist, but the width sits on the temporary view itself, so the root
        // holds two.
        ASSERT_EQ(ui::constraints(*root).size(), 2u);
        // Gives up the tree's reference. The local pointer is then expected to be the last one, so
        // the view dies at the closing brace.
        temporary->removeFromSuperview();
    }
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(ui::constraints(*root).empty());
    // The engine is shared by the tests, so anything left here would carry over. The count of
    // views must reach 0 although keeper still exists, as no constraint mentions it any more.
    auto stats = ConstraintLayoutEngine::shared().statistics();
    EXPECT_EQ(stats.constraints, 0u);
    EXPECT_EQ(stats.views, 0u);
}

// Translates format strings into constraints, places two views with them, and then checks what a
// string that cannot be translated returns.
TEST_F(LayoutConstraintTest, VisualFormatLinesPlaceViews) {
    auto a = addView();
    auto b = addView();
    for (const auto& v : { a, b }) {
        // Without this the views' frames would hold them in place against the format lines.
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
    }
    std::map<std::string, std::shared_ptr<View>> views { { "a", a }, { "b", b } };
    const std::map<std::string, double> metrics { { "gap", 15 } };
    // The first line ties both views to the edges and gives a the width of b. The second sets a's
    // top to 40 and its height to 30. The third starts b at 40 too and takes its height from a.
    for (const char* line : { "H:|-[a(==b)]-gap-[b]-|", "V:|-40-[a(30)]", "V:|-40-[b(a)]" }) {
        auto result = LayoutConstraint::constraintsWithVisualFormat(line, metrics, views);
        // Stops at the first bad line, since without its constraints the frames compared below
        // would mean nothing.
        ASSERT_FALSE(result.error) << line << ": " << result.error->debugDescription();
        LayoutConstraint::activateConstraints(result.constraints);
    }
    layout();
    // 375 less two edge gaps of 20 and the gap of 15, shared by two.
    EXPECT_EQ(a->frame(), Rect(20, 40, 160, 30));
    // Starts after the left gap, a's width and the named gap: 20 + 160 + 15 = 195.
    EXPECT_EQ(b->frame(), Rect(195, 40, 160, 30));

    // No view is registered under the name ghost. The error wraps the format parser's own error,
    // and no constraints are returned at all, not even those for the part before the unknown name.
    auto broken = LayoutConstraint::constraintsWithVisualFormat("H:|-[a]-[ghost]", metrics, views);
    EXPECT_ERROR(broken.error, kLayoutConstraintErrorDomain,
                 static_cast<int64_t>(LayoutConstraintError::InvalidVisualFormat));
    ASSERT_TRUE(broken.error->underlying);
    EXPECT_EQ(broken.error->underlying->domain, ui::kVisualFormatErrorDomain);
    EXPECT_TRUE(broken.constraints.empty());
    // The leading bar stands for the superview's edge, which a view outside a tree does not have.
    auto loose = View::make();
    auto orphan = LayoutConstraint::constraintsWithVisualFormat("|[c]", {}, { { "c", loose } });
    EXPECT_TRUE(orphan.error) << "the superview of a view without one";
    // Without a prefix the line is horizontal, so the bracketed condition becomes a width: at
    // least 10, at priority 300.
    auto priorities = LayoutConstraint::constraintsWithVisualFormat("[a(>=10@300)]", metrics, views);
    ASSERT_EQ(priorities.constraints.size(), 1u);
    EXPECT_EQ(rowOf(*priorities.constraints[0]),
              (Row { a.get(), LA::Width, GE, nullptr, LA::NotAnAttribute, 1, 10, 300 }));
}

// Rows of a table with automatic heights take the height that their constraints chain
// from the content view's top to its bottom, with text of several lines wrapped at the
// label's width; a row whose constraints leave its height open keeps the default.
TEST_F(LayoutConstraintTest, SelfSizingRowsTakeTheHeightOfTheirConstraintChain) {
    // Builds cells whose two labels are chained from top to bottom: 10 above the text, 5 between
    // text and date, 13 below the date. The row height is nowhere set and has to follow from that
    // chain.
    struct Source : ui::TableViewDataSource {
        std::vector<std::string> texts;
        int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return int64_t(texts.size()); }
        std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override {
            auto cell = ui::TableViewCell::make();
            auto content = cell->contentViewPtr();
            auto text = ui::Label::make();
            // Zero lifts the limit on the number of lines, so the text may wrap as often as its
            // width demands.
            text->setNumberOfLines(0);
            text->setFont(ui::Font::systemFont(16));
            text->setText(texts[size_t(path.row)]);
            auto date = ui::Label::make();
            date->setFont(ui::Font::systemFont(12));
            date->setText("2016-03-15   10:20:30");
            content->addSubview(text);
            content->addSubview(date);
            lay_makeConstraints(text, [&](LayConstraintMaker& make) {
                make.top().equalTo(content).offset(10);
                make.left().equalTo(content).offset(12);
                make.right().equalTo(content).offset(-40);
            });
            lay_makeConstraints(date, [&](LayConstraintMaker& make) {
                make.top().equalTo(lay_bottom(text)).offset(5);
                make.left().equalTo(content).offset(12);
                if (path.row < 2) { // the last row's chain stops at the date's top
                    make.bottom().equalTo(content).offset(-13);
                }
            });
            return cell;
        }
    };
    auto source = std::make_shared<Source>();
    // One text per kind of row: a short one, one long enough to wrap over several lines, and one
    // whose cell leaves the height open.
    source->texts = { "充值300M移动流量",
                      "赠送500M移动流量给13800138000，附言：流量沐栖是一款帮助用户管理流量的APP软件，"
                      "为用户提供流量的获取、存储、转赠、兑换等功能。",
                      "领取50M联通流量" };
    auto table = ui::TableView::make(root->bounds());
    table->setEstimatedRowHeight(60);
    table->setDataSource(source);
    root->addSubview(table);
    layout();

    // The wrapping width that the left offset of 12 and the right offset of -40 leave in a table
    // 375 wide: 323.
    const double width = 375 - 12 - 40;
    // Measures with a label outside any table, so the expected heights do not depend on the code
    // under test. The date is passed a width of 0, as it is not meant to wrap.
    auto measure = [](const std::string& text, double size, double wrapAt) {
        auto label = ui::Label::make();
        label->setNumberOfLines(0);
        label->setFont(ui::Font::systemFont(size));
        label->setText(text);
        return label->sizeThatFits({ wrapAt, 0 }).height;
    };
    const double date = measure("2016-03-15   10:20:30", 12, 0);
    for (int64_t row = 0; row < 2; ++row) {
        const double text = measure(source->texts[size_t(row)], 16, width);
        // The fixed gaps add up to 28; the rest is the measured height of the two labels.
        EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({ 0, row }).height(), 10 + text + 5 + date + 13) << row;
        auto cell = table->cellForRowAtIndexPath({ 0, row });
        ASSERT_TRUE(cell);
        for (const auto& sub : cell->contentView().subviews()) {
            auto* label = dynamic_cast<ui::Label*>(sub.get());
            ASSERT_TRUE(label);
            // Lays the text out again in the bounds the label really received. A truncated last
            // line would mean that the label got less room than its text needs, even if the row's
            // total height were right.
            auto laid = ui::layoutText(label->effectiveText(), label->bounds().size, label->numberOfLines(),
                                       label->lineBreakMode(), label->textAlignment());
            ASSERT_FALSE(laid.lines.empty());
            EXPECT_FALSE(laid.lines.back().truncated) << row << ": " << label->text();
        }
    }
    // Makes sure the long text really exercises wrapping. If it fitted on a single line, the
    // height check for that row would prove nothing about the width.
    EXPECT_GT(measure(source->texts[1], 16, width), 2 * measure(source->texts[0], 16, width)) << "wraps";
    // Without a bottom constraint the chain does not reach the content view's lower edge, so there
    // is no height to derive.
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({ 0, 2 }).height(), ui::TableViewCell::kDefaultHeight);
    table->removeFromSuperview();
}
