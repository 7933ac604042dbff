/*
 * Checks when views are laid out, in what order, and how a size change reaches subviews through
 * autoresizing masks or a layout engine. CountingView counts its passes and lets a test act inside
 * one; RecordingEngine writes down the order of the calls it gets. Marking a view only schedules
 * work, so tests call flushMain, settle or layoutIfNeeded before they look at the result. The
 * engine is global and is removed at the end of the test that sets it.
 */
#include "platform/ui/LayoutEngine.h"
#include "platform/ui/View.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

using LayoutTest = uitest::UiFixture;

class CountingView : public View {
public:
    using View::View;
    int layouts = 0;
    int constraintUpdates = 0;
    // Optional hook, run at the end of each layout of this view.
    std::function<void(CountingView&)> onLayout;
    // The base layout runs first, so frames set by the hook are applied after it and stand.
    void layoutSubviews() override {
        View::layoutSubviews();
        ++layouts;
        if (onLayout) {
            onLayout(*this);
        }
    }
    void updateConstraints() override {
        ++constraintUpdates;
        View::updateConstraints();
    }
};

// An engine that records what the tree tells it and places one subview.
class RecordingEngine : public LayoutEngine {
public:
    std::vector<std::string> calls;
    // Entries are a word and the view's accessibility label, so views need distinct labels for the
    // log to be readable.
    void updateConstraints(View& v) override { calls.push_back("update " + v.accessibilityLabel()); }
    // Touches only the children that opted out of autoresizing; the fixed frame lets a test
    // recognise the engine's placement.
    void layoutSubviews(View& v) override {
        calls.push_back("layout " + v.accessibilityLabel());
        for (auto& s : v.subviews()) {
            if (!s->translatesAutoresizingMaskIntoConstraints()) {
                s->setFrame({ 1, 2, 3, 4 });
            }
        }
    }
    void contentSizeDidChange(View& v) override { calls.push_back("content " + v.accessibilityLabel()); }
    void viewDidMove(View& v) override { calls.push_back("moved " + v.accessibilityLabel()); }
};

} // namespace

TEST_F(LayoutTest, NeedsLayoutIsCoalescedIntoOnePassOnTheMainLoop) {
    auto v = std::make_shared<CountingView>(Rect { 0, 0, 100, 100 });
    root->addSubview(v);
    driver.settle();
    // Later counts are relative to this one, so the number of layouts needed to settle a new view
    // does not matter.
    int base = v->layouts;
    EXPECT_GE(base, 1) << "a new view is laid out once";

    // Two marks before the pass lead to a single layout.
    v->setNeedsLayout();
    v->setNeedsLayout();
    EXPECT_EQ(v->layouts, base) << "nothing happens before the pass";
    fwtest::flushMain();
    EXPECT_EQ(v->layouts, base + 1);

    v->setNeedsLayout();
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, base + 2) << "layoutIfNeeded runs the pending layout at once";
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, base + 2) << "and nothing when none is pending";

    // A size change asks for layout; a move does not.
    v->setFrame({ 5, 5, 100, 100 });
    // The size is still 100 x 100 here. Setting the frame marks the view even if just the origin
    // changes, while setting the centre below does not.
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, base + 3) << "setting the frame marks the view";
    v->setCenter({ 70, 70 });
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, base + 3);
}

TEST_F(LayoutTest, LayoutIfNeededRunsMarkedAncestorsFirst) {
    auto outer = std::make_shared<CountingView>(Rect { 0, 0, 200, 200 });
    auto inner = std::make_shared<CountingView>(Rect { 0, 0, 100, 100 });
    outer->addSubview(inner);
    root->addSubview(outer);
    driver.settle();
    // The hooks are attached after settling, so the log holds nothing but the pass started below.
    std::vector<std::string> log;
    outer->onLayout = [&](CountingView& self) {
        log.push_back("outer");
        // A parent sizing its child marks the child, which is laid out in the same pass.
        self.subviews()[0]->setFrame({ 0, 0, self.bounds().width() / 2, 10 });
    };
    inner->onLayout = [&](CountingView&) { log.push_back("inner"); };
    // Only outer is marked, yet the call is made on inner. The pass has to climb to outer first:
    // its hook sets inner to 200 / 2 = 100 wide and 10 high, and inner is then laid out once at
    // that final size. The other way round, inner would be laid out at a stale size.
    outer->setNeedsLayout();
    inner->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string> { "outer", "inner" }));
    EXPECT_EQ(inner->frame(), Rect(0, 0, 100, 10));
}

// One row of the table: a child at `before` under `mask` must end at `after`; the name is printed
// on failure.
struct AutoresizeCase {
    const char* name;
    AutoresizingMask mask;
    Rect before;
    Rect after; // the parent grows from 100 x 100 to 200 x 150
};

