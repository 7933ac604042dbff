/*
 * Implements the view tree, which runs parallel to a tree of layers: geometry and look are stored
 * in the layer, while structure, flags and hooks live in the view. Changes mark a view as needing
 * constraints, layout or display and schedule the update pass, which later calls back into the
 * matching IfNeeded methods. Nearly all structural changes go through insertChild() and
 * removeFromSuperview(), which keep both trees in step and call the hooks in a fixed order. One
 * layout engine, which may be absent, serves all views. Hooks may change the tree, so the code
 * often walks copies and holds references while it calls them.
 */
#include "platform/ui/View.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/LayoutEngine.h"
#include "platform/ui/UpdatePass.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace ui {

namespace {

// One slot for all views, created on first use. It starts out empty, so each user tests for null.
std::shared_ptr<LayoutEngine>& engineSlot() {
    static std::shared_ptr<LayoutEngine> s_engine;
    return s_engine;
}

// Whole numbers print without a fraction (20 gives "20"), others with up to six significant digits
// (44.5 gives "44.5"). From 1e15 on, whole numbers take the short form too, to avoid long rows of
// digits.
std::string num(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        return fnd::stringFormat("%.0f", v);
    }
    return fnd::stringFormat("%g", v);
}

// The system's default tint (a blue).
Color defaultTint() {
    return Color::rgb(0, 122 / 255.0, 1);
}

// Distributes `delta` over the flexible parts of one axis in proportion to their sizes
// (equally when they are all zero).
void distribute(double delta, bool flexStart, bool flexSize, bool flexEnd, double start, double size, double end,
                double& newStart, double& newSize) {
    // Only start and size are returned; the end part is whatever remains. For start 10, size 60,
    // end 30 and a delta of 20 with both margins flexible, the total is 40, so start grows by 20 *
    // 10 / 40 = 5 to 15, size stays 60 and the end margin is left with 45 - 10 = 35 - that is, the
    // other 15.
    newStart = start;
    newSize = size;
    int count = int(flexStart) + int(flexSize) + int(flexEnd);
    if (count == 0 || delta == 0) {
        return;
    }
    // Negative parts, such as the margin of a child that sticks out of its parent, count as zero,
    // so that no share gets the wrong sign.
    double total = (flexStart ? std::max(start, 0.0) : 0) + (flexSize ? std::max(size, 0.0) : 0) +
                   (flexEnd ? std::max(end, 0.0) : 0);
    auto share = [&](bool flex, double part) {
        if (!flex) {
            return 0.0;
        }
        return total > 0 ? delta * std::max(part, 0.0) / total : delta / count;
    };
    newStart = start + share(flexStart, start);
    // A shrinking parent can take away more than the size has, so it stops at zero.
    newSize = std::max(0.0, size + share(flexSize, size));
}

} // namespace

// Content of 100 x 50 in bounds of 200 x 200 at the origin: aspect fit takes the smaller scale, 2,
// and gives 200 x 100 at y 50; aspect fill takes the larger, 4, and gives 400 x 200 at x -100,
// past both sides.
Rect rectForContentMode(ContentMode mode, Size content, const Rect& bounds) {
    const double bw = bounds.width(), bh = bounds.height();
    const double cw = content.width, ch = content.height;
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return bounds;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        // Without a positive content size the scale would divide by zero, so the content takes the
        // whole bounds.
        if (cw <= 0 || ch <= 0) {
            return bounds;
        }
        double s = mode == ContentMode::ScaleAspectFit ? std::min(bw / cw, bh / ch) : std::max(bw / cw, bh / ch);
        double w = cw * s, h = ch * s;
        return { bounds.x() + (bw - w) / 2, bounds.y() + (bh - h) / 2, w, h };
    }
    default:
        break;
    }
    // The remaining modes keep the content's own size. They start out centred, and the switch
    // below moves only the axes that the mode names, so Top stays centred across. Content larger
    // than the bounds gets a negative offset and sticks out.
    double x = bounds.x() + (bw - cw) / 2;
    double y = bounds.y() + (bh - ch) / 2;
    switch (mode) {
    case ContentMode::Top:
        y = bounds.y();
        break;
    case ContentMode::Bottom:
        y = bounds.maxY() - ch;
        break;
    case ContentMode::Left:
        x = bounds.x();
        break;
    case ContentMode::Right:
        x = bounds.maxX() - cw;
        break;
    case ContentMode::TopLeft:
        x = bounds.x();
        y = bounds.y();
        break;
    case ContentMode::TopRight:
        x = bounds.maxX() - cw;
        y = bounds.y();
        break;
    case ContentMode::BottomLeft:
        x = bounds.x();
        y = bounds.maxY() - ch;
        break;
    case ContentMode::BottomRight:
        x = bounds.maxX() - cw;
        y = bounds.maxY() - ch;
        break;
    default:
        break;
    }
    return { x, y, cw, ch };
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<View> View::make(Rect frame) {
    return std::make_shared<View>(frame);
}

