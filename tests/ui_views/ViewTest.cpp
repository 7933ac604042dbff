/*
 * Checks the base View: geometry, the subview tree and its layers, coordinate conversion, hooks,
 * layout and drawing passes, window order and the thread a view may die on. Most tests build a
 * small tree under the fixture's root, change it and compare what the views report. Layout and
 * drawing run in passes, so those tests call the driver's settle before they look at results. The
 * helpers below turn subview and layer order into plain lists that can be compared.
 */
#include "platform/ui/View.h"

#include "platform/ui/Layer.h"
#include "platform/foundation/MainThreadRef.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Window.h"
#include "tests/ui_views/UiFixture.h"

#include <functional>
#include <numbers>
#include <thread>
#include <utility>

using namespace ui;

namespace {

using ViewTest = uitest::UiFixture;

// The pointers are borrowed for comparison and are good while the views live.
std::vector<const View*> order(const View& v) {
    std::vector<const View*> out;
    for (const auto& s : v.subviews()) {
        out.push_back(s.get());
    }
    return out;
}

// The view layers among a layer's sublayers must follow subview order.
std::vector<const View*> layerOrder(const View& v) {
    std::vector<const View*> out;
    for (const auto& l : v.layer().sublayers()) {
        // Layers without a view, such as a shape layer added by hand, are left out so that the
        // result can be compared with order().
        if (l->view()) {
            out.push_back(l->view());
        }
    }
    return out;
}

// Records the hooks a view receives.
class HookView : public View {
public:
    // Names of the hooks in the order they ran. Tests clear it between steps so that each
    // comparison covers one tree change.
    std::vector<std::string> calls;
    void willMoveToSuperview(View* s) override { calls.push_back(s ? "willMoveToSuperview" : "willMoveToNil"); }
    void didMoveToSuperview() override { calls.push_back("didMoveToSuperview"); }
    void willMoveToWindow(Window* w) override { calls.push_back(w ? "willMoveToWindow" : "willLeaveWindow"); }
    // This hook gets no argument, so window() tells arriving from leaving: it is already null when
    // the view has left.
    void didMoveToWindow() override { calls.push_back(window() ? "didMoveToWindow" : "didLeaveWindow"); }
};

} // namespace

TEST_F(ViewTest, GeometryFollowsFrameCentreBoundsAndTransform) {
    auto v = View::make({ 10, 20, 100, 50 });
    EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
    // The centre is the origin plus half the size: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45.
    EXPECT_EQ(v->center(), Point({ 60, 45 }));

    // Moving the centre keeps the size, so the origin becomes 100 - 50 = 50 and 100 - 25 = 75.
    v->setCenter({ 100, 100 });
    EXPECT_EQ(v->frame(), Rect(50, 75, 100, 50));

    // Scaling works about the centre, which stays at (100, 100): the frame grows to 200 by 100 and
    // its origin moves to (0, 50).
    v->setTransform(AffineTransform::scale(2, 2));
    EXPECT_EQ(v->frame(), Rect(0, 50, 200, 100));
    EXPECT_EQ(v->bounds().size, Size({ 100, 50 })) << "a transform leaves the bounds alone";

    // A quarter turn swaps width and height in the frame. The sine and cosine are not exact in
    // floating point, hence the tolerances.
    v->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    Rect f = v->frame();
    EXPECT_NEAR(f.width(), 50, 1e-9);
    EXPECT_NEAR(f.height(), 100, 1e-9);
    EXPECT_NEAR(f.midX(), 100, 1e-9);

    v->setAlpha(1.7);
    EXPECT_EQ(v->alpha(), 1.0) << "alpha is clamped";
    EXPECT_FALSE(v->backgroundColor());
    v->setBackgroundColor(Color::redColor());
    EXPECT_EQ(v->layer().backgroundColor(), Color::redColor());
}