TEST_F(LayoutTest, AutoresizingMasksDistributeTheChange) {
    // The width grows by 100 and the height by 50, and the parts of an axis marked flexible share
    // its growth. In the shared case 10 + 50 + 40 make 100, so growing by 100 doubles each: left
    // 20, width 100. In the zero-size case there is no proportion to go by, so left margin and
    // width take 50 each. A flexible bottom margin takes up the growth itself, and the child stays
    // put.
    const AutoresizeCase cases[] = {
        { "none", kAutoresizingNone, { 10, 10, 50, 50 }, { 10, 10, 50, 50 } },
        { "flexible width", kAutoresizingFlexibleWidth, { 10, 10, 50, 50 }, { 10, 10, 150, 50 } },
        { "flexible height", kAutoresizingFlexibleHeight, { 10, 10, 50, 50 }, { 10, 10, 50, 100 } },
        { "flexible left margin", kAutoresizingFlexibleLeftMargin, { 10, 10, 50, 50 }, { 110, 10, 50, 50 } },
        { "flexible bottom margin", kAutoresizingFlexibleBottomMargin, { 10, 10, 50, 50 }, { 10, 10, 50, 50 } },
        { "flexible top margin", kAutoresizingFlexibleTopMargin, { 10, 10, 50, 50 }, { 10, 60, 50, 50 } },
        // Shared in proportion to the parts: left 10, width 50, right 40 share 100.
        { "width and margins",
          kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleWidth | kAutoresizingFlexibleRightMargin,
          { 10, 10, 50, 50 },
          { 20, 10, 100, 50 } },
        // Left and right margins (5) keep the view centred.
        { "centred",
          kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleRightMargin,
          { 25, 0, 50, 10 },
          { 75, 0, 50, 10 } },
        { "zero-size parts share equally",
          kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleWidth,
          { 0, 0, 0, 10 },
          { 50, 0, 50, 10 } },
    };
    for (const auto& c : cases) {
        auto parent = View::make({ 0, 0, 100, 100 });
        auto child = View::make(c.before);
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // Children are resized inside setFrame, so the child's frame is read without running a
        // layout pass.
        parent->setFrame({ 0, 0, 200, 150 });
        EXPECT_EQ(child->frame(), c.after) << c.name;
    }
    // Switched off on the parent, or for a child placed by constraints, nothing moves.
    auto parent = View::make({ 0, 0, 100, 100 });
    auto child = View::make({ 10, 10, 50, 50 });
    child->setAutoresizingMask(kAutoresizingFlexibleWidth);
    parent->addSubview(child);
    // With the switch on, the child would grow by the same 100 points, from 50 to 150.
    parent->setAutoresizesSubviews(false);
    parent->setFrame({ 0, 0, 200, 100 });
    EXPECT_EQ(child->frame().width(), 50);
    // Turned on again so that the child's own flag is the only thing left to hold its width.
    parent->setAutoresizesSubviews(true);
    child->setTranslatesAutoresizingMaskIntoConstraints(false);
    parent->setFrame({ 0, 0, 300, 100 });
    EXPECT_EQ(child->frame().width(), 50);
}

TEST_F(LayoutTest, ALayoutEngineSeesThePassesAndTheContentSizeInputs) {
    auto engine = std::make_shared<RecordingEngine>();
    // Installed before the views exist, so their moves into the tree are recorded too.
    View::setLayoutEngine(engine);
    auto parent = std::make_shared<CountingView>(Rect { 0, 0, 100, 100 });
    parent->setAccessibilityLabel("parent");
    auto child = View::make();
    child->setAccessibilityLabel("child");
    child->setTranslatesAutoresizingMaskIntoConstraints(false);
    parent->addSubview(child);
    root->addSubview(parent);
    driver.settle();
    EXPECT_EQ(child->frame(), Rect(1, 2, 3, 4)) << "the engine placed the child in the parent's layout";
    auto& calls = engine->calls;
    // Index of the first matching entry, or the length of the list when there is none. Comparing
    // indices checks the order without fixing how often a call is made.
    auto at = [&](const std::string& s) { return std::find(calls.begin(), calls.end(), s) - calls.begin(); };
    EXPECT_LT(at("moved child"), at("update child"));
    EXPECT_LT(at("update child"), at("update parent")) << "constraints are updated deepest first";
    EXPECT_LT(at("update parent"), at("layout parent")) << "the constraint pass runs before layout";
    // However many views were added, the parent's constraints are updated once.
    EXPECT_EQ(parent->constraintUpdates, 1);

    calls.clear();
    child->setContentHuggingPriority(kLayoutPriorityRequired, LayoutAxis::Horizontal);
    EXPECT_EQ(child->contentHuggingPriority(LayoutAxis::Horizontal), kLayoutPriorityRequired);
    EXPECT_EQ(child->contentHuggingPriority(LayoutAxis::Vertical), kLayoutPriorityDefaultLow);
    // 5000 is clamped to 1000, the required priority.
    child->setContentCompressionResistancePriority(5000, LayoutAxis::Vertical);
    EXPECT_EQ(child->contentCompressionResistancePriority(LayoutAxis::Vertical), kLayoutPriorityRequired)
        << "priorities stay within 1...1000";
    // Both priorities feed into sizing by content, so each change reaches the engine as a content
    // size change.
    EXPECT_EQ(calls, (std::vector<std::string> { "content child", "content child" }));
    EXPECT_EQ(View::make()->intrinsicContentSize(), Size({ kNoIntrinsicMetric, kNoIntrinsicMetric }));

    calls.clear();
    // A settled view is not updated again by itself; the mark is what brings the second update.
    parent->setNeedsUpdateConstraints();
    driver.settle();
    EXPECT_EQ(parent->constraintUpdates, 2);
    // Takes the global engine away so that later tests lay out without it.
    View::setLayoutEngine(nullptr);
}

TEST_F(LayoutTest, SizeToFitUsesSizeThatFits) {
    class Fixed : public View {
    public:
        Size sizeThatFits(Size) const override { return { 12, 34 }; }
    };
    auto v = std::make_shared<Fixed>();
    v->setFrame({ 5, 6, 100, 100 });
    v->sizeToFit();
    // Only the size comes from sizeThatFits; the origin stays at 5, 6.
    EXPECT_EQ(v->frame(), Rect(5, 6, 12, 34));
    auto plain = View::make({ 0, 0, 7, 8 });
    // A plain view ignores the proposed size and answers with its own.
    EXPECT_EQ(plain->sizeThatFits({ 100, 100 }), Size({ 7, 8 }));
}