View::View(Rect frame) : m_layer(Layer::make()) {
    // The layer points back with a plain pointer, which the destructor clears because the layer
    // may be held elsewhere.
    m_layer->m_view = this;
    // The first frame must not be animated, even when a view is made inside an animation block. It
    // goes straight to the layer, so it marks nothing and schedules no pass.
    ViewAnimation::performWithoutAnimation([&] { m_layer->setFrame(frame); });
}

View::~View() {
    if (!fnd::isMainThread()) {
        // The layout engine, the update pass and the tree belong to the main thread: a
        // view let go on another one would edit them while the main thread works on
        // them, and corrupt them. Work elsewhere holds views through fnd::MainThreadRef.
        fnd::log("View: a view is destroyed off the main thread; views may die on the main thread only");
        std::abort();
    }
    if (auto& engine = engineSlot()) {
        // The engine is told while the subviews are still linked. The parts of a subclass are
        // already gone at this point, so virtual calls made on the view reach View's own versions.
        engine->viewWillDestroy(*this);
    }
    for (auto& child : m_subviews) {
        // Children held by others live on, and would keep a dangling pointer to this view.
        child->m_superview = nullptr;
    }
    m_layer->m_view = nullptr;
}

// --- geometry and look ------------------------------------------------------------------

void View::boundsSizeDidChange(Size oldSize) {
    // The layer must have its new size by now: resizeSubviews() reads the new size from bounds()
    // and takes only the old one as an argument.
    if (m_autoresizesSubviews) {
        resizeSubviews(oldSize);
    }
    setNeedsDisplay();
}

void View::setFrame(const Rect& frame) {
    Rect old = bounds();
    m_layer->setFrame(frame);
    // The bounds are compared, not the frames, so a plain move neither resizes the subviews nor
    // redraws the view.
    if (bounds().size != old.size) {
        boundsSizeDidChange(old.size);
    }
    setNeedsLayout();
}

void View::setBounds(const Rect& b) {
    Rect old = bounds();
    m_layer->setBounds(b);
    if (b.size != old.size) {
        boundsSizeDidChange(old.size);
    }
    // A change of origin alone, as in scrolling, asks for layout but leaves the subviews' frames
    // and the drawing as they are.
    if (b != old) {
        setNeedsLayout();
    }
}

void View::setCenter(Point c) {
    m_layer->setPosition(c);
}

void View::setTransform(const AffineTransform& t) {
    m_layer->setTransform(t);
}

void View::setAlpha(double alpha) {
    m_layer->setOpacity(std::clamp(alpha, 0.0, 1.0));
}

void View::setHidden(bool hidden) {
    bool was = isHidden();
    m_layer->setHidden(hidden);
    // Display passes skip hidden views, so a view that appears asks to be drawn. A window also
    // comes to the front, and that happens before it hears of its changed visibility.
    if (was && !hidden) {
        if (auto* w = dynamic_cast<Window*>(this)) {
            w->orderFront();
        }
        setNeedsDisplay();
    }
    if (was != hidden) {
        if (auto* w = dynamic_cast<Window*>(this)) {
            w->visibilityChanged();
        }
    }
}

void View::setClipsToBounds(bool clips) {
    m_layer->setMasksToBounds(clips);
}

std::optional<Color> View::backgroundColor() const {
    // The layer holds a clear colour in both cases; the flag tells "no background" from a
    // background set to clear.
    if (!m_hasBackground) {
        return std::nullopt;
    }
    return m_layer->backgroundColor();
}

void View::setBackgroundColor(std::optional<Color> color) {
    m_hasBackground = color.has_value();
    m_layer->setBackgroundColor(color.value_or(Color::clear()));
}