TEST_F(ViewTest, SubviewOrderAndLayersStayInStep) {
    auto a = View::make(), b = View::make(), c = View::make(), d = View::make();
    root->addSubview(a);
    root->addSubview(b);
    // Index 1 puts c between the two views already there.
    root->insertSubview(c, 1);
    EXPECT_EQ(order(*root), (std::vector<const View*> { a.get(), c.get(), b.get() }));

    root->bringSubviewToFront(a.get());
    EXPECT_EQ(order(*root), (std::vector<const View*> { c.get(), b.get(), a.get() }));
    root->sendSubviewToBack(a.get());
    root->insertSubviewAbove(d, c.get());
    EXPECT_EQ(order(*root), (std::vector<const View*> { a.get(), c.get(), d.get(), b.get() }));
    EXPECT_EQ(layerOrder(*root), order(*root));

    // A free layer added to the view stays where it was put among the view layers.
    auto shape = ShapeLayer::make();
    // The free layer goes in last. The insert at index 0 that follows must place e's layer ahead
    // of the other view layers without pushing the shape from the end.
    root->layer().addSublayer(shape);
    auto e = View::make();
    root->insertSubview(e, 0);
    EXPECT_EQ(layerOrder(*root), order(*root));
    EXPECT_EQ(root->layer().sublayers().back(), shape);

    // Moving a view to another parent takes it out of the first.
    a->addSubview(b);
    EXPECT_EQ(b->superview(), a.get());
    EXPECT_EQ(order(*root), (std::vector<const View*> { e.get(), a.get(), c.get(), d.get() }));

    // Taking a view out must detach its layer too, or the parent would go on holding a layer whose
    // view has left.
    b->removeFromSuperview();
    EXPECT_EQ(b->superview(), nullptr);
    EXPECT_EQ(b->layer().superlayer(), nullptr);

    // Cycles are refused.
    a->addSubview(c);
    // c now sits inside a, so this call would close a loop. It has to leave a under root, and so
    // does adding a to itself.
    c->addSubview(a);
    EXPECT_EQ(a->superview(), root.get());
    a->addSubview(a);
    EXPECT_EQ(a->superview(), root.get());
}

TEST_F(ViewTest, TagsAndAssociatedState) {
    auto a = View::make(), b = View::make(), c = View::make();
    a->setTag(1);
    b->setTag(2);
    c->setTag(2);
    root->addSubview(a);
    a->addSubview(b);
    root->addSubview(c);
    // The search goes root, a, b, c, so b inside a is met before c even though c is the shallower
    // one.
    EXPECT_EQ(root->viewWithTag(2), b.get()) << "depth first, in subview order";
    EXPECT_EQ(root->viewWithTag(7), nullptr);
    // The search starts with the receiver itself. No tag was set on root, so it matches 0 before
    // its subviews are tried.
    EXPECT_EQ(root->viewWithTag(0), root.get());

    // The address of this variable is the key and its value is not used. Being static, it keeps
    // one address for the whole run.
    static const char key = 0;
    EXPECT_EQ(a->findAssociated(&key), nullptr);
    // associated() hands back a slot that can be assigned, while findAssociated() returns null
    // when nothing is stored under the key.
    a->associated(&key) = 42;
    ASSERT_NE(a->findAssociated(&key), nullptr);
    EXPECT_EQ(std::any_cast<int>(*a->findAssociated(&key)), 42);

    // A weak association does not keep its target alive.
    {
        auto target = View::make();
        // Storing again under the same key replaces the number 42, even with a value of another
        // type.
        a->associated(&key) = std::weak_ptr<View>(target);
    }
    EXPECT_TRUE(std::any_cast<std::weak_ptr<View>>(*a->findAssociated(&key)).expired());
    a->removeAssociated(&key);
    EXPECT_EQ(a->findAssociated(&key), nullptr);
}

