/*
 * Moves a view's content by changing its bounds origin, driven by a finger, by code or by a timer.
 * The pan recogniser reports finger down, drag and finger up; a drag sets offsets directly, and
 * its end hands the speed to planMotion(), which picks a fling, a spring or a page snap for each
 * axis. One timer then drives step() for these motions and for animated scrolls. All offsets go
 * through applyOffset(), which sets the bounds, then tells the delegate and the observers. Those
 * callbacks may change the motion or drop the view, so state is read again after them and a local
 * shared_ptr keeps the view alive.
 */
#include "platform/ui/ScrollView.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/LayerAnimation.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TimingFunction.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// A critically damped spring: back to an edge from 100 points out in about half a second.
constexpr double kSpringStiffness = 200;
// Twice the root of the stiffness, about 28.3, is critical damping for a unit mass: less would
// swing around the edge, more would return more slowly.
const double kSpringDamping = 2 * std::sqrt(kSpringStiffness);
// A spring rests once this close and this slow; friction stops below kStopVelocity.
constexpr double kRestDistance = 0.5;
constexpr double kRestVelocity = 20;
constexpr double kStopVelocity = 10;
// At most this many frames are caught up in one timer firing.
constexpr int kMaximumCatchUpFrames = 10;

double get(Point p, int axis) {
    return axis == 0 ? p.x : p.y;
}

void set(Point& p, int axis, double v) {
    (axis == 0 ? p.x : p.y) = v;
}

} // namespace

// The scroll view's own pan recogniser: besides recognising the drag it tells the scroll
// view when the first finger comes down (tracking starts, moving content stops) and when
// it stops following the touches.
class ScrollPanRecognizer : public PanGestureRecognizer {
public:
    // The target captures nothing and finds its scroll view through view() on each call, so it
    // adds no ownership cycle between the two.
    static std::shared_ptr<ScrollPanRecognizer> make() {
        auto r = std::shared_ptr<ScrollPanRecognizer>(new ScrollPanRecognizer());
        r->addTarget([](GestureRecognizer& recognizer) {
            if (auto* scrollView = dynamic_cast<ScrollView*>(recognizer.view())) {
                scrollView->handlePan(static_cast<PanGestureRecognizer&>(recognizer));
            }
        });
        return r;
    }

protected:
    // Only the first finger of a sequence reports fingerDown(), and it does so before the base
    // class sees the touch: moving content has stopped and the drag start is noted before a pan
    // can be recognised.
    void touchesBegan(const Touches& touches, const Event& event) override {
        if (!m_fingerDown) {
            m_fingerDown = true;
            if (auto* scrollView = dynamic_cast<ScrollView*>(view())) {
                auto keep = scrollView->weak_from_this().lock();
                scrollView->fingerDown();
            }
        }
        PanGestureRecognizer::touchesBegan(touches, event);
    }

    // The flag pairs each fingerUp() with one earlier fingerDown(); a reset without a finger down
    // reports nothing.
    void reset() override {
        PanGestureRecognizer::reset();
        if (m_fingerDown) {
            m_fingerDown = false;
            if (auto* scrollView = dynamic_cast<ScrollView*>(view())) {
                auto keep = scrollView->weak_from_this().lock();
                scrollView->fingerUp();
            }
        }
    }

private:
    ScrollPanRecognizer() = default;
    bool m_fingerDown { false };
};

std::shared_ptr<ScrollView> ScrollView::make(Rect frame) {
    return std::make_shared<ScrollView>(frame);
}

ScrollView::ScrollView(Rect frame) : View(frame), m_pan(ScrollPanRecognizer::make()) {
    setClipsToBounds(true);
    addGestureRecognizer(m_pan);
}

ScrollView::~ScrollView() {
    if (m_timer) {
        m_timer->invalidate();
    }
    // A view destroyed in the middle of a drag must still take the main loop out of its tracking
    // mode.
    setDragging(false);
    // The recogniser may outlive us in a touch dispatcher; it must not point back here.
    removeGestureRecognizer(m_pan.get());
}

// --- geometry -------------------------------------------------------------------------