void View::setContentMode(ContentMode mode) {
    if (m_contentMode != mode) {
        m_contentMode = mode;
        setNeedsDisplay();
    }
}

// The nearest tint set on the way up wins. It is looked up at each call, so nothing has to be
// copied down the tree when a tint changes.
Color View::tintColor() const {
    if (m_tintColor) {
        return *m_tintColor;
    }
    return m_superview ? m_superview->tintColor() : defaultTint();
}

void View::setTintColor(std::optional<Color> color) {
    m_tintColor = std::move(color);
    notifyTintChanged();
}

void View::notifyTintChanged() {
    auto keep = weak_from_this().lock();
    tintColorDidChange();
    auto children = m_subviews;
    for (auto& child : children) {
        // A child with its own tint is passed over with its whole subtree, since nothing below it
        // takes its tint from here.
        if (!child->m_tintColor) {
            child->notifyTintChanged();
        }
    }
}

void View::tintColorDidChange() {
    setNeedsDisplay();
}

// Searches depth first, beginning with this view and then its subviews from back to front; the
// first match wins.
View* View::viewWithTag(int64_t tag) {
    if (m_tag == tag) {
        return this;
    }
    for (auto& child : m_subviews) {
        if (View* found = child->viewWithTag(tag)) {
            return found;
        }
    }
    return nullptr;
}

// --- tree -------------------------------------------------------------------------------

Window* View::window() const {
    // The root of the tree is the window if it is one, so a window returns itself, and a view in a
    // loose tree gets null.
    const View* v = this;
    while (v->m_superview) {
        v = v->m_superview;
    }
    return dynamic_cast<Window*>(const_cast<View*>(v));
}

// A view counts as its own descendant. Null is nobody's ancestor and gives false.
bool View::isDescendantOf(const View* view) const {
    for (const View* v = this; v; v = v->m_superview) {
        if (v == view) {
            return true;
        }
    }
    return false;
}

void View::placeChildLayer(View& child) {
    // The child must already be in its place in m_subviews. Its layer goes just below that of the
    // next sibling, not at the same index, because the layer may also hold sublayers that belong
    // to no view.
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const auto& v) { return v.get() == &child; });
    auto next = it == m_subviews.end() ? it : std::next(it);
    if (next != m_subviews.end()) {
        m_layer->insertSublayerBelow(child.m_layer, (*next)->m_layer.get());
    } else {
        m_layer->addSublayer(child.m_layer);
    }
}

void View::detachChild(View& child) {
    // The list may hold the last reference to the child, which is still needed after it is erased.
    auto keepChild = child.weak_from_this().lock();
    willRemoveSubview(child);
    // The search comes after the hook, which may itself have taken the child out or moved others.
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const auto& v) { return v.get() == &child; });
    if (it == m_subviews.end()) {
        return;
    }
    std::shared_ptr<View> holder = std::move(*it);
    m_subviews.erase(it);
    child.m_superview = nullptr;
    child.m_layer->removeFromSuperlayer();
}

void View::notifyWillMoveToWindow(Window* newWindow) {
    Window* oldWindow = window();
    if (oldWindow && oldWindow != newWindow) {
        // This runs before the view is unlinked, while the old window can still be found. A first
        // responder inside the subtree has to give up the role now, or the window would point at a
        // view it no longer holds.
        View* responder = oldWindow->m_firstResponder;
        if (responder && responder->isDescendantOf(this)) {
            auto keep = responder->weak_from_this().lock();
            // A refusal does not count here: the role is taken away, and didLoseFirstResponder()
            // tells the view. If the refusing call has changed the first responder itself, the new
            // one is left alone.
            if (!responder->resignFirstResponder() && oldWindow->m_firstResponder == responder) {
                oldWindow->m_firstResponder = nullptr;
                responder->didLoseFirstResponder();
            }
        }
    }
    auto keep = weak_from_this().lock();
    willMoveToWindow(newWindow);
    // Parents hear before their children, and a hook may edit the list, so a copy is walked.
    auto children = m_subviews;
    for (auto& child : children) {
        child->notifyWillMoveToWindow(newWindow);
    }
}