TEST_F(ViewTest, ConvertsBetweenViewsWindowsAndScreen) {
    auto a = View::make({ 10, 20, 200, 200 });
    auto b = View::make({ 5, 5, 50, 50 });
    root->addSubview(a);
    a->addSubview(b);
    // A null target means the window: 1 + 5 + 10 = 16 and 2 + 5 + 20 = 27.
    EXPECT_EQ(b->convertPoint({ 1, 2 }, nullptr), Point({ 16, 27 }));
    EXPECT_EQ(b->convertPoint({ 1, 2 }, a.get()), Point({ 6, 7 }));
    EXPECT_EQ(a->convertPointFrom({ 16, 27 }, nullptr), Point({ 6, 7 }));
    EXPECT_EQ(b->convertRect({ 0, 0, 10, 10 }, root.get()), Rect(15, 25, 10, 10));

    // Scaling about the centre of `a` (110, 120).
    a->setTransform(AffineTransform::scale(2, 2));
    // The origin of b lies 95 points left of and above the centre of a. Doubled, that is 190, so
    // the point lands at (-80, -70); converting back must undo the scale.
    Point p = b->convertPoint({ 0, 0 }, nullptr);
    EXPECT_NEAR(p.x, 110 + (5 - 100) * 2, 1e-9);
    EXPECT_NEAR(p.y, 120 + (5 - 100) * 2, 1e-9);
    Point back = b->convertPointFrom(p, nullptr);
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);

    // The bounds origin scrolls the content.
    a->setTransform(AffineTransform::identity());
    // Content moves against the bounds origin: b's y becomes 20 + 5 - 30 = -5, while x stays 10 +
    // 5 = 15.
    a->setBounds({ 0, 30, 200, 200 });
    EXPECT_EQ(b->convertPoint({ 0, 0 }, nullptr), Point({ 15, -5 }));

    // Between windows the window frames count.
    auto other = Window::make({ 100, 100, 200, 200 });
    auto inOther = View::make({ 0, 0, 10, 10 });
    other->addSubview(inOther);
    // The two views share no ancestor, so the point passes through the frames of both windows, and
    // the origin of the other window is added.
    EXPECT_EQ(inOther->convertPoint({ 0, 0 }, root.get()), Point({ 100, 100 }));
    EXPECT_EQ(other->convertPointToScreen({ 1, 1 }), Point({ 101, 101 }));
}

TEST_F(ViewTest, HooksRunAroundTreeChangesInOrder) {
    auto v = std::make_shared<HookView>();
    auto detached = View::make();
    detached->addSubview(v);
    EXPECT_EQ(v->calls, (std::vector<std::string> { "willMoveToSuperview", "didMoveToSuperview" }))
        << "no window hooks outside a window";

    v->calls.clear();
    root->addSubview(v);
    // The superview hooks enclose the window hooks, both on the way in and on the way out.
    EXPECT_EQ(v->calls, (std::vector<std::string> { "willMoveToSuperview", "willMoveToWindow", "didMoveToWindow",
                                                    "didMoveToSuperview" }));
    v->calls.clear();
    v->removeFromSuperview();
    EXPECT_EQ(v->calls, (std::vector<std::string> { "willMoveToNil", "willLeaveWindow", "didLeaveWindow",
                                                    "didMoveToSuperview" }));
}

TEST_F(ViewTest, ViewRemovingItselfFromItsOwnHookDoesNotCrash) {
    class SelfRemover : public View {
    public:
        void didMoveToWindow() override {
            // Removal calls this hook again, this time without a window. The check ends the
            // recursion there.
            if (window()) {
                removeFromSuperview();
            }
        }
    };
    {
        auto v = std::make_shared<SelfRemover>();
        root->addSubview(v);
        // Here the local pointer keeps the view alive, so its state can still be read after the
        // hook removed it.
        EXPECT_EQ(v->superview(), nullptr);
    }
    // The only owner was the parent: it goes while its hook runs.
    root->addSubview(std::make_shared<SelfRemover>());
    EXPECT_TRUE(root->subviews().empty());
}