double ScrollView::rangeLow(int axis) const {
    // An inset widens the range at its start: with a top inset of 64 the content rests at -64.
    return axis == 0 ? -m_inset.left : -m_inset.top;
}

// Content 1000 high with a bottom inset of 50 in a view 600 high ends at 450. Content of 300 would
// give -250, so the result is raised to rangeLow(); this also keeps low <= high, which std::clamp
// requires.
double ScrollView::rangeHigh(int axis) const {
    double content = axis == 0 ? m_contentSize.width + m_inset.right : m_contentSize.height + m_inset.bottom;
    double visible = axis == 0 ? bounds().width() : bounds().height();
    return std::max(rangeLow(axis), content - visible);
}

Point ScrollView::minimumContentOffset() const {
    return { rangeLow(0), rangeLow(1) };
}

Point ScrollView::maximumContentOffset() const {
    return { rangeHigh(0), rangeHigh(1) };
}

// Content exactly as long as the view does not scroll unless the axis always bounces. The enabled
// flag is left out here, so callers that care about it test it themselves.
bool ScrollView::canScroll(int axis) const {
    if (axis == 0) {
        return m_alwaysBounceHorizontal || m_contentSize.width + m_inset.left + m_inset.right > bounds().width();
    }
    return m_alwaysBounceVertical || m_contentSize.height + m_inset.top + m_inset.bottom > bounds().height();
}

bool ScrollView::canScrollVertically() const {
    return m_scrollEnabled && canScroll(1);
}

bool ScrollView::canScrollHorizontally() const {
    return m_scrollEnabled && canScroll(0);
}

// Maps where the finger would put the content to where it is shown. With the low edge at 0, a raw
// -40 shows as -20 when bouncing and as 0 when not.
double ScrollView::resist(int axis, double raw) const {
    double lo = rangeLow(axis), hi = rangeHigh(axis);
    if (raw < lo) {
        return m_bounces ? lo - (lo - raw) * kOverscrollResistance : lo;
    }
    if (raw > hi) {
        return m_bounces ? hi + (raw - hi) * kOverscrollResistance : hi;
    }
    return raw;
}

// The inverse of the bouncing case of resist(): a shown -20 gives back a raw -40.
double ScrollView::unresist(int axis, double offset) const {
    double lo = rangeLow(axis), hi = rangeHigh(axis);
    if (offset < lo) {
        return lo - (lo - offset) / kOverscrollResistance;
    }
    if (offset > hi) {
        return hi + (offset - hi) / kOverscrollResistance;
    }
    return offset;
}

// An observer added during a notice is not in the copy, so it first hears the next one.
template <class Call>
void ScrollView::notify(const Call& call) {
    // Observers may add and remove observers; one removed meanwhile is not called.
    auto observers = m_observers;
    for (const auto& o : observers) {
        if (std::any_of(m_observers.begin(), m_observers.end(),
                        [&](const Observer& live) { return live.token == o.token; })) {
            call(o);
        }
    }
}

// Observers run before the clamp, so an inset or offset they change is already counted in it.
// Setting an equal size still notifies but skips the clamp.
void ScrollView::setContentSize(Size size) {
    auto keep = weak_from_this().lock();
    Size old = m_contentSize;
    m_contentSize = size;
    notify([&](const Observer& o) {
        if (o.size) {
            o.size(old, size);
        }
    });
    if (old != size) {
        clampAtRest();
    }
}

void ScrollView::setContentInset(const EdgeInsets& inset) {
    auto keep = weak_from_this().lock();
    EdgeInsets old = m_inset;
    m_inset = inset;
    notify([&](const Observer& o) {
        if (o.inset) {
            o.inset(old, inset);
        }
    });
    if (old != inset) {
        clampAtRest();
    }
}

// During a drag or a motion the offset may rightly be outside the range, and the later steps read
// the edges afresh. At rest nothing else would correct it: content shrinking from 1000 to 700 in a
// view 600 high moves an offset of 400 to 100.
void ScrollView::clampAtRest() {
    if (!atRest()) {
        return;
    }
    Point o = contentOffset();
    Point clamped { std::clamp(o.x, rangeLow(0), rangeHigh(0)), std::clamp(o.y, rangeLow(1), rangeHigh(1)) };
    if (clamped != o) {
        setContentOffset(clamped);
    }
}