void View::notifyDidMoveToWindow() {
    auto keep = weak_from_this().lock();
    didMoveToWindow();
    auto children = m_subviews;
    for (auto& child : children) {
        child->notifyDidMoveToWindow();
    }
    // Outside a window there is nothing to draw; drawing is asked for on arrival in one.
    if (window()) {
        setNeedsDisplay();
    }
}

void View::insertChild(std::shared_ptr<View> view, size_t index) {
    if (!view || view.get() == this || isDescendantOf(view.get())) {
        return; // a view cannot hold itself or an ancestor
    }
    auto keepSelf = weak_from_this().lock();
    // Reordering within the same parent sends no move hooks. The index refers to the list before
    // the view is taken out: moving A in [A, B, C] to index 2 removes it first, lowers the index
    // to 1 and gives [B, A, C], with A still just before C.
    if (view->m_superview == this) {
        auto it = std::find(m_subviews.begin(), m_subviews.end(), view);
        size_t from = static_cast<size_t>(it - m_subviews.begin());
        m_subviews.erase(it);
        if (index > from) {
            --index;
        }
        index = std::min(index, m_subviews.size());
        m_subviews.insert(m_subviews.begin() + static_cast<std::ptrdiff_t>(index), view);
        placeChildLayer(*view);
        setNeedsLayout();
        return;
    }
    Window* oldWindow = view->window();
    Window* newWindow = window();
    // The inherited tint has to be read while the view still has its old parent, to be compared
    // with the new one further down.
    const Color oldTint = view->tintColor();
    // The "will" hooks run while the old tree is still whole, the "did" hooks after view and layer
    // are linked in the new one. A move within one window sends only the superview hooks.
    view->willMoveToSuperview(this);
    if (oldWindow != newWindow) {
        view->notifyWillMoveToWindow(newWindow);
    }
    // The superview is read again because a hook may have changed it. The parameter keeps the view
    // alive between its two parents.
    if (view->m_superview) {
        view->m_superview->detachChild(*view);
    }
    // The hooks above may have changed this view's subviews.
    index = std::min(index, m_subviews.size());
    m_subviews.insert(m_subviews.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->m_superview = this;
    placeChildLayer(*view);
    if (oldWindow != newWindow) {
        view->notifyDidMoveToWindow();
    }
    view->didMoveToSuperview();
    // A view that takes its tint from above hears that the tint changed, as when the
    // tint is set: a system button made before it is added draws its title in the new
    // tint, not in the one it had alone.
    if (!view->m_tintColor && view->m_superview == this && view->tintColor() != oldTint) {
        view->notifyTintChanged();
    }
    // The engine hears of the move only once the tree has its new shape.
    if (auto& engine = engineSlot()) {
        engine->viewDidMove(*view);
    }
    didAddSubview(*view);
    view->setNeedsLayout();
    setNeedsLayout();
}

void View::addSubview(std::shared_ptr<View> view) {
    insertChild(std::move(view), m_subviews.size());
}

void View::insertSubview(std::shared_ptr<View> view, size_t index) {
    insertChild(std::move(view), index);
}

// With a sibling that is not a subview the view goes to the very back; insertSubviewAbove() puts
// it in front of all in that case.
void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const auto& v) { return v.get() == sibling; });
    insertChild(std::move(view), it == m_subviews.end() ? 0 : static_cast<size_t>(it - m_subviews.begin()));
}

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const auto& v) { return v.get() == sibling; });
    insertChild(std::move(view),
                it == m_subviews.end() ? m_subviews.size() : static_cast<size_t>(it - m_subviews.begin()) + 1);
}

void View::bringSubviewToFront(const View* view) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const auto& v) { return v.get() == view; });
    if (it != m_subviews.end()) {
        // The pointer is passed by value, so the view survives being erased from the list before
        // it is inserted again.
        insertChild(*it, m_subviews.size());
    }
}

void View::sendSubviewToBack(const View* view) {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [&](const auto& v) { return v.get() == view; });
    if (it != m_subviews.end()) {
        insertChild(*it, 0);
    }
}

