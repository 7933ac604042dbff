#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace fnd {
class Timer;
}

namespace ui {

class PanGestureRecognizer;
class ScrollView;

// Notices of a scroll view's delegate; all optional.
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    // The content offset changed: by a drag, a deceleration, an animation or code.
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    // The finger lifted. With decelerate the content goes on moving (a fling, a bounce
    // back or a page snap) and scrollViewDidEndDecelerating follows when it rests.
    virtual void scrollViewDidEndDragging(ScrollView&, bool decelerate) { (void)decelerate; }
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    // An animated offset change made by code reached its end.
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

// A view whose content (its subviews) is larger than itself and moves under a finger.
// The content offset is the bounds origin: the content point at the top-left corner.
//
// Design notes:
//  1. Range: at rest the offset lies between -inset.top/-inset.left and the content
//     size plus the bottom/right inset minus the bounds size (never below the start).
//     Code may put the offset anywhere. Setting the inset or the content size never
//     moves an offset that is still in range; an offset left out of range while the
//     view is at rest (no finger, no motion) is brought back to the nearest edge, inside
//     the caller's animation block if there is one.
//  2. States: at rest -> tracking (finger down) -> dragging (the pan recognised: the
//     offset follows the finger, beyond an edge at kOverscrollResistance of its speed
//     when bouncing) -> at rest, or -> decelerating (a fling slowed by friction, a spring
//     back to an edge, or a snap to a page) -> at rest. A finger put down on moving
//     content stops it. An animated setContentOffset is its own motion.
//  3. Motion runs on a main-loop timer (the virtual clock in tests) at kFrameInterval;
//     every step sets the offset, so observers and the delegate see each frame. An offset
//     set by code during a deceleration drops its speed: friction stops there, a spring
//     goes on towards its edge from rest. The edges are read again at every step, so an
//     inset changed during a spring back (a refresh control opening its strip) is where
//     the content comes to rest.
//  4. While a finger drags the content, the main run loop is in its tracking mode
//     (fnd::RunLoop::enterTrackingMode): work scheduled for the default mode alone waits.
//  5. Observation is synchronous: offset, inset and content size observers are called on
//     every set, with the old and the new value, after the delegate's did-scroll; the pan
//     recogniser's state can be observed on the recogniser itself.
class ScrollView : public View {
public:
    static std::shared_ptr<ScrollView> make(Rect frame = {});
    explicit ScrollView(Rect frame = {});
    ~ScrollView() override;

    // Content geometry.
    Size contentSize() const { return m_contentSize; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset);
    // Animated: moves over kScrollAnimationDuration, frame by frame, then tells the
    // delegate (an offset already there is no animation); not animated: stops any
    // motion first.
    void setContentOffset(Point offset, bool animated);
    const EdgeInsets& contentInset() const { return m_inset; }
    void setContentInset(const EdgeInsets& inset);
    const EdgeInsets& scrollIndicatorInsets() const { return m_indicatorInsets; }
    void setScrollIndicatorInsets(const EdgeInsets& insets) { m_indicatorInsets = insets; }
    // The ends of the range of design note 1.
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;

    // Behaviour.
    bool isScrollEnabled() const { return m_scrollEnabled; }
    // Off: the pan recogniser is disabled (a drag in progress is cancelled).
    void setScrollEnabled(bool enabled);
    // Drags end on a multiple of the bounds size (clamped to the range).
    bool isPagingEnabled() const { return m_paging; }
    void setPagingEnabled(bool paging) { m_paging = paging; }
    bool bounces() const { return m_bounces; }
    void setBounces(bool bounces) { m_bounces = bounces; }
    // Lets an axis be dragged (and bounce) even when the content fits.
    bool alwaysBounceVertical() const { return m_alwaysBounceVertical; }
    void setAlwaysBounceVertical(bool bounce) { m_alwaysBounceVertical = bounce; }
    bool alwaysBounceHorizontal() const { return m_alwaysBounceHorizontal; }
    void setAlwaysBounceHorizontal(bool bounce) { m_alwaysBounceHorizontal = bounce; }
    bool showsVerticalScrollIndicator() const { return m_showsVertical; }
    void setShowsVerticalScrollIndicator(bool shows) { m_showsVertical = shows; }
    bool showsHorizontalScrollIndicator() const { return m_showsHorizontal; }
    void setShowsHorizontalScrollIndicator(bool shows) { m_showsHorizontal = shows; }

    // State (design note 2).
    bool isTracking() const { return m_tracking; }
    bool isDragging() const { return m_dragging; }
    bool isDecelerating() const { return m_decelerating; }
    bool isScrollAnimating() const { return m_animating; }
    // The recogniser that drags the content (observe its state for the pan).
    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return m_pan; }

    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<ScrollViewDelegate> delegate() const { return m_delegate.lock(); }