void ScrollView::setContentOffset(Point offset) {
    // Code moved the content: an animated scroll ends without its notice, a deceleration
    // loses its speed (design note 3).
    if (m_animating) {
        m_animating = false;
        if (m_timer) {
            m_timer->invalidate();
            m_timer.reset();
        }
    }
    // The timer keeps running. A spring starts again from the new offset; if only friction was at
    // work, the next step finds nothing moving and finishes the deceleration, so the delegate
    // still hears its end.
    if (m_decelerating) {
        for (auto& m : m_motion) {
            m.velocity = 0;
            m.friction = false;
        }
    }
    applyOffset(offset);
}

// Any running motion is dropped first, without an end notice to the delegate. The target is taken
// as given, even outside the range.
void ScrollView::setContentOffset(Point offset, bool animated) {
    auto keep = weak_from_this().lock();
    stopMotion();
    if (!animated) {
        applyOffset(offset);
        return;
    }
    if (offset == contentOffset()) {
        return; // nothing to animate, nothing to report
    }
    m_animating = true;
    m_animationFrom = contentOffset();
    m_animationTo = offset;
    m_animationStart = mediaTime();
    startMotionTimer();
}

// The bounds change before anyone is told, so callbacks read the new offset. The delegate hears
// only real changes, while observers also hear a set to the same value.
void ScrollView::applyOffset(Point offset) {
    auto keep = weak_from_this().lock();
    Point old = contentOffset();
    Rect b = bounds();
    b.origin = offset;
    View::setBounds(b);
    if (old != offset) {
        if (auto d = delegate()) {
            d->scrollViewDidScroll(*this);
        }
    }
    notify([&](const Observer& o) {
        if (o.offset) {
            o.offset(old, offset);
        }
    });
}

// --- observation ----------------------------------------------------------------------

uint64_t ScrollView::addObserver(Observer observer) {
    // Replaces the 0 passed by the add functions; tokens count up from 1, so 0 never names an
    // observer.
    observer.token = m_nextToken++;
    m_observers.push_back(std::move(observer));
    return m_observers.back().token;
}

uint64_t ScrollView::addContentOffsetObserver(OffsetObserver observer) {
    return addObserver({ 0, std::move(observer), {}, {}, {} });
}

uint64_t ScrollView::addContentInsetObserver(InsetObserver observer) {
    return addObserver({ 0, {}, std::move(observer), {}, {} });
}

uint64_t ScrollView::addContentSizeObserver(SizeObserver observer) {
    return addObserver({ 0, {}, {}, std::move(observer), {} });
}

uint64_t ScrollView::addReloadDataObserver(ReloadObserver observer) {
    return addObserver({ 0, {}, {}, {}, std::move(observer) });
}

void ScrollView::removeObserver(uint64_t token) {
    std::erase_if(m_observers, [&](const Observer& o) { return o.token == token; });
}

void ScrollView::notifyReloadData() {
    auto keep = weak_from_this().lock();
    notify([&](const Observer& o) {
        if (o.reload) {
            o.reload();
        }
    });
}

// --- touches --------------------------------------------------------------------------

void ScrollView::setScrollEnabled(bool enabled) {
    // planMotion() does not look at this flag, so a drag cancelled by the next line outside the
    // range can still spring back.
    m_scrollEnabled = enabled;
    m_pan->setEnabled(enabled);
}