void View::removeFromSuperview() {
    View* parent = m_superview;
    if (!parent) {
        return;
    }
    // The parent's list may hold the last reference to this view, and a hook may release the
    // parent; both are needed to the end.
    auto keepSelf = weak_from_this().lock();
    auto keepParent = parent->weak_from_this().lock();
    // This has to be known before the detachment, since window() finds nothing afterwards.
    bool leavesWindow = window() != nullptr;
    willMoveToSuperview(nullptr);
    if (leavesWindow) {
        notifyWillMoveToWindow(nullptr);
    }
    if (m_superview != parent) {
        return; // a hook moved the view elsewhere
    }
    parent->detachChild(*this);
    if (leavesWindow) {
        notifyDidMoveToWindow();
    }
    didMoveToSuperview();
    if (auto& engine = engineSlot()) {
        engine->viewDidMove(*this);
    }
    parent->setNeedsLayout();
}

// Empty hooks for subclasses. When a view is added, didAddSubview() reaches the parent after the
// child's own hooks; when one is detached, willRemoveSubview() comes while the child is still in
// the list.
void View::willMoveToSuperview(View*) {}
void View::didMoveToSuperview() {}
void View::willMoveToWindow(Window*) {}
void View::didMoveToWindow() {}
void View::didAddSubview(View&) {}
void View::willRemoveSubview(View&) {}

// --- coordinates ----------------------------------------------------------------------

AffineTransform View::transformToSuperview() const {
    // The anchor point is moved to the origin, the transform applied there, and the result moved
    // to the centre. With bounds of 100 x 50 at the origin, anchor (0.5, 0.5), centre (200, 100)
    // and no transform, the point (0, 0) becomes (-50, -25) and then (150, 75). A bounds origin of
    // y 30 shifts the content up by 30.
    Rect b = bounds();
    Point a = m_layer->anchorPoint();
    Point c = center();
    return AffineTransform::translation(-(b.x() + a.x * b.width()), -(b.y() + a.y * b.height()))
        .concat(transform())
        .concat(AffineTransform::translation(c.x, c.y));
}

namespace {

// From a view's coordinates to those of the root of its tree (its window).
AffineTransform toRoot(const View* v, const View** root) {
    // The steps are joined from the inside out. The root's own position and transform are left
    // out, so the result is in the root's coordinates.
    AffineTransform t;
    while (v->superview()) {
        t = t.concat(v->transformToSuperview());
        v = v->superview();
    }
    *root = v;
    return t;
}

AffineTransform between(const View* from, const View* to) {
    const View* fromRoot = nullptr;
    AffineTransform t = toRoot(from, &fromRoot);
    // Null stands for the root of the view's own tree.
    if (!to) {
        return t;
    }
    const View* toRootView = nullptr;
    AffineTransform back = toRoot(to, &toRootView).inverted();
    // Views in two windows are related through the windows' origins: from a window at (0, 0) to
    // one at (0, 300), the point (10, 320) becomes (10, 20). Without two windows the roots'
    // coordinates are taken as the same.
    if (fromRoot != toRootView) {
        auto* w1 = dynamic_cast<const Window*>(fromRoot);
        auto* w2 = dynamic_cast<const Window*>(toRootView);
        if (w1 && w2) {
            Point o1 = w1->frame().origin, o2 = w2->frame().origin;
            t = t.concat(AffineTransform::translation(o1.x - o2.x, o1.y - o2.y));
        }
    }
    return t.concat(back);
}

} // namespace

Point View::convertPoint(Point point, const View* toView) const {
    return between(this, toView).apply(point);
}

Point View::convertPointFrom(Point point, const View* fromView) const {
    if (fromView) {
        return fromView->convertPoint(point, this);
    }
    // A null source means root coordinates, the reverse of a null target in convertPoint().
    const View* root = nullptr;
    return toRoot(this, &root).inverted().apply(point);
}

Rect View::convertRect(const Rect& rect, const View* toView) const {
    return between(this, toView).apply(rect);
}

Rect View::convertRectFrom(const Rect& rect, const View* fromView) const {
    if (fromView) {
        return fromView->convertRect(rect, this);
    }
    const View* root = nullptr;
    return toRoot(this, &root).inverted().apply(rect);
}

// --- hit testing ----------------------------------------------------------------------

View* View::hitTest(Point point, const Event* event) {
    // The point is in this view's own coordinates. A view that fails this test, or that does not
    // contain the point, hides its whole subtree from touches, so a child sticking out of its
    // parent cannot be hit there.
    if (isHidden() || !m_userInteraction || alpha() < 0.01) {
        return nullptr;
    }
    if (!pointInside(point, event)) {
        return nullptr;
    }
    auto children = m_subviews; // a hit test override may change the tree
    // The last subview lies in front, so it is asked first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        Point local = (*it)->transformToSuperview().inverted().apply(point);
        if (View* hit = (*it)->hitTest(local, event)) {
            return hit;
        }
    }
    return this;
}

