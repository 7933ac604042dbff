/*
 * Turns scroll offsets into pulling, refreshing and idle states for a header that sits above the
 * content. While the user drags, the offset handler compares the offset with a threshold one
 * header height beyond the owner's top inset; letting go past it calls beginRefreshing(). Entering
 * the refreshing state enlarges the top inset to hold the header in view and calls the owner back
 * once that animation completes. Ending stores the time and takes the extra inset away through
 * m_insetTDelta, which the offset handler keeps up to date.
 */
#include "ui/refresh/RfRefreshHeader.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/refresh/RfExtensions.h"

#include <algorithm>

void RfRefreshHeader::prepare() {
    RfRefreshComponent::prepare();
    m_lastUpdatedTimeKey = RfRefreshHeaderLastUpdatedTimeKey;
    // Replaces the height of any frame passed to make(), since initWithFrame() applies the frame
    // before prepare().
    setRf_h(*this, RfRefreshHeaderHeight);
}

void RfRefreshHeader::placeSubviews() {
    RfRefreshComponent::placeSubviews();
    // With a height of 54 and an ignored inset of 10, y is -64, so the header ends 10 points above
    // the content.
    setRf_y(*this, -rf_h(*this) - m_ignoredScrollViewContentInsetTop);
}

void RfRefreshHeader::setIgnoredScrollViewContentInsetTop(double inset) {
    m_ignoredScrollViewContentInsetTop = inset;
    setNeedsLayout();
}

void RfRefreshHeader::setLastUpdatedTimeKey(std::string key) {
    m_lastUpdatedTimeKey = std::move(key);
}

std::optional<double> RfRefreshHeader::lastUpdatedTime() const {
    return fnd::UserDefaults::standard().date(m_lastUpdatedTimeKey);
}

void RfRefreshHeader::scrollViewContentOffsetDidChange(ui::Point oldOffset, ui::Point newOffset) {
    RfRefreshComponent::scrollViewContentOffsetDidChange(oldOffset, newOffset);
    auto scroll = scrollView();
    if (!scroll) {
        return;
    }
    const double height = rf_h(*this);
    const double offsetY = rf_offsetY(*scroll);
    if (state() == RfRefreshStateRefreshing) {
        if (!window()) {
            return;
        }
        // The top inset follows the content while the user scrolls during a refresh,
        // between the owner's inset and the owner's inset plus the header.
        const double top = scrollViewOriginalInset().top;
        // With a top of 64 and a height of 54, offset -90 gives inset 90 and delta -26; the inset
        // stays within 64 to 118.
        double insetT = std::min(std::max(-offsetY, top), height + top);
        setRf_insetT(*scroll, insetT);
        m_insetTDelta = top - insetT;
        return;
    }
    // Not refreshing: follow inset changes made by others.
    setScrollViewOriginalInset(scroll->contentInset());
    const double happenOffsetY = -scrollViewOriginalInset().top;
    if (offsetY > happenOffsetY) {
        return; // out of view
    }
    // With a top inset of 64 and a height of 54, the header appears at -64 and the threshold is
    // -118; offset -91 gives a percent of 0.5.
    const double pullingThreshold = happenOffsetY - height;
    const double percent = (happenOffsetY - offsetY) / height;
    if (scroll->isDragging()) {
        setPullingPercent(percent);
        if (state() == RfRefreshStateIdle && offsetY < pullingThreshold) {
            setState(RfRefreshStatePulling);
        } else if (state() == RfRefreshStatePulling && offsetY >= pullingThreshold) {
            setState(RfRefreshStateIdle);
        }
    } else if (state() == RfRefreshStatePulling) {
        // Still pulling but no longer dragged means the finger let go beyond the threshold.
        beginRefreshing();
    } else if (percent < 1) {
        setPullingPercent(percent);
    }
}

void RfRefreshHeader::setState(RfRefreshState state) {
    const RfRefreshState old = this->state();
    // Without this, setting the refreshing state twice would call the owner back twice, as the
    // refresh count would not have changed.
    if (state == old) {
        return;
    }
    RfRefreshComponent::setState(state);
    auto scroll = scrollView();
    if (state == RfRefreshStateRefreshing) {
        std::weak_ptr<RfRefreshComponent> weak = weakComponent();
        ui::ViewAnimation::animate(
            RfRefreshFastAnimationDuration,
            [&] {
                if (scroll) {
                    const double top = scrollViewOriginalInset().top + rf_h(*this);
                    setRf_insetT(*scroll, top);
                    // The offset observer runs inside this set and already sees the refreshing
                    // state, so in a window it records a delta of minus the header height.
                    setRf_offsetY(*scroll, -top);
                }
            },
            [weak](bool) {
                if (auto self = std::static_pointer_cast<RfRefreshHeader>(weak.lock())) {
                    self->executeRefreshingCallback();
                }
            });
    } else if (state == RfRefreshStateIdle && old == RfRefreshStateRefreshing) {
        auto& defaults = fnd::UserDefaults::standard();
        defaults.setDate(m_lastUpdatedTimeKey, fnd::now());
        defaults.synchronize();
        std::weak_ptr<RfRefreshComponent> weak = weakComponent();
        ui::ViewAnimation::animate(
            RfRefreshSlowAnimationDuration,
            [&] {
                if (scroll) {
                    // The delta is zero or negative: an inset of 118 with delta -54 returns to the
                    // owner's 64.
                    setRf_insetT(*scroll, rf_insetT(*scroll) + m_insetTDelta);
                }
                if (automaticallyChangeAlpha()) {
                    setAlpha(0.0);
                }
            },
            [weak](bool) {
                if (auto self = weak.lock()) {
                    self->setPullingPercent(0.0);
                }
            });
    }
}

void RfRefreshHeader::endRefreshing() {
    // The qualified call matters: a virtual one would come back here and, on a collection view,
    // put the end off again and again.
    afterCollectionViewSettles([](RfRefreshComponent& self) { self.RfRefreshComponent::endRefreshing(); });
}