bool ScrollView::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (&recognizer != m_pan.get()) {
        return View::gestureRecognizerShouldBegin(recognizer);
    }
    bool horizontal = canScrollHorizontally(), vertical = canScrollVertically();
    if (!horizontal && !vertical) {
        return false;
    }
    // A view that scrolls along one axis leaves moves along the other to the views
    // around it (a horizontal carousel inside a vertical page).
    Point t = m_pan->translationIn(this);
    // A vertical-only view refuses a move of (30, 10). Both comparisons are strict, so an exact
    // diagonal is not refused here.
    if (horizontal && !vertical && std::fabs(t.x) < std::fabs(t.y)) {
        return false;
    }
    if (vertical && !horizontal && std::fabs(t.y) < std::fabs(t.x)) {
        return false;
    }
    // A drag that could only pull this view's content past its edge (a list that fits,
    // or one at its end) is left to a scroll view around it that can still move that way:
    // a swipe on a list inside a page moves the page.
    if (!movesWithin(t)) {
        for (View* v = superview(); v; v = v->superview()) {
            if (auto* outer = dynamic_cast<ScrollView*>(v);
                outer && outer->m_pan->isEnabled() && outer->movesWithin(t)) {
                return false;
            }
        }
    }
    // Either the move scrolls this view or no scroll view around it can use it; in the second case
    // the drag can only stretch past the edge.
    return true;
}

// The longer axis decides, with ties going to vertical. A finger moving up by 12 gives a
// translation of -12 and so raises the offset. An offset within half a point of an edge counts as
// being at it.
bool ScrollView::movesWithin(Point translation) const {
    const int axis = std::fabs(translation.y) >= std::fabs(translation.x) ? 1 : 0;
    const double towards = -(axis == 1 ? translation.y : translation.x); // the content moves against the finger
    const double at = axis == 1 ? contentOffset().y : contentOffset().x;
    if (!m_scrollEnabled || !canScroll(axis) || towards == 0) {
        return false;
    }
    return towards > 0 ? at < rangeHigh(axis) - 0.5 : at > rangeLow(axis) + 0.5;
}

// The flag must be read before stopMotion(), which clears both states. It is set anew for each
// touch sequence.
void ScrollView::fingerDown() {
    m_touchStoppedScrolling = m_decelerating || m_animating;
    if (m_touchStoppedScrolling) {
        stopMotion();
    }
    m_tracking = true;
    // Paging snaps relative to where this touch found the content, drag or not; code may
    // have moved it by several pages since the last drag.
    m_dragStart = contentOffset();
}

// While a drag is on, endDrag() does the clean-up and plans the motion instead.
void ScrollView::fingerUp() {
    if (m_dragging) {
        return;
    }
    m_tracking = false;
    // Content that a finger held outside the range (it stopped a spring back) goes back.
    if (atRest() && planMotion({})) {
        // Zero velocity rules out a fling, so the plan is a spring back or, with paging, a snap. A
        // motion already started by endDrag() makes atRest() false and is not planned again.
        m_decelerating = true;
        startMotionTimer();
    }
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
    auto keep = weak_from_this().lock();
    using State = GestureRecognizer::State;
    switch (pan.state()) {
    case State::Began:
        stopMotion();
        m_tracking = true;
        setDragging(true);
        m_dragStart = contentOffset();
        // Content caught at -20 has a raw start of -40, so 10 more points of finger travel give
        // -50, shown as -25. Starting from the shown value would apply the resistance twice and
        // make the content jump.
        m_dragStartRaw = { unresist(0, m_dragStart.x), unresist(1, m_dragStart.y) };
        if (auto d = delegate()) {
            d->scrollViewWillBeginDragging(*this);
        }
        didBeginDragging();
        // The distance the finger covered before recognition is applied at once.
        [[fallthrough]];
    case State::Changed: {
        // The callbacks above may have ended the drag, for example by switching scrolling off.
        if (!m_dragging) {
            return;
        }
        Point t = pan.translationIn(this);
        // An axis that cannot scroll keeps its present offset. The others are computed from the
        // drag start and the total translation, so no error builds up between moves.
        Point next = contentOffset();
        if (canScroll(0)) {
            next.x = resist(0, m_dragStartRaw.x - t.x);
        }
        if (canScroll(1)) {
            next.y = resist(1, m_dragStartRaw.y - t.y);
        }
        applyOffset(next);
        break;
    }
    case State::Ended:
        endDrag(pan.velocityIn(this));
        break;
    case State::Cancelled:
        // A cancelled drag has no fling, but may still spring back or snap to a page.
        endDrag({});
        break;
    default:
        break;
    }
}