bool View::pointInside(Point point, const Event*) const {
    return bounds().contains(point);
}

bool View::gestureRecognizerShouldBegin(GestureRecognizer&) {
    return true;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer) {
        return;
    }
    // A recogniser belongs to one view at a time, so it is taken off the old one first. Adding it
    // again to the same view changes nothing.
    if (View* old = recognizer->view()) {
        if (old == this) {
            return;
        }
        old->removeGestureRecognizer(recognizer.get());
    }
    recognizer->attachTo(this);
    m_recognizers.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
    auto it =
        std::find_if(m_recognizers.begin(), m_recognizers.end(), [&](const auto& r) { return r.get() == recognizer; });
    if (it == m_recognizers.end()) {
        return;
    }
    // The list may hold the last reference; this one lasts until the recogniser has been told that
    // it has no view.
    auto keep = std::move(*it);
    m_recognizers.erase(it);
    keep->attachTo(nullptr);
}

// --- responders -----------------------------------------------------------------------

Responder* View::nextResponder() const {
    // A next responder set by hand comes before the superview. It is held weakly, so once it is
    // destroyed the chain falls back to the superview.
    if (auto next = m_nextResponder.lock()) {
        return next.get();
    }
    return m_superview;
}

// Asks the current first responder to give up the role before taking it, so the window has at most
// one. Returns false, and leaves the role alone, when this view cannot take it or is in no window.
bool View::becomeFirstResponder() {
    if (!canBecomeFirstResponder()) {
        return false;
    }
    Window* w = window();
    if (!w) {
        return false;
    }
    if (w->m_firstResponder == this) {
        return true;
    }
    if (View* current = w->m_firstResponder) {
        auto keep = current->weak_from_this().lock();
        // This question comes before the keyboard is told, so a plain refusal does not disturb it.
        if (!current->canResignFirstResponder()) {
            return false;
        }
        Keyboard::shared().inputWillSwitch();
        bool resigned = current->resignFirstResponder();
        // The keyboard is told the outcome even when the view refused, so each announced switch is
        // closed. The argument is true only when the role was given up and this view takes text.
        Keyboard::shared().inputDidSwitch(resigned && textInput() != nullptr);
        if (!resigned) {
            return false;
        }
    }
    w->m_firstResponder = this;
    return true;
}

// Succeeds even when the view was not first responder. An override returns false to refuse, and
// the callers here handle that.
bool View::resignFirstResponder() {
    Window* w = window();
    if (w && w->m_firstResponder == this) {
        w->m_firstResponder = nullptr;
    }
    return true;
}

bool View::isFirstResponder() const {
    Window* w = window();
    return w && w->m_firstResponder == this;
}

bool View::endEditing(bool force) {
    Window* w = window();
    if (!w) {
        return true;
    }
    View* responder = w->m_firstResponder;
    // Only a responder at or below this view matters; with none there, there is nothing to end and
    // the answer is true.
    if (!responder || !responder->isDescendantOf(this)) {
        return true;
    }
    auto keep = responder->weak_from_this().lock();
    // A false answer still counts as done when the role has meanwhile gone to another view or to
    // none.
    if (responder->resignFirstResponder() || w->m_firstResponder != responder) {
        return true;
    }
    if (!force) {
        return false;
    }
    w->m_firstResponder = nullptr;
    responder->didLoseFirstResponder();
    return true;
}

// --- layout ---------------------------------------------------------------------------

void View::setNeedsLayout() {
    // Only sets a mark. Many changes in a row share one scheduled pass.
    m_needsLayout = true;
    UpdatePass::schedule();
}

void View::layoutIfNeeded() {
    View* top = this;
    // A marked parent may still change this view's frame, so layout starts at the top of the
    // unbroken run of marked ancestors. With an unmarked window above marked A and B, a call on a
    // child of B starts at A.
    while (top->m_superview && top->m_superview->m_needsLayout) {
        top = top->m_superview;
    }
    auto keep = top->weak_from_this().lock();
    // Constraints come first, since the engine's layout builds on them.
    top->updateConstraintsIfNeeded();
    top->layoutTreeIfNeeded();
}