// The update pass walks each view's subviews as they were when the walk reached it: a
// layout that takes siblings out (their last owner) and adds new ones neither frees a view
// under the walk nor lays out one that left, and the view that left is freed once the
// pass is over.
TEST_F(ViewTest, LayoutThatReplacesSiblingsDuringThePassIsSafe) {
    // What the views tell is shared with them: they stay in the window after this body,
    // until the fixture takes it down.
    struct Tally {
        int layouts = 0;
        bool freed = false;
    };
    struct Counted : View {
        // Shared ownership lets the destructor write its mark even after the test's own pointers
        // are gone.
        std::shared_ptr<Tally> tally;
        explicit Counted(std::shared_ptr<Tally> t) : tally(std::move(t)) {}
        ~Counted() override { tally->freed = true; }
        void layoutSubviews() override {
            ++tally->layouts;
            View::layoutSubviews();
        }
    };
    struct Replacer : View {
        std::function<void()> onLayout;
        void layoutSubviews() override {
            if (onLayout) {
                // The callback is emptied before it runs, so a later layout pass cannot replace
                // the siblings a second time. The exchanged copy lives until the call returns.
                std::exchange(onLayout, nullptr)();
            }
            View::layoutSubviews();
        }
    };
    auto left = std::make_shared<Tally>();
    auto added = std::make_shared<Tally>();
    auto container = View::make(Rect { 0, 0, 100, 100 });
    auto replacer = std::make_shared<Replacer>();
    container->addSubview(replacer);
    container->addSubview(std::make_shared<Counted>(left));
    root->addSubview(container);
    driver.settle();
    // The first settle has already laid the view out, so counting starts afresh for the pass under
    // test.
    left->layouts = 0;
    // The container owns the replacer, which owns this callback. A raw pointer avoids a cycle of
    // owners, and the local variable keeps the container alive throughout.
    replacer->onLayout = [container = container.get(), added] {
        // The counted view was added last, so back() is that view, and the container holds the
        // last lasting reference to it.
        container->subviews().back()->removeFromSuperview();
        container->addSubview(std::make_shared<Counted>(added));
    };
    replacer->setNeedsLayout();
    // The sibling is marked as well, so it is due for layout when the replacer, which comes
    // earlier in the order, takes it out.
    container->subviews().back()->setNeedsLayout();
    driver.settle();
    EXPECT_EQ(left->layouts, 0) << "a view that left is not laid out";
    EXPECT_TRUE(left->freed) << "the walk does not keep it after the pass";
    EXPECT_EQ(added->layouts, 1);
    EXPECT_FALSE(added->freed);
}

TEST_F(ViewTest, DrawHookIsRecordedInVisibleWindowsOnly) {
    class Dot : public View {
    public:
        using View::View;
        int draws = 0;
        void draw(DrawingContext& context) override {
            ++draws;
            context.setFillColor(Color::redColor());
            context.fillEllipse(bounds());
        }
    };
    auto dot = std::make_shared<Dot>(Rect { 0, 0, 10, 10 });
    auto detached = View::make();
    detached->addSubview(dot);
    driver.settle();
    EXPECT_EQ(dot->draws, 0) << "not in a window";

    root->addSubview(dot);
    driver.settle();
    ASSERT_EQ(dot->draws, 1);
    ASSERT_TRUE(dot->drawing());
    // The fill colour and the ellipse make one command each. The ellipse is recorded as a filled
    // path, at index 1.
    ASSERT_EQ(dot->drawing()->commands().size(), 2u);
    EXPECT_TRUE(std::holds_alternative<draw::FillPath>(dot->drawing()->commands()[1]));

    driver.settle();
    EXPECT_EQ(dot->draws, 1) << "drawn again only when marked";
    dot->setHidden(true);
    // Marking a hidden view must not draw it. Once it is shown again, the count goes up by exactly
    // one.
    dot->setNeedsDisplay();
    driver.settle();
    EXPECT_EQ(dot->draws, 1) << "hidden views are not drawn";
    dot->setHidden(false);
    driver.settle();
    EXPECT_EQ(dot->draws, 2);

    dot->setBackgroundColor(Color::rgb255(255, 0, 0));
    dot->layer().setCornerRadius(5);
    dot->layer().setBorderWidth(1);
    std::string text = dot->drawingDescription();
    // The description gives the bare class name, though Dot is declared inside the test body.
    // Colours are written as red, green, blue and alpha in hex, so opaque red ends in ff.
    EXPECT_NE(text.find("Dot frame {{0, 0}, {10, 10}}"), std::string::npos) << text;
    EXPECT_NE(text.find("background #ff0000ff"), std::string::npos) << text;
    EXPECT_NE(text.find("cornerRadius 5"), std::string::npos) << text;
    EXPECT_NE(text.find("fillColor #ff0000ff"), std::string::npos) << text;
}