    // Synchronous observation (design note 5). Tokens are unique per view.
    using OffsetObserver = std::function<void(Point oldOffset, Point newOffset)>;
    using InsetObserver = std::function<void(const EdgeInsets& oldInset, const EdgeInsets& newInset)>;
    using SizeObserver = std::function<void(Size oldSize, Size newSize)>;
    using ReloadObserver = std::function<void()>;
    uint64_t addContentOffsetObserver(OffsetObserver observer);
    uint64_t addContentInsetObserver(InsetObserver observer);
    uint64_t addContentSizeObserver(SizeObserver observer);
    // Table and collection views call these after every reloadData.
    uint64_t addReloadDataObserver(ReloadObserver observer);
    void removeObserver(uint64_t token);

    // Whether a drag can move the content along an axis (it is longer than the view, or
    // the axis always bounces) while scrolling is on.
    bool canScrollVertically() const;
    bool canScrollHorizontally() const;

    static constexpr double kOverscrollResistance = 0.5;
    static constexpr double kFrameInterval = 1.0 / 60;
    static constexpr double kScrollAnimationDuration = 0.3;
    // Speed kept per millisecond of a fling, and the speeds below which motion stops.
    static constexpr double kDecelerationRate = 0.998;
    static constexpr double kMinimumFlingVelocity = 50;
    static constexpr double kPagingFlickVelocity = 200;

    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;

protected:
    // True while the current touch sequence began by stopping moving content; such a
    // touch is not a tap on the content (tables do not select a row with it).
    bool touchStoppedScrolling() const { return m_touchStoppedScrolling; }
    // Called when dragging begins (after the delegate heard it).
    virtual void didBeginDragging() {}
    void notifyReloadData();

private:
    friend class ScrollPanRecognizer;
    enum class Spring { None, Low, High, Target };
    struct AxisMotion {
        double velocity { 0 }; // points per second, in offset units
        Spring spring { Spring::None };
        bool friction { false };
        double target { 0 }; // for Spring::Target
        bool moving() const { return friction || spring != Spring::None; }
    };
    struct Observer {
        uint64_t token;
        OffsetObserver offset;
        InsetObserver inset;
        SizeObserver size;
        ReloadObserver reload;
    };

    // From the pan recogniser.
    void fingerDown();
    void fingerUp();
    void handlePan(PanGestureRecognizer& pan);
    void endDrag(Point fingerVelocity);
    void setDragging(bool dragging);

    void applyOffset(Point offset);
    void clampAtRest();
    bool atRest() const { return !m_tracking && !m_dragging && !m_decelerating && !m_animating; }
    bool planMotion(Point velocity);
    void startMotionTimer();
    void stopMotion();
    void step();
    bool stepAxis(int axis, double dt, double& position);
    void finishDeceleration();
    double rangeLow(int axis) const;
    double rangeHigh(int axis) const;
    bool canScroll(int axis) const;
    // Whether a finger moved by `translation` (along its main axis) would move the content
    // within its range, not only pull it past an edge.
    bool movesWithin(Point translation) const;
    double resist(int axis, double raw) const;
    double unresist(int axis, double offset) const;
    uint64_t addObserver(Observer observer);
    template <class Call>
    void notify(const Call& call);

    Size m_contentSize;
    EdgeInsets m_inset;
    EdgeInsets m_indicatorInsets;
    std::shared_ptr<PanGestureRecognizer> m_pan;
    std::weak_ptr<ScrollViewDelegate> m_delegate;
    std::shared_ptr<fnd::Timer> m_timer;
    std::vector<Observer> m_observers;
    AxisMotion m_motion[2];
    Point m_dragStart;     // offset when the finger came down or the drag began
    Point m_dragStartRaw;  // the same with the overscroll resistance taken out
    Point m_animationFrom; // animated setContentOffset
    Point m_animationTo;
    double m_animationStart { 0 };
    double m_lastStepTime { 0 };
    uint64_t m_nextToken { 1 };
    bool m_scrollEnabled { true };
    bool m_paging { false };
    bool m_bounces { true };
    bool m_alwaysBounceVertical { false };
    bool m_alwaysBounceHorizontal { false };
    bool m_showsVertical { true };
    bool m_showsHorizontal { true };
    bool m_tracking { false };
    bool m_dragging { false };
    bool m_decelerating { false };
    bool m_animating { false };
    bool m_touchStoppedScrolling { false };
};

} // namespace ui