// Ignoring an unchanged value keeps the enter and leave calls on the run loop paired.
void ScrollView::setDragging(bool dragging) {
    if (dragging == m_dragging) {
        return;
    }
    m_dragging = dragging;
    // The main loop is in its tracking mode while a finger drags content.
    if (dragging) {
        fnd::RunLoop::main().enterTrackingMode();
    } else {
        fnd::RunLoop::main().leaveTrackingMode();
    }
}

void ScrollView::endDrag(Point fingerVelocity) {
    if (!m_dragging) {
        return;
    }
    setDragging(false);
    m_tracking = false;
    // Content offset runs against the finger: lifting while moving up at 800 points per second
    // gives an offset speed of +800.
    Point velocity { canScroll(0) ? -fingerVelocity.x : 0, canScroll(1) ? -fingerVelocity.y : 0 };
    // Planned before the delegate is called because its notice says whether motion follows;
    // m_decelerating is set only afterwards.
    bool decelerate = planMotion(velocity);
    if (auto d = delegate()) {
        d->scrollViewDidEndDragging(*this, decelerate);
    }
    // The delegate may have moved the content itself (which ends or slows the motion).
    if (!m_animating && !m_decelerating && (m_motion[0].moving() || m_motion[1].moving())) {
        m_decelerating = true;
        startMotionTimer();
    }
}

// --- motion ---------------------------------------------------------------------------

bool ScrollView::planMotion(Point velocity) {
    Point offset = contentOffset();
    for (int axis = 0; axis < 2; ++axis) {
        AxisMotion m;
        double pos = get(offset, axis), lo = rangeLow(axis), hi = rangeHigh(axis), v = get(velocity, axis);
        double page = axis == 0 ? bounds().width() : bounds().height();
        if (m_paging && canScroll(axis) && page > 0) {
            // With pages of 320 and a touch that began at 320, a slow release at 400 rounds back
            // to 320 and one at 500 goes on to 640. A flick at 200 or more goes one page from the
            // start, wherever the content was released.
            double first = std::round(get(m_dragStart, axis) / page);
            double target = std::round(pos / page);
            if (std::fabs(v) >= kPagingFlickVelocity) {
                target = first + (v > 0 ? 1 : -1);
            }
            // The inner clamp limits a long drag to one page from its start; the outer one keeps a
            // last, partial page within the range.
            target = std::clamp(std::clamp(target, first - 1, first + 1) * page, lo, hi);
            if (target != pos) {
                m.spring = Spring::Target;
                m.target = target;
            }
        } else if ((pos < lo || pos > hi) && m_bounces) {
            m.spring = pos < lo ? Spring::Low : Spring::High;
            // The finger's speed carries into the spring, so content thrown outwards travels a
            // little further before it returns.
            m.velocity = v;
        } else if (pos >= lo && pos <= hi && std::fabs(v) >= kMinimumFlingVelocity && canScroll(axis)) {
            m.friction = true;
            m.velocity = v;
        }
        m_motion[axis] = m;
    }
    return m_motion[0].moving() || m_motion[1].moving();
}

void ScrollView::startMotionTimer() {
    if (m_timer) {
        return;
    }
    // Without this the first step would count the idle time since the last motion as elapsed.
    m_lastStepTime = mediaTime();
    // A weak reference, so a running timer does not keep the view alive.
    std::weak_ptr<Responder> weak = weak_from_this();
    m_timer = fnd::Timer::make(kFrameInterval, true, [weak](fnd::Timer& timer) {
        auto self = std::static_pointer_cast<ScrollView>(weak.lock());
        if (!self) {
            timer.invalidate();
            return;
        }
        self->step();
    });
    // The common modes keep the motion going while the main loop is in its tracking mode.
    m_timer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
}

// Silent by design: callers that must report an end do so themselves after this returns.
void ScrollView::stopMotion() {
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    m_motion[0] = {};
    m_motion[1] = {};
    m_decelerating = false;
    m_animating = false;
}