TEST_F(ViewTest, TypeNamesAndDebugLines) {
    class KQSampleView : public View {};
    auto v = std::make_shared<KQSampleView>();
    EXPECT_EQ(v->typeName(), "KQSampleView");
    EXPECT_EQ(window->typeName(), "Window");
    v->setFrame({ 1.5, 2, 30, 40 });
    v->setAlpha(0.5);
    v->setHidden(true);
    v->setAccessibilityLabel("sample");
    EXPECT_EQ(v->debugLine(), "KQSampleView (1.5, 2, 30, 40) label=\"sample\" hidden alpha=0.5");
}

TEST_F(ViewTest, WindowsAreOrderedByLevelThenShowingAndOneIsKey) {
    auto alert = Window::make();
    alert->setWindowLevel(kWindowLevelStatusBar + 1);
    auto second = Window::make();
    // The alert is shown first on purpose: only its higher level can keep it in front of the
    // window shown after it.
    alert->makeKeyAndVisible();
    second->makeKeyAndVisible();
    // The list runs from back to front and includes the fixture's own window, which makes three.
    auto all = Application::shared().windows();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], window);
    EXPECT_EQ(all[1], second) << "shown later, same level: in front of the first";
    EXPECT_EQ(all[2], alert) << "the higher level is in front";
    EXPECT_EQ(Application::shared().keyWindow(), second);
    EXPECT_TRUE(second->isKeyWindow());
    EXPECT_FALSE(window->isKeyWindow());

    window->makeKeyWindow();
    EXPECT_TRUE(window->isKeyWindow());
    window->setHidden(true);
    // Hiding and showing moves the window past the second one, but it stays behind the alert
    // because level counts before showing order.
    window->setHidden(false);
    all = Application::shared().windows();
    EXPECT_EQ(all[1], window) << "showing a window again orders it front within its level";
}

// A view dies on the main thread only: let go elsewhere, it would edit the process-wide
// layout engine while the main thread lays out, so it ends the program instead.
TEST_F(ViewTest, AViewDestroyedOffTheMainThreadEndsTheProgram) {
    // In this style the child process runs the test program anew up to this statement instead of
    // going on from a fork, which suits a test that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The closure takes over the sole owner, so the reset on the new thread is what destroys the
    // view. The message must appear on the child's error output.
    EXPECT_DEATH(std::thread([view = View::make()]() mutable { view.reset(); }).join(),
                 "a view is destroyed off the main thread");
}

TEST_F(ViewTest, AMainThreadRefLetGoOnAnotherThreadLetsItsViewGoOnTheMainThread) {
    auto view = View::make();
    std::weak_ptr<View> weak = view;
    fnd::MainThreadRef<View> ref(std::move(view));
    fnd::MainThreadRef<View> copy = ref; // copies and moves hold the same view
    // Both references move into the thread and are dropped there in two ways, by an empty value
    // and by a newly made one. Joining makes sure both are gone before the check.
    std::thread([held = std::move(ref), copy = std::move(copy)]() mutable {
        held = {};
        copy = fnd::MainThreadRef<View>();
    }).join();
    EXPECT_FALSE(weak.expired()) << "handed to the main loop, not let go on the other thread";
    // The view can go once the main loop runs, so the test has to turn the loop and not merely
    // wait.
    ASSERT_TRUE(fwtest::runMainUntil([&] { return weak.expired(); }));

    auto onMain = View::make();
    weak = onMain;
    { fnd::MainThreadRef<View> local(std::move(onMain)); }
    EXPECT_TRUE(weak.expired()) << "on the main thread the reference goes at once";
}