void View::layoutTreeIfNeeded() {
    auto keep = weak_from_this().lock();
    if (m_needsLayout) {
        // The mark is cleared before the call, so one set during layout stays and is seen by the
        // next round of the update pass.
        m_needsLayout = false;
        layoutSubviews();
    }
    auto children = m_subviews;
    for (auto& child : children) {
        // Layout of an earlier sibling may have moved this child elsewhere; then it is no longer
        // ours to lay out.
        if (child->m_superview == this) {
            child->layoutTreeIfNeeded();
        }
    }
}

void View::layoutSubviews() {
    if (auto& engine = engineSlot()) {
        engine->layoutSubviews(*this);
    }
}

void View::resizeSubviews(Size oldSize) {
    Size newSize = bounds().size;
    auto children = m_subviews;
    for (auto& child : children) {
        AutoresizingMask m = child->m_autoresizingMask;
        // Children without a flexible part keep their frame, and those with translation switched
        // off are left to their constraints.
        if (m == kAutoresizingNone || !child->m_translatesMask) {
            continue;
        }
        Rect f = child->frame();
        double x, w, y, h;
        // The end margin comes from the old size, because the child's frame still fits that one.
        distribute(newSize.width - oldSize.width, m & kAutoresizingFlexibleLeftMargin, m & kAutoresizingFlexibleWidth,
                   m & kAutoresizingFlexibleRightMargin, f.x(), f.width(), oldSize.width - f.maxX(), x, w);
        distribute(newSize.height - oldSize.height, m & kAutoresizingFlexibleTopMargin, m & kAutoresizingFlexibleHeight,
                   m & kAutoresizingFlexibleBottomMargin, f.y(), f.height(), oldSize.height - f.maxY(), y, h);
        // A changed size makes the child resize its own subviews in turn, so the change runs down
        // the tree.
        child->setFrame({ x, y, w, h });
    }
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    m_translatesMask = translates;
    if (m_superview) {
        // The superview is marked, not this view, because its layout is what places this view.
        m_superview->setNeedsLayout();
    }
}

Size View::sizeThatFits(Size) const {
    // By default a view fits at its present size, so sizeToFit() has an effect on the size only
    // once a subclass answers differently.
    return bounds().size;
}

void View::sizeToFit() {
    Rect f = frame();
    setFrame({ f.origin, sizeThatFits(f.size) });
}

Size View::intrinsicContentSize() const {
    // A plain view has no natural size on either axis.
    return { kNoIntrinsicMetric, kNoIntrinsicMetric };
}

void View::invalidateIntrinsicContentSize() {
    // The engine hears first. Then both views are marked, as a new natural size may change this
    // view's content as well as its place among its siblings.
    if (auto& engine = engineSlot()) {
        engine->contentSizeDidChange(*this);
    }
    setNeedsLayout();
    if (m_superview) {
        m_superview->setNeedsLayout();
    }
}

LayoutPriority View::contentHuggingPriority(LayoutAxis axis) const {
    return m_hugging[static_cast<int>(axis)];
}

void View::setContentHuggingPriority(LayoutPriority priority, LayoutAxis axis) {
    // Priorities are kept between 1 and required, so 0 becomes 1. The new value affects layout
    // just as a new content size does, and is announced the same way.
    m_hugging[static_cast<int>(axis)] = std::clamp(priority, 1.0, kLayoutPriorityRequired);
    invalidateIntrinsicContentSize();
}

LayoutPriority View::contentCompressionResistancePriority(LayoutAxis axis) const {
    return m_compression[static_cast<int>(axis)];
}

void View::setContentCompressionResistancePriority(LayoutPriority priority, LayoutAxis axis) {
    m_compression[static_cast<int>(axis)] = std::clamp(priority, 1.0, kLayoutPriorityRequired);
    invalidateIntrinsicContentSize();
}

void View::setNeedsUpdateConstraints() {
    m_needsUpdateConstraints = true;
    UpdatePass::schedule();
}

