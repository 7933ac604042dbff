// Pull-to-refresh components.
//
// Design notes:
//  1. A component is a subview of the scroll view it serves: a header above the content,
//     a footer below it. The view tree owns it; the scroll view's records of its header
//     and footer (RfScrollViewAdditions) are weak.
//  2. Attachment (willMoveToSuperview with a scroll view) takes the scroll view's width,
//     keeps the scroll view weakly, turns on vertical bouncing, takes the owner's content
//     inset as scrollViewOriginalInset and starts observing the content offset, the content
//     size and the state of the scroll view's pan. Leaving the scroll view (or moving to a
//     view that is not one) ends the observation: a component never hears a scroll view it
//     is not in.
//  3. States: Idle (1) <-> Pulling (2) while the finger drags past the threshold; Pulling
//     -> Refreshing (3) when the finger lets go; Idle/Pulling -> Refreshing, or
//     WillRefresh (4) outside a window, by beginRefreshing(); WillRefresh -> Refreshing at
//     the next drawing; Refreshing -> Idle by endRefreshing(); footers also have
//     NoMoreData (5). setState() of each class reacts after its base.
//  4. The owner is always called back from a task on the main queue, never from inside
//     the state change that caused it, and only while the refresh that asked for the call
//     is still the one running: a callback that arrives after the owner ended that refresh
//     (or after another began) is dropped.
//  5. Observation is synchronous (the scroll view calls its observers inside every set),
//     so a component may change the scroll view's inset and offset from inside its own
//     handlers; each handler reads the scroll view afresh.

#include "ui/refresh/RfRefreshComponent.h"

#include "platform/foundation/Dispatch.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/refresh/RfExtensions.h"

RfRefreshComponent::RfRefreshComponent(ui::Rect frame) : ui::View(frame) {}

RfRefreshComponent::~RfRefreshComponent() {
    removeObservers();
}

void RfRefreshComponent::initWithFrame(ui::Rect frame) {
    setFrame(frame);
    prepare();
    setState(RfRefreshStateIdle);
}

void RfRefreshComponent::prepare() {
    setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
    setBackgroundColor(ui::Color::clear());
}

std::weak_ptr<RfRefreshComponent> RfRefreshComponent::weakComponent() {
    return std::static_pointer_cast<RfRefreshComponent>(sharedView());
}

void RfRefreshComponent::afterCollectionViewSettles(std::function<void(RfRefreshComponent&)> change) {
    if (!dynamic_cast<ui::CollectionView*>(scrollView().get())) {
        change(*this);
        return;
    }
    std::weak_ptr<RfRefreshComponent> weak = weakComponent();
    fnd::DispatchQueue::main()->after(RfRefreshCollectionViewEndDelay, [weak, change = std::move(change)] {
        if (auto self = weak.lock()) {
            change(*self);
        }
    });
}

std::shared_ptr<ui::ScrollView> RfRefreshComponent::scrollView() const {
    return m_scrollView.lock();
}

// --- layout and drawing ---------------------------------------------------------------

void RfRefreshComponent::layoutSubviews() {
    ui::View::layoutSubviews();
    placeSubviews();
}

void RfRefreshComponent::draw(ui::DrawingContext& context) {
    ui::View::draw(context);
    if (m_state == RfRefreshStateWillRefresh) {
        // Drawn, so on screen: the refresh asked for outside a window starts now.
        setState(RfRefreshStateRefreshing);
    }
}

// --- attachment and observation ---------------------------------------------------------

void RfRefreshComponent::willMoveToSuperview(ui::View* newSuperview) {
    ui::View::willMoveToSuperview(newSuperview);
    removeObservers();
    auto* scroll = dynamic_cast<ui::ScrollView*>(newSuperview);
    if (!scroll) {
        return;
    }
    setRf_w(*this, rf_w(*scroll));
    setRf_x(*this, 0);
    m_scrollView = std::static_pointer_cast<ui::ScrollView>(scroll->sharedView());
    scroll->setAlwaysBounceVertical(true);
    m_scrollViewOriginalInset = scroll->contentInset();
    addObservers(*scroll);
}

