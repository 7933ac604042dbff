/*
 * Keeps a visible footer's height inside the scroll view's bottom inset and starts refreshes from
 * scroll and drag events. Entering the scroll view or being shown adds the height, leaving or
 * being hidden subtracts it, and these must stay paired or the inset drifts. Content size changes
 * only move the footer. Offset and pan changes start a refresh from idle alone, and setState()
 * then schedules the owner's callback.
 */
#include "ui/refresh/RfRefreshAutoFooter.h"

#include "platform/foundation/Dispatch.h"
#include "platform/ui/ScrollView.h"
#include "ui/refresh/RfExtensions.h"

void RfRefreshAutoFooter::prepare() {
    RfRefreshFooter::prepare();
    m_triggerAutomaticallyRefreshPercent = 1.0;
    m_automaticallyRefresh = true;
}

std::shared_ptr<ui::ScrollView> RfRefreshAutoFooter::attachedScrollView() const {
    auto scroll = scrollView();
    return scroll && superview() == scroll.get() ? scroll : nullptr;
}

void RfRefreshAutoFooter::willMoveToSuperview(ui::View* newSuperview) {
    // Read before the base call, while superview() is still the old parent; scrollView() is asked
    // again afterwards for the new one.
    auto left = attachedScrollView();
    RfRefreshFooter::willMoveToSuperview(newSuperview);
    // A hidden footer has already given its inset back in setHidden(), so only a visible one
    // subtracts it here. Moving within the same scroll view changes nothing.
    if (left && left.get() != newSuperview && !isHidden()) {
        setRf_insetB(*left, rf_insetB(*left) - rf_h(*this));
    }
    auto scroll = scrollView();
    if (scroll && scroll.get() == newSuperview && scroll != left) {
        if (!isHidden()) {
            setRf_insetB(*scroll, rf_insetB(*scroll) + rf_h(*this));
        }
        setRf_y(*this, rf_contentH(*scroll));
    }
}

void RfRefreshAutoFooter::setHidden(bool hidden) {
    const bool was = isHidden();
    RfRefreshFooter::setHidden(hidden);
    // Repeating the same value must not add or subtract the height a second time.
    if (was == hidden) {
        return;
    }
    auto scroll = attachedScrollView();
    if (hidden) {
        setState(RfRefreshStateIdle);
        if (scroll) {
            setRf_insetB(*scroll, rf_insetB(*scroll) - rf_h(*this));
        }
    } else if (scroll) {
        setRf_insetB(*scroll, rf_insetB(*scroll) + rf_h(*this));
        setRf_y(*this, rf_contentH(*scroll));
    }
}

void RfRefreshAutoFooter::scrollViewContentSizeDidChange(ui::Size oldSize, ui::Size newSize) {
    RfRefreshFooter::scrollViewContentSizeDidChange(oldSize, newSize);
    if (auto scroll = scrollView()) {
        setRf_y(*this, rf_contentH(*scroll));
    }
}

void RfRefreshAutoFooter::scrollViewContentOffsetDidChange(ui::Point oldOffset, ui::Point newOffset) {
    RfRefreshFooter::scrollViewContentOffsetDidChange(oldOffset, newOffset);
    auto scroll = scrollView();
    // Not placed yet (y 0): nothing to scroll to.
    if (!scroll || state() != RfRefreshStateIdle || !m_automaticallyRefresh || rf_y(*this) == 0) {
        return;
    }
    const double frameH = rf_h(*scroll);
    const double contentH = rf_contentH(*scroll);
    // Without this, short content would count as scrolled to its end at once; such content is left
    // to the end of a drag.
    if (rf_insetT(*scroll) + contentH <= frameH) {
        return; // the content does not fill the scroll view
    }
    const double height = rf_h(*this);
    // With content 1000, frame 600, footer height and bottom inset both 44, a percentage of 1
    // gives 444, the very end of the scroll range, and 0 gives 400, where the footer's top edge
    // comes into view.
    const double triggerY =
        contentH - frameH + height * m_triggerAutomaticallyRefreshPercent + rf_insetB(*scroll) - height;
    // The offset must also be growing, so springing back up past the trigger does not start a
    // refresh.
    if (rf_offsetY(*scroll) >= triggerY && newOffset.y > oldOffset.y) {
        beginRefreshing();
    }
}

void RfRefreshAutoFooter::scrollViewPanStateDidChange(ui::GestureRecognizer::State oldState,
                                                      ui::GestureRecognizer::State newState) {
    RfRefreshFooter::scrollViewPanStateDidChange(oldState, newState);
    auto scroll = scrollView();
    if (!scroll || state() != RfRefreshStateIdle || newState != ui::GestureRecognizer::State::Ended) {
        return;
    }
    // With a top inset of 64, short content rests at offset -64: a drag ending at -50 starts a
    // refresh, one ending at -100 does not.
    const double insetT = rf_insetT(*scroll);
    const double frameH = rf_h(*scroll);
    const double contentH = rf_contentH(*scroll);
    const double offsetY = rf_offsetY(*scroll);
    if (insetT + contentH <= frameH) {
        // Short content: a drag upwards starts it, one downwards does not.
        if (offsetY >= -insetT) {
            beginRefreshing();
        }
    } else if (offsetY >= contentH + rf_insetB(*scroll) - frameH) {
        beginRefreshing(); // the drag ended with the end of the content in view
    }
}

void RfRefreshAutoFooter::setState(RfRefreshState state) {
    if (state == this->state()) {
        return;
    }
    RfRefreshFooter::setState(state);
    if (state != RfRefreshStateRefreshing) {
        return;
    }
    std::weak_ptr<RfRefreshComponent> weak = weakComponent();
    // Taken now and checked when the delay is over, so the callback belongs to this refresh and
    // not to a later one.
    const uint64_t generation = refreshGeneration();
    fnd::DispatchQueue::main()->after(kCallbackDelay, [weak, generation] {
        auto self = std::static_pointer_cast<RfRefreshAutoFooter>(weak.lock());
        // The owner may have ended this refresh in the meantime: then it is not called.
        if (self && self->isCurrentRefresh(generation)) {
            self->executeRefreshingCallback();
        }
    });
}