void View::updateConstraintsIfNeeded() {
    auto keep = weak_from_this().lock();
    auto children = m_subviews;
    // Children come before their parent here, the reverse of layout, so a parent's
    // updateConstraints() runs when those below it are up to date.
    for (auto& child : children) {
        child->updateConstraintsIfNeeded();
    }
    if (m_needsUpdateConstraints) {
        // Cleared before the call, so that a request made during the update is not lost.
        m_needsUpdateConstraints = false;
        updateConstraints();
    }
}

void View::updateConstraints() {
    if (auto& engine = engineSlot()) {
        engine->updateConstraints(*this);
    }
}

void View::setLayoutEngine(std::shared_ptr<LayoutEngine> engine) {
    // Takes effect for all views at once, but marks none of them: existing trees use the new
    // engine at their next layout.
    engineSlot() = std::move(engine);
}

LayoutEngine* View::layoutEngine() {
    return engineSlot().get();
}

// --- drawing --------------------------------------------------------------------------

void View::draw(DrawingContext&) {}

void View::setNeedsDisplay() {
    m_needsDisplay = true;
    UpdatePass::schedule();
}

void View::displayIfNeeded() {
    if (!m_needsDisplay) {
        return;
    }
    // Cleared first, so a view that asks for display while it draws is drawn again in a later
    // pass.
    m_needsDisplay = false;
    auto keep = weak_from_this().lock();
    auto context = std::make_shared<DrawingContext>(bounds());
    draw(*context);
    // The new drawing replaces the old one only when it is complete; until then m_drawing holds
    // the previous one.
    m_drawing = std::move(context);
}

std::string View::drawingDescription() {
    std::string out = typeName() + " " + m_layer->description() + "\n";
    for (const auto& sub : m_layer->sublayers()) {
        // Layers that belong to subviews are left out; only bare ones added next to them are
        // listed.
        if (!sub->view()) {
            out += "  layer " + sub->description() + "\n";
        }
    }
    // Draws anew into a context of its own, so the text shows the present state, while the stored
    // drawing and the display mark stay untouched.
    DrawingContext context(bounds());
    draw(context);
    for (const auto& command : context.commands()) {
        out += "  " + describe(command) + "\n";
    }
    return out;
}

const std::any* View::findAssociated(const void* key) const {
    auto it = m_associated.find(key);
    return it == m_associated.end() ? nullptr : &it->second;
}

void View::addMotionEffect(MotionEffect effect) {
    m_motionEffects.push_back(std::move(effect));
}

void View::removeMotionEffect(const MotionEffect& effect) {
    auto it = std::find(m_motionEffects.begin(), m_motionEffects.end(), effect);
    // Removes one equal effect, the first. An effect added twice has to be removed twice.
    if (it != m_motionEffects.end()) {
        m_motionEffects.erase(it);
    }
}

// --- description ----------------------------------------------------------------------

std::string View::typeName() const {
    // Takes the type of the actual object, so a subclass gets its own name without an override.
    return shortTypeName(typeid(*this));
}

std::string shortTypeName(const std::type_info& type) {
    const char* mangled = type.name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // When the name cannot be decoded, the raw one is used. The text is copied before the buffer,
    // which the caller of __cxa_demangle must free, is released; freeing null does nothing.
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // Template arguments go first because they may contain "::" themselves. "ui::Box<ns::Item>"
    // becomes "ui::Box" and then "Box"; the other way round it would end as "Item>".
    if (auto angle = name.find('<'); angle != std::string::npos) {
        name.erase(angle);
    }
    if (auto colon = name.rfind("::"); colon != std::string::npos) {
        name.erase(0, colon + 2);
    }
    return name;
}

// Builds one line such as: View (0, 20, 100, 44.5) hidden alpha=0.5. The text, label, hidden and
// alpha parts appear only when they differ from the plain case.
std::string View::debugLine() const {
    Rect f = frame();
    std::string out =
        typeName() + " (" + num(f.x()) + ", " + num(f.y()) + ", " + num(f.width()) + ", " + num(f.height()) + ")";
    std::string text = visibleText();
    if (!text.empty()) {
        out += " text=\"" + text + "\"";
    }
    if (!m_accessibilityLabel.empty()) {
        out += " label=\"" + m_accessibilityLabel + "\"";
    }
    if (isHidden()) {
        out += " hidden";
    }
    if (alpha() != 1) {
        out += " alpha=" + num(alpha());
    }
    return out;
}

} // namespace ui