void RfRefreshComponent::addObservers(ui::ScrollView& scroll) {
    std::weak_ptr<RfRefreshComponent> weak = weakComponent();
    m_offsetObserver = scroll.addContentOffsetObserver([weak](ui::Point oldOffset, ui::Point newOffset) {
        auto self = weak.lock();
        if (self && self->accepts(Change::Offset)) {
            self->scrollViewContentOffsetDidChange(oldOffset, newOffset);
        }
    });
    m_sizeObserver = scroll.addContentSizeObserver([weak](ui::Size oldSize, ui::Size newSize) {
        auto self = weak.lock();
        if (self && self->accepts(Change::Size)) {
            self->scrollViewContentSizeDidChange(oldSize, newSize);
        }
    });
    m_pan = scroll.panGestureRecognizer();
    m_panObserver =
        m_pan->addStateObserver([weak](ui::GestureRecognizer::State oldState, ui::GestureRecognizer::State newState) {
            auto self = weak.lock();
            if (self && self->accepts(Change::PanState)) {
                self->scrollViewPanStateDidChange(oldState, newState);
            }
        });
}

void RfRefreshComponent::removeObservers() {
    if (auto scroll = m_scrollView.lock()) {
        scroll->removeObserver(m_offsetObserver);
        scroll->removeObserver(m_sizeObserver);
    }
    if (m_pan) {
        m_pan->removeStateObserver(m_panObserver);
        m_pan.reset();
    }
    m_offsetObserver = m_sizeObserver = m_panObserver = 0;
}

bool RfRefreshComponent::accepts(Change change) const {
    if (!isUserInteractionEnabled()) {
        return false;
    }
    // The content size is followed even while hidden, so a footer that shows itself again
    // stands in the right place.
    return change == Change::Size || !isHidden();
}

void RfRefreshComponent::scrollViewContentOffsetDidChange(ui::Point, ui::Point) {}
void RfRefreshComponent::scrollViewContentSizeDidChange(ui::Size, ui::Size) {}
void RfRefreshComponent::scrollViewPanStateDidChange(ui::GestureRecognizer::State, ui::GestureRecognizer::State) {}

// --- refreshing -------------------------------------------------------------------------

void RfRefreshComponent::setRefreshingTarget(std::weak_ptr<void> target, RfRefreshComponentAction action) {
    m_refreshingTarget = std::move(target);
    m_refreshingAction = std::move(action);
}

void RfRefreshComponent::beginRefreshing() {
    ui::ViewAnimation::animate(RfRefreshFastAnimationDuration, [this] { setAlpha(1.0); });
    setPullingPercent(1.0);
    if (m_state == RfRefreshStateRefreshing) {
        return; // already running: no second start, no second callback
    }
    if (window()) {
        setState(RfRefreshStateRefreshing);
    } else {
        setState(RfRefreshStateWillRefresh);
        setNeedsDisplay();
    }
}

void RfRefreshComponent::endRefreshing() {
    setState(RfRefreshStateIdle);
}

bool RfRefreshComponent::isRefreshing() const {
    return m_state == RfRefreshStateRefreshing || m_state == RfRefreshStateWillRefresh;
}

bool RfRefreshComponent::isCurrentRefresh(uint64_t generation) const {
    return m_state == RfRefreshStateRefreshing && generation == m_refreshGeneration;
}

void RfRefreshComponent::setState(RfRefreshState state) {
    if (state == RfRefreshStateRefreshing && m_state != RfRefreshStateRefreshing) {
        ++m_refreshGeneration;
    }
    m_state = state;
}

void RfRefreshComponent::setPullingPercent(double percent) {
    m_pullingPercent = percent;
    if (!isRefreshing() && m_automaticallyChangeAlpha) {
        setAlpha(percent);
    }
}

void RfRefreshComponent::setAutomaticallyChangeAlpha(bool changes) {
    m_automaticallyChangeAlpha = changes;
    if (!isRefreshing()) {
        setAlpha(changes ? m_pullingPercent : 1.0);
    }
}

void RfRefreshComponent::executeRefreshingCallback() {
    std::weak_ptr<RfRefreshComponent> weak = weakComponent();
    uint64_t generation = m_refreshGeneration;
    fnd::DispatchQueue::main()->async([weak, generation] {
        auto self = weak.lock();
        if (!self || !self->isCurrentRefresh(generation)) {
            return;
        }
        if (auto block = self->m_refreshingBlock) {
            block();
        }
        auto target = self->m_refreshingTarget.lock();
        if (auto action = self->m_refreshingAction; target && action) {
            action(*self);
        }
    });
}