bool ScrollView::stepAxis(int axis, double dt, double& pos) {
    AxisMotion& m = m_motion[axis];
    double lo = rangeLow(axis), hi = rangeHigh(axis);
    if (m.friction) {
        // The rate is per millisecond, so one frame keeps about 0.967 of the speed: 1000 becomes
        // about 967 and moves the content about 16 points.
        m.velocity *= std::pow(kDecelerationRate, dt * 1000);
        pos += m.velocity * dt;
        if (pos < lo || pos > hi) {
            if (!m_bounces) {
                pos = std::clamp(pos, lo, hi);
                m = {};
                return false;
            }
            // The speed is kept, so the fling runs past the edge and the spring brings it back.
            m.friction = false;
            m.spring = pos < lo ? Spring::Low : Spring::High;
        } else if (std::fabs(m.velocity) < kStopVelocity) {
            m = {};
            return false;
        }
        return true;
    }
    if (m.spring == Spring::None) {
        return false;
    }
    double target = m.spring == Spring::Low ? lo : m.spring == Spring::High ? hi : std::clamp(m.target, lo, hi);
    double before = pos - target;
    // The speed is updated before the position, which keeps this simple integration steady at the
    // frame step. From rest 100 points below the low edge, one frame gives a speed of about 333
    // and moves the content about 5.6 points.
    m.velocity += (-kSpringStiffness * before - kSpringDamping * m.velocity) * dt;
    pos += m.velocity * dt;
    double after = pos - target;
    // Released outside with speed towards the content: once back inside it glides on.
    bool crossedIn = (m.spring == Spring::Low && before < 0 && after >= 0 && m.velocity > kMinimumFlingVelocity) ||
                     (m.spring == Spring::High && before > 0 && after <= 0 && m.velocity < -kMinimumFlingVelocity);
    if (crossedIn) {
        m.spring = Spring::None;
        m.friction = true;
        return true;
    }
    // Both tests are needed: content passing its target at speed is close but not at rest. Landing
    // exactly on the target leaves no fraction behind.
    if (std::fabs(after) < kRestDistance && std::fabs(m.velocity) < kRestVelocity) {
        pos = target;
        m = {};
        return false;
    }
    return true;
}

void ScrollView::step() {
    auto keep = weak_from_this().lock();
    double now = mediaTime();
    double elapsed = now - m_lastStepTime;
    m_lastStepTime = now;
    if (m_animating) {
        // Progress comes from the clock, not from counted frames, so late firings do not lengthen
        // the scroll.
        double t = (now - m_animationStart) / kScrollAnimationDuration;
        if (t >= 1) {
            // Stopped before the last offset is applied, so callbacks see the animation as over;
            // the exact target is then set without interpolation.
            stopMotion();
            applyOffset(m_animationTo);
            if (auto d = delegate()) {
                d->scrollViewDidEndScrollingAnimation(*this);
            }
            return;
        }
        double e = TimingFunction::easeInOut().progress(t, kScrollAnimationDuration);
        applyOffset({ m_animationFrom.x + (m_animationTo.x - m_animationFrom.x) * e,
                      m_animationFrom.y + (m_animationTo.y - m_animationFrom.y) * e });
        return;
    }
    if (!m_decelerating) {
        stopMotion();
        return;
    }
    // Late firings are caught up in fixed steps, which keeps the spring steady: 0.05 s runs 3
    // frames, and a stall of 1 s runs only 10, so the content does not leap.
    int frames = std::clamp(static_cast<int>(std::lround(elapsed / kFrameInterval)), 1, kMaximumCatchUpFrames);
    Point pos = contentOffset();
    for (int i = 0; i < frames; ++i) {
        for (int axis = 0; axis < 2; ++axis) {
            if (m_motion[axis].moving()) {
                double p = get(pos, axis);
                stepAxis(axis, kFrameInterval, p);
                set(pos, axis, p);
            }
        }
    }
    // However many frames were caught up, callbacks hear one change per firing.
    applyOffset(pos);
    // m_decelerating is tested again because a callback may have stopped the motion or begun an
    // animated scroll, which must not be reported as a finished deceleration.
    if (m_decelerating && !m_motion[0].moving() && !m_motion[1].moving()) {
        finishDeceleration();
    }
}

void ScrollView::finishDeceleration() {
    // Cleared before the delegate is told, so a scroll it starts from the notice is not wiped out.
    stopMotion();
    if (auto d = delegate()) {
        d->scrollViewDidEndDecelerating(*this);
    }
}

} // namespace ui
